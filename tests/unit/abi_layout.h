/* Every record of the binary interface, each size and each field's offset, as one list that a C file and
 * a C++ file both expand: the interface header must give the same layout in either language, since a
 * host may be written in C and a module in C++ (or the other way round). */
#ifndef TF_TESTS_ABI_LAYOUT_H
#define TF_TESTS_ABI_LAYOUT_H

#include "modframe/abi.h"

/* SIZE(record) and FIELD(record, field) for every record and field of the interface. */
#define TF_ABI_LAYOUT(SIZE, FIELD)     \
  SIZE(ModuleProperties)               \
  FIELD(ModuleProperties, name)        \
  FIELD(ModuleProperties, id)          \
  FIELD(ModuleProperties, about)       \
  FIELD(ModuleProperties, reserved)    \
  FIELD(ModuleProperties, flags)       \
  FIELD(ModuleProperties, sdk_version) \
  SIZE(ModuleEvent)                    \
  FIELD(ModuleEvent, time_stamp)       \
  FIELD(ModuleEvent, event_type)       \
  FIELD(ModuleEvent, int_value)        \
  FIELD(ModuleEvent, int_value2)       \
  FIELD(ModuleEvent, ptr_value)        \
  FIELD(ModuleEvent, next)             \
  SIZE(PlugDescription)                \
  FIELD(PlugDescription, value_ptr)    \
  FIELD(PlugDescription, direction)    \
  FIELD(PlugDescription, data_type)    \
  FIELD(PlugDescription, label)        \
  FIELD(PlugDescription, default_text) \
  FIELD(PlugDescription, range_text)   \
  FIELD(PlugDescription, flags)        \
  FIELD(PlugDescription, reserved)     \
  SIZE(ModuleDescriptor)               \
  FIELD(ModuleDescriptor, magic)       \
  FIELD(ModuleDescriptor, version)     \
  FIELD(ModuleDescriptor, host_data)   \
  FIELD(ModuleDescriptor, object)      \
  FIELD(ModuleDescriptor, reserved0)   \
  FIELD(ModuleDescriptor, dispatch)    \
  FIELD(ModuleDescriptor, process)     \
  FIELD(ModuleDescriptor, event)       \
  FIELD(ModuleDescriptor, reserved4)   \
  SIZE(ProcessRoutineRecord)           \
  FIELD(ProcessRoutineRecord, words)   \
  SIZE(LegacyDescriptor)               \
  FIELD(LegacyDescriptor, magic)       \
  FIELD(LegacyDescriptor, dispatch)    \
  FIELD(LegacyDescriptor, zero_a)      \
  FIELD(LegacyDescriptor, object)      \
  FIELD(LegacyDescriptor, zero_b)      \
  FIELD(LegacyDescriptor, version)     \
  FIELD(LegacyDescriptor, process)     \
  FIELD(LegacyDescriptor, zero_c)      \
  SIZE(PanelDescriptor)                \
  FIELD(PanelDescriptor, magic)        \
  FIELD(PanelDescriptor, version)      \
  FIELD(PanelDescriptor, dispatch)     \
  FIELD(PanelDescriptor, host_data)    \
  FIELD(PanelDescriptor, object)       \
  FIELD(PanelDescriptor, reserved4)    \
  SIZE(PanelInfo)                      \
  FIELD(PanelInfo, width)              \
  FIELD(PanelInfo, height)             \
  SIZE(TimeInfo)                       \
  FIELD(TimeInfo, host_reserved0)      \
  FIELD(TimeInfo, position_beats)      \
  FIELD(TimeInfo, tempo_bpm)           \
  FIELD(TimeInfo, host_reserved1)      \
  FIELD(TimeInfo, host_reserved2)      \
  FIELD(TimeInfo, flags)

#ifdef __cplusplus
extern "C" {
#endif

/* The layout as the C compiler sees it, in list order, and the number of entries. */
extern const size_t tf_abi_layout_in_c[];
extern const size_t tf_abi_layout_in_c_count;

#ifdef __cplusplus
}
#endif

#endif /* TF_TESTS_ABI_LAYOUT_H */

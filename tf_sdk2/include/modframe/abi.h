/* The binary interface between the Tonfield host and a module library.
 *
 * Plain C records of fixed-width fields, shared by the module frame, the host stand-in and any host.
 * On the 32-bit target every record has exactly the host's layout (asserted below). On a 64-bit target
 * integer fields stay 32-bit while every field or argument that holds an address, or a word that may hold
 * one, becomes pointer-sized (tf_word). Both sides must be compiled from this one header. */
#ifndef MODFRAME_ABI_H
#define MODFRAME_ABI_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* A word that is an integer or an address depending on the call. */
typedef intptr_t tf_word;

/* ---------------------------------------------------------------------------------------------------------
 * Constants shared by both entry interfaces
 * ------------------------------------------------------------------------------------------------------- */

/* Pin data types (PlugDescription.data_type). */
enum {
  DT_ENUM = 0,    /* signed 16-bit index into the list text */
  DT_TEXT = 1,    /* zero-terminated text owned by the host */
  DT_BOOL = 4,    /* one byte, 0 or nonzero */
  DT_FSAMPLE = 5, /* buffer of 32-bit float samples */
  DT_FLOAT = 6,   /* 32-bit float control value */
  DT_CODE_8 = 8   /* revision 2230 gives it float-sized storage; no module declares it */
};

/* Pin directions (PlugDescription.direction). */
enum { DR_IN = 0, DR_OUT = 1, DR_PARAMETER = 3 };

/* Pin flags (PlugDescription.flags) read by the frame. */
enum { PF_AUTO_DUPLICATE = 0x0008, PF_NO_PIN = 0x0400, PF_KEEP_PIN = 0x8000 };

/* Pin flags that only the host reads; the frame hands them on unchanged. They are named by their bit, since
   what the host makes of them is the host's own. */
enum { PF_HOST_BIT0 = 0x0001, PF_HOST_BIT8 = 0x0100, PF_HOST_BIT9 = 0x0200 };

/* The flags of plug 0 of a module with a panel object, which is also the panel's pin 0: PF_NO_PIN with
   PF_KEEP_PIN, so that the processing object binds it too, and PF_HOST_BIT8 (0x8500). */
enum { PF_PANEL_PIN = PF_NO_PIN | PF_KEEP_PIN | PF_HOST_BIT8 };

/* Pin status (HO_SET_PIN_STATUS value, EV_PIN_STATUS int_value). */
enum { PS_STATIC = 0, PS_ONE_CHANGE = 1, PS_STREAMING = 2 };

/* Event types (ModuleEvent.event_type). */
enum { EV_PIN_STATUS = 0, EV_PIN_WORD = 2, EV_CALL_AT = 21 };

/* ModuleProperties.flags bit set by modules that also provide a panel-graphics object. */
enum { MPF_PANEL_GRAPHICS = 0x180 };

/* makeModule process types. */
enum { PT_PROCESSING = 1, PT_PANEL_GRAPHICS = 2 };

/* Host-to-module opcodes (dispatch). Codes 7, 9, 10 and 11 are answered by legacy objects only. */
enum {
  MO_OPEN = 0,
  MO_CLOSE = 1,
  MO_SET_SAMPLE_RATE = 2,     /* opt = samples per second */
  MO_SET_BLOCK_SIZE = 3,      /* value = largest block */
  MO_GET_PIN_DESCRIPTION = 6, /* index = pin, ptr = PlugDescription (zeroed by the caller) */
  MO_QUEUE_EVENT = 7,         /* legacy: ptr = ModuleEvent, copied */
  MO_NOTIFY = 8,              /* revision 2230: index forwarded to OnNotifyValue when > 0 */
  MO_GET_PROPERTIES = 9,      /* legacy: ptr = ModuleProperties */
  MO_IS_QUEUE_EMPTY = 10,     /* legacy revisions 2 and 3 */
  MO_GET_FRAME_VERSION = 11,  /* legacy revision 3: 1000 */
  MO_GENERIC_CALL = 12,
  MO_QUERY_PROCESS_SLOT = 13 /* revision 2230 */
};

/* Module-to-host callback opcodes (tfaudioMaster). Arguments not listed are 0. */
enum {
  HO_SET_PIN_STATUS = 0,         /* index = pin, value = status, ptr = clock */
  HO_IS_PIN_CONNECTED = 1,       /* index = pin */
  HO_LEGACY_TEXT_UPDATE = 2,     /* legacy DT_TEXT update: index = pin, value = the event's int_value2 */
  HO_GET_SAMPLE_CLOCK = 3,       /* result: unsigned 32-bit clock */
  HO_SEND_PIN_WORD = 4,          /* index = pin, value = word, ptr = clock */
  HO_GET_PIN_BUFFER = 7,         /* index = pin; result: float buffer address */
  HO_GET_BUFFER_START_CLOCK = 8, /* index = pin */
  HO_GET_TIME_INFO = 9,          /* value = fields wanted (TIME_INFO_REQUEST); result: TimeInfo* or 0 */
  HO_SLEEP = 10,
  HO_GET_PIN_COUNT = 14,
  HO_GET_INSTANCE_HANDLE = 18,
  HO_ADD_EVENT = 19,         /* ptr = ModuleEvent, copied during the call */
  HO_GET_SHARED_MEMORY = 20, /* index = address of the receiving pointer, value = size in 32-bit
                                floats, ptr = name, opt = -1.0 */
  HO_PROCESS_ROUTINE_CHANGED = 22
};

/* Panel-object opcodes, host to panel (PanelDescriptor.dispatch). */
enum {
  GO_OPEN = 0, /* index == 1 → Open(true) */
  GO_CLOSE = 1,
  GO_PAINT = 2,      /* index = device context handle, ptr = PanelInfo */
  GO_MOUSE_DOWN = 3, /* index = x, value = y, ptr = PanelInfo, opt = flags */
  GO_MOUSE_UP = 4,
  GO_MOUSE_MOVE = 5,
  GO_CALL_6 = 6,
  GO_PIN_CHANGED = 7, /* index = panel pin */
  GO_CALL_8 = 8,
  GO_CALL_9 = 9,
  GO_QUERY_10 = 10,
  GO_CALL_11 = 11,
  GO_CALL_12 = 12
};

/* Panel-to-host opcodes (through the panel's tfaudioMaster). */
enum {
  GH_INVALIDATE = 0,
  GH_SET_SIZE = 3,       /* index = width, value = height */
  GH_SET_STYLE = 4,      /* index = 1 */
  GH_SET_PIN_TEXT = 6,   /* index = panel pin, ptr = text; the host copies it */
  GH_GET_PIN_TEXT = 7,   /* index = panel pin; result: text address */
  GH_CAPTURE_MOUSE = 18, /* ptr = PanelInfo */
  GH_RELEASE_MOUSE = 19,
  GH_IS_MOUSE_CAPTURED = 20
};

/* The fields that the tempo clock asks for with HO_GET_TIME_INFO: position (0x200) and tempo (0x400). */
enum { TIME_INFO_REQUEST = 1536, TIME_INFO_TRANSPORT_RUNNING = 2 };

/* Magic of every PanelDescriptor (the bytes 4d 50 46 54 in memory). */
#define TF_PANEL_MAGIC 0x5446504d

/* ---------------------------------------------------------------------------------------------------------
 * Records
 * ------------------------------------------------------------------------------------------------------- */

/* The host's callback. The module always passes its own descriptor first. The host answers an integer or an
   address depending on the opcode. Called only from inside the host's calls into that object. */
typedef tf_word (*HostCallback)(void* descriptor, int32_t opcode, tf_word index, tf_word value, void* ptr, float opt);

/* Owned by the host; the module writes the texts (static texts of the library) and, for current-interface
   libraries, sdk_version and flags. */
typedef struct ModuleProperties {
  const char* name;
  const char* id;
  const char* about;
  tf_word reserved;
  int32_t flags;
  int32_t sdk_version;
} ModuleProperties;

/* A timed event. The host copies events that a module posts; `next` is the host's own link. */
typedef struct ModuleEvent {
  uint32_t time_stamp;
  int32_t event_type;
  int32_t int_value;
  int32_t int_value2;
  void* ptr_value;
  struct ModuleEvent* next;
} ModuleEvent;

/* One pin's description. The host clears the record before it asks; a module writes only what it needs. */
typedef struct PlugDescription {
  void* value_ptr; /* module member holding the value (for DT_FSAMPLE: the buffer address) or null */
  int32_t direction;
  int32_t data_type;
  const char* label;
  const char* default_text;
  const char* range_text;
  int32_t flags;
  tf_word reserved;
} PlugDescription;

typedef struct ModuleDescriptor ModuleDescriptor;

/* Called by the host with the descriptor; the module reads `object` and carries out the opcode. */
typedef tf_word (*ModuleDispatchEntry)(ModuleDescriptor* descriptor, int32_t opcode, tf_word index, tf_word value,
                                       void* ptr, float opt);
/* Called by the host once per block or sub-block, with the descriptor's `object` value. Produces exactly
   sample_frames samples in every output buffer from buffer_offset on. */
typedef void (*ModuleProcessEntry)(void* object, int32_t buffer_offset, int32_t sample_frames);
/* Called by the host with the descriptor's `object` when an event's time has come. */
typedef void (*ModuleEventEntry)(void* object, ModuleEvent* event);

/* Current interface: embedded in the processing object, valid until MO_CLOSE. */
struct ModuleDescriptor {
  int32_t magic;
  int32_t version; /* 1 */
  void* host_data; /* makeModule's fourth argument */
  void* object;
  tf_word reserved0;
  ModuleDispatchEntry dispatch;
  ModuleProcessEntry process; /* re-read by the host after HO_PROCESS_ROUTINE_CHANGED */
  ModuleEventEntry event;
  tf_word reserved1;
  tf_word reserved2;
  tf_word reserved3;
  tf_word reserved4;
};

/* The four-word process routine record, and the record answered to MO_QUERY_PROCESS_SLOT. */
typedef struct ProcessRoutineRecord {
  tf_word words[4];
} ProcessRoutineRecord;

/* Exports of a current-interface library. */
typedef int32_t (*GetModulePropertiesEntry)(int32_t index, ModuleProperties* properties);
typedef ModuleDescriptor* (*MakeModuleEntry)(int32_t index, int32_t process_type, HostCallback callback,
                                             void* host_data);

/* Legacy interface: the descriptor that `main` returns. 108 bytes on the 32-bit target. */
typedef struct LegacyDescriptor LegacyDescriptor;
typedef tf_word (*LegacyDispatchEntry)(LegacyDescriptor* descriptor, int32_t opcode, tf_word index, tf_word value,
                                       void* ptr, float opt);
/* Called by the host with the descriptor itself (not the object). */
typedef void (*LegacyProcessEntry)(LegacyDescriptor* descriptor, int32_t buffer_offset, int32_t sample_frames);

struct LegacyDescriptor {
  int32_t magic;
  LegacyDispatchEntry dispatch;
  tf_word zero_a[6];
  void* object;
  tf_word zero_b;
  int32_t version; /* 1 */
  LegacyProcessEntry process;
  tf_word zero_c[15];
};

typedef LegacyDescriptor* (*LegacyMainEntry)(HostCallback callback);

/* Panel-graphics object descriptor; its word order is its own. */
typedef struct PanelDescriptor PanelDescriptor;
typedef tf_word (*PanelDispatchEntry)(PanelDescriptor* descriptor, int32_t opcode, tf_word index, tf_word value,
                                      void* ptr, float opt);
struct PanelDescriptor {
  int32_t magic;   /* TF_PANEL_MAGIC */
  int32_t version; /* 1 */
  PanelDispatchEntry dispatch;
  void* host_data;
  void* object;
  tf_word reserved0;
  tf_word reserved1;
  tf_word reserved2;
  tf_word reserved3;
  tf_word reserved4;
};

/* The record passed with every paint and mouse call; the panel reads only the first two words. */
typedef struct PanelInfo {
  int32_t width;
  int32_t height;
} PanelInfo;

/* The host's time record. Only the three fields named here are read by any module; the rest is the host's. */
typedef struct TimeInfo {
  double host_reserved0[3];  /* offsets 0..23 */
  double position_beats;     /* 24: song position in quarter notes at the first sample of the block */
  double tempo_bpm;          /* 32: beats per minute */
  double host_reserved1[4];  /* 40..71 */
  int32_t host_reserved2[3]; /* 72..83 */
  int32_t flags;             /* 84: TIME_INFO_TRANSPORT_RUNNING while the transport runs */
} TimeInfo;

/* ---------------------------------------------------------------------------------------------------------
 * Layout checks
 * ------------------------------------------------------------------------------------------------------- */
#ifdef __cplusplus
#define TF_STATIC_ASSERT(cond, msg) static_assert(cond, msg)
#else
#define TF_STATIC_ASSERT(cond, msg) _Static_assert(cond, msg)
#endif

TF_STATIC_ASSERT(offsetof(TimeInfo, position_beats) == 24, "time record: position at 24");
TF_STATIC_ASSERT(offsetof(TimeInfo, tempo_bpm) == 32, "time record: tempo at 32");
TF_STATIC_ASSERT(offsetof(TimeInfo, flags) == 84, "time record: flags at 84");
TF_STATIC_ASSERT(sizeof(ModuleEvent) == 16 + 2 * sizeof(void*), "ModuleEvent layout");

#if UINTPTR_MAX == 0xFFFFFFFFu
TF_STATIC_ASSERT(sizeof(ModuleProperties) == 24, "ModuleProperties: six words");
TF_STATIC_ASSERT(offsetof(ModuleProperties, flags) == 16, "ModuleProperties.flags");
TF_STATIC_ASSERT(offsetof(ModuleProperties, sdk_version) == 20, "ModuleProperties.sdk_version");
TF_STATIC_ASSERT(sizeof(ModuleDescriptor) == 48, "ModuleDescriptor: twelve words");
TF_STATIC_ASSERT(offsetof(ModuleDescriptor, host_data) == 8, "ModuleDescriptor.host_data");
TF_STATIC_ASSERT(offsetof(ModuleDescriptor, object) == 12, "ModuleDescriptor.object");
TF_STATIC_ASSERT(offsetof(ModuleDescriptor, dispatch) == 20, "ModuleDescriptor.dispatch");
TF_STATIC_ASSERT(offsetof(ModuleDescriptor, process) == 24, "ModuleDescriptor.process");
TF_STATIC_ASSERT(offsetof(ModuleDescriptor, event) == 28, "ModuleDescriptor.event");
TF_STATIC_ASSERT(sizeof(ModuleEvent) == 24, "ModuleEvent: six words");
TF_STATIC_ASSERT(offsetof(ModuleEvent, ptr_value) == 16, "ModuleEvent.ptr_value");
TF_STATIC_ASSERT(sizeof(PlugDescription) == 32, "PlugDescription: eight words");
TF_STATIC_ASSERT(offsetof(PlugDescription, label) == 12, "PlugDescription.label");
TF_STATIC_ASSERT(offsetof(PlugDescription, flags) == 24, "PlugDescription.flags");
TF_STATIC_ASSERT(sizeof(LegacyDescriptor) == 108, "LegacyDescriptor: 27 words");
TF_STATIC_ASSERT(offsetof(LegacyDescriptor, dispatch) == 4, "LegacyDescriptor.dispatch");
TF_STATIC_ASSERT(offsetof(LegacyDescriptor, object) == 32, "LegacyDescriptor.object");
TF_STATIC_ASSERT(offsetof(LegacyDescriptor, version) == 40, "LegacyDescriptor.version");
TF_STATIC_ASSERT(offsetof(LegacyDescriptor, process) == 44, "LegacyDescriptor.process");
TF_STATIC_ASSERT(sizeof(PanelDescriptor) == 40, "PanelDescriptor: ten words");
TF_STATIC_ASSERT(offsetof(PanelDescriptor, dispatch) == 8, "PanelDescriptor.dispatch");
TF_STATIC_ASSERT(offsetof(PanelDescriptor, host_data) == 12, "PanelDescriptor.host_data");
TF_STATIC_ASSERT(offsetof(PanelDescriptor, object) == 16, "PanelDescriptor.object");
TF_STATIC_ASSERT(sizeof(ProcessRoutineRecord) == 16, "process routine record: four words");
#endif

#ifdef __cplusplus
}
#endif

#endif /* MODFRAME_ABI_H */

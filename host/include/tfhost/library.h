// A module library loaded by path, and what it says about itself.
//
// A library speaks either the current interface (exports getModuleProperties and makeModule) or the legacy
// one (exports main). Loading finds out which, reads the identity and the pin descriptions from a probe
// object (created and closed again at once), and keeps the library loaded until the Library is destroyed.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "modframe/abi.h"
#include "modframe/pin_meaning.h"
#include "tfhost/module_record.h"

namespace tfhost {

enum class Interface { kCurrent, kLegacy };

// The host's own copy of one PlugDescription, taken from MO_GET_PIN_DESCRIPTION.
struct PinDescription {
  int description_index = 0;   // which description the module answered for this
  bool has_value_ptr = false;  // the module binds the pin to a member of its own
  int32_t direction = DR_IN;
  int32_t data_type = DT_FSAMPLE;
  std::string label;
  bool has_default = false;
  std::string default_text;
  bool has_range = false;
  std::string range_text;
  int32_t flags = 0;
};

struct ModuleInfo {
  Interface interface_kind = Interface::kCurrent;
  int32_t sdk_version = 0;           // current interface: 2050, 2120 or 2230; legacy: 0 (not reported)
  int32_t legacy_frame_version = 0;  // legacy: the answer to MO_GET_FRAME_VERSION
  std::string name, id, about;
  int32_t flags = 0;
  int32_t magic = 0;
  bool has_panel = false;
  // Every description the module answers, in description order (the probe asks until the first false).
  std::vector<PinDescription> descriptions;
  // The module's record, read from the library file without running its code (modframe/module_record.h):
  // what each description means, its signal inputs and facts. Null when the file has none, or one that is
  // damaged or does not fit the module; record_note then says which, for people.
  std::shared_ptr<const ModuleRecord> record;
  std::string record_note;
};

class Library {
 public:
  // Loads the library at `path`. On failure returns null and says why in *error: the file is missing or is
  // not a loadable library, it exports neither interface, or it refuses to create a processing object.
  static std::unique_ptr<Library> Load(const std::string& path, std::string* error);

  ~Library();
  Library(const Library&) = delete;
  Library& operator=(const Library&) = delete;

  const std::string& Path() const { return m_path; }
  const ModuleInfo& Info() const { return m_info; }
  Interface Kind() const { return m_info.interface_kind; }

  // The module's record (ModuleInfo::record); null without one.
  const ModuleRecord* Record() const { return m_info.record.get(); }
  // Why there is no record, for people ("no record in the library: its pins read in volts"); empty with one.
  const std::string& RecordNote() const { return m_info.record_note; }
  // What pin description `description` means; null without a record. The rows live as long as the library.
  const modframe::PinMeaning* MeaningOf(int description) const;
  // Every row, one per description; empty without a record.
  std::span<const modframe::PinMeaning> Meaning() const;

  // Raw entries, for hosts and tests that drive the interface directly.
  GetModulePropertiesEntry PropertiesEntry() const { return m_get_properties; }
  MakeModuleEntry MakeEntry() const { return m_make_module; }
  LegacyMainEntry MainEntry() const { return m_main; }

 private:
  Library() = default;
  bool Probe(std::string* error);
  void ReadRecord(const std::vector<uint8_t>& bytes);

  std::string m_path;
  void* m_handle = nullptr;
  GetModulePropertiesEntry m_get_properties = nullptr;
  MakeModuleEntry m_make_module = nullptr;
  LegacyMainEntry m_main = nullptr;
  ModuleInfo m_info;
};

// The pins a host creates for a module from its descriptions: every description, except that revision 2230
// creates no pin for a description with PF_NO_PIN unless it also has PF_KEEP_PIN.
std::vector<PinDescription> PinsFromDescriptions(const ModuleInfo& info);

// The file name of a deliverable on this platform ("tapweave" -> "tapweave.so" or "tapweave.dll").
std::string LibraryFileName(const std::string& deliverable);

// The deliverable a library path names, on either platform: the file name without folders and without its
// last extension ("Z:\\plugins\\tapweave.dll" and "build/plugins/tapweave.so" -> "tapweave").
std::string DeliverableName(std::string_view library_path);

}  // namespace tfhost

#include "tfhost/library.h"

#include <cstring>

#include "modframe/module_record_format.h"
#include "tfhost/library_image.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#endif

namespace tfhost {

namespace {

// A library may describe any number of pins; a probe that never ends would hang the host.
constexpr int kMaxDescriptions = 4096;

// Answers 0 to every request, so a module being probed gets no host services and must be able to
// create itself without them.
tf_word ProbeCallback(void*, int32_t, tf_word, tf_word, void*, float)
{
  return 0;
}

// Null becomes an empty string; where the difference matters, CopyDescription keeps it in
// has_default and has_range.
std::string TextOf(const char* text)
{
  return text == nullptr ? std::string() : std::string(text);
}

// The strings are copied because the module owns the originals and its object is closed after the
// probe. Of value_ptr only its presence is kept, since the address belongs to that same
// short-lived object.
PinDescription CopyDescription(int index, const PlugDescription& d)
{
  PinDescription pin;
  pin.description_index = index;
  pin.has_value_ptr = d.value_ptr != nullptr;
  pin.direction = d.direction;
  pin.data_type = d.data_type;
  pin.label = TextOf(d.label);
  pin.has_default = d.default_text != nullptr;
  pin.default_text = TextOf(d.default_text);
  pin.has_range = d.range_text != nullptr;
  pin.range_text = TextOf(d.range_text);
  pin.flags = d.flags;
  return pin;
}

// Name, id and about of a module, from its properties record.
void CopyIdentity(const ModuleProperties& properties, ModuleInfo* info)
{
  info->name = TextOf(properties.name);
  info->id = TextOf(properties.id);
  info->about = TextOf(properties.about);
}

// Every description a probe object answers, in order up to the first it refuses; then the object closes.
// Both interfaces ask the same way, each through its own descriptor.
template <typename Descriptor>
void ReadDescriptionsAndClose(Descriptor* descriptor, ModuleInfo* info)
{
  PlugDescription description;
  for (int i = 0; i < kMaxDescriptions; ++i) {
    // Cleared for each query, so a field the module leaves unset reads as null or zero and not as
    // the previous pin's value.
    std::memset(&description, 0, sizeof description);
    if (descriptor->dispatch(descriptor, MO_GET_PIN_DESCRIPTION, i, 0, &description, 0.0f) == 0) break;
    info->descriptions.push_back(CopyDescription(i, description));
  }
  descriptor->dispatch(descriptor, MO_CLOSE, 0, 0, nullptr, 0.0f);
}

void* OpenLibrary(const std::string& path, std::vector<uint8_t>* bytes, std::string* error)
{
  // The system loader maps what the file's headers say; a file that cannot hold it would end this process
  // inside the loader.
  if (!ReadLibraryFile(path, bytes, error)) return nullptr;
#if defined(_WIN32)
  // A name without a folder is a file in the current folder, not one the loader looks for in its search path.
  const std::string file = path.find_first_of("/\\") == std::string::npos ? ".\\" + path : path;
  HMODULE handle = LoadLibraryA(file.c_str());
  if (handle == nullptr) {
    *error = path + ": cannot load the library (Windows error " + std::to_string(GetLastError()) + ")";
  }
  return reinterpret_cast<void*>(handle);
#else
  // A name without a folder is a file in the current folder, not one the loader looks for in its search path.
  const std::string file = path.find('/') == std::string::npos ? "./" + path : path;
  void* handle = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    const char* why = dlerror();
    *error = path + ": cannot load the library (" + (why ? why : "unknown reason") + ")";
  }
  return handle;
#endif
}

void CloseLibrary(void* handle)
{
  if (handle == nullptr) return;
#if defined(_WIN32)
  FreeLibrary(reinterpret_cast<HMODULE>(handle));
#else
  dlclose(handle);
#endif
}

// Gives null when the name is not exported. The address is copied bytewise into the function
// pointer, with the sizes checked at compile time, instead of being cast between unlike pointer
// types.
template <class Entry>
Entry FindExport(void* handle, const char* name)
{
#if defined(_WIN32)
  FARPROC address = GetProcAddress(reinterpret_cast<HMODULE>(handle), name);
  Entry entry = nullptr;
  static_assert(sizeof entry == sizeof address);
  std::memcpy(&entry, &address, sizeof entry);
  return entry;
#else
  void* address = dlsym(handle, name);
  Entry entry = nullptr;
  static_assert(sizeof entry == sizeof address);
  std::memcpy(&entry, &address, sizeof entry);
  return entry;
#endif
}

}  // namespace

std::unique_ptr<Library> Library::Load(const std::string& path, std::string* error)
{
  std::string scratch;
  if (error == nullptr) error = &scratch;
  std::unique_ptr<Library> library(new Library());
  library->m_path = path;
  std::vector<uint8_t> bytes;
  library->m_handle = OpenLibrary(path, &bytes, error);
  if (library->m_handle == nullptr) return nullptr;

  library->m_get_properties = FindExport<GetModulePropertiesEntry>(library->m_handle, "getModuleProperties");
  library->m_make_module = FindExport<MakeModuleEntry>(library->m_handle, "makeModule");
  library->m_main = FindExport<LegacyMainEntry>(library->m_handle, "main");

  const bool current = library->m_get_properties != nullptr && library->m_make_module != nullptr;
  if (!current && library->m_main == nullptr) {
    if (library->m_get_properties != nullptr || library->m_make_module != nullptr) {
      *error = path + ": not a module library: it exports " +
               (library->m_get_properties ? "getModuleProperties but not makeModule"
                                          : "makeModule but not getModuleProperties");
    } else {
      *error = path + ": not a module library: it exports neither getModuleProperties/makeModule nor main";
    }
    return nullptr;
  }
  library->m_info.interface_kind = current ? Interface::kCurrent : Interface::kLegacy;
  if (!library->Probe(error)) return nullptr;
  library->ReadRecord(bytes);
  return library;
}

void Library::ReadRecord(const std::vector<uint8_t>& bytes)
{
  const std::optional<ImageSection> section =
      FindImageSection(bytes.data(), bytes.size(), modframe::record::kSectionName);
  if (!section) {
    m_info.record_note = "no record in the library: no units (audio pins read in volts)";
    return;
  }
  auto record = std::make_shared<ModuleRecord>();
  std::string why;
  if (!ModuleRecord::Decode(bytes.data() + section->offset, section->size, record.get(), &why)) {
    m_info.record_note = "a damaged record (" + why + "): no units (audio pins read in volts)";
    return;
  }
  if (record->ModuleId() != m_info.id) {
    m_info.record_note =
        "a record of another module (\"" + record->ModuleId() + "\"): no units (audio pins read in volts)";
    return;
  }
  if (record->Pins().size() != m_info.descriptions.size()) {
    m_info.record_note = "a record of " + std::to_string(record->Pins().size()) + " pins for a module that describes " +
                         std::to_string(m_info.descriptions.size()) + ": no units (audio pins read in volts)";
    return;
  }
  m_info.record = std::move(record);
}

const modframe::PinMeaning* Library::MeaningOf(int description) const
{
  return m_info.record != nullptr ? m_info.record->Pin(description) : nullptr;
}

std::span<const modframe::PinMeaning> Library::Meaning() const
{
  if (m_info.record == nullptr) return {};
  return m_info.record->Pins();
}

Library::~Library()
{
  CloseLibrary(m_handle);
}

// Fills m_info from a temporary object. The current interface gives its properties through an
// entry of its own before any object exists; a legacy module has to be created first and is then
// asked by opcode.
bool Library::Probe(std::string* error)
{
  if (m_info.interface_kind == Interface::kCurrent) {
    ModuleProperties properties;
    std::memset(&properties, 0, sizeof properties);
    if (m_get_properties(0, &properties) == 0) {
      *error = m_path + ": getModuleProperties refused index 0";
      return false;
    }
    CopyIdentity(properties, &m_info);
    m_info.flags = properties.flags;
    m_info.sdk_version = properties.sdk_version;
    // Compared with the whole mask, so the flag counts only if every bit of it is set.
    m_info.has_panel = (properties.flags & MPF_PANEL_GRAPHICS) == MPF_PANEL_GRAPHICS;

    ModuleDescriptor* descriptor = m_make_module(0, PT_PROCESSING, &ProbeCallback, nullptr);
    if (descriptor == nullptr) {
      *error = m_path + ": makeModule refused to create a processing object (index 0, process type 1)";
      return false;
    }
    m_info.magic = descriptor->magic;
    ReadDescriptionsAndClose(descriptor, &m_info);
    return true;
  }

  LegacyDescriptor* descriptor = m_main(&ProbeCallback);
  if (descriptor == nullptr) {
    *error = m_path + ": main refused to create a module object";
    return false;
  }
  m_info.magic = descriptor->magic;
  ModuleProperties properties;
  std::memset(&properties, 0, sizeof properties);
  // The answer is not tested: a module that ignores the opcode leaves the cleared record, and the
  // name, id and about come out empty.
  descriptor->dispatch(descriptor, MO_GET_PROPERTIES, 0, 0, &properties, 0.0f);
  CopyIdentity(properties, &m_info);
  m_info.legacy_frame_version =
      static_cast<int32_t>(descriptor->dispatch(descriptor, MO_GET_FRAME_VERSION, 0, 0, nullptr, 0.0f));
  ReadDescriptionsAndClose(descriptor, &m_info);
  return true;
}

// A description is dropped only if all conditions hold: current interface, this exact SDK version,
// PF_NO_PIN set and PF_KEEP_PIN clear. The remaining pins keep their description_index, so the
// module can still be asked about them after the positions shift.
std::vector<PinDescription> PinsFromDescriptions(const ModuleInfo& info)
{
  std::vector<PinDescription> pins;
  for (const PinDescription& d : info.descriptions) {
    const bool no_pin = (d.flags & PF_NO_PIN) != 0 && (d.flags & PF_KEEP_PIN) == 0;
    if (info.interface_kind == Interface::kCurrent && info.sdk_version == 2230 && no_pin) continue;
    pins.push_back(d);
  }
  return pins;
}

std::string LibraryFileName(const std::string& deliverable)
{
#if defined(_WIN32)
  return deliverable + ".dll";
#else
  return deliverable + ".so";
#endif
}

// Strips the folder and the last extension: "mods/verb.so" gives "verb" and "a.b.dll" gives "a.b".
// Both slash kinds count as separators on every platform.
std::string DeliverableName(std::string_view library_path)
{
  std::string_view name = library_path;
  const size_t slash = name.find_last_of("/\\");
  if (slash != std::string_view::npos) name.remove_prefix(slash + 1);
  const size_t dot = name.rfind('.');
  if (dot != std::string_view::npos) name = name.substr(0, dot);
  return std::string(name);
}

}  // namespace tfhost

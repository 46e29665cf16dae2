/*
 * Turns a loaded module library into a description, either as ordered JSON for scripts or as
 * aligned text for reading. Both forms walk the same list of descriptions and use the position in
 * it to find the pin index and the meaning row, so these stay in step only while the list is
 * neither filtered nor reordered. The JSON keeps default and range strings raw and adds parsed
 * values beside them, while the text form folds units and list names into its columns. Telling a
 * legacy library's revision can create a module object, which is closed again before the answer is
 * returned.
 */
#include "info_model.h"

#include <cstdio>
#include <filesystem>

#include <algorithm>
#include "meaning_view.h"
#include "text.h"
#include "text_table.h"
#include "tfhost/pin_text.h"

namespace tfcli {

namespace {

// Answers 0 to every request and keeps no state, so an object can be created only to be asked its
// revision, without a real host behind it.
tf_word SilentHost(void*, int32_t, tf_word, tf_word, void*, float)
{
  return 0;
}

// `digits` is a minimum width, so a larger value is widened, not cut: 0x1a with 4 digits gives
// "0x001a". A 32-bit value needs at most 10 characters with its prefix.
std::string Hex(uint32_t value, int digits = 8)
{
  char text[16];
  std::snprintf(text, sizeof text, "0x%0*x", digits, value);
  return text;
}

// %g keeps six significant digits and drops trailing zeros: 0.50 gives "0.5", 1234567 gives
// "1.23457e+06".
std::string NumberText(double value)
{
  char text[32];
  std::snprintf(text, sizeof text, "%g", value);
  return text;
}

std::string InterfaceText(const tfhost::Library& library)
{
  const tfhost::ModuleInfo& info = library.Info();
  if (info.interface_kind == tfhost::Interface::kLegacy)
    return "legacy, base revision " + std::to_string(LegacyRevision(library));
  return "current, revision " + std::to_string(info.sdk_version);
}

// The pin each description becomes, or -1 for a description that makes no pin.
std::vector<int> PinIndexes(const tfhost::ModuleInfo& info)
{
  std::vector<int> indexes;
  const std::vector<tfhost::PinDescription> pins = tfhost::PinsFromDescriptions(info);
  // Walks both lists once, which works because the pins are expected in the order of their
  // descriptions. If descriptions 0 and 2 make pins and 1 does not, the result is 0, -1, 1.
  size_t next = 0;
  for (const tfhost::PinDescription& d : info.descriptions) {
    if (next < pins.size() && pins[next].description_index == d.description_index) {
      indexes.push_back(static_cast<int>(next++));
    } else {
      indexes.push_back(-1);
    }
  }
  return indexes;
}

// The range column: list entries for list pins, "lower .. upper" for number ranges, else the raw text.
std::string RangeText(const tfhost::PinDescription& d)
{
  if (!d.has_range) return "";
  if (d.data_type == DT_ENUM) {
    std::string text;
    for (const tfhost::ListEntry& entry : tfhost::ParseListText(d.range_text))
      text += (text.empty() ? "" : ", ") + entry.name + "=" + std::to_string(entry.value);
    return text;
  }
  if (d.data_type == DT_TEXT) return d.range_text;
  // Text that does not parse as a range falls through and is shown raw, so the column never loses
  // what the module said.
  if (const auto range = tfhost::ParseRangeText(d.range_text))
    return NumberText(range->lower) + " .. " + NumberText(range->upper) + (d.data_type == DT_FSAMPLE ? " V" : "");
  return d.range_text;
}

std::string DefaultText(const tfhost::PinDescription& d, const modframe::PinMeaning* row)
{
  if (!d.has_default) return "";
  if (d.data_type == DT_ENUM) {
    // A list default is the number of an entry, so its name is looked up in the range text: "2"
    // may become "2 (Saw)". Without a number or a matching entry the raw text stands alone.
    const auto value = tfhost::ParseNumber(d.default_text);
    const std::string name = value ? tfhost::ListNameOf(d.range_text, static_cast<int>(*value)) : "";
    return name.empty() ? d.default_text : d.default_text + " (" + name + ")";
  }
  if (d.data_type == DT_FSAMPLE) {
    if (const auto volts = tfhost::ParseNumber(d.default_text)) {
      // Empty without a row, for a row already in volts or for one that follows the sample rate;
      // then only the volts are shown, with no dangling " = ".
      const std::string in_units = ValueInUnits(row, *volts);
      return d.default_text + " V" + (in_units.empty() ? "" : " = " + in_units);
    }
  }
  if (d.data_type == DT_TEXT) return "\"" + d.default_text + "\"";
  return d.default_text;
}

}  // namespace

// Returns 0 for a library that is not legacy and for one whose entry gives no object, so 0 means
// "not known" and is no revision.
int LegacyRevision(const tfhost::Library& library)
{
  if (library.Kind() != tfhost::Interface::kLegacy) return 0;
  // The frame version already stored in the module info settles revision 3 without creating an
  // object.
  if (library.Info().legacy_frame_version == 1000) return 3;
  LegacyDescriptor* descriptor = library.MainEntry()(&SilentHost);
  if (descriptor == nullptr) return 0;
  // The answer is stored first because the object is closed next and not touched afterwards. Only
  // an answer of exactly 1 counts as revision 2; anything else gives 1.
  const tf_word empty = descriptor->dispatch(descriptor, MO_IS_QUEUE_EMPTY, 0, 0, nullptr, 0.0f);
  descriptor->dispatch(descriptor, MO_CLOSE, 0, 0, nullptr, 0.0f);
  return empty == 1 ? 2 : 1;
}

nlohmann::ordered_json DescribeJson(const tfhost::Library& library)
{
  const tfhost::ModuleInfo& info = library.Info();
  nlohmann::ordered_json out;
  out["file"] = library.Path();
  const bool legacy = info.interface_kind == tfhost::Interface::kLegacy;
  out["interface"] = legacy ? "legacy" : "current";
  out["revision"] = legacy ? LegacyRevision(library) : info.sdk_version;
  out["name"] = info.name;
  out["id"] = info.id;
  out["about"] = info.about;
  out["magic"] = Hex(static_cast<uint32_t>(info.magic));
  out["flags"] = Hex(static_cast<uint32_t>(info.flags), 4);
  out["panel"] = info.has_panel;
  out["record"] = library.Record() != nullptr;
  if (const tfhost::ModuleRecord* record = library.Record()) {
    out["signal_inputs"] = record->SignalInputs();
    out["read_back"] = record->ReadBackOutputs();
    // Not a boolean: the reason as a string, or null when the record does not call the output
    // nondeterministic.
    out["nondeterministic"] =
        record->Nondeterministic() ? nlohmann::ordered_json(record->NondeterministicWhy()) : nlohmann::ordered_json();
    out["notes"] = record->Notes();
  } else {
    out["record_note"] = library.RecordNote();
  }
  const std::vector<int> pin_indexes = PinIndexes(info);
  nlohmann::ordered_json pins = nlohmann::ordered_json::array();
  for (size_t i = 0; i < info.descriptions.size(); ++i) {
    const tfhost::PinDescription& d = info.descriptions[i];
    nlohmann::ordered_json pin;
    // A description that makes no pin gets a null index but stays in the array, so entries still
    // match the module's descriptions one to one.
    pin["index"] = pin_indexes[i] >= 0 ? nlohmann::ordered_json(pin_indexes[i]) : nlohmann::ordered_json();
    pin["description"] = d.description_index;
    pin["label"] = d.label;
    pin["direction"] = DirectionName(d.direction);
    pin["type"] = TypeName(d.data_type);
    pin["default"] = d.has_default ? nlohmann::ordered_json(d.default_text) : nlohmann::ordered_json();
    pin["range"] = d.has_range ? nlohmann::ordered_json(d.range_text) : nlohmann::ordered_json();
    // A list range gives "list"; any other range gives "lower" and "upper" only if it parses.
    // Scripts must expect these keys to be absent, while "range" is always there, possibly null.
    if (d.data_type == DT_ENUM && d.has_range) {
      nlohmann::ordered_json list = nlohmann::ordered_json::array();
      for (const tfhost::ListEntry& entry : tfhost::ParseListText(d.range_text))
        list.push_back({{"name", entry.name}, {"value", entry.value}});
      pin["list"] = list;
    } else if (d.has_range) {
      if (const auto range = tfhost::ParseRangeText(d.range_text)) {
        pin["lower"] = range->lower;
        pin["upper"] = range->upper;
      }
    }
    pin["flags"] = Hex(static_cast<uint32_t>(d.flags), 4);
    // The meaning row is looked up by the position in the descriptions, not by the pin index,
    // which falls behind once a description makes no pin.
    pin["means"] = MeaningJson(library, MeaningOfDescription(library, static_cast<int>(i)));
    pins.push_back(pin);
  }
  out["pins"] = pins;
  return out;
}

std::string DescribeText(const tfhost::Library& library)
{
  const tfhost::ModuleInfo& info = library.Info();
  std::string out;
  out += std::filesystem::path(library.Path()).filename().string() + "  (" + library.Path() + ")\n";
  TextTable identity({"", ""});
  identity.Add({"name", info.name});
  identity.Add({"id", info.id});
  identity.Add({"interface", InterfaceText(library)});
  identity.Add({"magic", Hex(static_cast<uint32_t>(info.magic))});
  identity.Add({"panel", info.has_panel ? "yes (flags " + Hex(static_cast<uint32_t>(info.flags), 4) + ")" : "no"});
  identity.Add({"record",
                library.Record() != nullptr ? "yes: what the pins mean, read from the library" : library.RecordNote()});
  if (const tfhost::ModuleRecord* record = library.Record()) {
    const std::vector<std::string> signals = record->SignalInputs();
    identity.Add({"signals", signals.empty() ? "none: every input is a setting" : Join(signals)});
    if (record->Nondeterministic()) identity.Add({"output", "not the same twice: " + record->NondeterministicWhy()});
  }
  std::string id_text = identity.Render("  ");
  // The table is built with empty headings, so its first line is cut off. Were there no line
  // break, npos + 1 wraps to 0 and the whole text is kept.
  out += id_text.substr(id_text.find('\n') + 1);  // no header row
  out += "  about\n";
  std::string about = info.about;
  size_t start = 0;
  // `start` may equal the size after a final line break; that last empty piece is dropped below.
  // "a\n\nb" gives three lines with the blank one kept, "a\n" gives one, and an empty text gives
  // none.
  while (start <= about.size()) {
    const size_t end = about.find('\n', start);
    const std::string line = about.substr(start, end == std::string::npos ? std::string::npos : end - start);
    if (!line.empty() || end != std::string::npos) out += "    " + line + "\n";
    if (end == std::string::npos) break;
    start = end + 1;
  }
  out += "\n";
  TextTable pins({"pin", "label", "direction", "type", "default", "range or list", "means", "flags"});
  const std::vector<int> pin_indexes = PinIndexes(info);
  for (size_t i = 0; i < info.descriptions.size(); ++i) {
    const tfhost::PinDescription& d = info.descriptions[i];
    const modframe::PinMeaning* row = MeaningOfDescription(library, static_cast<int>(i));
    pins.Add({pin_indexes[i] >= 0 ? std::to_string(pin_indexes[i]) : "-", d.label, DirectionName(d.direction),
              TypeName(d.data_type), DefaultText(d, row), RangeText(d), MeansText(library, row, d),
              d.flags != 0 ? Hex(static_cast<uint32_t>(d.flags), 4) : ""});
  }
  out += pins.Render("  ");
  // The footnote appears only if some row really shows "-".
  if (std::find(pin_indexes.begin(), pin_indexes.end(), -1) != pin_indexes.end())
    out += "  (\"-\": a description that makes no pin of its own)\n";
  if (library.Record() != nullptr && !library.Record()->Notes().empty()) {
    out += "\n  to know\n";
    for (const std::string& note : library.Record()->Notes()) out += "    " + note + "\n";
  }
  return out;
}

}  // namespace tfcli

/*
 * Builds a JSON patch with a single instance of one module, ready to be edited. StarterPatch walks
 * the module's pins once: audio outputs go into the list to record, and inputs with a default go
 * into the values, written in the form their data type calls for. Numeric defaults pass through
 * InUnits, which gives a text with a unit only if that text converts back to the same float, and
 * otherwise the plain volts are written. The ordered JSON type keeps the keys in the order they
 * are added.
 */
#include "starter_patch.h"

#include <cctype>
#include <cstdio>
#include <optional>

#include "tfhost/pin_text.h"
#include "tfhost/units.h"

namespace tfcli {

namespace {

// An instance name the patch format takes: letters, digits and underscores.
std::string InstanceName(const std::string& name)
{
  std::string out;
  // A dot in the name would break "instance.pin", which is split at the first dot. "tape-2.x"
  // becomes "tape_2_x". The unsigned char matters, since std::isalnum is undefined for negative
  // values.
  for (unsigned char c : name) out += std::isalnum(c) != 0 ? static_cast<char>(c) : '_';
  return out.empty() ? "m" : out;
}

// The value in the row's unit, when the text reads back to the very float the pin holds; else nothing.
std::optional<std::string> InUnits(const modframe::PinMeaning* row, double volts, const tfhost::MeaningContext& context)
{
  if (row == nullptr || row->per_sample_rate || row->unit == nullptr || std::string(row->unit) == "V" ||
      row->unit[0] == '\0')
    return std::nullopt;
  const std::optional<double> shown = tfhost::FromVolts(*row, volts, context);
  if (!shown) return std::nullopt;
  // As few digits as give the value back: "0 dB", "2.27272727 ms" (14 inches).
  for (int digits : {6, 9, 12, 17}) {
    char number[40];
    // The comparison with 0.0 also catches negative zero, which would otherwise print as "-0". The
    // last try, 17 digits, is enough to tell any two doubles apart.
    std::snprintf(number, sizeof number, "%.*g", digits, *shown == 0.0 ? 0.0 : *shown);
    const std::string text = std::string(number) + " " + row->unit;
    const tfhost::UnitConversion back = tfhost::ConvertQuantity(*row, text, context);
    // A default where the module holds the value reads better in volts than as a unit value that warns.
    if (back.volts && back.warning.empty() && static_cast<float>(*back.volts) == static_cast<float>(volts)) return text;
  }
  return std::nullopt;
}

int DefaultListValue(const tfhost::PinDescription& pin)
{
  // A missing or unreadable default counts as 0, and a fraction is cut off.
  const auto number = pin.has_default ? tfhost::ParseNumber(pin.default_text) : std::nullopt;
  return number ? static_cast<int>(*number) : 0;
}

}  // namespace

nlohmann::ordered_json StarterPatch(const tfhost::Library& library, const std::string& module)
{
  const tfhost::ModuleInfo& info = library.Info();
  const std::vector<tfhost::PinDescription> pins = tfhost::PinsFromDescriptions(info);
  const std::string instance = InstanceName(tfhost::DeliverableName(module));
  nlohmann::ordered_json values = nlohmann::ordered_json::object();
  nlohmann::ordered_json outputs = nlohmann::ordered_json::array();
  for (const tfhost::PinDescription& pin : pins) {
    if (pin.direction == DR_OUT) {
      if (pin.data_type == DT_FSAMPLE) outputs.push_back(instance + "." + pin.label);
      continue;
    }
    // Labels are the JSON keys, so of several inputs with the same label the first one written
    // keeps its value.
    if (!pin.has_default || values.contains(pin.label)) continue;
    switch (pin.data_type) {
      case DT_ENUM: {
        const int value = DefaultListValue(pin);
        const std::string name = tfhost::ListNameOf(pin.range_text, value);
        values[pin.label] = name.empty() ? nlohmann::ordered_json(value) : nlohmann::ordered_json(name);
        break;
      }
      case DT_BOOL:
        values[pin.label] = DefaultListValue(pin) != 0;
        break;
      case DT_TEXT:
        values[pin.label] = pin.default_text;
        break;
      default: {
        const auto volts = tfhost::ParseNumber(pin.default_text);
        // This leaves the switch, so a pin whose default is not a number gets no entry at all.
        if (!volts) break;
        const modframe::PinMeaning* row = library.MeaningOf(pin.description_index);
        tfhost::MeaningContext context;
        // The scale pin is read at its default because that is the value this patch gives it, so
        // the unit text is worked out under the same scale.
        if (row != nullptr && row->scale_pin >= 0)
          for (const tfhost::PinDescription& other : pins)
            if (other.description_index == row->scale_pin) context.scale_pin_value = DefaultListValue(other);
        if (const auto text = InUnits(row, *volts, context))
          values[pin.label] = *text;
        else
          values[pin.label] = *volts;
        break;
      }
    }
  }
  nlohmann::ordered_json patch;
  patch["description"] = "A starter patch for " + info.name + ": every input at its default.";
  patch["sample_rate"] = 44100;
  patch["seconds"] = 2;
  patch["instances"][instance] = {{"module", module}, {"values", values}};
  patch["outputs"] = outputs;
  return patch;
}

}  // namespace tfcli

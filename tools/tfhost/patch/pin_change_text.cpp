/*
 * Turns one typed line into the PinChange record that PinChangeQueue carries, or throws a Failure.
 * ParsePinChange splits the line, finds the instance and pin by name in the loaded patch, refuses
 * pins that cannot take a value, then reads the value by the pin's data type. A number with a unit
 * goes through VoltsOfQuantity, which converts it with the module's units table. The patch is only
 * read, and the record holds plain indices into its instances and their pins, so it is meaningful
 * only together with that patch.
 */
#include "pin_change_text.h"

#include <algorithm>

#include "failure.h"
#include "text.h"
#include "tfhost/pin_text.h"
#include "tfhost/units.h"

namespace tfcli {

namespace {

// A typed line may end in a carriage return.
constexpr std::string_view kBlanks = " \t\r";

// A number with a unit ("880 Hz", "-6 dB") through the module's units table, as --set and the patch read it;
// a pin whose unit depends on another (tapweave's Scale) reads in that pin's value in the patch.
double VoltsOfQuantity(const Patch& patch, int instance, const tfhost::PinDescription& pin, const std::string& value,
                       const std::string& where, std::string* warning)
{
  const PatchInstance& owner = patch.instances[static_cast<size_t>(instance)];
  const modframe::PinMeaning* row = owner.library->MeaningOf(pin.description_index);
  if (row == nullptr) throw Failure(where + ": \"" + value + "\": " + owner.module + " has no units table; give volts");
  tfhost::MeaningContext context;
  context.sample_rate = patch.sample_rate;
  // A negative scale_pin means the unit depends on no other pin. Otherwise the value starts at 0,
  // a numeric default replaces it, and a setting in the patch replaces that, so the order of these
  // steps decides which one wins.
  if (row->scale_pin >= 0) {
    context.scale_pin_value = 0;
    const tfhost::PinDescription& scale = owner.pins[static_cast<size_t>(row->scale_pin)];
    if (const auto number = scale.has_default ? tfhost::ParseNumber(scale.default_text) : std::nullopt)
      context.scale_pin_value = static_cast<int>(*number);
    for (const PinSetting& setting : patch.settings)
      if (setting.instance == instance && setting.pin == row->scale_pin)
        context.scale_pin_value = static_cast<int>(setting.value.number);
  }
  const tfhost::UnitConversion conversion = tfhost::ConvertQuantity(*row, value, context);
  if (!conversion.volts) throw Failure(where + ": " + conversion.error);
  // The string is written only when there is a warning; one reused over several lines keeps its
  // old text unless the caller empties it.
  if (warning != nullptr && !conversion.warning.empty()) *warning = where + ": " + conversion.warning;
  return *conversion.volts;
}

}  // namespace

PinChange ParsePinChange(const Patch& patch, const std::string& line, std::string* warning)
{
  const std::string text = Trim(line, kBlanks);
  const size_t equals = text.find('=');
  const size_t dot = text.find('.');
  // The first dot and the first equals sign split the line, and the dot must come first. In
  // "osc.Pitch=5.5" they are at 3 and 9; in "osc=5.5" the only dot is at 5, after the equals sign
  // at 3, so the line is refused.
  if (equals == std::string::npos || dot == std::string::npos || dot > equals)
    throw Failure("\"" + text + "\": write instance.pin=value, like osc.Pitch=5");
  const std::string name = Trim(text.substr(0, dot), kBlanks);
  const std::string label = Trim(text.substr(dot + 1, equals - dot - 1), kBlanks);
  const std::string value = Trim(text.substr(equals + 1), kBlanks);
  PinChange change;
  const auto instance = std::find_if(patch.instances.begin(), patch.instances.end(),
                                     [&](const PatchInstance& candidate) { return candidate.name == name; });
  if (instance == patch.instances.end()) throw Failure("\"" + text + "\": no instance \"" + name + "\"");
  change.instance = static_cast<int>(instance - patch.instances.begin());
  const auto pin = std::find_if(instance->pins.begin(), instance->pins.end(),
                                [&](const tfhost::PinDescription& candidate) { return candidate.label == label; });
  if (pin == instance->pins.end()) throw Failure("\"" + text + "\": " + name + " has no pin \"" + label + "\"");
  change.pin = static_cast<int>(pin - instance->pins.begin());
  const std::string where = name + "." + label;
  if (pin->direction == DR_OUT) throw Failure(where + " is an output");
  if (pin->data_type == DT_TEXT) throw Failure(where + " is a text pin; texts are set in the patch, not while playing");
  for (const PatchConnection& c : patch.connections)
    if (c.to == change.instance && c.to_pin == change.pin) throw Failure(where + " is connected; it takes no value");
  for (const PinSetting& setting : patch.settings)
    if (setting.instance == change.instance && setting.pin == change.pin &&
        setting.value.kind == PinValue::Kind::kSource)
      throw Failure(where + " is fed by a source; it takes no value");
  change.audio = pin->data_type == DT_FSAMPLE;
  // Stays empty when the text cannot be read, which one check below reports for all types. For a
  // numeric pin "5" is taken as it stands, "880 Hz" is converted, and text that is neither ends up
  // empty.
  std::optional<double> number;
  if (pin->data_type == DT_ENUM)
    number = tfhost::ListValueFromText(pin->range_text, value);
  else if (pin->data_type == DT_BOOL)
    number = value == "true" || value == "on" || value == "1"     ? std::optional(1.0)
             : value == "false" || value == "off" || value == "0" ? std::optional(0.0)
                                                                  : std::nullopt;
  else if (tfhost::ParseNumber(value) || !tfhost::ParseQuantity(value))
    number = tfhost::ParseNumber(value);
  else
    number = VoltsOfQuantity(patch, change.instance, *pin, value, where, warning);
  if (!number) throw Failure(where + ": \"" + value + "\" is not a value of this pin");
  // The check runs on the converted number, so "880 Hz" is compared in volts. The limits may come
  // in either order: 10 and -10 still allow -10 to 10. A range text that cannot be parsed sets no
  // limit.
  if (pin->has_range && pin->data_type != DT_ENUM && pin->data_type != DT_BOOL) {
    if (const auto range = tfhost::ParseRangeText(pin->range_text)) {
      const double lower = std::min(range->lower, range->upper), upper = std::max(range->lower, range->upper);
      if (*number < lower || *number > upper)
        throw Failure(where + ": " + value + " is outside the range " + std::to_string(lower) + " .. " +
                      std::to_string(upper));
    }
  }
  change.value = *number;
  return change;
}

}  // namespace tfcli

/*
 * Presents rows of a module's units table as a phrase, as JSON, or as one value converted to the
 * row's unit. A row may be null, and each form has its own answer to that: the phrase falls back
 * on the pin's data type, the JSON is null, and the converted value is an empty string. Callers
 * can therefore pass on the result of the row lookup unchecked.
 */
#include "meaning_view.h"

#include "tfhost/pin_text.h"
#include "tfhost/units.h"

namespace tfcli {

const modframe::PinMeaning* MeaningOfDescription(const tfhost::Library& library, int index)
{
  return library.MeaningOf(index);
}

std::string MeansText(const tfhost::Library& library, const modframe::PinMeaning* row,
                      const tfhost::PinDescription& pin)
{
  if (row != nullptr) return tfhost::DescribeMeaning(*row, library.Meaning());
  // Without a row only a stream carries volts; other pins carry their value as it is.
  switch (pin.data_type) {
    case DT_FSAMPLE:
      return "V";
    case DT_ENUM: {
      std::string names;
      for (const tfhost::ListEntry& entry : tfhost::ParseListText(pin.range_text))
        names += (names.empty() ? "" : ", ") + entry.name;
      // Covers a list pin whose range text yields no entries, so the column is not left blank.
      return names.empty() ? "list value" : names;
    }
    case DT_BOOL:
      return "off, on";
    case DT_TEXT:
      return "text";
    default:
      return "number";
  }
}

namespace {

const char* ScaleName(modframe::PinScale scale)
{
  switch (scale) {
    case modframe::PinScale::kNumber:
      return "number";
    case modframe::PinScale::kDecibel:
      return "decibel";
    case modframe::PinScale::kList:
      return "list";
    case modframe::PinScale::kToggle:
      return "toggle";
    case modframe::PinScale::kText:
      return "text";
  }
  // Reached only by a value outside the enumeration, since the switch has no default.
  return "number";
}

nlohmann::ordered_json LimitJson(const modframe::PinLimit& limit)
{
  // Null marks a missing limit, which keeps it apart from a real limit of 0.
  if (!limit.present) return nullptr;
  nlohmann::ordered_json out;
  out["value"] = limit.value;
  out["per_sample_rate"] = limit.per_sample_rate;
  return out;
}

}  // namespace

nlohmann::ordered_json MeaningJson(const tfhost::Library& library, const modframe::PinMeaning* row)
{
  if (row == nullptr) return nullptr;
  nlohmann::ordered_json out;
  out["text"] = tfhost::DescribeMeaning(*row, library.Meaning());
  out["scale"] = ScaleName(row->scale);
  out["unit"] = row->unit != nullptr ? row->unit : "";
  // The formula numbers are written only for the two scales that compute a value; for lists,
  // toggles and texts the keys are absent.
  if (row->scale == modframe::PinScale::kNumber || row->scale == modframe::PinScale::kDecibel) {
    out["multiplier"] = row->multiplier;
    out["base"] = row->base;
    out["offset"] = row->offset;
    out["per_sample_rate"] = row->per_sample_rate;
    out["units"] = tfhost::UnitsThatFit(*row);
  }
  if (row->entries != nullptr) out["entries"] = row->entries;
  if (row->toggles != nullptr) out["toggles"] = row->toggles;
  out["low"] = LimitJson(row->low);
  out["high"] = LimitJson(row->high);
  // A negative scale_pin means that no other pin scales this one, so all three keys are left out
  // together.
  if (row->scale_pin >= 0) {
    out["scale_pin"] = row->scale_pin;
    out["scale_value"] = row->scale_value;
    out["scale_multiplier"] = row->scale_multiplier;
  }
  out["note"] = row->note != nullptr ? row->note : "";
  return out;
}

std::string ValueInUnits(const modframe::PinMeaning* row, double volts)
{
  // The null test on the unit must come before the comparison, which builds a string from it. A
  // unit of "V" is refused because the result would only repeat the input.
  if (row == nullptr || row->per_sample_rate || row->unit == nullptr || std::string(row->unit) == "V") return "";
  const std::optional<double> shown = tfhost::FromVolts(*row, volts);
  if (!shown) return "";
  // An empty unit gives the bare number, without a trailing space.
  return tfhost::FormatNumber(*shown) + (row->unit[0] != '\0' ? std::string(" ") + row->unit : "");
}

}  // namespace tfcli

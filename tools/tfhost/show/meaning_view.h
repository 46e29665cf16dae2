// The units table as tfhost shows it: the "means" column of `tfhost info`, its JSON, and a pin value in
// units ("1 V = 27.5 Hz").
#pragma once

#include <nlohmann/json.hpp>
#include <string>

#include "modframe/pin_meaning.h"
#include "tfhost/library.h"

namespace tfcli {

// The row of description `index` of this library's module, or null (a module without a table).
const modframe::PinMeaning* MeaningOfDescription(const tfhost::Library& library, int index);

// "13.75 * 2^V Hz, at most 14080 Hz"; for a pin without a row what its type carries: "V" for a stream, the
// entries of a list, "off, on", "text", or "number" for a float pin, which carries its number as it is.
std::string MeansText(const tfhost::Library& library, const modframe::PinMeaning* row,
                      const tfhost::PinDescription& pin);

// The row for scripts: unit, scale, formula numbers, limits, list entries and note; null without a row.
nlohmann::ordered_json MeaningJson(const tfhost::Library& library, const modframe::PinMeaning* row);

// A pin value in the row's unit at the usual rate, e.g. "27.5 Hz"; empty where the row has no number for
// it (lists, texts, levels of 0 or less in dB, or a value that follows the sample rate).
std::string ValueInUnits(const modframe::PinMeaning* row, double volts);

}  // namespace tfcli

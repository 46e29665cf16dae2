// Conversions between pin values and the units of a module's meaning rows.
#include "tfhost/units.h"

#include "tfhost/pin_text.h"

#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdio>

namespace tfhost {

namespace {

using modframe::PinMeaning;
using modframe::PinScale;

// Units that convert into each other: a family, and how many of the family's first unit one of them is.
struct UnitAlias {
  // The spelling that is matched on input and printed in the lists of fitting units.
  const char* text;
  // Compared as text through std::string_view, because two equal string literals need not share an
  // address.
  const char* family;
  // Multiplying by the given unit's factor and dividing by the row's own converts between them:
  // 250 ms on a row in s is 250 * 0.001 / 1 = 0.25.
  double factor;
};

// UnitsThatFit offers the units of a family in this order. Conversion is a plain ratio, so a unit
// that needs an offset or a logarithm to reach another cannot share its family. No two spellings
// differ merely in letter case, which keeps the second pass of FindUnit unambiguous.
constexpr UnitAlias kUnits[] = {
    {"Hz", "frequency", 1.0},
    {"kHz", "frequency", 1000.0},
    {"s", "time", 1.0},
    {"ms", "time", 0.001},
    {"oct", "interval", 1.0},
    {"st", "interval", 1.0 / 12.0},
    {"cents", "interval", 1.0 / 1200.0},
    {"dB", "level", 1.0},
    {"BPM", "tempo", 1.0},
    {"V", "volts", 1.0},
    {"mV", "volts", 0.001},
    {"%", "percent", 1.0},
    {"x", "factor", 1.0},
    {"damping", "damping", 1.0},
    {"slope", "slope", 1.0},
    {"cycles", "cycles", 1.0},
};

bool SameLetters(std::string_view a, std::string_view b)
{
  if (a.size() != b.size()) return false;
  // The casts matter: std::tolower is undefined for a negative char other than EOF, which a
  // non-ASCII byte can be.
  for (size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  return true;
}

// Exact spelling first ("ms" and "Ms" are not the same to a reader, but nobody writes a megasecond), then
// letter case ignored, so "bpm", "hz" and "DB" are understood.
const UnitAlias* FindUnit(std::string_view text)
{
  for (const UnitAlias& unit : kUnits)
    if (text == unit.text) return &unit;
  for (const UnitAlias& unit : kUnits)
    if (SameLetters(text, unit.text)) return &unit;
  // An empty text ends here too, since no table entry is empty; callers pass "" for a row without
  // a unit.
  return nullptr;
}

bool IsNumberRow(const PinMeaning& row)
{
  return row.scale == PinScale::kNumber || row.scale == PinScale::kDecibel;
}

// FromVolts multiplies by this and ToVolts divides by it. It scales the whole reading, offset
// included, but not the row's limits, which carry a rate flag of their own.
double RateFactor(const PinMeaning& row, const MeaningContext& context)
{
  return row.per_sample_rate ? context.sample_rate : 1.0;
}

// The result is a view into the caller's characters, so it must not outlive them.
std::string_view Trim(std::string_view text)
{
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front()))) text.remove_prefix(1);
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.remove_suffix(1);
  return text;
}

std::string JoinUnits(const std::vector<std::string>& units)
{
  std::string text;
  for (size_t i = 0; i < units.size(); ++i) {
    // Three units come out as "Hz", "kHz" or "V", each in its quotes.
    if (i > 0) text += i + 1 == units.size() ? " or " : ", ";
    text += "\"" + units[i] + "\"";
  }
  return text;
}

std::string Shown(double value, const PinMeaning& row)
{
  std::string text = FormatNumber(value);
  if (row.unit != nullptr && row.unit[0] != '\0') text += std::string(" ") + row.unit;
  return text;
}

// Goes through the unit's family, so a row shown in kHz takes note names as well.
bool IsFrequencyRow(const PinMeaning& row)
{
  const UnitAlias* own = FindUnit(row.unit != nullptr ? row.unit : "");
  return row.scale == PinScale::kNumber && own != nullptr && std::string_view(own->family) == "frequency";
}

// A note name on the shared pitch scale, A4 = 440 Hz in equal temperament: a letter A to G, any number of
// sharps (#) or flats (b), and the octave, C4 being middle C ("A4", "C#3", "Eb2", "C-1").
std::optional<double> NoteFrequency(std::string_view word)
{
  word = Trim(word);
  if (word.empty()) return std::nullopt;
  // Octaves begin at C, so A and B sit at the top of theirs (9 and 11), although they come first
  // in the alphabet.
  constexpr int kSemitoneOfLetter[] = {9, 11, 0, 2, 4, 5, 7};  // A B C D E F G from C
  const char letter = static_cast<char>(std::toupper(static_cast<unsigned char>(word.front())));
  if (letter < 'A' || letter > 'G') return std::nullopt;
  int semitone = kSemitoneOfLetter[letter - 'A'];
  word.remove_prefix(1);
  // The first character is already taken as the letter in either case, so "bb3" is B flat. A flat
  // sign must be a lower-case b.
  while (!word.empty() && (word.front() == '#' || word.front() == 'b')) {
    semitone += word.front() == '#' ? 1 : -1;
    word.remove_prefix(1);
  }
  int octave = 0;
  const auto [end, error] = std::from_chars(word.data(), word.data() + word.size(), octave);
  // from_chars reads the minus of "C-1" itself. A missing octave is an error, and anything left
  // after the digits rejects the word.
  if (error != std::errc() || end != word.data() + word.size() || word.empty() || octave < -1 || octave > 10)
    return std::nullopt;
  // Accidentals may cross the octave: "Cb4" is 12 * 5 - 1 = 59, the same key as "B3". "C#3" gives
  // 12 * 4 + 1 = 49, which is 20 semitones below A4, about 138.6 Hz.
  const int key = 12 * (octave + 1) + semitone;  // the MIDI key number: A4 is 69
  return 440.0 * std::exp2((key - 69) / 12.0);
}

// "off", "-inf dB" (and "-inf"): the level that a decibel row reads as off, which 0 V gives.
bool IsOffWord(std::string_view word)
{
  word = Trim(word);
  if (SameLetters(word, "off") || SameLetters(word, "-inf")) return true;
  // The length test keeps substr(4) below within the text; the space before "dB" is optional.
  if (word.size() < 4 || !SameLetters(word.substr(0, 4), "-inf")) return false;
  return SameLetters(Trim(word.substr(4)), "dB");
}

// What a row takes besides numbers with units, for messages: the note names and the word for off.
std::string WordsThatFit(const PinMeaning& row)
{
  if (IsFrequencyRow(row)) return ", or a note name such as \"A4\", \"C#3\" or \"Eb2\"";
  if (row.scale == PinScale::kDecibel) return ", or \"off\" (\"-inf dB\")";
  return "";
}

// The pin value at a limit (in shown units) and the warning that names it, when `shown` lies beyond it.
void HoldAtLimits(const PinMeaning& row, double shown, const std::string& subject, const MeaningContext& context,
                  UnitConversion* result)
{
  // The comparison is made in shown units, so it also holds for a row whose reading falls as the
  // voltage rises. A value exactly on a limit passes without a warning.
  const std::optional<double> low = LowLimitOf(row, context);
  const std::optional<double> high = HighLimitOf(row, context);
  std::optional<double> limit;
  const char* which = "";
  if (low && shown < *low) {
    limit = low;
    which = "the least";
  } else if (high && shown > *high) {
    limit = high;
    which = "the most";
  }
  if (!limit) return;
  const std::optional<double> volts = ToVolts(row, *limit, context);
  // When no pin value gives the limit, the result stays as the caller filled it, with no warning.
  if (!volts) return;
  result->volts = volts;
  result->warning = subject + ": the module holds it at " + Shown(*limit, row) + " (" + which + " it can hold)";
}

}  // namespace

double MultiplierOf(const PinMeaning& row, const MeaningContext& context)
{
  // A negative scale_pin means that no other pin chooses the scale. Otherwise the second
  // multiplier applies just while that pin holds scale_value; base, offset and limits stay the
  // same.
  if (row.scale_pin >= 0 && context.scale_pin_value == row.scale_value) return row.scale_multiplier;
  return row.multiplier;
}

std::optional<double> FromVolts(const PinMeaning& row, double volts, const MeaningContext& context)
{
  const double m = MultiplierOf(row, context);
  if (row.scale == PinScale::kDecibel) {
    const double level = m * volts;
    // Written as a negated comparison so that NaN is refused along with zero and negative levels,
    // which have no logarithm. With a multiplier of 0.1, 5 V is a level of 0.5, about -6.02 dB.
    if (!(level > 0.0)) return std::nullopt;
    return 20.0 * std::log10(level);
  }
  if (row.scale != PinScale::kNumber) return std::nullopt;
  double shown = 0.0;
  // A positive base makes the row exponential: with multiplier 440, base 2 and no offset, 1 V
  // reads 880. Any other base value means a linear row.
  if (row.base > 0.0)
    shown = m * (row.base == 2.0 ? std::exp2(volts) : std::pow(row.base, volts)) + row.offset;
  else
    shown = m * volts + row.offset;
  return shown * RateFactor(row, context);
}

// The inverse of FromVolts. An empty result means that no finite pin value gives the reading, and
// callers must handle it.
std::optional<double> ToVolts(const PinMeaning& row, double shown, const MeaningContext& context)
{
  if (!std::isfinite(shown)) return std::nullopt;
  const double m = MultiplierOf(row, context);
  if (m == 0.0) return std::nullopt;
  double volts = 0.0;
  if (row.scale == PinScale::kDecibel) {
    volts = std::pow(10.0, shown / 20.0) / m;
  } else if (row.scale == PinScale::kNumber) {
    // Undoes the steps of FromVolts in reverse order: rate, offset, multiplier. Another order
    // would give wrong volts for a row with an offset.
    const double unscaled = (shown / RateFactor(row, context) - row.offset) / m;
    if (row.base > 0.0) {
      // A power of a positive base is above zero, so a reading at or below the offset (with a
      // positive multiplier) has no voltage.
      if (!(unscaled > 0.0)) return std::nullopt;
      volts = row.base == 2.0 ? std::log2(unscaled) : std::log(unscaled) / std::log(row.base);
    } else {
      volts = unscaled;
    }
  } else {
    return std::nullopt;
  }
  // Catches what the earlier tests let through: overflow of the power, a zero sample rate, or base
  // 1, whose logarithm is zero.
  if (!std::isfinite(volts)) return std::nullopt;
  return volts;
}

std::optional<Quantity> ParseQuantity(std::string_view text)
{
  text = Trim(text);
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  // from_chars takes neither a sign nor a leading point; both are common in written values.
  std::string digits(text);
  if (!digits.empty() && digits.front() == '.') digits.insert(digits.begin(), '0');
  double number = 0.0;
  const char* first = digits.data();
  const char* last = digits.data() + digits.size();
  const auto [end, error] = std::from_chars(first, last, number);
  // A number out of double's range is an error here as well, not an infinity.
  if (error != std::errc() || end == first) return std::nullopt;
  const std::string_view unit = Trim(std::string_view(end, static_cast<size_t>(last - end)));
  // A bare number such as "440" is refused, as the unit decides how it is read. from_chars also
  // accepts "inf" and "nan", hence the finite test. Whether the unit is a known one is left to
  // ConvertQuantity.
  if (unit.empty() || !std::isfinite(number)) return std::nullopt;
  // The unit is copied because the view points into the local digits string.
  return Quantity{negative ? -number : number, std::string(unit)};
}

std::vector<std::string> UnitsThatFit(const PinMeaning& row)
{
  std::vector<std::string> units;
  if (!IsNumberRow(row)) return units;
  const std::string own = row.unit != nullptr ? row.unit : "";
  const UnitAlias* alias = FindUnit(own);
  if (!own.empty()) units.push_back(own);
  if (alias != nullptr)
    for (const UnitAlias& unit : kUnits)
      if (std::string_view(unit.family) == alias->family && own != unit.text) units.push_back(unit.text);
  // Volts fit each number row, since ConvertQuantity takes them as the pin value itself. A row in
  // Hz lists Hz, kHz and V; a row without a unit lists V alone.
  if (alias == nullptr || std::string_view(alias->family) != "volts") units.push_back("V");
  return units;
}

std::optional<double> LowLimitOf(const PinMeaning& row, const MeaningContext& context)
{
  if (!row.low.present) return std::nullopt;
  // A limit of 0.45 per sample rate is 21600 at 48000 Hz.
  return row.low.per_sample_rate ? row.low.value * context.sample_rate : row.low.value;
}

std::optional<double> HighLimitOf(const PinMeaning& row, const MeaningContext& context)
{
  if (!row.high.present) return std::nullopt;
  return row.high.per_sample_rate ? row.high.value * context.sample_rate : row.high.value;
}

// On failure the result has an error and no volts. On success it has volts, plus a warning if a
// limit replaced the value.
UnitConversion ConvertQuantity(const PinMeaning& row, std::string_view text, const MeaningContext& context)
{
  UnitConversion result;
  // Every message starts by naming the value and the pin: "\"880 Hz\" for \"Gain\"".
  std::string subject = "\"";
  subject += text;
  subject += "\" for \"";
  subject += row.label != nullptr ? row.label : "";
  subject += "\"";
  if (!IsNumberRow(row)) {
    result.error = subject + ": this pin takes no unit";
    return result;
  }
  // Must come before ParseQuantity, which refuses both "off" and the infinite number in "-inf dB".
  if (row.scale == PinScale::kDecibel && IsOffWord(text)) {
    result.volts = 0.0;
    return result;
  }
  const UnitAlias* own = FindUnit(row.unit != nullptr ? row.unit : "");
  std::optional<Quantity> quantity = ParseQuantity(text);
  // Note names are tried after the number fails. The result is labelled Hz and takes the normal
  // conversion below, so "A4" on a row in kHz becomes 0.44.
  if (!quantity && IsFrequencyRow(row)) {
    if (const std::optional<double> hz = NoteFrequency(text)) quantity = Quantity{*hz, "Hz"};
  }
  if (!quantity) {
    result.error = subject + " is not a number and a unit (" + JoinUnits(UnitsThatFit(row)) + WordsThatFit(row) + ")";
    return result;
  }
  const UnitAlias* given = FindUnit(quantity->unit);
  // Volts skip the row's scale, even on a row whose own unit is volts, and are read back through
  // FromVolts just to check the limits. Where that gives no reading, as at 0 V on a decibel row,
  // they stay unchecked.
  if (given != nullptr && std::string_view(given->family) == "volts") {
    const double volts = quantity->number * given->factor;
    result.volts = volts;
    if (const std::optional<double> shown = FromVolts(row, volts, context))
      HoldAtLimits(row, *shown, subject, context, &result);
    return result;
  }
  if (given == nullptr || own == nullptr || std::string_view(given->family) != own->family) {
    result.error = subject + ": the unit \"" + quantity->unit + "\" does not fit this pin; it takes " +
                   JoinUnits(UnitsThatFit(row)) + WordsThatFit(row);
    return result;
  }
  const double shown = quantity->number * given->factor / own->factor;
  result.volts = ToVolts(row, shown, context);
  if (!result.volts) {
    result.error = subject + ": no pin value gives it (the pin reads " + DescribeMeaning(row) + ")";
    return result;
  }
  // Comes after result.volts is set, because it overwrites the value when the reading is beyond a
  // limit.
  HoldAtLimits(row, shown, subject, context, &result);
  return result;
}

// The counterpart of ConvertQuantity for a value already in volts; `text` serves the warning
// alone. With multiplier 440, base 2 and a high limit of 1760 Hz, 3 V reads 3520 Hz and is
// replaced by 2 V.
UnitConversion HoldWithinLimits(const PinMeaning& row, double volts, std::string_view text,
                                const MeaningContext& context)
{
  UnitConversion result;
  result.volts = volts;
  if (row.scale != PinScale::kNumber && row.scale != PinScale::kDecibel) return result;
  const std::optional<double> shown = FromVolts(row, volts, context);
  if (!shown) return result;
  std::string subject = "\"";
  subject += text;
  subject += "\" for \"";
  subject += row.label != nullptr ? row.label : "";
  subject += "\"";
  HoldAtLimits(row, *shown, subject, context, &result);
  return result;
}

std::string FormatNumber(double value)
{
  if (value == 0.0) return "0";  // also -0
  char text[32];
  // Six significant digits, so 1234567 is shown as 1.23457e+06; the longest such text fits the
  // buffer easily.
  std::snprintf(text, sizeof text, "%.6g", value);
  return text;
}

std::string DescribeMeaning(const PinMeaning& row, std::span<const PinMeaning> module)
{
  switch (row.scale) {
    case PinScale::kText:
      return "text";
    case PinScale::kToggle:
      return row.toggles != nullptr ? row.toggles : "off, on";
    case PinScale::kList: {
      std::string names;
      if (row.entries == nullptr) return names;
      std::string_view list = row.entries;
      while (!list.empty()) {
        const size_t comma = list.find(',');
        std::string_view entry = list.substr(0, comma);
        // Drops the value part of an entry: "Off=0, On=1" is described as "Off, On". Without a '='
        // the whole entry stays.
        entry = entry.substr(0, entry.find('='));
        if (!names.empty()) names += ", ";
        names += std::string(Trim(entry));
        if (comma == std::string_view::npos) break;
        list.remove_prefix(comma + 1);
      }
      return names;
    }
    case PinScale::kDecibel:
      return "20 * log10(" + FormatNumber(row.multiplier) + " * V) dB";
    case PinScale::kNumber:
      break;
  }
  const std::string unit = row.unit != nullptr ? row.unit : "";
  std::string formula;
  if (row.base > 0.0)
    formula = FormatNumber(row.multiplier) + " * " + FormatNumber(row.base) + "^V";
  else if (row.multiplier == 1.0)
    formula = "V";
  else
    formula = FormatNumber(row.multiplier) + " * V";
  // The sign goes into the text and the amount is printed positive, giving "V - 5" rather than "V
  // + -5".
  if (row.offset > 0.0) formula += " + " + FormatNumber(row.offset);
  if (row.offset < 0.0) formula += " - " + FormatNumber(-row.offset);
  // The brackets show that the rate scales the offset too, as in FromVolts.
  if (row.per_sample_rate) formula = "(" + formula + ") * rate";
  if (formula == "V" && unit == "V") return "V";
  std::string text = formula + (unit.empty() ? "" : " " + unit);
  if (row.scale_pin >= 0) {
    // "(1 * V ms with Scale millisec)": name the pin and the entry when the module's table is at hand.
    std::string scale_pin = "pin " + std::to_string(row.scale_pin);
    std::string scale_value = std::to_string(row.scale_value);
    // The table is indexed by pin number. Without a matching entry the pin and its value are named
    // by number.
    if (static_cast<size_t>(row.scale_pin) < module.size()) {
      const PinMeaning& chooser = module[static_cast<size_t>(row.scale_pin)];
      scale_pin = chooser.label;
      if (chooser.entries != nullptr) {
        const std::string name = ListNameOf(chooser.entries, row.scale_value);
        if (!name.empty()) scale_value = name;
      }
    }
    // Describes the row once more under its second multiplier. Clearing scale_pin ends the
    // recursion after one level, and clearing the limits keeps them from appearing twice, as they
    // are added below.
    PinMeaning other = row;
    other.multiplier = row.scale_multiplier;
    other.scale_pin = -1;
    other.low = {};
    other.high = {};
    text += " (" + DescribeMeaning(other) + " with " + scale_pin + " " + scale_value + ")";
  }
  // Limits are printed as stored, with "* rate" where needed, because no sample rate is known
  // here.
  auto bound = [](const modframe::PinLimit& limit) {
    return limit.per_sample_rate ? FormatNumber(limit.value) + " * rate" : FormatNumber(limit.value);
  };
  const std::string unit_after = unit.empty() ? "" : " " + unit;
  if (row.low.present && row.high.present)
    text += ", held in " + bound(row.low) + " .. " + bound(row.high) + unit_after;
  else if (row.low.present)
    text += ", at least " + bound(row.low) + unit_after;
  else if (row.high.present)
    text += ", at most " + bound(row.high) + unit_after;
  return text;
}

}  // namespace tfhost

#include "port_layout.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <set>

#include "tfhost/units.h"

namespace tflv2 {

namespace {

// A control whose module gives no range spans ±10 V, the range of a stream (1.0 is 10 V), widened to reach its
// default: a knob that cannot show its own starting point helps no one.
constexpr float kOpenRange = 10.0f;

double DefaultNumber(const tfhost::PinDescription& pin)
{
  if (!pin.has_default) return 0.0;
  const double number = std::strtod(pin.default_text.c_str(), nullptr);
  return std::isfinite(number) ? number : 0.0;
}

void SetRange(Port& port, const tfhost::PinDescription& pin)
{
  const float fallback = static_cast<float>(DefaultNumber(pin));
  port.default_value = fallback;
  if (const auto range = tfhost::ParseRangeText(pin.range_text); pin.has_range && range) {
    port.minimum = static_cast<float>(std::min(range->lower, range->upper));
    port.maximum = static_cast<float>(std::max(range->lower, range->upper));
    port.limited = port.maximum > port.minimum;
    port.pin_minimum = port.minimum;
    port.pin_maximum = port.maximum;
    port.default_value = std::clamp(fallback, port.minimum, port.maximum);
    if (port.limited) return;
  }
  port.minimum = std::min(-kOpenRange, fallback);
  port.maximum = std::max(kOpenRange, fallback);
}

void SetList(Port& port, const tfhost::PinDescription& pin)
{
  port.entries = tfhost::ParseListText(pin.range_text);
  if (port.entries.empty()) {
    // A list pin without a list: a plain integer control.
    port.kind = PortKind::kNumber;
    SetRange(port, pin);
    return;
  }
  int lowest = port.entries.front().value, highest = lowest;
  for (const auto& entry : port.entries) {
    lowest = std::min(lowest, entry.value);
    highest = std::max(highest, entry.value);
  }
  port.minimum = static_cast<float>(lowest);
  port.maximum = static_cast<float>(highest);
  port.limited = true;
  // The host's default is the number that starts the default text; one that names no entry ("5,A" of a list of
  // five) starts the control at the first entry, the value a musician sees selected.
  const int wanted = static_cast<int>(DefaultNumber(pin));
  const bool named = std::any_of(port.entries.begin(), port.entries.end(),
                                 [&](const tfhost::ListEntry& entry) { return entry.value == wanted; });
  port.default_value = static_cast<float>(named ? wanted : port.entries.front().value);
}

// The lowest decibel a control shows for a level whose range reaches off (0 V or less).
constexpr double kQuietestDecibel = -90.0;
// A tempo control without a range of its own runs from a standing clock to the fastest tempo a host gives its
// patches (tfhost takes 1 to 1000 BPM): a ±10 V knob would stop at 10 BPM above the default.
constexpr double kFastestTempo = 1000.0;

// The control in the row's unit: its range is the pin's range in volts shown in the unit, for every multiplier
// another pin may choose, narrowed to where the module holds the value; the default is the default in volts
// under the scale pin's default.
void ShowInUnit(Port& port, const modframe::PinMeaning& row, const std::vector<tfhost::PinDescription>& pins)
{
  std::vector<int> scale_values = {0};
  int default_scale = 0;
  if (row.scale_pin >= 0 && static_cast<size_t>(row.scale_pin) < pins.size()) {
    default_scale = static_cast<int>(DefaultNumber(pins[static_cast<size_t>(row.scale_pin)]));
    scale_values = {default_scale, row.scale_value};
  }
  double low = 0.0, high = 0.0;
  bool any = false;
  for (int scale : scale_values) {
    const tfhost::MeaningContext context{.scale_pin_value = scale};
    for (double volts : {static_cast<double>(port.minimum), static_cast<double>(port.maximum)}) {
      std::optional<double> shown = tfhost::FromVolts(row, volts, context);
      if (!shown && row.scale == modframe::PinScale::kDecibel) shown = kQuietestDecibel;
      if (!shown || !std::isfinite(*shown)) continue;
      low = any ? std::min(low, *shown) : *shown;
      high = any ? std::max(high, *shown) : *shown;
      any = true;
    }
  }
  if (!any) return;
  if (!port.limited && row.unit != nullptr && std::string(row.unit) == "BPM") {
    low = std::max(low, 0.0);
    high = std::max(high, kFastestTempo);
  }
  if (row.low.present && !row.low.per_sample_rate) low = std::max(low, row.low.value);
  if (row.high.present && !row.high.per_sample_rate) high = std::min(high, row.high.value);
  if (!(high > low)) return;
  const std::optional<double> shown_default =
      tfhost::FromVolts(row, port.default_value, {.scale_pin_value = default_scale});
  port.meaning = &row;
  port.unit = row.unit;
  port.minimum = static_cast<float>(low);
  port.maximum = static_cast<float>(high);
  port.default_value = static_cast<float>(std::clamp(shown_default.value_or(low), low, high));
}

// The fastest sample rate the ranges are written for: a bound in hertz on a row that follows the rate reads in
// volts where it does at this rate, so the range holds every value that means something at any rate (at a
// slower one the module holds the few volts nearest the bound).
constexpr double kFastestRate = 192000.0;

// A control that shows volts: the ±10 V range narrowed to the volts where the row's limits lie, so that its
// ends are values the module uses rather than ones it holds or clips.
void HoldInVolts(Port& port, const modframe::PinMeaning& row)
{
  if (row.scale != modframe::PinScale::kNumber) return;
  const tfhost::MeaningContext context{.sample_rate = kFastestRate};
  const std::optional<double> shown_at_bottom = tfhost::FromVolts(row, port.minimum, context);
  if (!shown_at_bottom) return;
  double low = port.minimum, high = port.maximum;
  // `outside_below`: whether the shown values the bound excludes lie below the bound's volts or above them (a
  // falling formula turns a low bound into a high one).
  auto narrow = [&](const std::optional<double> bound, bool excludes_smaller) {
    if (!bound) return;
    const std::optional<double> volts = tfhost::ToVolts(row, *bound, context);
    if (!volts || !std::isfinite(*volts)) return;
    const bool outside_below = excludes_smaller ? *shown_at_bottom < *bound : *shown_at_bottom > *bound;
    if (outside_below)
      low = std::max(low, *volts);
    else
      high = std::min(high, *volts);
  };
  narrow(tfhost::LowLimitOf(row, context), true);
  narrow(tfhost::HighLimitOf(row, context), false);
  if (!(high > low)) return;
  port.minimum = static_cast<float>(low);
  port.maximum = static_cast<float>(high);
  port.default_value = std::clamp(port.default_value, port.minimum, port.maximum);
}

std::string Unique(std::string symbol, std::set<std::string>& taken)
{
  std::string candidate = symbol;
  for (int n = 2; taken.count(candidate) != 0; ++n) candidate = symbol + "_" + std::to_string(n);
  taken.insert(candidate);
  return candidate;
}

}  // namespace

bool ShowsUnit(const modframe::PinMeaning& row)
{
  const bool number = row.scale == modframe::PinScale::kNumber || row.scale == modframe::PinScale::kDecibel;
  return number && row.unit != nullptr && std::string(row.unit) != "V" && !row.per_sample_rate;
}

std::string SymbolFromLabel(const std::string& label)
{
  std::string symbol;
  for (unsigned char c : label) {
    const bool keep = std::isalnum(c) != 0 && c < 0x80;
    if (keep)
      symbol += static_cast<char>(c);
    else if (!symbol.empty() && symbol.back() != '_')
      symbol += '_';
  }
  while (!symbol.empty() && symbol.back() == '_') symbol.pop_back();
  if (symbol.empty() || std::isdigit(static_cast<unsigned char>(symbol.front())) != 0) symbol = "_" + symbol;
  return symbol;
}

bool IsSignalInput(const tfhost::ModuleInfo& info, const tfhost::PinDescription& pin)
{
  if (info.record != nullptr) return info.record->IsSignalInput(pin.description_index);
  return !pin.has_default;
}

namespace {

// After the message port: a UI learns the texts from here, whoever changed them (state, preset, host).
void AddNotifyPort(PortLayout& layout)
{
  Port notify;
  notify.kind = PortKind::kNotify;
  // "notify", unless a pin took it already.
  auto taken = [&](const std::string& symbol) {
    return std::any_of(layout.ports.begin(), layout.ports.end(), [&](const Port& p) { return p.symbol == symbol; });
  };
  notify.symbol = "notify";
  for (int n = 2; taken(notify.symbol); ++n) notify.symbol = "notify_" + std::to_string(n);
  notify.name = "Notify";
  layout.notify_port = static_cast<int>(layout.ports.size());
  layout.ports.push_back(notify);
}

}  // namespace

PortLayout LayoutPorts(const tfhost::ModuleInfo& info)
{
  PortLayout layout;
  std::set<std::string> symbols;
  // The message port's symbol is taken first, so that a pin labelled "control" moves aside.
  symbols.insert("control");
  const std::vector<tfhost::PinDescription> pins = tfhost::PinsFromDescriptions(info);
  for (size_t i = 0; i < pins.size(); ++i) {
    const tfhost::PinDescription& pin = pins[i];
    const bool input = pin.direction != DR_OUT;
    if (pin.data_type == DT_TEXT) {
      if (!input) continue;  // a text a module writes has no LV2 counterpart
      TextParameter text;
      text.pin = static_cast<int>(i);
      text.key = Unique(SymbolFromLabel(pin.label), symbols);
      text.name = pin.label;
      text.default_text = pin.has_default ? pin.default_text : "";
      layout.texts.push_back(text);
      continue;
    }
    Port port;
    port.pin = static_cast<int>(i);
    port.name = pin.label.empty() ? "pin " + std::to_string(i) : pin.label;
    switch (pin.data_type) {
      case DT_FSAMPLE:
        if (!input)
          port.kind = PortKind::kAudioOut;
        else if (IsSignalInput(info, pin))
          port.kind = PortKind::kAudioIn;
        else {
          port.kind = PortKind::kLevel;
          SetRange(port, pin);
        }
        break;
      case DT_ENUM:
        if (!input) continue;  // control outputs are not mapped: no module has one
        port.kind = PortKind::kList;
        SetList(port, pin);
        break;
      case DT_BOOL:
        if (!input) continue;
        port.kind = PortKind::kToggle;
        port.minimum = 0.0f;
        port.maximum = 1.0f;
        port.limited = true;
        port.default_value = DefaultNumber(pin) != 0.0 ? 1.0f : 0.0f;
        break;
      case DT_FLOAT:
        if (!input) continue;
        port.kind = PortKind::kNumber;
        SetRange(port, pin);
        break;
      default:
        continue;  // a type no module declares for a pin a musician could use
    }
    if (port.kind == PortKind::kLevel || port.kind == PortKind::kNumber) {
      const modframe::PinMeaning* row = info.record != nullptr ? info.record->Pin(pin.description_index) : nullptr;
      if (row != nullptr && ShowsUnit(*row))
        ShowInUnit(port, *row, pins);
      else if (row != nullptr && !port.limited)
        HoldInVolts(port, *row);
    }
    port.symbol = Unique(SymbolFromLabel(port.name), symbols);
    layout.ports.push_back(port);
  }
  Port messages;
  messages.kind = PortKind::kMessages;
  messages.symbol = "control";
  messages.name = "Control";
  layout.message_port = static_cast<int>(layout.ports.size());
  layout.ports.push_back(messages);
  if (!layout.texts.empty()) AddNotifyPort(layout);
  return layout;
}

}  // namespace tflv2

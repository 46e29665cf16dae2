/*
 * Turns the module instances in a folder of JSON patches into LV2 presets. Each patch is loaded in
 * path order, and an instance whose module has a layout is matched pin by pin against that layout.
 * Numbers are converted from pin values to what the control shows, while pins the patch leaves
 * unset take the layout's defaults.
 */
#include "lv2_presets.h"

#include <algorithm>
#include <cmath>
#include <filesystem>

#include "failure.h"
#include "patch.h"
#include "tfhost/units.h"

namespace fs = std::filesystem;

namespace tfcli {

namespace {

// The value a control shows for a pin value: in the control's unit where it shows one.
float ShownValue(const tflv2::Port& port, double pin_value, const tfhost::MeaningContext& context)
{
  double shown = pin_value;
  if (port.meaning != nullptr) {
    // A pin value no unit value gives (0 V on a decibel scale: silence) is the control's lowest value.
    const std::optional<double> converted = tfhost::FromVolts(*port.meaning, pin_value, context);
    shown = converted && std::isfinite(*converted) ? *converted : static_cast<double>(port.minimum);
  }
  // A toggle is decided by the pin value itself, overriding any unit conversion above: 0.7 gives
  // 1, while 0 or less gives 0.
  if (port.kind == tflv2::PortKind::kToggle) shown = pin_value > 0.0 ? 1.0 : 0.0;
  if (port.limited) shown = std::clamp(shown, static_cast<double>(port.minimum), static_cast<double>(port.maximum));
  return static_cast<float>(shown);
}

tflv2::Preset PresetOf(const Patch& patch, int instance, const tflv2::PortLayout& layout)
{
  const PatchInstance& from = patch.instances[static_cast<size_t>(instance)];
  // The pointers reach into patch.settings, so the map must not outlive the patch. When a pin is
  // set twice, the later setting wins.
  std::map<int, const PinValue*> values;  // by pin
  for (const PinSetting& setting : patch.settings)
    if (setting.instance == instance) values[setting.pin] = &setting.value;
  auto number_of = [&](const tflv2::Port& port) -> std::optional<double> {
    const auto found = values.find(port.pin);
    if (found == values.end()) return std::nullopt;
    const PinValue& value = *found->second;
    // A text value on a control's pin counts as unset, so the caller falls back to a default.
    if (value.kind != PinValue::Kind::kNumber && value.kind != PinValue::Kind::kLevel) return std::nullopt;
    return value.number;
  };
  tflv2::Preset preset;
  preset.deliverable = from.module;
  preset.name = from.name;
  preset.label = tflv2::PresetLabel(from.name);
  for (const tflv2::Port& port : layout.ports) {
    if (!port.IsControl()) continue;
    const std::optional<double> pin_value = number_of(port);
    if (!pin_value) {
      // The default goes in as it stands, without ShownValue, which expects a pin value.
      preset.ports.emplace_back(port.symbol, port.default_value);
      continue;
    }
    // A list that chooses how other pins read (tapweave's Scale) gives the context of their units.
    tfhost::MeaningContext context{.sample_rate = patch.sample_rate};
    // The scale pin's value is used raw, cut to a whole number (2.9 becomes 2), or its port's
    // default if the patch sets none.
    if (port.meaning != nullptr && port.meaning->scale_pin >= 0) {
      for (const tflv2::Port& scale : layout.ports)
        if (scale.pin == port.meaning->scale_pin)
          context.scale_pin_value = static_cast<int>(number_of(scale).value_or(scale.default_value));
    }
    preset.ports.emplace_back(port.symbol, ShownValue(port, *pin_value, context));
  }
  for (const tflv2::TextParameter& text : layout.texts) {
    const auto found = values.find(text.pin);
    const bool given = found != values.end() && found->second->kind == PinValue::Kind::kText;
    preset.texts.emplace_back(text.key, given ? found->second->text : text.default_text);
  }
  return preset;
}

}  // namespace

std::vector<tflv2::Preset> PresetsFromPatches(const std::string& folder,
                                              const std::map<std::string, tflv2::PortLayout>& layouts,
                                              const std::string& plugin_folder)
{
  std::vector<fs::path> files;
  std::error_code ec;
  // If the folder cannot be opened, the iterator equals the end, so the loop is skipped and ec is
  // reported below.
  for (const auto& entry : fs::directory_iterator(folder, ec))
    if (entry.path().extension() == ".json") files.push_back(entry.path());
  if (ec) throw Failure(folder + ": cannot list the preset patches: " + ec.message());
  std::sort(files.begin(), files.end());
  std::vector<tflv2::Preset> presets;
  for (const fs::path& file : files) {
    PatchOverrides overrides;
    overrides.plugin_folder = plugin_folder;
    const Patch patch = LoadPatch(file.string(), overrides);
    for (size_t i = 0; i < patch.instances.size(); ++i) {
      // The module name must equal a layout key exactly; instances of other modules are passed
      // over, so a patch may also hold modules outside the bundle.
      const auto layout = layouts.find(patch.instances[i].module);
      if (layout != layouts.end()) presets.push_back(PresetOf(patch, static_cast<int>(i), layout->second));
    }
  }
  return presets;
}

}  // namespace tfcli

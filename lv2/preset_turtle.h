// Factory presets (pset:Preset) of a bundle: one Turtle file per plug-in with its presets, and the manifest's
// lines that let hosts find them without loading every file.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "bundle_names.h"

namespace tflv2 {

struct Preset {
  std::string deliverable;
  std::string name;                                        // the last part of its URI: letters, digits and underscores
  std::string label;                                       // what a host lists
  std::vector<std::pair<std::string, float>> ports;        // control symbol, value as the control shows it
  std::vector<std::pair<std::string, std::string>> texts;  // text parameter key, text
};

inline std::string PresetUri(const Preset& preset)
{
  return PluginUri(preset.deliverable) + "#preset-" + preset.name;
}

// The file in the bundle that holds a plug-in's presets.
inline std::string PresetFileName(const std::string& deliverable)
{
  return deliverable + ".presets.ttl";
}

// The presets of one plug-in (all of `presets` must be of `deliverable`).
std::string PresetsTurtle(const std::string& deliverable, const std::vector<Preset>& presets);

// For the manifest: each preset, the plug-in it applies to and its file.
std::string PresetManifestTurtle(const std::vector<Preset>& presets);

// "small_room" as a label: "Small room".
std::string PresetLabel(const std::string& name);

}  // namespace tflv2

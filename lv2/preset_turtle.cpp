/*
 * Turns presets into Turtle text: a document that describes the presets of one plug-in in full,
 * and short manifest entries that point to that document. Both take a preset's address from
 * PresetUri, so entry and description name the same subject. The document declares its own
 * prefixes, while the manifest entries need lv2: and rdfs: declared earlier in the text they join.
 */
#include "preset_turtle.h"

#include <cctype>
#include <cstdio>
#include <sstream>

#include "bundle_names.h"
#include "turtle.h"

namespace tflv2 {

namespace {

std::string Decimal(float value)
{
  char text[64];
  std::snprintf(text, sizeof text, "%.9g", static_cast<double>(value));
  std::string out = text;
  // A whole value prints without a point: 3 comes out as "3" and becomes "3.0", a decimal instead
  // of a Turtle integer.
  if (out.find_first_of(".eE") == std::string::npos) out += ".0";
  return out;
}

}  // namespace

std::string PresetLabel(const std::string& name)
{
  std::string label = name;
  for (char& c : label)
    if (c == '_') c = ' ';
  if (!label.empty()) label[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(label[0])));
  return label;
}

std::string PresetsTurtle(const std::string& deliverable, const std::vector<Preset>& presets)
{
  std::ostringstream out;
  out << "@prefix lv2: <http://lv2plug.in/ns/lv2core#> .\n"
         "@prefix pset: <http://lv2plug.in/ns/ext/presets#> .\n"
         "@prefix rdfs: <http://www.w3.org/2000/01/rdf-schema#> .\n"
         "@prefix state: <http://lv2plug.in/ns/ext/state#> .\n";
  for (const Preset& preset : presets) {
    out << "\n<" << PresetUri(preset) << ">\n    a pset:Preset ;\n    lv2:appliesTo <" << PluginUri(deliverable)
        << "> ;\n    rdfs:label " << TurtleString(preset.label);
    // The separator goes before each optional part, so the closing point fits whether ports,
    // texts, both or neither follow the label.
    if (!preset.ports.empty()) {
      out << " ;\n    lv2:port ";
      for (size_t i = 0; i < preset.ports.size(); ++i)
        out << (i ? " , " : "") << "[\n        lv2:symbol " << TurtleString(preset.ports[i].first)
            << " ;\n        pset:value " << Decimal(preset.ports[i].second) << "\n    ]";
    }
    if (!preset.texts.empty()) {
      out << " ;\n    state:state [\n";
      // The address is built as in PluginTurtle, plug-in URI, "#" and key, so the text reaches the
      // parameter declared there.
      for (size_t i = 0; i < preset.texts.size(); ++i)
        out << (i ? " ;\n" : "") << "        <" << PluginUri(deliverable) << "#" << preset.texts[i].first << "> "
            << TurtleString(preset.texts[i].second);
      out << "\n    ]";
    }
    out << " .\n";
  }
  return out.str();
}

std::string PresetManifestTurtle(const std::vector<Preset>& presets)
{
  std::ostringstream out;
  for (const Preset& preset : presets) {
    out << "\n<" << PresetUri(preset) << ">\n    a <http://lv2plug.in/ns/ext/presets#Preset> ;\n"
        << "    lv2:appliesTo <" << PluginUri(preset.deliverable) << "> ;\n    rdfs:seeAlso <"
        << PresetFileName(preset.deliverable) << "> .\n";
  }
  return out.str();
}

}  // namespace tflv2

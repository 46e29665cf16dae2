/*
 * Writes the Turtle that describes a bundle: a manifest that points from each plug-in to its own
 * file, and that file's text with parameters, ports and, for a module with a panel, the UI.
 * PluginTurtle walks a finished PortLayout and passes control ports on to WriteControl, so ranges,
 * units and port order are settled before anything is written here. Labels and other free text go
 * through TurtleString, which quotes and escapes them. Helpers that write part of a statement
 * leave it open, and their caller adds the separator or the closing point.
 */
#include "turtle.h"

#include <cstdio>
#include <cstdlib>
#include <sstream>

#include "bundle_names.h"

namespace tflv2 {

namespace {

// Stands once at the top of PluginTurtle's text and serves the UI description appended there too.
// A new prefix used in either function has to be added here, or the file no longer parses.
constexpr const char* kPrefixes =
    "@prefix atom: <http://lv2plug.in/ns/ext/atom#> .\n"
    "@prefix doap: <http://usefulinc.com/ns/doap#> .\n"
    "@prefix log: <http://lv2plug.in/ns/ext/log#> .\n"
    "@prefix lv2: <http://lv2plug.in/ns/lv2core#> .\n"
    "@prefix opts: <http://lv2plug.in/ns/ext/options#> .\n"
    "@prefix patch: <http://lv2plug.in/ns/ext/patch#> .\n"
    "@prefix rdf: <http://www.w3.org/1999/02/22-rdf-syntax-ns#> .\n"
    "@prefix rdfs: <http://www.w3.org/2000/01/rdf-schema#> .\n"
    "@prefix state: <http://lv2plug.in/ns/ext/state#> .\n"
    "@prefix time: <http://lv2plug.in/ns/ext/time#> .\n"
    "@prefix ui: <http://lv2plug.in/ns/extensions/ui#> .\n"
    "@prefix units: <http://lv2plug.in/ns/extensions/units#> .\n"
    "@prefix urid: <http://lv2plug.in/ns/ext/urid#> .\n\n";

// A float as a Turtle decimal: always with a point, enough digits to give the float back.
std::string Decimal(float value)
{
  char text[64];
  // Nine significant digits identify any float: 0.1f is written as 0.100000001 and reads back as
  // the same value.
  std::snprintf(text, sizeof text, "%.9g", static_cast<double>(value));
  std::string out = text;
  // A number with an exponent is a Turtle double; one without a point would be an integer.
  if (out.find_first_of(".eE") == std::string::npos) out += ".0";
  return out;
}

// The LV2 unit of a units-table unit; others become a unit of their own with the table's symbol.
std::string UnitNode(const std::string& unit)
{
  static const std::pair<const char*, const char*> kKnown[] = {
      {"Hz", "units:hz"},   {"dB", "units:db"}, {"ms", "units:ms"},   {"s", "units:s"},
      {"BPM", "units:bpm"}, {"%", "units:pc"},  {"oct", "units:oct"}, {"semitones", "units:semitone12TET"}};
  // The comparison is exact, case included, so "hz" would not match "Hz" and would get a unit node
  // of its own.
  for (const auto& [name, node] : kKnown)
    if (unit == name) return node;
  // The node is anonymous and sits in place as the object of units:unit. A unit "st", for example,
  // gets the label and symbol "st" and the render format "%f st".
  return "[\n        a units:Unit ;\n        rdfs:label " + TurtleString(unit) + " ;\n        units:symbol " +
         TurtleString(unit) + " ;\n        units:render " + TurtleString("%f " + unit) + "\n    ]";
}

// Writes the unit, default and range of a control, then what its kind adds. The last statement
// stays without a separator, because the caller closes the port's bracket right after it.
void WriteControl(std::ostringstream& out, const Port& port)
{
  // The unit is empty for controls that show volts, lists and toggles, which then get no unit
  // line.
  if (!port.unit.empty()) out << "    units:unit " << UnitNode(port.unit) << " ;\n";
  out << "    lv2:default " << Decimal(port.default_value) << " ;\n";
  out << "    lv2:minimum " << Decimal(port.minimum) << " ;\n";
  out << "    lv2:maximum " << Decimal(port.maximum);
  switch (port.kind) {
    case PortKind::kList: {
      // There is at least one entry here, since SetList turns a list pin without entries into a
      // plain number. With none, lv2:scalePoint would have no object and the Turtle would be
      // invalid.
      out << " ;\n    lv2:portProperty lv2:integer , lv2:enumeration ;\n    lv2:scalePoint ";
      for (size_t i = 0; i < port.entries.size(); ++i) {
        out << (i ? " , " : "") << "[\n        rdfs:label " << TurtleString(port.entries[i].name)
            << " ;\n        rdf:value " << Decimal(static_cast<float>(port.entries[i].value)) << "\n    ]";
      }
      break;
    }
    case PortKind::kToggle:
      out << " ;\n    lv2:portProperty lv2:toggled";
      break;
    default:
      break;
  }
}

}  // namespace

// Returns the text as a quoted literal, quotes included. Quotes, backslashes and line breaks would
// end or break a literal of this form, so they are escaped; other bytes pass unchanged, which
// keeps UTF-8 labels intact.
std::string TurtleString(const std::string& text)
{
  std::string out = "\"";
  for (char c : text) {
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        out += c;
    }
  }
  return out + "\"";
}

Lv2Version Lv2VersionOf(const std::string& project_version)
{
  // Numbers that sscanf does not find stay 0, so "2.1" reads as 2.1.0 and gives minor 4, micro
  // 1000. "1.4.2" gives minor 2, micro 4002. Versions keep their order only while the patch number
  // is below 1000: 1.4.1000 and 1.5.0 would both give micro 5000.
  int major = 0, minor = 0, patch = 0;
  std::sscanf(project_version.c_str(), "%d.%d.%d", &major, &minor, &patch);
  // LV2 has two numbers, and an odd minor number marks a development version. The project's major number
  // doubled keeps every release even; minor and patch number share the micro number.
  return {2 * major, 1000 * minor + patch};
}

std::string ManifestTurtle(const std::vector<std::string>& deliverables)
{
  std::ostringstream out;
  out << "@prefix lv2: <http://lv2plug.in/ns/lv2core#> .\n"
         "@prefix rdfs: <http://www.w3.org/2000/01/rdf-schema#> .\n";
  for (const std::string& deliverable : deliverables) {
    // All plug-ins name the same binary, so the plug-in's URI is what tells them apart.
    out << "\n<" << PluginUri(deliverable) << ">\n    a lv2:Plugin ;\n    lv2:binary <" << kBridgeFile
        << "> ;\n    rdfs:seeAlso <" << deliverable << ".ttl> .\n";
  }
  return out.str();
}

std::string PluginTurtle(const std::string& deliverable, const tfhost::ModuleInfo& info, const PortLayout& layout)
{
  const std::string uri = PluginUri(deliverable);
  const Lv2Version version = Lv2VersionOf(ProjectVersion());
  std::ostringstream out;
  out << kPrefixes;
  // Each text parameter is a subject of its own and must be finished before the plug-in's
  // statement starts. The patch:writable lines further down refer to it by the same URI.
  for (const TextParameter& text : layout.texts) {
    out << "<" << uri << "#" << text.key << ">\n    a lv2:Parameter ;\n    rdfs:label " << TurtleString(text.name)
        << " ;\n    rdfs:range atom:String .\n\n";
  }
  out << "<" << uri << ">\n    a lv2:Plugin ;\n";
  // A module that gives no name is listed under its deliverable's name.
  out << "    doap:name " << TurtleString(info.name.empty() ? deliverable : info.name) << " ;\n";
  if (!info.about.empty()) out << "    rdfs:comment " << TurtleString(info.about) << " ;\n";
  out << "    lv2:minorVersion " << version.minor << " ;\n    lv2:microVersion " << version.micro << " ;\n";
  out << "    lv2:optionalFeature lv2:hardRTCapable , urid:map , log:log , opts:options ;\n";
  out << "    lv2:extensionData state:interface ;\n";
  if (info.has_panel) out << "    ui:ui <" << UiUri(deliverable) << "> ;\n";
  for (const TextParameter& text : layout.texts) out << "    patch:writable <" << uri << "#" << text.key << "> ;\n";
  out << "    lv2:port ";
  // The ports come last in the plug-in's statement, as one list of bracketed nodes parted by
  // commas, and the point after the loop closes the whole statement.
  for (size_t i = 0; i < layout.ports.size(); ++i) {
    const Port& port = layout.ports[i];
    out << (i ? " , " : "") << "[\n";
    switch (port.kind) {
      case PortKind::kAudioIn:
        out << "    a lv2:InputPort , lv2:AudioPort ;\n";
        break;
      case PortKind::kAudioOut:
        out << "    a lv2:OutputPort , lv2:AudioPort ;\n";
        break;
      case PortKind::kMessages:
        out << "    a lv2:InputPort , atom:AtomPort ;\n    atom:bufferType atom:Sequence ;\n"
               "    atom:supports time:Position";
        // Only a module with text pins takes patch messages; the others announce just the time
        // position.
        if (!layout.texts.empty()) out << " , patch:Message";
        out << " ;\n    lv2:designation lv2:control ;\n    lv2:portProperty lv2:connectionOptional ;\n";
        break;
      case PortKind::kNotify:
        out << "    a lv2:OutputPort , atom:AtomPort ;\n    atom:bufferType atom:Sequence ;\n"
               "    atom:supports patch:Message ;\n    lv2:designation lv2:control ;\n"
               "    lv2:portProperty lv2:connectionOptional ;\n";
        break;
      // The remaining kinds are levels, lists, toggles and numbers, the same four for which
      // IsControl is true, so each port declared here also gets its range below.
      default:
        out << "    a lv2:InputPort , lv2:ControlPort ;\n";
        break;
    }
    // The index is the port's place in layout.ports, so reordering that vector renumbers the ports
    // that hosts connect. The name ends without a separator because only controls have more to
    // add.
    out << "    lv2:index " << i << " ;\n    lv2:symbol " << TurtleString(port.symbol) << " ;\n    lv2:name "
        << TurtleString(port.name);
    if (port.IsControl()) {
      out << " ;\n";
      WriteControl(out, port);
    }
    out << "\n]";
  }
  out << " .\n";
  // Appended under the same condition as the ui:ui line above, so the plug-in does not refer to a
  // UI that is not described.
  if (info.has_panel) out << "\n" << UiTurtle(deliverable, layout);
  return out.str();
}

// Describes the UI without declaring prefixes, so the result has to follow text that starts with
// kPrefixes. The notify port is named by its symbol from the layout, which may be "notify_2" when
// a pin already took "notify"; a module without text pins has no such port and gets no
// notification block.
std::string UiTurtle(const std::string& deliverable, const PortLayout& layout)
{
  std::ostringstream out;
  out << "<" << UiUri(deliverable) << ">\n    a ui:X11UI ;\n    lv2:binary <" << kUiFile << "> ;\n"
      << "    lv2:requiredFeature urid:map ;\n"
      << "    lv2:optionalFeature ui:parent , ui:resize , ui:idleInterface , opts:options , log:log ;\n"
      << "    lv2:extensionData ui:idleInterface , ui:resize ;\n"
      << "    opts:supportedOption ui:scaleFactor";
  // The curve texts come to the UI from the notify port, whoever changed them.
  if (layout.notify_port >= 0)
    out << " ;\n    ui:portNotification [\n        ui:plugin <" << PluginUri(deliverable) << "> ;\n        lv2:symbol "
        << TurtleString(layout.ports[static_cast<size_t>(layout.notify_port)].symbol)
        << " ;\n        ui:protocol atom:eventTransfer\n    ]";
  out << " .\n";
  return out.str();
}

}  // namespace tflv2

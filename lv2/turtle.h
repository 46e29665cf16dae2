// The Turtle of a bundle: manifest.ttl and one description per plug-in, written from the modules' own
// descriptions (through LayoutPorts).
#pragma once

#include <string>
#include <vector>

#include "port_layout.h"
#include "tfhost/library.h"

namespace tflv2 {

// manifest.ttl: every plug-in with the bridge binary and its own .ttl.
std::string ManifestTurtle(const std::vector<std::string>& deliverables);

// <deliverable>.ttl: identity, version, features, the ports and the text parameters.
std::string PluginTurtle(const std::string& deliverable, const tfhost::ModuleInfo& info, const PortLayout& layout);

// The X11 UI of a module with a panel (in its plug-in's .ttl): the module's own painting, dragged as in Tonfield.
std::string UiTurtle(const std::string& deliverable, const PortLayout& layout);

// A Turtle string literal with its quotes.
std::string TurtleString(const std::string& text);

// lv2:minorVersion and lv2:microVersion of a project version "MAJOR.MINOR.PATCH".
struct Lv2Version {
  int minor = 0;
  int micro = 0;
};
Lv2Version Lv2VersionOf(const std::string& project_version);

}  // namespace tflv2

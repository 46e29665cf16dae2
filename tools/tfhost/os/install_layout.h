// Where an installed tfhost finds what was installed with it, relative to its own prefix (the folder above
// the one that holds the program): the deliverables with the LV2 bridge, the documentation and the example
// patches. The same program in a build finds the build's folders instead (see plugins.h and lv2/cmd_lv2.cpp).
#pragma once

#include <string>

namespace tfcli {

// The folder above the one that holds the running tfhost (/usr for /usr/bin/tfhost).
std::string ProgramPrefix();

// <prefix>/<plugin folder of the install layout>: the deliverables, the GDI stand-in and the LV2 bridge.
std::string InstalledPluginFolder();

// <prefix>/<doc folder of the install layout>: the *.md documentation, and examples/patches/ under it.
std::string InstalledDocFolder();

// The doc folder's place under a prefix, for texts that name it ("share/doc/tonfield-modules").
std::string InstalledDocPath();

}  // namespace tfcli

// A picture size as the user writes it, WIDTHxHEIGHT in pixels: for plots, panels and a patch's drags.
#pragma once

#include <string>
#include <utility>

namespace tfcli {

// Parses "WIDTHxHEIGHT" (each 16 .. 8192); throws a Failure otherwise.
std::pair<int, int> ParseSize(const std::string& text);

}  // namespace tfcli

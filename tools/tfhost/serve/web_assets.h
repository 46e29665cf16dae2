// The page of tfhost serve, built into the program: it is served from memory, with no files to find at
// run time and nothing fetched from elsewhere.
#pragma once

#include <span>
#include <string_view>

namespace tfcli {

struct WebAsset {
  std::string_view path;  // "/app.js"
  std::string_view type;  // "text/javascript; charset=utf-8"
  std::string_view body;
};

std::span<const WebAsset> WebAssets();

}  // namespace tfcli

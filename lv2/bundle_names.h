// Names the bundle writer and the bridge share: plug-in URIs, the bridge's file, the version.
#pragma once

#include <string>

namespace tflv2 {

// Every plug-in URI is this namespace plus the deliverable's name: the URI stays as long as the deliverable
// keeps its name, whichever bundle or machine it is in.
inline constexpr const char* kUriNamespace = "urn:tonfield:lv2:";

// The bridge binary's file name inside a bundle.
inline constexpr const char* kBridgeFile = "tonfield_lv2.so";

inline std::string PluginUri(const std::string& deliverable)
{
  return kUriNamespace + deliverable;
}

// The X11 UI of a module with a panel, and its binary inside a bundle.
inline constexpr const char* kUiFile = "tonfield_lv2_ui.so";

inline std::string UiUri(const std::string& deliverable)
{
  return PluginUri(deliverable) + "#ui";
}

// The deliverable a plug-in URI names, or an empty string for a URI outside the namespace.
inline std::string DeliverableOfUri(const std::string& uri)
{
  const std::string prefix = kUriNamespace;
  return uri.compare(0, prefix.size(), prefix) == 0 ? uri.substr(prefix.size()) : std::string();
}

// The project's version ("1.2.3"), set by the build.
const char* ProjectVersion();

}  // namespace tflv2

// Every occurrence of a text replaced: messages of the patch reader and of child programs name a scratch
// file, which the page knows by the patch's own name.
#pragma once

#include <string>

namespace tfcli {

inline std::string ReplaceAll(std::string text, const std::string& from, const std::string& to)
{
  if (from.empty()) return text;
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
  return text;
}

}  // namespace tfcli

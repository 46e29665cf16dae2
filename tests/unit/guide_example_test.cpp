// docs/writing-a-module.md walks through a real module: its code block must be that module's source, line
// for line, so that the guide cannot drift from the way modules are written.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#ifndef TF_SOURCE_ROOT
#error "TF_SOURCE_ROOT is set by the test's build rule"
#endif

namespace {

std::string ReadFile(const std::string& relative_path)
{
  std::ifstream file(std::string(TF_SOURCE_ROOT) + "/" + relative_path, std::ios::binary);
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

// The ```cpp block that follows `marker` in `markdown`, without its fences; empty when there is none.
std::string BlockAfter(const std::string& markdown, const std::string& marker)
{
  const size_t at = markdown.find(marker);
  if (at == std::string::npos) return {};
  const std::string open = "```cpp\n";
  const size_t start = markdown.find(open, at);
  if (start == std::string::npos) return {};
  const size_t body = start + open.size();
  const size_t end = markdown.find("\n```\n", body);
  if (end == std::string::npos) return {};
  return markdown.substr(body, end + 1 - body);
}

// Each case: the guide, the comment that introduces the block, the source file it shows whole.
struct GuideExample {
  const char* guide;
  const char* marker;
  const char* source;
};

constexpr GuideExample kExamples[] = {
    {"docs/writing-a-module.md", "<!-- the whole of modules/wavecrate/wavecrate.cpp",
     "modules/wavecrate/wavecrate.cpp"},
};

TEST(GuideExample, IsTheModuleSourceLineForLine)
{
  for (const GuideExample& example : kExamples) {
    SCOPED_TRACE(example.guide);
    const std::string source = ReadFile(example.source);
    ASSERT_FALSE(source.empty()) << example.source << " cannot be read";
    const std::string block = BlockAfter(ReadFile(example.guide), example.marker);
    ASSERT_FALSE(block.empty()) << "no code block after the marker";
    std::istringstream want(source), have(block);
    std::string want_line, have_line;
    int line = 0;
    while (true) {
      const bool more_want = static_cast<bool>(std::getline(want, want_line));
      const bool more_have = static_cast<bool>(std::getline(have, have_line));
      ++line;
      if (!more_want && !more_have) break;
      ASSERT_EQ(more_have, more_want) << "line " << line << ": one of the two ends here";
      ASSERT_EQ(have_line, want_line) << "line " << line << " of " << example.source;
    }
  }
}

}  // namespace

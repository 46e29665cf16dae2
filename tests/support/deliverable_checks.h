// The module tests' common pieces: a deliverable loaded from its built library file (afresh, or once per test
// program), and the check of its pin table against rows of expected values.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <span>
#include <string>

#include "plugin_path.h"
#include "tfhost/library.h"

namespace tftest {

// Loads the deliverable's library file; a failure saying why, and null, if it does not load.
inline std::unique_ptr<tfhost::Library> LoadDeliverable(const std::string& name)
{
  std::string error;
  auto library = tfhost::Library::Load(PluginPath(name), &error);
  EXPECT_NE(library, nullptr) << error;
  return library;
}

// The deliverable loaded once and kept for the whole test program. A library that does not load ends the
// program: every test of it needs it.
inline const tfhost::Library& Deliverable(const std::string& name)
{
  static std::map<std::string, std::unique_ptr<tfhost::Library>> loaded;
  std::unique_ptr<tfhost::Library>& library = loaded[name];
  if (library == nullptr) library = LoadDeliverable(name);
  if (library == nullptr) {
    std::fprintf(stderr, "%s does not load\n", name.c_str());
    std::abort();
  }
  return *library;
}

// One expected pin description.
struct PinRow {
  const char* label;
  int32_t direction;
  int32_t data_type;
  const char* default_text;  // nullptr: none
  const char* range_text;    // nullptr: none
  int32_t flags = 0;
};

// The module describes exactly `rows`, in order: label, direction, data type, default and range text (or
// none), flags, and every pin bound to a member of the module.
inline void ExpectPins(const tfhost::ModuleInfo& info, std::span<const PinRow> rows)
{
  ASSERT_EQ(info.descriptions.size(), rows.size());
  for (size_t i = 0; i < rows.size(); ++i) {
    const tfhost::PinDescription& d = info.descriptions[i];
    const PinRow& row = rows[i];
    SCOPED_TRACE(::testing::Message() << "pin " << i << " (" << row.label << ")");
    EXPECT_EQ(d.label, row.label);
    EXPECT_EQ(d.direction, row.direction);
    EXPECT_EQ(d.data_type, row.data_type);
    EXPECT_EQ(d.has_default, row.default_text != nullptr);
    EXPECT_EQ(d.default_text, row.default_text != nullptr ? row.default_text : "");
    EXPECT_EQ(d.has_range, row.range_text != nullptr);
    EXPECT_EQ(d.range_text, row.range_text != nullptr ? row.range_text : "");
    EXPECT_EQ(d.flags, row.flags);
    EXPECT_TRUE(d.has_value_ptr) << "every pin is bound to a member of the module";
  }
}

}  // namespace tftest

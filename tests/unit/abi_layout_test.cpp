// The interface header compiled as C++ gives every record the layout the C compiler gave it.
#include "abi_layout.h"  // first: the header stands alone in C++ too

#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <vector>

namespace {

struct Entry {
  std::string what;
  size_t value;
};

std::vector<Entry> LayoutInCxx()
{
  std::vector<Entry> entries;
#define TF_CXX_SIZE(record) entries.push_back({"sizeof(" #record ")", sizeof(record)});
#define TF_CXX_FIELD(record, field) entries.push_back({"offsetof(" #record ", " #field ")", offsetof(record, field)});
  TF_ABI_LAYOUT(TF_CXX_SIZE, TF_CXX_FIELD)
#undef TF_CXX_SIZE
#undef TF_CXX_FIELD
  return entries;
}

TEST(AbiHeader, CAndCxxGiveEveryRecordTheSameLayout)
{
  const std::vector<Entry> cxx = LayoutInCxx();
  ASSERT_EQ(tf_abi_layout_in_c_count, cxx.size());
  for (size_t i = 0; i < cxx.size(); ++i) EXPECT_EQ(tf_abi_layout_in_c[i], cxx[i].value) << cxx[i].what;
}

// The host's layout on the 32-bit target, where the records are the host's own: a record that grows or a
// field that moves in either language shows here.
TEST(AbiHeader, ThirtyTwoBitRecordsHaveTheHostsSizes)
{
  if (sizeof(void*) != 4) GTEST_SKIP() << "the host's sizes are those of the 32-bit target";
  const std::vector<Entry> cxx = LayoutInCxx();
  const std::vector<std::pair<std::string, size_t>> sizes = {
      {"sizeof(ModuleProperties)", 24}, {"sizeof(ModuleEvent)", 24},       {"sizeof(PlugDescription)", 32},
      {"sizeof(ModuleDescriptor)", 48}, {"sizeof(LegacyDescriptor)", 108}, {"sizeof(PanelDescriptor)", 40},
      {"sizeof(TimeInfo)", 88},
  };
  for (const auto& [what, size] : sizes) {
    size_t index = 0;
    while (index < cxx.size() && cxx[index].what != what) ++index;
    ASSERT_LT(index, cxx.size()) << what;
    EXPECT_EQ(tf_abi_layout_in_c[index], size) << what << " in C";
    EXPECT_EQ(cxx[index].value, size) << what << " in C++";
  }
}

}  // namespace

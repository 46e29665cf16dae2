// The processing side of the curve: the named table block and the table built from end points.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "modframe/curve.h"
#include "modframe/module_base.h"

const modframe::ModuleIdentity tf_module_identity = {"curve table test", "curve table test", "", 0x7e57, 0};

namespace {

struct SharedMemoryRequest {
  int calls = 0;
  tf_word index = 0;
  tf_word value = 0;
  std::string name;
  float opt = 0.0f;
};
SharedMemoryRequest g_request;
tf_word g_instance_handle = 0;
float g_block[modframe::kCurveTableSize];

tf_word TableHost(void*, int32_t opcode, tf_word index, tf_word value, void* ptr, float opt)
{
  switch (opcode) {
    case HO_GET_INSTANCE_HANDLE:
      return g_instance_handle;
    case HO_GET_SHARED_MEMORY:
      ++g_request.calls;
      g_request.index = index;
      g_request.value = value;
      g_request.name = static_cast<const char*>(ptr);
      g_request.opt = opt;
      *reinterpret_cast<float**>(index) = g_block;
      return 1;
    default:
      return 0;
  }
}

class TableModule : public TFModule_base {
 public:
  TableModule() : TFModule_base(&TableHost, nullptr) {}
  float* m_table = nullptr;
};

TEST(RequestCurveTable, AsksForTheNamedBlockOfThisInstance)
{
  const struct {
    tf_word handle;
    const char* name;
  } cases[] = {{0x1a2b, "TF wave shaper curve 1a2b"},
               {0, "TF wave shaper curve 0"},
               {static_cast<tf_word>(0xfedcba98u), "TF wave shaper curve fedcba98"}};
  for (const auto& c : cases) {
    g_request = {};
    g_instance_handle = c.handle;
    TableModule module;
    RequestCurveTable(module, module.m_table);
    EXPECT_EQ(1, g_request.calls);
    EXPECT_EQ(c.name, g_request.name);
    EXPECT_EQ(reinterpret_cast<tf_word>(&module.m_table), g_request.index);
    EXPECT_EQ(514, g_request.value);
    EXPECT_EQ(-1.0f, g_request.opt);
    EXPECT_EQ(g_block, module.m_table);
  }
}

constexpr float kUntouched = 7.0f;

std::vector<float> Build(float start, std::vector<CurvePoint> ends)
{
  std::vector<float> table(modframe::kCurveTableSize, kUntouched);
  BuildCurveTable(table.data(), start, ends.data(), static_cast<int>(ends.size()));
  return table;
}

// The level of entry j on a segment: it leaves the previous end point (table position `from`, curve Y
// `y_from`) at that point's level 0.5 − 0.01 × Y, and changes by the two points' level difference over the
// distance from the first entry it fills (`first`) to the end point's position `to`.
double Segment(int j, double from, double y_from, int first, double to, double y_to)
{
  return 0.5 - 0.01 * y_from - 0.01 * (y_to - y_from) * (j - from) / (to - first);
}

TEST(BuildCurveTable, OneSegmentAcrossTheWholeTable)
{
  const std::vector<float> table = Build(100.0f, {{100.0f, 0.0f}});
  for (int j = 0; j < 512; ++j) ASSERT_NEAR(-0.5 + j / 512.0, table[j], 1e-6) << j;
  EXPECT_EQ(2 * table[511] - table[510], table[512]);
  EXPECT_NEAR(0.5f, table[512], 1e-5f);
  EXPECT_EQ(kUntouched, table[513]);
}

TEST(BuildCurveTable, SegmentsFollowOneAnother)
{
  // An envelope's shape: from the bottom up to a peak, down to the sustain level, level, down to the end.
  const std::vector<float> table = Build(100.0f, {{10, 10}, {50, 50}, {80, 50}, {100, 100}});
  const struct {
    int first, last;  // entries the segment fills
    double from, y_from, to, y_to;
  } segments[] = {
      {0, 50, 0.0, 100, 51.2, 10},
      {51, 255, 51.2, 10, 256.0, 50},
      {256, 408, 256.0, 50, 409.6, 50},
      {409, 511, 409.6, 50, 512.0, 100},
  };
  for (const auto& s : segments)
    for (int j = s.first; j <= s.last; ++j)
      ASSERT_NEAR(Segment(j, s.from, s.y_from, s.first, s.to, s.y_to), table[j], 1e-5) << j;
  // Each segment ends within one entry's step of its end point's level.
  const struct {
    int entry;
    double level;
  } ends[] = {{51, 0.4}, {256, 0.0}, {409, 0.0}, {511, -0.49}};
  for (const auto& e : ends) EXPECT_NEAR(e.level, table[e.entry], 0.01) << e.entry;
  EXPECT_EQ(kUntouched, table[513]);
}

TEST(BuildCurveTable, EndPointsAtZeroAddNoEntries)
{
  // The first segment ends at position 0 and fills nothing; the second then starts from its level.
  const std::vector<float> table = Build(100.0f, {{0, 30}, {50, 70}});
  for (int j = 0; j < 256; ++j) ASSERT_NEAR(Segment(j, 0, 30, 0, 256, 70), table[j], 1e-6) << j;
  for (int j = 256; j < 512; ++j) ASSERT_EQ(kUntouched, table[j]) << j;
  EXPECT_EQ(kUntouched, table[512]);  // extrapolated from two untouched entries
}

TEST(BuildCurveTable, SegmentsThatGoBackAddNoEntries)
{
  const std::vector<float> forward = Build(50.0f, {{50, 50}, {100, 0}});
  const std::vector<float> with_detour = Build(50.0f, {{50, 50}, {20, 90}, {100, 0}});
  for (int j = 0; j < 256; ++j) ASSERT_EQ(forward[j], with_detour[j]) << j;
  // The next segment leaves from the detour's position and level.
  for (int j = 256; j < 512; ++j) ASSERT_NEAR(Segment(j, 102.4, 90, 256, 512, 0), with_detour[j], 1e-5) << j;
}

TEST(BuildCurveTable, WritesOnlyEntriesZeroTo512WhateverThePoints)
{
  const std::vector<std::vector<CurvePoint>> cases = {
      {{1000.0f, 50.0f}}, {{-50.0f, 20.0f}, {150.0f, 80.0f}}, {{NAN, 50.0f}}, {{INFINITY, 50.0f}}, {{-INFINITY, 50.0f}},
      {{3e38f, -3e38f}},  {{50.0f, NAN}, {60.0f, 10.0f}},
  };
  for (const auto& ends : cases) {
    const std::vector<float> table = Build(50.0f, ends);
    EXPECT_EQ(kUntouched, table[513]);
  }
  const std::vector<float> wide = Build(100.0f, {{1000.0f, 0.0f}});
  EXPECT_NEAR(Segment(511, 0, 100, 0, 5120, 0), wide[511], 1e-6);
}

TEST(LimitToSquare, KeepsEachCoordinateWithinThePanel)
{
  const struct {
    float in, out;
  } cases[] = {{50.25f, 50.25f},  {0.0f, 0.0f},    {100.0f, 100.0f}, {-0.5f, 0.0f},
               {100.5f, 100.0f},  {3e38f, 100.0f}, {-3e38f, 0.0f},   {INFINITY, 100.0f},
               {-INFINITY, 0.0f}, {NAN, 0.0f},     {-0.0f, 0.0f},    {1e-30f, 1e-30f}};
  for (const auto& c : cases) {
    const CurvePoint x = LimitToSquare({c.in, 50.0f});
    const CurvePoint y = LimitToSquare({50.0f, c.in});
    EXPECT_EQ(c.out, x.X) << c.in;
    EXPECT_EQ(50.0f, x.Y) << c.in;
    EXPECT_EQ(50.0f, y.X) << c.in;
    EXPECT_EQ(c.out, y.Y) << c.in;
    EXPECT_FALSE(std::signbit(x.X)) << c.in;
  }
}

TEST(BuildCurveTable, NoTableNoWork)
{
  const CurvePoint end{100, 0};
  BuildCurveTable(nullptr, 0.0f, &end, 1);
  std::vector<float> table(modframe::kCurveTableSize, kUntouched);
  BuildCurveTable(table.data(), 0.0f, nullptr, 3);
  for (int j = 0; j < 512; ++j) ASSERT_EQ(kUntouched, table[j]);
}

}  // namespace

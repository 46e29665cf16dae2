// Every deliverable copied under another file name is the same module to the host and the validator: the same
// record (what its pins mean, its signal inputs, its facts) and the same validator checksums in every group,
// because everything the validator knows of a module comes from the library, never from its file name.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "../../tools/validate/src/child.h"
#include "deliverables.h"
#include "plugin_path.h"
#include "renamed_copy.h"
#include "tfhost/library.h"

namespace {

// The checksum lines of `tfvalidate --checksums`, without the first word (the file's name).
std::vector<std::string> Checksums(const std::string& library, const std::string& out)
{
  const tfvalidate::ChildOutcome outcome =
      tfvalidate::RunChild(TF_VALIDATOR, {library, "--checksums", "--seed", "1", "--out", out}, 600.0);
  EXPECT_TRUE(outcome.started && !outcome.timed_out && !outcome.signalled && outcome.code == 0)
      << library << ": " << outcome.Describe();
  std::vector<std::string> lines;
  std::ifstream in(out);
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    const size_t space = line.find(' ');
    if (space != std::string::npos) lines.push_back(line.substr(space + 1));
  }
  return lines;
}

void ExpectSameRecord(const tfhost::Library& original, const tfhost::Library& copy)
{
  ASSERT_NE(original.Record(), nullptr) << original.RecordNote();
  ASSERT_NE(copy.Record(), nullptr) << copy.RecordNote();
  const tfhost::ModuleRecord& a = *original.Record();
  const tfhost::ModuleRecord& b = *copy.Record();
  EXPECT_EQ(a.ModuleId(), b.ModuleId());
  EXPECT_EQ(a.SignalInputs(), b.SignalInputs());
  EXPECT_EQ(a.ReadBackOutputs(), b.ReadBackOutputs());
  EXPECT_EQ(a.Nondeterministic(), b.Nondeterministic());
  EXPECT_EQ(a.MemorySeconds(), b.MemorySeconds());
  EXPECT_EQ(a.Unwritten().size(), b.Unwritten().size());
  ASSERT_EQ(a.Pins().size(), b.Pins().size());
  for (size_t i = 0; i < a.Pins().size(); ++i) {
    EXPECT_STREQ(a.Pins()[i].label, b.Pins()[i].label);
    EXPECT_STREQ(a.Pins()[i].unit, b.Pins()[i].unit);
    EXPECT_EQ(a.Pins()[i].multiplier, b.Pins()[i].multiplier);
  }
}

class RenamedCopy : public ::testing::TestWithParam<const char*> {};

TEST_P(RenamedCopy, IsTheSameModuleWithTheSameValidatorChecksums)
{
  const std::string deliverable = GetParam();
  // A folder of its own: tests run in parallel, and a library in use must not be overwritten.
  const std::string folder = std::string(TF_RENAMED_DIR) + "/" + deliverable;
  const std::string copy_path = tftest::RenamedCopy(deliverable, folder, "renamed_copy");
  std::string error;
  auto original = tfhost::Library::Load(tftest::PluginPath(deliverable), &error);
  ASSERT_NE(original, nullptr) << error;
  auto copy = tfhost::Library::Load(copy_path, &error);
  ASSERT_NE(copy, nullptr) << error;
  ExpectSameRecord(*original, *copy);

  const std::vector<std::string> expected = Checksums(tftest::PluginPath(deliverable), folder + "/original.checksums");
  const std::vector<std::string> got = Checksums(copy_path, folder + "/copy.checksums");
  ASSERT_FALSE(expected.empty());
  EXPECT_EQ(got, expected);
}

INSTANTIATE_TEST_SUITE_P(EveryDeliverable, RenamedCopy,
                         ::testing::ValuesIn(std::begin(tftest::kDeliverables), std::end(tftest::kDeliverables)),
                         [](const ::testing::TestParamInfo<const char*>& info) { return std::string(info.param); });

}  // namespace

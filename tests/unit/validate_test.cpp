// The validator against test modules with one fault each: every check finds its fault, and the module
// without a fault passes every group.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <limits>
#include <sstream>

#include "../../tools/validate/src/child.h"
#include "tfvalidate/validate.h"

namespace {

using tfvalidate::GroupResult;
using tfvalidate::Options;

std::string Faulty(const std::string& kind)
{
  return std::string(TF_FIXTURE_DIR) + "/" + tfhost::LibraryFileName("faulty_" + kind);
}

GroupResult RunFaulty(const std::string& kind, const std::string& group, uint64_t seed = 1)
{
  Options options;
  options.seed = seed;
  GroupResult result = tfvalidate::RunGroup(Faulty(kind), group, options);
  EXPECT_TRUE(result.reported);
  return result;
}

bool AnyFaultMentions(const GroupResult& result, const std::string& text)
{
  for (const std::string& fault : result.faults)
    if (fault.find(text) != std::string::npos) return true;
  return false;
}

TEST(Validator, AModuleWithoutFaultPassesEveryGroup)
{
  for (const std::string& group : tfvalidate::GroupNames()) {
    const GroupResult result = RunFaulty("none", group);
    EXPECT_TRUE(result.Passed(false)) << group << ": " << (result.faults.empty() ? "" : result.faults.front());
    EXPECT_GT(result.counts.process_calls, 0u) << group;
  }
}

TEST(Validator, FindsWritesOutsideTheCall)
{
  const GroupResult result = RunFaulty("writes_outside", "blocks");
  EXPECT_FALSE(result.Passed(false));
  EXPECT_GT(result.counts.outside_writes, 0u);
  EXPECT_TRUE(AnyFaultMentions(result, "outside its call"));
}

TEST(Validator, FindsOutputsLeftUnwritten)
{
  const GroupResult result = RunFaulty("leaves_unwritten", "rates");
  EXPECT_FALSE(result.Passed(false));
  EXPECT_GT(result.counts.unwritten, 0u);
  EXPECT_TRUE(AnyFaultMentions(result, "unwritten"));
}

TEST(Validator, FindsChangedInputs)
{
  const GroupResult result = RunFaulty("changes_input", "rates");
  EXPECT_FALSE(result.Passed(false));
  EXPECT_GT(result.counts.input_writes, 0u);
}

TEST(Validator, FindsAModuleStuckAfterANaN)
{
  const GroupResult result = RunFaulty("sticks_on_nan", "signals");
  EXPECT_FALSE(result.Passed(false));
  EXPECT_GT(result.counts.nonfinite_where_finite, 0u);
  EXPECT_TRUE(AnyFaultMentions(result, "In = NaN"));
  // Values that are merely large do not stick: a bad value that passes is no fault.
  EXPECT_FALSE(AnyFaultMentions(result, "In = DC +1e30"));
}

TEST(Validator, FindsNaNForInputsInRange)
{
  const GroupResult result = RunFaulty("nan_in_range", "rates");
  EXPECT_FALSE(result.Passed(false));
  EXPECT_TRUE(AnyFaultMentions(result, "(inputs in range)"));
}

TEST(Validator, CountsAllocationsInsideProcess)
{
  if (!tfvalidate::rt::Measured()) GTEST_SKIP() << "real-time calls are not measured on this build";
  const GroupResult result = RunFaulty("allocates", "rates");
  EXPECT_FALSE(result.Passed(false));
  EXPECT_GT(result.counts.realtime.count[tfvalidate::rt::kAlloc], 0u);
  // The module without the fault allocates nothing there, though the host and the validator do.
  EXPECT_EQ(RunFaulty("none", "rates").counts.realtime.Total(), 0u);
}

TEST(Validator, FindsInstancesThatShareState)
{
  const GroupResult result = RunFaulty("shares_state", "determinism");
  EXPECT_FALSE(result.Passed(false));
  EXPECT_GT(result.counts.mismatches, 0u);
}

TEST(Validator, TheSameSeedGivesTheSameRun)
{
  const GroupResult a = RunFaulty("none", "controls", 7);
  const GroupResult b = RunFaulty("none", "controls", 7);
  const GroupResult c = RunFaulty("none", "controls", 8);
  EXPECT_EQ(a.checksum, b.checksum);
  EXPECT_EQ(a.counts.samples, b.counts.samples);
  EXPECT_EQ(a.counts.process_calls, b.counts.process_calls);
  EXPECT_NE(a.checksum, c.checksum);
}

TEST(Validator, ResultsSurviveTheWayFromChildToParent)
{
  GroupResult result = RunFaulty("leaves_unwritten", "rates");
  result.notes.push_back("a note\nover two lines");
  GroupResult back;
  ASSERT_TRUE(tfvalidate::DecodeResult(tfvalidate::EncodeResult(result), &back));
  EXPECT_EQ(back.group, "rates");
  EXPECT_EQ(back.counts.unwritten, result.counts.unwritten);
  EXPECT_EQ(back.counts.samples, result.counts.samples);
  EXPECT_EQ(back.checksum, result.checksum);
  EXPECT_EQ(back.fault_count, result.fault_count);
  EXPECT_EQ(back.faults, result.faults);
  EXPECT_EQ(back.notes.back(), "a note over two lines");
  EXPECT_FALSE(tfvalidate::DecodeResult("group rates\nsamples 3\n", &back)) << "a cut result is not a result";
}

TEST(Judge, OutputsMustBeFiniteWhileInputsAreInRange)
{
  tfvalidate::Judge judge;
  EXPECT_TRUE(judge.NonFiniteIsFault(10, 64));
  judge.BadBegins(100);
  EXPECT_FALSE(judge.NonFiniteIsFault(120, 64)) << "during a bad input anything goes";
  judge.BackInRange(200);
  EXPECT_FALSE(judge.NonFiniteIsFault(263, 64)) << "one block to recover from the inputs' return";
  EXPECT_TRUE(judge.NonFiniteIsFault(264, 64));
}

TEST(Judge, ABadValueThatShowsLateGetsOneBlock)
{
  tfvalidate::Judge judge;
  judge.BadBegins(100);
  judge.BackInRange(200);
  // A delay brings the bad value out at 1000: one block from there.
  EXPECT_FALSE(judge.NonFiniteIsFault(1000, 64));
  EXPECT_FALSE(judge.NonFiniteIsFault(1063, 64));
  EXPECT_TRUE(judge.NonFiniteIsFault(1064, 64));
}

std::string ReadAll(const std::string& path)
{
  std::ifstream in(path);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// The program, with each group in a child: a crash and a hang end only their group.
TEST(ValidatorProgram, ReportsACrashAndGoesOn)
{
  const std::string out = tfvalidate::TemporaryFileName(9001);
  const tfvalidate::ChildOutcome outcome = tfvalidate::RunChild(
      TF_VALIDATOR, {Faulty("crashes_on_inf"), Faulty("none"), "--group", "signals", "--json", "--out", out}, 120.0);
  ASSERT_TRUE(outcome.started);
  EXPECT_EQ(outcome.code, 1) << "a failure makes the exit code non-zero";
  const std::string json = ReadAll(out);
  std::remove(out.c_str());
#if defined(_WIN32)
  EXPECT_NE(json.find("crashed: exception 0xC0000005"), std::string::npos) << json;
#elif defined(TF_SANITIZED)
  // AddressSanitizer catches the fault itself, reports it and exits with its code.
  EXPECT_NE(json.find("\"ending\": \"exit code 1\""), std::string::npos) << json;
#else
  EXPECT_NE(json.find("killed by signal 11"), std::string::npos) << json;
#endif
  EXPECT_NE(json.find("\"deliverable\": \"faulty_none\", \"path\""), std::string::npos) << "the run went on";
  EXPECT_NE(json.find("\"passed\": true"), std::string::npos) << json;
}

TEST(ValidatorProgram, EndsAHungGroupAfterItsTimeLimit)
{
  const std::string out = tfvalidate::TemporaryFileName(9002);
  const tfvalidate::ChildOutcome outcome = tfvalidate::RunChild(
      TF_VALIDATOR, {Faulty("hangs_on_huge"), "--group", "signals", "--timeout", "4", "--json", "--out", out}, 120.0);
  ASSERT_TRUE(outcome.started);
  EXPECT_EQ(outcome.code, 1);
  const std::string json = ReadAll(out);
  std::remove(out.c_str());
  EXPECT_NE(json.find("hung: ended after"), std::string::npos) << json;
}

}  // namespace

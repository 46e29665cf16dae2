// The validator against test modules with one fault each: every check finds its fault, and the module
// without a fault passes every group.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <limits>
#include <sstream>

#include "../../tools/validate/src/child.h"
#include "../support/damaged_library.h"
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

TEST(Validator, FindsACallOverItsDeadline)
{
  if (!tfvalidate::DeadlineMeasured()) GTEST_SKIP() << "call times are not judged on this build";
  const GroupResult slow = RunFaulty("busy_waits", "rates");
  EXPECT_FALSE(slow.Passed(false));
  EXPECT_GT(slow.counts.late_calls, 0u);
  EXPECT_EQ(slow.runs, tfvalidate::kDeadlineRuns) << "late calls are confirmed by running the group again";
  EXPECT_GT(slow.worst_call_share, tfvalidate::kDeadlineShare);
  EXPECT_NE(slow.worst_call.find("process call"), std::string::npos) << slow.worst_call;
  // The same group without the busy wait stays well inside the budget.
  const GroupResult quick = RunFaulty("none", "rates");
  EXPECT_EQ(quick.counts.late_calls, 0u) << quick.worst_call;
  EXPECT_LT(quick.worst_call_share, tfvalidate::kDeadlineShare);
  EXPECT_GT(quick.worst_call_share, 0.0) << "the calls were timed";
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
  // Every real-time tally, each kind with a value of its own.
  for (int k = 0; k < tfvalidate::rt::kKindCount; ++k) {
    result.counts.realtime.count[k] = 100u + static_cast<uint64_t>(k);
    result.counts.queueing.count[k] = 200u + static_cast<uint64_t>(k);
  }
  result.counts.late_calls = 3;
  result.runs = 2;
  GroupResult back;
  ASSERT_TRUE(tfvalidate::DecodeResult(tfvalidate::EncodeResult(result), &back));
  EXPECT_EQ(back.group, "rates");
  EXPECT_EQ(back.counts.unwritten, result.counts.unwritten);
  EXPECT_EQ(back.counts.samples, result.counts.samples);
  EXPECT_EQ(back.checksum, result.checksum);
  EXPECT_EQ(back.fault_count, result.fault_count);
  EXPECT_EQ(back.faults, result.faults);
  EXPECT_EQ(back.notes.back(), "a note over two lines");
  for (int k = 0; k < tfvalidate::rt::kKindCount; ++k) {
    EXPECT_EQ(back.counts.realtime.count[k], 100u + static_cast<uint64_t>(k))
        << tfvalidate::rt::KindName(static_cast<tfvalidate::rt::Kind>(k));
    EXPECT_EQ(back.counts.queueing.count[k], 200u + static_cast<uint64_t>(k))
        << tfvalidate::rt::KindName(static_cast<tfvalidate::rt::Kind>(k));
  }
  EXPECT_EQ(back.counts.late_calls, 3u);
  EXPECT_EQ(back.runs, result.runs);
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

TEST(Judge, ABadValueThatShowsLateIsAFault)
{
  tfvalidate::Judge judge;
  judge.BadBegins(100);
  judge.BackInRange(200);
  // A delay line that kept a bad value brings it out at 1000, long after the inputs came back.
  EXPECT_TRUE(judge.NonFiniteIsFault(1000, 64));
  // A new bad input starts the count again.
  judge.BadBegins(2000);
  EXPECT_FALSE(judge.NonFiniteIsFault(2500, 64));
  judge.BackInRange(3000);
  EXPECT_FALSE(judge.NonFiniteIsFault(3063, 64));
  EXPECT_TRUE(judge.NonFiniteIsFault(3064, 64));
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

// A count in the program's JSON output; -1 when it is not there.
long long JsonCount(const std::string& json, const std::string& name)
{
  const std::string key = "\"" + name + "\": ";
  const size_t at = json.find(key);
  if (at == std::string::npos) return -1;
  return std::strtoll(json.c_str() + at + key.size(), nullptr, 10);
}

// Sleeping and file access inside the legacy queueing calls are counted in the child and reach the parent's
// report, where they fail the group.
TEST(ValidatorProgram, CarriesTheQueueingCountsFromTheChild)
{
  if (!tfvalidate::rt::Measured()) GTEST_SKIP() << "real-time calls are not measured on this build";
  const std::string out = tfvalidate::TemporaryFileName(9003);
  const tfvalidate::ChildOutcome outcome = tfvalidate::RunChild(
      TF_VALIDATOR, {Faulty("legacy_waits"), "--group", "lifecycle", "--json", "--out", out}, 300.0);
  ASSERT_TRUE(outcome.started);
  const std::string json = ReadAll(out);
  std::remove(out.c_str());
  EXPECT_EQ(outcome.code, 1) << json;
  EXPECT_GT(JsonCount(json, "queue_sleep"), 0) << json;
  EXPECT_GT(JsonCount(json, "queue_file_io"), 0) << json;
  EXPECT_NE(json.find("sleep calls inside the legacy queueing calls"), std::string::npos) << json;
  EXPECT_NE(json.find("\"passed\": false"), std::string::npos) << json;
}

// A late call is confirmed by running the group again; the failure says why, in the text and in the JSON.
TEST(ValidatorProgram, FailsABusyWaitWithItsReason)
{
  if (!tfvalidate::DeadlineMeasured()) GTEST_SKIP() << "call times are not judged on this build";
  const std::string out = tfvalidate::TemporaryFileName(9004);
  for (const bool json : {true, false}) {
    std::vector<std::string> arguments = {Faulty("busy_waits"), "--group", "rates", "--out", out};
    if (json) arguments.push_back("--json");
    const tfvalidate::ChildOutcome outcome = tfvalidate::RunChild(TF_VALIDATOR, arguments, 300.0);
    ASSERT_TRUE(outcome.started);
    const std::string text = ReadAll(out);
    std::remove(out.c_str());
    EXPECT_EQ(outcome.code, 1) << text;
    EXPECT_NE(text.find("of their block's real-time budget in each of 3 runs"), std::string::npos) << text;
    if (json) {
      EXPECT_EQ(JsonCount(text, "runs"), 3) << text;
      EXPECT_NE(text.find("\"failure_reasons\": [\""), std::string::npos) << text;
    } else {
      EXPECT_NE(text.find("rates: fails: "), std::string::npos) << text;
    }
  }
}

// --strict fails on subnormal output while the inputs are in range, and says so, not "0 faults".
TEST(ValidatorProgram, StrictFailuresCarryTheirReason)
{
  const std::string out = tfvalidate::TemporaryFileName(9005);
  const tfvalidate::ChildOutcome outcome = tfvalidate::RunChild(
      TF_VALIDATOR, {Faulty("none"), "--group", "signals", "--strict", "--json", "--out", out}, 300.0);
  ASSERT_TRUE(outcome.started);
  const std::string json = ReadAll(out);
  std::remove(out.c_str());
  // Its low-pass ends a decay in subnormal output.
  ASSERT_GT(JsonCount(json, "subnormal_settled"), 0) << json;
  EXPECT_EQ(outcome.code, 1) << json;
  EXPECT_NE(json.find("\"fault_count\": 0"), std::string::npos) << "no fault, and still a failure: " << json;
  EXPECT_NE(json.find("subnormal output samples while the inputs are in range (--strict)"), std::string::npos) << json;
}

// Nothing a library file holds ends the validator: a damaged image is refused before it is loaded, one whose
// start-up code crashes crashes a child, and the run goes on to the next library.
TEST(ValidatorProgram, SurvivesLibrariesThatCannotBeLoaded)
{
  const std::string suffix = tfhost::LibraryFileName("x").substr(1);
  const std::vector<tftest::DamagedLibrary> damaged =
      tftest::WriteDamagedCopies(std::string(TF_FIXTURE_DIR) + "/" + tfhost::LibraryFileName("frame_probe"),
                                 TF_FIXTURE_DIR, "damaged_validate", suffix);
  std::vector<std::string> arguments;
  for (const tftest::DamagedLibrary& copy : damaged) arguments.push_back(copy.path);
  const std::string crashing = std::string(TF_FIXTURE_DIR) + "/crashing/" + tfhost::LibraryFileName("crashes_on_load");
  const std::string out = tfvalidate::TemporaryFileName(9006);
  arguments.insert(arguments.end(), {crashing, Faulty("none"), "--group", "rates", "--json", "--out", out});
  const tfvalidate::ChildOutcome outcome = tfvalidate::RunChild(TF_VALIDATOR, arguments, 300.0);
  ASSERT_TRUE(outcome.started);
  const std::string json = ReadAll(out);
  std::remove(out.c_str());
  for (const tftest::DamagedLibrary& copy : damaged) std::remove(copy.path.c_str());
  EXPECT_EQ(outcome.code, 1) << json;
  EXPECT_FALSE(outcome.signalled) << json;
  size_t refused = 0;
  for (size_t at = json.find("damaged or not a library"); at != std::string::npos;
       at = json.find("damaged or not a library", at + 1))
    ++refused;
  EXPECT_EQ(refused, damaged.size()) << json;
#if defined(_WIN32)
  // The Windows loader catches a fault in a library's start-up code and fails the load itself.
  EXPECT_NE(json.find("crashes_on_load.dll: cannot load the library (Windows error"), std::string::npos) << json;
#else
  EXPECT_NE(json.find("\"load_error\": \"loading the library "), std::string::npos) << "the crash, reported: " << json;
#endif
  EXPECT_NE(json.find("\"deliverable\": \"faulty_none\", \"path\""), std::string::npos) << "the run went on";
  EXPECT_NE(json.find("\"passed\": true"), std::string::npos) << json;
}

void SetPluginFolder(const std::string& folder)
{
#if defined(_WIN32)
  _putenv_s("TFHOST_PLUGINS", folder.c_str());
#else
  setenv("TFHOST_PLUGINS", folder.c_str(), 1);
#endif
}

// Library arguments follow tfhost's rule, and a seed is a whole number within 64 bits; anything else is a
// command-line error (exit 2) with its reason.
TEST(ValidatorProgram, CommandLine)
{
  SetPluginFolder(TF_FIXTURE_DIR);
  struct Case {
    std::vector<std::string> arguments;
    int code;
    const char* says;  // in the report of a run that goes ahead (a refusal's reason goes to the error stream)
  };
  const Case cases[] = {
      {{"faulty_none", "--group", "rates"}, 0, "PASS"},
      {{"faulty_nonesuch", "--group", "rates"}, 2, nullptr},
      {{"absent" + tfhost::LibraryFileName(""), "--group", "rates"}, 2, nullptr},
      {{Faulty("none"), "--group", "rates", "--seed", "18446744073709551615"}, 0, "PASS"},
      {{Faulty("none"), "--group", "rates", "--seed", "18446744073709551616"}, 2, nullptr},
      {{Faulty("none"), "--group", "rates", "--seed", "-1"}, 2, nullptr},
      {{Faulty("none"), "--group", "rates", "--seed", "12x"}, 2, nullptr},
      {{Faulty("none"), "--group", "rates", "--seed", "0x10"}, 2, nullptr},
      {{Faulty("none"), "--group", "rates", "--seed", ""}, 2, nullptr},
      {{Faulty("none"), "--group", "rates", "--seed", " 7"}, 2, nullptr},
  };
  int serial = 9100;
  for (const Case& c : cases) {
    const std::string out = tfvalidate::TemporaryFileName(serial++);
    std::vector<std::string> arguments = c.arguments;
    arguments.insert(arguments.end(), {"--out", out});
    const tfvalidate::ChildOutcome outcome = tfvalidate::RunChild(TF_VALIDATOR, arguments, 300.0);
    ASSERT_TRUE(outcome.started);
    const std::string text = ReadAll(out);
    std::remove(out.c_str());
    EXPECT_EQ(outcome.code, c.code) << c.arguments.front() << " " << c.arguments.back() << ": " << text;
    if (c.says != nullptr) {
      EXPECT_NE(text.find(c.says), std::string::npos) << text;
    }
  }
  SetPluginFolder("");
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

// The groups of the validator. Each builds rigs on the library, drives them, and leaves its counts, faults
// and checksum in a GroupResult. Every number drawn comes from the seed, so a seed gives the same run.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>

#include "tfhost/library.h"
#include "tfvalidate/validate.h"

namespace tfvalidate {

namespace {

// Lifecycle draws from these at random and Rates walks all of them. The last four are fractional,
// so a module that rounds the rate to a whole number meets a rate it cannot hold exactly.
constexpr float kRates[] = {8000.0f,   11025.0f,  22050.0f,  44100.0f,   48000.0f,   88200.0f,   96000.0f,  176400.0f,
                            192000.0f, 384000.0f, 768000.0f, 1234.5678f, 12345.678f, 45678.901f, 123456.78f};
constexpr int kBlockSizes[] = {1, 10, 17, 64, 256, 1024, 2027, 4096, 16384};

// Used for labels only: %g keeps six significant digits, so the rate 123456.78 reads as 123457.
// NaN and infinity come out as words.
std::string Number(double v)
{
  char text[48];
  std::snprintf(text, sizeof text, "%g", v);
  return text;
}

// The smallest normal float is about 1.18e-38, so this value is subnormal as a float. Widened to
// double it is an ordinary number and becomes subnormal again only when cast back to float.
float Denormal()
{
  return 1.0e-40f;
}

// A curve text with every coordinate inside [-5, 5].
std::string ValidCurveText(Random& random)
{
  std::string text;
  const int groups = 1 + static_cast<int>(random.Below(6));
  for (int g = 0; g < groups; ++g) {
    // Rounding to one decimal cannot push a coordinate out of range: 4.97 becomes 5.0, still
    // inside. A small negative draw such as -0.04 is written as -0.0. The longest group,
    // (-5.0,-5.0), has 11 characters and fits the buffer.
    char group[32];
    std::snprintf(group, sizeof group, "(%3.1f,%3.1f)", random.Between(-5.0, 5.0), random.Between(-5.0, 5.0));
    text += group;
  }
  return text;
}

// Texts no panel writes: broken groups, numbers out of range or not numbers, bytes of every kind.
std::vector<std::string> FuzzedTexts(Random& random)
{
  // The numbers fail at different depths: 1e308 fits a double but overflows a float, 1e400
  // overflows both, and 1e-320 is subnormal even as a double. Some entries are well formed, such
  // as the one with seven groups, one more than ValidCurveText writes. Controls marks every text
  // from here as bad all the same.
  std::vector<std::string> texts = {
      "",
      "abc",
      "(",
      ")",
      "()",
      "(,)",
      ",,,",
      "(1.0",
      "1.0,2.0)",
      "((((((",
      "))))))",
      "(1e308,1e308)",
      "(-1e308,-1e308)",
      "(1e400,-1e400)",
      "(nan,nan)",
      "(inf,-inf)",
      "(-inf,inf)",
      "(0x1p+1000,0x1p-1000)",
      "(-0.0,-0.0)",
      "(5.0,5.0)(-5.0,-5.0)(5.0,-5.0)(-5.0,5.0)(0.0,0.0)(1.0,1.0)(2.0,2.0)",
      "(1e-320,1e-320)",
      "(  3.0  ,  -2.0  )",
      "(3.0;2.0)",
      "(3.0,2.0,1.0)",
      "(50,50)",
      "(-50,-50)(50,50)(-50,50)(50,-50)(0,0)",
      "(99999999999999999999999999999999,1)",
      "(2.0,\x01\x02\x03)",
      "\xff\xfe\xfd(1.0,1.0)",
  };
  // 200 groups of 10 characters make a well-formed text of 2000 characters, which tests length and
  // group count apart from syntax.
  std::string many;
  for (int i = 0; i < 200; ++i) many += "(1.0,-1.0)";
  texts.push_back(many);
  texts.push_back(std::string(5000, '('));
  texts.push_back(std::string(5000, ')'));
  texts.push_back(std::string(3000, '9'));
  for (int n = 0; n < 12; ++n) {
    std::string text;
    const int length = 1 + static_cast<int>(random.Below(64));
    // The size minus one keeps the terminating zero out of the draw. The one character in eight
    // drawn from all bytes starts at 1 for the same reason: a zero inside would cut the text short
    // for a reader of C strings.
    const char alphabet[] = "(),.-+0123456789eEinfa x\t";
    for (int i = 0; i < length; ++i)
      text += random.OneIn(8) ? static_cast<char>(1 + random.Below(255)) : alphabet[random.Below(sizeof alphabet - 1)];
    texts.push_back(text);
  }
  return texts;
}

// One run of one group. The caller constructs it, calls a single driver method and then Finish.
// Drivers build short-lived rigs that all report to the one checker, so counts, faults and
// checksum add up over the whole group, while figures such as rates_tried and the notes go
// straight into the result.
class Group {
 public:
  // The group name is mixed into the seed, so each group draws its own sequence and gives the same
  // run whether or not other groups ran before it. The checker gets a seed that differs from the
  // one behind m_random.
  Group(const tfhost::Library& library, const std::string& name, const Options& options, GroupResult& result)
      : m_library(library),
        m_rules(RulesFor(library)),
        m_options(options),
        m_result(result),
        m_seed(MixSeed(options.seed, name)),
        m_random(m_seed),
        m_checker(m_rules, m_seed ^ 0x5bd1e995u)
  {
    m_checker.SetContext(name);
  }

  // The deadline is settled first, so that the counts and faults copied below are read after it.
  // Drivers may return early when a rig cannot add an instance; this still hands over what was
  // gathered up to then.
  void Finish()
  {
    m_checker.SettleDeadline();
    m_result.counts.Add(m_checker.GetCounts());
    m_result.faults = m_checker.Faults();
    m_result.fault_count = m_checker.FaultCount();
    // The checksum is copied either way, but a module that may differ from run to run has none
    // worth comparing, and this flag tells the reader so.
    m_result.has_checksum = !m_rules.nondeterministic;
    m_result.checksum = m_checker.Checksum();
    m_result.process_seconds = m_checker.ProcessSeconds();
    m_result.worst_call_share = m_checker.WorstCallShare();
    m_result.worst_call = m_checker.WorstCall();
    m_result.reported = true;
  }

  void Lifecycle();
  void Rates();
  void Blocks();
  void Signals();
  void Controls();
  void Denormals();
  void Determinism();

 private:
  // Every call advances m_random, so the order of calls is part of what a seed means. One more
  // draw anywhere in a driver changes all later rigs of that group.
  uint64_t Seed() { return m_random.Next(); }
  // In-range changes now and then, then one random call.
  void Step(Rig& rig, uint32_t change_one_in = 16);
  void Observe(Rig& rig, int blocks);
  // How many full blocks to run after bad input until the module's own memory has passed, plus
  // four. With 0.5 s of memory at 44100 Hz and blocks of 256, 22050 / 256 is 86.1, rounded up to
  // 87, so 91 blocks. In blocks of 10 the same memory needs 2209.
  int RecoveryBlocks(const RigConfig& config) const
  {
    return 4 + static_cast<int>(std::ceil(m_rules.memory_seconds * config.sample_rate / config.block_size));
  }
  // Both ends count as inside. The finite test turns away infinity even for a pin whose limit is
  // itself infinite.
  bool InRange(const InputModel& in, double v) const { return std::isfinite(v) && v >= in.lo && v <= in.hi; }
  // Candidates rather than bad values as such: Controls asks InRange for each pin. On a pin from 0
  // to 10, 1.0 and 0.0 are good and -1.0 is bad.
  std::vector<double> BadNumbers() const
  {
    return {1.0,
            -1.0,
            1e30,
            -1e30,
            static_cast<double>(Denormal()),
            std::numeric_limits<double>::quiet_NaN(),
            std::numeric_limits<double>::infinity(),
            -std::numeric_limits<double>::infinity(),
            0.0};
  }

  // Members are initialised in this order: m_seed needs m_options to be valid, m_random needs
  // m_seed, and m_checker needs both m_rules and m_seed, so keep them in sequence. The library,
  // the options and the result are held by reference and must outlive the group.
  const tfhost::Library& m_library;
  Rules m_rules;
  const Options& m_options;
  GroupResult& m_result;
  uint64_t m_seed;
  Random m_random;
  Checker m_checker;
};

// All draws come from the rig's own generator and none from m_random. Determinism relies on this:
// two rigs built with the same seed get the same changes and the same calls. A change_one_in of 3
// means a change before about every third call.
void Group::Step(Rig& rig, uint32_t change_one_in)
{
  Random& r = rig.Rng();
  const ModuleModel& model = rig.Model();
  // A module asleep gets no calls: wake it now and then, as a change upstream would.
  bool asleep = false;
  for (tfhost::Instance* instance : rig.Instances()) asleep = asleep || instance->IsSleeping();
  if (asleep && !model.inputs.empty() && r.OneIn(2)) {
    const InputModel& in = model.inputs[r.Below(static_cast<uint32_t>(model.inputs.size()))];
    rig.SetStatus(in.pin, r.OneIn(2) ? PS_ONE_CHANGE : PS_STATIC, rig.GetHost().Clock());
  }
  if (!model.inputs.empty() && r.OneIn(change_one_in)) {
    const InputModel& in = model.inputs[r.Below(static_cast<uint32_t>(model.inputs.size()))];
    // The change falls anywhere inside the next full block: for blocks of 256 it is 0 to 255
    // samples ahead, for blocks of 1 always at the current clock. This makes modules handle events
    // in mid-block and not only at its start.
    const uint64_t clock = rig.GetHost().Clock() + r.Below(static_cast<uint32_t>(rig.BlockSize()));
    switch (in.data_type) {
      case DT_FSAMPLE:
        // One time in four only the pin's status changes while its signal goes on as before;
        // otherwise the pin gets a new in-range signal.
        if (r.OneIn(4))
          rig.SetStatus(in.pin, static_cast<int>(r.Below(3)), clock);
        else
          rig.SetProgram(in.pin, rig.RandomInRange(in));
        break;
      case DT_ENUM:
        // The draw needs at least one entry, so an enum pin must come with a list that is not
        // empty.
        rig.SetValue(in.pin, in.list[r.Below(static_cast<uint32_t>(in.list.size()))], clock, false);
        break;
      case DT_TEXT:
        rig.SetText(in.pin, ValidCurveText(r), clock, false);
        break;
      case DT_BOOL:
        rig.SetValue(in.pin, r.Below(2), clock, false);
        break;
      default:
        rig.SetValue(in.pin, static_cast<float>(r.Between(in.lo, in.hi)), clock, false);
        break;
    }
  }
  rig.RunRandomCall();
}

void Group::Observe(Rig& rig, int blocks)
{
  // Whole blocks of the rig's size, so the length is known: 4 blocks of 256 are 1024 samples.
  for (int i = 0; i < blocks; ++i) rig.Run(rig.BlockSize());
}

// ---------------------------------------------------------------------------------------------------------

void Group::Lifecycle()
{
  // A reference into the checker, so what is added here reaches the result when Finish copies the
  // counts.
  Counts& counts = m_checker.GetCounts();
  const tfhost::ModuleInfo& info = m_library.Info();
  // The group's own library stays loaded all the while, so these are further loads of a module
  // already in use. Each must describe the same name, id and number of descriptions. A failed load
  // ends the loop, a differing one does not.
  for (int i = 0; i < 50; ++i) {
    std::string error;
    auto again = tfhost::Library::Load(m_library.Path(), &error);
    if (again == nullptr) {
      m_checker.Fault("load " + std::to_string(i + 1) + " failed: " + error);
      break;
    }
    const tfhost::ModuleInfo& other = again->Info();
    if (other.name != info.name || other.id != info.id || other.descriptions.size() != info.descriptions.size())
      m_checker.Fault("load " + std::to_string(i + 1) + " describes the module differently");
    ++counts.load_cycles;
  }

  const int described = static_cast<int>(tfhost::PinsFromDescriptions(info).size());
  constexpr int kSmallSizes[] = {1, 17, 64, 256, 1024};
  // Cycles ending in 3 go without shared memory and those ending in 7 without time info, 20 of
  // each in 200 and never both at once. The pin count goes from the described number to three
  // more: with 12 described pins, 12, 13, 14, 15 and again 12.
  for (int i = 0; i < 200; ++i) {
    RigConfig config;
    config.sample_rate = kRates[m_random.Below(std::size(kRates))];
    config.block_size = kSmallSizes[m_random.Below(std::size(kSmallSizes))];
    config.shared_memory = i % 10 != 3;
    config.time_info = i % 10 != 7;
    // The context is set before the rig is built, so that trouble during construction, adding and
    // opening is already filed under this cycle.
    m_checker.SetContext("lifecycle cycle " + std::to_string(i) + " (rate " + Number(config.sample_rate) + ", block " +
                         std::to_string(config.block_size) + ", pins " + std::to_string(described + i % 4) +
                         (config.shared_memory ? "" : ", no shared memory") +
                         (config.time_info ? "" : ", no time info") + ")");
    Rig rig(m_library, config, m_checker, Seed());
    // A failed add leaves the whole method and not just this cycle; RunGroupOnce still calls
    // Finish afterwards.
    if (rig.Add(described + i % 4) == nullptr) return;
    rig.ProgramAllInRange();
    rig.Open();
    const int calls = 1 + static_cast<int>(m_random.Below(8));
    for (int c = 0; c < calls; ++c) Step(rig, 3);
    ++counts.instance_cycles;
  }

  // Only on request, the module gets fewer pins than it describes, from none to one short. Nothing
  // is programmed or run here: the instance is just added, opened and torn down with the rig.
  if (m_options.strict) {
    for (int pins = 0; pins < described; ++pins) {
      m_checker.SetContext("lifecycle with " + std::to_string(pins) + " of " + std::to_string(described) + " pins");
      Rig rig(m_library, {}, m_checker, Seed());
      if (rig.Add(pins) == nullptr) return;
      rig.Open();
      ++counts.instance_cycles;
    }
  }

  {
    // Instances overlap in every way: a alone, a with b, b after a is gone, then b with a
    // newcomer. State shared between instances shows up here, for instance a table that the first
    // one frees on closing while the second still reads it.
    m_checker.SetContext("lifecycle, instances interleaved");
    Rig rig(m_library, {.sample_rate = 48000.0f, .block_size = 64}, m_checker, Seed());
    tfhost::Instance* a = rig.Add();
    if (a == nullptr) return;
    rig.ProgramAllInRange();
    rig.Open();
    for (int c = 0; c < 20; ++c) Step(rig);
    tfhost::Instance* b = rig.Add();
    rig.Open();
    for (int c = 0; c < 20; ++c) Step(rig);
    rig.Close(a);
    for (int c = 0; c < 20; ++c) Step(rig);
    tfhost::Instance* c3 = rig.Add();
    rig.Open();
    for (int c = 0; c < 20; ++c) Step(rig);
    rig.Close(b);
    rig.Close(c3);
    counts.instance_cycles += 3;
  }

  for (int i = 0; i < 20; ++i) {
    m_checker.SetContext("lifecycle, closed with events queued " + std::to_string(i));
    Rig rig(m_library, {.sample_rate = 44100.0f, .block_size = 128}, m_checker, Seed());
    tfhost::Instance* a = rig.Add();
    if (a == nullptr) return;
    rig.ProgramAllInRange();
    rig.Open();
    for (int c = 0; c < 3; ++c) Step(rig, 2);
    const uint64_t now = rig.GetHost().Clock();
    for (const InputModel& in : rig.Model().inputs) {
      // Events lie 1 to 5000 samples ahead, while at most 128 more samples run before the close.
      // Most are therefore still waiting when the instance goes away, which is the case under
      // test.
      const uint64_t later = now + 1 + m_random.Below(5000);
      if (in.data_type == DT_FSAMPLE) {
        rig.SetStatus(in.pin, PS_ONE_CHANGE, later);
      } else if (in.data_type == DT_TEXT) {
        rig.SetText(in.pin, ValidCurveText(m_random), later, false);
      } else {
        rig.SetValue(in.pin, in.normal, later, false);
      }
      if (a->Legacy() != nullptr) {
        // The legacy object's own queue: events it holds past the end of every block so far.
        ModuleEvent event{};
        event.time_stamp = static_cast<uint32_t>(later + 100000);
        event.event_type = EV_PIN_STATUS;
        event.int_value = PS_ONE_CHANGE;
        event.int_value2 = static_cast<int32_t>(in.normal);
        // The pointer field carries the pin number itself, not an address.
        event.ptr_value = reinterpret_cast<void*>(static_cast<tf_word>(in.pin));
        a->Dispatch(MO_QUEUE_EVENT, 0, 0, &event, 0.0f);
      }
    }
    // Odd cycles run up to one block more, so some events may fall due before the close; even
    // cycles close with every one of them pending.
    if (i % 2 == 1) rig.Run(1 + static_cast<int>(m_random.Below(128)));
    rig.Close(a);
    ++counts.instance_cycles;
  }
}

void Group::Rates()
{
  // Each rate gets a fresh rig with the block size fixed at 256, so a fault here depends on the
  // rate. A rate counts as tried only after its 200 steps.
  for (float rate : kRates) {
    m_checker.SetContext("rate " + Number(rate));
    RigConfig config{.sample_rate = rate, .block_size = 256};
    Rig rig(m_library, config, m_checker, Seed());
    if (rig.Add() == nullptr) return;
    rig.ProgramAllInRange();
    rig.Open();
    for (int c = 0; c < 200; ++c) Step(rig);
    ++m_result.rates_tried;
  }
}

void Group::Blocks()
{
  for (int size : kBlockSizes) {
    m_checker.SetContext("block size " + std::to_string(size));
    RigConfig config{.sample_rate = 44100.0f, .block_size = size};
    Rig rig(m_library, config, m_checker, Seed());
    if (rig.Add() == nullptr) return;
    rig.ProgramAllInRange();
    rig.Open();
    // Aims at a similar amount of audio for large blocks, taking half a block as the usual call,
    // within 100 to 1000 calls. Size 16384 gives 1200000 / 8192 = 146 calls and 4096 gives 585,
    // while size 1 is capped at 1000. The inner max avoids dividing by zero, since 1 / 2 is 0.
    const int calls = std::clamp(1200000 / std::max(1, size / 2), 100, 1000);
    for (int c = 0; c < calls; ++c) {
      Step(rig);
      // Every hundredth call, with a length from 0 to one less than the block size; for size 1
      // that is always 0.
      if (c % 100 == 99) rig.RunEmpty(static_cast<int>(m_random.Below(static_cast<uint32_t>(size))));
    }
    ++m_result.sizes_tried;
  }
}

void Group::Signals()
{
  const RigConfig config{.sample_rate = 44100.0f, .block_size = 256};
  const int recovery = RecoveryBlocks(config);
  ModuleModel model;
  {
    // This rig exists only to copy the model of the pins and is gone before the real ones are
    // built. Its fixed seed 0 takes no draw from m_random.
    Rig probe(m_library, config, m_checker, 0);
    if (probe.Add() == nullptr) return;
    model = probe.Model();
  }
  for (const InputModel& in : model.inputs) {
    if (in.data_type != DT_FSAMPLE && in.data_type != DT_FLOAT) continue;
    struct Pattern {
      const char* name;
      Program program;
    };
    std::vector<Pattern> patterns;
    const auto hold = [](double v) {
      Program p;
      p.kind = Program::kHold;
      p.a = v;
      return p;
    };
    Program noise;
    noise.kind = Program::kUniform;
    noise.a = -1.0;
    noise.b = 1.0;
    Program denormal;
    denormal.kind = Program::kDenormal;
    Program alternate;
    alternate.kind = Program::kAlternate;
    alternate.a = in.lo;
    alternate.b = in.hi;
    Program wild;
    wild.kind = Program::kAlternate;
    wild.a = -1e30;
    wild.b = 1e30;
    patterns.push_back({"full-scale noise", noise});
    patterns.push_back({"DC +1", hold(1.0)});
    patterns.push_back({"DC -1", hold(-1.0)});
    patterns.push_back({"DC +1e30", hold(1e30)});
    patterns.push_back({"DC -1e30", hold(-1e30)});
    patterns.push_back({"denormals", denormal});
    patterns.push_back({"NaN", hold(std::numeric_limits<double>::quiet_NaN())});
    patterns.push_back({"+Inf", hold(std::numeric_limits<double>::infinity())});
    patterns.push_back({"-Inf", hold(-std::numeric_limits<double>::infinity())});
    patterns.push_back({"range ends alternating every sample", alternate});
    patterns.push_back({"±1e30 alternating every sample", wild});
    for (Pattern& pattern : patterns) {
      Program& p = pattern.program;
      // The seed is drawn before the pattern may be skipped below, so skipped patterns use up a
      // draw too. Moving this line would change every later seed of the group.
      p.seed = Seed();
      // Whether a signal counts as in range depends on the pin: DC +1 is fine on a pin from -1 to
      // 1 and bad on one from 0 to 0.5. Values are cast to float first, the form in which an audio
      // sample is held. Denormals count as out of range whatever the limits are.
      switch (p.kind) {
        case Program::kHold:
          p.in_range = InRange(in, static_cast<float>(p.a));
          break;
        case Program::kUniform:
        case Program::kAlternate:
          p.in_range = InRange(in, static_cast<float>(p.a)) && InRange(in, static_cast<float>(p.b));
          break;
        default:
          p.in_range = false;
          break;
      }
      // A float control gets one value at one moment, so patterns that vary from sample to sample
      // do not apply. Of the eleven patterns the seven constant ones remain.
      if (in.data_type == DT_FLOAT && p.kind != Program::kHold) continue;
      m_checker.SetContext("signals, " + in.label + " = " + pattern.name);
      Rig rig(m_library, config, m_checker, Seed());
      if (rig.Add() == nullptr) return;
      rig.ProgramAllInRange();
      rig.Open();
      Observe(rig, 4);
      const uint64_t at = rig.GetHost().Clock();
      // The in-range mark travels with the signal: inside the program for audio, and as the last
      // argument, inverted, for a control value.
      if (in.data_type == DT_FSAMPLE)
        rig.SetProgram(in.pin, p);
      else
        rig.SetValue(in.pin, p.a, at, !p.in_range);
      for (int c = 0; c < 6; ++c) rig.RunRandomCall();
      Observe(rig, 2);
      if (in.data_type == DT_FSAMPLE)
        rig.SetProgram(in.pin, rig.RandomInRange(in));
      else
        rig.SetValue(in.pin, in.normal, rig.GetHost().Clock(), false);
      Observe(rig, recovery);
    }
  }

  // Bursts: a bad value held on one audio input for many blocks, in blocks of one size. What the module
  // wrote into its memory late in the burst must not come out after the burst, so the burst lengths reach
  // past the blocks and past short delays, and one of them is drawn from the seed.
  {
    struct Burst {
      const char* name;
      double value;
      int samples;  // 0: drawn from the seed, 1 to 4000
      int block_size;
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    const Burst bursts[] = {
        {"NaN", nan, 1000, 64},
        {"+Inf", inf, 1000, 10},
        {"NaN", nan, 0, 256},
        {"-Inf", -inf, 0, 64},
    };
    for (const InputModel& in : model.inputs) {
      if (in.data_type != DT_FSAMPLE) continue;
      for (const Burst& burst : bursts) {
        const int samples = burst.samples > 0 ? burst.samples : 1 + static_cast<int>(m_random.Below(4000));
        m_checker.SetContext("signals, " + in.label + " = " + burst.name + " for " + std::to_string(samples) +
                             " samples in blocks of " + std::to_string(burst.block_size));
        const RigConfig blocks{.sample_rate = 44100.0f, .block_size = burst.block_size};
        Rig rig(m_library, blocks, m_checker, Seed());
        if (rig.Add() == nullptr) return;
        rig.ProgramAllInRange();
        rig.Open();
        Observe(rig, 4);
        Program bad;
        bad.kind = Program::kHold;
        bad.a = burst.value;
        bad.in_range = false;
        rig.SetProgram(in.pin, bad);
        // The last block is cut to fit, so the burst has the exact length: 1000 samples in blocks
        // of 64 are 15 full blocks and one of 40.
        for (int left = samples; left > 0; left -= burst.block_size) rig.Run(std::min(left, burst.block_size));
        rig.SetProgram(in.pin, rig.RandomInRange(in));
        // Recovery is worked out for the burst's own block size; the figure computed above for
        // blocks of 256 would be far too short for blocks of 10.
        Observe(rig, RecoveryBlocks(blocks));
      }
    }
  }

  // Twenty seconds of silence on every audio input after a loud start.
  {
    m_checker.SetContext("signals, 20 s of silence");
    const RigConfig quiet{.sample_rate = 44100.0f, .block_size = 1024};
    Rig rig(m_library, quiet, m_checker, Seed());
    if (rig.Add() == nullptr) return;
    rig.ProgramAllInRange();
    rig.Open();
    Observe(rig, 22);
    // Taken after the loud start of 22 blocks, about half a second, so that the note counts only
    // what comes out during the silence.
    const uint64_t subnormal_before = m_checker.GetCounts().subnormal;
    for (const InputModel& in : rig.Model().inputs) {
      if (in.data_type != DT_FSAMPLE) continue;
      Program silence;
      silence.kind = Program::kSilence;
      silence.in_range = InRange(in, 0.0);
      rig.SetProgram(in.pin, silence);
    }
    // 20 * 44100 / 1024 is 861.3, cut to 861 blocks.
    Observe(rig, static_cast<int>(20.0 * quiet.sample_rate / quiet.block_size));
    m_result.notes.push_back("subnormal output samples in 20 s of silence: " +
                             std::to_string(m_checker.GetCounts().subnormal - subnormal_before));
  }
}

void Group::Controls()
{
  const RigConfig config{.sample_rate = 44100.0f, .block_size = 256};
  const int recovery = RecoveryBlocks(config);
  ModuleModel model;
  {
    Rig probe(m_library, config, m_checker, 0);
    if (probe.Add() == nullptr) return;
    model = probe.Model();
  }
  for (const InputModel& in : model.inputs) {
    if (in.data_type == DT_FSAMPLE) continue;
    m_checker.SetContext("controls, " + in.label);
    // One rig serves all values of a pin, so the module carries its state from one value to the
    // next. That is why each bad value is followed by a good one and a recovery run before the
    // next is tried.
    Rig rig(m_library, config, m_checker, Seed());
    if (rig.Add() == nullptr) return;
    rig.ProgramAllInRange();
    rig.Open();
    Observe(rig, 2);
    if (in.data_type == DT_ENUM || in.data_type == DT_BOOL) {
      // The ends of the 16-bit range, the pin's own values and one past the largest. A list of 0,
      // 1, 2 adds 0, 1, 2 and 3, of which 3 is bad.
      std::vector<int> values = {-32768, -1, 0, 32767};
      if (in.data_type == DT_BOOL) values = {0, 1, 255, -1};
      for (int v : in.list) values.push_back(v);
      if (!in.list.empty()) values.push_back(*std::max_element(in.list.begin(), in.list.end()) + 1);
      for (int v : values) {
        m_checker.SetContext("controls, " + in.label + " = " + std::to_string(v));
        // A bool pin has no bad value: 255 and -1 are sent as good ones, so the module has to cope
        // with any nonzero number as a normal input.
        const bool good = in.data_type == DT_BOOL || std::find(in.list.begin(), in.list.end(), v) != in.list.end();
        rig.SetValue(in.pin, v, rig.GetHost().Clock() + m_random.Below(256), !good);
        for (int c = 0; c < 8; ++c) rig.RunRandomCall();
        Observe(rig, 2);
        if (!good) {
          rig.SetValue(in.pin, in.normal, rig.GetHost().Clock(), false);
          Observe(rig, recovery);
        }
      }
    } else if (in.data_type == DT_TEXT) {
      std::vector<std::pair<std::string, bool>> texts;
      for (std::string& t : FuzzedTexts(m_random)) texts.emplace_back(std::move(t), false);
      for (int i = 0; i < 20; ++i) texts.emplace_back(ValidCurveText(m_random), true);
      for (auto& [text, good] : texts) {
        rig.SetText(in.pin, text, rig.GetHost().Clock() + m_random.Below(256), !good);
        for (int c = 0; c < 4; ++c) rig.RunRandomCall();
        Observe(rig, 1);
        if (!good) {
          rig.SetText(in.pin, ValidCurveText(m_random), rig.GetHost().Clock(), false);
          Observe(rig, 3);
        }
      }
    } else {
      // Pins of the remaining number types. A good value is left in place and the next one follows
      // directly; only a bad one is reset to normal and given the recovery run.
      for (double v : BadNumbers()) {
        m_checker.SetContext("controls, " + in.label + " = " + Number(v));
        const bool good = InRange(in, static_cast<float>(v));
        rig.SetValue(in.pin, v, rig.GetHost().Clock() + m_random.Below(256), !good);
        for (int c = 0; c < 8; ++c) rig.RunRandomCall();
        Observe(rig, 2);
        if (!good) {
          rig.SetValue(in.pin, in.normal, rig.GetHost().Clock(), false);
          Observe(rig, recovery);
        }
      }
    }
  }

  // Status changes on every sample, raw events of every kind, at any time.
  {
    m_checker.SetContext("controls, a status change on every sample");
    Rig rig(m_library, config, m_checker, Seed());
    if (rig.Add() == nullptr) return;
    rig.ProgramAllInRange();
    rig.Open();
    Observe(rig, 2);
    std::vector<int> inputs;
    for (const InputModel& in : rig.Model().inputs) inputs.push_back(in.pin);
    for (int round = 0; round < 4 && !inputs.empty(); ++round) {
      const uint64_t start = rig.GetHost().Clock();
      // With blocks of 256 this queues 512 changes, one for each sample of the next two blocks,
      // each on a randomly chosen pin.
      for (int s = 0; s < config.block_size * 2; ++s) {
        const int pin = inputs[m_random.Below(static_cast<uint32_t>(inputs.size()))];
        rig.SetStatus(pin, static_cast<int>(m_random.Below(3)), start + static_cast<uint64_t>(s));
      }
      for (int c = 0; c < 6; ++c) rig.RunRandomCall();
      Observe(rig, 2);
    }
    m_checker.SetContext("controls, raw events");
    constexpr int32_t kTypes[] = {EV_PIN_WORD, 1, 3, 7, 20, 22, 99, -1};
    for (int i = 0; i < 200 && !inputs.empty(); ++i) {
      ModuleEvent event{};
      event.event_type = kTypes[m_random.Below(std::size(kTypes))];
      event.int_value = static_cast<int32_t>(m_random.Next());
      event.int_value2 = static_cast<int32_t>(m_random.Next());
      // Kinds and payload are arbitrary, but the pin number is always one the module has, so an
      // event cannot be dismissed for its pin alone.
      event.ptr_value = reinterpret_cast<void*>(static_cast<tf_word>(inputs[m_random.Below(inputs.size())]));
      rig.PostEvent(event, rig.GetHost().Clock() + m_random.Below(512));
      // One call for every eight events, with times up to 511 samples ahead, so several events
      // pile up and arrive out of order of posting.
      if (i % 8 == 0) rig.RunRandomCall();
    }
    Observe(rig, 4);
  }

  // The host's time record: tempos and positions no transport gives, and none at all.
  {
    m_checker.SetContext("controls, host time record");
    Rig rig(m_library, config, m_checker, Seed());
    if (rig.Add() == nullptr) return;
    rig.ProgramAllInRange();
    rig.Open();
    tfhost::Host& host = rig.GetHost();
    host.SetTransportRunning(true);
    Observe(rig, 4);
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    const double tempos[] = {0.0, -120.0, 1e-30, 1e30, nan, inf, -inf, 1e6, 1.0, 999.0, 20.0};
    for (double tempo : tempos) {
      m_checker.SetContext("controls, host tempo " + Number(tempo));
      // Only finite tempos from 1 to 999 count as good: here 1.0, 999.0 and 20.0. The value 1e6 is
      // finite and still bad.
      const bool good = std::isfinite(tempo) && tempo >= 1.0 && tempo <= 999.0;
      // The mark is set before the bad tempo and cleared only after tempo and position are back to
      // normal, so no call sees a bad record while it is marked good. The positions below keep the
      // same order.
      rig.SetHostBad(!good, host.Clock());
      host.SetTempo(tempo);
      for (int c = 0; c < 12; ++c) {
        if (c % 4 == 3) host.SetTransportRunning(!m_random.OneIn(3));
        rig.RunRandomCall();
      }
      host.SetTempo(120.0);
      // The position is reset along with the tempo, so that nothing it became under a bad tempo
      // lasts into the recovery run.
      host.SetPosition(0.0);
      rig.SetHostBad(false, host.Clock());
      Observe(rig, recovery);
    }
    const double positions[] = {nan, -1e9, 1e15, inf, -0.5, 3.75};
    for (double position : positions) {
      m_checker.SetContext("controls, host position " + Number(position));
      // The limit itself is out: -1e9 is bad, while -0.5, a position before the start, is good.
      const bool good = std::isfinite(position) && std::fabs(position) < 1e9;
      rig.SetHostBad(!good, host.Clock());
      host.SetPosition(position);
      for (int c = 0; c < 8; ++c) rig.RunRandomCall();
      host.SetPosition(0.0);
      rig.SetHostBad(false, host.Clock());
      Observe(rig, recovery);
    }
    m_checker.SetContext("controls, no host time record");
    // No bad mark is set here: a missing time record is a normal condition that a module must
    // handle.
    host.SetTimeInfoAvailable(false);
    for (int c = 0; c < 40; ++c) rig.RunRandomCall();
    host.SetTimeInfoAvailable(true);
    Observe(rig, recovery);
  }
}

void Group::Denormals()
{
  const RigConfig config{.sample_rate = 44100.0f, .block_size = 256};
  Rig rig(m_library, config, m_checker, Seed());
  if (rig.Add() == nullptr) return;
  rig.ProgramAllInRange();
  rig.Open();
  m_checker.SetContext("denormals, start");
  Observe(rig, 40);
  double best_normal = 1e300, best_denormal = 1e300;
  const uint64_t subnormal_before = m_checker.GetCounts().subnormal;
  // The phases alternate, and each keeps its shortest time of three rounds. A disturbance by other
  // work on the machine can only lengthen a run, so the minimum is the steadiest figure, and a
  // slow drift touches both phases alike.
  for (int round = 0; round < 3; ++round) {
    for (int phase = 0; phase < 2; ++phase) {
      m_checker.SetContext(phase == 0 ? "denormals, small normal input" : "denormals, denormal input");
      for (const InputModel& in : rig.Model().inputs) {
        if (in.data_type != DT_FSAMPLE) continue;
        Program p;
        p.seed = Seed();
        if (phase == 0) {
          p.kind = Program::kUniform;
          p.a = -1e-3;
          p.b = 1e-3;
          p.in_range = InRange(in, -1e-3) && InRange(in, 1e-3);
        } else {
          p.kind = Program::kDenormal;
          p.in_range = false;
        }
        rig.SetProgram(in.pin, p);
      }
      // The checker's time is a running total, so the cost of these 120 blocks is the difference.
      // With 0.010 s on normal and 0.012 s on denormal input the ratio is 1.20.
      const double before = m_checker.ProcessSeconds();
      Observe(rig, 120);
      const double spent = m_checker.ProcessSeconds() - before;
      if (phase == 0)
        best_normal = std::min(best_normal, spent);
      else
        best_denormal = std::min(best_denormal, spent);
    }
  }
  m_checker.SetContext("denormals, back in range");
  rig.ProgramAllInRange();
  Observe(rig, RecoveryBlocks(config));
  // No time at all (a module without audio inputs sleeps): no figure.
  m_result.denormal_ratio = best_normal > 0.0 ? best_denormal / best_normal : -1.0;
  char text[128];
  if (m_result.denormal_ratio >= 0.0)
    std::snprintf(text, sizeof text, "time on denormal input / time on normal input: %.2f", m_result.denormal_ratio);
  else
    std::snprintf(text, sizeof text, "time on denormal input / time on normal input: not measured (no time spent)");
  m_result.notes.push_back(text);
  m_result.notes.push_back("subnormal output samples: " +
                           std::to_string(m_checker.GetCounts().subnormal - subnormal_before));
}

void Group::Determinism()
{
  if (m_rules.nondeterministic) m_result.notes.push_back("not compared: " + m_rules.nondeterministic_why);
  const RigConfig config{.sample_rate = 48000.0f, .block_size = 512};
  // Drawn once and given to both rigs. A separate draw for each run would give them different
  // inputs and make the comparison meaningless.
  const uint64_t seed = Seed();
  std::vector<uint64_t> first_run;
  for (int run = 0; run < 2; ++run) {
    m_checker.SetContext(run == 0 ? "determinism, two instances" : "determinism, second run");
    Rig rig(m_library, config, m_checker, seed);
    if (rig.Add() == nullptr) return;
    // The first run has two instances to compare with each other, the second only one. The output
    // hash is compared across the runs, so it must not depend on the number of instances.
    if (run == 0 && rig.Add() == nullptr) return;
    rig.ProgramAllInRange();
    rig.Open();
    for (int c = 0; c < 600; ++c) {
      Step(rig, 8);
      // Checked after the step, so a module that may vary still goes through all the calls and
      // only the comparisons are left out.
      if (m_rules.nondeterministic) continue;
      if (run == 0) {
        rig.CompareInstances();
        first_run.push_back(rig.OutputHash());
      } else if (static_cast<size_t>(c) < first_run.size() && rig.OutputHash() != first_run[static_cast<size_t>(c)]) {
        // Every differing call is counted, but a fault is written only when the count reaches one:
        // after a first difference later calls are likely to differ too and would flood the list.
        ++m_checker.GetCounts().mismatches;
        if (m_checker.GetCounts().mismatches == 1)
          m_checker.Fault("a second run with the same inputs differs at call " + std::to_string(c));
      }
    }
  }
}

}  // namespace

// These strings are matched by RunGroupOnce, so a new group needs an entry here and a branch
// there. The name also goes into the seed, so renaming a group changes everything it draws.
const std::vector<std::string>& GroupNames()
{
  static const std::vector<std::string> names = {"lifecycle", "rates",     "blocks",     "signals",
                                                 "controls",  "denormals", "determinism"};
  return names;
}

namespace {

// The group writes into the local result through a reference, so Finish must run before the result
// is returned. A name that matches no branch gives a reported result with nothing tried.
GroupResult RunGroupOnce(const tfhost::Library& library, const std::string& group, const Options& options)
{
  GroupResult result;
  result.group = group;
  const auto start = std::chrono::steady_clock::now();
  Group g(library, group, options, result);
  if (group == "lifecycle")
    g.Lifecycle();
  else if (group == "rates")
    g.Rates();
  else if (group == "blocks")
    g.Blocks();
  else if (group == "signals")
    g.Signals();
  else if (group == "controls")
    g.Controls();
  else if (group == "denormals")
    g.Denormals();
  else if (group == "determinism")
    g.Determinism();
  g.Finish();
  result.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  return result;
}

}  // namespace

GroupResult RunGroup(const std::string& path, const std::string& group, const Options& options)
{
  std::string error;
  auto library = tfhost::Library::Load(path, &error);
  // A module that does not load still gives a reported result with one fault, so the caller can
  // tell this from a group that never reported.
  if (library == nullptr) {
    GroupResult result;
    result.group = group;
    result.faults.push_back("cannot load: " + error);
    result.fault_count = 1;
    result.reported = true;
    return result;
  }
  // A call over its deadline counts only when it comes back: on a busy machine one run may be unlucky, a
  // slow module is slow in every run. The same seed gives every run the same calls.
  GroupResult result = RunGroupOnce(*library, group, options);
  // Each rerun replaces the whole result, so counts, faults and times come from the last run
  // alone, and runs must be set after the replacement. With late calls in the first run and none
  // in the second, the second is returned with runs at 2.
  for (int run = 2; run <= kDeadlineRuns && result.counts.late_calls != 0; ++run) {
    result = RunGroupOnce(*library, group, options);
    result.runs = run;
  }
  return result;
}

}  // namespace tfvalidate

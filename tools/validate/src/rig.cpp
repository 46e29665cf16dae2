// Instances of one library in one host, fed with programmed inputs, and the module as the validator sees
// it from its pin descriptions.
#include "tfvalidate/rig.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "tfhost/pin_text.h"
#include "words.h"

namespace tfvalidate {

// Feeds the same programmed inputs to one or more instances of a library and compares or hashes
// what they put out. ModelOf turns pin descriptions into usable ranges; the first Add stores that
// model and gives the pins their starting programs, so programs must be set after it. The Run
// methods fill the input buffers from the programs and then let the host make the call. MarkBad
// follows which inputs are out of range and tells the judges in the checker when that starts and
// ends. Random choices come from the seed, and MixSeed derives such a seed from a number and a
// text.
uint64_t MixSeed(uint64_t seed, const std::string& text)
{
  uint64_t hash = 0xcbf29ce484222325ull ^ Hash64(seed);
  for (unsigned char c : text) {
    hash ^= c;
    hash *= 0x100000001b3ull;
  }
  return Hash64(hash);
}

ModuleModel ModelOf(const tfhost::Instance& instance)
{
  ModuleModel model;
  for (int i = 0; i < instance.PinCount(); ++i) {
    const tfhost::Pin& pin = instance.PinAt(i);
    const tfhost::PinDescription& d = pin.Description();
    // Outputs other than audio are left out of the model, as nothing here compares them.
    if (!pin.IsInput()) {
      if (pin.IsAudio()) model.audio_outputs.push_back(i);
      continue;
    }
    InputModel in;
    in.pin = i;
    in.data_type = d.data_type;
    in.label = d.label;
    in.default_text = d.default_text;
    // A missing default, or one that is no number, counts as 0. strtod also accepts "inf" and
    // "nan", which the isfinite test below turns into 0.
    const double number = d.has_default ? std::strtod(d.default_text.c_str(), nullptr) : 0.0;
    // An audio default of "5" becomes a normal value of 0.5.
    const double scale = d.data_type == DT_FSAMPLE ? 0.1 : 1.0;  // audio texts are volts
    in.normal = std::isfinite(number) ? number * scale : 0.0;
    if (d.data_type == DT_ENUM) {
      for (const tfhost::ListEntry& entry : tfhost::ParseListText(d.range_text)) in.list.push_back(entry.value);
      // min_element and max_element are dereferenced below, so the list must not be empty.
      if (in.list.empty()) in.list.push_back(0);
      in.lo = *std::min_element(in.list.begin(), in.list.end());
      in.hi = *std::max_element(in.list.begin(), in.list.end());
      // A default that is not among the entries is replaced by the first one: entries 1, 2 and 4
      // with a default of 3 give 1.
      if (std::find(in.list.begin(), in.list.end(), static_cast<int>(in.normal)) == in.list.end())
        in.normal = in.list.front();
    } else if (d.data_type == DT_BOOL) {
      in.lo = 0.0;
      in.hi = 1.0;
    } else if (auto range = tfhost::ParseRangeText(d.range_text); range && d.has_range) {
      // The limits may be described in either order. An audio range from 10 to -10 gives lo -1 and
      // hi 1.
      in.lo = std::min(range->lower, range->upper) * scale;
      in.hi = std::max(range->lower, range->upper) * scale;
    } else {
      // No range text: a signal of ±1.0, or as far as the default reaches.
      in.lo = std::min(-1.0, in.normal);
      // A normal value of 3 widens the range to -1 up to 3, so the default is in range by
      // definition.
      in.hi = std::max(1.0, in.normal);
    }
    model.inputs.push_back(in);
  }
  return model;
}

// The host is given the checker's address as its observer and the destructor still uses the
// checker, so the checker must outlive the rig.
Rig::Rig(const tfhost::Library& library, const RigConfig& config, Checker& checker, uint64_t seed)
    : m_library(library), m_config(config), m_checker(checker), m_random(seed)
{
  m_host = std::make_unique<tfhost::Host>(
      tfhost::HostConfig{.sample_rate = config.sample_rate, .block_size = config.block_size, .observer = &checker});
  m_host->SetSharedMemoryAvailable(config.shared_memory);
  m_host->SetTimeInfoAvailable(config.time_info);
}

// Close takes the instance out of m_instances, which is what ends this loop. The latest instance
// goes first.
Rig::~Rig()
{
  while (!m_instances.empty()) Close(m_instances.back());
}

// Returns null after recording a fault when the host cannot create the instance; the rig is then
// unchanged.
tfhost::Instance* Rig::Add(int pin_count)
{
  std::string error;
  tfhost::Instance* instance = m_host->Add(m_library, {.pin_count = pin_count}, &error);
  if (instance == nullptr) {
    m_checker.Fault("could not create an instance: " + error);
    return nullptr;
  }
  // The first instance sets the model for those that follow, which may have fewer pins. Programs
  // are indexed by pin number, so there is a slot for every pin, and audio inputs start by holding
  // their normal value.
  if (m_instances.empty()) {
    m_model = ModelOf(*instance);
    m_programs.assign(static_cast<size_t>(instance->PinCount()), Program{});
    for (const InputModel& in : m_model.inputs) {
      if (in.data_type != DT_FSAMPLE) continue;
      Program& p = m_programs[static_cast<size_t>(in.pin)];
      p.kind = Program::kHold;
      p.a = in.normal;
    }
  }
  m_checker.Watch(instance);
  // Every audio input is announced as streaming, as a connected signal would be.
  for (const InputModel& in : m_model.inputs)
    if (in.data_type == DT_FSAMPLE && in.pin < instance->PinCount())
      m_host->SetInputStatus(instance, in.pin, PS_STREAMING);
  // An instance that joins while something is out of range gets the notice that MarkBad gave to
  // the instances already there.
  for (const int bad : m_bad)
    if (Judge* j = m_checker.JudgeOf(instance)) j->BadBegins(m_host->Clock()), (void)bad;
  m_instances.push_back(instance);
  return instance;
}

void Rig::Open()
{
  m_host->Open();
}

// The checker lets go of the instance before the host closes it, so that it is not left watching a
// closed one.
void Rig::Close(tfhost::Instance* instance)
{
  m_checker.Forget(instance);
  m_host->Close(instance);
  m_instances.erase(std::remove(m_instances.begin(), m_instances.end(), instance), m_instances.end());
}

void Rig::MarkBad(int key, bool bad, uint64_t clock)
{
  // Values reach the module in the order of their clocks: a pin ends with the value of its latest clock,
  // and is bad from a bad value's scheduling until a good value is the latest.
  Latest& latest = m_latest[key];
  // With equal clocks the later call wins. A good value for clock 50 that is set after a bad one
  // for clock 100 changes nothing here: the pin still ends up bad.
  if (!latest.valid || clock >= latest.clock) latest = {true, clock, bad};
  const bool was_bad = !m_bad.empty();
  if (bad) {
    ++m_checker.GetCounts().bad_stimuli;
    m_bad.insert(key);
    for (tfhost::Instance* instance : m_instances)
      if (Judge* judge = m_checker.JudgeOf(instance)) judge->BadBegins(clock);  // its showing is awaited anew
    m_back = 0;
  }
  // m_back keeps the latest clock at which a pin recovers: pins good again at 150 and 200 give
  // 200.
  if (!latest.bad && m_bad.erase(key) != 0) m_back = std::max(m_back, latest.clock);
  // The test on "bad" covers a bad value scheduled before a good one that is already waiting. With
  // clocks 50 and 80, the key is inserted and erased in this same call, and the judges hear of the
  // start at 50 and the return at 80, or at the host's clock if that is later.
  if ((was_bad || bad) && m_bad.empty()) {
    for (tfhost::Instance* instance : m_instances)
      if (Judge* judge = m_checker.JudgeOf(instance)) judge->BackInRange(std::max(m_back, m_host->Clock()));
  }
}

// An unknown pin is ignored. The new program holds from the host's current clock, so a program
// within range also ends an earlier bad state of the pin.
void Rig::SetProgram(int pin, const Program& program)
{
  if (pin < 0 || static_cast<size_t>(pin) >= m_programs.size()) return;
  m_programs[static_cast<size_t>(pin)] = program;
  MarkBad(pin, !program.in_range, m_host->Clock());
}

// Of eight equal draws, three hold a random value, one holds the normal value, one holds a limit,
// two give noise over the range and one alternates between two values. The draws come from
// m_random, so adding or reordering one changes the rest of a seeded run.
Program Rig::RandomInRange(const InputModel& in)
{
  Program p;
  p.seed = m_random.Next();
  switch (m_random.Below(8)) {
    case 0:
    case 1:
    case 2:
      p.kind = Program::kHold;
      p.a = m_random.Between(in.lo, in.hi);
      break;
    case 3:
      p.kind = Program::kHold;
      p.a = in.normal;
      break;
    case 4:
      p.kind = Program::kHold;
      p.a = m_random.OneIn(2) ? in.lo : in.hi;
      break;
    case 5:
    case 6:
      p.kind = Program::kUniform;
      p.a = in.lo;
      p.b = in.hi;
      break;
    default:
      p.kind = Program::kAlternate;
      p.a = m_random.Between(in.lo, in.hi);
      p.b = m_random.Between(in.lo, in.hi);
      break;
  }
  // The stream carries floats: keep the rounded value inside the range.
  const auto inside = [&](double v) {
    float f = static_cast<float>(v);
    if (static_cast<double>(f) < in.lo) f = std::nextafter(f, INFINITY);
    // Rounding to float can step over a limit: 0.1 becomes 0.10000000149, so with hi at 0.1 the
    // next float below, 0.09999999404, is used.
    if (static_cast<double>(f) > in.hi) f = std::nextafter(f, -INFINITY);
    return static_cast<double>(f);
  };
  p.a = inside(p.a);
  p.b = inside(p.b);
  p.in_range = true;
  return p;
}

void Rig::ProgramAllInRange()
{
  for (const InputModel& in : m_model.inputs)
    if (in.data_type == DT_FSAMPLE) SetProgram(in.pin, RandomInRange(in));
}

// All instances get the value at the same clock; otherwise CompareInstances would report
// differences that the rig itself caused.
void Rig::SetValue(int pin, double value, uint64_t clock, bool bad)
{
  for (tfhost::Instance* instance : m_instances) m_host->SetValue(instance, pin, value, clock);
  MarkBad(pin, bad, clock);
}

void Rig::SetText(int pin, const std::string& text, uint64_t clock, bool bad)
{
  for (tfhost::Instance* instance : m_instances) m_host->SetText(instance, pin, text, clock);
  MarkBad(pin, bad, clock);
}

void Rig::SetStatus(int pin, int status, uint64_t clock)
{
  for (tfhost::Instance* instance : m_instances) m_host->SetInputStatus(instance, pin, status, clock);
}

void Rig::PostEvent(const ModuleEvent& event, uint64_t clock)
{
  for (tfhost::Instance* instance : m_instances) m_host->PostEvent(instance, event, clock);
}

void Rig::SetHostBad(bool bad, uint64_t clock)
{
  // Pins count from 0, so -1 is free to stand for the host's own state among the bad keys.
  MarkBad(-1, bad, clock);
}

// The value depends on the program, the pin and the clock, and on no stored state. Instances
// therefore get identical input, and a stream does not change with the way it is cut into calls.
float Rig::ValueAt(const Program& p, int pin, uint64_t clock) const
{
  switch (p.kind) {
    case Program::kHold:
      return static_cast<float>(p.a);
    case Program::kSilence:
      return 0.0f;
    case Program::kAlternate:
      return static_cast<float>((clock & 1u) == 0 ? p.a : p.b);
    case Program::kUniform: {
      const uint64_t h = Hash64(p.seed ^ Hash64(clock * 31u + static_cast<uint64_t>(pin)));
      // The shift leaves 53 bits, as many as a double holds exactly, so u runs from 0 to just
      // below 1. With a at -1 and b at 1, a u of 0.25 gives -0.5.
      const double u = static_cast<double>(h >> 11) * 0x1p-53;
      return static_cast<float>(p.a + (p.b - p.a) * u);
    }
    case Program::kDenormal: {
      const uint64_t h = Hash64(p.seed ^ Hash64(clock * 37u + static_cast<uint64_t>(pin)));
      // With the exponent bits left at zero the float is subnormal. Setting the lowest bit keeps
      // it from being zero, and another bit of the hash picks the sign.
      const uint32_t mantissa = static_cast<uint32_t>(h & 0x7FFFFFu) | 1u;
      return FromBits(mantissa | ((h >> 40) & 1u ? 0x80000000u : 0u));
    }
  }
  return 0.0f;
}

void Rig::Fill(int offset, int frames)
{
  const int block = m_config.block_size;
  const uint64_t clock = m_host->Clock();
  for (tfhost::Instance* instance : m_instances) {
    for (const InputModel& in : m_model.inputs) {
      if (in.data_type != DT_FSAMPLE || in.pin >= instance->PinCount()) continue;
      float* buffer = instance->OwnBuffer(in.pin);
      if (buffer == nullptr) continue;
      const Program& p = m_programs[static_cast<size_t>(in.pin)];
      for (int i = 0; i < block; ++i) {
        // With a block of 64, an offset of 16 and 8 frames, indices 16 to 23 get the samples of
        // the next 8 clocks. The others get the poison value, so that reading outside the call
        // does not pass for valid input.
        if (i >= offset && i < offset + frames)
          buffer[i] = ValueAt(p, in.pin, clock + static_cast<uint64_t>(i - offset));
        else
          buffer[i] = kPoison;
      }
      // A zero-length call may still read its first sample's value, as a block-rate control does.
      if (frames == 0 && offset < block) buffer[offset] = ValueAt(p, in.pin, clock);
    }
  }
}

void Rig::Run(int frames, int offset)
{
  const int block = m_config.block_size;
  offset = std::clamp(offset, 0, block);
  // A call that would run past the block is shortened: offset 60 and 10 frames in a block of 64
  // leave 4. An offset equal to the block leaves none, and RunEmpty then moves it back to the last
  // index.
  frames = std::clamp(frames, 0, block - offset);
  if (frames == 0) {
    RunEmpty(offset);
    return;
  }
  // Fill reads the host's clock for its first sample, so it must come before RunBlock processes
  // these frames.
  Fill(offset, frames);
  m_host->RunBlock(frames, offset);
}

void Rig::RunEmpty(int offset)
{
  offset = std::clamp(offset, 0, m_config.block_size - 1);
  Fill(offset, 0);
  m_host->RunEmptyCall(offset);
}

void Rig::RunRandomCall()
{
  const int block = m_config.block_size;
  if (m_random.OneIn(50)) {
    RunEmpty(static_cast<int>(m_random.Below(static_cast<uint32_t>(block))));
    return;
  }
  const int frames = m_random.OneIn(5) ? 1 : 1 + static_cast<int>(m_random.Below(static_cast<uint32_t>(block)));
  // The offset is drawn from what the frames leave free: 60 frames in a block of 64 allow 0 to 4.
  // Half of the calls start at 0.
  const int offset =
      m_random.OneIn(2) ? 0 : static_cast<int>(m_random.Below(static_cast<uint32_t>(block - frames + 1)));
  Run(frames, offset);
}

// Each further instance is compared with the first over the whole block, not just the frames of
// the last call. Fewer than two instances count as equal.
bool Rig::CompareInstances()
{
  if (m_instances.size() < 2) return true;
  const int block = m_config.block_size;
  bool same = true;
  tfhost::Instance* first = m_instances.front();
  for (size_t n = 1; n < m_instances.size(); ++n) {
    for (int pin : m_model.audio_outputs) {
      const float* a = first->Buffer(pin);
      const float* b = m_instances[n]->Buffer(pin);
      if (a == nullptr || b == nullptr) continue;
      for (int i = 0; i < block; ++i) {
        // Bit patterns are compared because a float comparison would call a NaN different from
        // itself.
        if (CanonicalBits(a[i]) == CanonicalBits(b[i])) continue;
        // The first difference is described as a fault; the ones after it in this call just raise
        // the counter, which keeps the list of faults readable.
        if (same) {
          m_checker.Fault("two instances given the same inputs differ on " + first->PinAt(pin).Description().label +
                          " at index " + std::to_string(i) + ", clock " + std::to_string(m_host->Clock()));
        }
        same = false;
        ++m_checker.GetCounts().mismatches;
      }
    }
  }
  return same;
}

// Covers the first instance alone, over the whole block and in the order of its audio outputs.
// With no instance the starting value is returned, and an output without a buffer adds nothing.
uint64_t Rig::OutputHash() const
{
  uint64_t hash = 0xcbf29ce484222325ull;
  if (m_instances.empty()) return hash;
  tfhost::Instance* first = m_instances.front();
  for (int pin : m_model.audio_outputs) {
    const float* a = first->Buffer(pin);
    for (int i = 0; a != nullptr && i < m_config.block_size; ++i) hash = Fnv(hash, CanonicalBits(a[i]));
  }
  return hash;
}

}  // namespace tfvalidate

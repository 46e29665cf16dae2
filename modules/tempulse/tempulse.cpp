// Tempulse2: turns the host's tempo and song position into clock signals: a pulse train with a chosen number
// of pulses per beat, a marker on the first pulse of every bar, the tempo as a value and a transport flag.
//
// The clock runs on its own sample-exact timer, driven by the tempo; while the host's transport runs it
// pulls its phase towards the host's song position once per process call. All outputs are held values,
// written through HeldOutput.
#include <cmath>
#include <limits>

#include "held_output.h"
#include "modframe/dsp.h"
#include "modframe/module_export.h"
#include "modframe/module_record.h"
#include "modframe/pin_table.h"
#include "tempulse_facts.h"
#include "tempulse_meaning.h"

namespace {

enum { kPinPulseOut = 0, kPinBarStart = 1, kPinTempoOut = 2, kPinTransportRun = 3, kPinPulseDivide = 4 };

// Stored patches address pins by index: append only.
// clang-format off
constexpr modframe::PinRow kPins[] = {
  // label            direction  type         default  range or list
  {"Pulse Out",       DR_OUT,    DT_FSAMPLE,  nullptr, nullptr},
  {"Bar Start",       DR_OUT,    DT_FSAMPLE,  nullptr, nullptr},
  {"Tempo Out",       DR_OUT,    DT_FSAMPLE,  nullptr, nullptr},
  {"Transport Run",   DR_OUT,    DT_FSAMPLE,  nullptr, nullptr},
  {"Pulse Divide",    DR_IN,     DT_ENUM,     "4",     "64=64,32=32,24=24,16=16,12=12,8=8,6=6,4=4,3=3,2=2,1=1"},
};
// clang-format on
constexpr int kPinCount = sizeof kPins / sizeof kPins[0];

// When the host gives no usable tempo (no time record, a tempo of 0, negative or not a number, or one so slow
// that half a beat would last longer than kMaxHalfBeat samples) the clock keeps the last usable tempo, and
// 120 bpm before any. The timer thus always has a finite half period, which the timer itself keeps at two
// samples or more. Tempi so fast that a sample holds more than kMaxRate beats are not usable either; far
// below that every half period is already the shortest one.
constexpr double kFallbackTempo = 120.0;
constexpr double kMaxHalfBeat = 268435456.0;  // 2^28 samples: 1.5 hours at 48 kHz
constexpr double kMaxRate = 1.0e6;            // beats per sample

class Tempulse final : public TFModule_base {
 public:
  Tempulse(HostCallback callback, void* host_data) : TFModule_base(callback, host_data) {}

  bool GetPinDescription(int index, PlugDescription* d) override
  {
    return modframe::DescribePin(kPins, kPinCount, index, ValuePtr(index), d);
  }

  void Open() override
  {
    SetProcessRoutine(ProcessEntry<&Tempulse::ProcessClock>);
    TFModule_base::Open();
    m_tempo_out.Set(SampleClock(), 10.0f);
  }

  void ProcessClock(int32_t buffer_offset, int32_t sample_frames)
  {
    if (sample_frames <= 0) return;
    // The usual block: no edge falls in it, so the four held outputs are all there is. Kept apart from the
    // edges, whose state the call would otherwise set up in every block.
    if (m_countdown >= sample_frames) {
      FillHeld(buffer_offset, sample_frames);
      m_countdown -= sample_frames;
      return;
    }
    ProcessEdges(buffer_offset, sample_frames);
  }

 private:
  void FillHeld(int32_t pos, int32_t n)
  {
    m_tempo_out.Fill(pos, n);
    m_pulse_out.Fill(pos, n);
    m_bar_start.Fill(pos, n);
    m_transport_run.Fill(pos, n);
  }

  // A block in which at least one edge falls (sample_frames > m_countdown).
  [[gnu::noinline]] void ProcessEdges(int32_t buffer_offset, int32_t sample_frames)
  {
    int32_t remaining = sample_frames;
    int32_t pos = buffer_offset;
    const TimeInfo* time = nullptr;  // fetched at most once per call
    float half = 0.0f;               // samples per half pulse
    bool have_half = false;
    bool have_clock = false;
    uint32_t start_clock = 0;

    for (;;) {
      const int32_t n = m_countdown < remaining ? m_countdown : remaining;
      FillHeld(pos, n);
      remaining -= n;
      m_countdown -= n;
      if (remaining == 0) return;

      // An edge falls on this sample.
      pos += n;
      const int32_t done = sample_frames - remaining;
      if (!have_clock) {
        start_clock = SampleClock();
        have_clock = true;
      }
      const uint32_t clock = start_clock + static_cast<uint32_t>(done);
      // Read at every edge. A value below 1 (not in the list) counts as 1 pulse per beat, so that nothing
      // divides by it or takes a remainder of it.
      const int divide = m_divide < 1 ? 1 : m_divide;

      float pulse = 0.0f;
      float bar = 0.0f;
      if (m_pulse_out.Value() == 0.0f) {
        // Rising edge.
        m_pulse_count = (m_pulse_count + 1) % divide;
        if (m_pulse_count == 0) {
          // 64 bits: the beat number may have come from a song position near the end of the int range.
          m_beat_count = static_cast<int>((static_cast<int64_t>(m_beat_count) + 1) % m_beats_per_bar);
          if (m_beat_count == 0) bar = 0.5f;
        }
        pulse = 0.5f;
      }
      m_pulse_out.Set(clock, pulse);
      m_bar_start.Set(clock, bar);

      if (time == nullptr) {
        time = reinterpret_cast<const TimeInfo*>(CallHost(HO_GET_TIME_INFO, 0, TIME_INFO_REQUEST, nullptr, 0.0f));
        if (time == nullptr) {
          // No time record: the next edge of this call asks again; meanwhile the last usable tempo.
          if (!have_half) half = HalfAt(UsableRate(), divide);
          have_half = true;
        } else {
          const double m = time->tempo_bpm / (Rate() * 60.0);  // beats per sample
          const bool usable = IsUsable(m);
          if (usable) m_usable_rate = m;
          half = HalfAt(usable ? m : UsableRate(), divide);
          have_half = true;

          float transport = 0.0f;
          if ((time->flags & TIME_INFO_TRANSPORT_RUNNING) != 0) {
            transport = 1.0f;
            const double t = static_cast<double>(done + buffer_offset) * m + time->position_beats;
            // No correction towards a position that is not a number, or that a tempo the clock cannot use
            // moves (it would pull the phase to a standstill).
            if (usable && std::isfinite(t)) CorrectPhase(t, divide, half);
          }

          // 10.0 stands for "no tempo"; a tempo that is no number, or none a float can hold, shows as none too.
          float v = 10.0f;
          if (std::fabs(time->tempo_bpm) <= std::numeric_limits<float>::max())
            v = static_cast<float>(time->tempo_bpm) * 0.1f;
          if (v == 0.0f) v = 10.0f;
          m_tempo_out.Set(clock, v);
          m_transport_run.Set(clock, transport);
        }
      }

      // Timer: the half period plus the carried remainder, never less than two samples. Written as
      // !(carry >= 2) so that even a NaN would become 2: a countdown of 0 would stop the clock on this sample.
      m_carry = half + m_carry;
      if (!(m_carry >= 2.0f)) m_carry = 2.0f;
      m_countdown = modframe::SaturatingTrunc(std::ceil(m_carry));
      m_carry -= static_cast<float>(m_countdown);
    }
  }

  void* ValuePtr(int index)
  {
    switch (index) {
      case kPinPulseOut:
        return m_pulse_out.BufferSlot();
      case kPinBarStart:
        return m_bar_start.BufferSlot();
      case kPinTempoOut:
        return m_tempo_out.BufferSlot();
      case kPinTransportRun:
        return m_transport_run.BufferSlot();
      case kPinPulseDivide:
        return &m_divide;
      default:
        return nullptr;
    }
  }

  double Rate() const { return modframe::UsableSampleRate(static_cast<double>(m_sample_rate)); }
  static bool IsUsable(double rate) { return std::isfinite(rate) && rate * kMaxHalfBeat >= 0.5 && rate <= kMaxRate; }
  double UsableRate() const { return m_usable_rate > 0.0 ? m_usable_rate : kFallbackTempo / (Rate() * 60.0); }
  // half = 0.5 / (divide × m), the product rounded to a float first.
  static float HalfAt(double rate, int divide) { return 0.5f / static_cast<float>(divide * rate); }

  // Pulls the timer towards the host's position t (in beats) of this edge.
  void CorrectPhase(double t, int divide, float half)
  {
    m_beat_count = modframe::SaturatingTrunc(t);
    // Where the module believes it is within the beat.
    double e = m_pulse_count;
    if (m_pulse_out.Value() == 0.0f) e += 0.5;
    e = e - m_carry * 0.5f / half;
    e = e / divide;
    // Where the host is within the beat.
    const float f = static_cast<float>(t - std::floor(t));
    m_phase_error = static_cast<float>(f - e);
    if (m_phase_error < -0.5) m_phase_error += 1.0;
    if (m_phase_error > 0.5) m_phase_error -= 1.0;
    // Only a pulse count left above a divide just lowered puts the error beyond one wrap; it is then
    // wrapped all the way, so that one correction never moves the timer by more than half a beat.
    if (!(m_phase_error >= -0.5 && m_phase_error <= 0.5))
      m_phase_error = static_cast<float>(m_phase_error - std::floor(m_phase_error + 0.5));
    m_carry -= divide * m_phase_error * half * 2;
  }

  // Members after the base, in this order.
  HeldOutput m_tempo_out{this, kPinTempoOut};
  HeldOutput m_pulse_out{this, kPinPulseOut};
  HeldOutput m_bar_start{this, kPinBarStart};
  HeldOutput m_transport_run{this, kPinTransportRun};
  float m_phase_error = 0.0f;  // last phase error, in beats
  float m_carry = 0.0f;        // fractional timer remainder in samples, zero or negative after each edge
  int m_countdown = 0;         // samples until the next edge
  int m_pulse_count = -1;      // pulse number within the beat
  int m_beat_count = -1;       // beat number within the bar, or the host's beat right after a correction
  int m_beats_per_bar = 4;
  int16_t m_divide = 4;        // "Pulse Divide"
  double m_usable_rate = 0.0;  // beats per sample of the last usable tempo; 0 before any
};

}  // namespace

TF_DEFINE_MODULE(Tempulse, {"Tempulse2", "Tonfield Tempulse V2",
                            "Tempulse2: pulses, bar markers, tempo and transport from the host's clock.", 0x75ff50f4})

TF_MODULE_RECORD(kPins, kTempulseMeaning, kTempulseFacts)

// Wavecrate: a bank of eleven sixteen-point waves. The row chosen on "Wave" goes out as eighteen constant
// streams, D01 to D16 and the filter settings Freq and Res, which feed the Blipsaw oscillator one pin to
// one pin. The outputs change only when the choice changes, so after each change the module announces a
// one-off change on every output, writes one block size of samples and asks the host to let it sleep.
#include <algorithm>
#include <cstdint>

#include "modframe/module_export.h"
#include "wavecrate_meaning.h"

namespace {

constexpr int kPointCount = 16;
constexpr int kOutputCount = kPointCount + 2;  // D01..D16, Freq, Res
constexpr int kFirstOutputPin = 1;
constexpr int kWaveCount = 11;

// One row per list value 1 to 11: D01..D16, Freq, Res, as stream values (0.5 is 5 volts). The values that
// break a row's pattern are meant: Sine D06 and D14, Cone D15 and D16, Dbl Saw D12, and waves 10 and 11
// sharing D01 to D12.
constexpr float kWaves[kWaveCount][kOutputCount] = {
    // Sine
    {0.455f, 0.5f, 0.455f, 0.355f, 0.185f, 0.1f, -0.18f, -0.34f, -0.46f, -0.5f, -0.46f, -0.34f, -0.18f, -0.1f, 0.185f,
     0.355f, 0.05f, 0.0f},
    // Saw
    {0.0625f, 0.125f, 0.1875f, 0.25f, 0.3125f, 0.375f, 0.4375f, 0.5f, -0.4375f, -0.375f, -0.3125f, -0.25f, -0.1875f,
     -0.125f, -0.0625f, 0.0f, 0.4f, 0.0f},
    // Ramp
    {0.5f, 0.4375f, 0.375f, 0.3125f, 0.25f, 0.1875f, 0.125f, 0.0625f, 0.0f, -0.0625f, -0.125f, -0.1875f, -0.25f,
     -0.3125f, -0.375f, -0.4375f, 0.4f, 0.0f},
    // Triangle
    {0.125f, 0.25f, 0.375f, 0.5f, 0.375f, 0.25f, 0.125f, 0.0f, -0.125f, -0.25f, -0.375f, -0.5f, -0.375f, -0.25f,
     -0.125f, 0.0f, 0.25f, 0.0f},
    // Square
    {0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, -0.5f, -0.5f, -0.5f, -0.5f, -0.5f, -0.5f, -0.5f, -0.5f, 0.25f,
     0.0f},
    // Helix
    {0.455f, -0.5f, 0.455f, -0.355f, 0.185f, -0.1f, 0.18f, -0.34f, 0.46f, -0.5f, 0.46f, -0.34f, 0.18f, -0.1f, -0.185f,
     0.355f, 0.1f, 0.05f},
    // Cone
    {0.4f, -0.4f, 0.35f, -0.35f, 0.3f, -0.3f, 0.25f, -0.25f, 0.2f, -0.2f, 0.15f, -0.15f, 0.1f, -0.1f, -0.05f, -0.05f,
     0.1f, 0.05f},
    // Dbl Saw
    {0.5f, 0.375f, 0.25f, 0.125f, 0.0f, -0.125f, -0.25f, -0.375f, -0.5f, 0.375f, 0.25f, 0.135f, 0.0f, -0.125f, -0.25f,
     -0.375f, 0.25f, 0.0f},
    // Twill
    {0.235f, 0.3f, 0.315f, 0.45f, 0.42f, 0.49f, 0.15f, -0.105f, 0.03f, 0.375f, 0.455f, 0.155f, -0.37f, -0.23f, -0.02f,
     0.35f, 0.3f, 0.0f},
    // DigiRes x3
    {-0.2f, -0.5f, -0.2f, 0.2f, 0.5f, 0.2f, -0.25f, -0.5f, 0.5f, 0.2f, -0.2f, -0.5f, 0.5f, 0.2f, -0.2f, -0.5f, 0.15f,
     0.5f},
    // DigiRes x2
    {-0.2f, -0.5f, -0.2f, 0.2f, 0.5f, 0.2f, -0.25f, -0.5f, 0.5f, 0.2f, -0.2f, -0.5f, -0.2f, 0.2f, 0.5f, 0.2f, 0.15f,
     0.5f},
};

constexpr const char* kOutputLabels[kOutputCount] = {"D01", "D02", "D03", "D04", "D05", "D06", "D07", "D08",  "D09",
                                                     "D10", "D11", "D12", "D13", "D14", "D15", "D16", "Freq", "Res"};

constexpr const char* kWaveList =
    "Sine=1,Saw=2,Ramp=3,Triangle=4,Square=5,Helix=6,Cone=7,Dbl Saw=8,Twill=9,DigiRes x3=10,DigiRes x2=11";

class Wavecrate final : public TFModule_base {
 public:
  Wavecrate(HostCallback callback, void* host_data) : TFModule_base(callback, host_data) {}

  bool GetPinDescription(int index, PlugDescription* d) override
  {
    if (index == 0) {
      d->value_ptr = &m_wave;
      d->direction = DR_IN;
      d->data_type = DT_ENUM;
      d->label = "Wave";
      d->default_text = "1";
      d->range_text = kWaveList;
      return true;
    }
    if (index >= kFirstOutputPin && index < kFirstOutputPin + kOutputCount) {
      const int output = index - kFirstOutputPin;
      d->value_ptr = &m_out[output];
      d->direction = DR_OUT;
      d->data_type = DT_FSAMPLE;
      d->label = kOutputLabels[output];
      return true;
    }
    return false;
  }

  void Open() override
  {
    TFModule_base::Open();
    SetProcessRoutine(ProcessEntry<&Wavecrate::WritePoints>);
  }

  // Any change (in practice a new "Wave") is a one-off change of every output at the current clock; the
  // clock is asked anew for every pin. A host that made fewer pins than described gets announcements for
  // the pins it has.
  void OnPinStatusChange(TFPin*) override
  {
    const int last = std::min(PinCount(), kFirstOutputPin + kOutputCount);
    for (int pin = kFirstOutputPin; pin < last; ++pin) GetPin(pin)->TransmitStatus(SampleClock(), PS_ONE_CHANGE);
    m_countdown = BlockSize();
    SetProcessRoutine(ProcessEntry<&Wavecrate::WritePointsThenSleep>);
  }

  // The chosen row into every output buffer. A value outside the list writes nothing: the buffers keep what
  // they hold.
  void WritePoints(int32_t buffer_offset, int32_t sample_frames)
  {
    const int wave = m_wave;
    if (wave < 1 || wave > kWaveCount || sample_frames <= 0) return;
    const float* row = kWaves[wave - 1];
    for (int output = 0; output < kOutputCount; ++output) {
      float* __restrict out = m_out[output];
      if (out == nullptr) continue;  // a pin the host did not make has no buffer
      std::fill_n(out + buffer_offset, sample_frames, row[output]);
    }
  }

  // Writes the block, then asks to sleep once one block size of samples has gone out since the change.
  void WritePointsThenSleep(int32_t buffer_offset, int32_t sample_frames)
  {
    WritePoints(buffer_offset, sample_frames);
    // Counted in 64 bits and held at 0 once it has run out, so neither an odd block size from the host nor a
    // host that keeps calling after the request can overflow the count.
    const int64_t left = static_cast<int64_t>(m_countdown) - sample_frames;
    if (left <= 0) {
      m_countdown = 0;
      CallHost(HO_SLEEP, 0, 0, nullptr, 0.0f);
    } else {
      m_countdown = static_cast<int>(std::min<int64_t>(left, INT32_MAX));
    }
  }

 private:
  float* m_out[kOutputCount] = {};  // buffer addresses of pins 1 to 18, written by the host before each block
  int m_countdown = 0;              // samples left before the sleep request
  int16_t m_wave = 0;               // "Wave", written by the host
};

}  // namespace

TF_DEFINE_MODULE(Wavecrate, {"OKT Wavecrate 1", "OKT WaveCrate 1",
                             "OKT Wavecrate 1: eleven sixteen-point waves with filter settings for the Blipsaw "
                             "oscillator",
                             0x1875ff50, 0})

static_assert(modframe::RowCount(kWavecrateMeaning) == kFirstOutputPin + kOutputCount,
              "the meaning table has one row per pin");

// Wavecrate: a bank of eleven sixteen-point waves. The row chosen on "Wave" goes out as eighteen constant
// streams, D01 to D16 and the filter settings Freq and Res, which feed the Blipsaw oscillator one pin to
// one pin. The outputs change only when the choice changes, so after each change the module announces a
// one-off change on every output, writes one block size of samples and asks the host to let it sleep.
#include <algorithm>
#include <cstdint>

#include "modframe/dsp.h"
#include "modframe/module_export.h"
#include "modframe/module_record.h"
#include "modframe/pin_table.h"
#include "wavecrate_facts.h"
#include "wavecrate_meaning.h"

namespace {

constexpr int kPointCount = 16;
constexpr int kOutputCount = kPointCount + 2;  // D01..D16, Freq, Res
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

enum { kPinWave = 0, kPinFirstOutput = 1 };

// Stored patches address pins by index: append only.
// clang-format off
constexpr modframe::PinRow kPins[] = {
  // label   direction  type         default  range or list
  {"Wave",   DR_IN,     DT_ENUM,     "1",     "Sine=1,Saw=2,Ramp=3,Triangle=4,Square=5,Helix=6,Cone=7,Dbl Saw=8,"
                                              "Twill=9,DigiRes x3=10,DigiRes x2=11"},
  {"D01",    DR_OUT,    DT_FSAMPLE,  nullptr, nullptr},
  {"D02",    DR_OUT,    DT_FSAMPLE,  nullptr, nullptr},
  {"D03",    DR_OUT,    DT_FSAMPLE,  nullptr, nullptr},
  {"D04",    DR_OUT,    DT_FSAMPLE,  nullptr, nullptr},
  {"D05",    DR_OUT,    DT_FSAMPLE,  nullptr, nullptr},
  {"D06",    DR_OUT,    DT_FSAMPLE,  nullptr, nullptr},
  {"D07",    DR_OUT,    DT_FSAMPLE,  nullptr, nullptr},
  {"D08",    DR_OUT,    DT_FSAMPLE,  nullptr, nullptr},
  {"D09",    DR_OUT,    DT_FSAMPLE,  nullptr, nullptr},
  {"D10",    DR_OUT,    DT_FSAMPLE,  nullptr, nullptr},
  {"D11",    DR_OUT,    DT_FSAMPLE,  nullptr, nullptr},
  {"D12",    DR_OUT,    DT_FSAMPLE,  nullptr, nullptr},
  {"D13",    DR_OUT,    DT_FSAMPLE,  nullptr, nullptr},
  {"D14",    DR_OUT,    DT_FSAMPLE,  nullptr, nullptr},
  {"D15",    DR_OUT,    DT_FSAMPLE,  nullptr, nullptr},
  {"D16",    DR_OUT,    DT_FSAMPLE,  nullptr, nullptr},
  {"Freq",   DR_OUT,    DT_FSAMPLE,  nullptr, nullptr},
  {"Res",    DR_OUT,    DT_FSAMPLE,  nullptr, nullptr},
};
// clang-format on
constexpr int kPinCount = sizeof kPins / sizeof kPins[0];
static_assert(kPinCount == kPinFirstOutput + kOutputCount, "one row per output");

class Wavecrate final : public TFModule_base {
 public:
  Wavecrate(HostCallback callback, void* host_data) : TFModule_base(callback, host_data) {}

  bool GetPinDescription(int index, PlugDescription* d) override
  {
    return modframe::DescribePin(kPins, kPinCount, index, ValuePtr(index), d);
  }

  // The module's own state first (Wavecrate has none to reset), then its process routine, then the frame's
  // Open, which builds the pin table from the descriptions: no pin is touched before it.
  void Open() override
  {
    SetProcessRoutine(ProcessEntry<&Wavecrate::WritePoints>);
    TFModule_base::Open();
  }

  // Any change (in practice a new "Wave") is a one-off change of every output at the current clock; the
  // clock is asked anew for every pin. A host that made fewer pins than described gets announcements for
  // the pins it has.
  void OnPinStatusChange(TFPin*) override
  {
    const int last = std::min(PinCount(), kPinCount);
    for (int pin = kPinFirstOutput; pin < last; ++pin) GetPin(pin)->TransmitStatus(SampleClock(), PS_ONE_CHANGE);
    m_sleep.Start(BlockSize());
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
    if (m_sleep.Run(sample_frames)) CallHost(HO_SLEEP, 0, 0, nullptr, 0.0f);
  }

 private:
  void* ValuePtr(int index)
  {
    if (index == kPinWave) return &m_wave;
    if (index >= kPinFirstOutput && index < kPinCount) return &m_out[index - kPinFirstOutput];
    return nullptr;
  }

  float* m_out[kOutputCount] = {};  // buffer addresses of pins 1 to 18, written by the host before each block
  modframe::SleepCountdown m_sleep;
  int16_t m_wave = 0;  // "Wave", written by the host
};

}  // namespace

TF_DEFINE_MODULE(Wavecrate, {"OKT Wavecrate 1", "OKT WaveCrate 1",
                             "OKT Wavecrate 1: eleven sixteen-point waves with filter settings for the Blipsaw "
                             "oscillator",
                             0x1875ff50})

TF_MODULE_RECORD(kPins, kWavecrateMeaning, kWavecrateFacts)

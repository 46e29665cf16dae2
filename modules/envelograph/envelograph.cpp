// Envelograph's processing object: the four stage values from the shape, and the routines that put them
// out.
#include "envelograph.h"

#include "envelograph_facts.h"
#include "envelograph_meaning.h"
#include "modframe/gui_base.h"
#include "modframe/module_record.h"
#include "modframe/pin_table.h"

namespace envelograph {

namespace {

enum { kPinShape = 0, kPinInput = 1, kPinAttack = 2, kPinDecay = 3, kPinSustain = 4, kPinRelease = 5 };

// Stored patches address pins by index: append only. "shape" is also the panel's pin 0; "Input" gives only
// its status, its samples are never read.
// clang-format off
constexpr modframe::PinRow kPins[] = {
  // label      direction  type         default  range    flags
  {"shape",     DR_IN,     DT_TEXT,     "",      nullptr, PF_PANEL_PIN},
  {"Input",     DR_IN,     DT_FSAMPLE,  nullptr, nullptr, PF_HOST_BIT8 | PF_HOST_BIT0},
  {"Attack",    DR_OUT,    DT_FSAMPLE,  nullptr, nullptr},
  {"Decay",     DR_OUT,    DT_FSAMPLE,  nullptr, nullptr},
  {"Sustain",   DR_OUT,    DT_FSAMPLE,  nullptr, nullptr},
  {"Release",   DR_OUT,    DT_FSAMPLE,  nullptr, nullptr},
};
// clang-format on
constexpr int kPinCount = sizeof kPins / sizeof kPins[0];

// Horizontal panel units to a stage value: about 1/33.3, so that a third of the panel is a full stage.
constexpr float kStagePerUnit = 0.03003003f;
// The attack's own factor, in double precision.
constexpr double kAttackPerUnit = 0.030030030030030033;

}  // namespace

bool Envelograph::GetPinDescription(int index, PlugDescription* d)
{
  return modframe::DescribePin(kPins, kPinCount, index, ValuePtr(index), d);
}

void* Envelograph::ValuePtr(int index)
{
  switch (index) {
    case kPinShape:
      return &m_shape;
    case kPinInput:
      return &m_in;
    case kPinAttack:
      return &m_attack_out;
    case kPinDecay:
      return &m_decay_out;
    case kPinSustain:
      return &m_sustain_out;
    case kPinRelease:
      return &m_release_out;
    default:
      return nullptr;
  }
}

void Envelograph::Open()
{
  m_table = CurveTableOrOwn(*this, m_own_table);
  SetProcessRoutine(ProcessEntry<&Envelograph::ProcessPlain>);
  TFModule_base::Open();
}

void Envelograph::OnPinStatusChange(TFPin* pin)
{
  switch (pin->m_index) {
    case kPinShape:
      ReadShape();
      SelectRoutine();
      if (InputStatus() != PS_STREAMING)
        for (int out : {kPinAttack, kPinDecay, kPinSustain, kPinRelease}) TransmitStatus(out, PS_STREAMING);
      break;
    case kPinInput:
      SelectRoutine();
      TransmitStatus(kPinAttack, pin->m_status);
      break;
    default:
      break;
  }
}

void Envelograph::SelectRoutine()
{
  if (InputStatus() == PS_STREAMING) {
    SetProcessRoutine(ProcessEntry<&Envelograph::ProcessPlain>);
  } else {
    m_sleep.Start(BlockSize());
    SetProcessRoutine(ProcessEntry<&Envelograph::ProcessCounted>);
  }
}

void Envelograph::ReadShape()
{
  // Points the text does not give stay at (0, 0).
  CurvePoint points[kPoints] = {};
  ParseCurve(m_shape, points, kPoints, kDefaultText);
  ComputeStages(points);
  // The table from the points as the panel square holds them: finite whatever the text.
  CurvePoint ends[kPoints - 1];
  for (int n = 1; n < kPoints; ++n) ends[n - 1] = LimitToSquare(points[n]);
  BuildCurveTable(m_table, LimitToSquare(points[0]).Y, ends, kPoints - 1);
}

// With the panel's drag rules in force: attack is P1's distance from the left edge over 33.3, decay the
// distance from P1 to P2 over 33.3 plus 0.001, sustain the height of P3 above the bottom, release the
// distance from P3 to 99.23 over 33.3. Each lower limit also catches a value that is not a number (a text
// can give any coordinates), so all four always lie in [0, 1].
void Envelograph::ComputeStages(const CurvePoint (&p)[kPoints])
{
  m_attack = static_cast<float>(p[1].X * kAttackPerUnit);
  const double decay = p[2].X * kStagePerUnit - 0.999 + (1.0f - m_attack);
  m_sustain = static_cast<float>(1 - p[3].Y * 0.01);
  const double release = 0.98 - (p[3].X * kStagePerUnit - 2.0f);

  if (!(m_attack >= 0.05)) m_attack = 0.0f;
  if (m_attack > 0.97) m_attack = 1.0f;

  m_decay = decay >= 0.0611 ? static_cast<float>(decay) : 0.0f;
  if (m_decay > 0.91) m_decay = 1.0f;

  if (m_sustain > 0.96) m_sustain = 1.0f;
  if (!(m_sustain >= 0.065)) m_sustain = 0.0f;

  m_release = release > 0.97 ? 1.0f : static_cast<float>(release);
  if (!(m_release >= 0.05)) m_release = 0.0f;
}

int Envelograph::InputStatus()
{
  return PinCount() > kPinInput ? GetPin(kPinInput)->m_status : PS_STATIC;
}

void Envelograph::TransmitStatus(int pin, int status)
{
  if (PinCount() > pin) GetPin(pin)->TransmitStatus(SampleClock(), status);
}

void Envelograph::ProcessPlain(int32_t buffer_offset, int32_t sample_frames)
{
  if (m_attack_out == nullptr || m_decay_out == nullptr || m_sustain_out == nullptr || m_release_out == nullptr) return;
  // The host gives every output a buffer of its own, and none of them holds the values: each output is one
  // fill of a constant held in a local.
  const float values[4] = {m_attack, m_decay, m_sustain, m_release};
  float* const outputs[4] = {m_attack_out + buffer_offset, m_decay_out + buffer_offset, m_sustain_out + buffer_offset,
                             m_release_out + buffer_offset};
  for (int k = 0; k < 4; ++k) {
    float* __restrict out = outputs[k];
    const float value = values[k];
    for (int32_t i = 0; i < sample_frames; ++i) out[i] = value;
  }
}

void Envelograph::ProcessCounted(int32_t buffer_offset, int32_t sample_frames)
{
  ProcessPlain(buffer_offset, sample_frames);
  if (m_sleep.Run(sample_frames)) CallHost(HO_SLEEP, 0, 0, nullptr, 0.0f);
}

}  // namespace envelograph

TF_DEFINE_PANEL_MODULE(envelograph::Envelograph, envelograph::EnvelographPanel,
                       {"OKT Envelograph 1", "OKT Envelograph 1", "OKT Envelograph 1\nVersion 1.0", 0x1033e808,
                        MPF_PANEL_GRAPHICS})

TF_MODULE_RECORD(envelograph::kPins, kEnvelographMeaning, kEnvelographFacts)

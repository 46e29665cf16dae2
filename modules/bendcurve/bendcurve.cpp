// Bendcurve's processing object: the curve table and the shaping routines.
#include "bendcurve.h"

#include <cmath>

#include "bendcurve_facts.h"
#include "bendcurve_meaning.h"
#include "modframe/gui_base.h"
#include "modframe/module_record.h"
#include "modframe/pin_table.h"
#include "modframe/rounding.h"

namespace bendcurve {

namespace {

enum { kPinShape = 0, kPinSignalIn = 1, kPinSignalOut = 2 };

// Stored patches address pins by index: append only. "shape" is also the panel's pin 0.
// clang-format off
constexpr modframe::PinRow kPins[] = {
  // label         direction  type         default  range    flags
  {"shape",        DR_IN,     DT_TEXT,     nullptr, nullptr, PF_PANEL_PIN},
  {"Signal In",    DR_IN,     DT_FSAMPLE,  nullptr, nullptr, PF_HOST_BIT0},
  {"Signal Out",   DR_OUT,    DT_FSAMPLE,  nullptr, nullptr},
};
// clang-format on
constexpr int kPinCount = sizeof kPins / sizeof kPins[0];

// The course of the curve around P. It starts at the bottom-left corner of the panel (input −0.5 gives
// −0.5), runs straight to P and on to the top-right corner (input +0.5 gives +0.5), so that P in the centre
// passes the signal unchanged and moving P bends the curve.
constexpr float kStartLevel = 100.0f;  // Y of the bottom edge
constexpr CurvePoint kTopRight = {100.0f, 0.0f};

// The input range −0.5 … +0.5 spans entries 0 … 512.
constexpr float kInputOffset = 0.5f;
constexpr float kEntriesPerUnit = 512.0f;
constexpr int kLastEntry = modframe::kCurveTableLast;

// One sample through the table. Entries g and g + 1 are interpolated with weight r = f − g, g = floor(f);
// the caller has set the rounding toward minus infinity, under which the position and the interpolation are
// computed.
// An f that is not a number or does not fit a 32-bit integer counts as negative and reads entry 0; from
// entry 512 on, entry 513 gets weight 0.
inline float Shape(const float* table, float in)
{
  // In double precision on every target: the same wider arithmetic on both.
  const double f = (static_cast<double>(in) + kInputOffset) * kEntriesPerUnit;
  // Inside the table, 0 <= f < 512, the floor is the truncating conversion and the weight f − g is exact,
  // so the caller's rounding mode changes neither. Outside, the weight is 0 and the entry is 512 for f up
  // to the 32-bit range, 0 for the rest (below 0, beyond the range, NaN). Written as selects, not
  // branches: an overdriven input crosses the table's ends at random, and no library call is made per sample.
  const bool inside = f >= 0.0 && f < kLastEntry;
  const double within = inside ? f : 0.0;
  const int32_t floor = static_cast<int32_t>(within);
  const int32_t g = inside ? floor : (f >= kLastEntry && f < 2147483648.0 ? kLastEntry : 0);
  const double r = inside ? within - static_cast<double>(floor) : 0.0;
  const double low = table[g];
  return static_cast<float>(low + r * (static_cast<double>(table[g + 1]) - low));
}

}  // namespace

bool Bendcurve::GetPinDescription(int index, PlugDescription* d)
{
  return modframe::DescribePin(kPins, kPinCount, index, ValuePtr(index), d);
}

void* Bendcurve::ValuePtr(int index)
{
  switch (index) {
    case kPinShape:
      return &m_shape;
    case kPinSignalIn:
      return &m_in;
    case kPinSignalOut:
      return &m_out;
    default:
      return nullptr;
  }
}

void Bendcurve::Open()
{
  m_table = CurveTableOrOwn(*this, m_own_table);
  SetProcessRoutine(ProcessEntry<&Bendcurve::ProcessPlain>);
  TFModule_base::Open();
}

void Bendcurve::OnPinStatusChange(TFPin* pin)
{
  switch (pin->m_index) {
    case kPinShape:
      BuildTable();
      SelectRoutine();
      // A held input is passed once through the new curve.
      if (InputStatus() != PS_STREAMING) TransmitOutputStatus(PS_ONE_CHANGE);
      break;
    case kPinSignalIn:
      SelectRoutine();
      TransmitOutputStatus(pin->m_status);
      break;
    default:
      break;
  }
}

void Bendcurve::SelectRoutine()
{
  if (InputStatus() == PS_STREAMING) {
    SetProcessRoutine(ProcessEntry<&Bendcurve::ProcessPlain>);
  } else {
    m_sleep.Start(BlockSize());
    SetProcessRoutine(ProcessEntry<&Bendcurve::ProcessCounted>);
  }
}

void Bendcurve::BuildTable()
{
  // The text alone decides the table: P starts at (0, 0) each time, every entry up to 513 is written.
  CurvePoint p = {0.0f, 0.0f};
  ParseCurve(m_shape, &p, 1, kDefaultText);
  // A text may put P anywhere, or nowhere (not a number); the curve stays within the panel square, so every
  // entry is finite.
  const CurvePoint ends[] = {LimitToSquare(p), kTopRight};
  BuildCurveTable(m_table, kStartLevel, ends, 2);
  // Read with weight 0 only, but 0 × a non-finite value would not be 0.
  m_table[kLastEntry + 1] = m_table[kLastEntry];
}

int Bendcurve::InputStatus()
{
  return PinCount() > kPinSignalIn ? GetPin(kPinSignalIn)->m_status : PS_STATIC;
}

void Bendcurve::TransmitOutputStatus(int status)
{
  if (PinCount() > kPinSignalOut) GetPin(kPinSignalOut)->TransmitStatus(SampleClock(), status);
}

void Bendcurve::ProcessPlain(int32_t buffer_offset, int32_t sample_frames)
{
  if (m_in == nullptr || m_out == nullptr) return;
  // The host gives the output a buffer of its own, apart from the input's and the table.
  const float* __restrict in = m_in + buffer_offset;
  float* __restrict out = m_out + buffer_offset;
  const float* __restrict table = m_table;
  // The shaping arithmetic runs under rounding toward minus infinity; the caller's rounding mode is back
  // when the routine returns.
  const modframe::RoundTowardMinusInfinity rounding;
  for (int32_t i = 0; i < sample_frames; ++i) out[i] = Shape(table, in[i]);
}

void Bendcurve::ProcessCounted(int32_t buffer_offset, int32_t sample_frames)
{
  ProcessPlain(buffer_offset, sample_frames);
  if (m_sleep.Run(sample_frames)) CallHost(HO_SLEEP, 0, 0, nullptr, 0.0f);
}

}  // namespace bendcurve

TF_DEFINE_PANEL_MODULE(bendcurve::Bendcurve, bendcurve::BendcurvePanel,
                       {"OKT Bendcurve", "OKT Bendcurve",
                        "OKT Bendcurve 1.0\nA simple two-dimensional Bendcurve: drag the point to bend the signal",
                        0x90c3c95f, MPF_PANEL_GRAPHICS})

TF_MODULE_RECORD(bendcurve::kPins, kBendcurveMeaning, kBendcurveFacts)

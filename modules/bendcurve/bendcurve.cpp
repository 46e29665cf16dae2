// Bendcurve's processing object: the curve table and the shaping routines.
#include "bendcurve.h"

#include <cmath>

#include "bendcurve_meaning.h"
#include "modframe/gui_base.h"
#include "modframe/rounding.h"

namespace bendcurve {

namespace {

enum Plug { kShape = 0, kSignalIn = 1, kSignalOut = 2 };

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
  int32_t g = -1;
  double r = 0.0;
  if (f >= -2147483648.0 && f < 2147483648.0) {
    // The floor, which is what nearbyint gives under rounding toward minus infinity: the truncating
    // conversion (exact here, in any rounding mode), one less for a negative f with a fraction. Both steps
    // are exact, so the caller's rounding mode cannot change them, and no library call is made per sample.
    g = static_cast<int32_t>(f);
    double down = g;
    if (down > f) {
      down -= 1.0;
      g -= 1;
    }
    r = f - down;
  }
  if (g < 0) {
    g = 0;
    r = 0.0;
  } else if (g >= kLastEntry) {
    g = kLastEntry;
    r = 0.0;
  }
  const double low = table[g];
  return static_cast<float>(low + r * (static_cast<double>(table[g + 1]) - low));
}

}  // namespace

bool Bendcurve::GetPinDescription(int index, PlugDescription* d)
{
  switch (index) {
    case kShape:
      // Also the panel's pin 0: PF_NO_PIN with PF_KEEP_PIN (0x8500), so the processing side binds it too.
      *d = {&m_shape, DR_IN, DT_TEXT, "shape", nullptr, nullptr, 0x8500, 0};
      return true;
    case kSignalIn:
      *d = {&m_in, DR_IN, DT_FSAMPLE, "Signal In", nullptr, nullptr, 0x0001, 0};
      return true;
    case kSignalOut:
      *d = {&m_out, DR_OUT, DT_FSAMPLE, "Signal Out", nullptr, nullptr, 0, 0};
      return true;
    default:
      return false;
  }
}

void Bendcurve::Open()
{
  RequestCurveTable(*this, m_table);
  // A host without the shared block: the table lives in the object, and the module works alone.
  if (m_table == nullptr) m_table = m_own_table;
  SetProcessRoutine(ProcessEntry<&Bendcurve::ProcessPlain>);
  TFModule_base::Open();
}

void Bendcurve::OnPinStatusChange(TFPin* pin)
{
  switch (pin->m_index) {
    case kShape:
      BuildTable();
      SelectRoutine();
      // A held input is passed once through the new curve.
      if (InputStatus() != PS_STREAMING) TransmitOutputStatus(PS_ONE_CHANGE);
      break;
    case kSignalIn:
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
    m_countdown = BlockSize();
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
  return PinCount() > kSignalIn ? GetPin(kSignalIn)->m_status : PS_STATIC;
}

void Bendcurve::TransmitOutputStatus(int status)
{
  if (PinCount() > kSignalOut) GetPin(kSignalOut)->TransmitStatus(SampleClock(), status);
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
  // Counting stops at the sleep: a host that keeps calling cannot make the count overflow.
  if (m_countdown > 0) m_countdown -= sample_frames;
  if (m_countdown <= 0) CallHost(HO_SLEEP, 0, 0, nullptr, 0.0f);
}

}  // namespace bendcurve

TF_DEFINE_PANEL_MODULE(bendcurve::Bendcurve, bendcurve::BendcurvePanel,
                       {"OKT Bendcurve", "OKT Bendcurve",
                        "OKT Bendcurve 1.0\nA simple two-dimensional Bendcurve: drag the point to bend the signal",
                        static_cast<int32_t>(0x90c3c95fu), MPF_PANEL_GRAPHICS})

static_assert(modframe::RowCount(kBendcurveMeaning) == bendcurve::kSignalOut + 1,
              "the meaning table has one row per pin");

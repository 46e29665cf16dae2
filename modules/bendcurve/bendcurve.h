// Bendcurve: a wave shaper whose transfer curve the user bends by dragging one point on the panel.
//
// The processing object maps each input sample through a 513-entry table with linear interpolation; the
// panel object shows the point and lets the user drag it. The two share only the text of plug 0 "shape",
// which the host carries from the panel to the processing object.
#pragma once

#include <cstdint>

#include "modframe/curve.h"
#include "modframe/curve_panel.h"
#include "modframe/dsp.h"
#include "modframe/module_base.h"

namespace bendcurve {

// The one point P in the middle of the panel: the curve is then the identity.
inline constexpr const char* kDefaultText = "(0.0,0.0)";

class Bendcurve final : public TFModule_base {
 public:
  Bendcurve(HostCallback callback, void* host_data) : TFModule_base(callback, host_data) {}

  bool GetPinDescription(int index, PlugDescription* description) override;
  void Open() override;
  void OnPinStatusChange(TFPin* pin) override;

  void ProcessPlain(int32_t buffer_offset, int32_t sample_frames);
  void ProcessCounted(int32_t buffer_offset, int32_t sample_frames);

 private:
  void* ValuePtr(int index);
  void SelectRoutine();
  void BuildTable();
  int InputStatus();
  void TransmitOutputStatus(int status);

  float* m_in = nullptr;
  float* m_out = nullptr;
  const char* m_shape = nullptr;
  modframe::SleepCountdown m_sleep;
  float* m_table = nullptr;  // the host's block, or m_own_table
  // The table when the host provides no shared block.
  float m_own_table[modframe::kCurveTableSize] = {};
};

class BendcurvePanel final : public CurvePanel<1> {
 public:
  BendcurvePanel(HostCallback callback, void* host_data);

  void Paint(HDC dc, PanelInfo* info) override;
};

}  // namespace bendcurve

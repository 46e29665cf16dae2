// Envelograph: the user draws an attack-decay-sustain-release shape with five points on the panel, and
// the module puts out four control values, one per stage.
//
// P0 is the start (bottom left), P1 the attack peak, P2 the end of the decay, P3 the end of the sustain
// and P4 the end (bottom right). The panel keeps the points where that reading of the shape holds; the
// processing object turns the text of plug 0 "shape", which the host carries from the panel, into the
// stage values.
#pragma once

#include <cstdint>

#include "modframe/curve.h"
#include "modframe/curve_panel.h"
#include "modframe/dsp.h"
#include "modframe/module_base.h"

namespace envelograph {

inline constexpr int kPoints = 5;
// P0 = (0, 100), P1 = (10, 10), P2 = (50, 50), P3 = (80, 50), P4 = (100, 100).
inline constexpr const char* kDefaultText = "(-5.0,-5.0)(-4.0,4.0)(-0.0,-0.0)(3.0,0.0)(5.0,-5.0)";

class Envelograph final : public TFModule_base {
 public:
  Envelograph(HostCallback callback, void* host_data) : TFModule_base(callback, host_data) {}

  bool GetPinDescription(int index, PlugDescription* description) override;
  void Open() override;
  void OnPinStatusChange(TFPin* pin) override;

  void ProcessPlain(int32_t buffer_offset, int32_t sample_frames);
  void ProcessCounted(int32_t buffer_offset, int32_t sample_frames);

 private:
  void* ValuePtr(int index);
  void SelectRoutine();
  void ReadShape();
  void ComputeStages(const CurvePoint (&points)[kPoints]);
  int InputStatus();
  void TransmitStatus(int pin, int status);

  float* m_in = nullptr;  // only its status is used
  float* m_attack_out = nullptr;
  float* m_decay_out = nullptr;
  float* m_sustain_out = nullptr;
  float* m_release_out = nullptr;
  const char* m_shape = nullptr;
  modframe::SleepCountdown m_sleep;
  float* m_table = nullptr;  // the host's block, or m_own_table
  float m_attack = 0.0f;
  float m_decay = 0.0f;
  float m_sustain = 0.0f;
  float m_release = 0.0f;
  // The table when the host provides no shared block.
  float m_own_table[modframe::kCurveTableSize] = {};
};

class EnvelographPanel final : public CurvePanel<kPoints> {
 public:
  EnvelographPanel(HostCallback callback, void* host_data);

  void Paint(HDC dc, PanelInfo* info) override;

 protected:
  void LimitDrag(int n, float& x, float& y) override;
  void CouplePoints(int n) override;
  void OnPicked(int n) override;

 private:
  float m_decay_offset = 0.0f;  // P2.X − P1.X when P1 was picked
};

}  // namespace envelograph

// The UI's side of a module with a panel: the module library loaded once more in the UI's process, one
// processing object of its own in a host stand-in of its own (never the plug-in's: the UI and the DSP meet
// only through the host's messages), and the module's panel object on it, painting through the GDI stand-in.
//
// The texts the panel writes (GH_SET_PIN_TEXT) are found by comparing after each mouse action; the caller
// sends them to the plug-in. Texts from the plug-in come in through SetText, as the host's GO_PIN_CHANGED.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "measured_curve.h"
#include "port_layout.h"
#include "tfhost/host.h"
#include "tfhost/library.h"
#include "tfhost/panel.h"

namespace tflv2ui {

class PanelModel {
 public:
  // The painting's size when the panel asks for none: the size `tfhost panel` paints by default.
  static constexpr int kDefaultWidth = 200;
  static constexpr int kDefaultHeight = 200;
  // The background the panel paints on: black, as `tfhost panel` paints it.
  static constexpr uint32_t kBackground = 0x000000;

  // Loads <bundle>/<deliverable>.so. Null, with the reason, when it is missing, has no panel or refuses one.
  static std::unique_ptr<PanelModel> Create(const std::string& deliverable, const std::string& bundle,
                                            std::string* error);
  PanelModel(const PanelModel&) = delete;
  PanelModel& operator=(const PanelModel&) = delete;

  int Width() const { return m_panel->Area().width; }
  int Height() const { return m_panel->Area().height; }
  const tflv2::PortLayout& Layout() const { return m_layout; }

  // The text parameters, in the layout's order.
  size_t TextCount() const { return m_layout.texts.size(); }
  std::string Text(size_t text) const;
  // A text from the plug-in: false when the panel has it already.
  bool SetText(size_t text, const std::string& value);

  // Mouse actions at panel pixels; the answer lists the texts the panel changed.
  std::vector<size_t> MouseDown(int x, int y);
  std::vector<size_t> MouseMove(int x, int y);
  std::vector<size_t> MouseUp(int x, int y);

  tfhost::Image Paint();
  MeasuredCurve Measure();

 private:
  PanelModel() = default;
  int PanelPinOf(size_t text) const;
  template <class Action>
  std::vector<size_t> Changes(Action action);

  std::unique_ptr<tfhost::Library> m_library;
  tflv2::PortLayout m_layout;
  std::unique_ptr<tfhost::Host> m_host;
  tfhost::Instance* m_instance = nullptr;
  std::unique_ptr<tfhost::Panel> m_panel;
};

}  // namespace tflv2ui

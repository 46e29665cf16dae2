// One LV2 UI instance of a module with a panel: the panel model, its window, and the messages with the
// plug-in through the host (patch:Set of the curve text on the control port; patch:Set told back on the
// notify port, for a change made anywhere: this UI, the host, a state or a preset).
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "lv2/log/logger.h"
#include "lv2/ui/ui.h"
#include "lv2/urid/urid.h"
#include "panel_model.h"
#include "x11_window.h"

namespace tflv2ui {

class PanelUi : public X11Window::Listener {
 public:
  // Null, with the reason logged through the host's log (else on standard error), when the module or the
  // window cannot be had: the host goes on without this UI.
  static std::unique_ptr<PanelUi> Create(const std::string& plugin_uri, const std::string& bundle,
                                         LV2UI_Write_Function write, LV2UI_Controller controller, LV2UI_Widget* widget,
                                         const LV2_Feature* const* features);

  void PortEvent(uint32_t port, uint32_t size, uint32_t format, const void* buffer);
  int Idle();
  int Resize(int width, int height);

  void Press(int x, int y) override;
  void Drag(int x, int y) override;
  void Release(int x, int y) override;

 private:
  PanelUi() = default;
  void Refresh();
  void Send(const std::vector<size_t>& texts);
  void SendObject(LV2_URID type, size_t text);

  LV2UI_Write_Function m_write = nullptr;
  LV2UI_Controller m_controller = nullptr;
  LV2_URID_Map* m_map = nullptr;
  LV2_Log_Logger m_logger{};
  struct {
    LV2_URID event_transfer = 0, atom_object = 0, atom_blank = 0, atom_urid = 0, atom_string = 0, patch_set = 0,
             patch_get = 0, patch_property = 0, patch_value = 0;
    std::vector<LV2_URID> texts;
  } m_urids;
  std::unique_ptr<PanelModel> m_model;
  std::unique_ptr<X11Window> m_window;
  int m_scale = 1;
  bool m_changed = false;  // the panel changed its text since the window was last painted
  // Per text: what this UI sent and the plug-in has not told back yet. Its own texts coming back are not
  // applied again (a drag would jump back to where it was a moment before).
  std::vector<std::deque<std::string>> m_sent;
};

}  // namespace tflv2ui

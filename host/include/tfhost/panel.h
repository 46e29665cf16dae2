// Panel objects in the host stand-in: a module instance's panel object created beside its processing
// object, the host's side of the panel calls, painting into pictures and replaying the mouse.
//
// The panel and the processing object never meet: the panel writes its curve text into panel pin n (the
// module's plug n, in this system only plug 0 "shape"), the host delivers it to the processing object at
// the next block, and changes made on the host side reach the panel as GO_PIN_CHANGED.
//
// Typical use:
//   tfhost::Instance* shaper = host.Add(*library);
//   host.Open();
//   auto panel = tfhost::Panel::Create(*shaper, &error);
//   panel->Open();
//   panel->Drag({{50, 50}, {60, 40}});         // press, move, release at panel pixels
//   host.RunBlock();                           // the processing object now has the new text
//   tfhost::Image picture = panel->Paint(RGB(0, 0, 0));
//   tfhost::SavePng(picture, "shaper.png", &error);
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "modframe/abi.h"
#include "tfhost/host.h"

namespace tfhost {

// A painted panel: row-major RGBA bytes, top row first.
struct Image {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> rgba;

  // The pixel as a Windows COLORREF (0x00BBGGRR); 0xFFFFFFFF outside the image.
  uint32_t Pixel(int x, int y) const;
};

// Writes the image as an 8-bit RGBA PNG file. Needs libpng (native builds); elsewhere answers false.
bool SavePng(const Image& image, const std::string& path, std::string* error);

// A device context on a canvas of its own: the GDI stand-in's canvas on Linux, a memory device context
// with a 32-bit DIB section on Windows (real GDI).
class Canvas {
 public:
  // Null, with the reason, when the size is not positive or GDI refuses.
  static std::unique_ptr<Canvas> Create(int width, int height, uint32_t background, std::string* error = nullptr);
  ~Canvas();
  Canvas(const Canvas&) = delete;
  Canvas& operator=(const Canvas&) = delete;

  // The device context as GO_PAINT carries it.
  tf_word DeviceContext() const;
  int Width() const { return m_width; }
  int Height() const { return m_height; }
  Image Read() const;
  // How many of the device context's pen and brush selections differ from those it was created with.
  int ForeignSelections() const;

 private:
  Canvas() = default;
  struct Native;
  Native* m_native = nullptr;
  int m_width = 0;
  int m_height = 0;
};

// Pens and brushes created and not yet deleted in this process; -1 where the platform does not tell (only
// the Linux stand-in counts them).
int LiveGdiObjects();

// What one paint call left behind.
struct PaintReport {
  int objects_left = 0;     // pens and brushes the call created and did not delete (Linux only)
  int selections_left = 0;  // pen and brush selections it did not put back
  bool Clean() const { return objects_left == 0 && selections_left == 0; }
};

class Panel {
 public:
  // One GH_ call the panel made.
  struct Call {
    int32_t opcode;
    tf_word index;
    tf_word value;
    std::string text;  // GH_SET_PIN_TEXT
  };

  // Creates the panel object of `instance` (makeModule with process type 2 and the panel's own callback).
  // Null, with the reason, when the library reports no panel graphics or refuses. The instance must stay
  // in its host as long as the panel is used.
  static std::unique_ptr<Panel> Create(Instance& instance, std::string* error = nullptr);
  // Closes the panel object (GO_CLOSE).
  ~Panel();
  Panel(const Panel&) = delete;
  Panel& operator=(const Panel&) = delete;

  // GO_OPEN; the panel reads its pins.
  void Open(bool flag = true);

  // The panel area of paint and mouse calls; until set, the size the panel asked for (GH_SET_SIZE), else
  // 100 × 100.
  void SetArea(int width, int height);
  PanelInfo Area() const { return m_info; }
  // What the panel asked for at construction: GH_SET_SIZE (width, height) and GH_SET_STYLE.
  int RequestedWidth() const { return m_requested_width; }
  int RequestedHeight() const { return m_requested_height; }
  tf_word Style() const { return m_style; }

  // Text of panel pin n; it starts as the instance's text of the plug n.
  std::string PinText(int pin) const;
  // A change of the pin on the host's side (a user typing, a patch loading): the processing object gets
  // it at the next block, the panel at once (GO_PIN_CHANGED).
  void SetPinText(int pin, const std::string& text);

  // Paints the whole area into a new canvas filled with `background` (0x00BBGGRR).
  Image Paint(uint32_t background, PaintReport* report = nullptr);

  // Mouse actions at panel pixels.
  void MouseDown(int x, int y);
  void MouseMove(int x, int y);
  void MouseUp(int x, int y);
  // Press at the first position, move to each of the others in turn, release at the last one.
  void Drag(const std::vector<std::pair<int, int>>& path);

  bool MouseCaptured() const { return m_captured; }
  int Invalidations() const { return m_invalidations; }
  const std::vector<Call>& Calls() const { return m_calls; }
  void ClearCalls() { m_calls.clear(); }

  PanelDescriptor* Descriptor() const { return m_descriptor; }
  tf_word Dispatch(int32_t opcode, tf_word index, tf_word value, void* ptr, float opt);

 private:
  Panel() = default;
  static tf_word Callback(void* descriptor, int32_t opcode, tf_word index, tf_word value, void* ptr, float opt);
  tf_word Answer(int32_t opcode, tf_word index, tf_word value, void* ptr);
  // The host pin of plug n, or -1.
  int HostPinOf(int panel_pin) const;
  // The text as it stands, and as the processing object will receive it.
  void StoreText(int panel_pin, const std::string& text);

  Instance* m_instance = nullptr;
  PanelDescriptor* m_descriptor = nullptr;
  PanelInfo m_info{100, 100};
  bool m_area_set = false;
  int m_requested_width = 0;
  int m_requested_height = 0;
  tf_word m_style = 0;
  std::map<int, std::string> m_pin_texts;
  bool m_captured = false;
  int m_invalidations = 0;
  std::vector<Call> m_calls;
};

}  // namespace tfhost

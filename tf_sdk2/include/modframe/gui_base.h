// TFGUI_base: the base class of a module's panel object, the second object that panel modules create
// beside their processing object (makeModule with process type 2).
//
// The host reaches the panel only through its PanelDescriptor: it hands it a device context to paint into,
// the mouse, and notifications that a panel pin's text changed. The panel reaches the host only through
// tfaudioMaster, to invalidate, capture the mouse and read and write panel pin texts. It holds no pointer
// to the processing object; the two share the text of panel pin 0, which the host carries between them.
//
// A panel module declares both objects with
//
//   TF_DEFINE_PANEL_MODULE(Shaper, ShaperPanel, {"OKT Shaper", "OKT Shaper", "about", 0x12345678,
//                                                MPF_PANEL_GRAPHICS})
//
// Panels are not real-time code: they may allocate (without throwing) and build texts freely.
#pragma once

#include <cstdint>
#include <new>

#include "modframe/abi.h"
#include "modframe/float_convert.h"
#include "modframe/gdi.h"
#include "modframe/module_export.h"
#include "modframe/text.h"

class TFGUI_base;

// Names one panel pin of a panel object; a temporary, as the host hands it to OnPinChanged.
struct GuiPin {
  int32_t index;
  TFGUI_base* owner;

  // A copy of the pin's current text (GH_GET_PIN_TEXT). A host that answers with no text gives the empty
  // text.
  modframe::OwnedText GetText() const;
  // Hands the text to the host (GH_SET_PIN_TEXT), which copies it during the call. A null or empty text is
  // passed as an empty zero-terminated string, never as a null address.
  void SetText(const char* text) const;
  void SetText(const modframe::OwnedText& text) const { SetText(text.c_str()); }
};

class TFGUI_base {
 public:
  TFGUI_base(HostCallback callback, void* host_data);
  TFGUI_base(const TFGUI_base&) = delete;
  TFGUI_base& operator=(const TFGUI_base&) = delete;

  // Virtual operations, in the order of their slots. The base versions do nothing.
  virtual ~TFGUI_base();
  virtual tf_word Dispatch(int32_t opcode, tf_word index, tf_word value, void* ptr, float opt);
  virtual void Open(bool flag);
  virtual void Close();
  // dc is valid for this call only; info's first two words are the panel's width and height in pixels.
  virtual void Paint(HDC dc, PanelInfo* info);
  // `at` is in panel pixels (origin top left, y downwards). `flags` is the host's word, passed through
  // untouched (the bits of the call's float argument); no panel of this system reads it.
  virtual void OnMouseDown(PanelInfo* info, uint32_t flags, POINT at);
  virtual void OnMouseUp(PanelInfo* info, uint32_t flags, POINT at);
  virtual void OnMouseMove(PanelInfo* info, uint32_t flags, POINT at);
  virtual void OnCall8(void* ptr);
  virtual void OnCall9(uint32_t opt);
  virtual bool OnQuery10();
  virtual void OnCall11(int index);
  virtual void OnCall12(int index);
  virtual void OnCall6(int value, int index, void* ptr);
  virtual void OnPinChanged(GuiPin* pin);

  // Calls to the host.
  tf_word CallHost(int32_t opcode, tf_word index, tf_word value, void* ptr, float opt);
  void Invalidate();
  void CaptureMouse(PanelInfo* info);
  void ReleaseMouse(PanelInfo* info);
  bool IsMouseCaptured(PanelInfo* info);
  GuiPin GetGuiPin(int index) { return GuiPin{index, this}; }

  PanelDescriptor* Descriptor() { return &m_descriptor; }

  // The descriptor's dispatch entry: calls Dispatch on the descriptor's object.
  static tf_word DispatchEntry(PanelDescriptor* descriptor, int32_t opcode, tf_word index, tf_word value, void* ptr,
                               float opt);

 protected:
  HostCallback tfaudioMaster;  // given at construction; required
  PanelDescriptor m_descriptor;
};

namespace modframe {

// A pixel position from a coordinate already multiplied by its scale factor: add 0.5, truncate.
inline int RoundPixel(float value)
{
  return TruncToInt(value + 0.5f);
}

// GDI takes coordinates of at most 27 bits and a sign on every Windows version.
inline constexpr int kGdiCoordinateLimit = (1 << 27) - 1;

// A pixel position kept within the coordinates GDI takes. Points read from a text may lie anywhere: such a
// point still draws as a line leaving the panel, and the few pixels a drawing adds to its position cannot
// overflow. Positions on and near the panel are unchanged.
inline int LimitPixel(int position)
{
  if (position > kGdiCoordinateLimit) return kGdiCoordinateLimit;
  if (position < -kGdiCoordinateLimit) return -kGdiCoordinateLimit;
  return position;
}

// The factors from curve units (0 to 100) to pixels: width × 0.01 and height × 0.01.
struct PanelScale {
  float w;
  float h;
};
inline PanelScale ScaleOf(const PanelInfo* info)
{
  return PanelScale{static_cast<float>(info->width) * 0.01f, static_cast<float>(info->height) * 0.01f};
}

template <class Panel>
PanelDescriptor* MakePanelObject(HostCallback callback, void* host_data)
{
  Panel* panel = new (std::nothrow) Panel(callback, host_data);
  return panel == nullptr ? nullptr : panel->Descriptor();
}

}  // namespace modframe

// Like TF_DEFINE_MODULE, for a module with a panel object: makeModule answers process type 1 with the
// processing object and process type 2 with the panel object (both constructed with the callback and
// host_data). The identity's flags should be MPF_PANEL_GRAPHICS.
#define TF_DEFINE_PANEL_MODULE(ModuleClass, PanelClass, ...)                                                    \
  TF_DEFINE_MODULE_IDENTITY(__VA_ARGS__)                                                                        \
  extern "C" TF_EXPORT ModuleDescriptor* makeModule(int32_t index, int32_t process_type, HostCallback callback, \
                                                    void* host_data)                                            \
  {                                                                                                             \
    if (index != 0) return nullptr;                                                                             \
    if (process_type == PT_PROCESSING) return modframe::MakeProcessingObject<ModuleClass>(callback, host_data); \
    if (process_type == PT_PANEL_GRAPHICS)                                                                      \
      return reinterpret_cast<ModuleDescriptor*>(modframe::MakePanelObject<PanelClass>(callback, host_data));   \
    return nullptr;                                                                                             \
  }

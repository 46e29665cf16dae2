/*
 * Links a panel object to its host in both directions. The host calls DispatchEntry with the
 * descriptor; its object field leads back to the panel, and Dispatch unpacks the general arguments
 * for one handler per opcode. The handlers here are empty defaults, so a panel replaces just those
 * it needs. Requests the other way, including the pin text calls of GuiPin, go through CallHost,
 * which passes the same descriptor to identify the panel.
 */
#include "modframe/gui_base.h"

#include <bit>
#include <cstring>

TFGUI_base::TFGUI_base(HostCallback callback, void* host_data) : tfaudioMaster(callback)
{
  std::memset(&m_descriptor, 0, sizeof m_descriptor);
  m_descriptor.magic = static_cast<int32_t>(TF_PANEL_MAGIC);
  m_descriptor.version = 1;
  m_descriptor.dispatch = &DispatchEntry;
  m_descriptor.host_data = host_data;
  // Stored as a TFGUI_base pointer because DispatchEntry casts the void pointer back to exactly
  // that type.
  m_descriptor.object = static_cast<void*>(this);
}

TFGUI_base::~TFGUI_base() = default;

tf_word TFGUI_base::Dispatch(int32_t opcode, tf_word index, tf_word value, void* ptr, float opt)
{
  auto* info = static_cast<PanelInfo*>(ptr);
  const POINT at{static_cast<LONG>(index), static_cast<LONG>(value)};
  // The bits of the float are taken, not its value: an opt of 1.0f arrives as 0x3F800000.
  const uint32_t word = std::bit_cast<uint32_t>(opt);
  switch (opcode) {
    case GO_OPEN:
      // Only an index of exactly 1 gives true; other nonzero values count as false.
      Open(index == 1);
      return 0;
    case GO_CLOSE:
      Close();
      // The descriptor is a member and goes with the object, so nothing after this may touch
      // either; the answer is a constant.
      delete this;
      return 1;
    case GO_PAINT:
      Paint(reinterpret_cast<HDC>(index), info);
      return 0;
    case GO_MOUSE_DOWN:
      OnMouseDown(info, word, at);
      return 0;
    case GO_MOUSE_UP:
      OnMouseUp(info, word, at);
      return 0;
    case GO_MOUSE_MOVE:
      OnMouseMove(info, word, at);
      return 0;
    case GO_CALL_6:
      // The handler takes value first and index second, the reverse of the order in which they
      // arrive here.
      OnCall6(static_cast<int>(value), static_cast<int>(index), ptr);
      return 0;
    case GO_PIN_CHANGED: {
      // This pin lives on the stack, so a handler must not keep the pointer past its return.
      GuiPin pin{static_cast<int32_t>(index), this};
      OnPinChanged(&pin);
      return 0;
    }
    case GO_CALL_8:
      OnCall8(ptr);
      return 0;
    case GO_CALL_9:
      OnCall9(word);
      return 0;
    case GO_QUERY_10:
      return OnQuery10() ? 1 : 0;
    case GO_CALL_11:
      OnCall11(static_cast<int>(index));
      return 0;
    case GO_CALL_12:
      OnCall12(static_cast<int>(index));
      return 0;
    default:
      return 0;
  }
}

void TFGUI_base::Open(bool) {}
void TFGUI_base::Close() {}
void TFGUI_base::Paint(HDC, PanelInfo*) {}
void TFGUI_base::OnMouseDown(PanelInfo*, uint32_t, POINT) {}
void TFGUI_base::OnMouseUp(PanelInfo*, uint32_t, POINT) {}
void TFGUI_base::OnMouseMove(PanelInfo*, uint32_t, POINT) {}
void TFGUI_base::OnCall8(void*) {}
void TFGUI_base::OnCall9(uint32_t) {}
bool TFGUI_base::OnQuery10()
{
  return false;
}
void TFGUI_base::OnCall11(int) {}
void TFGUI_base::OnCall12(int) {}
void TFGUI_base::OnCall6(int, int, void*) {}
void TFGUI_base::OnPinChanged(GuiPin*) {}

tf_word TFGUI_base::CallHost(int32_t opcode, tf_word index, tf_word value, void* ptr, float opt)
{
  return tfaudioMaster(&m_descriptor, opcode, index, value, ptr, opt);
}

void TFGUI_base::Invalidate()
{
  CallHost(GH_INVALIDATE, 0, 0, nullptr, 0.0f);
}

void TFGUI_base::CaptureMouse(PanelInfo* info)
{
  CallHost(GH_CAPTURE_MOUSE, 0, 0, info, 0.0f);
}

void TFGUI_base::ReleaseMouse(PanelInfo* info)
{
  CallHost(GH_RELEASE_MOUSE, 0, 0, info, 0.0f);
}

bool TFGUI_base::IsMouseCaptured(PanelInfo* info)
{
  return CallHost(GH_IS_MOUSE_CAPTURED, 0, 0, info, 0.0f) != 0;
}

tf_word TFGUI_base::DispatchEntry(PanelDescriptor* descriptor, int32_t opcode, tf_word index, tf_word value, void* ptr,
                                  float opt)
{
  if (descriptor == nullptr || descriptor->object == nullptr) return 0;
  return static_cast<TFGUI_base*>(descriptor->object)->Dispatch(opcode, index, value, ptr, opt);
}

modframe::OwnedText GuiPin::GetText() const
{
  const tf_word answer = owner->CallHost(GH_GET_PIN_TEXT, index, 0, nullptr, 0.0f);
  const char* text = reinterpret_cast<const char*>(answer);
  // A null answer becomes an empty view, since a string_view must not be built from a null
  // pointer.
  return modframe::OwnedText(text != nullptr ? std::string_view(text) : std::string_view());
}

void GuiPin::SetText(const char* text) const
{
  static const char kEmpty[] = "";
  owner->CallHost(GH_SET_PIN_TEXT, index, 0, const_cast<char*>(text != nullptr ? text : kEmpty), 0.0f);
}

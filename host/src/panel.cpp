/*
 * Creates a module's panel object, sends it opcodes through Dispatch and answers what it calls
 * back with. Pin texts live in one map keyed by description index: it is filled from the instance
 * at creation, and StoreText then writes each change both there and to the host. Painting and
 * mouse calls share one area, set by SetArea or by the panel's own size request, so a size must be
 * known before Paint. The panel keeps a plain pointer to its instance, which must outlive it.
 */
#include "tfhost/panel.h"

namespace tfhost {

std::unique_ptr<Panel> Panel::Create(Instance& instance, std::string* error)
{
  std::string ignored;
  if (error == nullptr) error = &ignored;
  const Library& library = instance.GetLibrary();
  // The flags are compared with the whole mask, so having just some of its bits is not enough.
  if (library.Kind() != Interface::kCurrent || (library.Info().flags & MPF_PANEL_GRAPHICS) != MPF_PANEL_GRAPHICS) {
    *error = library.Path() + ": the module reports no panel graphics";
    return nullptr;
  }
  std::unique_ptr<Panel> panel(new Panel());
  panel->m_instance = &instance;
  // The texts are in place before makeModule, so a callback made during creation can already read
  // them. Pins with a negative description index have no number on the panel's side and are left
  // out.
  for (int pin = 0; pin < instance.PinCount(); ++pin) {
    const PinDescription& d = instance.PinAt(pin).Description();
    if (d.data_type == DT_TEXT && d.description_index >= 0)
      panel->m_pin_texts[d.description_index] = instance.TextValue(pin);
  }
  // The panel's host_data is the Panel itself: its callback finds it in the descriptor.
  ModuleDescriptor* made = library.MakeEntry()(0, PT_PANEL_GRAPHICS, &Panel::Callback, panel.get());
  // On this path m_descriptor is still null, so destroying the panel on return sends no GO_CLOSE.
  if (made == nullptr) {
    *error = library.Path() + ": makeModule refused to create a panel object";
    return nullptr;
  }
  panel->m_descriptor = reinterpret_cast<PanelDescriptor*>(made);
  if (panel->m_descriptor->magic != static_cast<int32_t>(TF_PANEL_MAGIC)) {
    *error = library.Path() + ": makeModule answered process type 2 with a record that is not a panel descriptor";
    panel->m_descriptor = nullptr;  // of unknown kind: not closed as a panel
    return nullptr;
  }
  return panel;
}

Panel::~Panel()
{
  if (m_descriptor != nullptr) Dispatch(GO_CLOSE, 0, 0, nullptr, 0.0f);
}

tf_word Panel::Dispatch(int32_t opcode, tf_word index, tf_word value, void* ptr, float opt)
{
  PanelDescriptor* descriptor = m_descriptor;
  if (descriptor == nullptr) return 0;
  // The member is cleared before the call, which goes through the local copy. A callback arriving
  // during the close therefore cannot dispatch into the object again; it gets 0 from the check
  // above.
  if (opcode == GO_CLOSE) m_descriptor = nullptr;  // gone once the call returns
  return descriptor->dispatch(descriptor, opcode, index, value, ptr, opt);
}

void Panel::Open(bool flag)
{
  Dispatch(GO_OPEN, flag ? 1 : 0, 0, nullptr, 0.0f);
}

// Once an area is set here, a later GH_SET_SIZE is recorded as a request but no longer changes it.
void Panel::SetArea(int width, int height)
{
  m_info = PanelInfo{width, height};
  m_area_set = true;
}

std::string Panel::PinText(int pin) const
{
  const auto found = m_pin_texts.find(pin);
  return found == m_pin_texts.end() ? std::string() : found->second;
}

// Translates a panel's pin number, the description index, into the instance's pin number; the two
// can differ. The first match wins, and -1 means the instance has no such pin.
int Panel::HostPinOf(int panel_pin) const
{
  for (int pin = 0; pin < m_instance->PinCount(); ++pin)
    if (m_instance->PinAt(pin).Description().description_index == panel_pin) return pin;
  return -1;
}

// The text is kept even when no host pin matches, so the panel can still read back what it stored.
void Panel::StoreText(int panel_pin, const std::string& text)
{
  m_pin_texts[panel_pin] = text;
  const int pin = HostPinOf(panel_pin);
  if (pin >= 0) m_instance->GetHost().SetText(m_instance, pin, text);
}

void Panel::SetPinText(int pin, const std::string& text)
{
  // Stored first, because the panel may fetch the text with GH_GET_PIN_TEXT while it handles the
  // notice.
  StoreText(pin, text);
  Dispatch(GO_PIN_CHANGED, pin, 0, nullptr, 0.0f);
}

Image Panel::Paint(uint32_t background, PaintReport* report)
{
  std::unique_ptr<Canvas> canvas = Canvas::Create(m_info.width, m_info.height, background);
  if (canvas == nullptr) return Image{};
  // Counted after the canvas exists and again before it is destroyed, so the canvas's own objects
  // cancel out and the difference is what the paint call left. A negative count means none is
  // available, and 0 is reported.
  const int objects_before = LiveGdiObjects();
  Dispatch(GO_PAINT, canvas->DeviceContext(), 0, &m_info, 0.0f);
  if (report != nullptr) {
    const int objects_after = LiveGdiObjects();
    report->objects_left = objects_before < 0 ? 0 : objects_after - objects_before;
    report->selections_left = canvas->ForeignSelections();
  }
  return canvas->Read();
}

void Panel::MouseDown(int x, int y)
{
  Dispatch(GO_MOUSE_DOWN, x, y, &m_info, 0.0f);
}

void Panel::MouseMove(int x, int y)
{
  Dispatch(GO_MOUSE_MOVE, x, y, &m_info, 0.0f);
}

void Panel::MouseUp(int x, int y)
{
  Dispatch(GO_MOUSE_UP, x, y, &m_info, 0.0f);
}

// Points A, B, C give down at A, moves to B and C, then up at C; a single point gives a down and
// an up in the same place.
void Panel::Drag(const std::vector<std::pair<int, int>>& path)
{
  if (path.empty()) return;
  MouseDown(path.front().first, path.front().second);
  for (size_t i = 1; i < path.size(); ++i) MouseMove(path[i].first, path[i].second);
  MouseUp(path.back().first, path.back().second);
}

tf_word Panel::Callback(void* descriptor, int32_t opcode, tf_word index, tf_word value, void* ptr, float)
{
  // The descriptor keeps makeModule's host_data for the host: the Panel that asked for it.
  auto* d = static_cast<PanelDescriptor*>(descriptor);
  if (d == nullptr || d->magic != static_cast<int32_t>(TF_PANEL_MAGIC) || d->host_data == nullptr) return 0;
  return static_cast<Panel*>(d->host_data)->Answer(opcode, index, value, ptr);
}

tf_word Panel::Answer(int32_t opcode, tf_word index, tf_word value, void* ptr)
{
  // Recorded before it is acted on, so callbacks raised by the Dispatch below come after it in the
  // list. The text is copied into the record.
  Call call{opcode, index, value, {}};
  if (opcode == GH_SET_PIN_TEXT && ptr != nullptr) call.text = static_cast<const char*>(ptr);
  m_calls.push_back(call);
  switch (opcode) {
    case GH_INVALIDATE:
      ++m_invalidations;
      return 0;
    case GH_SET_SIZE:
      m_requested_width = static_cast<int>(index);
      m_requested_height = static_cast<int>(value);
      // The panel's wish sets the area only while the caller has set none; a size that is not
      // positive is recorded but not used.
      if (!m_area_set && index > 0 && value > 0) m_info = PanelInfo{m_requested_width, m_requested_height};
      return 0;
    case GH_SET_STYLE:
      m_style = index;
      return 0;
    case GH_SET_PIN_TEXT: {
      const int pin = static_cast<int>(index);
      // A null pointer stores an empty text.
      StoreText(pin, ptr != nullptr ? static_cast<const char*>(ptr) : "");
      // Like the host, tell the panel at once; a panel that wrote the text itself ignores the echo.
      Dispatch(GO_PIN_CHANGED, pin, 0, nullptr, 0.0f);
      return 0;
    }
    // Looking up an unknown index adds an empty entry, so the panel gets an empty string rather
    // than null.
    case GH_GET_PIN_TEXT: {
      // Valid until the text changes; the panel copies it at once.
      return reinterpret_cast<tf_word>(m_pin_texts[static_cast<int>(index)].c_str());
    }
    case GH_CAPTURE_MOUSE:
      // Capture is just a flag for the panel to query; the mouse methods send their opcodes
      // whether or not it is set.
      m_captured = true;
      return 0;
    case GH_RELEASE_MOUSE:
      m_captured = false;
      return 0;
    case GH_IS_MOUSE_CAPTURED:
      return m_captured ? 1 : 0;
    default:
      return 0;
  }
}

}  // namespace tfhost

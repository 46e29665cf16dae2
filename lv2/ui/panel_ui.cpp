/*
 * Connects the panel's window to the plug-in by way of the host. Idle pumps the window, whose
 * mouse events go through the model to Send, which writes each changed text as a patch:Set and
 * remembers it in m_sent. PortEvent takes the plug-in's texts and uses m_sent to tell echoes from
 * real changes. The text URIDs, the m_sent queues and the layout's texts share one index.
 */
#include "panel_ui.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "bundle_names.h"
#include "lv2/atom/forge.h"
#include "lv2/atom/util.h"
#include "lv2/options/options.h"
#include "lv2/patch/patch.h"

namespace tflv2ui {

namespace {

// Texts sent and not yet told back, at most: a host that never tells them back costs no more.
constexpr size_t kMostUnanswered = 64;
// The measured curve's size beside the painting, in unscaled pixels (taller than a small panel, so that its
// axes can be read).
constexpr int kPlotWidth = 400;
constexpr int kPlotHeight = 240;

// Null means either that the feature is absent or that it carries no data; callers treat both
// alike. A null feature array is accepted.
const void* FindFeature(const LV2_Feature* const* features, const char* uri)
{
  for (const LV2_Feature* const* f = features; f != nullptr && *f != nullptr; ++f)
    if (std::strcmp((*f)->URI, uri) == 0) return (*f)->data;
  return nullptr;
}

}  // namespace

std::unique_ptr<PanelUi> PanelUi::Create(const std::string& plugin_uri, const std::string& bundle,
                                         LV2UI_Write_Function write, LV2UI_Controller controller, LV2UI_Widget* widget,
                                         const LV2_Feature* const* features)
{
  std::unique_ptr<PanelUi> ui(new PanelUi());
  ui->m_write = write;
  ui->m_controller = controller;
  ui->m_map = static_cast<LV2_URID_Map*>(const_cast<void*>(FindFeature(features, LV2_URID__map)));
  // Set up before the first check, so that fail can report even a missing urid:map.
  lv2_log_logger_init(&ui->m_logger, ui->m_map,
                      static_cast<LV2_Log_Log*>(const_cast<void*>(FindFeature(features, LV2_LOG__log))));
  const std::string deliverable = tflv2::DeliverableOfUri(plugin_uri);
  // Returning null from Create also destroys the half-built object, which closes a model or window
  // made so far.
  auto fail = [&](const std::string& reason) {
    lv2_log_error(&ui->m_logger, "tonfield %s UI: %s\n", deliverable.c_str(), reason.c_str());
    return nullptr;
  };
  if (ui->m_map == nullptr) return fail("the host offers no urid:map");
  if (write == nullptr || widget == nullptr) return fail("the host gives no way to send to the plug-in");
  LV2_URID_Map* map = ui->m_map;
  auto id = [map](const char* uri) { return map->map(map->handle, uri); };
  auto& u = ui->m_urids;
  u.event_transfer = id(LV2_ATOM__eventTransfer);
  u.atom_object = id(LV2_ATOM__Object);
  u.atom_blank = id(LV2_ATOM__Blank);
  u.atom_urid = id(LV2_ATOM__URID);
  u.atom_string = id(LV2_ATOM__String);
  u.patch_set = id(LV2_PATCH__Set);
  u.patch_get = id(LV2_PATCH__Get);
  u.patch_property = id(LV2_PATCH__property);
  u.patch_value = id(LV2_PATCH__value);

  // HiDPI: a scale the host offers, taken in whole steps so that panel pixels stay sharp squares.
  const auto* options = static_cast<const LV2_Options_Option*>(FindFeature(features, LV2_OPTIONS__options));
  const LV2_URID scale_key = id(LV2_UI__scaleFactor), float_type = id(LV2_ATOM__Float);
  // The option array ends at the entry whose key is 0.
  for (const LV2_Options_Option* o = options; o != nullptr && o->key != 0; ++o)
    if (o->key == scale_key && o->type == float_type && o->size == sizeof(float) && o->value != nullptr) {
      const float scale = *static_cast<const float*>(o->value);
      // A scale of 1.5 becomes 2 and 1.25 becomes 1. Values outside 1 to 8, and NaN, leave the
      // scale at 1.
      if (std::isfinite(scale) && scale >= 1.0f && scale <= 8.0f) ui->m_scale = static_cast<int>(std::lround(scale));
    }

  std::string error;
  ui->m_model = PanelModel::Create(deliverable, bundle, &error);
  if (ui->m_model == nullptr) return fail(error);
  // The property URI is the plug-in's URI, "#" and the text's key; PortEvent matches incoming
  // properties against these same URIDs.
  for (const auto& text : ui->m_model->Layout().texts) u.texts.push_back(id((plugin_uri + "#" + text.key).c_str()));
  ui->m_sent.resize(u.texts.size());

  const auto parent = reinterpret_cast<uintptr_t>(FindFeature(features, LV2_UI__parent));
  // A painting of 200 by 200 at scale 2 gives a window of (200 + 400) * 2 = 1200 by 240 * 2 = 480.
  const int width = (ui->m_model->Width() + kPlotWidth) * ui->m_scale;
  const int height = std::max(ui->m_model->Height(), kPlotHeight) * ui->m_scale;
  ui->m_window = X11Window::Open(static_cast<unsigned long>(parent), width, height, ui->m_scale, &error);
  if (ui->m_window == nullptr) return fail(error);
  *widget = reinterpret_cast<LV2UI_Widget>(static_cast<uintptr_t>(ui->m_window->Id()));
  if (const auto* resize = static_cast<const LV2UI_Resize*>(FindFeature(features, LV2_UI__resize)))
    if (resize->ui_resize != nullptr) resize->ui_resize(resize->handle, width, height);
  // Hands the window its first painting and curve; until then it has only an empty plot to draw on
  // an expose.
  ui->Refresh();
  // The plug-in's texts as they are now: it tells them on its notify port.
  ui->SendObject(u.patch_get, 0);
  return ui;
}

void PanelUi::Refresh()
{
  m_window->Show(m_model->Paint(), m_model->Measure());
}

// Writes one patch message to the control port. For patch:Get the text index is not used and the
// object has no properties. A module without a message port sends nothing.
void PanelUi::SendObject(LV2_URID type, size_t text)
{
  const int port = m_model->Layout().message_port;
  if (port < 0) return;
  const std::string value = type == m_urids.patch_set ? m_model->Text(text) : std::string();
  // Apart from the string itself, the headers, the two keys, the URID, the terminator and the
  // padding take at most 64 bytes, so 256 leaves room.
  std::vector<uint8_t> buffer(value.size() + 256);
  LV2_Atom_Forge forge;
  lv2_atom_forge_init(&forge, m_map);
  lv2_atom_forge_set_buffer(&forge, buffer.data(), buffer.size());
  LV2_Atom_Forge_Frame frame;
  // With a plain buffer the forge's reference is the address of the object itself, and its size
  // field grows with the writes that follow.
  auto* atom = reinterpret_cast<LV2_Atom*>(lv2_atom_forge_object(&forge, &frame, 0, type));
  if (type == m_urids.patch_set) {
    lv2_atom_forge_key(&forge, m_urids.patch_property);
    lv2_atom_forge_urid(&forge, m_urids.texts[text]);
    lv2_atom_forge_key(&forge, m_urids.patch_value);
    lv2_atom_forge_string(&forge, value.c_str(), static_cast<uint32_t>(value.size()));
  }
  lv2_atom_forge_pop(&forge, &frame);
  // The eventTransfer format carries a whole atom, so the size counts the header as well as the
  // body.
  m_write(m_controller, static_cast<uint32_t>(port), lv2_atom_total_size(atom), m_urids.event_transfer, atom);
}

void PanelUi::Send(const std::vector<size_t>& texts)
{
  for (size_t t : texts) {
    SendObject(m_urids.patch_set, t);
    m_sent[t].push_back(m_model->Text(t));
    // The 65th unanswered text pushes out the oldest.
    if (m_sent[t].size() > kMostUnanswered) m_sent[t].pop_front();
  }
  // Every press, move and release reaches the panel; the window is painted once the queue is empty.
  if (!texts.empty()) m_changed = true;
}

void PanelUi::Press(int x, int y)
{
  Send(m_model->MouseDown(x, y));
}

void PanelUi::Drag(int x, int y)
{
  Send(m_model->MouseMove(x, y));
}

void PanelUi::Release(int x, int y)
{
  Send(m_model->MouseUp(x, y));
}

void PanelUi::PortEvent(uint32_t port, uint32_t size, uint32_t format, const void* buffer)
{
  if (static_cast<int>(port) != m_model->Layout().notify_port || format != m_urids.event_transfer) return;
  const auto* atom = static_cast<const LV2_Atom*>(buffer);
  // The header must fit before its size field is read; only then can the full length be compared
  // with what the host passed.
  if (atom == nullptr || size < sizeof(LV2_Atom) || lv2_atom_total_size(atom) > size) return;
  // Blank is the older, deprecated type for an object of the same layout.
  if (atom->type != m_urids.atom_object && atom->type != m_urids.atom_blank) return;
  const auto* object = reinterpret_cast<const LV2_Atom_Object*>(atom);
  if (object->body.otype != m_urids.patch_set) return;
  const LV2_Atom* property = nullptr;
  const LV2_Atom* value = nullptr;
  // The final 0 ends the list of keys. A property that is not found leaves its pointer null.
  lv2_atom_object_get(object, m_urids.patch_property, &property, m_urids.patch_value, &value, 0);
  if (property == nullptr || value == nullptr || property->type != m_urids.atom_urid ||
      value->type != m_urids.atom_string)
    return;
  const LV2_URID key = reinterpret_cast<const LV2_Atom_URID*>(property)->body;
  for (size_t t = 0; t < m_urids.texts.size(); ++t) {
    if (m_urids.texts[t] != key) continue;
    const char* chars = static_cast<const char*>(LV2_ATOM_BODY_CONST(value));
    // A string atom's size counts the terminating null, so "abc" comes with size 4 and strnlen
    // gives 3.
    const std::string text(chars, strnlen(chars, value->size));
    // One of ours told back: the panel is there already, or further on.
    auto& sent = m_sent[t];
    for (auto at = sent.begin(); at != sent.end(); ++at) {
      if (*at != text) continue;
      // Earlier entries go too: with A, B and C sent and B told back, only C still waits. The echo
      // is not applied, so the panel stays at C.
      sent.erase(sent.begin(), at + 1);
      return;
    }
    // No match in the queue means the change came from elsewhere, so the panel takes it and the
    // window is repainted at once.
    if (m_model->SetText(t, text)) Refresh();
  }
}

int PanelUi::Idle()
{
  // Pump calls Press, Drag and Release, which set m_changed. Ten queued motions therefore send
  // their texts one by one but cost a single paint and measurement.
  const bool open = m_window->Pump(*this);
  if (open && m_changed) Refresh();
  m_changed = false;
  // A value other than 0 tells the host that the window is gone.
  return open ? 0 : 1;
}

int PanelUi::Resize(int width, int height)
{
  m_window->Resize(width, height);
  return 0;
}

}  // namespace tflv2ui

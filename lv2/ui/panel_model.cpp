/*
 * Runs a module and its panel inside the UI and turns mouse actions into lists of changed texts.
 * Create builds the chain in the order each part needs the one before: library, port layout, host,
 * instance, panel. Texts are addressed by their index in the layout, and PanelPinOf translates
 * that index for the panel. The members are destroyed in reverse order, so the panel goes before
 * the host and the host before the library.
 */
#include "panel_model.h"

namespace tflv2ui {

std::unique_ptr<PanelModel> PanelModel::Create(const std::string& deliverable, const std::string& bundle,
                                               std::string* error)
{
  std::unique_ptr<PanelModel> model(new PanelModel());
  // An empty bundle stays empty, so the library name is then used without a folder.
  const std::string folder = bundle.empty() || bundle.back() == '/' ? bundle : bundle + "/";
  model->m_library = tfhost::Library::Load(folder + tfhost::LibraryFileName(deliverable), error);
  if (model->m_library == nullptr) return nullptr;
  if (!model->m_library->Info().has_panel) {
    *error = deliverable + " has no panel";
    return nullptr;
  }
  model->m_layout = tflv2::LayoutPorts(model->m_library->Info());
  // A small block: the transfer curve is measured in one block of this many points.
  model->m_host = std::make_unique<tfhost::Host>(tfhost::HostConfig{.sample_rate = 44100.0f, .block_size = 512});
  model->m_instance = model->m_host->Add(*model->m_library, {.name = deliverable + " UI"}, error);
  if (model->m_instance == nullptr) return nullptr;
  model->m_host->Open();
  model->m_host->RunBlock();
  model->m_panel = tfhost::Panel::Create(*model->m_instance, error);
  if (model->m_panel == nullptr) return nullptr;
  // Both sizes must be positive; if one is not, both defaults are used.
  const int width = model->m_panel->RequestedWidth(), height = model->m_panel->RequestedHeight();
  if (width > 0 && height > 0)
    model->m_panel->SetArea(width, height);
  else
    model->m_panel->SetArea(kDefaultWidth, kDefaultHeight);
  model->m_panel->Open();
  return model;
}

int PanelModel::PanelPinOf(size_t text) const
{
  return m_instance->PinAt(m_layout.texts[text].pin).Description().description_index;
}

std::string PanelModel::Text(size_t text) const
{
  return m_panel->PinText(PanelPinOf(text));
}

bool PanelModel::SetText(size_t text, const std::string& value)
{
  // Leaving an equal text alone lets the caller skip a repaint.
  if (Text(text) == value) return false;
  m_panel->SetPinText(PanelPinOf(text), value);
  return true;
}

// Copies all texts, runs the action and compares. A text that the action changes and then puts
// back is not reported.
template <class Action>
std::vector<size_t> PanelModel::Changes(Action action)
{
  std::vector<std::string> before;
  for (size_t t = 0; t < TextCount(); ++t) before.push_back(Text(t));
  action();
  std::vector<size_t> changed;
  for (size_t t = 0; t < TextCount(); ++t)
    if (Text(t) != before[t]) changed.push_back(t);
  return changed;
}

std::vector<size_t> PanelModel::MouseDown(int x, int y)
{
  return Changes([&] { m_panel->MouseDown(x, y); });
}

std::vector<size_t> PanelModel::MouseMove(int x, int y)
{
  return Changes([&] { m_panel->MouseMove(x, y); });
}

std::vector<size_t> PanelModel::MouseUp(int x, int y)
{
  return Changes([&] { m_panel->MouseUp(x, y); });
}

tfhost::Image PanelModel::Paint()
{
  return m_panel->Paint(kBackground);
}

MeasuredCurve PanelModel::Measure()
{
  return MeasureThroughModule(*m_host, m_instance);
}

}  // namespace tflv2ui

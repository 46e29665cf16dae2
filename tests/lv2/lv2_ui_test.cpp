// The panel UI binary of the bundle through its LV2 UI entry, in a host of our own on an X server of the
// test's own: its window shows what `tfhost panel` paints of the same curve, pixel for pixel; a curve the host
// tells it repaints it; a drag of the pointer (xdotool) sends the plug-in the text `tfhost panel --drag` gives,
// and the bridge plug-in then shapes its input as that text says and saves it; HiDPI scale, the host's resize,
// and a display that cannot be opened. Also the plug-in's side: what it tells on its notify port.
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <stdlib.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "bundle_names.h"
#include "lv2/atom/util.h"
#include "lv2/ui/ui.h"
#include "lv2_host.h"
#include "port_layout.h"
#include "tfhost/host.h"
#include "tfhost/library.h"
// Last: Xlib's macros would change the names of the headers above.
#include "ui_test_support.h"
#include "x11_display.h"

namespace fs = std::filesystem;
using namespace tflv2test;

namespace {

// The value of a patch:Set atom (or of a patch:Get: "GET"), empty for another atom.
std::string PatchText(UridMap& map, const LV2_Atom* atom)
{
  if (atom->type != map.Map(LV2_ATOM__Object)) return {};
  const auto* object = reinterpret_cast<const LV2_Atom_Object*>(atom);
  if (object->body.otype == map.Map(LV2_PATCH__Get)) return "GET";
  const LV2_Atom* value = nullptr;
  lv2_atom_object_get(object, map.Map(LV2_PATCH__value), &value, 0);
  if (object->body.otype != map.Map(LV2_PATCH__Set) || value == nullptr) return {};
  return static_cast<const char*>(LV2_ATOM_BODY_CONST(value));
}

// One UI instance in our host: the features (urid:map, ui:parent, ui:resize, options with a scale), what it
// writes to the plug-in's ports, and port events forged as the plug-in's notify port brings them.
class UiHost {
 public:
  UiHost(UridMap& host_map, const std::string& deliverable, Window parent, float scale = 0.0f)
      : map(host_map), m_deliverable(deliverable)
  {
    m_binary = dlopen((kBundle / tflv2::kUiFile).c_str(), RTLD_NOW | RTLD_LOCAL);
    if (m_binary == nullptr) return;
    auto entry = reinterpret_cast<LV2UI_DescriptorFunction>(dlsym(m_binary, "lv2ui_descriptor"));
    for (uint32_t i = 0; entry != nullptr && entry(i) != nullptr; ++i)
      if (tflv2::UiUri(deliverable) == entry(i)->URI) m_descriptor = entry(i);
    if (m_descriptor == nullptr) return;
    m_scale = scale;
    m_options[0] = {LV2_OPTIONS_INSTANCE,     0,       map.Map(LV2_UI__scaleFactor), sizeof(float),
                    map.Map(LV2_ATOM__Float), &m_scale};
    m_options[1] = {LV2_OPTIONS_INSTANCE, 0, 0, 0, 0, nullptr};
    m_parent_feature = {LV2_UI__parent, reinterpret_cast<void*>(static_cast<uintptr_t>(parent))};
    m_resize_feature = {LV2_UI__resize, &m_resize};
    m_options_feature = {LV2_OPTIONS__options, m_options};
    std::vector<const LV2_Feature*> features = {map.AsFeature(), log.AsFeature(), &m_resize_feature};
    if (parent != 0) features.push_back(&m_parent_feature);
    if (scale > 0.0f) features.push_back(&m_options_feature);
    features.push_back(nullptr);
    m_handle = m_descriptor->instantiate(m_descriptor, tflv2::PluginUri(deliverable).c_str(),
                                         (kBundle.string() + "/").c_str(), Write, this, &m_widget, features.data());
    if (m_handle != nullptr) {
      m_idle = static_cast<const LV2UI_Idle_Interface*>(m_descriptor->extension_data(LV2_UI__idleInterface));
      m_own_resize = static_cast<const LV2UI_Resize*>(m_descriptor->extension_data(LV2_UI__resize));
    }
  }
  ~UiHost()
  {
    if (m_handle != nullptr) m_descriptor->cleanup(m_handle);
    if (m_binary != nullptr) dlclose(m_binary);
  }
  UiHost(const UiHost&) = delete;
  UiHost& operator=(const UiHost&) = delete;

  bool Valid() const { return m_handle != nullptr && m_idle != nullptr; }
  Window Widget() const { return static_cast<Window>(reinterpret_cast<uintptr_t>(m_widget)); }
  int IdleOnce() { return m_idle->idle(m_handle); }
  // Idles until the UI has written `count` messages in all, or a second has passed.
  void IdleUntilWritten(size_t count)
  {
    for (int i = 0; i < 200 && written.size() < count; ++i) {
      IdleOnce();
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }
  int ResizeUi(int width, int height) { return m_own_resize->ui_resize(m_handle, width, height); }
  // The plug-in telling a text on its notify port.
  void Tell(const std::string& text)
  {
    alignas(8) uint8_t buffer[4096];
    LV2_Atom_Forge forge;
    lv2_atom_forge_init(&forge, map.Feature());
    lv2_atom_forge_set_buffer(&forge, buffer, sizeof buffer);
    LV2_Atom_Forge_Frame frame;
    auto* atom = reinterpret_cast<LV2_Atom*>(lv2_atom_forge_object(&forge, &frame, 0, map.Map(LV2_PATCH__Set)));
    lv2_atom_forge_key(&forge, map.Map(LV2_PATCH__property));
    lv2_atom_forge_urid(&forge, map.Map(TextUri(m_deliverable)));
    lv2_atom_forge_key(&forge, map.Map(LV2_PATCH__value));
    lv2_atom_forge_string(&forge, text.c_str(), static_cast<uint32_t>(text.size()));
    lv2_atom_forge_pop(&forge, &frame);
    m_descriptor->port_event(m_handle, static_cast<uint32_t>(LayoutOf(m_deliverable).notify_port),
                             lv2_atom_total_size(atom), map.Map(LV2_ATOM__eventTransfer), atom);
  }

  struct Written {
    uint32_t port;
    uint32_t protocol;
    std::vector<uint8_t> bytes;
    const LV2_Atom* Atom() const { return reinterpret_cast<const LV2_Atom*>(bytes.data()); }
  };
  std::vector<Written> written;
  int asked_width = 0, asked_height = 0;  // through ui:resize
  UridMap& map;
  LogRecorder log;

 private:
  static void Write(LV2UI_Controller controller, uint32_t port, uint32_t size, uint32_t protocol, const void* buffer)
  {
    auto* host = static_cast<UiHost*>(const_cast<void*>(controller));
    const auto* bytes = static_cast<const uint8_t*>(buffer);
    host->written.push_back({port, protocol, std::vector<uint8_t>(bytes, bytes + size)});
  }
  static int AskSize(LV2UI_Feature_Handle handle, int width, int height)
  {
    auto* host = static_cast<UiHost*>(handle);
    host->asked_width = width;
    host->asked_height = height;
    return 0;
  }

  std::string m_deliverable;
  void* m_binary = nullptr;
  const LV2UI_Descriptor* m_descriptor = nullptr;
  LV2UI_Handle m_handle = nullptr;
  LV2UI_Widget m_widget = nullptr;
  const LV2UI_Idle_Interface* m_idle = nullptr;
  const LV2UI_Resize* m_own_resize = nullptr;
  float m_scale = 0.0f;
  LV2_Options_Option m_options[2];
  LV2UI_Resize m_resize{this, AskSize};
  LV2_Feature m_parent_feature{}, m_resize_feature{}, m_options_feature{};
};

class PanelUiTest : public testing::Test {
 protected:
  static void SetUpTestSuite()
  {
    s_server = new XServer(Scratch("xvfb.log").string());
    if (!s_server->Name().empty()) setenv("DISPLAY", s_server->Name().c_str(), 1);
  }
  static void TearDownTestSuite()
  {
    delete s_server;
    s_server = nullptr;
  }
  void SetUp() override
  {
    ASSERT_NE(s_server->Connection(), nullptr) << "Xvfb did not start:\n" << s_server->Log();
    m_parent = s_server->MakeWindow(800, 600);
  }
  void TearDown() override
  {
    if (m_parent != 0) XDestroyWindow(s_server->Connection(), m_parent);
    XSync(s_server->Connection(), False);
  }
  // The painting's part of the UI's window, after the UI has drawn what it was told.
  Picture Painting(UiHost& ui, int scale = 1)
  {
    for (int i = 0; i < 5; ++i) ui.IdleOnce();
    return s_server->Grab(ui.Widget()).Crop(0, 0, 100 * scale, 100 * scale);
  }

  static XServer* s_server;
  Window m_parent = 0;
};
XServer* PanelUiTest::s_server = nullptr;

struct CurveCase {
  const char* deliverable;
  const char* shape;  // a curve the host tells the UI
  const char* drag;   // a drag of the pointer on the painting, then
};
const CurveCase kCurves[] = {
    {"bendcurve", "(-2.0,3.0)", "50,50:60,35:70,20"},
    {"envelograph", "(-5.0,-5.0)(-3.0,4.0)(-1.0,2.0)(2.0,2.0)(5.0,-5.0)", "50,50:50,45:50,40"},
};

TEST_F(PanelUiTest, ShowsTheModulesOwnPaintingAndAsksThePluginForItsText)
{
  for (const CurveCase& c : kCurves) {
    SCOPED_TRACE(c.deliverable);
    UridMap map;
    UiHost ui(map, c.deliverable, m_parent);
    ASSERT_TRUE(ui.Valid()) << (ui.log.Messages().empty() ? "" : ui.log.Messages().front());
    const Painted expected = TfhostPanel(c.deliverable, nullptr, "", std::string(c.deliverable) + "_default");
    EXPECT_EQ(DifferingPixels(Painting(ui), expected.picture), 0);
    // It asks at once for the text the plug-in has; the host keeps it in its window by ui:resize.
    ASSERT_FALSE(ui.written.empty());
    EXPECT_EQ(ui.written[0].port, static_cast<uint32_t>(LayoutOf(c.deliverable).message_port));
    EXPECT_EQ(ui.written[0].protocol, ui.map.Map(LV2_ATOM__eventTransfer));
    EXPECT_EQ(PatchText(ui.map, ui.written[0].Atom()), "GET");
    XWindowAttributes attributes;
    XGetWindowAttributes(s_server->Connection(), ui.Widget(), &attributes);
    EXPECT_EQ(ui.asked_width, attributes.width);
    EXPECT_EQ(ui.asked_height, attributes.height);
    EXPECT_GT(attributes.width, 100) << "room for the measured curve beside the painting";
  }
}

TEST_F(PanelUiTest, RepaintsACurveTheHostTells)
{
  for (const CurveCase& c : kCurves) {
    SCOPED_TRACE(c.deliverable);
    UridMap map;
    UiHost ui(map, c.deliverable, m_parent);
    ASSERT_TRUE(ui.Valid());
    const Picture before = Painting(ui);
    const std::string shape = c.shape;
    ui.Tell(shape);
    const Painted expected = TfhostPanel(c.deliverable, &shape, "", std::string(c.deliverable) + "_told");
    const Picture after = Painting(ui);
    EXPECT_EQ(DifferingPixels(after, expected.picture), 0);
    EXPECT_NE(after, before);
    // The measured curve beside it changes with it.
    const Picture whole = s_server->Grab(ui.Widget());
    ui.Tell("(0.0,0.0)");
    EXPECT_NE(s_server->Grab(ui.Widget()).Crop(100, 0, whole.width - 100, whole.height),
              whole.Crop(100, 0, whole.width - 100, whole.height));
    EXPECT_EQ(ui.written.size(), 1u) << "a told text is not sent back";
  }
}

BridgeBinary& Bridge()
{
  static BridgeBinary bridge((kBundle / tflv2::kBridgeFile).string());
  return bridge;
}

constexpr uint32_t kBlock = 256;

// The same ramp over -5 V .. +5 V in every block, so that a block's output shows the whole transfer curve.
std::vector<float> Ramp()
{
  std::vector<float> ramp(kBlock);
  for (uint32_t i = 0; i < kBlock; ++i) ramp[i] = -0.5f + static_cast<float>(i) / (kBlock - 1);
  return ramp;
}

// A bridge plug-in with every port connected: the ramp in, its outputs, the control and notify ports.
class BridgeRun {
 public:
  BridgeRun(const std::string& deliverable, HostFeatures& features)
      : layout(LayoutOf(deliverable)),
        m_plugin(Bridge().Find(tflv2::PluginUri(deliverable)), kRate, kBundle.string(), features),
        m_map(features.map),
        m_input(Ramp())
  {
    lv2_atom_forge_init(&m_forge, m_map.Feature());
    m_controls.resize(layout.ports.size());
    m_outputs.resize(layout.ports.size());
    for (size_t i = 0; i < layout.ports.size(); ++i) {
      const tflv2::Port& port = layout.ports[i];
      const auto index = static_cast<uint32_t>(i);
      m_controls[i] = port.default_value;
      if (port.IsControl()) m_plugin.Connect(index, &m_controls[i]);
      if (port.kind == tflv2::PortKind::kAudioIn) m_plugin.Connect(index, m_input.data());
      if (port.kind == tflv2::PortKind::kAudioOut) {
        m_outputs[i].assign(kBlock, 0.0f);
        m_plugin.Connect(index, m_outputs[i].data());
      }
      if (port.kind == tflv2::PortKind::kMessages) m_plugin.Connect(index, m_in);
      if (port.kind == tflv2::PortKind::kNotify) m_plugin.Connect(index, m_out);
    }
  }
  bool Valid() const { return m_plugin.Valid(); }
  Plugin& Instance() { return m_plugin; }
  void Activate() { m_plugin.Activate(); }

  // One block with these atoms (as a UI wrote them) at its first frame.
  void Run(const std::vector<std::vector<uint8_t>>& atoms = {})
  {
    lv2_atom_forge_set_buffer(&m_forge, reinterpret_cast<uint8_t*>(m_in), sizeof m_in);
    LV2_Atom_Forge_Frame sequence;
    lv2_atom_forge_sequence_head(&m_forge, &sequence, 0);
    for (const auto& atom : atoms) {
      lv2_atom_forge_frame_time(&m_forge, 0);
      lv2_atom_forge_write(&m_forge, atom.data(), static_cast<uint32_t>(atom.size()));
    }
    lv2_atom_forge_pop(&m_forge, &sequence);
    // The host gives the notify port's capacity in its size, and poisons the rest.
    std::memset(m_out, 0xA5, sizeof m_out);
    auto* out = reinterpret_cast<LV2_Atom_Sequence*>(m_out);
    out->atom.type = 0;
    out->atom.size = sizeof m_out;
    m_plugin.Run(kBlock);
  }
  // The texts the plug-in told on its notify port in the last block.
  std::vector<std::string> Told() const
  {
    std::vector<std::string> told;
    const auto* out = reinterpret_cast<const LV2_Atom_Sequence*>(m_out);
    if (out->atom.type != m_map.Map(LV2_ATOM__Sequence)) return {"(not a sequence)"};
    LV2_ATOM_SEQUENCE_FOREACH(out, event) told.push_back(PatchText(m_map, &event->body));
    return told;
  }
  // Every audio output's last block, in port order.
  std::vector<std::vector<float>> Outputs() const
  {
    std::vector<std::vector<float>> outputs;
    for (size_t i = 0; i < layout.ports.size(); ++i)
      if (layout.ports[i].kind == tflv2::PortKind::kAudioOut) outputs.push_back(m_outputs[i]);
    return outputs;
  }

  const tflv2::PortLayout layout;

 private:
  Plugin m_plugin;
  UridMap& m_map;
  LV2_Atom_Forge m_forge;
  std::vector<float> m_input;
  std::vector<float> m_controls;
  std::vector<std::vector<float>> m_outputs;
  alignas(8) uint8_t m_in[8192];
  alignas(8) uint8_t m_out[8192];
};

// The host stand-in running the module with this text on the same ramp: what the plug-in must put out.
std::vector<std::vector<float>> StandInOutputs(const std::string& deliverable, const std::string& text)
{
  std::string error;
  auto library = tfhost::Library::Load((kBundle / (deliverable + ".so")).string(), &error);
  EXPECT_NE(library, nullptr) << error;
  if (!library) return {};
  tfhost::Host host({.sample_rate = static_cast<float>(kRate), .block_size = static_cast<int>(kBlock)});
  tfhost::Instance* instance = host.Add(*library, {}, &error);
  const tflv2::PortLayout layout = tflv2::LayoutPorts(library->Info());
  host.SetText(instance, layout.texts.at(0).pin, text);
  const std::vector<float> ramp = Ramp();
  for (const tflv2::Port& port : layout.ports)
    if (port.kind == tflv2::PortKind::kAudioIn) {
      host.SetInputStatus(instance, port.pin, PS_STREAMING);
      std::copy(ramp.begin(), ramp.end(), instance->OwnBuffer(port.pin));
    }
  host.Open();
  std::vector<std::vector<float>> outputs;
  for (int block = 0; block < 3; ++block) host.RunBlock(static_cast<int>(kBlock));
  for (const tflv2::Port& port : layout.ports)
    if (port.kind == tflv2::PortKind::kAudioOut) {
      const float* out = instance->Buffer(port.pin);
      outputs.emplace_back(out, out + kBlock);
    }
  return outputs;
}

TEST_F(PanelUiTest, ADragSendsThePanelsTextWhichThePluginPlaysAndSaves)
{
  for (const CurveCase& c : kCurves) {
    SCOPED_TRACE(c.deliverable);
    // The UI and the plug-in share the host's map, as in every host.
    HostFeatures features(kBlock);
    UiHost ui(features.map, c.deliverable, m_parent);
    ASSERT_TRUE(ui.Valid());
    BridgeRun plugin(c.deliverable, features);
    ASSERT_TRUE(plugin.Valid());
    plugin.Activate();
    plugin.Run();
    const auto before = plugin.Outputs();

    Painting(ui);
    ASSERT_TRUE(s_server->Drag(ui.Widget(), PathOf(c.drag), Scratch("xdotool.log").string()));
    ui.IdleUntilWritten(2);
    for (int i = 0; i < 20; ++i) ui.IdleOnce();
    const Painted expected = TfhostPanel(c.deliverable, nullptr, c.drag, std::string(c.deliverable) + "_dragged");
    EXPECT_EQ(DifferingPixels(Painting(ui), expected.picture), 0);
    // After the patch:Get, the texts the panel wrote, each a patch:Set of the text parameter on the control port.
    ASSERT_GE(ui.written.size(), 2u);
    std::vector<std::vector<uint8_t>> sets;
    for (size_t i = 1; i < ui.written.size(); ++i) {
      EXPECT_EQ(ui.written[i].port, static_cast<uint32_t>(plugin.layout.message_port));
      EXPECT_FALSE(PatchText(ui.map, ui.written[i].Atom()).empty());
      sets.push_back(ui.written[i].bytes);
    }
    EXPECT_EQ(PatchText(ui.map, ui.written.back().Atom()), expected.text);

    // Through the host (here this test) to the plug-in: it plays the new curve, tells it back, saves it.
    plugin.Run(sets);
    EXPECT_EQ(plugin.Told().back(), expected.text);
    plugin.Run();
    EXPECT_TRUE(plugin.Told().empty()) << "told once";
    const auto after = plugin.Outputs();
    EXPECT_EQ(after, StandInOutputs(c.deliverable, expected.text));
    EXPECT_NE(after, before);
    StoredState saved;
    ASSERT_EQ(plugin.Instance().State()->save(plugin.Instance().Handle(), StoredState::Store, &saved, 0, nullptr),
              LV2_STATE_SUCCESS);
    EXPECT_EQ(saved.values[features.map.Map(TextUri(c.deliverable))], expected.text);
    // Its own texts told back leave the UI where the drag left it, and it sends nothing more.
    const size_t sent = ui.written.size();
    for (const std::string& text : plugin.Told()) ui.Tell(text);
    for (const auto& atom : sets) ui.Tell(PatchText(ui.map, reinterpret_cast<const LV2_Atom*>(atom.data())));
    EXPECT_EQ(DifferingPixels(Painting(ui), expected.picture), 0);
    EXPECT_EQ(ui.written.size(), sent);
  }
}

// The plug-in's notify port: patch:Get, a state restored, a patch:Set each make it tell the text, once.
TEST(Lv2Notify, TellsTheTextWhenAskedRestoredOrSet)
{
  for (const std::string deliverable : {"bendcurve", "envelograph"}) {
    SCOPED_TRACE(deliverable);
    HostFeatures features(kBlock);
    BridgeRun plugin(deliverable, features);
    ASSERT_TRUE(plugin.Valid());
    ASSERT_GE(plugin.layout.notify_port, 0);
    const std::string default_text = plugin.layout.texts.at(0).default_text;
    StoredState state;
    state.string_type = features.map.Map(LV2_ATOM__String);
    state.values[features.map.Map(TextUri(deliverable))] = "(1.0,2.0)";
    ASSERT_EQ(plugin.Instance().State()->restore(plugin.Instance().Handle(), StoredState::Retrieve, &state, 0, nullptr),
              LV2_STATE_SUCCESS);
    plugin.Activate();
    plugin.Run();
    EXPECT_EQ(plugin.Told(), std::vector<std::string>{"(1.0,2.0)"});
    plugin.Run();
    EXPECT_EQ(plugin.Told(), std::vector<std::string>{}) << "nothing asked, nothing told";

    auto forge = [&](bool set, const std::string& text) {
      alignas(8) uint8_t buffer[1024];
      LV2_Atom_Forge f;
      lv2_atom_forge_init(&f, features.map.Feature());
      lv2_atom_forge_set_buffer(&f, buffer, sizeof buffer);
      LV2_Atom_Forge_Frame frame;
      auto* atom = reinterpret_cast<LV2_Atom*>(
          lv2_atom_forge_object(&f, &frame, 0, features.map.Map(set ? LV2_PATCH__Set : LV2_PATCH__Get)));
      if (set) {
        lv2_atom_forge_key(&f, features.map.Map(LV2_PATCH__property));
        lv2_atom_forge_urid(&f, features.map.Map(TextUri(deliverable)));
        lv2_atom_forge_key(&f, features.map.Map(LV2_PATCH__value));
        lv2_atom_forge_string(&f, text.c_str(), static_cast<uint32_t>(text.size()));
      }
      lv2_atom_forge_pop(&f, &frame);
      const auto* bytes = reinterpret_cast<const uint8_t*>(atom);
      return std::vector<uint8_t>(bytes, bytes + lv2_atom_total_size(atom));
    };
    plugin.Run({forge(false, "")});
    EXPECT_EQ(plugin.Told(), std::vector<std::string>{"(1.0,2.0)"});
    // Two in one block: the last one counts, told once.
    plugin.Run({forge(true, "(0.5,0.5)"), forge(true, "(-1.0,1.0)")});
    EXPECT_EQ(plugin.Told(), std::vector<std::string>{"(-1.0,1.0)"});
  }
}

TEST_F(PanelUiTest, ScalesThePaintingByTheHostsScaleFactor)
{
  UridMap map;
  UiHost ui(map, "bendcurve", m_parent, 2.0f);
  ASSERT_TRUE(ui.Valid());
  const Painted expected = TfhostPanel("bendcurve", nullptr, "", "bendcurve_scaled");
  const Picture shown = Painting(ui, 2);
  ASSERT_EQ(shown.width, 200);
  long differing = 0;
  for (int y = 0; y < 200; ++y)
    for (int x = 0; x < 200; ++x)
      if (shown.Crop(x, y, 1, 1).rgb != expected.picture.Crop(x / 2, y / 2, 1, 1).rgb) ++differing;
  EXPECT_EQ(differing, 0) << "each panel pixel a square of 2 x 2";
  // A press at a scaled point is a press at the panel's pixel: the same drag, at twice the coordinates.
  ASSERT_TRUE(s_server->Drag(ui.Widget(), {{100, 100}, {120, 70}, {140, 40}}, Scratch("xdotool.log").string()));
  ui.IdleUntilWritten(2);
  const Painted dragged = TfhostPanel("bendcurve", nullptr, "50,50:60,35:70,20", "bendcurve_scaled_drag");
  ASSERT_GE(ui.written.size(), 2u);
  EXPECT_EQ(PatchText(ui.map, ui.written.back().Atom()), dragged.text);
}

TEST_F(PanelUiTest, FollowsTheHostsResize)
{
  UridMap map;
  UiHost ui(map, "envelograph", m_parent);
  ASSERT_TRUE(ui.Valid());
  EXPECT_EQ(ui.ResizeUi(700, 320), 0);
  ui.IdleOnce();
  XWindowAttributes attributes;
  XGetWindowAttributes(s_server->Connection(), ui.Widget(), &attributes);
  EXPECT_EQ(attributes.width, 700);
  EXPECT_EQ(attributes.height, 320);
  const Painted expected = TfhostPanel("envelograph", nullptr, "", "envelograph_resized");
  EXPECT_EQ(DifferingPixels(Painting(ui), expected.picture), 0) << "the painting keeps its pixels";
}

TEST_F(PanelUiTest, FailsGracefullyWithoutAWindowOrAModule)
{
  struct FailCase {
    const char* what;
    const char* deliverable;
    const char* display;  // null: the test's server
    Window parent;        // 1: a window that does not exist
    const char* reason;   // in the log
  };
  const FailCase cases[] = {
      {"no X server", "bendcurve", ":97531", 0, "cannot open the X display"},
      {"a parent that does not exist", "bendcurve", nullptr, 1, "cannot make a window"},
      {"a module without a panel", "roomtail", nullptr, 0, "has no panel"},
  };
  for (const FailCase& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.display != nullptr) setenv("DISPLAY", c.display, 1);
    UridMap map;
    UiHost ui(map, c.deliverable, c.parent == 1 ? static_cast<Window>(0x7FFFFFF1) : m_parent);
    setenv("DISPLAY", s_server->Name().c_str(), 1);
    EXPECT_FALSE(ui.Valid());
    ASSERT_EQ(ui.log.Messages().size(), 1u);
    EXPECT_NE(ui.log.Messages()[0].find(c.reason), std::string::npos) << ui.log.Messages()[0];
  }
  // The same binary still makes a UI afterwards.
  UridMap map;
  UiHost ui(map, "bendcurve", m_parent);
  EXPECT_TRUE(ui.Valid());
}

// The UI binary links Xlib and the GDI stand-in beside the C and C++ runtimes, and no toolkit: hosts of any
// toolkit embed it. It exports its LV2 entry and nothing else.
TEST(PanelUiBinary, LinksNoToolkitAndExportsOnlyItsEntry)
{
  const std::string binary = (kBundle / tflv2::kUiFile).string();
  const Ran dynamic = RunProgram({"readelf", "-d", "-W", binary}, Scratch("readelf_d.log").string());
  ASSERT_EQ(dynamic.exit_code, 0) << dynamic.output;
  const std::set<std::string> allowed = {"libX11.so.6", "tfgdi.so",      "libstdc++.so.6",
                                         "libm.so.6",   "libgcc_s.so.1", "libc.so.6"};
  std::istringstream lines(dynamic.output);
  int needed = 0;
  for (std::string line; std::getline(lines, line);) {
    if (line.find("(NEEDED)") == std::string::npos) continue;
    const size_t open = line.find('['), close = line.find(']');
    const std::string library = line.substr(open + 1, close - open - 1);
    EXPECT_TRUE(allowed.count(library) == 1) << library;
    ++needed;
  }
  EXPECT_GE(needed, 2);
  const Ran symbols = RunProgram({"nm", "-D", "--defined-only", binary}, Scratch("nm.log").string());
  ASSERT_EQ(symbols.exit_code, 0) << symbols.output;
  std::istringstream exported(symbols.output);
  std::vector<std::string> names;
  for (std::string line; std::getline(exported, line);)
    if (line.find(" T ") != std::string::npos || line.find(" D ") != std::string::npos ||
        line.find(" B ") != std::string::npos)
      names.push_back(line.substr(line.rfind(' ') + 1));
  EXPECT_EQ(names, std::vector<std::string>{"lv2ui_descriptor"});
}

}  // namespace

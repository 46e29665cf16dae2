/*
 * Answers the page's requests: each method takes a name or a JSON body and returns a status and a
 * JSON text, without knowing about HTTP connections. Work on a patch goes through ReadRequest,
 * which checks the form and the name, then CheckThroughReader, which loads it with the program's
 * own reader; only then is it saved, rendered or played. Rendering and playing run this program as
 * a child, while a panel is drawn inside the server. One mutex lets a single check, save, render,
 * play start or panel run at a time; requests to a running play do not wait for it.
 */
#include "serve_api.h"

#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <utility>
#include <vector>

#include "atomic_file.h"
#include "child_process.h"
#include "failure.h"
#include "folder_names.h"
#include "info_model.h"
#include "panel_explain.h"
#include "patch.h"
#include "plugins.h"
#include "replace_all.h"
#include "tfhost/host.h"
#include "tfhost/panel.h"

namespace fs = std::filesystem;

namespace tfcli {

namespace {

using Json = nlohmann::json;

constexpr int kBadRequest = 400;
constexpr int kNotFound = 404;
constexpr int kTooLarge = 413;
constexpr int kRefused = 422;  // the request is well formed, the patch or name is not acceptable

ApiAnswer JsonAnswer(const Json& body, int status = 200)
{
  return {status, "application/json", body.dump()};
}

ApiAnswer ErrorAnswer(int status, const std::string& message)
{
  return JsonAnswer(Json{{"error", message}}, status);
}

// The size is looked at before anything is read, so an oversized file costs no memory. A file of
// exactly `limit` bytes passes, and the bytes are returned unchanged.
std::string ReadFile(const std::string& path, size_t limit)
{
  std::error_code error;
  const auto size = fs::file_size(path, error);
  if (error) throw Failure("cannot read the file: " + error.message());
  if (size > limit) throw Failure("the file is larger than " + std::to_string(limit) + " bytes");
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// A folder of the system's temporary space for one render's outputs, removed with everything in it.
class ScratchFolder {
 public:
  ScratchFolder()
  {
    // mkdtemp writes the chosen letters over the XXXXXX, so it needs a string it may change; the
    // same string is then the path.
    std::string pattern = (fs::temp_directory_path() / "tfhost-serve-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) throw Failure("cannot make a temporary folder for the render");
    m_path = pattern;
  }
  ~ScratchFolder()
  {
    // A destructor must not throw, so a folder that cannot be removed is left without a word.
    std::error_code ignored;
    fs::remove_all(m_path, ignored);
  }
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;
  const std::string& Path() const { return m_path; }

 private:
  std::string m_path;
};

}  // namespace

// Every three bytes become four digits, the last group filled up with "=". The reserved length is
// exact: four bytes give (4 + 2) / 3 * 4 = 8.
std::string Base64(const std::string& bytes)
{
  static constexpr char kDigits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  size_t i = 0;
  for (; i + 2 < bytes.size(); i += 3) {
    // The bytes pass through uint8_t because a negative char would spread its sign over the upper
    // bits. "Man" is 0x4D616E, which splits into 19, 22, 5 and 46: "TWFu".
    const uint32_t n = static_cast<uint32_t>(static_cast<uint8_t>(bytes[i])) << 16 |
                       static_cast<uint32_t>(static_cast<uint8_t>(bytes[i + 1])) << 8 |
                       static_cast<uint8_t>(bytes[i + 2]);
    out += kDigits[n >> 18];
    out += kDigits[(n >> 12) & 63];
    out += kDigits[(n >> 6) & 63];
    out += kDigits[n & 63];
  }
  // One or two bytes are left: "M" gives "TQ==" and "Ma" gives "TWE=".
  if (i < bytes.size()) {
    uint32_t n = static_cast<uint32_t>(static_cast<uint8_t>(bytes[i])) << 16;
    if (i + 1 < bytes.size()) n |= static_cast<uint32_t>(static_cast<uint8_t>(bytes[i + 1])) << 8;
    out += kDigits[n >> 18];
    out += kDigits[(n >> 12) & 63];
    out += i + 1 < bytes.size() ? kDigits[(n >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

// Loading happens only here, so a module built while the server runs shows up in the page's list
// after a restart.
ServeApi::ServeApi(ServeSettings settings) : m_settings(std::move(settings)), m_modules(Json::array())
{
  // The modules are described once: the page lists them and their pins, with the units they take.
  for (const std::string& name : DeliverablesIn(m_settings.plugin_folder)) {
    std::string error;
    auto library = tfhost::Library::Load(ResolveLibrary(name, m_settings.plugin_folder), &error);
    // A library that does not load is left out, and the others are still listed.
    if (library == nullptr) continue;
    Json module = Json::parse(DescribeJson(*library).dump());
    module.erase("file");  // the page names modules by deliverable; where the file lies is the server's
    module["deliverable"] = name;
    m_modules.push_back(std::move(module));
  }
}

// Takes no lock, as the list does not change after construction.
ApiAnswer ServeApi::Modules()
{
  return JsonAnswer(m_modules);
}

// Reads the folder on every call, so a patch just saved appears at the next request.
ApiAnswer ServeApi::Files()
{
  return JsonAnswer(Json{{"patches", PatchNamesIn(m_settings.folder)}});
}

ApiAnswer ServeApi::ReadPatch(const std::string& name)
{
  std::string path;
  try {
    path = PathInFolder(m_settings.folder, name);
  } catch (const Failure& failure) {
    return ErrorAnswer(kRefused, failure.what());
  }
  std::error_code error;
  // PathInFolder also accepts names of files that do not exist, so a missing file is told apart
  // here: 404, where a refused name gives 422.
  if (!fs::is_regular_file(path, error)) return ErrorAnswer(kNotFound, "\"" + name + "\": no such patch");
  try {
    return JsonAnswer(Json{{"name", name}, {"text", ReadFile(path, m_settings.largest_patch)}});
  } catch (const Failure& failure) {
    return ErrorAnswer(kTooLarge, "\"" + name + "\": " + failure.what());
  }
}

// The common start of Check, Save, Render and PlayStart. A body of the wrong form throws
// UsageError, which they answer with 400; a name or size that is not acceptable throws Failure,
// answered with 422.
ServeApi::PatchRequest ServeApi::ReadRequest(const std::string& body) const
{
  // With exceptions switched off, a broken text gives a discarded value. That is no object, so it
  // ends in the same message as a wrong form.
  const Json request = Json::parse(body, nullptr, false);
  if (!request.is_object() || !request.contains("text") || !request.at("text").is_string())
    throw UsageError("the request must be {\"name\": \"x.json\", \"text\": \"<the patch>\"}");
  PatchRequest out;
  out.name = request.value("name", std::string("untitled.json"));
  // At least one character must stand before ".json". The length test comes first because size() -
  // 5 would wrap around for a shorter name.
  if (out.name.size() < 6 || out.name.substr(out.name.size() - 5) != ".json")
    throw Failure("\"" + out.name + "\": a patch's name ends in .json");
  out.path = PathInFolder(m_settings.folder, out.name);
  out.text = request.at("text").get<std::string>();
  if (out.text.size() > m_settings.largest_patch)
    throw Failure("the patch is larger than " + std::to_string(m_settings.largest_patch) + " bytes");
  return out;
}

void ServeApi::CheckThroughReader(const PatchRequest& request, Json* report) const
{
  const Json parsed = Json::parse(request.text, nullptr, false);
  // Done before the reader runs, so that it opens no file the check refuses. Names count from the
  // patch's own folder: "sub/a.json" may use files in sub and below, not those one level up.
  if (!parsed.is_discarded()) CheckPatchStaysInFolder(parsed, fs::path(request.path).parent_path().string());
  PatchOverrides overrides;
  overrides.plugin_folder = m_settings.plugin_folder;
  // Messages name the patch as the page does; relative names in it are found beside it, as for a file.
  const std::string shown = (fs::path(request.path).parent_path() / fs::path(request.name).filename()).string();
  try {
    const Patch patch = LoadPatchText(request.text, shown, overrides);
    // The size of the samples alone, as 32-bit floats: 480000 frames on 2 outputs make 3840000
    // bytes. Render compares it with its limit.
    const uint64_t bytes = patch.TotalFrames() * patch.outputs.size() * sizeof(float);
    (*report)["frames"] = patch.TotalFrames();
    (*report)["channels"] = patch.outputs.size();
    Json warnings = Json::array();
    for (const std::string& warning : patch.warnings) warnings.push_back(ReplaceAll(warning, shown, request.name));
    (*report)["warnings"] = warnings;
    (*report)["sound_bytes"] = bytes;
  } catch (const Failure& failure) {
    throw Failure(ReplaceAll(failure.what(), shown, request.name));
  }
}

// Writes nothing: the answer is the length, channel count, warnings and sound size, or the
// reader's complaint.
ApiAnswer ServeApi::Check(const std::string& body)
{
  std::lock_guard<std::mutex> lock(m_mutex);
  try {
    const PatchRequest request = ReadRequest(body);
    Json report = {{"ok", true}};
    CheckThroughReader(request, &report);
    return JsonAnswer(report);
  } catch (const UsageError& mistake) {
    return ErrorAnswer(kBadRequest, mistake.what());
  } catch (const Failure& failure) {
    return ErrorAnswer(kRefused, failure.what());
  }
}

ApiAnswer ServeApi::Save(const std::string& body)
{
  std::lock_guard<std::mutex> lock(m_mutex);
  try {
    const PatchRequest request = ReadRequest(body);
    Json report = {{"ok", true}, {"name", request.name}};
    CheckThroughReader(request, &report);  // only a patch that `tfhost render` takes is written
    AtomicFile file(request.path);
    const char* data = request.text.data();
    size_t left = request.text.size();
    while (left > 0) {
      // write may take only part of the data, so the loop goes on from where it stopped. A failure
      // throws before Commit is reached.
      const ssize_t wrote = write(file.Fd(), data, left);
      if (wrote <= 0) throw Failure(request.name + ": cannot write the patch");
      data += wrote;
      left -= static_cast<size_t>(wrote);
    }
    file.Commit();
    return JsonAnswer(report);
  } catch (const UsageError& mistake) {
    return ErrorAnswer(kBadRequest, mistake.what());
  } catch (const Failure& failure) {
    return ErrorAnswer(kRefused, failure.what());
  }
}

ApiAnswer ServeApi::Render(const std::string& body)
{
  std::lock_guard<std::mutex> lock(m_mutex);
  try {
    const PatchRequest request = ReadRequest(body);
    Json report = {{"ok", true}};
    CheckThroughReader(request, &report);
    // Judged from the patch's length before any sound is made, so a render that is too long is
    // refused at once.
    if (report["sound_bytes"].get<uint64_t>() > m_settings.largest_sound)
      return ErrorAnswer(kTooLarge, request.name + ": the sound would be larger than " +
                                        std::to_string(m_settings.largest_sound >> 20) +
                                        " MiB; render shorter, or with tfhost render");
    // The patch is rendered as a file beside the name it has, so that its relative names find their files.
    ScratchFile patch(fs::path(request.path).parent_path().string());
    patch.WriteAll(request.text);
    // Gone when the function returns, on every path; by then the files' contents are in the
    // report.
    ScratchFolder outputs;
    const std::string wav = outputs.Path() + "/render.wav";
    const std::string plot = outputs.Path() + "/render.png";
    // A module that crashes while rendering ends the child and not the server. Both outputs come
    // from the one run.
    const ChildResult result = RunProgram({m_settings.program, "--plugins", m_settings.plugin_folder, "render",
                                           patch.Path(), "-o", wav, "--plot", plot, "--quiet"});
    if (result.exit_code != 0)
      return ErrorAnswer(kRefused,
                         ReplaceAll(ReplaceAll(result.errors, patch.Path(), request.name), "tfhost render: ", ""));
    // The limit covers samples only; the extra 1 MiB leaves room for the WAV file's headers when
    // the sound is just within it.
    report["wav"] = Base64(ReadFile(wav, m_settings.largest_sound + (1u << 20)));
    report["plot"] = Base64(ReadFile(plot, 64u << 20));
    report["log"] = ReplaceAll(result.errors, patch.Path(), request.name);
    return JsonAnswer(report);
  } catch (const UsageError& mistake) {
    return ErrorAnswer(kBadRequest, mistake.what());
  } catch (const Failure& failure) {
    return ErrorAnswer(kRefused, failure.what());
  }
}

// The report is dropped: the check is there for what it refuses. Start may wait up to five seconds
// for the previous play to end and ten for the new one, and the mutex is held all that time.
ApiAnswer ServeApi::PlayStart(const std::string& body)
{
  std::lock_guard<std::mutex> lock(m_mutex);
  try {
    const PatchRequest request = ReadRequest(body);
    Json report;
    CheckThroughReader(request, &report);
    return JsonAnswer(m_play.Start(m_settings.program, m_settings.plugin_folder,
                                   fs::path(request.path).parent_path().string(), request.text, request.name));
  } catch (const UsageError& mistake) {
    return ErrorAnswer(kBadRequest, mistake.what());
  } catch (const Failure& failure) {
    return ErrorAnswer(kRefused, failure.what());
  }
}

// Leaves m_mutex alone, so a control can be moved during a long render; LivePlay guards its own
// state.
ApiAnswer ServeApi::PlaySet(const std::string& body)
{
  const Json request = Json::parse(body, nullptr, false);
  if (!request.is_object() || !request.contains("set") || !request.at("set").is_string() ||
      !request.contains("value") || !request.at("value").is_string())
    return ErrorAnswer(kBadRequest, "the request must be {\"set\": \"instance.pin\", \"value\": \"text\"}");
  // "osc.freq" and "440" become "osc.freq=440", the line that play reads from its standard input.
  const std::string line = request.at("set").get<std::string>() + "=" + request.at("value").get<std::string>();
  // A line break inside a value would reach play as a second change.
  if (line.find_first_of("\r\n") != std::string::npos || line.size() > 4096)
    return ErrorAnswer(kRefused, "a change is one line of at most 4096 characters");
  if (!m_play.Send(line)) return ErrorAnswer(kRefused, "nothing plays");
  return JsonAnswer(Json{{"ok", true}});
}

ApiAnswer ServeApi::PlayStop()
{
  return JsonAnswer(m_play.Stop());
}

ApiAnswer ServeApi::PlayStatus()
{
  return JsonAnswer(m_play.Status());
}

// Each request builds a fresh instance, so nothing carries over from the last one: the page has to
// send the shape it wants to go on from.
ApiAnswer ServeApi::Panel(const std::string& body)
{
  std::lock_guard<std::mutex> lock(m_mutex);
  const Json request = Json::parse(body, nullptr, false);
  if (!request.is_object() || !request.contains("module") || !request.at("module").is_string())
    return ErrorAnswer(kBadRequest, "the request must name a \"module\" with a panel");
  try {
    const std::string module = request.at("module").get<std::string>();
    if (LooksLikePath(module)) throw Failure("\"" + module + "\": name a deliverable, not a library path");
    const int width = request.value("width", 200);
    const int height = request.value("height", 200);
    // At most 2000 x 2000 pixels, which at four bytes each is 16000000 bytes before base64 adds a
    // third.
    if (width < 16 || width > 2000 || height < 16 || height > 2000)
      throw Failure("the panel area must be 16 .. 2000 pixels wide and high");
    std::vector<std::pair<int, int>> drag;
    if (request.contains("drag")) {
      const Json& points = request.at("drag");
      if (!points.is_array() || points.size() > 100000)
        throw Failure("\"drag\" must be a list of at most 100000 points [x, y]");
      for (const Json& point : points) {
        if (!point.is_array() || point.size() != 2 || !point[0].is_number_integer() || !point[1].is_number_integer())
          throw Failure("\"drag\": each point is [x, y] in whole pixels");
        drag.emplace_back(point[0].get<int>(), point[1].get<int>());
      }
      // The first point presses and the last releases, so a single one is no drag. An empty list
      // passes and counts as no drag.
      if (drag.size() == 1) throw Failure("\"drag\": a drag needs at least two points (press, ..., release)");
    }
    // The same steps as `tfhost panel LIBRARY --shape TEXT --drag PATH`.
    auto library = LoadLibrary(module, m_settings.plugin_folder);
    if (!library->Info().has_panel) throw Failure(module + " has no panel");
    // Declared after the library and before the panel: locals are destroyed in reverse, so the
    // panel goes first, then the host, then the library whose code they use.
    tfhost::Host host;
    std::string error;
    tfhost::Instance* instance = host.Add(*library, {.name = "panel"}, &error);
    if (instance == nullptr) throw Failure(error);
    const int shape_pin = instance->FindPin("shape");
    // A shape sent for a module without a "shape" pin is ignored rather than refused.
    if (request.contains("shape") && request.at("shape").is_string() && shape_pin >= 0)
      host.SetText(instance, shape_pin, request.at("shape").get<std::string>());
    host.Open();
    // One block runs with the text set, so the module has seen it before its panel is created.
    host.RunBlock();
    auto panel = tfhost::Panel::Create(*instance, &error);
    if (panel == nullptr) throw Failure(module + ": " + error);
    panel->SetArea(width, height);
    panel->Open();
    if (!drag.empty()) {
      panel->Drag(drag);
      // Another block lets the module process what the drag changed before the picture is painted
      // and the shape measured.
      host.RunBlock();
    }
    const tfhost::Image image = panel->Paint(0);
    Json answer = {{"width", image.width},
                   {"height", image.height},
                   {"rgba", Base64(std::string(image.rgba.begin(), image.rgba.end()))},
                   {"shape", panel->PinText(0)}};
    // Beside it what the shape does, measured through the module, for the modules tfhost can explain.
    answer["explain"] = nullptr;
    // The explanation is an extra: when it fails, "explain" stays null and the picture is still
    // sent.
    try {
      const Explanation explanation = ExplainThroughModule(host, instance);
      Json points = Json::array();
      for (const auto& [x, y] : explanation.points) points.push_back({x, y});
      answer["explain"] = {{"title", explanation.title},
                           {"x_label", explanation.x_label},
                           {"y_label", explanation.y_label},
                           {"points", points}};
    } catch (const Failure&) {
    }
    return JsonAnswer(answer);
  } catch (const Failure& failure) {
    return ErrorAnswer(kRefused, failure.what());
  }
}

}  // namespace tfcli

// What tfhost serve's page asks of the server, one operation each: the modules, the patches in the folder,
// one patch, checking, saving and rendering a patch, and painting a panel after a drag. Every patch from
// the page goes through the patch reader of `tfhost render`, so the page shows its messages word for word.
#pragma once

#include <cstdint>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>

#include "live_play.h"

namespace tfcli {

struct ApiAnswer {
  int status = 200;
  std::string type = "application/json";
  std::string body;
};

struct ServeSettings {
  std::string folder;         // the folder the server was started in: every file name is inside it
  std::string plugin_folder;  // where the modules are found
  std::string program;        // this program, which renders as `tfhost render` does
  size_t largest_patch = 4u << 20;
  uint64_t largest_sound = 256u << 20;  // bytes of a rendered sound file the page may ask for
};

class ServeApi {
 public:
  explicit ServeApi(ServeSettings settings);

  ApiAnswer Modules();
  ApiAnswer Files();
  ApiAnswer ReadPatch(const std::string& name);
  // {"name": "x.json", "text": "<the patch>"}: the reader's verdict, and with Save the file written.
  ApiAnswer Check(const std::string& body);
  ApiAnswer Save(const std::string& body);
  // The same body: the sound file (as `tfhost render` writes it) and its plot, both in base64.
  ApiAnswer Render(const std::string& body);
  // {"module": "bendcurve", "shape": TEXT|null, "drag": [[x, y], ...], "width": W, "height": H}: the
  // module's own painting after the drag (RGBA bytes in base64), the new shape and the measured curve.
  ApiAnswer Panel(const std::string& body);

  // Live play through JACK, as `tfhost play`: the same body as Render to start; {"set": "osc.Pitch",
  // "value": "220 Hz"} for a change while it plays.
  ApiAnswer PlayStart(const std::string& body);
  ApiAnswer PlaySet(const std::string& body);
  ApiAnswer PlayStop();
  ApiAnswer PlayStatus();

  const ServeSettings& Settings() const { return m_settings; }

 private:
  struct PatchRequest {
    std::string name;
    std::string path;  // inside the folder
    std::string text;
  };
  PatchRequest ReadRequest(const std::string& body) const;
  void CheckThroughReader(const PatchRequest& request, nlohmann::json* report) const;

  ServeSettings m_settings;
  nlohmann::json m_modules;
  std::mutex m_mutex;  // one operation at a time: modules are loaded and run by one thread
  LivePlay m_play;     // with a lock of its own: its status is asked while other operations run
};

// Standard base64 with padding.
std::string Base64(const std::string& bytes);

}  // namespace tfcli

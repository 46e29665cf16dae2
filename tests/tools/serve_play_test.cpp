// Live play from tfhost serve's page, through the calls the page makes: under a JACK server of the test's own
// (the dummy backend), Play starts `tfhost play` of the page's patch, a knob moved in the page changes what
// is played (measured through a JACK client of the test), and without a server the page is told how to
// start one.
#include <gtest/gtest.h>
#include <httplib.h>

#include <chrono>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "cli_support.h"
#include "jack_server.h"
#include "serve_process.h"

namespace {

using tftest::JackServer;
using tftest::ServeProcess;
using tftest::TestClient;

// Turns recorded sample counts into seconds and cycles into hertz. It must equal the rate the test
// gives its JackServer, which is written there as a separate literal.
constexpr double kRate = 48000.0;

// The patch starts at the 220 Hz the first measurement expects. Its instance and output names
// matter too: the test sets osc.Pitch and connects to the port tfhost:osc.Output.
const char* const kPatch = R"({
  "instances": { "osc": { "module": "blipsaw", "values": { "Pitch": "220 Hz", "Mode": "LP" } } },
  "outputs": ["osc.Output"]
})";

// The patch travels as a JSON string inside the body, not as a nested object. dump() escapes its
// quotes and line breaks.
std::string PatchBody()
{
  return nlohmann::json{{"name", "tone.json"}, {"text", kPatch}}.dump();
}

void Sleep(double seconds)
{
  std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
}

// Cycles per second in samples [from, to): rises from below -1 V to above +1 V (stream values of 0.1).
double CyclesPerSecond(const std::vector<float>& samples, size_t from, size_t to)
{
  int rises = 0;
  // A rise counts only after the signal has been low, so small wobbles around zero add nothing and
  // a range that starts mid-cycle does not count its first partial swing.
  bool low = false;
  for (size_t i = from; i < to && i < samples.size(); ++i) {
    if (samples[i] < -0.1f) low = true;
    if (low && samples[i] > 0.1f) {
      ++rises;
      low = false;
    }
  }
  // The divisor is the requested length, even if the samples end sooner, so the range must be
  // non-empty and lie within the recording. For 24000 samples, 110 rises give 110 * 48000 / 24000
  // = 220, and one rise more or less shifts the result by 2 Hz.
  return rises * kRate / static_cast<double>(to - from);
}

// Sends the token with each call. A call that gets no response yields an object with "error", and
// a body that is not JSON yields a discarded value instead of a parse exception. The HTTP status
// is not passed on.
struct Api {
  int port;
  std::string token;

  nlohmann::json Post(const std::string& path, const std::string& body) const
  {
    httplib::Client client("127.0.0.1", port);
    client.set_read_timeout(30);
    const auto result = client.Post(path.c_str(), {{"X-Tfhost-Token", token}}, body, "application/json");
    if (!result) return {{"error", "no answer"}};
    return nlohmann::json::parse(result->body, nullptr, false);
  }
  nlohmann::json Get(const std::string& path) const
  {
    httplib::Client client("127.0.0.1", port);
    const auto result = client.Get(path.c_str(), {{"X-Tfhost-Token", token}});
    if (!result) return {{"error", "no answer"}};
    return nlohmann::json::parse(result->body, nullptr, false);
  }
};

TEST(ServePlay, AKnobMovedInThePageChangesThePlayedOutput)
{
  // Declared before the serve process, so it is destroyed after it and the audio server outlives
  // its user.
  JackServer jack(48000, 256);
  ASSERT_TRUE(jack.Start()) << jack.Log();
  const std::string folder = tftest::WorkFolder("serve_play");
  ServeProcess server(folder, {}, {jack.Environment()});
  ASSERT_GT(server.Port(), 0);
  const Api api{server.Port(), server.Token()};

  const nlohmann::json started = api.Post("/api/play/start", PatchBody());
  ASSERT_EQ(started.value("playing", false), true) << started.dump();
  TestClient recorder(jack.Name(), "recorder", 0, 0, 1, static_cast<size_t>(8 * kRate));
  ASSERT_TRUE(recorder.Opened());
  ASSERT_TRUE(recorder.Activate());
  ASSERT_TRUE(recorder.Connect("tfhost:osc.Output", recorder.Port("in0")));
  Sleep(1.2);
  // Taken before the new pitch is sent, so the half second that ends here holds only the old one.
  // The window ending at "after" begins about 0.7 s after the change, which leaves time for it to
  // take effect.
  const size_t before = recorder.RecordedFrames();
  const nlohmann::json set = api.Post("/api/play/set", R"({"set": "osc.Pitch", "value": "880 Hz"})");
  EXPECT_EQ(set.value("ok", false), true) << set.dump();
  Sleep(1.2);
  const size_t after = recorder.RecordedFrames();
  const nlohmann::json status = api.Get("/api/play/status");
  EXPECT_NE(status.value("status", std::string()).find("osc.Output"), std::string::npos) << status.dump();
  // Sent after both measuring points are taken, so it cannot disturb them. The pause that follows
  // lets play answer before it is stopped, and that answer is looked for in the lines the stop
  // returns.
  const nlohmann::json wrong = api.Post("/api/play/set", R"({"set": "osc.Pitch", "value": "5 parsecs"})");
  EXPECT_EQ(wrong.value("ok", false), true) << "sent; play itself answers";
  Sleep(0.3);
  const nlohmann::json stopped = api.Post("/api/play/stop", "{}");
  EXPECT_EQ(stopped.value("running", true), false) << stopped.dump();
  EXPECT_EQ(stopped.value("exit_code", -1), 0) << stopped.dump();
  std::string lines;
  for (const auto& line : stopped.at("lines")) lines += line.get<std::string>() + "\n";
  EXPECT_NE(lines.find("set: "), std::string::npos) << "play's answer to the wrong value is shown: " << lines;
  EXPECT_NE(lines.find("parsecs"), std::string::npos) << lines;
  EXPECT_NE(lines.find("played "), std::string::npos) << "play's summary: " << lines;
  EXPECT_EQ(lines.find(folder), std::string::npos) << "messages name the patch, not the scratch file: " << lines;
  recorder.Close();

  // Guards the unsigned subtraction below: more than 38400 frames are needed, and the window takes
  // 24000 of them. With fewer than 24000, before - window would wrap around.
  ASSERT_GT(before, static_cast<size_t>(0.8 * kRate));
  ASSERT_GT(after, before + static_cast<size_t>(0.8 * kRate));
  const std::vector<float>& played = recorder.Recorded(0);
  const size_t window = static_cast<size_t>(0.5 * kRate);
  const double low = CyclesPerSecond(played, before - window, before);
  const double high = CyclesPerSecond(played, after - window, after);
  EXPECT_NEAR(low, 220.0, 12.0);
  EXPECT_NEAR(high, 880.0, 40.0) << lines;
}

// The process id in the server's name keeps it from matching a real one. The final call shows that
// the failed start left nothing playing.
TEST(ServePlay, WithoutAServerThePageSaysHowToStartOne)
{
  const std::string folder = tftest::WorkFolder("serve_play_none");
  ServeProcess server(folder, {}, {"JACK_DEFAULT_SERVER=tftest_no_such_server_" + std::to_string(getpid())});
  ASSERT_GT(server.Port(), 0);
  const Api api{server.Port(), server.Token()};
  const nlohmann::json answer = api.Post("/api/play/start", PatchBody());
  EXPECT_EQ(answer.value("playing", true), false) << answer.dump();
  EXPECT_EQ(answer.value("exit_code", 0), 1) << answer.dump();
  EXPECT_NE(answer.dump().find("jackd -d"), std::string::npos) << answer.dump();
  EXPECT_EQ(api.Post("/api/play/set", R"({"set": "osc.Pitch", "value": "1"})").value("error", std::string()),
            "nothing plays");
}

}  // namespace

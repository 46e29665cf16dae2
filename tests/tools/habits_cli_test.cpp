// What users of command-line hosts expect, through the real program: tfhost list (and --json), and renders
// that repeat byte for byte, with the tick count that tf_stochet reads fixed by the host.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "cli_support.h"
#include "tfhost/library.h"

namespace {

using tftest::Result;
using tftest::Tfhost;

TEST(List, OneLinePerModuleAndJson)
{
  const Result text = Tfhost({"list", "--plugins", TF_PLUGIN_DIR});
  ASSERT_EQ(text.exit_code, 0) << text.err;
  const Result json = Tfhost({"list", "--plugins", TF_PLUGIN_DIR, "--json"});
  ASSERT_EQ(json.exit_code, 0) << json.err;
  const auto modules = nlohmann::json::parse(json.out);
  ASSERT_EQ(modules.size(), 14u);
  size_t lines = 0;
  for (char c : text.out) lines += c == '\n';
  EXPECT_EQ(lines, modules.size() + 1) << "a header and one line per module:\n" << text.out;
  struct Expected {
    const char* name;
    const char* interface;
    int revision;
    const char* description_part;
  };
  const Expected kModules[] = {
      {"blipsaw", "current", 2120, "Step-wave oscillator"},
      {"tf_quintiq5", "legacy", 1, "equalizer"},
      {"oscimix", "legacy", 3, "tangent oscillator"},
      {"tapweave", "current", 2050, "multitap delay"},
  };
  for (const Expected& e : kModules) {
    const auto it = std::find_if(modules.begin(), modules.end(), [&](const auto& m) { return m["name"] == e.name; });
    ASSERT_NE(it, modules.end()) << e.name;
    EXPECT_EQ((*it)["interface"], e.interface);
    EXPECT_EQ((*it)["revision"], e.revision);
    EXPECT_NE((*it)["description"].get<std::string>().find(e.description_part), std::string::npos) << e.name;
    EXPECT_NE(text.out.find(e.description_part), std::string::npos) << text.out;
  }

  // A library that does not load is listed with the reason, and the exit code says so.
  const Result fixtures = Tfhost({"list", "--plugins", TF_FIXTURE_DIR});
  EXPECT_EQ(fixtures.exit_code, 1);
  EXPECT_NE(fixtures.out.find("cannot load"), std::string::npos) << fixtures.out;
  EXPECT_NE(fixtures.out.find("frame_probe"), std::string::npos) << fixtures.out;

  const Result missing = Tfhost({"list", "--plugins", std::string(TF_TEST_WORK_DIR) + "/no_such_folder"});
  EXPECT_EQ(missing.exit_code, 1);
  EXPECT_NE(missing.err.find("does not exist"), std::string::npos) << missing.err;
}

TEST(Reproducible, TheSamePatchGivesTheSameBytes)
{
  const std::string folder = tftest::WorkFolder("repeat");
  const std::string patch = std::string(TF_PATCH_DIR) + "/tempo_random.json";
  auto render = [&](const std::string& name, const std::vector<std::string>& extra) {
    std::vector<std::string> args = {"render", "--plugins", TF_PLUGIN_DIR, patch, "-o", folder + "/" + name, "-q"};
    args.insert(args.end(), extra.begin(), extra.end());
    const Result r = Tfhost(args);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    return tftest::ReadText(folder + "/" + name);
  };
  const std::string first = render("a.wav", {});
  const std::string second = render("b.wav", {});
  ASSERT_GT(first.size(), 1000u);
  EXPECT_EQ(first, second) << "two renders of one patch";
  EXPECT_EQ(first, render("c.wav", {"--tick-count", "0"})) << "the default tick count is 0";
  const std::string other = render("d.wav", {"--tick-count", "123456"});
  EXPECT_NE(first, other) << "another tick count seeds another random sequence";
  EXPECT_EQ(other, render("e.wav", {"--tick-count", "123456"}));
  // The random channel differs; the clock channel, which no seed touches, does not.
  const tftest::Sound a = tftest::ReadSound(folder + "/a.wav"), d = tftest::ReadSound(folder + "/d.wav");
  ASSERT_EQ(a.channels, 4);
  EXPECT_NE(a.data[0], d.data[0]);
  EXPECT_EQ(a.data[1], d.data[1]);

  const Result bad =
      Tfhost({"render", "--plugins", TF_PLUGIN_DIR, patch, "-o", folder + "/x.wav", "--tick-count", "-1"});
  EXPECT_EQ(bad.exit_code, 2) << bad.err;
}

}  // namespace

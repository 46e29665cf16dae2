// What the UI tests share: the bundle, a scratch folder per test, `tfhost panel` pictures and texts, drag
// paths and the module layouts.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "bundle_names.h"
#include "port_layout.h"
#include "programs.h"
#include "tfhost/library.h"
#include "x11_display.h"

namespace tflv2test {

namespace fs = std::filesystem;

inline const fs::path kBundle = TF_LV2_BUNDLE;
inline const fs::path kScratch = TF_TEST_WORK_DIR;
inline constexpr double kRate = 48000.0;

// A folder per test: ctest runs them side by side.
inline fs::path Scratch(const std::string& name)
{
  const testing::TestInfo* test = testing::UnitTest::GetInstance()->current_test_info();
  const fs::path folder = kScratch / (test != nullptr ? test->name() : "suite" + std::to_string(getpid()));
  fs::create_directories(folder);
  return folder / name;
}

inline tflv2::PortLayout LayoutOf(const std::string& deliverable)
{
  std::string error;
  auto library = tfhost::Library::Load((kBundle / (deliverable + ".so")).string(), &error);
  EXPECT_NE(library, nullptr) << error;
  return library ? tflv2::LayoutPorts(library->Info()) : tflv2::PortLayout{};
}

inline std::string TextUri(const std::string& deliverable)
{
  return tflv2::PluginUri(deliverable) + "#" + LayoutOf(deliverable).texts.at(0).key;
}

// `tfhost panel` of the module at 100 x 100 (the size both panels ask for), from a curve text and drags: the
// picture and the text it prints.
struct Painted {
  Picture picture;
  std::string text;
};
inline Painted TfhostPanel(const std::string& deliverable, const std::string* shape, const std::string& drag,
                           const std::string& name)
{
  const fs::path png = Scratch(name + ".png");
  std::vector<std::string> argv = {TFHOST_EXE, "--plugins",  TF_PLUGIN_DIR, "panel",  deliverable,
                                   "-o",       png.string(), "--size",      "100x100"};
  if (shape != nullptr) argv.insert(argv.end(), {"--shape", *shape});
  if (!drag.empty()) argv.insert(argv.end(), {"--drag", drag});
  const Ran ran = RunProgram(argv, Scratch(name + ".log").string());
  EXPECT_EQ(ran.exit_code, 0) << ran.output;
  // The text on standard output, the report on standard error: one file holds both.
  std::istringstream lines(ran.output);
  std::string text;
  for (std::string line; std::getline(lines, line);)
    if (line.rfind("painted ", 0) != 0 && line.rfind("warning:", 0) != 0) text = line;
  return {ReadPng(png.string()), text};
}

inline std::vector<std::pair<int, int>> PathOf(const std::string& drag)
{
  std::vector<std::pair<int, int>> path;
  std::istringstream points(drag);
  for (std::string point; std::getline(points, point, ':');)
    path.emplace_back(std::stoi(point.substr(0, point.find(','))), std::stoi(point.substr(point.find(',') + 1)));
  return path;
}

}  // namespace tflv2test

// tfhost info LIBRARY... [--json]
#include <cstdio>
#include <iostream>
#include <memory>
#include <vector>

#include "commands.h"
#include "info_model.h"
#include "plugins.h"

namespace tfcli {

// Registers the info subcommand and returns the action that runs it. Parsing fills a shared set of
// options; the action then loads the named libraries in the order given, and only when the last is
// loaded does it print them, as text or as one JSON array.
Action AddInfoCommand(CLI::App& app, const GlobalOptions& global)
{
  struct Options {
    std::vector<std::string> libraries;
    bool json = false;
  };
  // CLI11 writes into these fields after this function has returned, so they live in shared
  // storage that the returned action keeps alive. `global` is held by reference and must outlive
  // the action.
  auto options = std::make_shared<Options>();
  CLI::App* info = app.add_subcommand("info", "Show what module libraries say about themselves, and their pins");
  info->add_option("LIBRARY", options->libraries, "A deliverable name (looked up in the plugins folder) or a path")
      ->required();
  info->add_flag("--json", options->json, "Print a JSON array, one object per library, for scripts");
  info->footer("Example: tfhost info tapweave\n         tfhost info --json build/native/plugins/roomtail.so");
  return [options, &global]() {
    const std::string folder = PluginFolder(global.plugins);
    std::vector<std::unique_ptr<tfhost::Library>> libraries;
    for (const std::string& name : options->libraries) libraries.push_back(LoadLibrary(name, folder));
    if (options->json) {
      nlohmann::ordered_json all = nlohmann::ordered_json::array();
      for (const auto& library : libraries) all.push_back(DescribeJson(*library));
      std::cout << all.dump(2) << "\n";
    } else {
      // The blank line goes between two descriptions, so none comes before the first.
      for (size_t i = 0; i < libraries.size(); ++i) std::cout << (i ? "\n" : "") << DescribeText(*libraries[i]);
    }
    return 0;
  };
}

}  // namespace tfcli

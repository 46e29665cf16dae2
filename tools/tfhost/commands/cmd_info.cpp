// tfhost info LIBRARY... [--json]
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <memory>
#include <vector>

#include "commands.h"
#include "failure.h"
#include "info_model.h"
#include "modules_doc.h"
#include "plugins.h"
#include "starter_patch.h"

namespace tfcli {

// Registers the info subcommand, which loads module libraries and prints one of four things about
// them: text, a JSON array, a Markdown document or a starter patch. CLI11 rules out conflicting
// flags while parsing, and the returned action checks what depends on the number of libraries. The
// libraries are all loaded before the output is chosen, so each form works on the same list, in
// the order of the names.
Action AddInfoCommand(CLI::App& app, const GlobalOptions& global)
{
  struct Options {
    std::vector<std::string> libraries;
    bool json = false;
    bool markdown = false;
    bool patch = false;
  };
  // Shared because parsing fills the fields and the action reads them after this function has
  // returned.
  auto options = std::make_shared<Options>();
  CLI::App* info = app.add_subcommand("info", "Show what module libraries say about themselves, and their pins");
  info->add_option("LIBRARY", options->libraries,
                   "A deliverable name (looked up in the plugins folder) or a path; with --markdown, every "
                   "module of the plugins folder when none is given");
  info->add_flag("--json", options->json, "Print a JSON array, one object per library, for scripts");
  info->add_flag("--markdown", options->markdown, "Print docs/modules.md: the modules and what their pins mean")
      ->excludes("--json");
  info->add_flag("--patch", options->patch,
                 "Print a starter patch for one module: every input at its default, in units where it has them")
      ->excludes("--json")
      ->excludes("--markdown");
  info->footer(
      "Example: tfhost info tapweave\n         tfhost info --json build/native/plugins/roomtail.so\n"
      "         tfhost info --markdown > docs/modules.md\n"
      "         tfhost info tapweave --patch > mine.json");
  return [options, &global]() {
    const std::string folder = PluginFolder(global.plugins);
    // LIBRARY is not marked as required for the parser because --markdown may do without it, so
    // the other forms have to insist on it here.
    if (options->libraries.empty()) {
      if (!options->markdown) throw UsageError("LIBRARY is required (a deliverable name or a path)");
      // The names found are stored back into the options because the Markdown step needs them
      // beside the libraries, one name for each.
      options->libraries = DeliverablesIn(folder);
    }
    // This runs before loading, so a wrong count is reported without opening a library. It also
    // guarantees the single element that front() takes below.
    if (options->patch && options->libraries.size() != 1) throw UsageError("--patch takes exactly one LIBRARY");
    std::vector<std::unique_ptr<tfhost::Library>> libraries;
    for (const std::string& name : options->libraries) libraries.push_back(LoadLibrary(name, folder));
    if (options->patch) {
      // A path is written as an absolute one: the patch may be saved anywhere.
      const std::string& text = options->libraries.front();
      const std::string module = LooksLikePath(text) ? std::filesystem::absolute(text).string() : text;
      std::cout << StarterPatch(*libraries.front(), module).dump(2) << "\n";
    } else if (options->markdown) {
      // A list of plain pointers for the call; `libraries` keeps the ownership and outlives it.
      std::vector<const tfhost::Library*> loaded;
      for (const auto& library : libraries) loaded.push_back(library.get());
      std::cout << ModulesMarkdown(loaded, options->libraries);
    } else if (options->json) {
      nlohmann::ordered_json all = nlohmann::ordered_json::array();
      for (const auto& library : libraries) all.push_back(DescribeJson(*library));
      std::cout << all.dump(2) << "\n";
    } else {
      for (size_t i = 0; i < libraries.size(); ++i) std::cout << (i ? "\n" : "") << DescribeText(*libraries[i]);
    }
    return 0;
  };
}

}  // namespace tfcli

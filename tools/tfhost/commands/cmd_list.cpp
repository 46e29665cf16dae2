// tfhost list [--json]: the modules in the plugins folder, one line each.
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <memory>
#include <nlohmann/json.hpp>

#include "commands.h"
#include "failure.h"
#include "info_model.h"
#include "plugins.h"
#include "text_table.h"
#include "tfhost/library.h"

namespace tfcli {

namespace {

// The line of the about text that says what the module is: the second where the first only names it.
std::string Description(const std::string& about)
{
  // For "Tapweave\nA tape echo\nVersion 2" the result is "A tape echo". A text without a line
  // break is returned whole.
  const size_t end = about.find('\n');
  if (end == std::string::npos) return about;
  const std::string first = about.substr(0, end);
  std::string second = about.substr(end + 1);
  second = second.substr(0, second.find('\n'));
  // The first line is used when the second is empty or starts with "Version", since neither would
  // describe the module.
  return second.empty() || second.rfind("Version", 0) == 0 ? first : second;
}

// Gives the kind and its number in one cell, like "legacy 2" or "current 3". The number comes from
// a different place for each kind, and the JSON output makes the same choice.
std::string InterfaceOf(const tfhost::Library& library)
{
  if (library.Kind() == tfhost::Interface::kLegacy) return "legacy " + std::to_string(LegacyRevision(library));
  return "current " + std::to_string(library.Info().sdk_version);
}

}  // namespace

// Registers the list subcommand. The returned action goes through the folder once, trying to load
// each library, and builds the table and the JSON array side by side; the flag only decides which
// of the two is printed at the end.
Action AddListCommand(CLI::App& app, const GlobalOptions& global)
{
  auto json = std::make_shared<bool>(false);
  CLI::App* list = app.add_subcommand("list", "List the modules in the plugins folder, one line each");
  list->add_flag("--json", *json, "Print a JSON array, one object per module");
  list->footer("Example: tfhost list\n         tfhost list --plugins build/win32/plugins --json");
  return [json, &global]() {
    const std::string folder = PluginFolder(global.plugins);
    std::error_code ec;
    // With the error code this overload does not throw, so a folder that cannot be examined gets
    // the same message as one that is not there.
    if (!std::filesystem::is_directory(folder, ec))
      throw Failure("the plugins folder " + folder + " does not exist (build first, or give --plugins DIR)");
    int failures = 0;
    TextTable table({"name", "interface", "description"});
    nlohmann::ordered_json all = nlohmann::ordered_json::array();
    for (const std::string& name : DeliverablesIn(folder)) {
      std::string error;
      const std::string path = ResolveLibrary(name, folder);
      // Load reports a failure through a null result and `error`, so this loop can carry on where
      // an exception would end the listing.
      auto library = tfhost::Library::Load(path, &error);
      nlohmann::ordered_json item;
      item["name"] = name;
      item["file"] = path;
      if (library == nullptr) {
        // One library that does not load does not hide the others; the exit code tells.
        ++failures;
        table.Add({name, "-", "cannot load: " + error});
        // A failed entry has "error" in place of the module's fields, and a script can tell the
        // two apart by that key.
        item["error"] = error;
        all.push_back(item);
        continue;
      }
      const tfhost::ModuleInfo& info = library->Info();
      const bool legacy = library->Kind() == tfhost::Interface::kLegacy;
      table.Add({name, InterfaceOf(*library), Description(info.about)});
      item["module"] = info.name;
      item["id"] = info.id;
      item["interface"] = legacy ? "legacy" : "current";
      item["revision"] = legacy ? LegacyRevision(*library) : info.sdk_version;
      item["description"] = Description(info.about);
      all.push_back(item);
    }
    if (*json) {
      std::cout << all.dump(2) << "\n";
    } else {
      std::cout << table.Render("");
    }
    // The list is printed in full either way; a single failure is enough for the error code.
    return failures == 0 ? kExitOk : kExitError;
  };
}

}  // namespace tfcli

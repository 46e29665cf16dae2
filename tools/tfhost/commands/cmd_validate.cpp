// tfhost validate [LIBRARY...] [--seed N] [--json] [--strict] [--group NAME]... [--timeout S] [--checksums]
// The validator (tools/validate) inside tfhost: LIBRARY names are looked up in the plugins folder, and with
// none every deliverable there is validated. Each group runs in a child process, `tfhost validate` again.
#include <memory>
#include <string>
#include <vector>

#include "commands.h"
#include "plugins.h"
#include "tfvalidate/validate.h"

namespace tfcli {

// Offers the validator as a subcommand by translating parsed options back into a command line for
// tfvalidate::Main. The options live in a shared struct that the returned action keeps alive. When
// run, the action rebuilds an argument list, adds an Embedding that tells the validator how to
// find libraries and how to start its children, and returns the validator's result as the exit
// code. An option added here also has to be forwarded in the action, or the validator does not see
// it.
Action AddValidateCommand(CLI::App& app, const GlobalOptions& global)
{
  struct Options {
    std::vector<std::string> libraries;
    std::string seed;
    bool json = false;
    bool strict = false;
    bool checksums = false;
    bool in_process = false;
    std::vector<std::string> groups;
    std::string timeout;
    std::string out;
    std::string child_result;
    std::string child_identity;
  };
  auto options = std::make_shared<Options>();
  std::string group_list;
  // Joined while registering, since the help text of --group needs the names before anything is
  // parsed.
  for (const std::string& name : tfvalidate::GroupNames()) group_list += (group_list.empty() ? "" : ", ") + name;
  CLI::App* validate = app.add_subcommand(
      "validate",
      "Run the validator's test groups against module libraries, each group in a child process (every "
      "deliverable of the plugins folder when none is named)");
  validate->add_option("LIBRARY", options->libraries, "A deliverable name (looked up in the plugins folder) or a path");
  validate->add_option("--seed", options->seed, "The run's seed (default 1); the same seed gives the same run")
      ->type_name("N");
  validate->add_flag("--json", options->json, "Print the results as JSON");
  validate->add_flag("--strict", options->strict,
                     "Also open instances with fewer pins than described; subnormal output fails while the "
                     "inputs are in range");
  validate->add_option("--group", options->groups, "Run only this group (repeatable): " + group_list)
      ->type_name("NAME");
  validate->add_option("--timeout", options->timeout, "End a group that runs longer than this as hung (default 300)")
      ->type_name("SECONDS");
  validate->add_flag("--checksums", options->checksums, "Print one line per library and group: the output checksum");
  validate->add_flag("--in-process", options->in_process, "Run the groups in this process (for a debugger)");
  validate->add_option("--out", options->out, "Print into this file")->type_name("FILE");
  // How a parent hands a group to its child.
  validate->add_option("--child-result", options->child_result)->group("");
  // In CLI11 an empty group name hides an option from the help, though it is still parsed.
  validate->add_option("--child-identity", options->child_identity)->group("");
  validate->footer("Example: tfhost validate tapweave --seed 7\n         tfhost validate --group signals --json");
  return [options, &global]() {
    // Looked up when the action runs, because --plugins has no value yet while the subcommand is
    // being registered.
    const std::string folder = PluginFolder(global.plugins);
    // The first entry stands in the place of the program name, as in any argv.
    std::vector<std::string> arguments = {"tfhost validate"};
    for (const std::string& library : options->libraries) arguments.push_back(library);
    // Forwards an option with its value, and leaves out both when the value is empty. An option
    // that was not given is thus absent from the list, and its default stays with the validator.
    const auto pass = [&](const char* flag, const std::string& value) {
      if (value.empty()) return;
      arguments.push_back(flag);
      arguments.push_back(value);
    };
    pass("--seed", options->seed);
    pass("--timeout", options->timeout);
    pass("--out", options->out);
    pass("--child-result", options->child_result);
    pass("--child-identity", options->child_identity);
    // Each group gets a flag of its own: two groups become four arguments.
    for (const std::string& group : options->groups) pass("--group", group);
    if (options->json) arguments.push_back("--json");
    if (options->strict) arguments.push_back("--strict");
    if (options->checksums) arguments.push_back("--checksums");
    if (options->in_process) arguments.push_back("--in-process");
    std::vector<char*> argv;
    // These pointers lead into the strings of `arguments`, so that vector must not change from
    // here on: growing it could move the strings and leave the pointers dangling.
    for (std::string& argument : arguments) argv.push_back(argument.data());
    // By convention argv ends with a null pointer that argc does not count, hence the size minus 1
    // below. For `tapweave --seed 7` the list holds the name, three arguments and the null, so
    // argc is 4.
    argv.push_back(nullptr);

    tfvalidate::Embedding embedding;
    // The child runs `tfhost validate ...` with the libraries as paths.
    embedding.child_prefix = {"validate"};
    // Both callbacks copy the folder, so they do not depend on the local variable.
    embedding.resolve = [folder](const std::string& text) { return ResolveLibrary(text, folder); };
    embedding.all = [folder]() {
      std::vector<std::string> paths;
      // Names are resolved to paths here, in the same way as libraries named on the command line.
      for (const std::string& name : DeliverablesIn(folder)) paths.push_back(ResolveLibrary(name, folder));
      return paths;
    };
    return tfvalidate::Main(static_cast<int>(argv.size()) - 1, argv.data(), embedding);
  };
}

}  // namespace tfcli

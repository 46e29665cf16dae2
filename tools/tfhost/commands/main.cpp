// tfhost: the command-line host for Tonfield modules.
//
//   tfhost list                       the modules in the plugins folder, one line each
//   tfhost info LIBRARY...            what a module library says about itself, and its pins
//   tfhost render PATCH -o OUT.wav    runs a patch offline into a WAV file
//   tfhost play PATCH                 plays a patch live as a JACK client
//   tfhost serve [PATCH]              the patching window in the browser, for this folder
//   tfhost plot IN.wav -o OUT.png     waveform and magnitude spectrum of a sound file
//   tfhost panel LIBRARY -o OUT.png   paints a module's panel, after replaying mouse drags
//   tfhost validate [LIBRARY...]      runs the validator's test groups against module libraries
//   tfhost lv2 LIBRARY... -o BUNDLE   writes an LV2 bundle for module libraries
#include <cstdio>
#include <filesystem>
#include <new>
#include <string>
#include <system_error>
#include <vector>

#include "commands.h"
#include "failure.h"
#include "install_layout.h"
#include "signals.h"
#include "tonfield/version.h"

namespace {

// Where the musician's documentation and example patches are: beside this program when it is installed,
// else where an install puts them (and where they are in the source tree).
std::string DocumentationFooter()
{
  std::error_code ec;
  const std::string installed = tfcli::InstalledDocFolder();
  const std::string where = std::filesystem::is_directory(installed, ec)
                                ? installed
                                : tfcli::InstalledDocPath() +
                                      " under the install prefix (/usr from the Debian "
                                      "package; docs/ and patches/ in the source tree)";
  return "Documentation (tfhost.md: every command, patches.md: the patch format, modules.md: every module's "
         "pins) and example patches (examples/patches/): " +
         where + "\nEach command's own options: tfhost COMMAND --help";
}

}  // namespace

int main(int argc, char** argv)
{
  using namespace tfcli;
  CLI::App app{
      "tfhost: renders patches of Tonfield modules to audio files, shows modules, plots audio and paints "
      "panels.",
      "tfhost"};
  app.set_version_flag("--version", "tfhost " TF_PROJECT_VERSION);
  app.footer(DocumentationFooter());
  app.require_subcommand(1);
  app.fallthrough();
  GlobalOptions global;
  app.add_option("--plugins", global.plugins,
                 "Folder of the module libraries (default: $TFHOST_PLUGINS, else the plugins folder of this build)")
      ->type_name("DIR");

  // One command per line, so that a new command is one added line.
  // clang-format off
  const std::vector<std::pair<std::string, Action>> commands = {
      {"info", AddInfoCommand(app, global)},
      {"list", AddListCommand(app, global)},
      {"render", AddRenderCommand(app, global)},
      {"plot", AddPlotCommand(app, global)},
      {"panel", AddPanelCommand(app, global)},
      {"play", AddPlayCommand(app, global)},
      {"serve", AddServeCommand(app, global)},
#ifdef TF_HAVE_VALIDATE
      {"validate", AddValidateCommand(app, global)},
#endif
#ifdef TF_HAVE_LV2
      {"lv2", AddLv2Command(app, global)},
#endif
  };
  // clang-format on

  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& error) {
    const int code = app.exit(error);
    return code == 0 ? kExitOk : kExitUsage;
  }

  InstallStopHandlers();
  for (const auto& [name, action] : commands) {
    if (!app.got_subcommand(name)) continue;
    try {
      return action();
    } catch (const Interrupted& stop) {
      std::fprintf(stderr, "tfhost %s: %s\n", name.c_str(), stop.what());
      return stop.ExitCode();
    } catch (const UsageError& mistake) {
      std::fprintf(stderr, "tfhost %s: %s\n", name.c_str(), mistake.what());
      return kExitUsage;
    } catch (const Failure& failure) {
      std::fprintf(stderr, "tfhost %s: %s\n", name.c_str(), failure.what());
      return kExitError;
    } catch (const std::bad_alloc&) {
      std::fprintf(stderr, "tfhost %s: not enough memory for what the command was given\n", name.c_str());
      return kExitError;
    } catch (const std::filesystem::filesystem_error& error) {
      std::fprintf(stderr, "tfhost %s: %s: %s\n", name.c_str(), error.path1().c_str(), error.code().message().c_str());
      return kExitError;
    } catch (const std::exception& error) {
      std::fprintf(stderr, "tfhost %s: unexpected error: %s\n", name.c_str(), error.what());
      return kExitError;
    }
  }
  return kExitUsage;
}

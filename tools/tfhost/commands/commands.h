// The subcommands of tfhost. Each Add... function registers its subcommand with its options and returns
// what to run when it is chosen; the action returns the exit code or throws a Failure.
#pragma once

#include <CLI/CLI.hpp>
#include <functional>
#include <string>

namespace tfcli {

// Options every subcommand may read.
struct GlobalOptions {
  std::string plugins;  // --plugins DIR
};

using Action = std::function<int()>;

Action AddInfoCommand(CLI::App& app, const GlobalOptions& global);
Action AddListCommand(CLI::App& app, const GlobalOptions& global);
Action AddRenderCommand(CLI::App& app, const GlobalOptions& global);
Action AddPlotCommand(CLI::App& app, const GlobalOptions& global);
Action AddPanelCommand(CLI::App& app, const GlobalOptions& global);
Action AddValidateCommand(CLI::App& app, const GlobalOptions& global);
Action AddLv2Command(CLI::App& app, const GlobalOptions& global);
Action AddPlayCommand(CLI::App& app, const GlobalOptions& global);
Action AddServeCommand(CLI::App& app, const GlobalOptions& global);

}  // namespace tfcli

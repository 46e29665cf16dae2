// tfhost panel LIBRARY -o OUT.png [--size WxH] [--shape TEXT] [--drag X,Y:X,Y...]... [--background RRGGBB]
//                               [--explain]
#include <cstdio>
#include <memory>
#include <utility>
#include <vector>

#include "atomic_file.h"
#include "commands.h"
#include "failure.h"
#include "gnuplot.h"
#include "output_check.h"
#include "patch.h"
#include "plugins.h"
#include "sound_output.h"
#include "tfhost/host.h"

#if __has_include("tfhost/panel.h")
#include <unistd.h>

#include <filesystem>

#include "panel_explain.h"
#include "tfhost/panel.h"
// Set only when the panel header can be found. Without it the command is still registered and its
// arguments are still checked, but the painting ends in a failure message.
#define TFHOST_CLI_HAVE_PANEL 1
namespace fs = std::filesystem;
#endif

namespace tfcli {

namespace {

// Paints a module's panel into a PNG after replaying mouse drags on it, and prints the pin text
// that results. The options are parsed and checked before the library is loaded, and the library
// before the host is set up. The host then runs the module while the panel object changes its
// text, with a block run after each drag so that the processing side follows. The picture goes to
// a temporary file, which is committed as the last step before the reports.
struct PanelOptions {
  std::string library;
  std::string output;
  std::string size = "200x200";
  std::string shape;
  // Tells --shape "" from no --shape at all, which the empty string alone could not.
  bool has_shape = false;
  std::vector<std::string> drags;
  std::string background = "000000";
  bool explain = false;
};

// "RRGGBB" as a Windows colour 0x00BBGGRR.
uint32_t ParseColour(const std::string& text)
{
  // Checking length and digits first means that stoul cannot fail, and keeps out forms it would
  // accept, such as "0x12AB", a sign or leading spaces.
  if (text.size() != 6 || text.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos)
    throw UsageError("--background \"" + text + "\": write the colour as six hex digits RRGGBB");
  const uint32_t rgb = static_cast<uint32_t>(std::stoul(text, nullptr, 16));
  // Red and blue change places and green stays where it is: FF8000 becomes 0x000080FF.
  return ((rgb >> 16) & 0xFF) | (rgb & 0xFF00) | ((rgb & 0xFF) << 16);
}

int PaintPanel(const PanelOptions& options, const GlobalOptions& global)
{
  const auto [width, height] = ParseSize(options.size);
  std::vector<std::vector<std::pair<int, int>>> drags;
  for (const std::string& drag : options.drags) {
    // A malformed drag is an error in the command line, so the failure is thrown again as a usage
    // error with the option's name in front.
    try {
      drags.push_back(ParseDragPath(drag));
    } catch (const Failure& failure) {
      throw UsageError(std::string("--drag ") + failure.what());
    }
  }
  const uint32_t background = ParseColour(options.background);
  CheckOutputName(options.output);  // before any work: folder, permission, name length
  auto library = LoadLibrary(options.library, PluginFolder(global.plugins));
  // Placed after loading because only the loaded library knows its resolved path; the picture must
  // not be written over it.
  CheckOutputsApart({{options.output, options.output, "the picture"}},
                    {{library->Path(), library->Path(), "the module library"}});
  if (!library->Info().has_panel)
    throw Failure(library->Path() + ": " + library->Info().name + " has no panel (it does not report panel graphics)");
#ifndef TFHOST_CLI_HAVE_PANEL
  (void)width;
  (void)height;
  (void)background;
  throw Failure("panel support is not built yet: this build of the host library has no panel objects");
#else
  tfhost::Host host;
  std::string error;
  tfhost::Instance* instance = host.Add(*library, {.name = "panel"}, &error);
  if (instance == nullptr) throw Failure(error);
  // A negative index means that there is no such pin. That matters only when --shape was given, so
  // a module without the pin can still be painted.
  const int shape_pin = instance->FindPin("shape");
  if (options.has_shape) {
    if (shape_pin < 0) throw Failure(library->Path() + ": the module has no \"shape\" pin for --shape");
    host.SetText(instance, shape_pin, options.shape);
  }
  // The starting shape is set before the host opens, and one block is run before the panel is
  // created, so the panel is made for an instance that is already running with that shape.
  host.Open();
  host.RunBlock();
  auto panel = tfhost::Panel::Create(*instance, &error);
  if (panel == nullptr) throw Failure(library->Path() + ": " + error);
  panel->SetArea(width, height);
  panel->Open();
  // The drags build on each other: each one starts from the text that the drags before it left.
  for (const auto& path : drags) {
    panel->Drag(path);
    host.RunBlock();  // the processing object takes the new text
  }
  tfhost::PaintReport report;
  // The picture is taken before the explanation, which runs the module further to measure it.
  const tfhost::Image image = panel->Paint(background, &report);
  // Both branches below fill this file's temporary path, and a throw in either skips the commit.
  AtomicFile output(options.output);
  if (options.explain) {
    // The module's painting as it is, and beside it what the shape does, measured through the module.
    const Explanation explanation = ExplainThroughModule(host, instance);
    // A bare name like "out.png" has no parent path, so the current folder stands in for it. The
    // scratch file thus lies in the folder of the final picture.
    const fs::path parent = fs::path(output.FinalPath()).parent_path();
    ScratchFile painting(parent.empty() ? std::string(".") : parent.string());
    if (!tfhost::SavePng(image, painting.Path(), &error)) throw Failure(options.output + ": " + error);
    DrawExplanation(painting.Path(), width, height, explanation, output);
  } else if (!tfhost::SavePng(image, output.TempPath(), &error)) {
    throw Failure(options.output + ": " + error);
  }
  output.Commit();
  // The pin text alone goes to standard output and the messages go to standard error, so a script
  // can capture the text by itself.
  std::printf("%s\n", panel->PinText(0).c_str());
  std::fprintf(stderr, "painted %s (%dx%d) into %s\n", library->Info().name.c_str(), width, height,
               options.output.c_str());
  if (!report.Clean())
    std::fprintf(stderr, "warning: the paint call left %d GDI object(s) and %d selection(s) behind\n",
                 report.objects_left, report.selections_left);
  return 0;
#endif
}

}  // namespace

Action AddPanelCommand(CLI::App& app, const GlobalOptions& global)
{
  auto options = std::make_shared<PanelOptions>();
  CLI::App* panel = app.add_subcommand("panel",
                                       "Paint a module's panel to a PNG (after replaying mouse drags) and "
                                       "print the resulting pin text");
  panel->add_option("LIBRARY", options->library, "A deliverable with a panel (bendcurve, envelograph) or a path")
      ->required();
  panel->add_option("-o,--output", options->output, "The PNG to write")->required()->type_name("OUT.png");
  panel->add_option("--size", options->size, "Panel area WIDTHxHEIGHT in pixels")->capture_default_str();
  // The callback runs when a value is given, even an empty one. It holds its own copy of the
  // shared pointer, so the flag it sets is the one the action reads.
  panel->add_option("--shape", options->shape, "Curve text to start from, like \"(0.0,0.0)\"")
      ->each([options](const std::string&) { options->has_shape = true; });
  panel
      ->add_option("--drag", options->drags,
                   "A drag in panel pixels: press at the first point, move through the others, release at the "
                   "last (repeatable)")
      ->type_name("X,Y:X,Y...");
  panel->add_option("--background", options->background, "Background colour RRGGBB")->capture_default_str();
  panel->add_flag("--explain", options->explain,
                  "Beside the painting, the transfer curve (bendcurve) or envelope (envelograph) the shape gives, "
                  "measured through the module, with axes in volts");
  panel->footer("Example: tfhost panel bendcurve -o out/bendcurve.png --drag 100,100:140,60");
  // The action shares ownership of the options, which the parser fills after this function has
  // returned; `global` is only referred to and has to outlive it.
  return [options, &global]() { return PaintPanel(*options, global); };
}

}  // namespace tfcli

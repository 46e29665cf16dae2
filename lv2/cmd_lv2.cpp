// tfhost lv2 LIBRARY... -o BUNDLE [--bridge FILE] [--ui FILE] [--presets FOLDER]
//
// Writes an LV2 bundle for module libraries: manifest.ttl, one .ttl per module (from what each library says
// about itself through the binary interface), the bridge binary, the UI binary when a module has a panel, and
// the libraries with the companions they load from their own folder (the GDI stand-in), so that the bundle
// can be copied as a whole; with --presets, the factory presets made from the patches in a folder.
#include <link.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <system_error>
#include <vector>

#include "atomic_file.h"
#include "bundle_names.h"
#include "commands.h"
#include "failure.h"
#include "install_layout.h"
#include "lv2_presets.h"
#include "plugins.h"
#include "port_layout.h"
#include "turtle.h"

namespace fs = std::filesystem;

namespace tfcli {

namespace {

// The bridge beside this tfhost: build/<preset>/lv2_bridge/ in a build, the installed bundle (with the
// deliverables) in an installed prefix. The first that exists; the build's when neither does.
fs::path DefaultBridge()
{
  const fs::path in_build = fs::path(ProgramPrefix()) / "lv2_bridge" / tflv2::kBridgeFile;
  const fs::path installed = fs::path(InstalledPluginFolder()) / tflv2::kBridgeFile;
  std::error_code ec;
  if (!fs::is_regular_file(in_build, ec) && fs::is_regular_file(installed, ec)) return installed;
  return in_build;
}

// The panel UI beside the bridge: the build's, or the installed one, as DefaultBridge finds it.
fs::path DefaultUi()
{
  const fs::path in_build = fs::path(ProgramPrefix()) / "lv2_bridge" / tflv2::kUiFile;
  const fs::path installed = fs::path(InstalledPluginFolder()) / tflv2::kUiFile;
  std::error_code ec;
  if (!fs::is_regular_file(in_build, ec) && fs::is_regular_file(installed, ec)) return installed;
  return in_build;
}

void WriteText(const fs::path& target, const std::string& text)
{
  AtomicFile file(target.string());
  {
    std::ofstream out(file.TempPath(), std::ios::binary | std::ios::trunc);
    out << text;
    out.flush();
    if (!out) throw Failure(target.string() + ": cannot write");
  }
  file.Commit();
}

void CopyInto(const fs::path& from, const fs::path& folder)
{
  const fs::path to = folder / from.filename();
  std::error_code ec;
  if (fs::exists(to, ec) && fs::equivalent(from, to, ec)) return;  // already in the bundle
  fs::copy_file(from, to, fs::copy_options::overwrite_existing, ec);
  if (ec) throw Failure(to.string() + ": cannot copy " + from.string() + ": " + ec.message());
}

// Every library loaded into this process from one of `folders` (the companions the modules need there).
std::set<std::string> LoadedFrom(const std::set<std::string>& folders)
{
  struct Search {
    const std::set<std::string>* folders;
    std::set<std::string> found;
  } search{&folders, {}};
  dl_iterate_phdr(
      [](dl_phdr_info* info, size_t, void* data) {
        auto* s = static_cast<Search*>(data);
        if (info->dlpi_name == nullptr || info->dlpi_name[0] == '\0') return 0;
        std::error_code ec;
        const fs::path path = fs::weakly_canonical(info->dlpi_name, ec);
        if (!ec && s->folders->count(path.parent_path().string()) != 0) s->found.insert(path.string());
        return 0;
      },
      &search);
  return search.found;
}

}  // namespace

Action AddLv2Command(CLI::App& app, const GlobalOptions& global)
{
  struct Options {
    std::vector<std::string> libraries;
    std::string bundle;
    std::string bridge;
    std::string ui;
    std::string presets;
  };
  auto options = std::make_shared<Options>();
  CLI::App* lv2 = app.add_subcommand("lv2", "Write an LV2 bundle that makes module libraries LV2 plug-ins");
  lv2->add_option("LIBRARY", options->libraries, "A deliverable name (looked up in the plugins folder) or a path")
      ->required();
  lv2->add_option("-o,--output", options->bundle, "The bundle folder to write (created if missing)")
      ->required()
      ->type_name("BUNDLE");
  lv2->add_option("--bridge", options->bridge,
                  "The bridge binary (default: the one of this build, or the installed one)")
      ->type_name("FILE");
  lv2->add_option("--ui", options->ui, "The panel UI binary (default: the one of this build, or the installed one)")
      ->type_name("FILE");
  lv2->add_option("--presets", options->presets,
                  "A folder of patches: each instance of a module in them becomes one of its presets")
      ->type_name("FOLDER");
  lv2->footer("Example: tfhost lv2 roomtail tapweave -o ~/.lv2/tonfield.lv2");
  return [options, &global]() {
    const std::string folder = PluginFolder(global.plugins);
    const fs::path bridge = options->bridge.empty() ? DefaultBridge() : fs::path(options->bridge);
    if (!fs::is_regular_file(bridge))
      throw Failure(bridge.string() + ": no bridge binary (build the tonfield_lv2 target, or give --bridge FILE)");

    std::vector<std::unique_ptr<tfhost::Library>> libraries;
    std::vector<std::string> deliverables;
    std::set<std::string> library_paths, library_folders;
    for (const std::string& name : options->libraries) {
      libraries.push_back(LoadLibrary(name, folder));
      const fs::path path = fs::weakly_canonical(libraries.back()->Path());
      const std::string deliverable = path.stem().string();
      for (const std::string& known : deliverables)
        if (known == deliverable) throw Failure(deliverable + ": given twice (a bundle holds a module once)");
      if (deliverable == fs::path(tflv2::kBridgeFile).stem().string())
        throw Failure(path.string() + ": a module cannot have the bridge's name");
      deliverables.push_back(deliverable);
      library_paths.insert(path.string());
      library_folders.insert(path.parent_path().string());
    }

    const fs::path bundle(options->bundle);
    std::error_code ec;
    fs::create_directories(bundle, ec);
    if (ec) throw Failure(bundle.string() + ": cannot create the bundle folder: " + ec.message());

    std::map<std::string, tflv2::PortLayout> layouts;
    for (size_t i = 0; i < libraries.size(); ++i) {
      const tfhost::ModuleInfo& info = libraries[i]->Info();
      const tflv2::PortLayout layout = tflv2::LayoutPorts(info);
      WriteText(bundle / (deliverables[i] + ".ttl"), tflv2::PluginTurtle(deliverables[i], info, layout));
      CopyInto(fs::weakly_canonical(libraries[i]->Path()), bundle);
      layouts[deliverables[i]] = layout;
    }
    std::vector<tflv2::Preset> presets;
    if (!options->presets.empty()) presets = PresetsFromPatches(options->presets, layouts, folder);
    for (const std::string& deliverable : deliverables) {
      std::vector<tflv2::Preset> own;
      for (const tflv2::Preset& preset : presets)
        if (preset.deliverable == deliverable) own.push_back(preset);
      if (!own.empty()) WriteText(bundle / tflv2::PresetFileName(deliverable), tflv2::PresetsTurtle(deliverable, own));
    }
    for (const std::string& companion : LoadedFrom(library_folders))
      if (library_paths.count(companion) == 0) CopyInto(companion, bundle);
    CopyInto(bridge, bundle);
    bool panels = false;
    for (const auto& library : libraries) panels = panels || library->Info().has_panel;
    if (panels) {
      // The Turtle of a module with a panel announces its UI: the binary must be there.
      const fs::path ui = options->ui.empty() ? DefaultUi() : fs::path(options->ui);
      if (!fs::is_regular_file(ui))
        throw Failure(ui.string() + ": no panel UI binary (build the tonfield_lv2_ui target, or give --ui FILE)");
      CopyInto(ui, bundle);
    }
    // The manifest last: a bundle a host can see is complete.
    WriteText(bundle / "manifest.ttl", tflv2::ManifestTurtle(deliverables) + tflv2::PresetManifestTurtle(presets));
    return 0;
  };
}

}  // namespace tfcli

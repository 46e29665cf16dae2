// The validator's command line: tfvalidate LIBRARY... [--seed N] [--json] [--strict] [--group NAME]...
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "child.h"
#include "library_path.h"
#include "report.h"
#include "tfhost/library.h"
#include "tfvalidate/validate.h"
#include "tonfield/version.h"

namespace tfvalidate {

namespace {

// Reads the command line, runs the chosen test groups against each library and turns the verdicts
// into an exit code. One entry point plays three parts, picked after parsing: the parent, a child
// that loads a library and writes its identity, and a child that runs one group. The parent starts
// its own program again, names a temporary file for the answer and reads that file when the child
// has ended. Exit codes are 0 for a pass, 1 for a failed library, 2 for unusable arguments and 3
// for a child that could not write its file.
void Usage(FILE* to)
{
  std::fprintf(to,
               "usage: tfvalidate LIBRARY... [--seed N] [--json] [--strict] [--group NAME]... [--timeout SECONDS]\n"
               "                  [--checksums] [--in-process]\n"
               "Runs the test groups against each module library, every group in a child process of its own.\n"
               "  --seed N       the run's seed (default 1); the same seed gives the same run\n"
               "  --json         print the results as JSON\n"
               "  --strict       also open instances with fewer pins than described; subnormal output fails\n"
               "                 while the inputs are in range\n"
               "  --group NAME   run only this group (repeatable); groups:");
  for (const std::string& name : GroupNames()) std::fprintf(to, " %s", name.c_str());
  std::fprintf(to,
               "\n"
               "  --timeout S    end a group that runs longer than S seconds (default 300) as hung\n"
               "  --checksums    print one line per deliverable and group: the output checksum\n"
               "  --out FILE     print into FILE\n"
               "  --in-process   run the groups in this process (a crash ends the run)\n"
               "  --version      print the version\n");
}

// A file that cannot be opened gives an empty string. Callers rely on this: empty text neither
// decodes as a result nor starts with "identity " or "error ", so a child that wrote nothing
// counts as one that gave no answer.
std::string ReadFile(const std::string& path)
{
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// The version number appears for the current interface alone. A legacy module named Gate with a
// panel gives: "Gate", legacy interface, panel.
std::string Identity(const tfhost::ModuleInfo& info)
{
  std::string text = "\"" + info.name + "\", ";
  if (info.interface_kind == tfhost::Interface::kCurrent)
    text += "current interface " + std::to_string(info.sdk_version);
  else
    text += "legacy interface";
  if (info.has_panel) text += ", panel";
  return text;
}

// A load error may span several lines, while the identity file holds one. Each line break
// character becomes one space, so a CR LF pair becomes two.
std::string OneLine(const std::string& text)
{
  std::string line;
  for (char c : text) line += (c == '\n' || c == '\r') ? ' ' : c;
  return line;
}

// One group of one library, in a child unless the options say otherwise.
GroupResult RunGroupInChild(const std::string& path, const std::string& group, const Options& options,
                            const std::string& self, const std::vector<std::string>& child_prefix, int& serial)
{
  // In this process the result is returned as it is, without the trip through EncodeResult and
  // DecodeResult.
  if (options.in_process) return RunGroup(path, group, options);
  GroupResult result;
  const std::string file = TemporaryFileName(serial++);
  // A leftover file of the same name must go first, or a child that dies before writing would be
  // credited with an old report.
  std::remove(file.c_str());
  std::vector<std::string> arguments = child_prefix;
  // The prefix comes before the validator's own arguments. The child insists on exactly one
  // library and one group. The output options and the timeout stay with the parent, which does the
  // printing and the waiting.
  arguments.insert(arguments.end(),
                   {path, "--group", group, "--seed", std::to_string(options.seed), "--child-result", file});
  if (options.strict) arguments.push_back("--strict");
  const ChildOutcome outcome = RunChild(self, arguments, options.timeout_seconds);
  result.group = group;
  // Without the closing "end" line the report is incomplete, and the way the child ended becomes
  // the explanation.
  if (!DecodeResult(ReadFile(file), &result)) {
    result.reported = false;
    result.ending = outcome.Describe();
  } else if (outcome.timed_out || outcome.signalled || outcome.code != 0) {
    // The figures are complete, but the process still ended badly. The text set here becomes a
    // failure reason in FailureReasons, even when the counters are all zero.
    result.ending = outcome.Describe() + " after reporting (a sanitizer report at exit?)";
  }
  // DecodeResult overwrites the name with the one in the file; the requested name is put back.
  result.group = group;
  // A child that did not get as far as its seconds line still gets a time, the one from its
  // outcome.
  if (result.seconds == 0.0) result.seconds = outcome.seconds;
  std::remove(file.c_str());
  return result;
}

}  // namespace

// The embedding can change three things: arguments put ahead of those of a child, the libraries
// used when none are named, and how a name becomes a path. Returns the process exit code.
int Main(int argc, char** argv, const Embedding& embedding)
{
  const std::vector<std::string>& child_prefix = embedding.child_prefix;
  Options options;
  std::string child_result;
  std::string child_identity;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    // An option that needs a value but stands last matches none of its branches and ends up as an
    // unknown option, with exit code 2.
    const bool has_value = i + 1 < argc;
    if (arg == "--seed" && has_value) {
      if (!ParseSeed(argv[++i], &options.seed)) {
        std::fprintf(stderr, "tfvalidate: --seed takes a whole number from 0 to 18446744073709551615, not \"%s\"\n",
                     argv[i]);
        return 2;
      }
    } else if (arg == "--json") {
      options.json = true;
    } else if (arg == "--strict") {
      options.strict = true;
    } else if (arg == "--checksums") {
      options.checksums = true;
    } else if (arg == "--in-process") {
      options.in_process = true;
    } else if (arg == "--group" && has_value) {
      const std::string name = argv[++i];
      bool known = false;
      // Names are checked here, so a misspelt group ends the run before a library is loaded.
      // Repeated names are kept and run again.
      for (const std::string& g : GroupNames()) known = known || g == name;
      if (!known) {
        std::fprintf(stderr, "tfvalidate: no group \"%s\"\n", name.c_str());
        Usage(stderr);
        return 2;
      }
      options.groups.push_back(name);
    } else if (arg == "--timeout" && has_value) {
      options.timeout_seconds = std::strtod(argv[++i], nullptr);
      // Text without a number reads as 0 and is refused. Written as a negation, the test also
      // refuses NaN, for which a plain "<= 0.0" would be false.
      if (!(options.timeout_seconds > 0.0)) {
        std::fprintf(stderr, "tfvalidate: --timeout takes a positive number of seconds\n");
        return 2;
      }
    } else if (arg == "--out" && has_value) {
      // Everything the run prints goes into this file.
      if (std::freopen(argv[++i], "w", stdout) == nullptr) {
        std::fprintf(stderr, "tfvalidate: cannot write \"%s\"\n", argv[i]);
        return 2;
      }
    } else if (arg == "--child-result" && has_value) {
      // The two child options are missing from the usage text because the parent passes them when
      // it starts itself.
      child_result = argv[++i];
    } else if (arg == "--child-identity" && has_value) {
      child_identity = argv[++i];
    } else if (arg == "--help" || arg == "-h") {
      Usage(stdout);
      return 0;
    } else if (arg == "--version") {
      std::printf("tfvalidate %s\n", TF_PROJECT_VERSION);
      return 0;
    } else if (!arg.empty() && arg[0] == '-') {
      std::fprintf(stderr, "tfvalidate: unknown option \"%s\"\n", arg.c_str());
      Usage(stderr);
      return 2;
    } else {
      options.libraries.push_back(arg);
    }
  }

  // A child that loads the library and hands its identity, or why it cannot be loaded, to the parent.
  if (!child_identity.empty()) {
    // The preparation comes before Load, which is where the library's own code can first run.
    PrepareChildProcess();
    if (options.libraries.size() != 1) return 2;
    std::string error;
    auto loaded = tfhost::Library::Load(options.libraries[0], &error);
    std::ofstream out(child_identity, std::ios::binary | std::ios::trunc);
    // The first word tells the parent which of the two answers follows. A library that fails to
    // load is still an answer, so the exit code stays 0.
    out << (loaded == nullptr ? "error " + OneLine(error) : "identity " + Identity(loaded->Info()));
    out.close();
    // Closing before the test makes a write that fails in the final flush count too.
    return out ? 0 : 3;
  }

  // A child: one group of one library, its result into a file for the parent.
  if (!child_result.empty()) {
    PrepareChildProcess();
    if (options.libraries.size() != 1 || options.groups.size() != 1) return 2;
    const GroupResult result = RunGroup(options.libraries[0], options.groups[0], options);
    std::ofstream out(child_result, std::ios::binary | std::ios::trunc);
    out << EncodeResult(result);
    out.close();
    return out ? 0 : 3;
  }

  if (options.libraries.empty() && embedding.all) options.libraries = embedding.all();
  if (options.libraries.empty()) {
    Usage(stderr);
    return 2;
  }
  const std::string self = SelfPath();
  // The whole list is resolved before the first library runs, so a wrong name at the end of the
  // command line costs no test time. Entries are replaced in place by their paths.
  for (std::string& library : options.libraries) {
    if (embedding.resolve) {
      try {
        library = embedding.resolve(library);
      } catch (const std::exception& error) {
        std::fprintf(stderr, "tfvalidate: %s\n", error.what());
        return 2;
      }
    } else {
      std::string path, error;
      if (!ResolveLibraryPath(library, self, &path, &error)) {
        std::fprintf(stderr, "tfvalidate: %s\n", error.c_str());
        return 2;
      }
      library = path;
    }
  }
  const std::vector<std::string> groups = options.groups.empty() ? GroupNames() : options.groups;
  std::vector<LibraryResult> results;
  // Shared by identity and group children, so that successive children get different temporary
  // file numbers.
  int serial = 0;
  for (const std::string& path : options.libraries) {
    LibraryResult library;
    library.path = path;
    library.deliverable = tfhost::DeliverableName(path);
    // The library is loaded first in a child, so that nothing its file holds can end this process.
    if (options.in_process) {
      std::string error;
      auto loaded = tfhost::Library::Load(path, &error);
      if (loaded == nullptr)
        library.load_error = error;
      else
        library.identity = Identity(loaded->Info());
    } else {
      const std::string file = TemporaryFileName(serial++);
      std::remove(file.c_str());
      std::vector<std::string> arguments = child_prefix;
      arguments.insert(arguments.end(), {path, "--child-identity", file});
      const ChildOutcome outcome = RunChild(self, arguments, options.timeout_seconds);
      const std::string text = ReadFile(file);
      std::remove(file.c_str());
      // rfind with position 0 is a prefix test; "identity " is 9 characters long and "error " 6,
      // hence the two substr calls. An identity counts if the child also ended well, since a
      // library can crash while being unloaded. An error text is taken however the child ended.
      if (text.rfind("identity ", 0) == 0 && outcome.code == 0 && !outcome.signalled && !outcome.timed_out)
        library.identity = text.substr(9);
      else if (text.rfind("error ", 0) == 0)
        library.load_error = text.substr(6);
      else
        library.load_error = "loading the library " + outcome.Describe();
    }
    // After a load error the group list stays empty and Passed returns false.
    if (library.load_error.empty()) {
      for (const std::string& group : groups) {
        // JSON and checksum output must hold nothing but data, so progress lines are left out
        // there.
        if (!options.json && !options.checksums) {
          std::printf("%s: %s ...\n", library.deliverable.c_str(), group.c_str());
          // Without the flush the line could sit in a buffer while a slow or hung group runs.
          std::fflush(stdout);
        }
        library.groups.push_back(RunGroupInChild(path, group, options, self, child_prefix, serial));
      }
    }
    if (!options.json && !options.checksums) PrintLibrary(library, options);
    results.push_back(std::move(library));
  }
  if (options.json)
    PrintJson(results, options);
  else if (options.checksums)
    PrintChecksums(results);
  else
    PrintSummary(results, options);
  bool passed = true;
  for (const LibraryResult& library : results) passed = passed && library.Passed(options.strict);
  return passed ? 0 : 1;
}

}  // namespace tfvalidate

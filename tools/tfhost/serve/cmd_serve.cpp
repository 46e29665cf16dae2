// tfhost serve [--port N] [--host ADDRESS] [PATCH]: the patching window in the browser. A local HTTP server
// for the folder it is started in, with the page built into the program; see docs/serve.md.
#include <httplib.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "commands.h"
#include "failure.h"
#include "folder_names.h"
#include "plugins.h"
#include "request_guard.h"
#include "serve_api.h"
#include "signals.h"
#include "web_assets.h"

namespace fs = std::filesystem;

namespace tfcli {

namespace {

// The limit is twice the patch limit because JSON escaping lengthens a text: each newline or quote
// in the patch takes two bytes in the request. 8u << 20 is 8388608 bytes.
constexpr size_t kLargestBody = 8u << 20;  // a patch of 4 MiB as a JSON text in a request, and room

// AddServeCommand binds the command line to these fields. Port 0 asks the system for a free port,
// and an empty `patch` opens the page without one.
struct ServeOptions {
  int port = 8765;
  std::string host = "127.0.0.1";
  std::string patch;
};

bool IsLoopback(const std::string& host)
{
  return host == "127.0.0.1" || host == "::1" || host == "localhost" || host.rfind("127.", 0) == 0;
}

// On Linux this link names the running executable whatever argv[0] or PATH say. Render and live
// play start the same file as a child process.
std::string ThisProgram()
{
  std::error_code error;
  const fs::path self = fs::read_symlink("/proc/self/exe", error);
  if (error) throw Failure("cannot find this program's own file to render with: " + error.message());
  return self.string();
}

// A name for the query of the printed address: letters, digits and "-._~/" as they are, the rest as %XX.
std::string PercentEncoded(const std::string& text)
{
  // "my patch.json" becomes "my%20patch.json". A UTF-8 letter is encoded byte by byte, so "é"
  // becomes "%C3%A9".
  std::string out;
  for (const char c : text) {
    // isalnum is undefined for a negative char, and a sign-extended byte would print as eight hex
    // digits instead of two.
    const unsigned char byte = static_cast<unsigned char>(c);
    if (std::isalnum(byte) || std::string_view("-._~/").find(c) != std::string_view::npos) {
      out += c;
    } else {
      // The percent sign, two digits and the closing NUL.
      char code[4];
      std::snprintf(code, sizeof code, "%%%02X", byte);
      out += code;
    }
  }
  return out;
}

void Answer(httplib::Response& response, const ApiAnswer& answer)
{
  response.status = answer.status;
  response.set_content(answer.body, answer.type.c_str());
}

// The same {"error": ...} body that ServeApi gives, so that the page reads one form of error
// wherever a request was refused.
void Refuse(httplib::Response& response, int status, const std::string& reason)
{
  response.status = status;
  response.set_content(nlohmann::json{{"error", reason}}.dump(), "application/json");
}

// Settles folder, program and modules first, then binds the port, installs the handlers and blocks
// until a stop signal. The handlers hold references to `api` and `guard`, locals of this function,
// so it must not return while the server still runs.
int Serve(const ServeOptions& options, const GlobalOptions& global)
{
  if (options.port < 0 || options.port > 65535)
    throw UsageError("--port " + std::to_string(options.port) + ": 0 .. 65535");
  ServeSettings settings;
  settings.folder = fs::current_path().string();
  settings.plugin_folder = PluginFolder(global.plugins);
  settings.program = ThisProgram();
  std::string opened;
  if (!options.patch.empty()) {
    PathInFolder(settings.folder, options.patch);  // refused before anything listens
    // "./sub//demo.json" becomes "sub/demo.json", the form in which the page's file list names it.
    // Whether the file exists is not asked here; reading it later answers 404.
    opened = fs::path(options.patch).lexically_normal().generic_string();
  }
  std::error_code ec;
  if (!fs::is_directory(settings.plugin_folder, ec))
    throw Failure("the plugins folder " + settings.plugin_folder +
                  " does not exist (build first, or give --plugins DIR)");
  // Loads and describes the modules, so the folder has to be known to exist by now, and the page
  // finds the list ready at its first request.
  ServeApi api(settings);

  httplib::Server server;
  server.set_payload_max_length(kLargestBody);
  // The arguments are seconds and microseconds.
  server.set_read_timeout(10, 0);
  server.set_write_timeout(30, 0);
  // Binding is apart from listening because the guard and the printed address need the real port,
  // which with --port 0 is known only now. The two calls report failure differently, one by a
  // negative port and one by false; both end up as -1.
  const int port = options.port == 0 ? server.bind_to_any_port(options.host)
                                     : (server.bind_to_port(options.host, options.port) ? options.port : -1);
  if (port <= 0)
    throw Failure("cannot listen on " + options.host + " port " + std::to_string(options.port) +
                  " (in use, or not an address of this machine); --port 0 takes a free one");

  // A browser on this machine may use either loopback name, so both are accepted. Any other host
  // is accepted only as it was spelled in --host. A name listed twice does no harm to the lookup.
  std::vector<std::string> hosts = {options.host};
  if (IsLoopback(options.host)) hosts.insert(hosts.end(), {"localhost", "127.0.0.1"});
  const RequestGuard guard(NewToken(), port, hosts);

  // Runs before a route is chosen, so the headers are on refusals and page files too. Handled ends
  // the request here; Unhandled passes it on to the routes below.
  server.set_pre_routing_handler([&guard](const httplib::Request& request, httplib::Response& response) {
    response.set_header("Cache-Control", "no-store");
    response.set_header("X-Content-Type-Options", "nosniff");
    response.set_header("X-Frame-Options", "DENY");
    response.set_header("Referrer-Policy", "no-referrer");
    // Scripts and styles come from this server only. The data: and blob: sources let a page show
    // pictures and play sound from bytes it already holds, such as the base64 of a render.
    response.set_header("Content-Security-Policy",
                        "default-src 'self'; img-src 'self' data: blob:; media-src 'self' blob:; "
                        "connect-src 'self' blob:; frame-ancestors 'none'; base-uri 'none'; form-action 'none'");
    const GuardVerdict verdict = guard.CheckSource(request.get_header_value("Host"), request.get_header_value("Origin"),
                                                   request.get_header_value("Sec-Fetch-Site"));
    if (!verdict.allowed) {
      Refuse(response, 403, verdict.reason);
      return httplib::Server::HandlerResponse::Handled;
    }
    // rfind with position 0 is a prefix test. The page's own files need no token, since a browser
    // loading a script or style sheet cannot add this header; every path under /api/ does.
    if (request.path.rfind("/api/", 0) == 0 && !guard.TokenMatches(request.get_header_value("X-Tfhost-Token"))) {
      Refuse(response, 403, "the request does not carry this run's token: open the address tfhost serve printed");
      return httplib::Server::HandlerResponse::Handled;
    }
    return httplib::Server::HandlerResponse::Unhandled;
  });

  // The handlers keep a reference to their asset, so WebAssets() must hand out storage that
  // outlives the server.
  for (const WebAsset& asset : WebAssets()) {
    const std::string path = asset.path == "/index.html" ? "/" : std::string(asset.path);
    server.Get(path, [&asset](const httplib::Request&, httplib::Response& response) {
      response.set_content(asset.body.data(), asset.body.size(), std::string(asset.type).c_str());
    });
  }
  server.Get("/api/modules", [&api](const httplib::Request&, httplib::Response& r) { Answer(r, api.Modules()); });
  server.Get("/api/files", [&api](const httplib::Request&, httplib::Response& r) { Answer(r, api.Files()); });
  // A missing "name" arrives as an empty string, which PathInFolder refuses with its own message.
  server.Get("/api/patch", [&api](const httplib::Request& q, httplib::Response& r) {
    Answer(r, api.ReadPatch(q.get_param_value("name")));
  });
  server.Post("/api/check", [&api](const httplib::Request& q, httplib::Response& r) { Answer(r, api.Check(q.body)); });
  server.Post("/api/save", [&api](const httplib::Request& q, httplib::Response& r) { Answer(r, api.Save(q.body)); });
  server.Post("/api/render",
              [&api](const httplib::Request& q, httplib::Response& r) { Answer(r, api.Render(q.body)); });
  server.Post("/api/panel", [&api](const httplib::Request& q, httplib::Response& r) { Answer(r, api.Panel(q.body)); });
  server.Post("/api/play/start",
              [&api](const httplib::Request& q, httplib::Response& r) { Answer(r, api.PlayStart(q.body)); });
  server.Post("/api/play/set",
              [&api](const httplib::Request& q, httplib::Response& r) { Answer(r, api.PlaySet(q.body)); });
  server.Post("/api/play/stop", [&api](const httplib::Request&, httplib::Response& r) { Answer(r, api.PlayStop()); });
  server.Get("/api/play/status",
             [&api](const httplib::Request&, httplib::Response& r) { Answer(r, api.PlayStatus()); });
  // Takes what the ServeApi methods let through, such as a type error of the JSON library. An
  // exception_ptr can be read only by throwing it again.
  server.set_exception_handler([](const httplib::Request&, httplib::Response& response, std::exception_ptr error) {
    std::string why = "unexpected error";
    try {
      if (error) std::rethrow_exception(error);
    } catch (const std::exception& e) {
      why = e.what();
    } catch (...) {
    }
    Refuse(response, 500, why);
  });

  // A stop signal (Ctrl-C) ends the server; the handlers only note it.
  std::atomic<bool> done{false};
  // stop() is called from this thread because a signal handler may do very little. It makes
  // listen_after_bind return, at most about 50 ms after the signal is noted.
  std::thread watcher([&server, &done]() {
    while (!done.load() && StopSignal() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    server.stop();
  });

  const std::string shown_host = options.host.find(':') != std::string::npos ? "[" + options.host + "]" : options.host;
  std::string address = "http://" + shown_host + ":" + std::to_string(port) + "/?token=" + guard.Token();
  if (!opened.empty()) address += "&patch=" + PercentEncoded(opened);
  if (!IsLoopback(options.host))
    std::fprintf(stderr,
                 "warning: listening on %s, not the loopback address: anyone who can reach it and has the "
                 "token can drive this server\n",
                 options.host.c_str());
  std::fprintf(stderr, "tfhost serve: the folder %s, the modules of %s; Ctrl-C stops\n", settings.folder.c_str(),
               settings.plugin_folder.c_str());
  std::printf("%s\n", address.c_str());
  // Into a pipe stdout is buffered in full, and a program waiting for the address would not see it
  // until the server ended.
  std::fflush(stdout);
  const bool listened = server.listen_after_bind();
  // Set before the join: had listening ended by itself, the watcher would otherwise wait for a
  // signal that may never come.
  done = true;
  watcher.join();
  if (!listened && StopSignal() == 0) throw Failure("the server stopped unexpectedly");
  std::fprintf(stderr, "tfhost serve: stopped\n");
  return kExitOk;
}

}  // namespace

Action AddServeCommand(CLI::App& app, const GlobalOptions& global)
{
  // The parser fills the options after this function has returned, so they live on the heap,
  // shared with the returned action.
  auto options = std::make_shared<ServeOptions>();
  CLI::App* serve = app.add_subcommand("serve",
                                       "Patch, hear and play in the browser: a local server for this folder, "
                                       "printing the address to open");
  serve->add_option("PATCH", options->patch, "A patch in this folder to open at start")->type_name("PATCH.json");
  serve->add_option("--port", options->port, "The port to listen on (0: any free one)")->capture_default_str();
  serve
      ->add_option("--host", options->host, "The address to listen on; only the loopback address unless told otherwise")
      ->capture_default_str();
  serve->footer(
      "Example: cd patches && tfhost serve demo.json\n"
      "The page reads and writes patches and sound files only inside the folder it was started in.");
  // `global` is held by reference: it must outlive the action, and is read only when the command
  // runs.
  return [options, &global]() { return Serve(*options, global); };
}

}  // namespace tfcli

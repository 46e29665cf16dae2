// tfhost serve is safe by default, through the real program: only this run's own pages with its token may
// drive it, names stay inside the folder it was started in, large bodies are refused, and it listens on
// the loopback address only.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <ifaddrs.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cctype>
#include <cstdio>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "cli_support.h"
#include "serve_process.h"

namespace {

using tftest::ReadText;
using tftest::ServeProcess;
using tftest::WorkFolder;
using tftest::WriteText;
namespace fs = std::filesystem;

// Read anew on each call, so tests can edit their copy and still compare files with the original
// text.
std::string DemoText()
{
  return ReadText(std::string(TF_PATCH_DIR) + "/demo.json");
}

// A name as a query value: every byte but letters and digits as %XX.
std::string QueryText(const std::string& text)
{
  std::string out;
  for (const char c : text) {
    // Room for the percent sign, two hex digits and the terminating zero. The casts to unsigned
    // char matter for bytes above 127: a negative char would print as more than two digits and is
    // not a valid argument for isalnum. A slash becomes %2F.
    char code[4];
    std::snprintf(code, sizeof code, "%%%02X", static_cast<unsigned char>(c));
    out += std::isalnum(static_cast<unsigned char>(c)) ? std::string(1, c) : std::string(code);
  }
  return out;
}

std::string PatchBody(const std::string& name, const std::string& text)
{
  return nlohmann::json{{"name", name}, {"text", text}}.dump();
}

// Gives each test its own folder, named after the test, and its own server process, which is
// killed when the fixture is destroyed.
class ServeSecurity : public ::testing::Test {
 protected:
  void SetUp() override
  {
    // The served folder and the one beside it that it must not reach, both the test's own: tests run in
    // parallel.
    m_folder =
        WorkFolder(std::string("serve_") + ::testing::UnitTest::GetInstance()->current_test_info()->name()) + "/served";
    // Comes first because it also creates the served folder itself, which must exist before the
    // paths through "/../" below can be resolved.
    fs::create_directories(m_folder + "/inside");
    fs::create_directories(m_folder + "/../serve_outside");
    WriteText(m_folder + "/demo.json", DemoText());
    WriteText(m_folder + "/../serve_outside/secret.json", DemoText());
    // The target is relative to the link's own folder, so it leads to the sibling folder. Names
    // below link_out look as if they were inside while the files they reach are outside.
    fs::create_symlink("../serve_outside", m_folder + "/link_out");
    // Started once the folder is filled. The pointer is needed because the folder's name is known
    // only here, not when the fixture is constructed.
    m_server = std::make_unique<ServeProcess>(m_folder, std::vector<std::string>{});
    ASSERT_GT(m_server->Port(), 0) << "tfhost serve printed no address";
    // The token cases build on this length: 48 zeros make a wrong token of the right length, and
    // 24 characters make the first half.
    ASSERT_EQ(m_server->Token().size(), 48u) << m_server->Address();
  }

  httplib::Client Client() const
  {
    httplib::Client client("127.0.0.1", m_server->Port());
    client.set_connection_timeout(5);
    client.set_read_timeout(60);
    return client;
  }

  // Works on its own copy of the headers. The container allows duplicate names, so emplace adds a
  // token beside one already there and does not replace it; cases that bring their own token must
  // therefore not pass through here.
  httplib::Headers WithToken(httplib::Headers headers = {}) const
  {
    headers.emplace("X-Tfhost-Token", m_server->Token());
    return headers;
  }

  std::string Origin() const { return "http://127.0.0.1:" + std::to_string(m_server->Port()); }

  std::string m_folder;
  std::unique_ptr<ServeProcess> m_server;
};

TEST_F(ServeSecurity, OnlyThisRunsPagesWithItsTokenAreAnswered)
{
  struct Case {
    const char* what;
    // Whether the right token is added to the headers. The refused cases that have it show that
    // the token alone does not open the server.
    bool token;
    std::vector<std::pair<std::string, std::string>> headers;
    int status;
  };
  const std::string port = std::to_string(m_server->Port());
  // The first three cases are accepted, so the refusals after them can be put down to the one
  // thing each gets wrong. A Host given here takes the place of the one the client would send
  // itself.
  const std::vector<Case> cases = {
      {"own page, token", true, {{"Origin", Origin()}, {"Sec-Fetch-Site", "same-origin"}}, 200},
      {"no browser headers, token", true, {}, 200},
      {"localhost by name, token", true, {{"Host", "localhost:" + port}}, 200},
      {"no token", false, {{"Origin", Origin()}}, 403},
      {"wrong token", false, {{"X-Tfhost-Token", std::string(48, '0')}}, 403},
      {"token's first half", false, {{"X-Tfhost-Token", m_server->Token().substr(0, 24)}}, 403},
      {"foreign Origin", true, {{"Origin", "http://evil.example"}}, 403},
      {"foreign Origin on our port", true, {{"Origin", "http://evil.example:" + port}}, 403},
      {"null Origin", true, {{"Origin", "null"}}, 403},
      {"cross-site fetch", true, {{"Sec-Fetch-Site", "cross-site"}}, 403},
      {"rebound host name", true, {{"Host", "evil.example:" + port}}, 403},
      {"our address on another port", true, {{"Host", "127.0.0.1:1"}}, 403},
  };
  for (const Case& c : cases) {
    httplib::Headers headers(c.headers.begin(), c.headers.end());
    if (c.token) headers = WithToken(headers);
    // Each case runs as a read and as a post, so a check applied to only one of the two methods
    // would show up.
    for (const bool post : {false, true}) {
      auto client = Client();
      const auto result =
          post ? client.Post("/api/check", headers, PatchBody("demo.json", DemoText()), "application/json")
               : client.Get("/api/files", headers);
      ASSERT_TRUE(result) << c.what;
      EXPECT_EQ(result->status, c.status) << c.what << (post ? " (POST)" : " (GET)") << ": " << result->body;
      if (c.status == 403) {
        const auto answer = nlohmann::json::parse(result->body, nullptr, false);
        EXPECT_TRUE(answer.contains("error")) << c.what << ": the refusal says why";
      }
    }
  }
  // The page itself holds nothing of the folder, but a foreign Host gets not even that.
  auto client = Client();
  EXPECT_EQ(client.Get("/")->status, 200);
  EXPECT_EQ(client.Get("/", {{"Host", "evil.example:" + port}})->status, 403);
}

TEST_F(ServeSecurity, NamesThatLeaveTheFolderAreRefused)
{
  // Covers parent steps at the start and in the middle, an absolute path, a link to an existing
  // and to a new file, a name that resolves to the folder itself, and no name at all.
  const std::vector<std::string> leaving = {
      "../serve_outside/secret.json",
      "/etc/hostname",
      "inside/../../serve_outside/secret.json",
      "link_out/secret.json",
      "link_out/new.json",
      "./../x.json",
      "inside/..",
      "",
  };
  for (const std::string& name : leaving) {
    auto client = Client();
    const auto read = client.Get(("/api/patch?name=" + QueryText(name)).c_str(), WithToken());
    ASSERT_TRUE(read) << name;
    EXPECT_EQ(read->status, 422) << name << ": " << read->body;
    EXPECT_EQ(read->body.find("\"instances\""), std::string::npos) << name << ": the file was sent";
    const auto save = client.Post("/api/save", WithToken(), PatchBody(name, DemoText()), "application/json");
    ASSERT_TRUE(save) << name;
    EXPECT_NE(save->status, 200) << name << ": " << save->body;
  }
  // Looks at the disk as well as the status: a save that reported an error but had still written
  // its file would be caught here.
  EXPECT_FALSE(fs::exists(m_folder + "/../serve_outside/new.json"));
  EXPECT_FALSE(fs::exists(m_folder + "/../x.json"));
  EXPECT_EQ(ReadText(m_folder + "/../serve_outside/secret.json"), DemoText());

  // Inside, the same calls work: the refusal above is about the names.
  auto client = Client();
  EXPECT_EQ(client.Get("/api/patch?name=demo.json", WithToken())->status, 200);
  EXPECT_EQ(client.Post("/api/save", WithToken(), PatchBody("inside/new.json", DemoText()), "application/json")->status,
            200);
  EXPECT_EQ(ReadText(m_folder + "/inside/new.json"), DemoText());
  const auto files = nlohmann::json::parse(client.Get("/api/files", WithToken())->body);
  // Depends on the save just above for its second entry. The secret.json that can be reached
  // through link_out must not be listed.
  EXPECT_EQ(files.at("patches"), nlohmann::json::array({"demo.json", "inside/new.json"})) << files.dump();

  // A patch may not make the server read outside either: sound files, MIDI files, libraries by path.
  struct Reference {
    // The text "from" must occur in the demo patch, otherwise the replace below throws. The
    // refused_word ties the refusal to its intended reason, since a patch broken in some other way
    // could also be answered with 422.
    std::string from, to, refused_word;
  };
  // The file exists, so a refusal cannot be explained by a missing one.
  tftest::WriteText(m_folder + "/../serve_outside/tone.wav", "");
  const std::vector<Reference> references = {
      {"\"Mode\": \"LP\"", "\"Mode\": \"LP\", \"Pitch\": {\"wav\": \"../serve_outside/tone.wav\"}",
       "leaves the folder"},
      {"\"module\": \"roomtail\"", "\"module\": \"/usr/lib/x.so\"", "library path"},
      {"\"outputs\"", "\"midi\": {\"keys\": {\"file\": \"/etc/hostname\"}}, \"outputs\"", "absolute path"},
  };
  for (const Reference& r : references) {
    std::string text = DemoText();
    text.replace(text.find(r.from), r.from.size(), r.to);
    // Checking, saving and rendering must each refuse the reference. After the loop ref.json must
    // not exist, which shows that the save refused before writing.
    for (const char* operation : {"/api/check", "/api/save", "/api/render"}) {
      const auto result = client.Post(operation, WithToken(), PatchBody("ref.json", text), "application/json");
      ASSERT_TRUE(result);
      EXPECT_EQ(result->status, 422) << operation << " " << r.to << ": " << result->body;
      EXPECT_NE(result->body.find(r.refused_word), std::string::npos) << operation << ": " << result->body;
    }
  }
  EXPECT_FALSE(fs::exists(m_folder + "/ref.json"));
}

// Three sizes are refused at different points: the request body (413), the patch text within an
// acceptable body (422), and the sound a small patch would produce (413).
TEST_F(ServeSecurity, OversizedBodiesArePatchesAreRefused)
{
  auto client = Client();
  // 9 MiB of spaces, which is not a patch either: the 413 shows that the size is what was refused,
  // not the content.
  const auto huge = client.Post("/api/check", WithToken(), std::string(9u << 20, ' '), "application/json");
  ASSERT_TRUE(huge);
  EXPECT_EQ(huge->status, 413);
  // Within the body's limit, a patch above the patch limit (4 MiB) is refused by name.
  std::string text = DemoText();
  // Goes in before the last closing brace, so it becomes one more member of the outermost object.
  // The 5 MiB string alone takes the patch over its 4 MiB limit.
  text.insert(text.rfind('}'), ", \"layout\": \"" + std::string(5u << 20, 'x') + "\"");
  const auto big = client.Post("/api/save", WithToken(), PatchBody("big.json", text), "application/json");
  ASSERT_TRUE(big);
  // Only the start of the body is printed, which keeps a failure message short if the answer is
  // large.
  EXPECT_EQ(big->status, 422) << big->body.substr(0, 200);
  EXPECT_NE(big->body.find("larger than"), std::string::npos);
  EXPECT_FALSE(fs::exists(m_folder + "/big.json"));
  // A render whose sound would be too large for the page is refused before it runs.
  std::string longer = DemoText();
  // The 12 is the length of the text searched for, quotes included, and has to change with it. The
  // demo patch must contain that text, or replace throws.
  longer.replace(longer.find("\"seconds\": 4"), 12, "\"seconds\": 100000");
  const auto render = client.Post("/api/render", WithToken(), PatchBody("long.json", longer), "application/json");
  ASSERT_TRUE(render);
  EXPECT_EQ(render->status, 413) << render->body;
}

// Every address of this machine other than the loopback ones: the server must not answer there.
std::vector<std::string> OtherAddresses()
{
  std::vector<std::string> addresses;
  ifaddrs* list = nullptr;
  // A failure here gives an empty list, which the caller treats like a machine without other
  // addresses and skips the test.
  if (getifaddrs(&list) != 0) return addresses;
  for (ifaddrs* a = list; a != nullptr; a = a->ifa_next) {
    // An interface may have no address at all, so the pointer is tested before the family is read.
    // Only IPv4 addresses are collected.
    if (a->ifa_addr == nullptr || a->ifa_addr->sa_family != AF_INET) continue;
    const auto* in = reinterpret_cast<const sockaddr_in*>(a->ifa_addr);
    if ((ntohl(in->sin_addr.s_addr) >> 24) == 127) continue;
    char text[INET_ADDRSTRLEN];
    inet_ntop(AF_INET, &in->sin_addr, text, sizeof text);
    addresses.push_back(text);
  }
  freeifaddrs(list);
  return addresses;
}

TEST_F(ServeSecurity, ListensOnTheLoopbackAddressOnly)
{
  EXPECT_EQ(m_server->Address().rfind("http://127.0.0.1:", 0), 0u) << m_server->Address();
  const std::vector<std::string> others = OtherAddresses();
  if (others.empty()) GTEST_SKIP() << "this machine has no address but the loopback ones";
  for (const std::string& address : others) {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<uint16_t>(m_server->Port()));
    inet_pton(AF_INET, address.c_str(), &to.sin_addr);
    const int connected = connect(fd, reinterpret_cast<const sockaddr*>(&to), sizeof to);
    // Saved at once, because close may change errno.
    const int why = errno;
    close(fd);
    EXPECT_NE(connected, 0) << "the server answers on " << address;
    if (connected != 0) {
      // A refused connection means the machine was reached and nothing listens there. A timeout or
      // an unreachable network would also fail to connect, but would not show that.
      EXPECT_EQ(why, ECONNREFUSED) << address;
    }
  }
  // And it still answers on the loopback address, so the refusals above are about the address.
  auto client = Client();
  EXPECT_EQ(client.Get("/api/files", WithToken())->status, 200);
}

TEST_F(ServeSecurity, StopsOnSignalAndRefusesAPatchOutsideAtStart)
{
  // Zero means the server caught the signal and exited by itself; had SIGTERM killed it, Stop
  // would return 128 + 15 = 143. Stop also clears the process id, so the fixture's destructor does
  // not signal it again.
  EXPECT_EQ(m_server->Stop(SIGTERM), 0);
  // A second, separate run that must end by itself with an error instead of beginning to serve.
  const tftest::Result outside = tftest::Tfhost({"--plugins", TF_PLUGIN_DIR, "serve", "--port", "0", "/etc/hostname"});
  EXPECT_EQ(outside.exit_code, 1) << outside.err;
  EXPECT_NE(outside.err.find("absolute path"), std::string::npos) << outside.err;
}

}  // namespace

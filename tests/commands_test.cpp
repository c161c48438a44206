#include "commands.hpp"
#include "dialogs.hpp"
#include "ssh_test.hpp"
#include "transfer.hpp"
#include "update_channel.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "shell/headless.hpp"
#include "support.hpp"

namespace velmora {
namespace {

using testing::TempHome;
namespace fs = std::filesystem;
using std::chrono::sys_days;
using namespace std::chrono_literals;

std::string message_of(const auto& result) { return result ? std::string() : result.error(); }

std::vector<std::string> read_lines(const fs::path& p) {
  std::vector<std::string> lines;
  std::ifstream in(p);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// ---------------------------------------------------------------------------------------
// test_ssh_connection, against a fake ssh that records its arguments and replies with
// what the test put in files.

class SshTest : public TempHome {
 protected:
  fs::path key, args_file;

  void SetUp() override {
    TempHome::SetUp();
    key = home / ".ssh" / "id_test";
    write_file(key, "not really a key");
    args_file = root / "ssh-args";
    auto file = [&](const char* name) { return "\"" + (root / name).string() + "\""; };
    fake_program("ssh", "printf '%s\\n' \"$@\" > " + file("ssh-args") + "\ncat " + file("ssh-out") + "\ncat " +
                            file("ssh-err") + " >&2\nexit $(cat " + file("ssh-code") + ")");
    reply("", "");
  }

  void reply(const std::string& out, const std::string& err, int code = 255) {
    write_file(root / "ssh-out", out);
    write_file(root / "ssh-err", err);
    write_file(root / "ssh-code", std::to_string(code));
  }

  SshTestResult test(const std::string& out, const std::string& err) {
    reply(out, err);
    auto r = test_ssh_connection("~/.ssh/id_test", "github.com");
    EXPECT_TRUE(r) << r.error();
    return r.value_or(SshTestResult{});
  }
};

TEST_F(SshTest, RunsSshWithExactArgumentsAndReadsTheGreetingWhateverTheExitStatus) {
  reply("", "Hi me! You've successfully authenticated, but there is no shell access.\n", 1);
  auto r = test_ssh_connection("  ~/.ssh/id_test ", "  github.com \t");
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(*r, (SshTestResult{true, "Hi me! You've successfully authenticated, but there is no shell access."}));
  std::vector<std::string> expected = {"-i", key.string(), "-o", "IdentitiesOnly=yes", "-o", "BatchMode=yes", "-o",
                                       "StrictHostKeyChecking=accept-new", "-o", "ConnectTimeout=10", "-T",
                                       "git@github.com"};
  EXPECT_EQ(read_lines(args_file), expected);
  EXPECT_EQ(dump_compact(to_json(*r)),
            R"({"success":true,"message":"Hi me! You've successfully authenticated, but there is no shell access."})");
}

TEST_F(SshTest, VerdictAndCondensedMessage) {
  struct {
    const char* what;
    std::string out, err;
    bool success;
    std::string message;
  } cases[] = {
      {"capitals", "", "WELCOME TO GITLAB, @me!\n", true, "WELCOME TO GITLAB, @me!"},
      {"phrase on stdout", "You are Logged In As me.\n", "", true, "You are Logged In As me."},
      {"refused key", "", "git@github.com: Permission denied (publickey).\r\n", false,
       "git@github.com: Permission denied (publickey)."},
      {"first-contact notice only", "",
       "Warning: Permanently added 'github.com' (ED25519) to the list of known hosts.\r\n", false,
       "No response from the host"},
      {"notice dropped, rest kept", "",
       "  Warning: Permanently added 'h' (RSA) to the list of known hosts.\nPermission denied (publickey).\n", false,
       "Permission denied (publickey)."},
      {"notice matched with its exact case only", "", "warning: permanently added x\n", false,
       "warning: permanently added x"},
      {"blank lines and padding", "first\n\n   second  \n", "\n\n\tthird\n\n", false, "first second third"},
      {"nothing at all", "", "", false, "No response from the host"},
      {"invalid bytes replaced", "bad \xff byte", "", false, "bad \xEF\xBF\xBD byte"},
  };
  for (const auto& c : cases) EXPECT_EQ(test(c.out, c.err), (SshTestResult{c.success, c.message})) << c.what;
}

TEST_F(SshTest, MessageIsCutAt300CharactersNeverInsideOne) {
  auto repeat = [](std::string_view s, size_t n) {
    std::string r;
    for (size_t i = 0; i < n; ++i) r += s;
    return r;
  };
  struct {
    const char* what;
    std::string reply, message;
  } cases[] = {
      {"ascii", std::string(1000, 'a'), std::string(300, 'a')},
      {"two-byte", repeat("é", 1000), repeat("é", 300)},
      {"four-byte", repeat("😀", 400), repeat("😀", 300)},
      {"mixed at the edge", std::string(299, 'a') + "€€€", std::string(299, 'a') + "€"},
      {"exactly 300", repeat("ж", 300), repeat("ж", 300)},
  };
  for (const auto& c : cases) EXPECT_EQ(test("", c.reply).message, c.message) << c.what;
}

TEST_F(SshTest, InputsAreCheckedBeforeSshRuns) {
  struct {
    std::string key, host, message;
  } cases[] = {
      {"", "github.com", "Choose an SSH key first"},
      {"   ", "github.com", "Choose an SSH key first"},
      {"", "bad_host", "Enter a host name like github.com"},  // the host is checked first
      {"~/.ssh/id_test", "", "Enter a host name like github.com"},
      {"~/.ssh/missing", "github.com", "SSH key file does not exist"},
      {"-oProxyCommand=x", "github.com", "SSH key path must not start with '-'"},
  };
  for (const auto& c : cases) EXPECT_EQ(message_of(test_ssh_connection(c.key, c.host)), c.message) << c.key;
  EXPECT_FALSE(fs::exists(args_file));
}

TEST_F(SshTest, MissingSshIsReported) {
  empty_path();
  EXPECT_EQ(message_of(test_ssh_connection(key.string(), "github.com")),
            "Could not run ssh: No such file or directory");
}

// ---------------------------------------------------------------------------------------
// Dialog commands, answered through the headless shell.

class DialogTest : public TempHome {
 protected:
  HeadlessShell shell;
  AppState state;
  App app{shell, state};

  FileDialog only_dialog() {
    auto dialogs = shell.state().dialogs;
    EXPECT_EQ(dialogs.size(), 1u);
    return dialogs.empty() ? FileDialog{} : dialogs.back();
  }
  static bool is_json_filter(const std::vector<FileDialog::Filter>& filters) {
    return filters.size() == 1 && filters[0].name == "JSON" &&
           filters[0].extensions == std::vector<std::string>{"json"};
  }
};

// 2025-03-05T07:08:09.750Z
std::chrono::system_clock::time_point march_fifth() {
  return sys_days{std::chrono::year{2025} / 3 / 5} + 7h + 8min + 9s + 750ms;
}

Profile full_profile() {
  return Profile{.id = "p1",
                 .name = "Ann Example",
                 .email = "ann@example.com",
                 .description = "work",
                 .editor = "vim",
                 .pull_rebase = false,
                 .autocrlf = "input",
                 .default_branch = "main",
                 .push_default = "simple",
                 .color_ui = "auto",
                 .ssh_key = "~/.ssh/id_work",
                 .signing_mode = "ssh",
                 .signing_key = "~/.ssh/id_work.pub",
                 .directories = std::vector<std::string>{"~/work", "/srv/code"}};
}

Profile minimal(std::string id, std::string name = "Bo", std::string email = "bo@example.com") {
  return Profile{.id = std::move(id), .name = std::move(name), .email = std::move(email)};
}

using ExportTest = DialogTest;

TEST_F(ExportTest, WritesTheExportDocumentWhereTheUserChose) {
  Profile second = minimal("p2");
  second.pull_rebase = true;
  second.directories = std::vector<std::string>{"~/src"};
  fs::path target = root / "out" / "mine.json";
  shell.queue_dialog_answer(target);

  auto r = export_profiles(app, {minimal("p1", "Ann", "ann@example.com"), second}, march_fifth);
  ASSERT_TRUE(r) << r.error();
  ASSERT_TRUE(r->has_value());
  EXPECT_EQ(**r, ExportResult{target.string()});
  EXPECT_EQ(dump_compact(to_json(**r)), R"({"path":")" + target.string() + R"("})");
  EXPECT_EQ(read_file(target), R"({
  "exportDate": "2025-03-05T07:08:09Z",
  "profiles": [
    {
      "email": "ann@example.com",
      "id": "p1",
      "name": "Ann"
    },
    {
      "directories": [
        "~/src"
      ],
      "email": "bo@example.com",
      "id": "p2",
      "name": "Bo",
      "pullRebase": true
    }
  ],
  "version": "1.0"
})");

  auto d = only_dialog();
  EXPECT_EQ(d.kind, FileDialog::Kind::SaveFile);
  EXPECT_EQ(d.title, "Export profiles");
  EXPECT_TRUE(is_json_filter(d.filters));
  EXPECT_EQ(d.preset_name, "git-profiles-2025-03-05.json");
  EXPECT_FALSE(d.start_folder);
}

TEST_F(ExportTest, EmptyListCancelAndWriteFailure) {
  EXPECT_EQ(message_of(export_profiles(app, {}, march_fifth)), "No profiles to export");
  EXPECT_TRUE(shell.state().dialogs.empty());

  auto cancelled = export_profiles(app, {minimal("p1")}, march_fifth);  // nothing queued: cancel
  ASSERT_TRUE(cancelled) << cancelled.error();
  EXPECT_FALSE(cancelled->has_value());

  write_file(root / "plain-file", "x");
  shell.queue_dialog_answer(root / "plain-file" / "sub" / "export.json");
  EXPECT_EQ(message_of(export_profiles(app, {minimal("p1")}, march_fifth)),
            "Could not create directory: Not a directory");
}

TEST(ExportDates, AreUtcWholeSecondsAndNeverBefore1970) {
  using std::chrono::system_clock;
  auto late = sys_days{std::chrono::year{1999} / 12 / 31} + 23h + 59min + 59s + 999ms;
  EXPECT_EQ(export_file_name(late), "git-profiles-1999-12-31.json");
  EXPECT_NE(export_text({}, late).find("\"exportDate\": \"1999-12-31T23:59:59Z\""), std::string::npos);
  auto before_epoch = system_clock::time_point{} - 36h;
  EXPECT_EQ(export_file_name(before_epoch), "git-profiles-1970-01-01.json");
  EXPECT_NE(export_text({}, before_epoch).find("\"exportDate\": \"1970-01-01T00:00:00Z\""), std::string::npos);
}

class ImportTest : public DialogTest {
 protected:
  // Imports `text` as the file the user picked.
  std::expected<std::optional<ImportFileResult>, std::string> import_text(const std::string& text) {
    fs::path file = root / "import.json";
    write_file(file, text);
    shell.queue_dialog_answer(file);
    return import_profiles_file(app);
  }
  std::string import_error(const std::string& text) { return message_of(import_text(text)); }
  std::vector<Profile> imported(const std::string& text) {
    auto r = import_text(text);
    EXPECT_TRUE(r && r->has_value()) << message_of(r);
    return r && r->has_value() ? (*r)->profiles : std::vector<Profile>{};
  }
  static std::string file_of(const std::vector<std::string>& profiles) {
    std::string text = R"({"version":"1.0","profiles":[)";
    for (size_t i = 0; i < profiles.size(); ++i) text += (i ? "," : "") + profiles[i];
    return text + "]}";
  }
};

TEST_F(ImportTest, ReadsBackWhatExportWrote) {
  std::vector<Profile> list = {full_profile(), minimal("p2")};
  fs::path file = root / "round.json";
  shell.queue_dialog_answer(file);
  ASSERT_TRUE(export_profiles(app, list));
  shell.queue_dialog_answer(file);

  auto r = import_profiles_file(app);
  ASSERT_TRUE(r) << r.error();
  ASSERT_TRUE(r->has_value());
  EXPECT_EQ(**r, (ImportFileResult{list, file.string()}));
  // The answer carries profiles in their record form, then the path.
  EXPECT_TRUE(dump_compact(to_json(**r)).starts_with(R"({"profiles":[{"id":"p1","name":"Ann Example")"));
  EXPECT_TRUE(dump_compact(to_json(**r)).ends_with(R"(],"path":")" + file.string() + R"("})"));

  auto dialogs = shell.state().dialogs;
  ASSERT_EQ(dialogs.size(), 2u);
  EXPECT_EQ(dialogs[1].kind, FileDialog::Kind::OpenFile);
  EXPECT_EQ(dialogs[1].title, "Import profiles");
  EXPECT_TRUE(is_json_filter(dialogs[1].filters));
  EXPECT_EQ(dialogs[1].preset_name, "");
  EXPECT_FALSE(dialogs[1].start_folder);
}

TEST_F(ImportTest, CancelAnswersNothing) {
  auto r = import_profiles_file(app);
  ASSERT_TRUE(r) << r.error();
  EXPECT_FALSE(r->has_value());
}

TEST_F(ImportTest, RefusedFiles) {
  const std::string ok = R"({"id":"a","name":"A","email":"a@example.com"})";
  struct {
    std::string text, message;
    bool prefix_only = false;
  } cases[] = {
      {"[" + ok + "]", "Invalid profile file format: missing profiles array"},  // the store's own file
      {R"({"version":"1.0"})", "Invalid profile file format: missing profiles array"},
      {"not json", "Invalid JSON: ", true},
      {"", "Invalid JSON: ", true},
      {R"({"profiles":{}})", "Invalid profiles data: ", true},
      {file_of({ok, R"({"id":"b","name":"B"})"}), "Invalid profiles data: ", true},  // one bad element
      {file_of({ok, R"({"id":"b","name":"B","email":"b@x.org","pullRebase":"true"})"}), "Invalid profiles data: ",
       true},
      {file_of({}), "No valid profiles found in file"},
      {file_of({R"({"id":"  ","name":"A","email":"a@example.com"})"}),
       "No valid profiles found. Profile #1 is missing id, name, or email"},
      {file_of({R"({"id":"a","name":" Ann ","email":" ann@x.org ","editor":"emacs"})",
                R"({"id":"b","name":"B","email":""})"}),
       "No valid profiles found. Ann · ann@x.org: Editor must be one of: vim, nano, code, atom, sublime, subl, "
       "notepad, notepad++ · Profile #2 is missing id, name, or email"},
      {"{\"profiles\":[],\"x\":\"\xff\"}", "Failed to read file: stream did not contain valid UTF-8"},
  };
  for (const auto& c : cases) {
    auto message = import_error(c.text);
    if (c.prefix_only)
      EXPECT_TRUE(message.starts_with(c.message) && message.size() > c.message.size()) << c.text << " -> " << message;
    else
      EXPECT_EQ(message, c.message) << c.text;
  }

  shell.queue_dialog_answer(root / "nowhere.json");
  EXPECT_EQ(message_of(import_profiles_file(app)), "Failed to read file: No such file or directory");
}

TEST_F(ImportTest, UnusableProfilesAreDroppedSilentlyAndPushDefaultSanitisedFirst) {
  auto list = imported(file_of({
      R"({"id":"a","name":"Ann","email":"ann@example.com","pushDefault":"bogus"})",
      R"({"id":"b","name":"Bo","email":"  "})",
      R"({"id":"c","name":"Cy","email":"cy@example.com","editor":"emacs"})",
      R"({"id":"d","name":"Di","email":"di@example.com","pushDefault":" simple ","directories":["~/d"]})",
  }));
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0], minimal("a", "Ann", "ann@example.com"));  // "bogus" removed, not refused
  EXPECT_EQ(list[1].id, "d");
  EXPECT_EQ(list[1].push_default, " simple ");  // kept exactly as read
  EXPECT_EQ(list[1].directories, std::vector<std::string>{"~/d"});
}

TEST_F(ImportTest, SizeLimitComesFromTheFileBeforeReading) {
  const std::string head = R"({"profiles":[{"id":"a","name":"A","email":"a@example.com"}],"pad":")";
  auto of_size = [&](size_t size) { return head + std::string(size - head.size() - 2, ' ') + "\"}"; };
  ASSERT_EQ(of_size(5'242'880).size(), 5'242'880u);
  EXPECT_EQ(imported(of_size(5'242'880)).size(), 1u);
  EXPECT_EQ(import_error(of_size(5'242'881)), "Import file is too large (max 5 MB)");
  // A device reports no size; reading stops past the limit instead of filling the memory.
  shell.queue_dialog_answer(fs::path("/dev/zero"));
  EXPECT_EQ(message_of(import_profiles_file(app)), "Import file is too large (max 5 MB)");
}

TEST_F(ImportTest, AtMost500ProfilesCountedBeforeScreening) {
  auto many = [](size_t n, bool valid) {
    std::vector<std::string> list;
    for (size_t i = 0; i < n; ++i)
      list.push_back(R"({"id":")" + std::to_string(i) + R"(","name":"N","email":")" + (valid ? "n@x.org" : "") + "\"}");
    return file_of(list);
  };
  EXPECT_EQ(imported(many(500, true)).size(), 500u);
  EXPECT_EQ(import_error(many(501, false)), "Too many profiles in file (max 500)");
}

using PickerTest = DialogTest;

TEST_F(PickerTest, SelectDirectory) {
  EXPECT_EQ(select_directory(app), std::nullopt);
  auto d = only_dialog();
  EXPECT_EQ(d.kind, FileDialog::Kind::ChooseFolder);
  EXPECT_EQ(d.title, "Select Folder");
  EXPECT_FALSE(d.start_folder);
  EXPECT_TRUE(d.filters.empty());

  shell.queue_dialog_answer(fs::path("/srv/x/../code/"));
  EXPECT_EQ(select_directory(app), "/srv/x/../code/");  // exactly as the dialog gave it
  shell.queue_dialog_answer(fs::path("/srv/caf\xe9"));
  EXPECT_EQ(select_directory(app), "/srv/caf\xEF\xBF\xBD");
}

TEST_F(PickerTest, SelectSshKeyFileStartsInDotSshOnlyWhenItIsAFolder) {
  EXPECT_EQ(select_ssh_key_file(app), std::nullopt);  // no ~/.ssh yet
  write_file(home / ".ssh", "a file, not a folder");
  shell.queue_dialog_answer(home / "key");
  EXPECT_EQ(select_ssh_key_file(app), (home / "key").string());
  fs::remove(home / ".ssh");
  fs::create_directories(home / ".ssh");
  EXPECT_EQ(select_ssh_key_file(app), std::nullopt);

  auto dialogs = shell.state().dialogs;
  ASSERT_EQ(dialogs.size(), 3u);
  for (const auto& d : dialogs) {
    EXPECT_EQ(d.kind, FileDialog::Kind::OpenFile);
    EXPECT_EQ(d.title, "Select SSH Key File");
    EXPECT_TRUE(d.filters.empty());
  }
  EXPECT_FALSE(dialogs[0].start_folder);
  EXPECT_FALSE(dialogs[1].start_folder);
  EXPECT_EQ(dialogs[2].start_folder, home / ".ssh");
}

// ---------------------------------------------------------------------------------------
// Update channel and the URL opener.

TEST(UrlRule, HttpsOrExactlyLocalhost) {
  struct {
    const char* url;
    bool allowed;
  } cases[] = {
      {"https://updates.example.com/velmora/channel.json", true},
      {"https://", true},
      {"http://localhost", true},
      {"http://localhost/", true},
      {"http://localhost:8080/x", true},
      {"http://localhost:1", true},
      {"http://localhost?x=1", true},
      {"http://localhost#top", true},
      {"http://localhost.example.com/x", false},
      {"http://localhost@evil/x", false},
      {"http://localhost:8080@evil/x", false},
      {"http://localhostx", false},
      {"http://localhost:", false},
      {"http://localhost:80ab/", false},
      {"http://localhost\\@evil/", false},
      {"http://LOCALHOST/", false},
      {"HTTP://localhost/", false},
      {"HTTPS://updates.example.com/", false},
      {"Https://updates.example.com/", false},
      {"http://updates.example.com/", false},
      {" https://updates.example.com/", false},
      {"file:///etc/passwd", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(url_allowed(c.url), c.allowed) << c.url;
  EXPECT_EQ(message_of(fetch_update_channel("http://localhost.example.com/x")), "Update URL must be https");
  EXPECT_EQ(message_of(fetch_update_channel("HTTPS://example.com/x")), "Update URL must be https");
}

// Answers each connection on 127.0.0.1 with the next canned reply and keeps the requests.
class TestServer {
 public:
  explicit TestServer(std::deque<std::string> replies) : replies_(std::move(replies)) {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&addr), len) != 0 || ::listen(listener_, 8) != 0 ||
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
      ADD_FAILURE() << "test server: " << std::strerror(errno);
    port = ntohs(addr.sin_port);
    thread_ = std::thread([this] { serve(); });
  }
  ~TestServer() {
    stop_ = true;
    thread_.join();
    ::close(listener_);
  }

  std::string url(const std::string& path) const { return "http://localhost:" + std::to_string(port) + path; }
  void add_reply(std::string reply) {
    std::lock_guard lock(mutex_);
    replies_.push_back(std::move(reply));
  }
  std::vector<std::string> requests() {
    std::lock_guard lock(mutex_);
    return requests_;
  }

  static std::string reply(int status, const std::string& body, const std::string& headers = "") {
    return "HTTP/1.1 " + std::to_string(status) + " Whatever\r\nContent-Type: application/json\r\nContent-Length: " +
           std::to_string(body.size()) + "\r\nConnection: close\r\n" + headers + "\r\n" + body;
  }

  int port = 0;

 private:
  void serve() {
    while (!stop_) {
      pollfd p{listener_, POLLIN, 0};
      if (::poll(&p, 1, 50) <= 0) continue;
      int conn = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (conn < 0) continue;
      std::string request;
      char buf[4096];
      while (request.find("\r\n\r\n") == std::string::npos) {
        pollfd c{conn, POLLIN, 0};
        if (::poll(&c, 1, 5000) <= 0) break;
        ssize_t n = ::read(conn, buf, sizeof buf);
        if (n <= 0) break;
        request.append(buf, static_cast<size_t>(n));
      }
      std::string answer;
      {
        std::lock_guard lock(mutex_);
        requests_.push_back(request);
        if (!replies_.empty()) answer = replies_.front(), replies_.pop_front();
      }
      for (size_t sent = 0; sent < answer.size();) {
        ssize_t n = ::send(conn, answer.data() + sent, answer.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) break;
        sent += static_cast<size_t>(n);
      }
      ::shutdown(conn, SHUT_RDWR);
      ::close(conn);
    }
  }

  int listener_ = -1;
  std::atomic<bool> stop_{false};
  std::mutex mutex_;
  std::deque<std::string> replies_;
  std::vector<std::string> requests_;
  std::thread thread_;
};

TEST(UpdateChannel, FetchesTheDocumentWithTheRequestHeaders) {
  TestServer server({TestServer::reply(200, R"({"version":"v1.2.0","update":{"mode":"optional"}})")});
  auto r = fetch_update_channel(server.url("/velmora/channel.json"));
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(*r, Json::parse(R"({"version":"v1.2.0","update":{"mode":"optional"}})"));
  auto requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_TRUE(requests[0].starts_with("GET /velmora/channel.json HTTP/1.1\r\n")) << requests[0];
  EXPECT_NE(requests[0].find("\r\nAccept: application/json\r\n"), std::string::npos) << requests[0];
  EXPECT_NE(requests[0].find("\r\nCache-Control: no-cache\r\n"), std::string::npos) << requests[0];
}

TEST(UpdateChannel, AnswersOfTheServer) {
  struct {
    std::string reply, message;
    bool prefix_only = false;
  } cases[] = {
      {TestServer::reply(404, "{}"), "Update check failed (404)"},
      {TestServer::reply(500, "oops"), "Update check failed (500)"},
      {TestServer::reply(200, "<html>"), "Invalid update channel JSON: ", true},
      {TestServer::reply(200, ""), "Invalid update channel JSON: ", true},
  };
  for (const auto& c : cases) {
    TestServer server({c.reply});
    auto message = message_of(fetch_update_channel(server.url("/channel.json")));
    if (c.prefix_only)
      EXPECT_TRUE(message.starts_with(c.message) && message.size() > c.message.size()) << message;
    else
      EXPECT_EQ(message, c.message);
    EXPECT_EQ(server.requests().size(), 1u) << c.reply;
  }

  TestServer null_body({TestServer::reply(200, "null")});
  auto r = fetch_update_channel(null_body.url("/"));
  ASSERT_TRUE(r) << r.error();
  EXPECT_TRUE(r->is_null());
}

TEST(UpdateChannel, RedirectsNeverLeaveHttps) {
  TestServer server({});
  server.add_reply(TestServer::reply(302, "", "Location: " + server.url("/moved.json") + "\r\n"));
  server.add_reply(TestServer::reply(200, "{}"));
  auto message = message_of(fetch_update_channel(server.url("/channel.json")));
  EXPECT_TRUE(message.starts_with("Update check failed: ") && message.size() > 21) << message;
  EXPECT_EQ(server.requests().size(), 1u);
}

TEST(UpdateChannel, UnreachableServer) {
  int port;
  {
    TestServer closed({});
    port = closed.port;
  }
  auto message = message_of(fetch_update_channel("http://localhost:" + std::to_string(port) + "/channel.json"));
  EXPECT_TRUE(message.starts_with("Update check failed: ") && message.size() > 21) << message;
}

class OpenUrlTest : public TempHome {
 protected:
#ifdef __APPLE__
  static constexpr const char* kOpener = "open";
#else
  static constexpr const char* kOpener = "xdg-open";
#endif
  fs::path args_file;
  void SetUp() override {
    TempHome::SetUp();
    args_file = root / "opener-args";
    write_file(root / "opener-code", "0");
    fake_program(kOpener, "printf '%s\\n' \"$#\" \"$@\" > \"" + args_file.string() + "\"\nexit $(cat \"" +
                              (root / "opener-code").string() + "\")");
  }
};

TEST_F(OpenUrlTest, HandsTheAddressToTheOpenerAsItsOnlyArgument) {
  const std::string url = "https://example.com/download?x=1&y=two words";
  auto r = open_external_url(url);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(read_lines(args_file), (std::vector<std::string>{"1", url}));
}

TEST_F(OpenUrlTest, Failures) {
  EXPECT_EQ(message_of(open_external_url("http://localhost.example.com/x")), "Only https URLs can be opened");
  EXPECT_EQ(message_of(open_external_url("HTTPS://example.com/")), "Only https URLs can be opened");
  EXPECT_FALSE(fs::exists(args_file));

  write_file(root / "opener-code", "3");
  EXPECT_EQ(message_of(open_external_url("http://localhost:8080/x")), "Failed to open URL (exit exit status: 3)");
  EXPECT_TRUE(fs::exists(args_file));

  empty_path();
  EXPECT_EQ(message_of(open_external_url("https://example.com/")), "Failed to open URL: No such file or directory");
}

}  // namespace
}  // namespace velmora

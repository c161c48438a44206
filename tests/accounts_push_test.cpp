// Pushes over HTTPS go as each profile's account, end to end: a loopback HTTPS git server
// (git http-backend behind Basic authentication, a certificate made here with openssl and
// given to git through http.sslCAInfo) records who pushed; git's own store and cache
// helpers each hold both accounts for the one host; nothing may prompt.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>

#include <sstream>

#include "support.hpp"

namespace velmora {
namespace {

namespace fs = std::filesystem;
using testing::TempHome;

class AccountsPush : public TempHome, public ::testing::WithParamInterface<std::string> {
 protected:
  pid_t server = -1;
  std::string port, origin;
  std::vector<std::pair<std::string, std::string>> saved_env;

  void SetUp() override {
    TempHome::SetUp();
    ::setenv("GIT_TERMINAL_PROMPT", "0", 1);
    ::unsetenv("GIT_ASKPASS");
    ::unsetenv("SSH_ASKPASS");
    // Set on some machines, they would win over the http.sslCAInfo the user has.
    for (const char* v : {"GIT_SSL_CAINFO", "GIT_SSL_CAPATH", "GIT_SSL_NO_VERIFY"}) {
      if (const char* was = ::getenv(v)) saved_env.emplace_back(v, was);
      ::unsetenv(v);
    }
    fs::path tls = root / "tls";
    fs::create_directories(tls);
    auto made = run_process({"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
                             "-nodes", "-days", "1", "-subj", "/CN=localhost", "-addext",
                             "subjectAltName=DNS:localhost,IP:127.0.0.1", "-keyout", (tls / "key.pem").string(), "-out",
                             (tls / "cert.pem").string()});
    ASSERT_TRUE(made && made->exit_code == 0) << (made ? made->err : made.error());
    for (const char* repo : {"r.git", "bremote/r.git"}) git({"init", "-q", "--bare", (root / "srv" / repo).string()});
    fs::path port_file = root / "port";
    server = ::fork();
    if (server == 0) {
      int fd = ::open(port_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      ::dup2(fd, STDOUT_FILENO);
      ::execlp("python3", "python3", VELMORA_SHARED_TESTS "/https_git_server.py", (root / "srv").c_str(),
               (tls / "cert.pem").c_str(), (tls / "key.pem").c_str(), (root / "pushes.log").c_str(), "alice:pw-alice",
               "bob:pw-bob", nullptr);
      ::_exit(127);
    }
    ASSERT_TRUE(testing::wait_for([&] { return read_file(port_file).ends_with("\n"); }));
    port = read_file(port_file);
    port.pop_back();
    origin = "https://localhost:" + port;

    // The user's own settings: a CA for the server, a helper holding both accounts.
    git({"config", "--global", "http.sslCAInfo", (tls / "cert.pem").string()});
    std::string helper = GetParam() == "store" ? "store --file " + (root / "credentials").string()
                                               : "cache --socket " + (root / "cache" / "socket").string();
    git({"config", "--global", "credential.helper", helper});
    for (const char* user : {"alice", "bob"}) {
      write_file(root / "approve", "protocol=https\nhost=localhost:" + port + "\nusername=" + user + "\npassword=pw-" + user + "\n\n");
      auto r = run_process({"sh", "-c", "exec git credential approve < \"$0\"", (root / "approve").string()});
      ASSERT_TRUE(r && r->exit_code == 0) << r->err;
    }
  }

  void TearDown() override {
    if (GetParam() == "cache") git({"credential-cache", "--socket", (root / "cache" / "socket").string(), "exit"});
    if (server > 0) {
      ::kill(server, SIGTERM);
      ::waitpid(server, nullptr, 0);
    }
    ::unsetenv("GIT_TERMINAL_PROMPT");
    for (const auto& [name, value] : saved_env) ::setenv(name.c_str(), value.c_str(), 1);
    TempHome::TearDown();
  }

  ProcessResult velmora(std::vector<std::string> args) {
    args.insert(args.begin(), VELMORA_EXE);
    return run_process(args).value();
  }

  void repository(const fs::path& dir, const std::string& remote) {
    git({"init", "-q", dir.string()});
    git({"-C", dir.string(), "-c", "user.name=T", "-c", "user.email=t@example.com", "commit", "-q", "--allow-empty", "-m", "x"});
    git({"-C", dir.string(), "remote", "add", "origin", remote});
  }

  // Who the server says pushed, or git's complaint.
  std::string push_from(const fs::path& dir) {
    static int n = 0;
    auto r = run_process({"git", "-C", dir.string(), "push", "-q", "origin", "HEAD:refs/heads/b" + std::to_string(++n)});
    if (!r || r->exit_code != 0) return "push failed: " + (r ? r->err : r.error());
    auto lines = testing::read_lines(root / "pushes.log");
    return lines.empty() ? "" : lines.back().substr(0, lines.back().find(' '));
  }

  // The user's own credential and http settings, as git lists them, without the account
  // keys Velmora manages.
  std::string own_settings() {
    std::string out;
    std::istringstream listed(git({"config", "--global", "--get-regexp", "^(credential|http)\\."}));
    for (std::string line; std::getline(listed, line);)
      if (!line.starts_with("credential." + origin + ".username ")) out += line + "\n";
    return out;
  }
};

TEST_P(AccountsPush, EveryPushGoesAsTheAccountOfTheProfileThatHoldsIt) {
  const std::string own = git({"config", "--global", "--get-regexp", "^(credential|http)\\."});
  ASSERT_THAT(own, ::testing::HasSubstr("credential.helper"));
  fs::path a = root / "a", b = root / "b";
  repository(a / "repo", origin + "/r.git");
  repository(b / "repo", origin + "/r.git");
  repository(root / "elsewhere" / "ruled", origin + "/bremote/r.git");
  repository(root / "elsewhere" / "plain", origin + "/r.git");
  const std::string host = "localhost:" + port;
  for (auto args : std::vector<std::vector<std::string>>{
           {"add", "--name", "Alice", "--email", "alice@example.com", "--folder", a.string(), "--account", host + "=alice"},
           {"add", "--name", "Bob", "--email", "bob@example.com", "--folder", b.string(), "--remote",
            origin + "/bremote/**", "--account", host + "=bob"}}) {
    auto added = velmora(args);
    ASSERT_EQ(added.exit_code, 0) << added.out << added.err;
  }

  for (const char* active : {"Alice", "Bob"}) {
    auto used = velmora({"use", active, "--yes"});
    ASSERT_EQ(used.exit_code, 0) << used.err;
    std::string global = std::string(active) == "Alice" ? "alice" : "bob";
    EXPECT_EQ(push_from(a / "repo"), "alice") << active << " active, Alice's folder";
    EXPECT_EQ(push_from(b / "repo"), "bob") << active << " active, Bob's folder";
    EXPECT_EQ(push_from(root / "elsewhere" / "ruled"), "bob") << active << " active, Bob's remote rule";
    EXPECT_EQ(push_from(root / "elsewhere" / "plain"), global) << active << " active, no rule";
    EXPECT_EQ(own_settings(), own) << active << " active";
  }

  // Accounts taken away: the activation takes back its keys, and the user's are as before.
  for (const char* name : {"Alice", "Bob"}) ASSERT_EQ(velmora({"edit", name, "--no-account"}).exit_code, 0);
  ASSERT_EQ(velmora({"use", "Alice", "--yes"}).exit_code, 0);
  EXPECT_EQ(git({"config", "--global", "--get-regexp", "^(credential|http)\\."}), own);
}

INSTANTIATE_TEST_SUITE_P(Helpers, AccountsPush, ::testing::Values("store", "cache"));

}  // namespace
}  // namespace velmora

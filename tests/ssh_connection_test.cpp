/*
 * Runs test_ssh_connection against a shell script, so the tests need no network and decide every
 * byte of the reply. Each call leaves two traces: the argument list, which the script writes to a
 * file, and the result, which is drawn from the script's two output streams. The tests set the
 * reply first, make the call, then compare one or both traces. A missing argument file shows that
 * no process was started.
 */
#include "ssh_check.hpp"

#include <gtest/gtest.h>

#include "support.hpp"

namespace velmora {
namespace {

using testing::TempHome;
using testing::message_of;
using testing::read_lines;
namespace fs = std::filesystem;

// ---------------------------------------------------------------------------------------
// test_ssh_connection, against a fake ssh that records its arguments and replies with
// what the test put in files.

class SshTest : public TempHome {
 protected:
  // args_file is written by the script and by nothing else here, so its existence tells whether
  // ssh ran.
  fs::path key, args_file;

  // The base SetUp runs first because home and root are used right after it. The key file has to
  // exist, since a missing one is refused before ssh starts; its content is never looked at by the
  // script.
  void SetUp() override {
    TempHome::SetUp();
    key = home / ".ssh" / "id_test";
    write_file(key, "not really a key");
    args_file = root / "ssh-args";
    auto file = [&](const char* name) { return "\"" + (root / name).string() + "\""; };
    // The quoted "$@" with '%s\n' puts one argument on each line, so read_lines gives the list
    // back with its boundaries intact. The reply is read from files at run time, so a test can
    // change it without writing the script again.
    fake_program("ssh", "printf '%s\\n' \"$@\" > " + file("ssh-args") + "\ncat " + file("ssh-out") + "\ncat " +
                            file("ssh-err") + " >&2\nexit $(cat " + file("ssh-code") + ")");
    // The reply files exist from the start, so a test that sets no reply gets silence and status
    // 255, not errors from cat.
    reply("", "");
  }

  // 255 is the status ssh itself uses when a connection fails, which makes failure the default and
  // leaves the text as the only sign of success.
  void reply(const std::string& out, const std::string& err, int code = 255) {
    write_file(root / "ssh-out", out);
    write_file(root / "ssh-err", err);
    write_file(root / "ssh-code", std::to_string(code));
  }

  // Uses status 255 for each reply, so a case that expects success passes on its text alone. A
  // failed call is recorded and turned into a default result, which lets a table loop go on to its
  // next case.
  SshTestResult test(const std::string& out, const std::string& err) {
    reply(out, err);
    auto r = test_ssh_connection("~/.ssh/id_test", "github.com");
    EXPECT_TRUE(r) << r.error();
    return r.value_or(SshTestResult{});
  }
};

TEST_F(SshTest, RunsSshWithExactArgumentsAndReadsTheGreetingWhateverTheExitStatus) {
  // A Git host that accepts the key but offers no shell ends the session with status 1, so a
  // non-zero status must not count as a refusal.
  reply("", "Hi me! You've successfully authenticated, but there is no shell access.\n", 1);
  auto r = test_ssh_connection("  ~/.ssh/id_test ", "  github.com \t");
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(*r, (SshTestResult{true, "Hi me! You've successfully authenticated, but there is no shell access."}));
  // The tilde must already be expanded here, because no shell sees these arguments. BatchMode
  // keeps ssh from waiting for a passphrase that nobody can type, and IdentitiesOnly keeps keys
  // held by an agent from answering in place of the chosen one.
  std::vector<std::string> expected = {"-i", key.string(), "-o", "IdentitiesOnly=yes", "-o", "BatchMode=yes", "-o",
                                       "StrictHostKeyChecking=accept-new", "-o", "ConnectTimeout=10", "-T",
                                       "git@github.com"};
  EXPECT_EQ(read_lines(args_file), expected);
  EXPECT_EQ(dump_compact(to_json(*r)),
            R"({"success":true,"message":"Hi me! You've successfully authenticated, but there is no shell access."})");
}

TEST_F(SshTest, VerdictAndCondensedMessage) {
  // The message joins stdout and then stderr: lines are trimmed, blank ones dropped, and the rest
  // joined by one space, so "first", "second" and "third" become "first second third". If nothing
  // is left, the fixed "No response" text takes its place.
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
  // The limit counts characters, not bytes: 1000 two-byte letters are cut to 300, which is 600
  // bytes. In the mixed case 299 letters and three euro signs make 302 characters, so just one
  // euro sign stays, with all three of its bytes.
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
  // No case in the table is valid, so a single call that got as far as ssh would have left this
  // file behind.
  EXPECT_FALSE(fs::exists(args_file));
}

TEST_F(SshTest, MissingSshIsReported) {
  // The key exists and the host is valid, so the call passes the input checks and fails only when
  // the program is looked up.
  empty_path();
  EXPECT_EQ(message_of(test_ssh_connection(key.string(), "github.com")),
            "Could not run ssh: No such file or directory");
}

}  // namespace
}  // namespace velmora

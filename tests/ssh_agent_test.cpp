// Keys that live in an SSH agent: reading `ssh-add -L`, a real ssh-agent started by the test
// on a socket in its own folder (killed at the end), the .pub files that go with its keys,
// and what doctor says of a profile whose key only the agent holds.
#include "ssh_agent.hpp"

#include <gtest/gtest.h>
#include <signal.h>

#include "verbs_fixture.hpp"

namespace velmora {
namespace {

const std::string kBlob = "AAAAC3NzaC1lZDI1NTE5AAAAICgYWXEpZsAwrjfRvpX7pINLJff3v9dAm/oVeNtOUhOG";

TEST(SshPublicKey, ReadAsSshAddPrintsIt) {
  auto key = parse_ssh_public_key(" ssh-ed25519 " + kBlob + "  ana@laptop (work) \n");
  ASSERT_TRUE(key) << key.error();
  EXPECT_EQ(*key, (SshPublicKey{"ssh-ed25519", kBlob, "ana@laptop (work)"}));
  EXPECT_EQ(public_key_text(*key), "ssh-ed25519 " + kBlob + " ana@laptop (work)");
  EXPECT_EQ(literal_signing_key(*key), "key::ssh-ed25519 " + kBlob);
  // As ssh-keygen -l prints it for this key.
  EXPECT_EQ(key_fingerprint(*key), "SHA256:iTedOiUxAt3f7+vYIyshTeHw3vsJzoAQ/bV7gfac4NE");
}

TEST(SshAgentListing, ExitStatusAndLinesAsSshAddGivesThem) {
  using Keys = std::vector<SshPublicKey>;
  struct {
    const char* what;
    int exit_code;
    std::string out, err;
    std::expected<Keys, std::string> expected;
  } cases[] = {
      {"two keys; a certificate and a blank line are no signing keys", 0,
       "ssh-ed25519 " + kBlob + " one\n\nssh-ed25519-cert-v01@openssh.com AAAA cert\nssh-ed25519 " + kBlob + "\n", "",
       Keys{{"ssh-ed25519", kBlob, "one"}, {"ssh-ed25519", kBlob, ""}}},
      {"an agent with nothing", 1, "The agent has no identities.\n", "", Keys{}},
      {"no agent there", 2, "", "Error connecting to agent: No such file or directory\n",
       std::unexpected("the SSH agent at /run/a.sock does not answer (Error connecting to agent: No such file or "
                       "directory)")},
      {"an agent that fails", 1, "", "error fetching identities: communication with agent failed\n",
       std::unexpected("ssh-add -L failed: error fetching identities: communication with agent failed")},
  };
  for (const auto& c : cases)
    EXPECT_EQ(read_agent_listing(c.exit_code, c.out, c.err, "/run/a.sock"), c.expected) << c.what;
}

class Agent : public Verbs {
 protected:
  pid_t agent_pid = -1;

  void TearDown() override {
    if (agent_pid > 0) ::kill(agent_pid, SIGTERM);
    ::unsetenv("SSH_AUTH_SOCK");
    Verbs::TearDown();
  }

  // A throw-away key pair, `dir`/`name` and its .pub.
  SshPublicKey make_key(const fs::path& dir, const std::string& name, const std::string& comment) {
    fs::create_directories(dir);
    auto made = run_process({"/usr/bin/ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-C", comment, "-f",
                             (dir / name).string()});
    EXPECT_TRUE(made && made->exit_code == 0) << (made ? made->err : made.error());
    return parse_ssh_public_key(read_file(dir / (name + ".pub"))).value_or(SshPublicKey{});
  }

  // An agent of the test's own on a socket in its folder; SSH_AUTH_SOCK names it until the end.
  void start_agent() {
    fs::path socket = root / "agent.sock";
    auto started = run_process({"/usr/bin/ssh-agent", "-s", "-a", socket.string()});
    ASSERT_TRUE(started && started->exit_code == 0) << (started ? started->err : started.error());
    auto at = started->out.find("SSH_AGENT_PID=");
    ASSERT_NE(at, std::string::npos) << started->out;
    agent_pid = std::stoi(started->out.substr(at + 14));
    ::setenv("SSH_AUTH_SOCK", socket.c_str(), 1);
  }

  void add_to_agent(const fs::path& private_key) {
    auto added = run_process({"/usr/bin/ssh-add", "-q", private_key.string()});
    ASSERT_TRUE(added && added->exit_code == 0) << (added ? added->err : added.error());
  }

  // Doctor's checks of one kind, as "status: message" lines with their advice.
  std::vector<std::string> doctor(const std::string& check) {
    auto doc = Json::parse(run({.verb = V::Doctor, .json = true}).out);
    std::vector<std::string> out;
    for (const auto& c : doc["checks"])
      if (c["check"] == check)
        out.push_back(c["status"].get<std::string>() + ": " + c["message"].get<std::string>() +
                      (c["advice"].is_null() ? "" : " | " + c["advice"].get<std::string>()));
    return out;
  }
};

TEST_F(Agent, KeysComeFromTheAgentOfTheSocketNamed) {
  EXPECT_EQ(agent_keys(), std::unexpected(std::string("SSH_AUTH_SOCK is not set")));
  ::setenv("SSH_AUTH_SOCK", (root / "nothing.sock").c_str(), 1);
  auto none = agent_keys();
  ASSERT_FALSE(none);
  EXPECT_TRUE(none.error().starts_with("the SSH agent at " + (root / "nothing.sock").string() + " does not answer ("))
      << none.error();

  start_agent();
  EXPECT_EQ(agent_keys(), std::vector<SshPublicKey>{});
  auto key = make_key(root / "keys", "k", "held@agent");
  add_to_agent(root / "keys" / "k");
  auto held = agent_keys();
  ASSERT_TRUE(held) << held.error();
  EXPECT_EQ(*held, std::vector<SshPublicKey>{key});
  // The key itself decides, whatever its comment says.
  EXPECT_TRUE(holds_key(*held, {key.type, key.blob, "another comment"}));
  EXPECT_FALSE(holds_key(*held, {"ssh-ed25519", kBlob, "held@agent"}));

  empty_path();
  EXPECT_EQ(agent_keys(), std::unexpected(std::string("ssh-add could not be run: No such file or directory")));
}

// Through the window's dispatcher, as the page asks: each key with its key:: form and, when
// ~/.ssh has it, its .pub file.
TEST_F(Agent, ListAgentKeysPairsEachKeyWithItsPubFile) {
  auto invoke = [] {
    auto r = run_process({VELMORA_EXE, "invoke", "list_agent_keys"});
    EXPECT_TRUE(r && r->exit_code == 0) << (r ? r->out + r->err : r.error());
    return r ? Json::parse(r->out) : Json();
  };
  EXPECT_EQ(invoke(), Json::parse(R"({"ok":{"available":false,"error":"SSH_AUTH_SOCK is not set","keys":[]}})"));

  start_agent();
  auto work = make_key(home / ".ssh", "id_work", "ana@work");
  auto loose = make_key(root / "elsewhere", "id_loose", "");
  make_key(home / ".ssh", "id_unused", "not in the agent");
  write_file(home / ".ssh" / "broken.pub", "ssh-ed25519 not-a-key\n");
  add_to_agent(home / ".ssh" / "id_work");
  add_to_agent(root / "elsewhere" / "id_loose");
  // A key without a comment is listed with the file it was added from.
  std::string added_from = (root / "elsewhere" / "id_loose").string();
  EXPECT_EQ(invoke()["ok"], Json::parse(R"({"available":true,"error":null,"keys":[)"
                                        R"({"type":"ssh-ed25519","comment":"ana@work",)"
                                        R"("publicKey":"ssh-ed25519 )" + work.blob + R"( ana@work",)"
                                        R"("signingKey":"key::ssh-ed25519 )" + work.blob + R"(",)"
                                        R"("pubFile":"~/.ssh/id_work.pub"},)"
                                        R"({"type":"ssh-ed25519","comment":")" + added_from + R"(",)"
                                        R"("publicKey":"ssh-ed25519 )" + loose.blob + " " + added_from + R"(",)"
                                        R"("signingKey":"key::ssh-ed25519 )" + loose.blob + R"(",)"
                                        R"("pubFile":null}]})"));
}

// A key:: signing key has no file: the agent answers for it, and doctor says which way.
TEST_F(Agent, DoctorAsksTheAgentForAKeyOnlyItHolds) {
  fs::path keys = root / "keys";
  auto key = make_key(keys, "k", "ana@laptop");
  // Named as ssh-keygen -l (and ssh-add -l) name it: "256 SHA256:… comment (ED25519)".
  std::string print = key_fingerprint(key);
  auto listed = run_process({"/usr/bin/ssh-keygen", "-lf", (keys / "k.pub").string()});
  ASSERT_TRUE(listed);
  EXPECT_EQ(listed->out.substr(4, print.size() + 1), print + " ") << listed->out;
  fs::remove(keys / "k.pub");
  identity("Ana", "ana@x.example");
  store(R"([{"id":"a","name":"Ana","email":"ana@x.example","signingMode":"ssh","signingKey":")" +
        literal_signing_key(key) + " ana@laptop" + R"("}])");
  std::string subject = "signing key ssh-ed25519 " + print + " (ana@laptop)";
  std::string start_advice = " | Start the SSH agent or the password manager that holds the key, and set "
                             "SSH_AUTH_SOCK to its socket in the session Velmora and git run in";

  struct {
    const char* what;
    std::function<void()> set_up;
    std::string line;
  } cases[] = {
      {"no agent", [] {}, "fail: Profile \"Ana\": " + subject + " is for the SSH agent, but SSH_AUTH_SOCK is not set" +
                              start_advice},
      {"an agent that does not answer",
       [&] { ::setenv("SSH_AUTH_SOCK", (root / "gone.sock").c_str(), 1); },
       "fail: Profile \"Ana\": " + subject + " is for the SSH agent, but the SSH agent at " +
           (root / "gone.sock").string() + " does not answer (Error connecting to agent: No such file or directory)" +
           start_advice},
      {"an agent without it", [&] { start_agent(); },
       "fail: Profile \"Ana\": the SSH agent does not hold " + subject +
           " | Add the key to the agent (ssh-add PRIVATE_KEY_FILE), or unlock the password manager that holds it"},
      {"an agent with it", [&] { add_to_agent(keys / "k"); },
       "pass: Profile \"Ana\": " + subject + " is held by the SSH agent"},
  };
  for (const auto& c : cases) {
    c.set_up();
    EXPECT_EQ(doctor("signing-key"), std::vector<std::string>{c.line}) << c.what;
  }
}

// A .pub file names the agent's key to ssh and git: it is no secret, so it gets no
// permission advice, only the question whether the agent holds it.
TEST_F(Agent, DoctorTreatsPublicKeyFilesAsTheAgentsKeys) {
  make_key(home / ".ssh", "id_agent", "ana@agent");
  fs::path pub = home / ".ssh" / "id_agent.pub";
  fs::permissions(pub, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                           fs::perms::others_read);
  start_agent();
  identity("Ana", "ana@x.example");
  store(R"([{"id":"a","name":"Ana","email":"ana@x.example","sshKey":"~/.ssh/id_agent.pub",)"
        R"("signingMode":"ssh","signingKey":"~/.ssh/id_agent.pub"}])");

  // With its private half beside it, signing checks that file, as before.
  EXPECT_EQ(doctor("signing-key"),
            std::vector<std::string>{"pass: Profile \"Ana\": signing key " + (home / ".ssh/id_agent").string() +
                                     " is private"});
  add_to_agent(home / ".ssh" / "id_agent");
  fs::remove(home / ".ssh" / "id_agent");
  EXPECT_EQ(doctor("ssh-key"), std::vector<std::string>{"pass: Profile \"Ana\": SSH key " + pub.string() +
                                                        " is held by the SSH agent"});
  EXPECT_EQ(doctor("signing-key"), std::vector<std::string>{"pass: Profile \"Ana\": signing key " + pub.string() +
                                                            " is held by the SSH agent"});

  ASSERT_TRUE(run_process({"/usr/bin/ssh-add", "-q", "-D"}));
  EXPECT_EQ(doctor("ssh-key"),
            std::vector<std::string>{"fail: Profile \"Ana\": the SSH agent does not hold SSH key " + pub.string() +
                                     " | Add the key to the agent (ssh-add PRIVATE_KEY_FILE), or unlock the password "
                                     "manager that holds it"});
  write_file(pub, "not a key\n");
  EXPECT_EQ(doctor("ssh-key"),
            std::vector<std::string>{"fail: Profile \"Ana\": SSH key " + pub.string() +
                                     " is not an SSH public key: unknown key type \"not\" (known: ssh-ed25519, "
                                     "ssh-rsa, ecdsa-sha2-nistp256, ecdsa-sha2-nistp384, ecdsa-sha2-nistp521, "
                                     "sk-ssh-ed25519@openssh.com, sk-ecdsa-sha2-nistp256@openssh.com) | Point the "
                                     "profile at your SSH public key (a .pub file)"});
}

}  // namespace
}  // namespace velmora

// Set-ups that are not Velmora-shaped: the user's own includes, settings that win over the
// identity, a read-only dotfile, a signing key of one profile reaching another's commits, a
// linked folder re-pointed. Each ends with every commit made (and signed) as the profile its
// rules name, or a failure naming the profile and the file.
#include <gtest/gtest.h>

#include "activation.hpp"
#include "cli/doctor.hpp"
#include "base/paths.hpp"
#include "verbs_fixture.hpp"

namespace velmora {
namespace {

class RealSetups : public Verbs {
 protected:
  // A throw-away SSH key pair that git can sign with; answers the public key's path.
  fs::path ssh_key(const std::string& name) {
    fs::path key = home / ".ssh" / name;
    fs::create_directories(key.parent_path());
    auto r = run_process({"ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-C", name, "-f", key.string()});
    EXPECT_TRUE(r && r->exit_code == 0) << (r ? r->err : r.error());
    return key.string() + ".pub";
  }

  // Commits in `dir`; answers "<author e-mail> <signer>", the signer being the principal of
  // the allowed-signers file that verifies the signature, "-" for an unsigned commit.
  std::string commit(const std::string& dir) {
    git({"-C", dir, "commit", "-q", "--allow-empty", "-m", "x"});
    std::string signers = (root / "allowed_signers").string();
    return trim_line(git({"-C", dir, "-c", "gpg.ssh.allowedSignersFile=" + signers, "log", "-1",
                          "--format=%ae %G? %GS"}));
  }
  static std::string trim_line(std::string s) {
    while (!s.empty() && s.back() == '\n') s.pop_back();
    return s;
  }
  void allow_signer(const std::string& principal, const fs::path& pub) {
    std::string line = principal + " " + read_file(pub);
    std::string all = read_file(root / "allowed_signers") + line;
    write_file(root / "allowed_signers", all);
  }
  std::string global(const std::string& key) { return trim_line(git({"config", "--global", key})); }
};

// Ana signs, Bo does not and owns ~/bo: Ana's key never reaches Bo's commits, in Bo's folder
// while Ana is active, nor anywhere once Bo is. A key of the user's own stays.
TEST_F(RealSetups, OneProfilesSigningKeyNeverSignsAnothersCommits) {
  fs::path ana_pub = ssh_key("ana");
  allow_signer("ana@x.example", ana_pub);
  fs::create_directories(home / "bo");
  store(R"([{"id":"a1","name":"Ana","email":"ana@x.example","signingMode":"ssh","signingKey":"~/.ssh/ana.pub"},
            {"id":"b2","name":"Bo","email":"bo@y.example","directories":["~/bo"]},
            {"id":"c3","name":"Cy","email":"cy@z.example"}])");
  ASSERT_EQ(run({.verb = V::Use, .selector = "Ana", .yes = true}).status, 0);
  std::string bos = repo(home / "bo" / "r"), loose = repo(home / "loose");

  EXPECT_EQ(commit(loose), "ana@x.example G ana@x.example");
  EXPECT_EQ(commit(bos), "bo@y.example N ");  // Bo's folder: Bo, unsigned

  auto preview = run({.verb = V::Use, .selector = "Bo", .dry_run = true});
  auto line_of = [&](const std::string& label) {
    auto at = preview.out.find(label);
    return at == std::string::npos ? std::string() : preview.out.substr(at - 3, preview.out.find('\n', at) - at + 3);
  };
  EXPECT_TRUE(line_of("Commit signing").starts_with("*  Commit signing")) << preview.out;
  EXPECT_TRUE(line_of("Commit signing").ends_with(" Off")) << preview.out;
  EXPECT_TRUE(line_of("Signing key").starts_with("*  Signing key")) << preview.out;
  ASSERT_EQ(run({.verb = V::Use, .selector = "Bo", .yes = true}).status, 0);
  EXPECT_EQ(global("commit.gpgsign"), "false");
  EXPECT_EQ(global("user.signingkey"), "");
  EXPECT_EQ(commit(loose), "bo@y.example N ");
  EXPECT_EQ(run({.verb = V::Use, .selector = "Bo"}).out, "Profile \"Bo\" is already active\n");

  // A key that is nobody's profile's is the user's own: switching leaves it.
  git({"config", "--global", "user.signingkey", "MY-OWN-KEY"});
  ASSERT_EQ(run({.verb = V::Use, .selector = "Cy", .yes = true}).status, 0);
  EXPECT_EQ(global("user.signingkey"), "MY-OWN-KEY");
}

// A signing key file that is not there: said on save, naming the profile, and a doctor
// failure; the include file still names it, so git refuses to sign rather than sign as
// someone else.
TEST_F(RealSetups, AMissingSigningKeyFileIsSaid) {
  fs::create_directories(home / "ana");
  // An agent's key (key::) is no file: nothing to miss.
  std::string agent_key = "key::" + trim_line(read_file(ssh_key("bo")));
  fs::remove(home / ".ssh" / "bo");
  fs::remove(home / ".ssh" / "bo.pub");
  Json doc = Json::parse(
      R"([{"id":"a1","name":"Ana","email":"ana@x.example","signingMode":"ssh","signingKey":"~/.ssh/gone.pub","directories":["~/ana"]},
          {"id":"b2","name":"Bo","email":"bo@y.example","signingMode":"ssh","directories":["~/bo"]}])");
  doc[1]["signingKey"] = agent_key;
  auto list = profiles_from_json(doc);
  ASSERT_TRUE(list);
  auto saved = save_profiles(*list);
  ASSERT_TRUE(saved) << saved.error();
  EXPECT_EQ(sync_rules(*list).text(), "\"Ana\": signing key file does not exist (~/.ssh/gone.pub)");
  auto checks = run_doctor();
  EXPECT_TRUE(std::ranges::any_of(checks, [](const CheckResult& c) {
    return c.status == CheckStatus::Fail && c.check == "signing-key" && contains(c.message, "Profile \"Ana\"") &&
           contains(c.message, "does not exist");
  }));
}

// The user's own files decide what git uses. Each case: what is set besides the profile,
// whether `use` must fail, and what its message names.
TEST_F(RealSetups, WhatGitReallyUsesDecidesTheSwitch) {
  struct Case {
    const char* what;
    const char* gitconfig;  // the user's ~/.gitconfig before the switch
    const char* local;      // their ~/.gitconfig.local, "" for none
    std::vector<std::string> said;  // empty: the switch holds
  } cases[] = {
      {"an include below [user] that sets the address",
       "[user]\n\tname = Ana\n\temail = old@x.example\n[include]\n\tpath = ~/.gitconfig.local\n",
       "[user]\n\temail = ana@home.example\n",
       {"Profile \"Work\" was written to ~/.gitconfig, but git does not use it: git uses user.email from "
        "~/.gitconfig.local: move the [include] of ~/.gitconfig.local above Velmora's settings in ~/.gitconfig, or "
        "remove user.email from it"}},
      {"an include above [user]", "[include]\n\tpath = ~/.gitconfig.local\n[user]\n\tname = Ana\n",
       "[user]\n\temail = ana@home.example\n", {}},
      {"an author address, which wins over user.email", "[author]\n\temail = robot@ci.example\n", "",
       {"git uses author.email = robot@ci.example from ~/.gitconfig, which wins over the profile's identity"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(data_dir());
    write_file(home / ".gitconfig", c.gitconfig);
    if (*c.local) write_file(home / ".gitconfig.local", c.local);
    store(R"([{"id":"w1","name":"Work","email":"ana@work.example"}])");
    auto r = run({.verb = V::Use, .selector = "Work", .yes = true});
    std::string loose = repo(home / "loose");
    if (c.said.empty()) {
      EXPECT_EQ(r.status, 0) << r.err;
      EXPECT_EQ(commit(loose), "ana@work.example N ");
      continue;
    }
    EXPECT_EQ(r.status, 1);
    for (const auto& part : c.said) EXPECT_TRUE(contains(r.err, part)) << r.err;
    // Every place that tells who is active says what git uses, and claims no profile.
    EXPECT_NE(commit(loose), "ana@work.example N ");
    auto status = run({.verb = V::Status});
    EXPECT_TRUE(contains(status.out, "None: the global configuration matches no profile")) << status.out;
    EXPECT_TRUE(contains(status.out, "Overridden")) << status.out;
    auto json = Json::parse(run({.verb = V::Status, .json = true}).out);
    EXPECT_TRUE(json["profile"].is_null());
    EXPECT_FALSE(json["overrides"].empty());
    auto which = Json::parse(run({.verb = V::Which, .json = true, .directory = loose}).out);
    EXPECT_TRUE(which["profile"].is_null()) << which.dump();
    auto checks = run_doctor();
    EXPECT_TRUE(std::ranges::any_of(checks, [](const CheckResult& k) {
      return k.status == CheckStatus::Fail && k.check == "overridden";
    }));
    // Again: still refused, never "already active".
    EXPECT_EQ(run({.verb = V::Use, .selector = "Work", .yes = true}).status, 1);
  }
}

// What git reads after the folder rules overrides every one of them: the check names the file.
TEST_F(RealSetups, KeysReadAfterTheRulesAreNamed) {
  std::string includes = rule_path_text(data_dir() / "includes");
  auto entry = [](const std::string& file, const std::string& key, const std::string& value) {
    return "file:" + file + '\0' + key + '\n' + value + '\0';
  };
  std::string gitconfig = (home / ".gitconfig").string();
  auto config = global_config_from(entry(gitconfig, "user.email", "a@x") +
                                   entry(gitconfig, "includeif.gitdir/i:~/w/.path", includes + "/w.gitconfig") +
                                   entry((home / ".late").string(), "user.email", "a@x"));
  ConfigWrites writes = {{.op = ConfigWrite::Op::Set, .key = "user.email", .value = "a@x"}};
  auto said = activation_overridden("Ana", writes, config);
  ASSERT_TRUE(said);
  EXPECT_EQ(*said, "Profile \"Ana\" was written to ~/.gitconfig, but git does not use it: git reads user.email from "
                   "~/.late after the folder rules, so it overrides every folder rule: move the [include] of ~/.late "
                   "above the includeIf sections, or remove user.email from it");
}

// A global configuration that is a link into a read-only store, as dotfile managers make:
// the switch is refused before anything is written, naming the profile and the file, and
// doctor says so first, without advice that would need to write it.
TEST_F(RealSetups, AReadOnlyGlobalConfigurationIsSaidAndLeftAlone) {
  const std::string managed = "[user]\n\tname = Managed\n\temail = m@x.example\n";
  auto mounted = read_only_gitconfig(managed);
  if (!mounted) GTEST_SKIP() << "no tmpfs can be mounted here (needs root)";
  fs::path store_dir = mounted->at;
  fs::create_directories(home / "work");
  store(R"([{"id":"w1","name":"Work","email":"ana@work.example"}])");

  auto r = run({.verb = V::Use, .selector = "Work", .yes = true});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "velmora: Could not activate profile: Cannot activate \"Work\": ~/.gitconfig is read-only (a link to " +
                       (store_dir / "gitconfig").string() +
                       ": Read-only file system), so another program manages it; nothing was changed\n");
  EXPECT_EQ(read_file(home / ".gitconfig"), managed);
  EXPECT_FALSE(fs::exists(home / ".gitconfig.velmora-journal"));

  auto checks = run_doctor();
  auto first_failure = std::ranges::find_if(checks, [](const CheckResult& c) { return c.status == CheckStatus::Fail; });
  ASSERT_NE(first_failure, checks.end());
  EXPECT_EQ(first_failure->check, "global-config");
  EXPECT_TRUE(contains(first_failure->message, "read-only")) << first_failure->message;
  for (const auto& c : checks) EXPECT_FALSE(contains(c.advice, "Start Velmora")) << c.message;
}

// Work's folder is a link; its data moves and the link is re-pointed. Entered through the
// link its repositories keep Work at once; `use` repairs the rule for the new real path.
TEST_F(RealSetups, UseRepairsTheRulesOfARepointedLink) {
  fs::path first = home / "data" / "work", second = home / "data" / "work2";
  fs::create_directories(first);
  fs::create_directories(second);
  fs::create_directory_symlink(first, home / "work");
  store(R"([{"id":"w1","name":"Work","email":"ana@work.example","directories":["~/work"]},
            {"id":"h2","name":"Home","email":"ana@home.example"}])");
  ASSERT_EQ(run({.verb = V::Use, .selector = "Home", .yes = true}).status, 0);
  std::string moved = repo(second / "repo");
  fs::remove(home / "work");
  fs::create_directory_symlink(second, home / "work");
  EXPECT_EQ(commit(moved), "ana@home.example N ");  // by its real path: no rule yet

  auto r = run({.verb = V::Use, .selector = "Home"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(contains(r.out, "fixed Wrote the folder rule for " + second.string())) << r.out;
  EXPECT_TRUE(contains(r.out, "Profile \"Home\" is already active")) << r.out;
  EXPECT_EQ(commit(moved), "ana@work.example N ");
}

}  // namespace
}  // namespace velmora

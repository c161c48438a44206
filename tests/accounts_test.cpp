// HTTPS accounts: the store's rules, git's URL matching as which and the include files use
// it, gh's hosts file, and activations that write and take back only their own keys.
#include <gtest/gtest.h>

#include "account_writes.hpp"
#include "accounts.hpp"
#include "gh_accounts.hpp"
#include "storage.hpp"
#include "verbs_fixture.hpp"

namespace velmora {
namespace {

TEST(Accounts, TheStoreRefusesWhatGitCouldNotUseAndSaysWhy) {
  struct Case {
    std::vector<Account> accounts;
    const char* error;  // nothing: accepted
  };
  const Case cases[] = {
      {{{"github.com", "ana-work"}, {"github.com/acme", "ana"}, {"git.example.com:8443", "a"}}, nullptr},
      {{{"http://git.local:8080/team", "a"}, {"https://[::1]:8443", "b"}}, nullptr},
      {{{"", "a"}}, "an account needs a host"},
      {{{"git hub.com", "a"}}, "the account host \"git hub.com\" contains a blank"},
      {{{"github.com:", "a"}}, "is not a host name"},
      {{{"ssh://github.com", "a"}}, "is not a host name"},
      {{{"github.com", ""}}, "the account for github.com needs a username"},
      {{{"github.com", "ana work"}}, "the username \"ana work\" for github.com contains a blank"},
      {{{"github.com", "ana\nx"}}, "contains a line break"},
      {{{"github.com", std::string(101, 'a')}}, "the username for github.com is longer than 100 bytes"},
      {{{"github.com", "a"}, {"https://GitHub.com", "b"}}, "two usernames for GitHub.com (\"a\" and \"b\")"},
  };
  for (const auto& c : cases) {
    auto checked = validate_accounts("Ana", c.accounts);
    if (!c.error) {
      EXPECT_TRUE(checked) << checked.error();
      continue;
    }
    ASSERT_FALSE(checked) << c.error;
    EXPECT_NE(checked.error().find(c.error), std::string::npos) << checked.error();
    EXPECT_TRUE(checked.error().starts_with("Profile \"Ana\": ")) << checked.error();
  }
  std::vector<Account> many(21, Account{"h", "u"});
  for (size_t i = 0; i < many.size(); ++i) many[i].host = "h" + std::to_string(i) + ".example";
  EXPECT_EQ(validate_accounts("Ana", many).error(), "Too many accounts in \"Ana\" (max 20)");

  // Through the store: a control character is named by the plain-text check.
  Profile p{.id = "a", .name = "Ana", .email = "ana@x.example", .accounts = std::vector<Account>{{"github.com", "an\x1b"}}};
  auto stored = validate_profile(p);
  ASSERT_FALSE(stored);
  EXPECT_NE(stored.error().find("account username"), std::string::npos) << stored.error();
}

TEST(Accounts, SectionsMatchRemoteAddressesAsGitMatchesThem) {
  struct Case {
    const char* section;
    const char* remote;
    bool applies;
  };
  const Case cases[] = {
      {"https://github.com", "https://github.com/acme/x.git", true},
      {"https://GitHub.com", "https://github.com:443/acme/x.git", true},
      {"https://github.com/acme", "https://github.com/acme/x.git", true},
      {"https://github.com/acme", "https://github.com/acme", true},
      {"https://github.com/acme", "https://github.com/acmeco/x.git", false},
      {"https://github.com", "http://github.com/x", false},
      {"https://github.com", "git@github.com:acme/x.git", false},
      {"https://git.example:8443", "https://git.example/x", false},
      {"https://ana@github.com", "https://github.com/x", false},
      {"https://ana@github.com", "https://ana@github.com/x", true},
  };
  for (const auto& c : cases)
    EXPECT_EQ(credential_url_match(c.section, c.remote).has_value(), c.applies) << c.section << " / " << c.remote;
  // The longer path is the better match, wherever it is set.
  EXPECT_GT(*credential_url_match("https://github.com/acme", "https://github.com/acme/x"),
            *credential_url_match("https://github.com", "https://github.com/acme/x"));
  EXPECT_EQ(url_user("https://ana:secret@github.com/x"), "ana");
}

TEST(Accounts, GhHostsFileGivesHostsTheirAccounts) {
  const char* text =
      "github.com:\n"
      "    users:\n"
      "        ana:\n"
      "            oauth_token: gho_1\n"
      "        ana-work:\n"
      "            oauth_token: gho_2\n"
      "    git_protocol: https\n"
      "    oauth_token: gho_1\n"
      "    user: ana\n"
      "\"GHE.Example\":\n"
      "  user: 'bo'\n"
      "broken line without colon\n";
  GhHosts hosts = parse_gh_hosts(text);
  ASSERT_EQ(hosts.size(), 2u);
  EXPECT_EQ(hosts["github.com"], (GhHost{"ana", {"ana", "ana-work"}}));
  EXPECT_EQ(hosts["ghe.example"].active, "bo");
  EXPECT_EQ(gh_host_of({"GitHub.com", "a"}), "github.com");
  EXPECT_FALSE(gh_host_of({"github.com/acme", "a"}));
  EXPECT_FALSE(gh_host_of({"http://github.com", "a"}));
}

TEST(Accounts, APlanTakesBackOnlyWhatVelmoraWrote) {
  const std::string gh = "credential.https://github.com.username", gl = "credential.https://gitlab.com.username";
  // Written before, still as written: it goes when the profile does not name it.
  auto plan = plan_accounts({}, {{gh, "ana"}}, {{gh, "ana"}});
  EXPECT_EQ(plan.writes, (ConfigWrites{{.op = ConfigWrite::Op::Remove, .key = gh, .value = "ana"}}));
  EXPECT_TRUE(plan.after.empty());
  // Changed by hand since: the user's now, left and forgotten.
  plan = plan_accounts({}, {{gh, "mine"}}, {{gh, "ana"}});
  EXPECT_TRUE(plan.writes.empty());
  EXPECT_TRUE(plan.before.empty());
  // The user's own key for a host the profile names stays, and is said.
  plan = plan_accounts({{"gitlab.com", "bo"}}, {{gl, "mine"}}, {});
  EXPECT_TRUE(plan.writes.empty());
  EXPECT_EQ(plan.kept, std::vector<std::string>{gl + " = mine"});
  // A switch rewrites its own key; the record names it from before the write.
  plan = plan_accounts({{"github.com", "bo"}}, {{gh, "ana"}}, {{gh, "ana"}});
  EXPECT_EQ(plan.writes, (ConfigWrites{{.op = ConfigWrite::Op::Set, .key = gh, .value = "bo"}}));
  EXPECT_EQ(plan.before.at(gh), "bo");
  EXPECT_EQ(plan.after, (WrittenAccounts{{gh, "bo"}}));
  // Already in place: no git run.
  EXPECT_TRUE(plan_accounts({{"github.com", "bo"}}, {{gh, "bo"}}, {{gh, "bo"}}).writes.empty());
}

class AccountVerbs : public Verbs {
 protected:
  Run add(ProfileFields f) { return run({.verb = V::Add, .fields = std::move(f)}); }
  Run use(const std::string& who) { return run({.verb = V::Use, .selector = who, .yes = true}); }
  std::string credentials() { return git_out({"config", "--global", "--get-regexp", "^credential\\."}); }
  std::string git_out(std::vector<std::string> args) {
    args.insert(args.begin(), "git");
    auto r = run_process(args);
    return r ? r->out : "";
  }
};

TEST_F(AccountVerbs, ActivationsSwitchAccountsAndLeaveTheUsersOwnByteForByte) {
  git({"config", "--global", "credential.helper", "store"});
  git({"config", "--global", "credential.https://gitlab.com.username", "mine"});
  git({"config", "--global", "credential.https://gitlab.com.useHttpPath", "true"});
  const std::string own = credentials();
  std::string work = repo(home / "work" / "app");
  git({"-C", work, "remote", "add", "origin", "https://github.com/acme/app.git"});

  ASSERT_EQ(add({.name = "Ana", .email = "ana@x.example", .folders = {(home / "work").string()},
                 .accounts = {"github.com=ana-work", "gitlab.com=ana-gl"}})
                .status,
            0);
  ASSERT_EQ(add({.name = "Bo", .email = "bo@x.example", .accounts = {"github.com=bo", "github.com/acme=bo-acme"}}).status, 0);
  ASSERT_EQ(add({.name = "Cy", .email = "cy@x.example"}).status, 0);

  Run a = use("Ana");
  ASSERT_EQ(a.status, 0) << a.err;
  EXPECT_EQ(git_out({"config", "--global", "credential.https://github.com.username"}), "ana-work\n");
  // The user's own key for gitlab.com is theirs: it stays, and the activation says so.
  EXPECT_EQ(git_out({"config", "--global", "credential.https://gitlab.com.username"}), "mine\n");
  EXPECT_TRUE(contains(a.err, "your own setting credential.https://gitlab.com.username = mine stays")) << a.err;

  ASSERT_EQ(use("Bo").status, 0);
  EXPECT_EQ(git_out({"config", "--global", "credential.https://github.com.username"}), "bo\n");
  EXPECT_EQ(git_out({"config", "--global", "credential.https://github.com/acme.username"}), "bo-acme\n");
  // In Ana's folder her account wins, even over Bo's more specific global one.
  Run which = run({.verb = V::Which, .directory = work});
  EXPECT_TRUE(contains(which.out, "Push: origin https://github.com/acme/app.git signs in as ana-work from the folder rule of profile \"Ana\""))
      << which.out;
  EXPECT_EQ(git_out({"-C", work, "config", "credential.https://github.com/acme.username"}), "ana-work\n");

  Run status = run({.verb = V::Status});
  EXPECT_TRUE(contains(status.out, "github.com/acme: bo-acme")) << status.out;

  ASSERT_EQ(use("Cy").status, 0);
  EXPECT_EQ(credentials(), own);
  ASSERT_EQ(run({.verb = V::Edit, .selector = "Bo", .fields = {.no_account = true}}).status, 0);
  ASSERT_EQ(use("Bo").status, 0);
  EXPECT_EQ(credentials(), own);
  EXPECT_FALSE(fs::exists(home / ".gitconfig.velmora-accounts"));
}

TEST_F(AccountVerbs, AnAccountTheUsersOwnIncludeOverridesIsAWarningNotAFailure) {
  ASSERT_EQ(add({.name = "Ana", .email = "ana@x.example", .accounts = {"github.com=ana-work"}}).status, 0);
  ASSERT_EQ(add({.name = "Bo", .email = "bo@x.example", .accounts = {"github.com=bo"}}).status, 0);
  ASSERT_EQ(use("Ana").status, 0);
  // The user's own file, read after Velmora's key.
  write_file(home / ".gitconfig.local", "[credential \"https://github.com\"]\n\tusername = mine\n");
  git({"config", "--global", "--add", "include.path", "~/.gitconfig.local"});
  Run bo = use("Bo");
  EXPECT_EQ(bo.status, 0) << bo.err;
  EXPECT_TRUE(contains(bo.err, "git uses credential.https://github.com.username = mine from another file of yours")) << bo.err;
  EXPECT_EQ(git_out({"config", "--global", "user.email"}), "bo@x.example\n");
}

}  // namespace
}  // namespace velmora

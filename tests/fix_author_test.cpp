// velmora fix-author, run as the built program in a repository under a profile's folder, with
// a bare repository as its remote: which commits it lists, what it rewrites, that pushed ones
// wait for --force, that nothing is lost, and signing as the profile signs.
#include "verbs_fixture.hpp"

namespace velmora {
namespace {

// Each test stores a profile, makes commits with chosen identities, runs the built program on them
// and reads the result back with git. The repository lies under ~/work, the folder store_work
// gives to the profile, so that rule decides which identity is right.
class FixAuthor : public Verbs {
 protected:
  // The repository that the helpers work in; a test may point it at another one.
  std::string dir;

  void SetUp() override {
    Verbs::SetUp();
    ::unsetenv("VELMORA_ENV");
    fs::create_directories(home / "work");
    dir = repo(home / "work" / "app");
    git({"init", "-q", "--bare", (root / "remote.git").string()});
    git({"-C", dir, "remote", "add", "origin", (root / "remote.git").string()});
  }

  // The signing text goes inside the profile's JSON object right after the directories array, so
  // it must be empty or start with a comma.
  void store_work(const std::string& signing = "") {
    store(R"([{"id":"w1","name":"Work","email":"ana@work.example","directories":["~/work"])" + signing + "}]");
  }

  // A commit as `who` ("Name <e-mail>"), by `committer` when given.
  void commit(const std::string& subject, const std::string& who, const std::string& committer = "") {
    // Without a committer the author fills both roles, which leaves a commit wrong or right in
    // both at once.
    std::string by = committer.empty() ? who : committer;
    auto name = [](const std::string& w) { return w.substr(0, w.find(" <")); };
    auto email = [](const std::string& w) { return w.substr(w.find('<') + 1, w.find('>') - w.find('<') - 1); };
    // The environment sets both identities, so the repository's own configuration does not matter.
    // The fixed author date lets the tests see that a rewrite keeps it, and --no-gpg-sign keeps
    // the commit unsigned even where signing is configured.
    auto r = run_process({"env", "GIT_AUTHOR_NAME=" + name(who), "GIT_AUTHOR_EMAIL=" + email(who),
                          "GIT_COMMITTER_NAME=" + name(by), "GIT_COMMITTER_EMAIL=" + email(by),
                          "GIT_AUTHOR_DATE=@1700000000 +0200", "git", "-C", dir, "commit", "-q", "--allow-empty",
                          "--no-gpg-sign", "-m", subject, "-m", "body of " + subject});
    ASSERT_EQ(r->exit_code, 0) << r->err;
  }

  Captured fix(std::vector<std::string> args) {
    args.insert(args.begin(), {"env", "-C", dir, VELMORA_EXE, "fix-author"});
    auto r = run_process(args);
    // Both streams are joined, so the checks hold whichever one a message is written to.
    return {r->exit_code, r->out + r->err};
  }

  // Subject, author, committer and whether it is signed, newest first.
  std::string log() {
    return git({"-C", dir, "log", "--format=%s|%an <%ae>|%cn <%ce>|%ad|%G?", "--date=raw"});
  }
  // Returns the whole line around the first match of part, or an empty text if there is none. A
  // missing newline before the match means the line starts at 0.
  static std::string line_with(const std::string& text, const std::string& part) {
    auto at = text.find(part);
    if (at == std::string::npos) return "";
    auto start = text.rfind('\n', at);
    return text.substr(start == std::string::npos ? 0 : start + 1, text.find('\n', at) - (start == std::string::npos ? 0 : start + 1));
  }
  std::string head() { return git({"-C", dir, "rev-parse", "HEAD"}); }
};

TEST_F(FixAuthor, RewritesTheUnpushedWrongCommitsAndKeepsTheOldTip) {
  store_work();
  commit("c1", "Ana <ana@home.example>");
  commit("c2", "Work <ana@work.example>");
  git({"-C", dir, "push", "-q", "origin", "HEAD:refs/heads/main"});
  // The remote-tracking branch is what marks c1 and c2 as pushed.
  git({"-C", dir, "fetch", "-q", "origin"});
  commit("c3", "Ana <ana@home.example>");
  // Only the committer is wrong here, which must be enough for the commit to be rewritten.
  commit("c4", "Work <ana@work.example>", "Ana <ana@home.example>");
  commit("c5", "Work <ana@work.example>");
  // Counting back from c5, HEAD~3 is c2, the last pushed commit.
  std::string pushed = git({"-C", dir, "rev-parse", "HEAD~3"});
  std::string old_tip = head(), old_log = log();

  auto r = fix({"--dry-run"});
  ASSERT_EQ(r.status, 0) << r.text;
  // c3 and c4 have a wrong identity. c5 is right but sits on top of them, so its parent changes
  // and it is counted apart as the later commit.
  EXPECT_TRUE(contains(r.text, "2 commits of branch")) << r.text;
  EXPECT_TRUE(contains(line_with(r.text, " c3"), "  Ana <ana@home.example> ")) << r.text;
  EXPECT_TRUE(contains(line_with(r.text, " c4"), "  Work <ana@work.example>, committed by Ana <ana@home.example>")) << r.text;
  EXPECT_TRUE(contains(r.text, "1 later commit is written again")) << r.text;
  EXPECT_FALSE(contains(r.text, "c1")) << r.text;  // pushed: not this run's business
  EXPECT_EQ(head(), old_tip);

  r = fix({});  // nobody to ask
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(contains(r.text, "not asking without a terminal: add --yes")) << r.text;
  EXPECT_EQ(head(), old_tip);

  r = fix({"--yes"});
  ASSERT_EQ(r.status, 0) << r.text;
  // c1 keeps its wrong identity because it is pushed, and the author dates survive the rewrite.
  EXPECT_EQ(log(), "c5|Work <ana@work.example>|Work <ana@work.example>|1700000000 +0200|N\n"
                   "c4|Work <ana@work.example>|Work <ana@work.example>|1700000000 +0200|N\n"
                   "c3|Work <ana@work.example>|Work <ana@work.example>|1700000000 +0200|N\n"
                   "c2|Work <ana@work.example>|Work <ana@work.example>|1700000000 +0200|N\n"
                   "c1|Ana <ana@home.example>|Ana <ana@home.example>|1700000000 +0200|N\n");
  EXPECT_EQ(git({"-C", dir, "rev-parse", "HEAD~3"}), pushed);  // the pushed commits are the same objects
  EXPECT_EQ(git({"-C", dir, "log", "-1", "--format=%B", "HEAD~2"}), "c3\n\nbody of c3\n\n");
  // The old tip is kept under the ref the message names.
  auto at = r.text.find("is kept as ");
  ASSERT_NE(at, std::string::npos) << r.text;
  // "is kept as " is 11 characters long, so the ref starts at + 11 and runs to the next space.
  std::string ref = r.text.substr(at + 11, r.text.find(' ', at + 11) - at - 11);
  EXPECT_TRUE(ref.starts_with("refs/velmora/fix-author/")) << ref;
  EXPECT_EQ(git({"-C", dir, "rev-parse", ref}), old_tip);
  // The whole old history, with its wrong identities, can still be read from the kept ref.
  EXPECT_EQ(git({"-C", dir, "log", "--format=%s|%an <%ae>|%cn <%ce>|%ad|%G?", "--date=raw", ref}), old_log);

  // A second run finds nothing left to do, so repeating the command is harmless to the history.
  r = fix({"--yes"});
  EXPECT_EQ(r.status, 0);
  EXPECT_TRUE(contains(r.text, "Nothing to mend")) << r.text;
}

TEST_F(FixAuthor, PushedCommitsWaitForForce) {
  store_work();
  commit("c1", "Ana <ana@home.example>");
  commit("c2", "Ana <ana@home.example>");
  git({"-C", dir, "push", "-q", "origin", "HEAD:refs/heads/main"});
  git({"-C", dir, "fetch", "-q", "origin"});
  std::string old_tip = head();

  // With no range given, pushed commits are left out, so nothing remains although both are wrong.
  EXPECT_TRUE(contains(fix({"--yes"}).text, "Nothing to mend"));
  // The range names c2 alone, which is why the message counts 1 commit and not 2.
  auto r = fix({"--yes", "HEAD~1..HEAD"});
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(contains(r.text, "1 of the commits to rewrite is already on a remote-tracking branch")) << r.text;
  EXPECT_EQ(head(), old_tip);

  r = fix({"--yes", "--force", "HEAD~1..HEAD"});
  ASSERT_EQ(r.status, 0) << r.text;
  EXPECT_TRUE(contains(r.text, "--force-with-lease")) << r.text;
  // Even with --force the rewrite stays within the range: c1 lies outside it and keeps its old
  // address.
  EXPECT_EQ(git({"-C", dir, "log", "--format=%s %ae"}), "c2 ana@work.example\nc1 ana@home.example\n");

  // A repository no rule covers has no profile to mend to.
  dir = repo(root / "elsewhere");
  commit("x", "Ana <ana@home.example>");
  r = fix({"--yes"});
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(contains(r.text, "no profile's folder or remote rule covers this repository")) << r.text;
}

TEST_F(FixAuthor, SignsWhereTheProfileSigns) {
  fs::path k = home / ".ssh" / "work";
  fs::create_directories(k.parent_path());
  ASSERT_EQ(run_process({"ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-f", k.string()})->exit_code, 0);
  // The pieces join to a signingMode of ssh and a signingKey that is the path of the public key
  // file.
  store_work(R"(,"signingMode":"ssh","signingKey":")" + k.string() + R"(.pub")");
  // Signed, by another key, as someone else: the new commits carry the profile's signature.
  fs::path other = home / ".ssh" / "other";
  ASSERT_EQ(run_process({"ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-f", other.string()})->exit_code, 0);
  git({"-C", dir, "config", "gpg.format", "ssh"});
  // The repository signs with the other key, so a rewrite that followed its configuration and not
  // the profile would fail the verification below.
  git({"-C", dir, "config", "user.signingkey", other.string() + ".pub"});
  // c1 is unsigned and c2 is signed with the other key, so both starting points are covered.
  commit("c1", "Ana <ana@home.example>");
  git({"-C", dir, "commit", "-q", "--allow-empty", "-S", "-m", "c2", "--author", "Ana <ana@home.example>"});

  auto r = fix({"--yes"});
  ASSERT_EQ(r.status, 0) << r.text;
  EXPECT_TRUE(contains(r.text, "all signed as profile \"Work\" signs")) << r.text;
  std::string pub = read_file(k.string() + ".pub");
  // The allowed signers file ties the profile's address to its own key alone, so verify-commit
  // fails for a commit signed with the other key.
  write_file(root / "allowed", "ana@work.example " + pub);
  for (const char* c : {"HEAD", "HEAD~1"}) {
    auto v = run_process({"git", "-C", dir, "-c", "gpg.ssh.allowedSignersFile=" + (root / "allowed").string(), "verify-commit", c});
    EXPECT_EQ(v->exit_code, 0) << c << ": " << v->err;
  }

  // A profile that does not sign leaves no one's signature on them.
  store_work();
  git({"-C", dir, "commit", "-q", "--allow-empty", "-S", "-m", "c3", "--author", "Ana <ana@home.example>"});
  // Makes sure the signature was there to begin with; otherwise the last check would pass without
  // proving anything.
  ASSERT_TRUE(contains(git({"-C", dir, "cat-file", "commit", "HEAD"}), "gpgsig"));
  r = fix({"--yes", "HEAD~1..HEAD"});
  ASSERT_EQ(r.status, 0) << r.text;
  EXPECT_FALSE(contains(git({"-C", dir, "cat-file", "commit", "HEAD"}), "gpgsig"));
}

}  // namespace
}  // namespace velmora

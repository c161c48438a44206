// git's configuration syntax as the program writes and reads it, held against git itself:
// what it writes git reads back as meant (and byte for byte as git would have written it),
// what it reads git reads the same; and the rule block rewritten in one pass keeps every
// byte of the user's around it.
#include "config_text.hpp"

#include <gmock/gmock.h>
#include <sys/stat.h>

#include "base/json.hpp"
#include "base/utf8.hpp"
#include "config_journal.hpp"
#include "rules_fixture.hpp"

namespace velmora {
namespace {

namespace fs = std::filesystem;
using testing::make;
using testing::RulesTest;
using ::testing::ElementsAre;
using ::testing::Pair;

class GitSyntax : public testing::TempHome {
 protected:
  ConfigEntries listed(const fs::path& file) const { return parse_config_entries(git({"config", "--file", file.string(), "--null", "--list"})); }
};

const RulePairs kAwkward = {
    {"user.name", "Ana \"The Quote\" O'Neil"},
    {"user.email", "ana@example.org"},
    {"core.editor", "code --wait --new-window"},
    {"core.sshCommand", "ssh -i 'C:\\keys\\id' -o IdentitiesOnly=yes"},
    {"gpg.program", "  blanks at both ends  "},
    {"commit.template", "has # hash and ; semicolon"},
    {"user.signingkey", "caf\u00e9 \u65e5\u672c \U0001F600"},
    {"alias.two", "first line\nsecond\tline"},
    {"credential.https://github.com/acme.username", "ana-acme"},
    {"credential.https://x.example/a\"b\\c.helper", "store"},
    {"user.empty", ""},
    {"core.pager", "less -R"},  // back to an earlier section
};

// git reads back what was meant, in git's order, from the very bytes its own runs leave.
TEST_F(GitSyntax, WrittenValuesReadBackAsMeant) {
  fs::path ours = root / "ours.gitconfig", theirs = root / "theirs.gitconfig";
  write_file(ours, render_config(kAwkward));
  for (const auto& [key, value] : kAwkward) git({"config", "--file", theirs.string(), key, value});
  EXPECT_EQ(read_file(ours), read_file(theirs));

  ConfigEntries meant;
  for (const auto& [key, value] : kAwkward) {
    auto parts = split_config_key(key);
    ASSERT_TRUE(parts) << key;
    meant.emplace_back(ascii_lower(parts->section) + (parts->subsection ? "." + *parts->subsection : "") + "." +
                           ascii_lower(parts->name),
                       value);
  }
  auto have = listed(ours);
  std::ranges::sort(meant);
  std::ranges::sort(have);
  EXPECT_EQ(have, meant);
}

TEST(ConfigKey, SplitsAtTheFirstAndLastDot) {
  auto parts = split_config_key("credential.https://github.com/acme.username");
  ASSERT_TRUE(parts);
  EXPECT_EQ(parts->section, "credential");
  EXPECT_EQ(parts->subsection, "https://github.com/acme");
  EXPECT_EQ(parts->name, "username");
  EXPECT_EQ(split_config_key("user.name")->subsection, std::nullopt);
  EXPECT_FALSE(split_config_key("nodot"));
  EXPECT_FALSE(split_config_key("trailing."));
}

// The reader takes a text as git does, or refuses it where git does.
TEST_F(GitSyntax, ReadsWhatGitReads) {
  const std::vector<std::string> texts = {
      "[user]\n\tname = Ana\n\temail=a@x # a comment\n; a comment line\n",
      "[Core \"Sub.Dir\"]\n  Key = \"quoted ; kept\" and \\\"escaped\\\" \n",
      "[old.Style]\nkey = v\n[includeIf \"gitdir/i:~/w/\"] path = /p\n",
      "[a]\r\n\tk = line \\\n  continued\r\n\tflag\n",
      "\xEF\xBB\xBF[a]\nk = \\ttab\\nnew\\\\back\\b\n[b]k=v",
      "[a]\nk = \"unclosed\n",
      "[a]\nk = bad \\q escape\n",
      "k = before any section\n",
      "[a \"no close]\nk = v\n",
  };
  for (const auto& text : texts) {
    SCOPED_TRACE(text);
    fs::path file = root / "read.gitconfig";
    write_file(file, text);
    auto r = run_process({"git", "config", "--file", file.string(), "--null", "--list"});
    ASSERT_TRUE(r);
    auto parsed = parse_config_text(text);
    ASSERT_EQ(parsed.has_value(), r->exit_code == 0) << r->err;
    if (!parsed) continue;
    ConfigEntries mine;
    for (const auto& item : parsed->items)
      mine.emplace_back(item.key, item.no_value ? std::string("(none)") : item.value);
    // git lists a key standing alone without "\n"; parse_config_entries leaves it out.
    ConfigEntries theirs;
    std::string_view out = r->out;
    while (!out.empty()) {
      auto end = out.find('\0');
      auto piece = out.substr(0, end);
      out.remove_prefix(end == std::string_view::npos ? out.size() : end + 1);
      auto nl = piece.find('\n');
      theirs.emplace_back(std::string(piece.substr(0, nl)),
                          nl == std::string_view::npos ? "(none)" : std::string(piece.substr(nl + 1)));
    }
    EXPECT_EQ(mine, theirs);
  }
}

class RuleBlock : public RulesTest {
 protected:
  std::string global_text() const { return read_file(home / ".gitconfig"); }
};

// Every byte around the program's rules stays: comments, blank lines, the user's own rules
// (also in a section shared with one of the program's), a last line without its line feed;
// the file keeps its permissions, and a link stays a link to the file written.
TEST_F(RuleBlock, OnePassKeepsEveryByteOfTheUsers) {
  std::string inc = includes().string();
  fs::create_directories(home / "dotfiles");
  const std::string mine_before = "# my settings\n[user]\n\tname = Me\n";
  const std::string mine_after = "[alias]\n\tco = checkout ; why\n[includeIf \"gitdir:~/oss/\"]\n\tpath = ~/.gitconfig-oss\n";
  write_file(home / "dotfiles" / "gitconfig",
             mine_before + "[includeIf \"gitdir/i:~/old/\"]\n\tpath = " + inc + "/gone.gitconfig\n\n" + mine_after +
                 "\tpath = " + inc + "/a.gitconfig\n# the end, no line feed");
  fs::permissions(home / "dotfiles" / "gitconfig", fs::perms::owner_read | fs::perms::owner_write);
  fs::create_symlink("dotfiles/gitconfig", home / ".gitconfig");

  fs::path log = record_git_calls();
  ASSERT_TRUE(sync({make("a", "Ana", {"~/a"}), make("b", "Bo", {"~/b"})}));
  EXPECT_EQ(testing::read_lines(log).size(), 1u);  // the reading; the rules go in without git
  EXPECT_TRUE(fs::is_symlink(home / ".gitconfig"));
  EXPECT_EQ(global_text(), mine_before + mine_after + "# the end, no line feed\n" +
                               "[includeIf \"gitdir/i:~/a/\"]\n\tpath = " + inc + "/a.gitconfig\n" +
                               "[includeIf \"gitdir/i:~/b/\"]\n\tpath = " + inc + "/b.gitconfig\n");
  EXPECT_EQ(fs::status(home / "dotfiles" / "gitconfig").permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_FALSE(fs::exists(home / "dotfiles" / "gitconfig.lock"));
}

// A text the one pass does not edit (a rule sharing its line with its header) still ends
// right: git takes the rules out and puts them in, one run each.
TEST_F(RuleBlock, ATextItDoesNotEditGoesToGit) {
  std::string inc = includes().string();
  write_file(home / ".gitconfig", "[user]\n\tname = Me\n[includeIf \"gitdir/i:~/old/\"] path = " + inc + "/a.gitconfig\n");
  ASSERT_TRUE(sync({make("a", "Ana", {"~/a"})}));
  EXPECT_THAT(all_rules(), ElementsAre(Pair("includeif.gitdir/i:~/a/.path", include_path("a.gitconfig"))));
  EXPECT_EQ(git({"config", "--global", "user.name"}), "Me\n");
}

// What a SIGKILL in the middle of the one pass leaves: the record, and git's lock file with
// the start of the new text. The next process takes the lock over and finishes.
TEST_F(RuleBlock, AKilledRewriteIsFinishedByTheNextProcess) {
  std::vector<Profile> list = {make("a", "Ana", {"~/a"})};
  ASSERT_TRUE(sync(list));
  std::string before = global_text();
  RulePairs wanted = {{"includeIf.gitdir/i:~/a/.path", include_path("a.gitconfig")},
                      {"includeIf.gitdir/i:~/b/.path", include_path("a.gitconfig")}};
  OrderedJson record = {{"subject", "folder-rules"},
                        {"profile", ""},
                        {"writes", OrderedJson::array({OrderedJson::array({"rules", includes().string(), rules_record(wanted)})})}};
  write_file(home / ".gitconfig.velmora-journal", dump_compact(record));
  write_file(home / ".gitconfig.lock", before.substr(0, 12));

  auto finished = finish_interrupted_writes();
  ASSERT_TRUE(finished) << finished.error();
  EXPECT_EQ(*finished, JournalSubject{.kind = JournalSubject::Kind::FolderRules});
  EXPECT_THAT(all_rules(), ElementsAre(Pair("includeif.gitdir/i:~/a/.path", include_path("a.gitconfig")),
                                       Pair("includeif.gitdir/i:~/b/.path", include_path("a.gitconfig"))));
  EXPECT_FALSE(fs::exists(home / ".gitconfig.lock"));
  EXPECT_FALSE(fs::exists(home / ".gitconfig.velmora-journal"));
}

// Someone else's lock (not the start of what would be written) is never taken over: the
// rewrite waits, then says so, and writes nothing.
TEST_F(RuleBlock, AnotherWritersLockIsWaitedForNotBroken) {
  ASSERT_TRUE(sync({make("a", "Ana", {"~/a"})}));
  std::string before = global_text();
  write_file(home / ".gitconfig.lock", "[user]\n\tname = Someone else\n");
  auto r = sync_rules({make("a", "Ana", {"~/a"}), make("b", "Bo", {"~/b"})});
  EXPECT_THAT(r.broken, ElementsAre("\"Bo\" (~/b): Could not add folder rule includeIf.gitdir/i:~/b/.path"));
  EXPECT_EQ(global_text(), before);
  EXPECT_EQ(read_file(home / ".gitconfig.lock"), "[user]\n\tname = Someone else\n");
}

}  // namespace
}  // namespace velmora

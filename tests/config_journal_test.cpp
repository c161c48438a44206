// Writes to the global configuration that belong together: the record a killed process
// leaves, finished by the next one; and the signals held while the writes run.
#include "config_journal.hpp"

#include <gmock/gmock.h>
#include <signal.h>

#include <atomic>

#include "git.hpp"
#include "support.hpp"

namespace velmora {
namespace {

namespace fs = std::filesystem;
using testing::TempHome;

class Journal : public TempHome {
 protected:
  fs::path record() const { return home / ".gitconfig.velmora-journal"; }
  std::string listed() const { return git({"config", "--global", "--list"}); }
};

// A kill can land between any two writes: whatever had gone in, finishing the record ends
// where the whole run would have, and an add that had gone in is not there twice.
TEST_F(Journal, ARecordLeftBehindIsFinishedByTheNextProcess) {
  const std::string writes =
      R"([["set","user.name","Bob"],["unset","core.editor",""],)"
      R"(["remove","includeIf.gitdir/i:/old/.path","/inc/a.gitconfig"],)"
      R"(["add","includeIf.gitdir/i:/w/.path","/inc/a.gitconfig"],["add","includeIf.gitdir/i:/w/x/.path","/inc/b.gitconfig"]])";
  git({"config", "--global", "user.name", "Alice"});
  git({"config", "--global", "core.editor", "vim"});
  git({"config", "--global", "--add", "includeIf.gitdir/i:/old/.path", "/inc/a.gitconfig"});
  std::string before = listed();
  const std::string whole =
      "user.name=Bob\nincludeif.gitdir/i:/w/.path=/inc/a.gitconfig\nincludeif.gitdir/i:/w/x/.path=/inc/b.gitconfig\n";

  for (int landed = 0; landed <= 5; ++landed) {
    SCOPED_TRACE(landed);
    fs::remove(home / ".gitconfig");
    for (const auto& line : {"user.name=Alice", "core.editor=vim"}) {
      std::string l = line;
      git({"config", "--global", l.substr(0, l.find('=')), l.substr(l.find('=') + 1)});
    }
    git({"config", "--global", "--add", "includeIf.gitdir/i:/old/.path", "/inc/a.gitconfig"});
    ASSERT_EQ(listed(), before);
    // The first `landed` writes made it before the kill.
    if (landed > 0) git({"config", "--global", "user.name", "Bob"});
    if (landed > 1) git({"config", "--global", "--unset", "core.editor"});
    if (landed > 2) git({"config", "--global", "--fixed-value", "--unset-all", "includeIf.gitdir/i:/old/.path", "/inc/a.gitconfig"});
    if (landed > 3) git({"config", "--global", "--add", "includeIf.gitdir/i:/w/.path", "/inc/a.gitconfig"});
    if (landed > 4) git({"config", "--global", "--add", "includeIf.gitdir/i:/w/x/.path", "/inc/b.gitconfig"});
    write_file(record(), R"({"subject":"activation","profile":"Bob","writes":)" + writes + "}");

    EXPECT_EQ(interrupted_writes(), (JournalSubject{.kind = JournalSubject::Kind::Activation, .profile = "Bob"}));
    auto finished = finish_interrupted_writes();
    ASSERT_TRUE(finished) << finished.error();
    EXPECT_EQ(*finished, (JournalSubject{.kind = JournalSubject::Kind::Activation, .profile = "Bob"}));
    EXPECT_EQ(listed(), whole);
    EXPECT_FALSE(fs::exists(record()));
  }
  // Nothing left: nothing to do, no lock taken.
  EXPECT_EQ(finish_interrupted_writes(), std::nullopt);
}

TEST_F(Journal, ARecordCutShortWhileWrittenIsNone) {
  git({"config", "--global", "user.name", "Alice"});
  write_file(record(), R"({"subject":"activation","profile":"Bob","writes":[["set","user.na)");
  EXPECT_EQ(interrupted_writes(), std::nullopt);
  EXPECT_EQ(finish_interrupted_writes(), std::nullopt);
  EXPECT_FALSE(fs::exists(record()));
  EXPECT_EQ(listed(), "user.name=Alice\n");
}

// A record that cannot be finished stays, and says which activation it was.
TEST_F(Journal, AFailureToFinishKeepsTheRecord) {
  write_file(record(), R"({"subject":"activation","profile":"Bob","writes":[["set","user.name","Bob"]]})");
  fake_program("git", "exit 3");
  auto finished = finish_interrupted_writes();
  ASSERT_FALSE(finished);
  EXPECT_EQ(finished.error(),
            "Could not finish the interrupted activation of \"Bob\": git config --global user.name failed");
  EXPECT_TRUE(fs::exists(record()));
}

std::atomic<int> terms{0};
extern "C" void count_term(int) { ++terms; }

TEST(SignalHold, HeldSignalsComeAfterTheLastHoldWithTheOldHandler) {
  struct sigaction counting {}, before {};
  counting.sa_handler = count_term;
  ASSERT_EQ(::sigaction(SIGTERM, &counting, &before), 0);
  terms = 0;
  {
    SignalHold outer;
    {
      SignalHold inner;
      ::kill(::getpid(), SIGTERM);
      ::kill(::getpid(), SIGTERM);
    }
    EXPECT_EQ(terms, 0) << "delivered while a hold remains";
  }
  EXPECT_TRUE(testing::wait_for([] { return terms.load() == 1; })) << terms;  // once: it was held, not queued
  ::kill(::getpid(), SIGTERM);
  EXPECT_TRUE(testing::wait_for([] { return terms.load() == 2; }));
  ::sigaction(SIGTERM, &before, nullptr);
}

}  // namespace
}  // namespace velmora

#include <gmock/gmock.h>

#include "rules_plan.hpp"

#include <stdlib.h>

namespace velmora {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::Pair;

// Rules as written and as git lists them: the same rule, the section name lower case.
std::pair<std::string, std::string> written(const std::string& folder, const std::string& file) {
  return {"includeIf.gitdir/i:" + folder + "/.path", "/d/includes/" + file};
}
std::pair<std::string, std::string> listed(const std::string& folder, const std::string& file) {
  return {"includeif.gitdir/i:" + folder + "/.path", "/d/includes/" + file};
}

TEST(RulePlan, RulesInPlaceStayAndOnlyTheDifferenceRuns) {
  // Nothing to do when everything is in place.
  auto same = plan_rules({listed("/w", "a"), listed("/o", "b")}, {written("/w", "a"), written("/o", "b")});
  EXPECT_THAT(same.remove, IsEmpty());
  EXPECT_THAT(same.add, IsEmpty());

  // One profile's folder moved: only its rule goes and its new one comes.
  auto moved = plan_rules({listed("/w", "a"), listed("/o", "b"), listed("/p", "c")},
                          {written("/w", "a"), written("/o2", "b"), written("/p", "c")});
  EXPECT_THAT(moved.remove, ElementsAre(listed("/o", "b")));
  EXPECT_THAT(moved.add, ElementsAre(written("/o2", "b")));

  // Stale rules of deleted profiles go; a rule listed twice goes as a whole and comes back once.
  auto stale = plan_rules({listed("/w", "a"), listed("/gone", "z"), listed("/w", "a")}, {written("/w", "a")});
  EXPECT_THAT(stale.remove, ElementsAre(listed("/w", "a"), listed("/gone", "z")));
  EXPECT_THAT(stale.add, ElementsAre(written("/w", "a")));

  // A folder that now points at another profile's file is a different rule.
  auto moved_owner = plan_rules({listed("/w", "a")}, {written("/w", "b")});
  EXPECT_THAT(moved_owner.remove, ElementsAre(listed("/w", "a")));
  EXPECT_THAT(moved_owner.add, ElementsAre(written("/w", "b")));
}

TEST(RulePlan, FoldersInsideEachOtherKeepTheWantedOrder) {
  // git applies every matching include in order and the last one wins: for a repository
  // in /w/client the order of these two decides the identity.
  auto reordered = plan_rules({listed("/w", "a"), listed("/w/client", "b")},
                              {written("/w/client", "b"), written("/w", "a")});
  EXPECT_THAT(reordered.remove, ElementsAre(listed("/w", "a"), listed("/w/client", "b")));
  EXPECT_THAT(reordered.add, ElementsAre(written("/w/client", "b"), written("/w", "a")));

  // Case does not keep them apart (gitdir/i), nor does "~/" against the home's path.
  auto by_case = plan_rules({listed("/W", "a"), listed("/w/x", "b")}, {written("/w/x", "b"), written("/W", "a")});
  EXPECT_EQ(by_case.add.size(), 2u);

  // Folders side by side may end up in any order: nothing is rewritten for them.
  auto apart = plan_rules({listed("/w", "a"), listed("/wx", "b")}, {written("/wx", "b"), written("/w", "a")});
  EXPECT_THAT(apart.remove, IsEmpty());
  EXPECT_THAT(apart.add, IsEmpty());

  // A new rule inside an existing folder that must come first forces the full rewrite.
  auto inner_first = plan_rules({listed("/w", "a")}, {written("/w/client", "b"), written("/w", "a")});
  EXPECT_THAT(inner_first.add, ElementsAre(written("/w/client", "b"), written("/w", "a")));
  // Coming last it is simply added.
  auto inner_last = plan_rules({listed("/w", "a")}, {written("/w", "a"), written("/w/client", "b")});
  EXPECT_THAT(inner_last.remove, IsEmpty());
  EXPECT_THAT(inner_last.add, ElementsAre(written("/w/client", "b")));
}

TEST(RuleOrder, ParentsComeFirstAndTheListOrderOtherwise) {
  auto order = [](std::vector<std::string> folders) {
    RulePairs rules;
    for (const auto& f : folders) rules.push_back(written(f, "x"));
    std::vector<std::string> out;
    for (size_t i : parents_first(rules)) out.push_back(folders[i]);
    return out;
  };
  struct Case {
    std::vector<std::string> given, written;
  } cases[] = {
      {{"/w/client", "/w"}, {"/w", "/w/client"}},
      {{"/a", "/w/c/d", "/b", "/w/c", "/w"}, {"/a", "/b", "/w", "/w/c", "/w/c/d"}},
      {{"/W/Client", "/w"}, {"/w", "/W/Client"}},            // gitdir/i
      {{"/wx", "/w"}, {"/wx", "/w"}},                        // side by side: as given
      {{"/w/x", "/v", "/w"}, {"/v", "/w", "/w/x"}},
      {{"/", "/w"}, {"/", "/w"}},
  };
  for (const auto& c : cases) EXPECT_EQ(order(c.given), c.written) << ::testing::PrintToString(c.given);
  // "~/" is the home folder: a rule written before its folder existed still nests.
  std::string saved = ::getenv("HOME") ? ::getenv("HOME") : "";
  ::setenv("HOME", "/home/ana", 1);
  EXPECT_EQ(order({"/home/ana/w/x", "~/w"}), (std::vector<std::string>{"~/w", "/home/ana/w/x"}));
  ::setenv("HOME", saved.c_str(), 1);
}

}  // namespace
}  // namespace velmora

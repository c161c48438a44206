// The change preview and the active-identity panel's texts, as the window shows them.
#include "cli/preview.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "models.hpp"

namespace velmora {
namespace {

std::vector<std::string> column(const std::vector<PreviewRow>& rows, std::string PreviewRow::*field) {
  std::vector<std::string> out;
  for (const auto& r : rows) out.push_back(r.*field);
  return out;
}

// Every row that stays as it is says so the one way, whether the profile leaves the setting
// alone or sets what is there already; values are compared as git's, shown in words.
TEST(ChangePreview, OneWayToSayNotChangedAndValuesInWords) {
  ActiveProfile a{.name = "Ana", .email = "ana@x", .editor = "sublime", .pull_rebase = true, .autocrlf = "input",
                  .push_default = "simple", .ssh_key = "/k", .signing_mode = "gpg", .signing_key = "ABC"};
  Profile p{.id = "1", .name = "Ana", .email = "ana@x", .editor = "subl", .pull_rebase = true, .autocrlf = "",
            .push_default = "simple", .signing_mode = "", .signing_key = "XYZ"};
  auto rows = change_preview(&a, p);
  std::vector<std::string> changed;
  for (const auto& r : rows)
    if (r.changed) changed.push_back(r.label);
  EXPECT_EQ(changed, (std::vector<std::string>{"Editor", "SSH key"}));
  EXPECT_EQ(rows[2].current, "Sublime Text");  // "sublime" and "subl" differ to git
  EXPECT_EQ(rows[2].next, "Sublime Text");
  EXPECT_EQ(rows[3].current, "Rebase");
  EXPECT_EQ(rows[3].next, "Not changed");   // set, and equal
  EXPECT_EQ(rows[4].next, "Not changed");   // an empty line-ending setting is left alone
  EXPECT_EQ(rows[8].next, "Your default SSH keys");
  EXPECT_EQ(rows[10].next, "Not changed");  // no signing mode: the key is left alone too
  EXPECT_EQ(change_count_text(rows), "2 settings will change.");

  p.editor = "sublime";
  p.ssh_key = "/k";
  EXPECT_EQ(change_count_text(change_preview(&a, p)), "Nothing will change.");
  p.signing_mode = "off";
  EXPECT_EQ(change_count_text(change_preview(&a, p)), "2 settings will change.");  // mode and key
  p.signing_mode = "gpg";
  p.signing_key = "ABC";
  p.pull_rebase = false;
  EXPECT_EQ(change_count_text(change_preview(&a, p)), "1 setting will change.");
}

// The window's preview reads the same cases (ui/src/profiles/preview-shared.test.ts): the
// terminal and the window must show one preview.
TEST(ChangePreview, TheSameRowsAsTheWindow) {
  std::ifstream file(std::filesystem::path(VELMORA_SHARED_TESTS) / "preview_cases.json");
  std::stringstream text;
  text << file.rdbuf();
  auto cases = Json::parse(text.str());
  ASSERT_FALSE(cases.empty());
  for (const auto& c : cases) {
    std::optional<ActiveProfile> record;
    if (!c["record"].is_null()) {
      const Json& r = c["record"];
      record = ActiveProfile{.name = r["name"], .email = r["email"], .editor = r["editor"],
                             .pull_rebase = r["pullRebase"], .autocrlf = r["autocrlf"],
                             .default_branch = r["defaultBranch"], .push_default = r["pushDefault"],
                             .color_ui = r["colorUi"], .ssh_key = r["sshKey"], .signing_mode = r["signingMode"],
                             .signing_key = r["signingKey"], .signing_program = r["signingProgram"]};
      if (r.contains("signingKeyOwnerId")) record->signing_key_owner_id = r["signingKeyOwnerId"];
      for (const auto& acc : r.value("accounts", Json::array()))
        record->accounts.push_back({.host = acc["host"], .username = acc["username"], .managed = acc["managed"]});
    }
    auto profile = profile_from_json(c["profile"]);
    ASSERT_TRUE(profile) << profile.error();
    auto rows = change_preview(record ? &*record : nullptr, *profile, c.value("sshKeyMissing", false));
    std::vector<std::string> lines;
    for (const auto& row : rows)
      lines.push_back(row.label + ": " + row.current + " -> " + row.next + (row.changed ? " *" : ""));
    EXPECT_EQ(lines, c["rows"].get<std::vector<std::string>>()) << c["case"];
    EXPECT_EQ(change_count_text(rows), c["count"]) << c["case"];
  }
}

TEST(IdentityDetails, NamesAndDefaults) {
  ActiveProfile a;
  auto values = [](const std::vector<DetailRow>& rows) {
    std::vector<std::string> out;
    for (const auto& r : rows) out.push_back(r.label + "=" + r.value);
    return out;
  };
  EXPECT_EQ(values(identity_details(a)),
            (std::vector<std::string>{"Editor=System default", "When pulling=Merge", "Line endings=Git default",
                                      "First branch=Git default", "When pushing=Git default",
                                      "Colour output=Git default"}));
  a = {.editor = "subl", .pull_rebase = true, .autocrlf = "true", .default_branch = "main",
       .push_default = "current", .color_ui = "never"};
  EXPECT_EQ(values(identity_details(a)),
            (std::vector<std::string>{"Editor=Sublime Text", "When pulling=Rebase",
                                      "Line endings=LF on commit, CRLF on checkout", "First branch=main",
                                      "When pushing=Current", "Colour output=Never"}));
  a.editor = "emacs";
  a.autocrlf = "odd";
  EXPECT_EQ(identity_details(a)[0].value, "emacs");
  EXPECT_EQ(identity_details(a)[2].value, "odd");
}

}  // namespace
}  // namespace velmora

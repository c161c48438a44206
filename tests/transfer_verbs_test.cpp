// Profiles as records on the terminal: export and import in the window's file format (import
// merged as the window merges), the records add, edit and rm print with --json, and add
// --from-current, against real git in a temporary home.
#include "verbs_fixture.hpp"

namespace velmora {
namespace {

class TransferVerbs : public Verbs {
 protected:
  Json stored() { return Json::parse(read_file(data_dir() / "profiles.json")); }
};

TEST_F(TransferVerbs, ExportThenImportMergesAsTheWindowDoes) {
  store(R"([{"id":"a1","name":"Ana","email":"ana@home.example"},
            {"id":"w1","name":"Work","email":"ana@work.example","directories":["~/work"],
             "remotes":["git@github.com:acme/**"],"accounts":[{"host":"github.com","username":"ana-work"}]}])");
  fs::path file = root / "out" / "team.json";
  fs::create_directories(file.parent_path());
  auto r = run({.verb = V::Export, .file = file.string()});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "Exported 2 profiles to " + file.string() + "\n");
  Json doc = Json::parse(read_file(file));
  EXPECT_EQ(doc["version"], "1.0");
  EXPECT_EQ(doc["profiles"].size(), 2u);

  // On another machine: one of the two is there already (another case, blanks around).
  store(R"([{"id":"x9","name":" ANA ","email":"Ana@Home.example"}])");
  auto before = snapshot();
  r = run({.verb = V::Import, .dry_run = true, .file = file.string()});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "would add  Work \u00B7 ana@work.example\nskipped    Ana \u00B7 ana@home.example (already exists)\n"
                   "Dry run: nothing was changed.\n");
  EXPECT_EQ(snapshot(), before);

  r = run({.verb = V::Import, .file = file.string()});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(r.out.ends_with("1 profile imported \u00B7 1 skipped (already exist)\n")) << r.out;
  Json list = stored();
  ASSERT_EQ(list.size(), 2u);
  const Json& work = list[1];
  EXPECT_NE(work["id"], "w1");  // a fresh id
  EXPECT_FALSE(work.contains("directories")) << work;  // folders belong to the other machine
  EXPECT_EQ(work["remotes"], Json::parse(R"(["git@github.com:acme/**"])"));
  EXPECT_EQ(work["accounts"][0]["username"], "ana-work");
  // Its remote rule was written, as a save from the window writes it.
  EXPECT_TRUE(contains(git({"config", "--global", "--get-regexp", "^includeif\\."}), "git@github.com:acme/**"));

  // Importing the same file again adds nobody.
  r = run({.verb = V::Import, .file = file.string()});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(r.out.ends_with("No new profiles imported\n")) << r.out;
  EXPECT_EQ(stored().size(), 2u);
}

TEST_F(TransferVerbs, StandardStreamsAndRefusals) {
  auto r = run({.verb = V::Export, .file = "-"});
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(contains(r.err, "No profiles to export")) << r.err;

  store(R"([{"id":"a1","name":"Ana","email":"ana@home.example"}])");
  r = run({.verb = V::Export, .file = "-"});
  ASSERT_EQ(r.status, 0) << r.err;
  std::string text = r.out;
  EXPECT_EQ(Json::parse(text)["profiles"][0]["name"], "Ana");

  // Read from standard input, through the same reader as a file.
  ASSERT_TRUE(save_profiles({}));
  r = run({.verb = V::Import, .file = "-"}, text);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(stored()[0]["email"], "ana@home.example");

  write_file(root / "bad.json", "{\"profiles\": 3}");
  write_file(root / "none.json", "{}");
  struct Case {
    std::string file, message;
  } cases[] = {
      {(root / "missing.json").string(), "Cannot import " + (root / "missing.json").string() + ": Failed to read file"},
      {(root / "bad.json").string(), "Invalid profiles data"},
      {(root / "none.json").string(), "missing profiles array"},
  };
  for (const auto& c : cases) {
    auto before = snapshot();
    r = run({.verb = V::Import, .file = c.file});
    EXPECT_EQ(r.status, 1) << c.file;
    EXPECT_TRUE(contains(r.err, c.message)) << r.err;
    EXPECT_EQ(snapshot(), before) << c.file;
  }
}

TEST_F(TransferVerbs, AddEditRemovePrintTheRecordWithJson) {
  auto r = run({.verb = V::Add, .json = true, .fields = {.name = "Work", .email = "ana@work.example"}});
  ASSERT_EQ(r.status, 0) << r.err;
  Json added = Json::parse(r.out);
  EXPECT_EQ(added, stored()[0]);
  std::string id = added["id"];
  EXPECT_EQ(id.size(), 36u);

  r = run({.verb = V::Edit, .json = true, .selector = "Work", .fields = {.description = "day job"}});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(Json::parse(r.out)["description"], "day job");
  EXPECT_EQ(Json::parse(r.out)["id"], id);

  r = run({.verb = V::Remove, .json = true, .selector = "Work", .yes = true});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(Json::parse(r.out)["id"], id);
  EXPECT_TRUE(stored().empty());
}

TEST_F(TransferVerbs, AddFromCurrentTakesTheGlobalIdentity) {
  fs::path k = key("id_work");
  identity("Ana", "ana@work.example");
  git({"config", "--global", "core.sshCommand", "ssh -i '" + k.string() + "' -o IdentitiesOnly=yes"});
  git({"config", "--global", "gpg.format", "ssh"});
  git({"config", "--global", "user.signingkey", k.string() + ".pub"});
  git({"config", "--global", "commit.gpgsign", "true"});
  write_file(k.string() + ".pub", "ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIGd0ZXN0a2V5dGVzdGtleXRlc3RrZXl0ZXN0a2V5dA ana\n");

  auto r = run({.verb = V::Add, .json = true, .fields = {.description = "as I am"}, .from_current = true});
  ASSERT_EQ(r.status, 0) << r.err;
  Json p = Json::parse(r.out);
  EXPECT_EQ(p["name"], "Ana");
  EXPECT_EQ(p["email"], "ana@work.example");
  EXPECT_EQ(p["sshKey"], k.string());
  EXPECT_EQ(p["signingMode"], "ssh");
  EXPECT_EQ(p["signingKey"], k.string() + ".pub");
  EXPECT_EQ(p["description"], "as I am");  // options given win over what git has
  // It matches what git holds: it is the active profile at once.
  EXPECT_TRUE(contains(run({.verb = V::List}).out, "* ")) << run({.verb = V::List}).out;

  // Without an e-mail to start from, the option must give it.
  git({"config", "--global", "--unset", "user.email"});
  r = run({.verb = V::Add, .from_current = true});
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(contains(r.err, "no user.email to start from: give it with --email")) << r.err;
  r = run({.verb = V::Add, .fields = {.name = "Other", .email = "ana@other.example"}, .from_current = true});
  EXPECT_EQ(r.status, 0) << r.err;
}

}  // namespace
}  // namespace velmora

/*
 * Pins the JSON forms of profiles, activation inputs, the active profile and update results. Text
 * goes through parse_json into a generic value and from there through the from_json functions into
 * records; to_json and the dump functions lead back, and tests compare the exact output text. Much
 * rests on kProfileFields, the table that ties each key to a member of Profile and, for some keys,
 * to one of UpdateProfileInput. Bad input has to surface as an error from one of the two reading
 * steps.
 */
#include "models.hpp"

#include <gtest/gtest.h>

namespace velmora {
namespace {

Profile read_profile(std::string_view text) {
  auto json = parse_json(text);
  EXPECT_TRUE(json.has_value()) << json.error();
  auto p = profile_from_json(*json);
  EXPECT_TRUE(p.has_value()) << p.error();
  // After a failed read the test goes on with an empty profile, the failure being already
  // recorded.
  return p.value_or(Profile{});
}

// Gives the message of whichever step refused the text, parsing or reading the record. A text that
// is accepted yields "(read)", which contains none of the parts the cases look for, so an
// unexpected success fails the comparison.
std::string profile_error(std::string_view text) {
  auto json = parse_json(text);
  if (!json) return json.error();
  auto p = profile_from_json(*json);
  return p ? std::string("(read)") : p.error();
}

TEST(Models, MinimalProfileRoundTripsWithExactlyItsKeys) {
  // The keys come in as name, id, email and go out in record order. Unset optional fields leave no
  // key behind.
  auto p = read_profile(R"({"name":"Ana","id":"1","email":"a@x"})");
  EXPECT_EQ(p, (Profile{.id = "1", .name = "Ana", .email = "a@x"}));
  EXPECT_EQ(dump_compact(to_json(p)), R"({"id":"1","name":"Ana","email":"a@x"})");
}

TEST(Models, OptionalFieldsAreThreeValued) {
  // A null and a missing key both mean unset and are not written back. An empty text or an empty
  // list is a value of its own and survives the round trip.
  auto p = read_profile(R"({"id":"1","name":"n","email":"e","editor":null,"autocrlf":"","pullRebase":null,"directories":[]})");
  EXPECT_FALSE(p.editor.has_value());
  EXPECT_EQ(p.autocrlf, "");
  EXPECT_FALSE(p.pull_rebase.has_value());
  EXPECT_EQ(dump_compact(to_json(p)), R"({"id":"1","name":"n","email":"e","autocrlf":"","directories":[]})");
}

TEST(Models, FullProfileWritesKeysInRecordOrderAndExportOrderIsSorted) {
  auto text = std::string(
      R"({"directories":["/a","~/b"],"signingProgram":"gpg2","signingKey":"K","signingMode":"gpg","sshKey":"~/.ssh/k",)"
      R"("colorUi":"auto",)"
      R"("pushDefault":"simple","defaultBranch":"main","autocrlf":"input","pullRebase":true,"editor":"vim",)"
      R"("description":"d","email":"e@x","name":"n","id":"i"})");
  // The text lists the keys in exactly the reverse of record order, so output that merely echoed
  // the input order would fail both comparisons below.
  auto p = read_profile(text);
  EXPECT_EQ(dump_compact(to_json(p)),
            R"({"id":"i","name":"n","email":"e@x","description":"d","editor":"vim","pullRebase":true,)"
            R"("autocrlf":"input","defaultBranch":"main","pushDefault":"simple","colorUi":"auto","sshKey":"~/.ssh/k",)"
            R"("signingMode":"gpg","signingKey":"K","signingProgram":"gpg2","directories":["/a","~/b"]})");
  EXPECT_EQ(to_generic_json(p).dump(),
            R"({"autocrlf":"input","colorUi":"auto","defaultBranch":"main","description":"d","directories":["/a","~/b"],)"
            R"("editor":"vim","email":"e@x","id":"i","name":"n","pullRebase":true,"pushDefault":"simple",)"
            R"("signingKey":"K","signingMode":"gpg","signingProgram":"gpg2","sshKey":"~/.ssh/k"})");
  EXPECT_EQ(to_update_input(p).signing_program, "gpg2");
}

// Each field of the table filled with a value of its own: one entry pointing at another's
// member, or a key written twice, would show as a value under the wrong key.
TEST(Models, EveryFieldOfTheTableTravelsUnderItsOwnKey) {
  // A field's own rule checks a text: on any other kind it would never run.
  for (const auto& f : kProfileFields) EXPECT_TRUE(!f.rule || f.text) << f.key;
  Profile p;
  // An entry that is none of the other kinds is taken to be a list, so a new kind of field needs a
  // branch here and in the comparison further down. The editor entry, for example, gets the text
  // v-editor.
  for (const auto& f : kProfileFields) {
    std::string own = std::string("v-") + f.key;
    if (f.required) p.*f.required = own;
    else if (f.text) p.*f.text = own;
    else if (f.flag) p.*f.flag = true;
    else if (f.accounts) p.*f.accounts = std::vector<Account>{{own, "user"}};
    else p.*f.list = std::vector<std::string>{own};
  }
  OrderedJson stored = to_json(p);
  // Every field was filled, so every key must be present. This also keeps the index below within
  // the table.
  ASSERT_EQ(stored.size(), std::size(kProfileFields)) << stored;
  size_t at = 0;
  for (const auto& [key, value] : stored.items()) {
    // The ordered object yields its keys as they were written, so stepping through the table
    // alongside it checks order as well as names.
    const auto& f = kProfileFields[at++];
    EXPECT_EQ(key, f.key);
    std::string own = std::string("v-") + f.key;
    OrderedJson account = OrderedJson::object();
    account["host"] = own;
    account["username"] = "user";
    // Required and optional texts both end at the last branch. A list holds the field's own text
    // as its one element, and an account list one object with host and username.
    EXPECT_EQ(value, f.flag       ? OrderedJson(true)
                     : f.list     ? OrderedJson::array({own})
                     : f.accounts ? OrderedJson::array({account})
                                  : OrderedJson(own))
        << key;
  }
  auto back = profile_from_json(*parse_json(stored.dump()));
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(*back, p);
  EXPECT_EQ(to_generic_json(p), *parse_json(stored.dump()));

  // An activation carries what the table says, read from the record's own keys.
  auto input = update_input_from_json(*parse_json(stored.dump()));
  ASSERT_TRUE(input) << input.error();
  EXPECT_EQ(*input, to_update_input(p));
  // Fields without an input member are passed over, since an activation does not carry them.
  for (const auto& f : kProfileFields) {
    if (f.input_text) {
      EXPECT_EQ((*input).*f.input_text, std::string("v-") + f.key);
    } else if (f.input_flag) {
      EXPECT_EQ((*input).*f.input_flag, true);
    } else if (f.input_accounts) {
      EXPECT_EQ((*input).*f.input_accounts, (std::vector<Account>{{std::string("v-") + f.key, "user"}}));
    }
  }
}

TEST(Models, UnreadableProfilesNameTheProblem) {
  // The expected part keeps the quotation marks around the key, so a message that merely has the
  // letters id inside another word does not pass.
  struct Case {
    const char* json;
    const char* error_part;
  } cases[] = {
      {R"({"name":"n","email":"e"})", "\"id\""},
      {R"({"id":"1","name":"n"})", "\"email\""},
      {R"({"id":"1","name":"n","email":"e","id":"2"})", "duplicate key \"id\""},
      {R"({"id":"1","name":"n","email":"e","pullRebase":"true"})", "\"pullRebase\""},
      {R"({"id":"1","name":"n","email":"e","editor":3})", "\"editor\""},
      {R"({"id":"1","name":"n","email":"e","signingProgram":false})", "\"signingProgram\""},
      {R"({"id":"1","name":"n","email":"e","directories":["/a",1]})", "\"directories\""},
      {R"({"id":null,"name":"n","email":"e"})", "\"id\""},
      {R"(["not an object"])", "object"},
  };
  for (const auto& c : cases) EXPECT_NE(profile_error(c.json).find(c.error_part), std::string::npos) << c.json << " -> " << profile_error(c.json);
}

TEST(Models, UnknownKeysAreSkipped) {
  auto p = read_profile(R"({"id":"1","name":"n","email":"e","future":{"x":[1,2]}})");
  // Unknown keys are not kept for writing, so a round trip loses them.
  EXPECT_EQ(dump_compact(to_json(p)), R"({"id":"1","name":"n","email":"e"})");
}

TEST(Models, OneBadRecordMakesTheListUnreadable) {
  auto json = parse_json(R"([{"id":"1","name":"n","email":"e"},{"id":"2","name":"n"}])");
  ASSERT_TRUE(json);
  // The first record is sound, yet no partial list comes back: the second one's missing email
  // fails the whole read.
  auto list = profiles_from_json(*json);
  ASSERT_FALSE(list);
  EXPECT_NE(list.error().find("\"email\""), std::string::npos);
}

TEST(Models, UpdateInputRules) {
  auto read = [](std::string_view text) { return update_input_from_json(*parse_json(text)); };
  auto minimal = read(R"({"name":"n","email":"e","id":"x","description":"d","directories":["/a"]})");
  ASSERT_TRUE(minimal) << minimal.error();
  // The id, description and directories in the text are accepted but have no place in the input,
  // which equals one built from name and email alone.
  EXPECT_EQ(*minimal, (UpdateProfileInput{.name = "n", .email = "e"}));
  EXPECT_FALSE(minimal->pull_rebase.has_value());

  // The flag accepts null as unset, unlike the text fields further down.
  auto null_pull = read(R"({"name":"n","email":"e","pullRebase":null})");
  ASSERT_TRUE(null_pull);
  EXPECT_FALSE(null_pull->pull_rebase.has_value());

  auto program = read(R"({"name":"n","email":"e","signingMode":"ssh","signingProgram":"/opt/op-ssh-sign"})");
  ASSERT_TRUE(program) << program.error();
  EXPECT_EQ(program->signing_program, "/opt/op-ssh-sign");

  // A plain text field takes no null: the UI always sends a string.
  EXPECT_FALSE(read(R"({"name":"n","email":"e","editor":null})"));
  EXPECT_FALSE(read(R"({"email":"e"})"));
}

TEST(Models, ActiveProfileAndUpdateResultShapes) {
  ActiveProfile a{.name = "n", .email = "e", .signing_mode = "off"};
  // Unlike a stored profile, this form writes its empty texts too, and a missing match as null.
  // The processingInProgress key is absent here and appears once it is set to true.
  EXPECT_EQ(dump_compact(to_json(a)),
            R"({"name":"n","email":"e","editor":"","pullRebase":false,"autocrlf":"","defaultBranch":"",)"
            R"("pushDefault":"","colorUi":"","sshKey":"","signingMode":"off","signingKey":"","signingProgram":"",)"
            R"("matchedProfileId":null})");
  a.matched_profile_id = "7";
  a.processing_in_progress = true;
  // The closing brace in the searched text shows that the new key comes last.
  EXPECT_NE(dump_compact(to_json(a)).find(R"("matchedProfileId":"7","processingInProgress":true})"), std::string::npos);
  EXPECT_EQ(dump_compact(to_json(UpdateResult::ok())), R"({"success":true})");
  EXPECT_EQ(dump_compact(to_json(UpdateResult::failed("x"))), R"({"success":false,"error":"x"})");
}

TEST(Models, ConversionToUpdateInputKeepsPullRebaseUnset) {
  Profile p{.id = "1", .name = " n ", .email = "e"};
  p.editor = "vim";
  // Unset texts become empty, but the unset flag stays unset, so an activation can still tell it
  // from false.
  auto in = to_update_input(p);
  EXPECT_EQ(in.name, " n ");  // trimming is the activation's business
  EXPECT_EQ(in.editor, "vim");
  EXPECT_EQ(in.ssh_key, "");
  EXPECT_FALSE(in.pull_rebase.has_value());
}

TEST(Models, PrettyFormForFiles) {
  EXPECT_EQ(dump_pretty(to_json(std::vector<Profile>{})), "[]");
  // Indented by two spaces, with no line break at the end.
  EXPECT_EQ(dump_pretty(to_json(std::vector<Profile>{{.id = "1", .name = "n", .email = "e"}})),
            "[\n  {\n    \"id\": \"1\",\n    \"name\": \"n\",\n    \"email\": \"e\"\n  }\n]");
}

// Hostile input must come back as an error, never a crash (run under ASan/UBSan).
TEST(Models, MalformedInputIsRefusedCleanly) {
  std::string deep(100000, '[');
  std::string deep_objects;
  for (int i = 0; i < 50000; ++i) deep_objects += R"({"a":)";
  // Besides cut-off and deeply nested texts, the cases hold bytes that are not UTF-8 (C0 AF is an
  // overlong slash), a lone surrogate escape and a second value after the first.
  const std::string cases[] = {
      "",
      "   ",
      R"([{"id":"1","name":"n","email":"e"})",
      R"([{"id":"1","name":"n","email":"e"},])",
      "[{\"id\":\"1\",\"name\":\"\xff\xfe\",\"email\":\"e\"}]",
      "[{\"id\":\"1\",\"name\":\"\xc0\xaf\",\"email\":\"e\"}]",
      R"([{"id":"\ud800","name":"n","email":"e"}])",
      deep,
      deep + std::string(100000, ']'),
      deep_objects,
      "[] []",
  };
  for (const auto& text : cases) {
    auto json = parse_json(text);
    // Either step may do the refusing. What parses must then fail to read as a list of profiles.
    if (json) {
      EXPECT_FALSE(profiles_from_json(*json)) << text.substr(0, 40);
    }
  }
  // Refused while parsing, before a deep value exists to be copied or printed.
  for (const auto& text : {deep + std::string(100000, ']'), deep_objects})
    for (auto parsed : {parse_json(text), parse_generic_json(text)}) {
      ASSERT_FALSE(parsed);
      EXPECT_EQ(parsed.error(), "nesting deeper than 128 levels");
    }
  // Exactly 128 levels pass; the extra pair of brackets below makes 129, which does not.
  std::string fits = std::string(128, '[') + std::string(128, ']');
  EXPECT_TRUE(parse_json(fits));
  EXPECT_FALSE(parse_json("[" + fits + "]"));

  auto nested_ok = parse_json(R"([{"id":"1","name":"n","email":"e","x":{"y":{"x":1,"y":2}}}])");
  ASSERT_TRUE(nested_ok) << nested_ok.error();  // equal keys in different objects are fine
}

}  // namespace
}  // namespace velmora

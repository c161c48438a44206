/*
 * Turns a finished WhichReport into the text for a terminal or the JSON for a program. Everything
 * is read from the report: no git call or file access happens here, so the facts must be settled
 * by explain_identity first. A source's kind string picks the wording, and the profile, remote or
 * folder stored beside it fills in the details. Both outputs take the signing sentence from the
 * same helper, so they cannot disagree on it.
 */
#include "cli/which_text.hpp"

#include <cctype>

#include "identity.hpp"

namespace velmora {

namespace {

// Empty parts get a placeholder, so with nothing configured this gives `(no name) <no e-mail>`.
std::string who(const std::string& name, const std::string& email) {
  std::string n = name.empty() ? "(no name)" : name;
  return n + " <" + (email.empty() ? "no e-mail" : email) + ">";
}

// Words the source of one value. An unlisted kind falls through to the last sentence, "nowhere",
// so a new kind needs its own branch here or a test in the caller before the call.
std::string why(const IdentityPart& part) {
  const IdentitySource& s = part.source;
  // Empty without a profile, so each branch below checks for one before it uses this text.
  std::string quoted = part.profile ? "profile \"" + part.profile->name + "\"" : "";
  if (s.kind == "environment") return "the environment variable " + s.variable;
  if (s.kind == "folder-rule") {
    if (!part.profile) return "a folder rule whose include file belongs to no profile (" + s.file + ")";
    // Tested before the folder: explain_identity fills in either the remote or the folder for a
    // profile's include file, and a matching remote rule is the one git read last.
    if (part.remote)
      return "the remote rule of " + quoted + ": " + part.remote->name + " " + part.remote->url + " matched " +
             part.remote->pattern + (part.outranked.empty() ? "" : " (" + part.outranked + ", but the remote rule wins)");
    return "the folder rule of " + quoted + (part.folder.empty() ? "" : " (folder " + part.folder + " matched)");
  }
  if (s.kind == "global")
    return "the global configuration (" + s.file + "), " + (part.profile ? "matching " + quoted : "which matches no profile");
  if (s.kind == "repository")
    return "this repository's own configuration (" + s.file + ")" +
           (part.pinned && part.profile ? ", pinned to " + quoted + " (velmora pin)" : "");
  if (s.kind == "worktree") return "this worktree's own configuration (" + s.file + ")";
  if (s.kind == "system") return "the system configuration (" + s.file + ")";
  if (s.kind == "command" && part.profile)
    return "velmora env of " + quoted + " in this shell (velmora env --unset takes it away)";
  if (s.kind == "command") return "configuration given in the environment (GIT_CONFIG_COUNT or GIT_CONFIG_PARAMETERS)";
  return "nowhere: it is not configured";
}

std::string because(const IdentityPart& name, const IdentityPart& email) {
  // One reason serves both parts only when they would be explained alike. If both come from the
  // same global file but only the address is the profile's, the presence of a profile differs and
  // each part gets its own reason.
  if (name.source == email.source && name.profile.has_value() == email.profile.has_value() && name.pinned == email.pinned)
    return " from " + why(email);
  return ": e-mail from " + why(email) + "; name from " + why(name);
}

// Where a signing setting comes from: the global configuration's profile is the identity's
// business.
std::string where(const IdentityPart& part) {
  // why() would add "which matches no profile" here, because explain_identity never assigns a
  // profile to a signing value from the global file.
  if (part.source.kind == "global") return "the global configuration (" + part.source.file + ")";
  return why(part);
}

std::string signing_text(const SigningReport& s) {
  std::string text;
  if (!s.on) {
    text = s.setting.source.kind == "unset" ? "not signed (commit.gpgsign is not set)"
                                            : "not signed: commit.gpgsign = " + s.setting.value + " from " + where(s.setting);
  } else {
    // The origin of commit.gpgsign is named instead of the key's in two cases: when the profile
    // does not sign, as that setting is then what differs, and when no key is set, as why() would
    // answer "nowhere".
    bool by_setting = s.match == SigningMatch::SignsAnyway || s.key.source.kind == "unset";
    text = "signed with " + signing_key_text({true, s.key.value, s.format}) + " from " + where(by_setting ? s.setting : s.key);
  }
  // The profile can be missing while its wishes are known: they are read from the rule's include
  // file, which may belong to no listed profile.
  std::string whose = s.profile ? "profile \"" + s.profile->name + "\"" : "the profile of its rule";
  // Dereferencing `wanted` in the second branch relies on explain_identity, which moves `match`
  // away from Agrees only after comparing with a `wanted` that is set.
  if (s.match == SigningMatch::SignsAnyway) text += ", but " + whose + " does not sign";
  else if (s.match != SigningMatch::Agrees) text += ", but " + whose + " signs with " + signing_key_text(*s.wanted);
  return text;
}

std::string unmatched_text(const UnmatchedFolder& u) {
  return "this working tree lies in the folder " + u.folder + " of profile \"" + u.profile.name + "\", but " +
         (u.miss.stale ? "its rule did not match: " : "git does not apply its rule here: ") + u.miss.why + ". Fix: " +
         u.miss.fix;
}

OrderedJson profile_json(const std::optional<Profile>& p) {
  if (!p) return nullptr;
  return {{"id", p->id}, {"name", p->name}, {"email", p->email}};
}

// An unset value stays an empty string with source "unset", while an empty variable or file
// becomes null.
OrderedJson part_json(const IdentityPart& p) {
  OrderedJson j = OrderedJson::object();
  j["value"] = p.value;
  j["source"] = p.source.kind;
  j["variable"] = p.source.variable.empty() ? OrderedJson() : OrderedJson(p.source.variable);
  j["file"] = p.source.file.empty() ? OrderedJson() : OrderedJson(p.source.file);
  return j;
}

}  // namespace

std::string which_text(const WhichReport& r) {
  std::string line = who(r.author_name.value, r.author_email.value) + because(r.author_name, r.author_email);
  if (!r.git_dir) line = "Not in a repository; one created here would commit as " + line;
  // Only the values are compared. A committer with the same name and address from another source
  // gets no line here, though the JSON still shows both.
  if (r.committer_name.value != r.author_name.value || r.committer_email.value != r.author_email.value)
    line += "\nCommitter: " + who(r.committer_name.value, r.committer_email.value) +
            because(r.committer_name, r.committer_email);
  line += "\nSigning: " + signing_text(r.signing);
  if (r.unmatched) line += "\nFolder: " + unmatched_text(*r.unmatched);
  for (const auto& p : r.push_accounts) {
    line += "\nPush: " + p.remote + " " + p.url;
    // "unset" and "address" are handled before why() is reached, since it has no wording for an
    // address and would call it not configured.
    if (p.account.source.kind == "unset") line += " names no account: the credential helper picks one";
    else if (p.account.source.kind == "address") line += " signs in as " + p.account.value + ", the user its address names";
    else line += " signs in as " + p.account.value + " from " + why(p.account);
  }
  if (r.guard_bypass) {
    std::string said = r.guard_bypass->message;
    // The message continues after "Guard: ", so its first letter is lowered, on a copy because the
    // report is const. The cast to unsigned char matters: std::tolower is undefined for negative
    // values other than EOF.
    said[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(said[0])));
    line += "\nGuard: " + said + ". " + r.guard_bypass->advice;
  }
  return line + "\n";
}

// Each top-level key is written on every run, with null where nothing applies, so a reader can
// rely on it being there.
OrderedJson to_json(const WhichReport& r) {
  OrderedJson j = OrderedJson::object();
  j["directory"] = r.directory.string();
  j["repository"] = r.git_dir ? OrderedJson(*r.git_dir) : OrderedJson();
  j["author"] = {{"name", part_json(r.author_name)}, {"email", part_json(r.author_email)}};
  j["committer"] = {{"name", part_json(r.committer_name)}, {"email", part_json(r.committer_email)}};
  j["profile"] = profile_json(r.profile);
  j["folder"] = r.folder.empty() ? OrderedJson() : OrderedJson(r.folder);
  if (r.remote) j["remote"] = {{"name", r.remote->name}, {"url", r.remote->url}, {"pattern", r.remote->pattern}};
  else j["remote"] = nullptr;
  const SigningReport& s = r.signing;
  OrderedJson signing = OrderedJson::object();
  signing["signed"] = s.on;
  signing["key"] = part_json(s.key);
  signing["format"] = s.format;
  signing["setting"] = part_json(s.setting);
  signing["profile"] = profile_json(s.profile);
  // Without `wanted` these three fields are null. `match` keeps its default Agrees in that case,
  // and printing true would claim a comparison that was never made. A profile that does not sign
  // gives profileSigns false and profileKey null.
  signing["profileSigns"] = s.wanted ? OrderedJson(s.wanted->on) : OrderedJson();
  signing["profileKey"] = s.wanted && s.wanted->on ? OrderedJson(s.wanted->key) : OrderedJson();
  signing["agrees"] = s.wanted ? OrderedJson(s.match == SigningMatch::Agrees) : OrderedJson();
  signing["text"] = signing_text(s);
  j["signing"] = std::move(signing);
  j["unmatchedFolder"] = nullptr;
  if (r.unmatched)
    j["unmatchedFolder"] = {{"profile", profile_json(r.unmatched->profile)},
                            {"folder", r.unmatched->folder},
                            {"outOfDate", r.unmatched->miss.stale},
                            {"why", r.unmatched->miss.why},
                            {"fix", r.unmatched->miss.fix}};
  OrderedJson pushes = OrderedJson::array();
  for (const auto& p : r.push_accounts) {
    OrderedJson one = OrderedJson::object();
    one["remote"] = p.remote;
    one["url"] = p.url;
    one["username"] = p.account.source.kind == "unset" ? OrderedJson() : OrderedJson(p.account.value);
    one["source"] = p.account.source.kind;
    one["file"] = p.account.source.file.empty() ? OrderedJson() : OrderedJson(p.account.source.file);
    one["profile"] = profile_json(p.account.profile);
    pushes.push_back(std::move(one));
  }
  j["pushAccounts"] = std::move(pushes);
  j["guardBypassed"] = nullptr;
  if (r.guard_bypass)
    j["guardBypassed"] = {{"hooksPath", r.own_hooks->hooks_path},
                          {"hookFile", r.own_hooks->hook_file.string()},
                          {"line", r.guard_bypass->line}};
  return j;
}

}  // namespace velmora

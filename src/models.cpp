/*
 * Converts profiles, activation inputs and results between C++ records and JSON. For profiles and
 * inputs the work is driven by the kProfileFields table: each row holds a key and member pointers,
 * and the pointer that is set decides which reader or writer runs. Reading stops at the first
 * error, which travels up as text and gains context on the way. ActiveProfile and UpdateResult are
 * written key by key instead, outside the table.
 */
#include "models.hpp"

#include "profile_fields.hpp"

namespace velmora {

namespace {

// Field readers, each answering an error text or nothing. JSON null means "not set" for
// optional fields and is a wrong type for required and plain-text ones.

using Error = std::optional<std::string>;

Error read_required(const Json& obj, const char* key, std::string& out) {
  auto it = obj.find(key);
  if (it == obj.end()) return "missing required key \"" + std::string(key) + "\"";
  if (!it->is_string()) return json_type_error(key, "a string", *it);
  out = it->get<std::string>();
  return std::nullopt;
}

Error read_optional(const Json& obj, const char* key, std::optional<std::string>& out) {
  auto it = obj.find(key);
  if (it == obj.end() || it->is_null()) return std::nullopt;
  if (!it->is_string()) return json_type_error(key, "a string", *it);
  out = it->get<std::string>();
  return std::nullopt;
}

// A missing key leaves `out` as it was, so the record's default stands; null, unlike in
// read_optional, is refused.
Error read_plain(const Json& obj, const char* key, std::string& out) {
  auto it = obj.find(key);
  if (it == obj.end()) return std::nullopt;
  if (!it->is_string()) return json_type_error(key, "a string", *it);
  out = it->get<std::string>();
  return std::nullopt;
}

Error read_bool(const Json& obj, const char* key, std::optional<bool>& out) {
  auto it = obj.find(key);
  if (it == obj.end() || it->is_null()) return std::nullopt;
  if (!it->is_boolean()) return json_type_error(key, "a boolean", *it);
  out = it->get<bool>();
  return std::nullopt;
}

Error read_strings(const Json& obj, const char* key, std::optional<std::vector<std::string>>& out) {
  auto it = obj.find(key);
  if (it == obj.end() || it->is_null()) return std::nullopt;
  if (!it->is_array()) return json_type_error(key, "an array of strings", *it);
  // Collected apart and moved at the end, so a wrong item leaves `out` untouched. An empty array
  // gives a list that is set but empty, which differs from an unset one.
  std::vector<std::string> list;
  list.reserve(it->size());
  for (const auto& item : *it) {
    if (!item.is_string()) return json_type_error(key, "an array of strings", item);
    list.push_back(item.get<std::string>());
  }
  out = std::move(list);
  return std::nullopt;
}

// Appends to `out`, and items read before a faulty one remain there. Errors from inside an item
// carry the outer key: with key "accounts" and no host, the text is: accounts: missing required
// key "host".
Error read_accounts(const Json& obj, const char* key, std::vector<Account>& out) {
  auto it = obj.find(key);
  if (it == obj.end() || it->is_null()) return std::nullopt;
  constexpr const char* kShape = "an array of {\"host\", \"username\"} objects";
  if (!it->is_array()) return json_type_error(key, kShape, *it);
  for (const auto& item : *it) {
    if (!item.is_object()) return json_type_error(key, kShape, item);
    Account a;
    if (auto e = read_required(item, "host", a.host)) return std::string(key) + ": " + *e;
    if (auto e = read_required(item, "username", a.username)) return std::string(key) + ": " + *e;
    out.push_back(std::move(a));
  }
  return std::nullopt;
}

Error read_accounts(const Json& obj, const char* key, std::optional<std::vector<Account>>& out) {
  // Absence is settled here because the plain overload answers success for it too, and `out` would
  // then become an empty list instead of staying unset.
  if (auto it = obj.find(key); it == obj.end() || it->is_null()) return std::nullopt;
  std::vector<Account> list;
  if (auto e = read_accounts(obj, key, list)) return e;
  out = std::move(list);
  return std::nullopt;
}

// The first member pointer that is set picks the reader. The last line tests nothing, so a row
// with the four others null must have `list` set.
Error read_field(const Json& obj, const ProfileField& f, Profile& p) {
  if (f.required) return read_required(obj, f.key, p.*f.required);
  if (f.text) return read_optional(obj, f.key, p.*f.text);
  if (f.flag) return read_bool(obj, f.key, p.*f.flag);
  if (f.accounts) return read_accounts(obj, f.key, p.*f.accounts);
  return read_strings(obj, f.key, p.*f.list);
}

// An activation takes its texts as the page sends them: always there, never null.
Error read_input_field(const Json& obj, const ProfileField& f, UpdateProfileInput& in) {
  if (f.input_flag) return read_bool(obj, f.key, in.*f.input_flag);
  if (f.input_accounts) return read_accounts(obj, f.key, in.*f.input_accounts);
  // A field with no input member is ignored, whatever its JSON type, so it cannot make an
  // activation fail.
  if (!f.input_text) return std::nullopt;
  return f.required ? read_required(obj, f.key, in.*f.input_text) : read_plain(obj, f.key, in.*f.input_text);
}

// Unset values add no key, not even a null one. The JSON type is a parameter so that the ordered
// and the generic form share this code.
template <typename J, typename T>
void put_if_set(J& obj, const char* key, const std::optional<T>& value) {
  if (value) obj[key] = *value;
}

template <typename J>
J accounts_json(const std::vector<Account>& accounts) {
  J arr = J::array();
  for (const auto& a : accounts) {
    J one = J::object();
    one["host"] = a.host;
    one["username"] = a.username;
    arr.push_back(std::move(one));
  }
  return arr;
}

// For OrderedJson the table's order becomes the order of the keys in the output; Json sorts them
// itself. A new kind of field needs a branch here and in read_field.
template <typename J>
void fill_profile(J& obj, const Profile& p) {
  for (const auto& f : kProfileFields) {
    if (f.required) obj[f.key] = p.*f.required;
    else if (f.text) put_if_set(obj, f.key, p.*f.text);
    else if (f.flag) put_if_set(obj, f.key, p.*f.flag);
    else if (f.accounts) {
      // Set but empty accounts are written as [], so reading them back gives an empty list again
      // and not an unset one.
      if (p.*f.accounts) obj[f.key] = accounts_json<J>(*(p.*f.accounts));
    } else put_if_set(obj, f.key, p.*f.list);
  }
}

}  // namespace

std::expected<Profile, std::string> profile_from_json(const Json& v) {
  if (!v.is_object()) return std::unexpected("expected a profile object, found " + std::string(json_type_word(v)));
  Profile p;
  // Keys that the table does not list are never looked at: they cause no error and are gone when
  // the profile is written again.
  for (const auto& f : kProfileFields)
    if (auto err = read_field(v, f, p)) return std::unexpected(*err);
  return p;
}

std::expected<std::vector<Profile>, std::string> profiles_from_json(const Json& v) {
  if (!v.is_array()) return std::unexpected("expected an array of profiles, found " + std::string(json_type_word(v)));
  std::vector<Profile> list;
  list.reserve(v.size());
  for (size_t i = 0; i < v.size(); ++i) {
    auto p = profile_from_json(v[i]);
    // Counted from 1 for people: a fault in v[0] is reported as "profile 1: ...".
    if (!p) return std::unexpected("profile " + std::to_string(i + 1) + ": " + p.error());
    list.push_back(std::move(*p));
  }
  return list;
}

std::expected<UpdateProfileInput, std::string> update_input_from_json(const Json& v) {
  if (!v.is_object()) return std::unexpected("expected a profile object, found " + std::string(json_type_word(v)));
  UpdateProfileInput in;
  for (const auto& f : kProfileFields)
    if (auto err = read_input_field(v, f, in)) return std::unexpected(*err);
  return in;
}

OrderedJson to_json(const Profile& p) {
  OrderedJson obj = OrderedJson::object();
  fill_profile(obj, p);
  return obj;
}

OrderedJson to_json(const std::vector<Profile>& list) {
  OrderedJson arr = OrderedJson::array();
  for (const auto& p : list) arr.push_back(to_json(p));
  return arr;
}

Json to_generic_json(const Profile& p) {
  Json obj = Json::object();
  fill_profile(obj, p);
  return obj;
}

OrderedJson to_json(const ActiveProfile& a) {
  OrderedJson obj = OrderedJson::object();
  obj["name"] = a.name;
  obj["email"] = a.email;
  obj["editor"] = a.editor;
  obj["pullRebase"] = a.pull_rebase;
  obj["autocrlf"] = a.autocrlf;
  obj["defaultBranch"] = a.default_branch;
  obj["pushDefault"] = a.push_default;
  obj["colorUi"] = a.color_ui;
  obj["sshKey"] = a.ssh_key;
  obj["signingMode"] = a.signing_mode;
  obj["signingKey"] = a.signing_key;
  obj["signingProgram"] = a.signing_program;
  // This key is present even without a match, as null, while the optional fields below are left
  // out when unset.
  obj["matchedProfileId"] = a.matched_profile_id ? OrderedJson(*a.matched_profile_id) : OrderedJson();
  put_if_set(obj, "processingInProgress", a.processing_in_progress);
  put_if_set(obj, "error", a.error);
  put_if_set(obj, "message", a.message);
  put_if_set(obj, "configError", a.config_error);
  put_if_set(obj, "signingKeyOwnerId", a.signing_key_owner_id);
  // No accounts means no "accounts" key, so a reader must take its absence as an empty list.
  if (!a.accounts.empty()) {
    OrderedJson list = OrderedJson::array();
    for (const auto& acc : a.accounts) {
      OrderedJson one = OrderedJson::object();
      one["host"] = acc.host;
      one["username"] = acc.username;
      one["managed"] = acc.managed;
      list.push_back(std::move(one));
    }
    obj["accounts"] = std::move(list);
  }
  return obj;
}

OrderedJson to_json(const UpdateResult& r) {
  OrderedJson obj = OrderedJson::object();
  obj["success"] = r.success;
  put_if_set(obj, "error", r.error);
  put_if_set(obj, "warning", r.warning);
  return obj;
}

// Builds directly from a stored profile the same record that update_input_from_json reads from a
// page's JSON.
UpdateProfileInput to_update_input(const Profile& p) {
  UpdateProfileInput in;
  for (const auto& f : kProfileFields) {
    // The input members lean on their profile counterparts: a row with input_flag needs `flag`,
    // one with input_accounts needs `accounts`, and one with input_text needs `required` or
    // `text`, or a null member pointer is followed. Unset texts turn into "" and unset accounts
    // into an empty list, so the input no longer tells unset from empty there; a flag stays unset.
    if (f.input_flag) in.*f.input_flag = p.*f.flag;
    else if (f.input_text) in.*f.input_text = f.required ? p.*f.required : (p.*f.text).value_or("");
    else if (f.input_accounts) in.*f.input_accounts = (p.*f.accounts).value_or(std::vector<Account>{});
  }
  return in;
}

}  // namespace velmora

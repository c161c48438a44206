#include "models.hpp"

#include <set>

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
  std::vector<std::string> list;
  list.reserve(it->size());
  for (const auto& item : *it) {
    if (!item.is_string()) return json_type_error(key, "an array of strings", item);
    list.push_back(item.get<std::string>());
  }
  out = std::move(list);
  return std::nullopt;
}

template <typename... Errors>
Error first_error(Errors&&... errors) {
  Error result;
  ((result = result ? result : std::move(errors)), ...);
  return result;
}

template <typename J, typename T>
void put_if_set(J& obj, const char* key, const std::optional<T>& value) {
  if (value) obj[key] = *value;
}

template <typename J>
void fill_profile(J& obj, const Profile& p) {
  obj["id"] = p.id;
  obj["name"] = p.name;
  obj["email"] = p.email;
  put_if_set(obj, "description", p.description);
  put_if_set(obj, "editor", p.editor);
  put_if_set(obj, "pullRebase", p.pull_rebase);
  put_if_set(obj, "autocrlf", p.autocrlf);
  put_if_set(obj, "defaultBranch", p.default_branch);
  put_if_set(obj, "pushDefault", p.push_default);
  put_if_set(obj, "colorUi", p.color_ui);
  put_if_set(obj, "sshKey", p.ssh_key);
  put_if_set(obj, "signingMode", p.signing_mode);
  put_if_set(obj, "signingKey", p.signing_key);
  put_if_set(obj, "signingProgram", p.signing_program);
  if (p.directories) {
    J list = J::array();
    for (const auto& d : *p.directories) list.push_back(d);
    obj["directories"] = std::move(list);
  }
  if (p.remotes) {
    J list = J::array();
    for (const auto& r : *p.remotes) list.push_back(r);
    obj["remotes"] = std::move(list);
  }
}

}  // namespace

std::expected<Profile, std::string> profile_from_json(const Json& v) {
  if (!v.is_object()) return std::unexpected("expected a profile object, found " + std::string(json_type_word(v)));
  Profile p;
  if (auto err = first_error(
          read_required(v, "id", p.id), read_required(v, "name", p.name),
          read_required(v, "email", p.email), read_optional(v, "description", p.description),
          read_optional(v, "editor", p.editor), read_bool(v, "pullRebase", p.pull_rebase),
          read_optional(v, "autocrlf", p.autocrlf),
          read_optional(v, "defaultBranch", p.default_branch),
          read_optional(v, "pushDefault", p.push_default), read_optional(v, "colorUi", p.color_ui),
          read_optional(v, "sshKey", p.ssh_key), read_optional(v, "signingMode", p.signing_mode),
          read_optional(v, "signingKey", p.signing_key),
          read_optional(v, "signingProgram", p.signing_program),
          read_strings(v, "directories", p.directories), read_strings(v, "remotes", p.remotes)))
    return std::unexpected(*err);
  return p;
}

std::expected<std::vector<Profile>, std::string> profiles_from_json(const Json& v) {
  if (!v.is_array()) return std::unexpected("expected an array of profiles, found " + std::string(json_type_word(v)));
  std::vector<Profile> list;
  list.reserve(v.size());
  for (size_t i = 0; i < v.size(); ++i) {
    auto p = profile_from_json(v[i]);
    if (!p) return std::unexpected("profile " + std::to_string(i + 1) + ": " + p.error());
    list.push_back(std::move(*p));
  }
  return list;
}

std::expected<UpdateProfileInput, std::string> update_input_from_json(const Json& v) {
  if (!v.is_object()) return std::unexpected("expected a profile object, found " + std::string(json_type_word(v)));
  UpdateProfileInput in;
  if (auto err = first_error(
          read_required(v, "name", in.name), read_required(v, "email", in.email),
          read_plain(v, "editor", in.editor), read_bool(v, "pullRebase", in.pull_rebase),
          read_plain(v, "autocrlf", in.autocrlf), read_plain(v, "defaultBranch", in.default_branch),
          read_plain(v, "pushDefault", in.push_default), read_plain(v, "colorUi", in.color_ui),
          read_plain(v, "sshKey", in.ssh_key), read_plain(v, "signingMode", in.signing_mode),
          read_plain(v, "signingKey", in.signing_key),
          read_plain(v, "signingProgram", in.signing_program)))
    return std::unexpected(*err);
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
  obj["matchedProfileId"] = a.matched_profile_id ? OrderedJson(*a.matched_profile_id) : OrderedJson();
  put_if_set(obj, "processingInProgress", a.processing_in_progress);
  put_if_set(obj, "error", a.error);
  put_if_set(obj, "message", a.message);
  put_if_set(obj, "configError", a.config_error);
  put_if_set(obj, "signingKeyOwnerId", a.signing_key_owner_id);
  return obj;
}

OrderedJson to_json(const UpdateResult& r) {
  OrderedJson obj = OrderedJson::object();
  obj["success"] = r.success;
  put_if_set(obj, "error", r.error);
  return obj;
}

UpdateProfileInput to_update_input(const Profile& p) {
  return UpdateProfileInput{
      .name = p.name,
      .email = p.email,
      .editor = p.editor.value_or(""),
      .pull_rebase = p.pull_rebase,
      .autocrlf = p.autocrlf.value_or(""),
      .default_branch = p.default_branch.value_or(""),
      .push_default = p.push_default.value_or(""),
      .color_ui = p.color_ui.value_or(""),
      .ssh_key = p.ssh_key.value_or(""),
      .signing_mode = p.signing_mode.value_or(""),
      .signing_key = p.signing_key.value_or(""),
      .signing_program = p.signing_program.value_or(""),
  };
}

}  // namespace velmora

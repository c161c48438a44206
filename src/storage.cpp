#include "storage.hpp"

#include "accounts.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <algorithm>
#include <unordered_map>

#include "base/atomic_write.hpp"
#include "base/fd.hpp"
#include "git.hpp"
#include "base/read_file.hpp"
#include "base/paths.hpp"
#include "base/utf8.hpp"
#include "profile_fields.hpp"
#include "validate.hpp"

namespace velmora {

namespace fs = std::filesystem;

std::expected<fs::path, std::string> data_dir() {
  auto dir = app_data_dir();
  if (!dir) return std::unexpected("Could not resolve app data dir: " + dir.error());
  std::error_code ec;
  if (!fs::exists(*dir, ec)) {
    fs::create_directories(*dir, ec);
    if (ec) return std::unexpected("Could not create app data dir: " + dir->string() + ": " + ec.message());
  }
  return *dir;
}

std::expected<fs::path, std::string> profiles_path() {
  auto dir = data_dir();
  if (!dir) return dir;
  return *dir / "profiles.json";
}

std::expected<std::vector<Profile>, std::string> load_profiles() {
  auto path = profiles_path();
  if (!path) return std::unexpected(path.error());
  struct stat st {};
  if (::stat(path->c_str(), &st) != 0) return std::vector<Profile>{};
  // Refused from the metadata alone, before a byte of an oversized file is read.
  // Each refusal names the file: it is the user's to fix or move.
  std::string file = path->string() + ": ";
  if (static_cast<std::uintmax_t>(st.st_size) > kMaxProfilesFileBytes)
    return std::unexpected("Profiles file is too large: " + path->string());
  auto text = read_file_bounded(*path, kMaxProfilesFileBytes);
  if (!text) return std::unexpected("Failed to read profiles: " + file + text.error());
  if (text->size() > kMaxProfilesFileBytes) return std::unexpected("Profiles file is too large: " + path->string());
  if (!is_valid_utf8(*text)) return std::unexpected("Failed to read profiles: " + file + "stream did not contain valid UTF-8");
  auto json = parse_json(*text);
  if (!json) return std::unexpected("Failed to parse profiles: " + file + json.error());
  auto list = profiles_from_json(*json);
  if (!list) return std::unexpected("Failed to parse profiles: " + file + list.error());
  for (auto& p : *list) sanitize_profile(p);
  return list;
}

void sanitize_profile(Profile& profile) {
  if (!profile.push_default) return;
  auto value = trim(*profile.push_default);
  static constexpr std::string_view kAccepted[] = {"simple", "nothing", "current", "upstream", "tracking", "matching"};
  if (value.empty() || std::ranges::find(kAccepted, value) != std::end(kAccepted)) return;
  profile.push_default.reset();
}

namespace {

// The order the store has always answered in when several fields are wrong (the editor before
// the key path, the key path before the line endings); a field's rule not named here runs
// after these, in the table's order.
constexpr std::string_view kRuleOrder[] = {"description", "editor",        "sshKey",      "autocrlf",
                                           "colorUi",     "defaultBranch", "pushDefault", "signingProgram"};

constexpr const ProfileField* field_of(std::string_view key) {
  for (const auto& f : kProfileFields)
    if (f.key == key) return &f;
  return nullptr;
}
Check check_field_rules(const Profile& p) {
  auto check = [&p](const ProfileField& f) { return f.rule && p.*f.text ? f.rule(*(p.*f.text)) : Check{}; };
  // A name here that is no field's would skip its rule: the store's tests of each message see it.
  for (auto key : kRuleOrder)
    if (const ProfileField* f = field_of(key))
      if (auto c = check(*f); !c) return c;
  for (const auto& f : kProfileFields)
    if (std::ranges::find(kRuleOrder, std::string_view(f.key)) == std::end(kRuleOrder))
      if (auto c = check(f); !c) return c;
  return {};
}

}  // namespace

std::expected<void, std::string> validate_profile(const Profile& p) {
  if (trim(p.id).empty()) return std::unexpected("Profile id is required");
  if (p.id.size() > 512) return std::unexpected("Profile id is too long");
  if (auto c = validate_identity(p.name, p.email); !c) return c;
  if (auto c = check_field_rules(p); !c) return c;
  if (auto c = validate_signing(p.signing_mode.value_or(""), p.signing_key.value_or("")); !c) return c;
  if (p.directories) {
    if (p.directories->size() > kMaxFoldersPerProfile)
      return std::unexpected("Too many folders in \"" + std::string(trim(p.name)) + "\" (max " +
                             std::to_string(kMaxFoldersPerProfile) + ")");
    for (const auto& d : *p.directories)
      if (auto n = normalize_directory(d); !n) return std::unexpected(n.error());
  }
  if (p.remotes) {
    if (p.remotes->size() > kMaxRemotesPerProfile)
      return std::unexpected("Too many remote addresses in \"" + std::string(trim(p.name)) + "\" (max " +
                             std::to_string(kMaxRemotesPerProfile) + ")");
    for (const auto& r : *p.remotes)
      if (auto n = normalize_remote_pattern(r); !n) return std::unexpected(n.error());
  }
  if (p.accounts)
    if (auto c = validate_accounts(p.name, *p.accounts); !c) return c;
  return validate_plain_texts(p);
}

std::string identity_key(const Profile& p) {
  return to_lower_utf8(trim(p.name)) + '\n' + to_lower_utf8(trim(p.email));
}

std::string include_file_name(std::string_view id) {
  std::string name;
  for (unsigned char c : utf8_lossy(id)) {
    bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
    if (keep) {
      name += static_cast<char>(c);
    } else if ((c & 0xC0) != 0x80) {
      name += '_';  // one per character: continuation bytes add nothing
    }
  }
  return name + ".gitconfig";
}

std::string profiles_to_text(const std::vector<Profile>& profiles) { return dump_pretty(to_json(profiles)); }

std::expected<void, std::string> check_profile_list(const std::vector<Profile>& profiles) {
  if (profiles.size() > kMaxProfiles) return std::unexpected("Too many profiles (max 500)");
  for (const auto& p : profiles)
    if (auto c = validate_profile(p); !c) return c;

  // An id names the profile's include file; two profiles on one file would cross identities.
  std::unordered_map<std::string, const Profile*> files;
  for (const auto& p : profiles) {
    auto [it, added] = files.try_emplace(include_file_name(p.id), &p);
    if (added) continue;
    std::string first(trim(it->second->name)), second(trim(p.name));
    if (it->second->id == p.id)
      return std::unexpected("Profiles \"" + first + "\" and \"" + second + "\" have the same id");
    return std::unexpected("Profiles \"" + first + "\" and \"" + second +
                           "\" have ids that name the same include file (" + it->first + ")");
  }

  // A twin (the same add run twice from the shell's history) would make its name and address
  // ambiguous wherever a profile is chosen by them: the second is refused, naming the first.
  std::unordered_map<std::string, const Profile*> identities;
  for (const auto& p : profiles) {
    auto [it, added] = identities.try_emplace(identity_key(p), &p);
    if (!added)
      return std::unexpected("Profile \"" + std::string(trim(p.name)) + "\" <" + std::string(trim(p.email)) +
                             "> already exists (id " + it->second->id + ")");
  }

  // Folders are compared without regard to case, as the "gitdir/i" rules built from them are,
  // and with "~/" expanded.
  auto name_of = [](const Profile* p) { return "\"" + std::string(trim(p->name)) + "\""; };
  std::unordered_map<std::string, const Profile*> owners;
  for (const auto& p : profiles) {
    if (!p.directories) continue;
    for (const auto& d : *p.directories) {
      auto folder = normalize_directory(d);
      if (!folder) return std::unexpected(folder.error());
      // "~/work" and the same folder by its full path are one folder to git's rules.
      auto [it, added] = owners.try_emplace(to_lower_utf8(expand_user_path(*folder)), &p);
      if (!added && it->second == &p)
        return std::unexpected("Folder " + *folder + " is listed twice in " + name_of(&p));
      if (!added)
        return std::unexpected("Folder " + *folder + " is assigned to both " + name_of(it->second) + " and " + name_of(&p));
    }
  }

  // Remote patterns are compared as written: git matches them with case.
  std::unordered_map<std::string, const Profile*> remote_owners;
  bool any_remote = false;
  for (const auto& p : profiles) {
    if (!p.remotes) continue;
    for (const auto& r : *p.remotes) {
      auto pattern = normalize_remote_pattern(r);
      if (!pattern) return std::unexpected(pattern.error());
      any_remote = true;
      auto [it, added] = remote_owners.try_emplace(*pattern, &p);
      if (!added && it->second == &p)
        return std::unexpected("Remote address " + *pattern + " is listed twice in " + name_of(&p));
      if (!added)
        return std::unexpected("Remote address " + *pattern + " is assigned to both " + name_of(it->second) + " and " +
                               name_of(&p));
    }
  }
  // An older git reads such rules as never matching: the profile would silently not apply.
  if (any_remote)
    if (auto v = git_version(); v && (v->major < 2 || (v->major == 2 && v->minor < 36)))
      return std::unexpected("Rules by remote address need git 2.36 or later; this is " + v->text);

  return {};
}

std::expected<void, std::string> save_profiles(std::vector<Profile> profiles) {
  if (auto refused = check_profile_list(profiles); !refused) return refused;
  auto path = profiles_path();
  if (!path) return std::unexpected(path.error());
  if (auto written = write_atomic(*path, profiles_to_text(profiles)); !written)
    return std::unexpected("Could not save the profile list in " + path->parent_path().string() + ": " + written.error());
  return {};
}

std::string make_profile_id() {
  using namespace std::chrono;
  auto since_epoch = system_clock::now().time_since_epoch();
  unsigned long long nanos =
      since_epoch.count() < 0 ? 0ULL : static_cast<unsigned long long>(duration_cast<nanoseconds>(since_epoch).count());
  // A 128-bit number: the nanoseconds below, the process id mixed into bits 64 and up.
  unsigned long long high = static_cast<unsigned long long>(::getpid());
  char text[33];
  std::snprintf(text, sizeof text, "%016llx%016llx", high, nanos);
  return text;
}

std::string new_profile_id() {
  unsigned char b[16] = {};
  size_t got = 0;
  if (Fd random(::open("/dev/urandom", O_RDONLY | O_CLOEXEC)); random)
    while (got < sizeof b) {
      ssize_t n = ::read(random.get(), b + got, sizeof b - got);
      if (n <= 0) break;
      got += static_cast<size_t>(n);
    }
  if (got < sizeof b) return make_profile_id();
  b[6] = static_cast<unsigned char>((b[6] & 0x0F) | 0x40);  // version 4
  b[8] = static_cast<unsigned char>((b[8] & 0x3F) | 0x80);  // the RFC 4122 variant
  char text[37];
  std::snprintf(text, sizeof text, "%02x%02x%02x%02x-%02x%02x-%02x%02x-%02x%02x-%02x%02x%02x%02x%02x%02x", b[0], b[1],
                b[2], b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12], b[13], b[14], b[15]);
  return text;
}

}  // namespace velmora

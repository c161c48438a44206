// The profile store: the whole list in "profiles.json" in the data folder, read and
// written whole.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <vector>

#include "models.hpp"

namespace velmora {

inline constexpr std::uintmax_t kMaxProfilesFileBytes = 5 * 1024 * 1024;
inline constexpr size_t kMaxProfiles = 500;
// No real user keeps this many; beyond it every save would run git a thousand times over.
inline constexpr size_t kMaxFoldersPerProfile = 100;
inline constexpr size_t kMaxRemotesPerProfile = 100;

// The data folder, created with its parents when missing.
std::expected<std::filesystem::path, std::string> data_dir();
std::expected<std::filesystem::path, std::string> profiles_path();

// An absent file is an empty list.
std::expected<std::vector<Profile>, std::string> load_profiles();
// Refuses what validate_profile refuses, and lists where two profiles would collide: one id
// (or include file), one name and e-mail address (identity_key), one folder or remote address.
// Nothing is written.
std::expected<void, std::string> check_profile_list(const std::vector<Profile>& profiles);
// The list, once check_profile_list takes it.
std::expected<void, std::string> save_profiles(std::vector<Profile> profiles);
// Two profiles with the same key are twins: the name and the e-mail address, trimmed, without
// regard to case (as the window's import finds duplicates).
std::string identity_key(const Profile& profile);

// Drops a "pushDefault" that no version of git would accept; touches nothing else.
void sanitize_profile(Profile& profile);
std::expected<void, std::string> validate_profile(const Profile& profile);

// The name of a profile's include file: the id with every character other than an ASCII
// letter, digit or "-" replaced by one "_", plus ".gitconfig". Two ids that differ only
// there share one file, so the store refuses such a pair.
std::string include_file_name(std::string_view id);

// The text form of the file: pretty JSON, no final line break, "[]" when empty.
std::string profiles_to_text(const std::vector<Profile>& profiles);
// The id of an automatically created profile: 32 lower-case hex digits.
std::string make_profile_id();
// The id of a profile made in the terminal: a random UUID, as the window's editor makes them.
std::string new_profile_id();

}  // namespace velmora

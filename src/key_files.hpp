// Key files a profile names that are not there. A missing SSH key costs no identity: the
// activation and the folder rules are written without it, and pushes fall back on the
// default keys. A missing signing key file is written all the same (git then refuses to
// sign rather than sign as someone else), so commits fail until it is back.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "models.hpp"
#include "profile.hpp"

namespace velmora {

// A usable path (validate_ssh_key_path passes) whose file is not there, or is no file.
bool ssh_key_file_missing(std::string_view ssh_key);

struct KeyFileProblem {
  std::string field;  // "sshKey" or "signingKey"
  std::string path;   // as the profile names it
  std::string text;   // what it means, in the window's words
};
std::vector<KeyFileProblem> key_file_problems(const Profile& profile);

// What an activation writes: the input without an SSH key whose file is missing.
UpdateProfileInput without_missing_ssh_key(UpdateProfileInput input);

}  // namespace velmora

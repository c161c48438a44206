/*
 * Checks on disk the key files a profile names, either to explain what their absence means or to
 * drop the SSH key from an activation's input. Both uses share ssh_key_file_missing, so a warning
 * about the SSH key and its removal follow the same test.
 */
#include "key_files.hpp"

#include <sys/stat.h>

#include "base/utf8.hpp"
#include "validate.hpp"

namespace velmora {

namespace {

// stat follows links: a link to a regular file counts as present, a dangling one as missing, and
// so does a path that stat cannot reach.
bool no_file(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode);
}

}  // namespace

bool ssh_key_file_missing(std::string_view ssh_key) {
  auto key = trim(ssh_key);
  if (key.empty() || !validate_ssh_key_path(key)) return false;
  auto path = expand_user_path(key);
  // A path still relative after expansion is not judged, so it is never reported missing.
  return path.starts_with('/') && no_file(path);
}

std::vector<KeyFileProblem> key_file_problems(const Profile& p) {
  std::vector<KeyFileProblem> out;
  auto ssh_key = std::string(trim(p.ssh_key.value_or("")));
  if (ssh_key_file_missing(ssh_key))
    out.push_back({"sshKey", ssh_key,
                   "The SSH key file " + ssh_key +
                       " does not exist. Commits still use this profile's name and e-mail, but pushes use your "
                       "default SSH keys until the file is back."});
  std::string mode(trim(p.signing_mode.value_or("")));
  auto signing = std::string(trim(p.signing_key.value_or("")));
  // Only "ssh" mode names a file here, and a key given literally has none to look for.
  if (mode == "ssh" && !signing.empty() && !is_literal_signing_key(signing) &&
      no_file(signing_key_value(mode, signing)))
    out.push_back({"signingKey", signing,
                   "The signing key file " + signing +
                       " does not exist. git cannot sign with it, so commits as this profile fail until the file "
                       "is back or signing is turned off."});
  return out;
}

UpdateProfileInput without_missing_ssh_key(UpdateProfileInput input) {
  if (ssh_key_file_missing(input.ssh_key)) input.ssh_key.clear();
  return input;
}

}  // namespace velmora

// Turning `velmora credential` on and off in the global configuration. gh's own helper sits
// in `[credential "https://github.com"]` after a `helper =` that empties the list, so ours
// must go between the two to be asked first; git config can only add a value at the end of
// its section. So this is a text edit of the file, made the way git makes its own: under
// the program's configuration lock and git's lock file beside the target (a link followed
// as git follows it), renamed into place whole. Turning it off takes out exactly the lines
// it put in, so the file comes back byte for byte.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "git.hpp"
#include "models.hpp"

namespace velmora {

struct CredentialHelperState {
  bool installed = false;
  std::filesystem::path file;       // the global configuration file
  // The sections of the file that ask it first: the URL, or "" for every host.
  std::vector<std::string> places;
  bool gh_helper = false;           // gh's `auth git-credential` is a helper there
};

// The helper's value: "!velmora credential" when PATH finds this very program, else its
// path, quoted for the shell git runs it with.
std::string credential_helper_value(const std::filesystem::path& velmora);
// Whether a helper value runs `velmora credential`, wherever velmora lives.
bool is_velmora_helper(std::string_view value);
bool is_gh_helper(std::string_view value);

// The text edits themselves, on the file's text. Insert puts `helper = VALUE` before each
// of gh's helper lines, or, with none, a `[credential]` section of its own at the top (so it
// comes before every other helper the file names); `created_section` says which.
struct HelperEdit {
  std::string text;
  bool created_section = false;
};
HelperEdit insert_credential_helper(std::string_view text, std::string_view value);
// Takes out every helper line that runs velmora credential, and the section install made
// when nothing else has come into it.
std::string remove_credential_helper(std::string_view text, bool created_section);

std::expected<CredentialHelperState, std::string> credential_helper_state();
std::expected<CredentialHelperState, std::string> credential_helper_state_from(const GlobalConfig& global);
// Why install would refuse: gh is not installed, or the configuration cannot be written.
std::optional<std::string> credential_install_refusal();
std::expected<CredentialHelperState, std::string> install_credential_helper(const std::filesystem::path& velmora);
std::expected<CredentialHelperState, std::string> uninstall_credential_helper();

// {"installed", "file", "places", "ghHelper"}
OrderedJson to_json(const CredentialHelperState& state);

}  // namespace velmora

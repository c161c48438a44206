// `velmora doctor`: what can keep an identity from working, each a pass, a warning or a
// failure with plain advice: git and ssh, the key files, the signing programs, the folder
// rules and their include files against the profile list, the global configuration.
#pragma once

#include <string>
#include <vector>

#include "models.hpp"

namespace velmora {

enum class CheckStatus { Pass, Warn, Fail };

struct CheckResult {
  CheckStatus status = CheckStatus::Pass;
  std::string check;    // "git", "ssh", "global-config", "profiles", "ssh-key", "signing-key",
                        // "signing-program", "folder", "folder-rules", "include-file",
                        // "interrupted", "guard-bypassed"
  std::string profile;  // the profile's id, when the check is about one
  std::string message;
  std::string advice;   // "" when there is nothing to do
};

std::vector<CheckResult> run_doctor();

// `doctor --fix`: repairs what doctor can name and Velmora owns (an interrupted activation,
// temporary files of cut-short writes, the folder and remote rules and their include files,
// stale rules) and never what the user wrote. Each line says one thing it changed; the
// warnings of the rules it could not bring in step come back as failures.
struct Repair {
  std::vector<std::string> changed;
  std::vector<std::string> failed;
};
Repair repair();

std::string_view status_word(CheckStatus status);  // "pass", "warn", "fail"
OrderedJson to_json(const std::vector<CheckResult>& checks);

}  // namespace velmora

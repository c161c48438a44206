// What every check of `velmora doctor` gives and shares: a result (a pass, a warning or a
// failure with plain advice), the list the checks add theirs to, and how they name things.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/utf8.hpp"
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

inline constexpr const char* kRulesAdvice =
    "Run velmora doctor --fix: it writes the folder rules again from the profile list";

struct Checks {
  std::vector<CheckResult> out;
  // Advice that writes the global configuration cannot work while it is read-only: said
  // once, first, and left out of the checks after it.
  bool read_only = false;
  std::string rules_advice() const { return read_only ? "" : kRulesAdvice; }
  void add(CheckStatus s, std::string check, const Profile* p, std::string message, std::string advice = "") {
    out.push_back({s, std::move(check), p ? p->id : "", std::move(message), std::move(advice)});
  }
};

inline std::string quoted(const Profile& p) { return "Profile \"" + std::string(trim(p.name)) + "\""; }

inline std::string first_line(std::string_view text) {
  text = trim(text);
  return std::string(text.substr(0, text.find('\n')));
}

}  // namespace velmora

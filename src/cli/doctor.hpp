// `velmora doctor`: what can keep an identity from working, each a pass, a warning or a
// failure with plain advice: git and ssh, the key files, the signing programs, the folder
// rules and their include files against the profile list, the global configuration.
#pragma once

#include <string_view>
#include <vector>

#include "cli/doctor_checks.hpp"
#include "models.hpp"

namespace velmora {

std::vector<CheckResult> run_doctor();

std::string_view status_word(CheckStatus status);  // "pass", "warn", "fail"
OrderedJson to_json(const std::vector<CheckResult>& checks);

}  // namespace velmora

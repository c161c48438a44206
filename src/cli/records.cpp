#include "cli/records.hpp"

#include <ostream>
#include <string_view>
#include <tuple>

#include "base/utf8.hpp"
#include "identity.hpp"

namespace velmora {

void print_record(Terminal& t, const Profile& p) { t.out << dump_pretty(to_json(p)) << "\n"; }

std::expected<Profile, std::string> profile_from_current(const GlobalConfig& config, const ProfileFields& given) {
  Profile p = profile_from_global(config.map);
  for (auto [value, option, key] : {std::tuple{&p.name, &given.name, "user.name"}, {&p.email, &given.email, "user.email"}})
    if (trim(*value).empty() && !*option)
      return std::unexpected(std::string("the global configuration has no ") + key + " to start from: give it with --" +
                             (key == std::string_view("user.name") ? "name" : "email"));
  // Signing as git does it now; "off" is left out, so activating the profile leaves git's
  // setting as it is rather than writing one.
  ActiveProfile now = active_profile_from(config.map);
  if (now.signing_mode == "gpg" || now.signing_mode == "ssh") {
    p.signing_mode = now.signing_mode;
    p.signing_key = now.signing_key;
    if (!now.signing_program.empty()) p.signing_program = now.signing_program;
  }
  return p;
}

}  // namespace velmora

// Folder-rule tests: a temporary home with real git, and a few helpers.
#pragma once

#include <gmock/gmock.h>

#include "git.hpp"
#include "rules.hpp"
#include "storage.hpp"
#include "support.hpp"

namespace velmora::testing {

namespace fs = std::filesystem;

inline Profile make(std::string id, std::string name, std::vector<std::string> dirs) {
  Profile p{.id = std::move(id), .name = std::move(name), .email = "dev@example.org"};
  p.directories = std::move(dirs);
  return p;
}

// A rule key as git lists it: section lower case, subsection kept.
inline std::string listed(const std::string& key) { return "includeif" + key.substr(std::string("includeIf").size()); }

inline std::vector<std::string> split_warnings(const std::string& text) {
  std::vector<std::string> out;
  const std::string sep = " \u00B7 ";
  size_t start = 0;
  for (size_t at; (at = text.find(sep, start)) != std::string::npos; start = at + sep.size())
    out.push_back(text.substr(start, at - start));
  out.push_back(text.substr(start));
  return out;
}

class RulesTest : public TempHome {
 protected:
  fs::path includes() const { return data_dir() / "includes"; }
  std::string include_path(const std::string& file) const { return (includes() / file).string(); }

  // Every includeIf rule of the global configuration, in file order.
  std::vector<std::pair<std::string, std::string>> all_rules() const {
    return parse_config_entries(git({"config", "--global", "--null", "--get-regexp", "^includeif\\."}));
  }

  fs::path make_dir(const std::string& rel) const {
    fs::create_directories(home / rel);
    return fs::canonical(home / rel);
  }

  fs::path record_git_calls() {
    fs::path log = root / "git-calls";
    fake_program("git", "echo \"$*\" >> '" + log.string() + "'\nexec /usr/bin/git \"$@\"");
    return log;
  }
};

}  // namespace velmora::testing

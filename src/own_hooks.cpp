/*
 * Looks for git working trees whose own hooks folder bypasses the commit guard and words the
 * advice for each. The guard's state is checked first, and without an installed guard no folder is
 * walked. Otherwise the profiles' folders are resolved and walked, git is asked about the trees
 * that may set core.hooksPath, and the pre-commit hook of each tree that does is read for a guard
 * call. The results hold pointers into the caller's profiles, so that vector must outlive them and
 * keep its elements in place.
 */
#include "own_hooks.hpp"

#include <algorithm>
#include <functional>
#include <set>

#include "base/paths.hpp"
#include "base/process.hpp"
#include "base/read_file.hpp"
#include "base/utf8.hpp"
#include "validate.hpp"

namespace velmora {

namespace fs = std::filesystem;

namespace {

// Whether a hook runs `velmora guard`, by any path and quoting.
bool calls_guard(const fs::path& hook) {
  auto text = read_file_bounded(hook, 1 << 20);
  if (!text) return false;
  // Every occurrence is tried, since the name may first appear in a path or an echo. In
  // "/opt/velmora/bin/velmora" guard the first match is followed by a slash and fails; the second
  // is followed by a quote, a blank and guard, and counts.
  for (size_t at = text->find("velmora"); at != std::string::npos; at = text->find("velmora", at + 1)) {
    size_t i = at + 7;
    while (i < text->size() && ((*text)[i] == '\'' || (*text)[i] == '"')) ++i;
    size_t blank = i;
    while (i < text->size() && ((*text)[i] == ' ' || (*text)[i] == '\t')) ++i;
    if (i > blank && text->compare(i, 5, "guard") == 0) return true;
  }
  return false;
}

// Could this git folder's own configuration set core.hooksPath? Only then is git asked.
bool may_set_hooks(const fs::path& git_folder) {
  for (const char* name : {"config", "config.worktree"}) {
    auto text = read_file_bounded(git_folder / name, 1 << 20);
    if (!text) continue;
    // Git's section and key names ignore case, so hooksPath and HOOKSPATH must both match.
    // Searching for "include" covers includeIf as well; a false match costs just one git call.
    std::string lower = to_lower_utf8(*text);
    if (lower.find("hookspath") != std::string::npos || lower.find("include") != std::string::npos) return true;
  }
  return false;
}

// The repository's own core.hooksPath, set in its own configuration.
std::optional<std::string> own_hooks_path(const fs::path& tree) {
  std::error_code ec;
  fs::path dot_git = tree / ".git";
  // A ".git" file (a linked worktree, a submodule) points elsewhere: git knows where.
  if (fs::is_directory(fs::symlink_status(dot_git, ec)) && !may_set_hooks(dot_git)) return std::nullopt;
  // Git prints the scope, a tab and the value, such as "local", tab, ".husky/_". A key that is not
  // set gives a non-zero exit code.
  auto r = run_process({"git", "-C", tree.string(), "config", "--show-scope", "--get", "core.hooksPath"});
  if (!r || r->exit_code != 0) return std::nullopt;
  std::string_view out = trim(r->out);
  size_t tab = out.find('\t');
  if (tab == std::string_view::npos) return std::nullopt;
  std::string_view scope = out.substr(0, tab);
  // A value from the global or system scope is not the repository's own, so it does not count
  // here.
  if (scope != "local" && scope != "worktree") return std::nullopt;
  return std::string(out.substr(tab + 1));
}

// Each working tree at most `depth` levels below `dir`, not looking inside one once found.
void find_trees(const fs::path& dir, int depth, const std::function<void(const fs::path&)>& found) {
  std::error_code ec;
  if (fs::exists(fs::symlink_status(dir / ".git", ec))) {
    found(dir);
    return;
  }
  // The check for .git comes before this one, so at depth 0 the folder itself can still be found.
  if (depth == 0) return;
  for (fs::directory_iterator it(dir, fs::directory_options::skip_permission_denied, ec), end; !ec && it != end;
       it.increment(ec)) {
    std::string name = it->path().filename().string();
    if (name.starts_with('.') || name == "node_modules") continue;
    // A separate error code keeps one unreadable entry from ending the loop, which stops on ec.
    // Links are not followed, so a link back to a parent cannot make the walk go round.
    std::error_code e;
    if (it->is_symlink(e) || !it->is_directory(e)) continue;
    find_trees(it->path(), depth - 1, found);
  }
}

}  // namespace

OwnHooks own_hooks(const fs::path& top, std::string_view hooks_path) {
  OwnHooks h{.repository = top, .hooks_path = std::string(hooks_path)};
  fs::path folder(expand_user_path(hooks_path));
  folder = (folder.is_absolute() ? folder : top / folder).lexically_normal();
  // A trailing slash leaves an empty last part: "/r/.husky/_/" becomes "/r/.husky/_", so the
  // comparison with "_" below works.
  if (!folder.has_filename()) folder = folder.parent_path();
  // husky's "_" only runs the hooks beside it, which are the ones people write.
  h.hook_file = folder.filename() == "_" ? folder.parent_path() / "pre-commit" : folder / "pre-commit";
  h.calls_guard = calls_guard(folder / "pre-commit") || calls_guard(h.hook_file);
  return h;
}

GuardBypass describe(const OwnHooks& own, const GuardState& state) {
  std::string line = guard_call(velmora_command().value_or(fs::path("velmora")), state.strict);
  return {own.profile,
          "The commit guard does not run in " + own.repository.string() + ": its own core.hooksPath (" + own.hooks_path +
              ") replaces Velmora's hooks folder",
          "Add this line to " + own.hook_file.string() + ": " + line, line};
}

std::vector<OwnHooks> scan_own_hooks(const std::vector<Profile>& profiles, int depth) {
  // Inner folders first: a repository there is the inner folder's profile's, as by its rule.
  std::vector<std::pair<fs::path, const Profile*>> roots;
  for (const auto& p : profiles)
    for (const auto& folder : p.directories.value_or(std::vector<std::string>{})) {
      auto normalized = normalize_directory(folder);
      std::error_code ec;
      // Canonical paths give a tree one spelling, even when two profiles reach it through
      // different links. A folder that does not exist fails here and is left out.
      fs::path root = normalized ? fs::canonical(expand_user_path(*normalized), ec) : fs::path();
      if (!root.empty() && !ec) roots.emplace_back(root, &p);
    }
  // A folder's path is longer than that of any folder around it, so sorting by length puts inner
  // ones first.
  std::ranges::stable_sort(roots, [](const auto& a, const auto& b) { return a.first.native().size() > b.first.native().size(); });
  std::set<fs::path> seen;
  std::vector<OwnHooks> out;
  for (const auto& [root, profile] : roots)
    find_trees(root, depth, [&](const fs::path& tree) {
      // The first root to reach a tree keeps it: with roots /w/a and /w, the tree /w/a/x goes to
      // the profile of /w/a and git is not asked again.
      if (!seen.insert(tree).second) return;
      if (auto hooks = own_hooks_path(tree)) {
        out.push_back(own_hooks(tree, *hooks));
        out.back().profile = profile;
      }
    });
  std::ranges::sort(out, [](const OwnHooks& a, const OwnHooks& b) { return a.repository < b.repository; });
  return out;
}

std::vector<GuardBypass> guard_bypasses(const std::vector<Profile>& profiles, const GlobalConfig& global) {
  auto state = guard_state_from(global);
  if (!state || !state->installed) return {};
  std::vector<GuardBypass> out;
  for (const auto& own : scan_own_hooks(profiles))
    if (!own.calls_guard) out.push_back(describe(own, *state));
  return out;
}

}  // namespace velmora

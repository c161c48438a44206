#include "rules_plan.hpp"

#include <algorithm>
#include <filesystem>
#include <map>
#include <queue>
#include <unordered_map>

#include "base/utf8.hpp"
#include "validate.hpp"

namespace velmora {

namespace {

// Both can apply to one repository: one folder is the other or lies inside it.
bool overlap(const std::optional<std::string>& a, const std::optional<std::string>& b) {
  if (!a || !b) return true;  // unknown form: keep its order to be safe
  return a->starts_with(*b) || b->starts_with(*a);
}

using Pair = std::pair<std::string, std::string>;

}  // namespace

std::optional<std::string> rule_scope(std::string_view key) {
  constexpr std::string_view kHead = "includeif.gitdir/i:", kTail = "/.path";
  if (key.size() < kHead.size() + kTail.size() || !key.ends_with(kTail)) return std::nullopt;
  if (to_lower_utf8(key.substr(0, kHead.size())) != kHead) return std::nullopt;
  std::string folder(key.substr(kHead.size(), key.size() - kHead.size() - kTail.size()));
  // A rule written before its folder existed keeps "~/" and the path as typed; written
  // after, the real path. git takes both to the same folder.
  std::error_code ec;
  std::filesystem::path real = std::filesystem::weakly_canonical(expand_user_path(folder), ec);
  std::string text = ec ? expand_user_path(folder) : rule_path_text(real);
  if (!text.ends_with('/')) text += '/';
  return to_lower_utf8(text);
}

std::optional<std::string> rule_text_scope(std::string_view key) {
  constexpr std::string_view kHead = "includeif.gitdir/i:", kTail = "/.path";
  if (key.size() < kHead.size() + kTail.size() || !key.ends_with(kTail)) return std::nullopt;
  if (to_lower_utf8(key.substr(0, kHead.size())) != kHead) return std::nullopt;
  std::string folder(key.substr(kHead.size(), key.size() - kHead.size() - kTail.size()));
  std::string text = rule_path_text(std::filesystem::path(expand_user_path(folder)).lexically_normal());
  if (!text.ends_with('/')) text += '/';
  return to_lower_utf8(text);
}

std::vector<size_t> parents_first(const RulePairs& rules) {
  std::vector<std::optional<std::string>> scopes;
  std::unordered_map<std::string, std::vector<size_t>> by_scope;
  for (size_t i = 0; i < rules.size(); ++i) {
    scopes.push_back(rule_scope(rules[i].first));
    if (scopes.back()) by_scope[*scopes.back()].push_back(i);
  }
  // Each rule waits for the rules of the folders above it; among those ready, the earliest
  // goes first, so the order given stands wherever nesting does not decide.
  std::vector<std::vector<size_t>> inner(rules.size());
  std::vector<size_t> waiting(rules.size(), 0);
  for (size_t i = 0; i < rules.size(); ++i) {
    if (!scopes[i]) continue;
    const std::string& scope = *scopes[i];
    for (size_t slash = scope.find('/'); slash != std::string::npos && slash + 1 < scope.size();
         slash = scope.find('/', slash + 1)) {
      auto above = by_scope.find(scope.substr(0, slash + 1));
      if (above == by_scope.end()) continue;
      for (size_t parent : above->second) {
        inner[parent].push_back(i);
        ++waiting[i];
      }
    }
  }
  std::priority_queue<size_t, std::vector<size_t>, std::greater<>> ready;
  for (size_t i = 0; i < rules.size(); ++i)
    if (waiting[i] == 0) ready.push(i);
  std::vector<size_t> order;
  while (!ready.empty()) {
    size_t next = ready.top();
    ready.pop();
    order.push_back(next);
    for (size_t child : inner[next])
      if (--waiting[child] == 0) ready.push(child);
  }
  return order;
}

RulePairs write_order(const RulePairs& rules) {
  RulePairs folders, ordered;
  for (const auto& rule : rules)
    if (!remote_rule_pattern(rule.first)) folders.push_back(rule);
  for (size_t i : parents_first(folders)) ordered.push_back(folders[i]);
  for (const auto& rule : rules)
    if (remote_rule_pattern(rule.first)) ordered.push_back(rule);
  return ordered;
}

RulePlan plan_rules(const RulePairs& current, const RulePairs& wanted_written, bool to_the_end) {
  auto full_rewrite = [&] {
    RulePlan full;
    for (const auto& p : current)
      if (std::ranges::find(full.remove, p) == full.remove.end()) full.remove.push_back(p);
    full.add = wanted_written;
    return full;
  };
  if (to_the_end && !current.empty()) return full_rewrite();

  std::vector<Pair> wanted;
  for (const auto& [key, value] : wanted_written) wanted.emplace_back(listed_key(key), value);

  std::map<Pair, int> listed_times, wanted_left;
  for (const auto& p : current) ++listed_times[p];
  for (const auto& p : wanted) ++wanted_left[p];

  // A pair listed twice cannot stay: --unset-all removes every copy at once.
  std::vector<Pair> kept;
  std::map<Pair, bool> removing;
  for (const auto& p : current) {
    if (listed_times[p] == 1 && wanted_left[p] > 0) {
      kept.push_back(p);
      --wanted_left[p];
    } else {
      removing[p] = true;
    }
  }
  RulePlan plan;
  for (const auto& p : current)
    if (removing[p] && std::ranges::find(plan.remove, p) == plan.remove.end()) plan.remove.push_back(p);

  std::map<Pair, int> still_to_add = wanted_left;
  std::vector<Pair> final_order = kept;
  for (size_t i = 0; i < wanted.size(); ++i) {
    if (still_to_add[wanted[i]] > 0) {
      --still_to_add[wanted[i]];
      final_order.push_back(wanted[i]);
      plan.add.push_back(wanted_written[i]);
    }
  }

  // Where the order can decide which profile a repository gets, it must be the wanted one.
  std::map<Pair, size_t> wanted_position;
  for (size_t i = 0; i < wanted.size(); ++i) wanted_position.emplace(wanted[i], i);
  std::vector<size_t> position;
  std::vector<std::optional<std::string>> folders;
  for (const auto& p : final_order) {
    position.push_back(wanted_position[p]);
    folders.push_back(rule_scope(p.first));
  }
  bool order_holds = true;
  for (size_t i = 0; i < final_order.size() && order_holds; ++i)
    for (size_t j = i + 1; j < final_order.size() && order_holds; ++j)
      if (position[i] > position[j] && overlap(folders[i], folders[j])) order_holds = false;
  return order_holds ? plan : full_rewrite();
}

}  // namespace velmora

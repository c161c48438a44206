#include <algorithm>
#include <map>

#include "rules.hpp"
#include "utf8.hpp"
#include "validate.hpp"

namespace velmora {

namespace {

// git lists section and variable names in lower case and keeps the subsection's case.
std::string listed(const std::string& key) {
  constexpr std::string_view kWritten = "includeIf.";
  if (key.starts_with(kWritten)) return "includeif." + key.substr(kWritten.size());
  return key;
}

// The folder a rule matches, comparable: lower case (the condition is gitdir/i), "~/"
// expanded, with a final "/". Nothing for a key of another form.
std::optional<std::string> rule_folder(const std::string& listed_key) {
  constexpr std::string_view kHead = "includeif.gitdir/i:", kTail = "/.path";
  if (!listed_key.starts_with(kHead) || !listed_key.ends_with(kTail)) return std::nullopt;
  std::string folder = listed_key.substr(kHead.size(), listed_key.size() - kHead.size() - kTail.size());
  return to_lower_utf8(expand_user_path(folder)) + "/";
}

// Both can apply to one repository: one folder is the other or lies inside it.
bool overlap(const std::optional<std::string>& a, const std::optional<std::string>& b) {
  if (!a || !b) return true;  // unknown form: keep its order to be safe
  return a->starts_with(*b) || b->starts_with(*a);
}

using Pair = std::pair<std::string, std::string>;

}  // namespace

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
  for (const auto& [key, value] : wanted_written) wanted.emplace_back(listed(key), value);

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
    folders.push_back(rule_folder(p.first));
  }
  bool order_holds = true;
  for (size_t i = 0; i < final_order.size() && order_holds; ++i)
    for (size_t j = i + 1; j < final_order.size() && order_holds; ++j)
      if (position[i] > position[j] && overlap(folders[i], folders[j])) order_holds = false;
  return order_holds ? plan : full_rewrite();
}

}  // namespace velmora

/*
 * Carries profiles out of the stored list and back into it. Export loads the list, turns it into
 * text and sends that to standard output or through write_atomic to a file. Import reads such text
 * from standard input or a file, merges it against the stored list and saves the old entries
 * followed by the accepted ones. The report is printed after the save, or in its place on a dry
 * run.
 */
#include "cli/transfer_verbs.hpp"

#include <filesystem>
#include <istream>
#include <iterator>
#include <ostream>

#include "base/atomic_write.hpp"
#include "base/paths.hpp"
#include "base/utf8.hpp"
#include "cli/cli_text.hpp"
#include "cli/profile_verbs.hpp"
#include "storage.hpp"
#include "transfer.hpp"

namespace velmora {

namespace fs = std::filesystem;

namespace {

std::string who(const Profile& p) { return printable(trim(p.name)) + " \u00B7 " + printable(trim(p.email)); }

std::string count_of(size_t n) { return std::to_string(n) + (n == 1 ? " profile" : " profiles"); }

}  // namespace

int run_export(const VerbRequest& r, Terminal& t) {
  auto profiles = load_profiles();
  if (!profiles) return fail(t, profiles.error());
  if (profiles->empty()) return fail(t, "No profiles to export: the list is empty");
  // One reading of the clock serves both the text and the dated file name, so the two cannot
  // disagree.
  auto now = system_now();
  std::string text = export_text(*profiles, now);
  if (r.file == "-") {
    t.out << text << "\n";
    return 0;
  }
  fs::path target = r.file.empty() ? fs::path(export_file_name(now)) : fs::path(expand_user_path(r.file));
  std::error_code ec;
  // Made absolute before the folder test, so the messages below name the full path. If "backup" is
  // an existing folder, the dated file goes inside it; if not, "backup" is the file itself.
  if (target.is_relative()) target = fs::current_path(ec) / target;
  if (fs::is_directory(target, ec)) target /= export_file_name(now);
  if (auto w = write_atomic(target, text); !w) return fail(t, "Could not export to " + target.string() + ": " + w.error());
  t.out << "Exported " << count_of(profiles->size()) << " to " << printable(target.string()) << "\n";
  return 0;
}

int run_import(const VerbRequest& r, Terminal& t) {
  std::expected<std::vector<Profile>, std::string> received = std::unexpected(std::string());
  if (r.file == "-") {
    std::string text;
    // One byte over the limit is enough for the reader to refuse it.
    std::istreambuf_iterator<char> it(t.in), end;
    for (; it != end && text.size() <= kMaxProfilesFileBytes; ++it) text.push_back(*it);
    received = read_import_text(text);
  } else {
    received = read_import_file(expand_user_path(r.file));
  }
  std::string source = r.file == "-" ? "standard input" : r.file;
  if (!received) return fail(t, "Cannot import " + source + ": " + received.error());
  auto latest = load_profiles();
  if (!latest) return fail(t, latest.error());
  ImportMerge merge = merge_import(*latest, std::move(*received), new_profile_id);

  Style style{t.colour};
  // Said once the list holds them: a refused save adds nobody.
  auto report = [&] {
    for (const auto& p : merge.accepted) t.out << (r.dry_run ? "would add  " : "added      ") << who(p) << "\n";
    for (const auto& p : merge.skipped)
      t.out << style.paint("skipped", Colour::Yellow) << "    " << who(p) << " (already exists)\n";
  };
  if (r.dry_run) {
    report();
    t.out << "Dry run: nothing was changed.\n";
    return 0;
  }
  if (!merge.accepted.empty()) {
    // Stored profiles keep their places and the accepted ones follow. A non-zero answer from
    // save_list leaves here, before report can name anyone as added.
    auto list = *latest;
    list.insert(list.end(), merge.accepted.begin(), merge.accepted.end());
    if (int failed = save_list(t, list)) return failed;
  }
  report();
  if (merge.accepted.empty()) {
    t.out << "No new profiles imported\n";
    return 0;
  }
  t.out << count_of(merge.accepted.size()) << " imported";
  if (!merge.skipped.empty()) t.out << " \u00B7 " << merge.skipped.size() << " skipped (already exist)";
  t.out << "\n";
  return 0;
}

}  // namespace velmora

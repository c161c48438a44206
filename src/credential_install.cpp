/*
 * Edits the global git configuration as text so that git asks this program's credential helper
 * ahead of gh's, and takes that edit out again. Install and uninstall both hold the configuration
 * lock throughout and follow one path: resolve the real file, read it whole, run a pure text edit
 * over its lines, and touch the file only if the text changed. A small JSON record in the data
 * folder carries two flags from install to uninstall, which decide whether an emptied section or
 * file may go too. Both finish by reading the configuration again, so the state they return is
 * read back, not assumed.
 */
#include "credential_install.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "base/atomic_write.hpp"
#include "base/fd.hpp"
#include "base/held_signals.hpp"
#include "base/os_error.hpp"
#include "base/paths.hpp"
#include "base/read_file.hpp"
#include "base/utf8.hpp"
#include "claim.hpp"
#include "storage.hpp"
#include "writer_lock.hpp"

namespace velmora {

namespace fs = std::filesystem;

namespace {

constexpr const char* kStateFile = "credential.json";
constexpr size_t kMaxConfigBytes = 16 * 1024 * 1024;

// A value as the configuration file holds it: quotes and escapes taken off, a comment cut.
std::string config_value(std::string_view raw) {
  // `"a;b" # c` gives `a;b`: the quotes only toggle the flag, the first `;` is inside them and
  // kept, and the `#` outside ends the value before the final trim.
  std::string out;
  bool quoted = false;
  for (size_t i = 0; i < raw.size(); ++i) {
    char c = raw[i];
    if (c == '"') quoted = !quoted;
    else if (c == '\\' && i + 1 < raw.size()) {
      char n = raw[++i];
      out += n == 'n' ? '\n' : n == 't' ? '\t' : n == 'b' ? '\b' : n;
    } else if (!quoted && (c == '#' || c == ';')) break;
    else out += c;
  }
  return std::string(trim(out));
}

// Plain values stay bare; one with a quote, backslash, comment character or outer blanks is
// wrapped, so `!a#b` becomes `"!a#b"`. Unwrapped, git would take the `#` as the start of a comment
// and lose the rest.
std::string config_quote(std::string_view value) {
  if (value.find_first_of("\"\\#;") == std::string_view::npos && trim(value) == value) return std::string(value);
  std::string out = "\"";
  for (char c : value) out += c == '"' || c == '\\' ? std::string("\\") + c : std::string(1, c);
  return out + "\"";
}

// "[credential]", "[credential \"https://…\"]" and the old "[credential.https://…]".
bool is_credential_section(std::string_view header) {
  // Expects a trimmed line that starts with `[`, as is_header makes sure. The name is cut at the
  // first blank or bracket, so a quoted URL never enters the comparison and `[credentials]` does
  // not match.
  std::string name = ascii_lower(header.substr(1, header.find_first_of(" \t]") - 1));
  return name == "credential" || name.starts_with("credential.");
}

// A `helper = …` line of a section: its value; nothing for any other line.
std::optional<std::string> helper_of(std::string_view line) {
  line = trim(line);
  size_t end = line.find_first_of("= \t");
  if (ascii_lower(line.substr(0, end)) != "helper" || end == std::string_view::npos) return std::nullopt;
  auto eq = line.find('=', end);
  // Only blanks may stand between the name and the `=`. An empty value comes back as an empty
  // string, not as nothing: `helper =` is a helper line too, the one that clears git's list.
  if (eq == std::string_view::npos || !trim(line.substr(end, eq - end)).empty()) return std::nullopt;
  return config_value(line.substr(eq + 1));
}

// Each line keeps its newline, so joining the pieces gives the text back byte for byte; only the
// last may lack one. The views point into `text`, which must outlive them.
std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    auto end = text.find('\n');
    size_t take = end == std::string_view::npos ? text.size() : end + 1;
    lines.push_back(text.substr(0, take));
    text.remove_prefix(take);
  }
  return lines;
}

bool is_header(std::string_view line) { return trim(line).starts_with('['); }

// The shell words of a helper command, enough to find the program it runs.
std::string first_word(std::string_view command) {
  command = trim(command);
  std::string word;
  char quote = 0;
  for (char c : command) {
    if (quote) {
      if (c == quote) quote = 0;
      else word += c;
    } else if (c == '\'' || c == '"') quote = c;
    else if (c == ' ' || c == '\t') break;
    else word += c;
  }
  return word;
}

// When the file is a link, the path behind it is returned: a rename onto the link itself would
// replace the link and leave the real file unchanged.
std::optional<fs::path> resolved_target() {
  auto file = global_config_file();
  if (!file) return std::nullopt;
  std::error_code ec;
  if (!fs::is_symlink(*file, ec)) return file;
  auto target = fs::weakly_canonical(*file, ec);
  return ec ? file : std::optional<fs::path>(target);
}

// git's own way of writing its configuration: "<file>.lock" created exclusively (a git
// writing at the same moment then waits or fails, as we do for it), the old file's mode,
// flushed, renamed over the file.
std::expected<void, std::string> write_like_git(const fs::path& target, const std::string& text) {
  fs::path lock = target;
  lock += ".lock";
  std::error_code ec;
  fs::create_directories(target.parent_path(), ec);
  struct stat old{};
  bool existed = ::stat(target.c_str(), &old) == 0;
  SignalHold hold;  // between the lock file and the rename nothing may end us
  Fd fd;
  // Forty tries 50 ms apart wait about two seconds for another holder of the lock file. Any error
  // other than EEXIST ends the loop at once, since waiting would not cure it.
  for (int attempt = 0; attempt < 40; ++attempt) {
    fd = Fd(::open(lock.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
    if (fd || errno != EEXIST) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  std::string shown = home_relative(target.string());
  if (!fd)
    return std::unexpected("Could not write " + shown + ": " +
                           (errno == EEXIST ? "another program is writing it (" + lock.string() + " exists); try again"
                                            : system_error_text(errno)));
  // Takes the error by value, so the unlink cannot overwrite it before the message is built. The
  // lock file has to go on each failure, or later writers, git included, would find it and give
  // up.
  auto fail = [&](int err) -> std::expected<void, std::string> {
    ::unlink(lock.c_str());
    return std::unexpected("Could not write " + shown + ": " + system_error_text(err) + "; nothing was changed");
  };
  // The mode given to open is narrowed by the umask, so an existing file's permission bits are set
  // explicitly; otherwise a 0600 file could come back readable to others.
  if (existed && ::fchmod(fd.get(), old.st_mode & 07777) != 0) return fail(errno);
  if (int err = write_all(fd.get(), text.data(), text.size())) return fail(err);
  // The data must reach the disk before the rename, or a crash could leave the configuration's
  // name on an empty or partial file.
  if (::fsync(fd.get()) != 0) return fail(errno);
  fd.reset();
  if (::rename(lock.c_str(), target.c_str()) != 0) return fail(errno);
  return {};
}

struct Record {
  bool created_section = false, created_file = false;
};

std::optional<fs::path> record_path() {
  auto data = data_dir();
  return data ? std::optional<fs::path>(*data / kStateFile) : std::nullopt;
}

// A missing, oversized or unparsable record reads as both flags false, the cautious side:
// uninstall then leaves an emptied section header or file in place.
Record load_record() {
  Record r;
  auto path = record_path();
  auto text = path ? read_file_bounded(*path, 1 << 12) : std::unexpected(std::string());
  if (!text) return r;
  if (auto doc = parse_generic_json(*text); doc && doc->is_object()) {
    r.created_section = doc->value("createdSection", false);
    r.created_file = doc->value("createdConfigFile", false);
  }
  return r;
}

}  // namespace

std::string credential_helper_value(const fs::path& velmora) {
  auto on_path = find_program("velmora");
  std::error_code e1, e2;
  // Both paths are resolved first, so a link on PATH that leads to this program counts as the same
  // one. The leading `!` below makes git run the value as a shell command.
  bool same = on_path && fs::weakly_canonical(*on_path, e1) == fs::weakly_canonical(velmora, e2);
  return "!" + (same ? std::string("velmora") : shell_word(velmora.native())) + " credential";
}

bool is_velmora_helper(std::string_view value) {
  value = trim(value);
  if (value.starts_with('!')) value.remove_prefix(1);
  constexpr std::string_view kVerb = " credential";
  if (!value.ends_with(kVerb)) return false;
  // `!'/opt/my app/velmora' credential` loses its `!` and its verb, first_word strips the quotes,
  // and the file name left is `velmora`. Comparing only that name still recognises a helper
  // installed from another folder.
  std::string program = first_word(value.substr(0, value.size() - kVerb.size()));
  return !program.empty() && fs::path(program).filename() == "velmora";
}

bool is_gh_helper(std::string_view value) { return value.find("auth git-credential") != std::string_view::npos; }

// Running this on its own result changes nothing, which lets install skip the write. With `helper
// =` followed by gh's line, the first run puts ours between them; on the second, ours sets
// `previous_ours` just before gh's line, so none is added.
HelperEdit insert_credential_helper(std::string_view text, std::string_view value) {
  const std::string ours = "\thelper = " + config_quote(value) + "\n";
  HelperEdit edit;
  bool in_credential = false, previous_ours = false, any_ours = false, inserted = false;
  for (std::string_view line : lines_of(text)) {
    if (is_header(line)) {
      in_credential = is_credential_section(trim(line));
      previous_ours = false;
    } else if (auto helper = in_credential ? helper_of(line) : std::nullopt) {
      bool velmora = is_velmora_helper(*helper);
      any_ours = any_ours || velmora;
      if (is_gh_helper(*helper) && !previous_ours) {
        edit.text += ours;
        inserted = true;
      }
      // Set by every helper line, so an empty `helper =` after ours clears it: git has dropped
      // ours from its list by then, and a gh line that follows needs it again.
      previous_ours = velmora;
    }
    edit.text += line;
  }
  // Reached only without a gh line to precede and without a helper of ours anywhere.
  if (!inserted && !any_ours) {
    edit.text = "[credential]\n" + ours + std::string(text);
    edit.created_section = true;
  }
  return edit;
}

std::string remove_credential_helper(std::string_view text, bool created_section) {
  std::string out;
  bool in_credential = false, header_pending = false;
  size_t header_at = 0;
  for (std::string_view line : lines_of(text)) {
    if (is_header(line)) {
      in_credential = is_credential_section(trim(line));
      // The section install made, now empty again: it goes with its last line.
      if (header_pending) out.erase(header_at);
      header_pending = false;
      // The comparison is exact because this is the very line insert_credential_helper writes; a
      // header with a URL or a comment is kept. `header_at` remembers where it starts in `out`, so
      // that erasing from there removes just the header.
      if (created_section && line == "[credential]\n") {
        header_pending = true;
        header_at = out.size();
      }
      out += line;
      continue;
    }
    if (auto helper = in_credential ? helper_of(line) : std::nullopt; helper && is_velmora_helper(*helper)) continue;
    // Any line that stays, even a blank or a comment, means the section holds something else, so
    // its header stays as well.
    header_pending = false;
    out += line;
  }
  if (header_pending) out.erase(header_at);
  return out;
}

std::expected<CredentialHelperState, std::string> credential_helper_state_from(const GlobalConfig& global) {
  CredentialHelperState s;
  if (auto file = global_config_file()) s.file = *file;
  for (const auto& e : global.read) {
    if (!e.key.starts_with("credential.") || !e.key.ends_with(".helper")) continue;
    if (is_gh_helper(e.value)) s.gh_helper = true;
    if (!is_velmora_helper(e.value)) continue;
    // "credential.helper" asks it for every host, "credential.<url>.helper" for that URL.
    s.places.push_back(e.key == "credential.helper" ? "" : e.key.substr(11, e.key.size() - 18));
  }
  s.installed = !s.places.empty();
  return s;
}

std::expected<CredentialHelperState, std::string> credential_helper_state() {
  auto global = read_global_config();
  if (!global) return std::unexpected(global.error());
  return credential_helper_state_from(*global);
}

std::optional<std::string> credential_install_refusal() {
  if (!find_program("gh"))
    return "The GitHub CLI (gh) is not installed: velmora credential answers git with gh's token for the account a "
           "push asks for, so without gh it has nothing to give. Install gh 2.40 or later and sign in to each account "
           "with gh auth login";
  if (auto read_only = global_config_read_only())
    return "Cannot turn on velmora credential: the global git configuration " + *read_only +
           ", so another program manages it; nothing was changed. Add `helper = !velmora credential` to its "
           "[credential] section there, before gh's helper";
  return std::nullopt;
}

std::expected<CredentialHelperState, std::string> install_credential_helper(const fs::path& velmora) {
  auto lock = acquire_config_lock();
  if (!lock) return std::unexpected(lock.error());
  if (auto refused = credential_install_refusal()) return std::unexpected(*refused);
  // git must be able to read it: a file it cannot parse is not edited blind.
  if (auto global = read_global_config(); !global) return std::unexpected(global.error());
  auto target = resolved_target();
  if (!target) return std::unexpected(std::string("Cannot find the home folder"));
  std::error_code ec;
  bool exists = fs::exists(*target, ec);
  std::string text;
  if (exists) {
    auto read = read_file_bounded(*target, kMaxConfigBytes);
    if (!read) return std::unexpected(read.error());
    text = std::move(*read);
  }
  HelperEdit edit = insert_credential_helper(text, credential_helper_value(velmora));
  if (edit.text != text) {
    Record before = load_record();
    // Flags from an earlier install are kept: on a second run the file exists because the first
    // made it, and `!exists` alone would forget that.
    OrderedJson record{{"createdSection", before.created_section || edit.created_section},
                       {"createdConfigFile", before.created_file || !exists}};
    auto path = record_path();
    if (!path) return std::unexpected(std::string("Cannot find the data folder"));
    // The record first: a file changed without it could not be given back whole.
    if (auto saved = write_atomic(*path, dump_compact(record)); !saved) return std::unexpected(saved.error());
    if (auto written = write_like_git(*target, edit.text); !written) return std::unexpected(written.error());
  }
  return credential_helper_state();
}

std::expected<CredentialHelperState, std::string> uninstall_credential_helper() {
  auto lock = acquire_config_lock();
  if (!lock) return std::unexpected(lock.error());
  auto target = resolved_target();
  if (!target) return std::unexpected(std::string("Cannot find the home folder"));
  std::error_code ec;
  Record record = load_record();
  if (fs::exists(*target, ec)) {
    auto text = read_file_bounded(*target, kMaxConfigBytes);
    if (!text) return std::unexpected(text.error());
    std::string restored = remove_credential_helper(*text, record.created_section);
    if (restored != *text) {
      // Checked only once there is a line to take out, so a read-only configuration without our
      // helper does not make uninstall fail.
      if (auto read_only = global_config_read_only())
        return std::unexpected("Cannot turn off velmora credential: the global git configuration " + *read_only +
                               "; nothing was changed");
      // A file that was already there before install is written back even when empty; only one
      // that install created is deleted.
      if (restored.empty() && record.created_file) {
        if (!fs::remove(*target, ec) && ec) return std::unexpected("Could not remove " + target->string() + ": " + ec.message());
      } else if (auto written = write_like_git(*target, restored); !written) {
        return std::unexpected(written.error());
      }
    }
  }
  // Dropped last: every failure above returns first and leaves the record for another try.
  if (auto path = record_path()) fs::remove(*path, ec);
  return credential_helper_state();
}

OrderedJson to_json(const CredentialHelperState& s) {
  OrderedJson j = OrderedJson::object();
  j["installed"] = s.installed;
  j["file"] = s.file.string();
  j["places"] = s.places;
  j["ghHelper"] = s.gh_helper;
  return j;
}

}  // namespace velmora

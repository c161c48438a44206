/*
 * Lists the keys in the SSH agent and pairs them with the public key files in ~/.ssh. agent_keys
 * runs ssh-add and leaves the verdict on its exit code and output to read_agent_listing;
 * list_agent_keys reads the files only if that succeeded, and matches the two by key blob. to_json
 * turns the result, failure included, into JSON.
 */
#include "ssh_agent.hpp"

#include <algorithm>
#include <cstdlib>

#include "base/paths.hpp"
#include "base/process.hpp"
#include "base/read_file.hpp"
#include "base/utf8.hpp"
#include "validate.hpp"

namespace velmora {

namespace fs = std::filesystem;

namespace {

// A public key's file is one line; an RSA key of the largest size is under 3 KB.
constexpr size_t kMaxPublicKeyFile = 64 * 1024;
// ~/.ssh rarely holds more than a few keys; a folder of thousands is not read through.
constexpr size_t kMaxPublicKeyFiles = 200;

std::string first_line(std::string_view text) {
  text = trim(text);
  return std::string(text.substr(0, text.find('\n')));
}

}  // namespace

std::expected<std::vector<SshPublicKey>, std::string> read_agent_listing(int exit_code, std::string_view out,
                                                                         std::string_view err,
                                                                         std::string_view socket) {
  std::string said = utf8_lossy(first_line(err.empty() ? out : err));
  // ssh-add also exits with 1 when the agent is merely empty. That is a valid answer, so it must
  // be caught before the general failure below.
  if (exit_code == 1 && (out.find("has no identities") != std::string_view::npos ||
                         err.find("has no identities") != std::string_view::npos))
    return std::vector<SshPublicKey>{};
  if (exit_code == 2)
    return std::unexpected("the SSH agent at " + utf8_lossy(socket) + " does not answer" +
                           (said.empty() ? "" : " (" + said + ")"));
  if (exit_code != 0)
    return std::unexpected("ssh-add -L failed" + (said.empty() ? "" : ": " + said));
  std::vector<SshPublicKey> keys;
  while (!out.empty()) {
    size_t end = out.find('\n');
    // A line that does not parse is skipped, so one unknown entry does not cost the rest of the
    // list.
    if (auto key = parse_ssh_public_key(out.substr(0, end))) keys.push_back(std::move(*key));
    // A last line without a newline gives npos, and npos + 1 would wrap to 0: nothing would be
    // removed and the loop would never end.
    out.remove_prefix(end == std::string_view::npos ? out.size() : end + 1);
  }
  return keys;
}

std::expected<std::vector<SshPublicKey>, std::string> agent_keys() {
  const char* socket = std::getenv("SSH_AUTH_SOCK");
  // Checked before ssh-add is started, so an unset or empty variable gets its own message.
  if (!socket || !*socket) return std::unexpected("SSH_AUTH_SOCK is not set");
  auto r = run_process({"ssh-add", "-L"});
  if (!r) return std::unexpected("ssh-add could not be run: " + r.error());
  return read_agent_listing(r->exit_code, r->out, r->err, socket);
}

bool holds_key(const std::vector<SshPublicKey>& keys, const SshPublicKey& key) {
  // Only the blob identifies a key; the comment may differ between the agent and a file.
  return std::ranges::any_of(keys, [&](const SshPublicKey& k) { return k.blob == key.blob; });
}

std::expected<SshPublicKey, std::string> read_public_key_file(const fs::path& file) {
  auto text = read_file_bounded(file, kMaxPublicKeyFile);
  if (!text) return std::unexpected("cannot be read: " + text.error());
  if (text->size() > kMaxPublicKeyFile) return std::unexpected("is not an SSH public key: it is too large");
  auto key = parse_ssh_public_key(first_line(*text));
  if (!key) return std::unexpected("is not an SSH public key: " + key.error());
  return key;
}

AgentListing list_agent_keys() {
  AgentListing listing;
  auto keys = agent_keys();
  if (!keys) {
    listing.error = keys.error();
    return listing;
  }
  // The .pub files of ~/.ssh, in name order, each read once.
  std::vector<std::pair<std::string, SshPublicKey>> files;
  if (auto home = home_dir()) {
    std::vector<fs::path> paths;
    std::error_code ec;
    // A missing or unreadable ~/.ssh just ends the loop, and the agent's keys are still listed,
    // without files. The limit counts .pub files before sorting, so past 200 the directory's own
    // order decides which are kept.
    for (fs::directory_iterator it(*home / ".ssh", ec), end; !ec && it != end && paths.size() < kMaxPublicKeyFiles;
         it.increment(ec))
      if (it->path().extension() == ".pub") paths.push_back(it->path());
    std::ranges::sort(paths);
    for (const auto& path : paths) {
      std::string shown = "~/.ssh/" + utf8_lossy(path.filename().native());
      // A name the profile could not store is no use offering.
      if (!validate_ssh_key_path(shown)) continue;
      // Files that cannot be read or parsed are left out without an error, as they only add a name
      // to a key.
      if (auto key = read_public_key_file(path)) files.emplace_back(std::move(shown), std::move(*key));
    }
  }
  for (auto& key : *keys) {
    AgentKey entry{std::move(key), std::nullopt};
    // The search uses entry.key because the key has been moved there. If two files hold the same
    // key, the first in name order wins.
    auto file = std::ranges::find_if(files, [&](const auto& f) { return f.second.blob == entry.key.blob; });
    if (file != files.end()) entry.pub_file = file->first;
    listing.keys.push_back(std::move(entry));
  }
  return listing;
}

OrderedJson to_json(const AgentListing& listing) {
  OrderedJson keys = OrderedJson::array();
  for (const auto& [key, pub_file] : listing.keys) {
    OrderedJson j = OrderedJson::object();
    j["type"] = key.type;
    j["comment"] = key.comment;
    j["publicKey"] = public_key_text(key);
    j["signingKey"] = literal_signing_key(key);
    j["pubFile"] = pub_file ? OrderedJson(*pub_file) : OrderedJson();
    keys.push_back(std::move(j));
  }
  OrderedJson j = OrderedJson::object();
  // An empty agent is still available, with no error and an empty list; only a failed query makes
  // this false.
  j["available"] = !listing.error;
  j["error"] = listing.error ? OrderedJson(*listing.error) : OrderedJson();
  j["keys"] = std::move(keys);
  return j;
}

}  // namespace velmora

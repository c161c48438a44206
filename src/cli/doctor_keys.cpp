/*
 * Each check looks at the machine and appends results to the caller's Checks; a failed result is
 * recorded and the run goes on. check_keys walks the profiles with one Agent shared between them,
 * and check_keys_of sends each key by its form: a private key file to the tests of type and mode,
 * a .pub file or a key:: literal to a lookup among the agent's keys. A key that is set ends in one
 * result, whichever way it goes. The checks of git, ssh and the signing programs run or look up
 * the program instead, and check_git's return value tells the caller whether git could be started.
 */
#include "cli/doctor_keys.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <set>

#include "base/os_error.hpp"
#include "base/paths.hpp"
#include "base/process.hpp"
#include "base/utf8.hpp"
#include "identity.hpp"
#include "ssh_agent.hpp"
#include "validate.hpp"

namespace velmora {

namespace fs = std::filesystem;

namespace {

std::string octal_mode(mode_t mode) {
  char buf[8];
  // The mask drops the file type bits and keeps the permissions with setuid, setgid and sticky:
  // 0100644 becomes "0644". At most four digits are left, so the buffer has room.
  std::snprintf(buf, sizeof buf, "%04o", static_cast<unsigned>(mode & 07777));
  return buf;
}

// {major, minor} of "git version 2.39.5".
std::pair<int, int> git_version(std::string_view text) {
  // The zeros stay when the text has another form, so a version that cannot be read compares as
  // older than any required one in check_git.
  int major = 0, minor = 0;
  std::sscanf(std::string(text).c_str(), "git version %d.%d", &major, &minor);
  return {major, minor};
}

// A private key: there, readable, and closed to everybody else (ssh refuses it otherwise).
void check_private_key(Checks& c, const Profile& p, const char* check, const std::string& what, const fs::path& key) {
  // stat follows symbolic links, so type and mode are those of the file linked to. The branches go
  // from missing to wrong type to unreadable to too open, and only the first that applies is
  // reported.
  struct stat st {};
  if (::stat(key.c_str(), &st) != 0) {
    // The folder rules are written without the key then: who commits is right, how it
    // pushes is not.
    bool folders = std::string_view(check) == "ssh-key" && p.directories && !p.directories->empty();
    // Only a missing SSH key of a profile with folders gets this addition; for a signing key, or a
    // profile without folders, it stays empty.
    std::string meaning = folders ? "; its folders still commit as \"" + std::string(trim(p.name)) +
                                        "\", but pushes from them use your default SSH keys"
                                  : "";
    c.add(CheckStatus::Fail, check, &p, quoted(p) + ": " + what + " " + key.string() + " does not exist" + meaning,
          "Point the profile at the key file, or create it with ssh-keygen");
  } else if (!S_ISREG(st.st_mode)) {
    c.add(CheckStatus::Fail, check, &p, quoted(p) + ": " + what + " " + key.string() + " is not a file",
          "Point the profile at the key file");
  } else if (::access(key.c_str(), R_OK) != 0) {
    c.add(CheckStatus::Fail, check, &p, quoted(p) + ": " + what + " " + key.string() + " cannot be read: " +
          system_error_text(errno), "Make it readable for yourself: chmod 600 " + key.string());
  } else if ((st.st_mode & 077) != 0) {
    // 077 covers every permission of group and others: 0640 leaves 040 and fails, while 0600 and
    // 0400 leave 0 and pass.
    c.add(CheckStatus::Fail, check, &p,
          quoted(p) + ": " + what + " " + key.string() + " is open to others (mode " + octal_mode(st.st_mode) +
              "); ssh refuses such keys",
          "chmod 600 " + key.string());
  } else {
    c.add(CheckStatus::Pass, check, &p, quoted(p) + ": " + what + " " + key.string() + " is private");
  }
}

// The agent is asked once a run, and only when a key lives there.
struct Agent {
  // Two layers: an empty optional means the agent was not asked yet, while an error inside it is
  // an answer too. A failed question is therefore kept and not put again for the next key.
  std::optional<std::expected<std::vector<SshPublicKey>, std::string>> answer;
  const std::expected<std::vector<SshPublicKey>, std::string>& keys() {
    if (!answer) answer = agent_keys();
    // The reference points into this object, so it must not outlive the Agent that check_keys
    // holds.
    return *answer;
  }
};

// A key whose private half only the agent has: a "key::" key, or a public key file.
void check_in_agent(Checks& c, const Profile& p, const char* check, const std::string& subject,
                    const SshPublicKey& key, Agent& agent) {
  const auto& keys = agent.keys();
  if (!keys) {
    // This hangs on the wording of agent_keys' error: its first words decide between advice to
    // install the client and advice to start the agent. Whoever changes that text must change it
    // here too.
    bool no_ssh_add = keys.error().starts_with("ssh-add could not be run");
    c.add(CheckStatus::Fail, check, &p, quoted(p) + ": " + subject + " is for the SSH agent, but " + keys.error(),
          no_ssh_add ? "Install OpenSSH's client (on Debian and Ubuntu: sudo apt install openssh-client)"
                     : "Start the SSH agent or the password manager that holds the key, and set SSH_AUTH_SOCK to "
                       "its socket in the session Velmora and git run in");
  } else if (holds_key(*keys, key)) {
    c.add(CheckStatus::Pass, check, &p, quoted(p) + ": " + subject + " is held by the SSH agent");
  } else {
    c.add(CheckStatus::Fail, check, &p, quoted(p) + ": the SSH agent does not hold " + subject,
          "Add the key to the agent (ssh-add PRIVATE_KEY_FILE), or unlock the password manager that holds it");
  }
}

// A public key file: no secret to guard, so only whether the agent holds its key.
void check_public_key_file(Checks& c, const Profile& p, const char* check, const std::string& what,
                           const fs::path& file, Agent& agent) {
  // The error text is put straight after the path in the message, so it has to read as the rest of
  // that sentence.
  auto key = read_public_key_file(file);
  if (!key)
    c.add(CheckStatus::Fail, check, &p, quoted(p) + ": " + what + " " + file.string() + " " + key.error(),
          "Point the profile at your SSH public key (a .pub file)");
  else
    check_in_agent(c, p, check, what + " " + file.string(), *key, agent);
}

void check_keys_of(Checks& c, const Profile& p, Agent& agent) {
  // A key that is unset, empty or only blanks counts as no key and gives no result. The signing
  // key further down is looked at either way.
  std::string ssh_key(trim(p.ssh_key.value_or("")));
  if (!ssh_key.empty()) {
    // A .pub file given to ssh (-i with IdentitiesOnly) picks the agent's key of that name.
    fs::path key = expand_user_path(ssh_key);
    struct stat st {};
    // A .pub path that is missing or is not a regular file fails this test and goes to
    // check_private_key, whose first two branches report just that.
    if (key.extension() == ".pub" && ::stat(key.c_str(), &st) == 0 && S_ISREG(st.st_mode))
      check_public_key_file(c, p, "ssh-key", "SSH key", key, agent);
    else
      check_private_key(c, p, "ssh-key", "SSH key", key);
  }

  std::string mode(trim(p.signing_mode.value_or("")));
  std::string signing(trim(p.signing_key.value_or("")));
  // Only SSH signing names a key that can be checked here. For gpg, check_signing_programs looks
  // at the program alone.
  if (mode != "ssh" || signing.empty()) return;
  if (is_literal_signing_key(signing)) {
    // Five characters are the length of "key::", so the parser gets the type, the blob and the
    // comment that follow it.
    auto key = parse_ssh_public_key(signing.substr(5));
    if (!key) {
      c.add(CheckStatus::Fail, "signing-key", &p, quoted(p) + ": its key:: signing key is not valid: " + key.error(),
            "Copy the key again from ssh-add -L, with key:: before it");
      return;
    }
    // When no fingerprint can be made, the whole blob is shown instead, so that the message still
    // tells which key is meant.
    std::string shown = key_fingerprint(*key);
    std::string subject = "signing key " + key->type + " " + (shown.empty() ? key->blob : shown) +
                          (key->comment.empty() ? "" : " (" + key->comment + ")");
    return check_in_agent(c, p, "signing-key", subject, *key, agent);
  }
  // "ssh" signing names the public key; its private half, when it sits beside it, must be
  // as closed as any private key. A public key may be read by anyone.
  fs::path key = expand_user_path(signing);
  // Without the .pub extension the file is held to the rules of a private key: a mode of 0644
  // fails here, though it would be fine for a public key.
  if (key.extension() != ".pub") return check_private_key(c, p, "signing-key", "signing key", key);
  if (::access(key.c_str(), R_OK) != 0) {
    c.add(CheckStatus::Fail, "signing-key", &p,
          quoted(p) + ": signing key " + key.string() + " " +
              (errno == ENOENT ? "does not exist" : "cannot be read: " + system_error_text(errno)),
          "Point the profile at your SSH public key (a .pub file)");
    return;
  }
  // replace_extension without an argument removes the last extension, so "id_work.pub" gives
  // "id_work". It changes the path in place, hence the copy: key is still needed for the agent's
  // branch.
  fs::path private_half = fs::path(key).replace_extension();
  std::error_code ec;
  // A private half on disk settles the matter without asking the agent. With ec, a lookup that
  // fails counts as not there instead of throwing, and the agent is asked.
  if (fs::exists(private_half, ec)) check_private_key(c, p, "signing-key", "signing key", private_half);
  else check_public_key_file(c, p, "signing-key", "signing key", key, agent);
}

}  // namespace

// False when there is no git to run.
bool check_git(Checks& c, const std::vector<Profile>& profiles) {
  auto r = run_process({"git", "--version"});
  if (!r) {
    c.add(CheckStatus::Fail, "git", nullptr, "git was not found on PATH",
          "Install git (on Debian and Ubuntu: sudo apt install git)");
    return false;
  }
  if (r->exit_code != 0) {
    // git reads the global configuration before anything, even for its version: the line
    // about the configuration says what is wrong.
    c.add(CheckStatus::Warn, "git", nullptr, "git is there but would not tell its version: " + first_line(r->err));
    // True although the result is a warning: git could be started, and that is all the return
    // value says.
    return true;
  }
  std::string version = first_line(r->out);
  auto [major, minor] = git_version(version);
  bool remotes = std::ranges::any_of(profiles, [](const Profile& p) { return p.remotes && !p.remotes->empty(); });
  // The second limit counts only when some profile has remote addresses: 2.34 passes without them
  // and fails with them, 2.29 fails in both cases. A major version above 2 passes both tests,
  // whatever its minor number.
  if (major < 2 || (major == 2 && minor < 30))
    c.add(CheckStatus::Fail, "git", nullptr, version + " is too old: Velmora needs git 2.30 or later",
          "Install a newer git");
  else if (remotes && major == 2 && minor < 36)
    c.add(CheckStatus::Fail, "git", nullptr,
          version + " cannot evaluate rules by remote address: they need git 2.36 or later",
          "Install a newer git, or remove the remote addresses from the profiles");
  else
    c.add(CheckStatus::Pass, "git", nullptr, version);
  return true;
}

void check_ssh(Checks& c, const std::vector<Profile>& profiles) {
  auto r = run_process({"ssh", "-V"});
  if (r && r->exit_code == 0) {
    // OpenSSH prints its version to standard error, so that is read first and standard output only
    // when it is empty.
    std::string line = first_line(r->err.empty() ? r->out : r->err);
    // The part after the first comma names the crypto library and is dropped. Without a comma find
    // gives npos, and substr keeps the whole line.
    c.add(CheckStatus::Pass, "ssh", nullptr, "ssh " + line.substr(0, line.find(',')));
    return;
  }
  // Decides how bad a missing ssh is: a failure once one profile has an SSH key, otherwise a
  // warning. Signing keys do not count here.
  bool needed = std::ranges::any_of(profiles, [](const Profile& p) { return !trim(p.ssh_key.value_or("")).empty(); });
  c.add(needed ? CheckStatus::Fail : CheckStatus::Warn, "ssh", nullptr,
        needed ? "ssh was not found on PATH, and profiles use SSH keys" : "ssh was not found on PATH",
        "Install OpenSSH's client (on Debian and Ubuntu: sudo apt install openssh-client)");
}

void check_keys(Checks& c, const std::vector<Profile>& profiles) {
  // Stands outside the loop so that one answer of the agent serves all profiles.
  Agent agent;
  for (const auto& p : profiles) check_keys_of(c, p, agent);
}

// A profile with its own signing program gets a result of its own. The others share git's setting,
// which is looked up once for gpg and once for ssh.
void check_signing_programs(Checks& c, const std::vector<Profile>& profiles, const ConfigMap& global) {
  std::set<std::string> seen;
  for (const auto& p : profiles) {
    std::string mode(trim(p.signing_mode.value_or("")));
    if (mode != "gpg" && mode != "ssh") continue;
    // A profile's own program is what its activation writes: git's setting is not its concern.
    if (std::string own(trim(p.signing_program.value_or(""))); !own.empty()) {
      // The lookup uses the expanded path, the failure message the text as the profile has it. A
      // name without a slash is reported as missing on PATH, a path as one that cannot be run.
      std::string program = expand_user_path(own);
      if (auto found = find_program(program))
        c.add(CheckStatus::Pass, "signing-program", &p,
              quoted(p) + ": its signing program " + found->string() + " is there");
      else
        c.add(CheckStatus::Fail, "signing-program", &p,
              quoted(p) + ": its signing program " + own + " was not found" +
                  (own.find('/') == std::string::npos ? " on PATH" : " or cannot be run"),
              "Install it, or point the profile's signing program at it (velmora edit \"" +
                  std::string(trim(p.name)) + "\" --signing-program PATH)");
      continue;
    }
    // insert tells whether the mode is new: three profiles that sign with gpg give one result, and
    // a failure names the first of them. A profile with its own program has left the loop body
    // before this line, so it does not use up the check for the others.
    if (!seen.insert(mode).second) continue;
    const char* key = mode == "gpg" ? "gpg.program" : "gpg.ssh.program";
    std::string configured = map_get(global, key);
    // An empty setting counts as unset and gives way to git's default program for the mode.
    std::string program = configured.empty() ? (mode == "gpg" ? "gpg" : "ssh-keygen") : configured;
    if (auto found = find_program(program)) {
      c.add(CheckStatus::Pass, "signing-program", nullptr,
            "Signing with " + mode + ": " + found->string() + " is there");
    } else if (!configured.empty()) {
      // Installing anything would not help: git runs what the setting names.
      c.add(CheckStatus::Fail, "signing-program", &p,
            "Signing with " + mode + ": " + key + " names " + configured + ", which was not found, and " + quoted(p) +
                " signs with " + mode,
            "Point " + std::string(key) + " at the program (git config --global " + key +
                " PATH), or remove it to use the default: git config --global --unset " + key);
    } else {
      // Reached only when the default program is missing, so installing the package is the right
      // advice here.
      c.add(CheckStatus::Fail, "signing-program", &p,
            "Signing with " + mode + ": " + program + " was not found, and " + quoted(p) + " signs with " + mode,
            mode == "gpg" ? "Install GnuPG (on Debian and Ubuntu: sudo apt install gnupg)"
                          : "Install OpenSSH's client (on Debian and Ubuntu: sudo apt install openssh-client)");
    }
  }
}

}  // namespace velmora

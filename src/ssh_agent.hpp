// What the SSH agent holds: ssh-agent, gpg-agent or a password manager answering on
// SSH_AUTH_SOCK, whose private keys never touch the disk. Asked with `ssh-add -L`, keys
// compared by their public key alone; and the .pub files in ~/.ssh that go with them.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "models.hpp"
#include "ssh_public_key.hpp"

namespace velmora {

// The agent's keys, or why no agent could be asked: "SSH_AUTH_SOCK is not set", "the SSH
// agent at … does not answer (…)", ssh-add missing. An agent with no keys is an empty list.
std::expected<std::vector<SshPublicKey>, std::string> agent_keys();

// What `ssh-add -L` answered, read: exit 0 lists a key a line (lines of types git cannot
// sign with are left out), 1 with "The agent has no identities." is none, 2 is an agent
// that does not answer at `socket`.
std::expected<std::vector<SshPublicKey>, std::string> read_agent_listing(int exit_code, std::string_view out,
                                                                         std::string_view err,
                                                                         std::string_view socket);

// By the key itself: types and comments may be written differently.
bool holds_key(const std::vector<SshPublicKey>& keys, const SshPublicKey& key);

// The key of a .pub file (its first line), or what is wrong with it: "cannot be read: …",
// "is not an SSH public key: …".
std::expected<SshPublicKey, std::string> read_public_key_file(const std::filesystem::path& file);

// The list_agent_keys command: each key the agent holds, with the .pub file of ~/.ssh that
// holds the same key ("~/.ssh/id_x.pub"), when there is one a profile can name.
struct AgentKey {
  SshPublicKey key;
  std::optional<std::string> pub_file;
};
struct AgentListing {
  std::optional<std::string> error;  // no agent reachable: why
  std::vector<AgentKey> keys;
};
AgentListing list_agent_keys();
OrderedJson to_json(const AgentListing& listing);

}  // namespace velmora

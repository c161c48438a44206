// What `git config --show-origin --null --list` prints for the global configuration and the
// files it includes: whatever the bytes, the reading keeps every entry in order with the
// value git ends up with, and what is read back after an activation never crashes.
#include "activation.hpp"
#include "fuzz.hpp"
#include "git.hpp"
#include "identity.hpp"

using namespace velmora;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto text = fuzz::as_text(data, size);
  GlobalConfig config = global_config_from(text);
  FUZZ_CHECK(config.entries.size() <= config.read.size());
  for (const auto& e : config.read) FUZZ_CHECK(config.map.contains(e.key));
  if (!config.read.empty()) FUZZ_CHECK(config.map.at(config.read.back().key) == config.read.back().value);
  for (const auto& o : overridden_settings(config, profile_keys())) FUZZ_CHECK(config.map.at(o.key) == o.value);
  (void)identity_overrides(config);
  (void)active_profile_from(config.map);
  ConfigWrites writes = {{.op = ConfigWrite::Op::Set, .key = "user.email", .value = "a@x"}};
  if (auto said = activation_overridden("Ana", writes, config)) FUZZ_CHECK(said->starts_with("Profile \"Ana\""));
  return 0;
}

// libsodium, opened the first time a signature is checked or an SSH public key read: only
// an update or an agent's key needs it, and linking it would load it into every start of
// the window program.
#pragma once

#include <sodium.h>

#include <expected>
#include <string>

namespace velmora {

struct SodiumApi {
  decltype(&sodium_init) init;
  decltype(&sodium_base642bin) base642bin;
  decltype(&sodium_bin2base64) bin2base64;
  decltype(&crypto_hash_sha256) hash_sha256;
  decltype(&crypto_generichash_init) generichash_init;
  decltype(&crypto_generichash_update) generichash_update;
  decltype(&crypto_generichash_final) generichash_final;
  decltype(&crypto_sign_verify_detached) sign_verify_detached;
};

// The library, opened and initialised once for the whole process.
std::expected<const SodiumApi*, std::string> sodium_api();

}  // namespace velmora

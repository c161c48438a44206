/*
 * Loads libsodium at run time, fills the SodiumApi table with its functions and starts it;
 * sodium_api() hands out that table through load_once.
 */
#include "update/sodium_api.hpp"

#include "update/dl.hpp"

namespace velmora {

namespace {

std::expected<SodiumApi, std::string> open_sodium() {
  auto api = load_functions<SodiumApi>("libsodium.so.23", "libsodium", [](FunctionFinder& find, SodiumApi& api) {
    find(api.init, "sodium_init");
    find(api.base642bin, "sodium_base642bin");
    find(api.bin2base64, "sodium_bin2base64");
    find(api.hash_sha256, "crypto_hash_sha256");
    find(api.generichash_init, "crypto_generichash_init");
    find(api.generichash_update, "crypto_generichash_update");
    find(api.generichash_final, "crypto_generichash_final");
    find(api.sign_verify_detached, "crypto_sign_verify_detached");
  });
  // sodium_init answers 0 on the first start and 1 when already started, so only a negative value
  // is a failure.
  if (api && api->init() < 0) return std::unexpected("libsodium could not start");
  return api;
}

}  // namespace

std::expected<const SodiumApi*, std::string> sodium_api() { return load_once<SodiumApi, open_sodium>(); }

}  // namespace velmora

#include "lib.hpp"

#include <cstdio>
#include <iostream>

#include "migrate.hpp"
#include "models.hpp"
#include "storage.hpp"

namespace velmora {

// Until the window exists: run the data steps of start-up, then print the stored list.
int run(int, char**) {
  if (auto m = migrate_from_electron_if_needed(); !m) std::cerr << "Migration warning: " << m.error() << "\n";
  if (auto e = ensure_initial_profile(); !e) std::cerr << "Initial profile warning: " << e.error() << "\n";
  auto profiles = load_profiles();
  if (!profiles) {
    std::cerr << profiles.error() << "\n";
    return 1;
  }
  std::cout << profiles_to_text(*profiles) << "\n";
  return 0;
}

}  // namespace velmora

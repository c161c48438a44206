// For tests of what answers on the session bus from the default main context.
#pragma once

#include <glib.h>

#include <chrono>
#include <functional>

namespace velmora::testing {

// Runs the default main context, where the code under test answers, until `done` or the
// time is up.
inline bool spin_until(const std::function<bool()>& done,
                       std::chrono::milliseconds limit = std::chrono::milliseconds(5000)) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    g_main_context_iteration(nullptr, FALSE);
    g_usleep(1000);
  }
  return true;
}

}  // namespace velmora::testing

// One running instance per user. The first launch holds a lock file and listens on a
// Unix-domain socket beside it; a later launch finds the lock taken, asks the running
// instance over the socket to show itself and ends. Needs neither a session bus nor a
// display, so it behaves the same on every desktop and in a bare X session.
//
// Folder: $XDG_RUNTIME_DIR/com.tarnwick.velmora, else /tmp/velmora-<uid>; either must be a
// real folder owned by the user and closed to everybody else.
#pragma once

#include <chrono>
#include <expected>
#include <filesystem>
#include <functional>
#include <string>

#include "fd.hpp"

namespace velmora {

std::expected<std::filesystem::path, std::string> instance_dir();

// Move-only: one owner holds the lock and the listening socket, and lets go of them once.
struct InstanceClaim {
  bool primary = false;  // false: the running instance took the hand-over; end quietly
  Fd lock;
  Fd listener;
  std::filesystem::path socket;
};

// Becomes the running instance or hands over to it. `patience` bounds the wait for a
// running instance that holds the lock but does not answer yet (it may be starting).
std::expected<InstanceClaim, std::string> claim_instance(const std::filesystem::path& dir,
                                                         std::chrono::milliseconds patience);

// Serves hand-overs on the GLib main loop: `second_launch` runs on the main thread once per
// later launch, after that launch got its answer.
void serve_hand_overs(const InstanceClaim& claim, std::function<void()> second_launch);

// Closes the socket and the lock (before a restart or at the end). Safe to call twice.
void release_instance(InstanceClaim& claim);

}  // namespace velmora

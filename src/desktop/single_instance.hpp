// One running instance per user. The first launch holds a lock file and listens on a
// Unix-domain socket beside it (instance_socket.hpp); a later launch finds the lock taken,
// asks the running instance over the socket to show itself and ends. The terminal's
// `velmora use` tells it over the same socket what it activated. Needs neither a session
// bus nor a display, so it behaves the same on every desktop and in a bare X session.
#pragma once

#include <chrono>
#include <expected>
#include <filesystem>
#include <functional>
#include <string>

#include "base/fd.hpp"
#include "desktop/instance_socket.hpp"

namespace velmora {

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

// The claim of the image before an exec, which kept its lock and listening socket open
// for this one (their descriptors). On failure, claim the usual way.
std::expected<InstanceClaim, std::string> adopt_instance(const std::filesystem::path& dir, int lock, int listener);

// What the running instance is asked; each runs on the main thread after the asker got
// its answer.
struct HandOverHandlers {
  std::function<void()> second_launch;
  std::function<void(std::string profile_name)> activated;
};

// Serves requests on the GLib main loop, from processes of this same user only.
void serve_hand_overs(const InstanceClaim& claim, HandOverHandlers handlers);

// Closes the socket and the lock (before a restart or at the end). Safe to call twice.
void release_instance(InstanceClaim& claim);

}  // namespace velmora

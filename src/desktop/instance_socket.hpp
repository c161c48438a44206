// The running window's socket, as every program of the user reaches it: where it lives, the
// messages it takes, and the client side. Needs no GLib, so `velmora` itself can tell a
// running window what it did without loading a GUI library.
//
// Folder: $XDG_RUNTIME_DIR/com.tarnwick.velmora, else /tmp/velmora-<uid>; either must be a
// real folder owned by the user and closed to everybody else.
//
// One request per connection, one line each, answered "ok\n":
//   "show\n"                       a later launch: show the window
//   "activated <JSON string>\n"    a profile was activated elsewhere (its name)
#pragma once

#include <chrono>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace velmora {

inline constexpr const char* kInstanceSocket = "instance.sock";
inline constexpr const char* kInstanceLock = "instance.lock";
inline constexpr std::string_view kShowRequest = "show\n";
inline constexpr std::string_view kInstanceAnswer = "ok\n";
// A name is at most 512 bytes; JSON escapes may grow it six-fold.
inline constexpr size_t kMaxInstanceRequest = 4096;

// Creates the folder when missing.
std::expected<std::filesystem::path, std::string> instance_dir();
// The folder only when it is already there and private: nothing is created.
std::optional<std::filesystem::path> existing_instance_dir();

std::string activated_request(std::string_view profile_name);

// What a complete request line asks for.
struct InstanceRequest {
  enum class Kind { Show, Activated } kind = Kind::Show;
  std::string profile_name;  // Activated
};
std::optional<InstanceRequest> parse_instance_request(std::string_view line);

// Sends one request to the instance listening on `socket`; true once it answered "ok".
// Only a listener of this same user is spoken to.
bool send_instance_request(const std::filesystem::path& socket, std::string_view request,
                           std::chrono::milliseconds timeout);

// Tells a running window, if there is one, that a profile was activated: it tells its page
// and rebuilds its tray. Quietly does nothing without one.
void announce_activation(std::string_view profile_name);

}  // namespace velmora

// The self-updater: asks the update server's release manifest whether a newer version
// exists, then downloads its package beside the executable, refuses it unless it carries a
// minisign signature by the release key, and installs it.
#pragma once

#include <array>
#include <chrono>
#include <compare>
#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "build_settings.hpp"
#include "update/http.hpp"
#include "base/json.hpp"
#include "update/package.hpp"

namespace velmora {

// The manifest's name for what this build runs on.
#if defined(__APPLE__)
inline constexpr std::string_view kUpdateTarget = "darwin-aarch64";
#elif defined(__aarch64__)
inline constexpr std::string_view kUpdateTarget = "linux-aarch64";
#else
inline constexpr std::string_view kUpdateTarget = "linux-x86_64";
#endif

inline constexpr std::chrono::minutes kPackageTimeout{15};

// --- versions ---

// One dot-separated number, exactly: sign and decimal digits without leading zeros
// ("0" has no sign), so that no length of digits overflows.
struct VersionNumber {
  bool negative = false;
  std::string digits = "0";
  std::strong_ordering operator<=>(const VersionNumber& other) const;
  bool operator==(const VersionNumber&) const = default;
};
using VersionNumbers = std::array<VersionNumber, 3>;

// Trimmed, one leading "v"/"V" dropped, split at "."; each part read from its start (white
// space, one sign, then digits up to the first other character). A part without digits
// makes the version unreadable. Padded with zeros, the first three count.
std::optional<VersionNumbers> read_version(std::string_view text);
// Numbers in order when both read; otherwise the texts (each without one leading "v"/"V",
// untrimmed) in code-point order.
bool version_older(std::string_view a, std::string_view b);

// --- the release manifest ---

struct PlatformPackage {
  std::string url;
  std::string signature;  // Base64 of the .minisig file's text
  bool operator==(const PlatformPackage&) const = default;
};

struct ReleaseManifest {
  std::string version;
  std::string notes;
  std::optional<std::string> pub_date;
  std::map<std::string, PlatformPackage> platforms;
  Json raw;  // the document as read
};

// {"version": text, "notes": text?, "pub_date": text?, "platforms": {target: {"url", "signature"}}}.
// Errors start with "Invalid update manifest: ".
std::expected<ReleaseManifest, std::string> parse_release_manifest(std::string_view text);

// What a check found: enough to show the offer, and to fetch and verify the package.
struct UpdateHandle {
  std::string version;
  std::string current_version;
  std::optional<std::string> date;  // "pub_date"
  std::string body;                 // release notes
  Json raw_json;                    // the manifest
  std::string target;
  std::string url;
  std::string signature;
};
// The page's view: {"version", "currentVersion", "date", "body", "rawJson"}; the package
// address and signature stay in the core.
OrderedJson to_json(const UpdateHandle& handle);

// A handle when the manifest offers a version newer than `current_version` with a package
// for `target`; nothing when it is not newer. A newer version without a package for the
// target is an error, as is a package address that is not https.
std::expected<std::optional<UpdateHandle>, std::string> update_from_manifest(std::string_view manifest_text,
                                                                             std::string_view current_version,
                                                                             std::string_view target = kUpdateTarget);

// GETs the manifest (20 s, 1 MiB at most): 204 No Content means no update. Failures:
// "Update check failed: <error>", "Update check failed (<status>)", "Invalid update manifest: …".
std::expected<std::optional<UpdateHandle>, std::string> check_for_update(
    std::string_view manifest_url = build::kUpdateManifestUrl, std::string_view current_version = VELMORA_VERSION,
    std::string_view target = kUpdateTarget);

// --- download and install ---

// In order: refuses an unwritable destination folder and an unreadable signature before
// any download; takes the install lock (refused while another install holds it), settles
// an install cut short and removes stale temporaries (recover_install); streams the
// package into a temporary file beside the "velmora" target (reporting Started, Progress,
// Finished); verifies it against `public_key` (Base64 of the public-key file, as the build
// setting holds it); installs it. On every failure the temporary file is gone and the
// destinations are untouched.
std::expected<void, std::string> download_and_install(const UpdateHandle& handle,
                                                      const std::vector<InstallTarget>& targets,
                                                      const DownloadProgress& progress = {},
                                                      std::string_view public_key = build::kUpdatePublicKey);

}  // namespace velmora

/*
 * Turns a release manifest into an offer, and an accepted offer into installed programs.
 * check_for_update fetches the manifest text and hands it to update_from_manifest, which parses it
 * with parse_release_manifest, compares versions with version_older and builds an UpdateHandle for
 * one target. The caller later passes that handle to download_and_install, which fetches, verifies
 * and installs the package under the install lock. The two halves share no state beyond the
 * handle, so the signature it carries is first decoded and checked in the second half.
 */
#include "update/updater.hpp"

#include <cerrno>

#include "base/os_error.hpp"
#include "base/fd.hpp"
#include "update/minisign.hpp"

namespace velmora {

namespace fs = std::filesystem;

// --- versions ---

namespace {

// The white space that a script's trim() and parseInt() skip.
bool script_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0xA0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200A) ||
         c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000 || c == 0xFEFF;
}

// The code point at the start of `s` and its length in bytes; an invalid byte is U+FFFD,
// one byte long (never white space).
std::pair<char32_t, size_t> first_code_point(std::string_view s) {
  // Needs a non-empty `s`: both trimming loops test for that before calling.
  auto b = static_cast<unsigned char>(s[0]);
  size_t n = b < 0x80 ? 1 : (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : (b >> 3) == 30 ? 4 : 0;
  // A sequence cut off by the end of the text counts as invalid, which also keeps the loop below
  // from reading past the end.
  if (n == 0 || n > s.size()) return {0xFFFD, 1};
  if (n == 1) return {b, 1};
  // The mask keeps the lead byte's payload bits, and each later byte adds six. For E2 80 83, n is
  // 3 and the mask 0x0F, so c goes 0x2, 0x80, 0x2003.
  char32_t c = b & (0x7F >> n);
  for (size_t i = 1; i < n; ++i) {
    auto cont = static_cast<unsigned char>(s[i]);
    if ((cont >> 6) != 2) return {0xFFFD, 1};
    c = (c << 6) | (cont & 0x3F);
  }
  return {c, n};
}

std::string_view skip_leading_space(std::string_view s) {
  while (!s.empty()) {
    auto [c, n] = first_code_point(s);
    if (!script_space(c)) break;
    s.remove_prefix(n);
  }
  return s;
}

std::string_view trim_space(std::string_view s) {
  s = skip_leading_space(s);
  // From the end: step back over continuation bytes to each code point's start.
  while (!s.empty()) {
    size_t start = s.size() - 1;
    while (start > 0 && s.size() - start < 4 && (static_cast<unsigned char>(s[start]) >> 6) == 2) --start;
    auto [c, n] = first_code_point(s.substr(start));
    // The decoded sequence must end exactly at the end of the text. With "1" and a stray 0x80, the
    // step back lands on "1", whose length of 1 leaves the stray byte uncovered, so trimming stops
    // there.
    if (start + n != s.size() || !script_space(c)) break;
    s.remove_suffix(n);
  }
  return s;
}

std::string_view drop_v(std::string_view s) {
  if (s.starts_with('v') || s.starts_with('V')) s.remove_prefix(1);
  return s;
}

// Reads the longest run of digits after optional space and one sign, and ignores what follows:
// "007-beta" gives 7, while "beta" or an empty part gives nothing.
std::optional<VersionNumber> read_part(std::string_view part) {
  part = skip_leading_space(part);
  VersionNumber number;
  if (part.starts_with('+') || part.starts_with('-')) {
    number.negative = part[0] == '-';
    part.remove_prefix(1);
  }
  size_t end = 0;
  while (end < part.size() && part[end] >= '0' && part[end] <= '9') ++end;
  if (end == 0) return std::nullopt;
  std::string_view digits = part.substr(0, end);
  while (digits.size() > 1 && digits[0] == '0') digits.remove_prefix(1);
  number.digits = digits;
  // Zero has a single form. Otherwise "-0" and "0" would differ under the defaulted equality and
  // sort as less and greater.
  if (number.digits == "0") number.negative = false;
  return number;
}

}  // namespace

std::strong_ordering VersionNumber::operator<=>(const VersionNumber& other) const {
  if (negative != other.negative) return negative ? std::strong_ordering::less : std::strong_ordering::greater;
  // Without leading zeros, more digits means a larger number, so "10" beats "9" on length alone.
  // Only equal lengths are compared as text, where digit order is numeric order.
  auto magnitude = digits.size() != other.digits.size() ? digits.size() <=> other.digits.size()
                                                        : digits.compare(other.digits) <=> 0;
  // Between two negatives the larger magnitude is the smaller number, so the result is reversed:
  // -3 sorts before -2.
  return negative ? 0 <=> magnitude : magnitude;
}

std::optional<VersionNumbers> read_version(std::string_view text) {
  text = drop_v(trim_space(text));
  VersionNumbers numbers;
  size_t index = 0;
  for (;;) {
    size_t dot = text.find('.');
    auto part = read_part(text.substr(0, dot));
    if (!part) return std::nullopt;
    if (index < numbers.size()) numbers[index++] = std::move(*part);
    if (dot == std::string_view::npos) break;
    text.remove_prefix(dot + 1);
  }
  return numbers;
}

bool version_older(std::string_view a, std::string_view b) {
  auto va = read_version(a), vb = read_version(b);
  // UTF-8 byte order is code-point order.
  if (!va || !vb) return drop_v(a) < drop_v(b);
  // The first differing part decides, so 1.9.0 is older than 1.10.0. A suffix does not count:
  // "1.2.3-beta" and "1.2.3" are equal, and neither is older.
  return *va < *vb;
}

// --- the release manifest ---

namespace {

std::unexpected<std::string> invalid_manifest(const std::string& why) {
  return std::unexpected("Invalid update manifest: " + why);
}

}  // namespace

std::expected<ReleaseManifest, std::string> parse_release_manifest(std::string_view text) {
  auto doc = parse_generic_json(text);
  if (!doc) return invalid_manifest(doc.error());
  if (!doc->is_object()) return invalid_manifest("expected an object, found " + std::string(json_type_word(*doc)));
  ReleaseManifest m;
  // The outer result carries an error, the inner optional an absent member. Null counts as absent
  // only for an optional key; for a required one it falls through to the type error.
  auto text_member = [&](const char* key, bool required) -> std::expected<std::optional<std::string>, std::string> {
    auto it = doc->find(key);
    if (it == doc->end() || (!required && it->is_null())) {
      if (required) return invalid_manifest("missing required key \"" + std::string(key) + "\"");
      return std::nullopt;
    }
    if (!it->is_string()) return invalid_manifest(json_type_error(key, "a string", *it));
    return it->get<std::string>();
  };
  auto version = text_member("version", true);
  if (!version) return std::unexpected(version.error());
  if ((*version)->empty()) return invalid_manifest("\"version\" is empty");
  m.version = **version;
  auto notes = text_member("notes", false);
  if (!notes) return std::unexpected(notes.error());
  m.notes = notes->value_or("");
  auto date = text_member("pub_date", false);
  if (!date) return std::unexpected(date.error());
  m.pub_date = *date;

  auto platforms = doc->find("platforms");
  if (platforms == doc->end()) return invalid_manifest("missing required key \"platforms\"");
  if (!platforms->is_object()) return invalid_manifest(json_type_error("platforms", "an object", *platforms));
  // Entries for all targets are checked, not just the one in use, so a single malformed entry
  // refuses the whole manifest. The address is only tested for being a string here;
  // update_from_manifest applies the URL rule to the chosen package.
  for (const auto& [target, entry] : platforms->items()) {
    if (!entry.is_object()) return invalid_manifest(json_type_error(target, "an object", entry));
    PlatformPackage package;
    for (auto [key, out] : {std::pair{"url", &package.url}, std::pair{"signature", &package.signature}}) {
      auto it = entry.find(key);
      if (it == entry.end()) return invalid_manifest("missing required key \"" + std::string(key) + "\" for " + target);
      if (!it->is_string()) return invalid_manifest(json_type_error(key, "a string", *it) + " for " + target);
      *out = it->get<std::string>();
    }
    m.platforms.emplace(target, std::move(package));
  }
  // Moved last, because `platforms`, the loop's entries and text_member all refer into `doc`.
  m.raw = std::move(*doc);
  return m;
}

OrderedJson to_json(const UpdateHandle& h) {
  OrderedJson j;
  j["version"] = h.version;
  j["currentVersion"] = h.current_version;
  j["date"] = h.date ? OrderedJson(*h.date) : OrderedJson(nullptr);
  j["body"] = h.body;
  // Json and OrderedJson are separate types, so the manifest crosses over as text.
  j["rawJson"] = OrderedJson::parse(h.raw_json.dump());
  return j;
}

std::expected<std::optional<UpdateHandle>, std::string> update_from_manifest(std::string_view manifest_text,
                                                                             std::string_view current_version,
                                                                             std::string_view target) {
  auto manifest = parse_release_manifest(manifest_text);
  if (!manifest) return std::unexpected(manifest.error());
  // Compared before the package lookup, so a manifest that is not newer gives no error even when
  // it lacks this target. Equal versions also end here.
  if (!version_older(current_version, manifest->version)) return std::nullopt;
  auto package = manifest->platforms.find(std::string(target));
  if (package == manifest->platforms.end())
    return std::unexpected("The update manifest has no package for " + std::string(target));
  if (!http_url_allowed(package->second.url))
    return invalid_manifest("the package address for " + std::string(target) + " must be https");
  return UpdateHandle{
      .version = manifest->version,
      .current_version = std::string(current_version),
      .date = manifest->pub_date,
      .body = manifest->notes,
      .raw_json = std::move(manifest->raw),
      .target = std::string(target),
      .url = package->second.url,
      .signature = package->second.signature,
  };
}

std::expected<std::optional<UpdateHandle>, std::string> check_for_update(std::string_view manifest_url,
                                                                         std::string_view current_version,
                                                                         std::string_view target) {
  auto response = http_get({
      .url = std::string(manifest_url),
      .what = "Update check",
      .headers = {"Accept: application/json", "Cache-Control: no-cache"},
      .max_bytes = kDocumentLimit,
  });
  if (!response) return std::unexpected(response.error());
  // Tested before parsing, since a 204 has no body and would fail as JSON.
  if (response->status == 204) return std::nullopt;
  return update_from_manifest(response->body, current_version, target);
}

// --- download and install ---

std::expected<void, std::string> download_and_install(const UpdateHandle& handle,
                                                      const std::vector<InstallTarget>& targets,
                                                      const DownloadProgress& progress, std::string_view public_key) {
  const InstallTarget* main = nullptr;
  for (const auto& t : targets)
    if (t.member == kMainMember) main = &t;
  if (!main) return std::unexpected(std::string("Could not install the update: no destination for \"") + kMainMember + "\"");
  if (auto writable = check_install_writable(targets); !writable) return std::unexpected(writable.error());

  // Key and signature are both decoded before the lock and the download, so a malformed one costs
  // neither. A bad key gets its own message because the package is not at fault.
  auto key_text = decode_base64(public_key);
  if (!key_text) return std::unexpected("Invalid update public key: " + key_text.error());
  auto key = parse_minisign_public_key(*key_text);
  if (!key) return std::unexpected(key.error());
  auto refused = [](const std::string& why) { return std::unexpected("Update package refused: " + why); };
  auto signature_text = decode_base64(handle.signature);
  if (!signature_text) return refused("Malformed signature: " + signature_text.error());
  auto signature = parse_minisign_signature(*signature_text);
  if (!signature) return refused(signature.error());

  // Held to the end: the temporaries of this update are never taken for stale ones.
  auto lock = lock_install(targets);
  if (!lock) return std::unexpected(lock.error());
  // Must come before the temporary file below is created: recovery removes leftovers with the same
  // name pattern and would take the new file too.
  if (auto recovered = recover_install(targets, *lock); !recovered) return std::unexpected(recovered.error());

  // Declared after `lock`, so it is destroyed first and its cleanup happens while the lock is
  // still held.
  auto download = TempFile::beside(main->destination, "download");
  if (!download)
    return std::unexpected("Could not install the update: cannot write beside " + main->destination.string() + ": " +
                           system_error_text(download.error()));
  auto received = http_download(
      {.url = handle.url, .what = "Download", .max_bytes = kPackageLimit, .timeout = kPackageTimeout},
      download->fd().get(), progress);
  if (!received) return std::unexpected(received.error());
  // Download, verification and installation use the same open descriptor, so the path is not
  // reopened between the check and the install. Nothing from the package reaches install_package
  // until the signature has matched.
  if (auto verified = verify_minisign(download->fd().get(), *signature, *key); !verified)
    return refused(verified.error());
  return install_package(download->fd().get(), targets);
}

}  // namespace velmora

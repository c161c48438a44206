/*
 * Tests the update path from version text to replaced program files. The first tests call the
 * version and manifest functions on literal strings. The Updater fixture then runs check and
 * download against a local HTTP server with packages signed by freshly made keys, and
 * PackageInstall hands a package's file descriptor straight to the install step to study
 * interrupted installs and leftovers. Server answers live in fixture fields that a test may change
 * between requests through serve(). Failure cases compare the error text and also the folder
 * afterwards, since a refused update has to leave the installed programs as they were.
 */
#include "update/updater.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <map>
#include <mutex>
#include <set>

#include "support.hpp"
#include "update_support.hpp"

namespace velmora {
namespace {

namespace fs = std::filesystem;

using testing::error_of;
using testing::LocalServer;
using testing::SigningKey;

// --- versions ---

TEST(UpdaterVersion, ReadsVersionTexts) {
  // Flattens a parsed version into strings such as "-7", so that one comparison covers sign,
  // digits and the number of parts. An unreadable text stays distinct as nullopt.
  auto numbers = [](std::string_view text) -> std::optional<std::vector<std::string>> {
    auto v = read_version(text);
    if (!v) return std::nullopt;
    std::vector<std::string> out;
    for (const auto& n : *v) out.push_back((n.negative ? "-" : "") + n.digits);
    return out;
  };
  using V = std::vector<std::string>;
  EXPECT_EQ(numbers("1.2.3"), (V{"1", "2", "3"}));
  // Outer whitespace and one "v" go, and a missing third part counts as 0, so "1.2" and "1.2.0"
  // read the same.
  EXPECT_EQ(numbers("  v1.2\n"), (V{"1", "2", "0"}));
  EXPECT_EQ(numbers("V7"), (V{"7", "0", "0"}));
  EXPECT_EQ(numbers("1.2.3-beta"), (V{"1", "2", "3"}));
  // A fourth part is dropped from the result but must still be a number: "1.2.3.x" is in the
  // unreadable list below.
  EXPECT_EQ(numbers("1.2.3.4"), (V{"1", "2", "3"}));
  // Inside a part, a leading space and a plus sign are accepted, and leading zeros go while the
  // minus stays: "-007" becomes "-7".
  EXPECT_EQ(numbers("1. +2.-007"), (V{"1", "2", "-7"}));
  // Minus zero loses its sign; otherwise "1.-0.0" and "1.0.0" would read as different versions.
  EXPECT_EQ(numbers("1.-0.0"), (V{"1", "0", "0"}));
  // Trimming covers Unicode spaces too: a no-break space in front and an ideographic space behind.
  EXPECT_EQ(numbers("\u00a0v1.0\u3000"), (V{"1", "0", "0"}));
  // Parts are kept as digit strings, so a number too big for 64 bits is neither cut nor refused.
  EXPECT_EQ(numbers("1.99999999999999999999999"), (V{"1", "99999999999999999999999", "0"}));
  // One bad part spoils the whole text: nothing falls back to the parts that could be read. A sign
  // or a space with no digit after it is no number either.
  for (const char* unreadable : {"", "v", "1.2.x", "1..2", "1.2.", ".1", "vv1", "x1", "1.2.3.x", "1.+.3", "1. .3"})
    EXPECT_EQ(numbers(unreadable), std::nullopt) << unreadable;
}

// The comparison is strict: equal versions are not older in either direction, so an installed
// version is not offered to itself.
TEST(UpdaterVersion, ComparesVersions) {
  // Rows to note: 1.10.0 is newer than 1.9.9, since parts compare as numbers. A 20-digit part is
  // older than a 21-digit one even though its first digit is larger. In the text-order rows
  // "1.10.x" is older than "1.9.x", because '1' sorts before '9', and " 1.2.x" is older than
  // "1.2.x", because the untrimmed space sorts before '1'.
  struct {
    const char *a, *b;
    bool older;
  } cases[] = {
      {"1.1.1", "v1.2", true},
      {"1.2", "1.2.0", false},
      {"1.2.0", "1.2", false},
      {"1.10.0", "1.9.9", false},
      {"1.9.9", "1.10.0", true},
      {"1.2.3-beta", "1.2.3", false},
      {"1.1.1", "1.1.1", false},
      {"v1.1.1", "V1.1.2", true},
      {"-1.0.0", "0.0.0", true},
      {"1.99999999999999999998", "1.99999999999999999999", true},
      {"1.99999999999999999999", "1.100000000000000000000", true},
      // Either side unreadable: text order, one leading "v" dropped, nothing trimmed.
      {"1.2.x", "1.2.0", false},
      {"1.2.0", "1.2.x", true},
      {"1.10.x", "1.9.x", true},
      {"v1..2", "1..3", true},
      {" 1.2.x", "1.2.x", true},
      {"", "1.0.0", true},
      {"1.0.0", "", false},
  };
  for (const auto& c : cases) EXPECT_EQ(version_older(c.a, c.b), c.older) << c.a << " < " << c.b;
}

// --- the manifest ---

TEST(UpdaterManifest, ReadsTheManifest) {
  // The unknown key "extra" must not make the manifest fail; it stays reachable through raw.
  auto m = parse_release_manifest(R"({"version":"1.2.0","notes":"Fixes.\nMore.","pub_date":"2025-01-02T03:04:05Z",
      "platforms":{"linux-x86_64":{"url":"https://u.example/p.tar.gz","signature":"c2ln"},
                   "darwin-aarch64":{"url":"https://u.example/p.app.tar.gz","signature":"c2ln"}},"extra":true})");
  ASSERT_TRUE(m) << m.error();
  EXPECT_EQ(m->version, "1.2.0");
  EXPECT_EQ(m->notes, "Fixes.\nMore.");
  EXPECT_EQ(m->pub_date, "2025-01-02T03:04:05Z");
  EXPECT_EQ(m->platforms.at("linux-x86_64"), (PlatformPackage{"https://u.example/p.tar.gz", "c2ln"}));
  EXPECT_EQ(m->platforms.size(), 2u);
  EXPECT_EQ(m->raw["extra"], true);

  // The least that is accepted: a version and a platforms object, which may be empty. A null
  // "notes" reads as empty text, and a missing "pub_date" stays absent instead of turning into an
  // empty string.
  auto minimal = parse_release_manifest(R"({"version":"2","platforms":{},"notes":null})");
  ASSERT_TRUE(minimal) << minimal.error();
  EXPECT_EQ(minimal->notes, "");
  EXPECT_EQ(minimal->pub_date, std::nullopt);
}

TEST(UpdaterManifest, MalformedManifestsAreClearErrors) {
  // An expected error ending in ": " is only a prefix, for rows where the JSON parser words the
  // rest. The last two rows are a string with a byte that is not valid UTF-8, and 100000 nested
  // arrays, which must end in an error about depth and not in exhausted stack.
  struct {
    std::string text, error;
  } cases[] = {
      {"", "Invalid update manifest: "},
      {"<html>", "Invalid update manifest: "},
      {"[1]", "Invalid update manifest: expected an object, found an array"},
      {"null", "Invalid update manifest: expected an object, found null"},
      {R"({"platforms":{}})", "Invalid update manifest: missing required key \"version\""},
      {R"({"version":1.2,"platforms":{}})",
       "Invalid update manifest: invalid type for key \"version\": expected a string, found a number"},
      {R"({"version":"","platforms":{}})", "Invalid update manifest: \"version\" is empty"},
      {R"({"version":"1.2"})", "Invalid update manifest: missing required key \"platforms\""},
      {R"({"version":"1.2","platforms":[]})",
       "Invalid update manifest: invalid type for key \"platforms\": expected an object, found an array"},
      {R"({"version":"1.2","notes":5,"platforms":{}})",
       "Invalid update manifest: invalid type for key \"notes\": expected a string, found a number"},
      {R"({"version":"1.2","platforms":{"linux-x86_64":"https://x"}})",
       "Invalid update manifest: invalid type for key \"linux-x86_64\": expected an object, found a string"},
      {R"({"version":"1.2","platforms":{"linux-x86_64":{"url":"https://x"}}})",
       "Invalid update manifest: missing required key \"signature\" for linux-x86_64"},
      {R"({"version":"1.2","platforms":{"linux-x86_64":{"url":null,"signature":"s"}}})",
       "Invalid update manifest: invalid type for key \"url\": expected a string, found null for linux-x86_64"},
      {std::string(R"({"version":"1.2","platforms":{},"x":")") + "\xff\"}", "Invalid update manifest: "},
      {std::string(100000, '[') + std::string(100000, ']'), "Invalid update manifest: nesting deeper than 128 levels"},
  };
  for (const auto& c : cases) {
    auto m = parse_release_manifest(c.text);
    ASSERT_FALSE(m) << c.text.substr(0, 80);
    // For a prefix row the message must also be longer than the prefix, so an error that gives no
    // reason fails the test.
    if (c.error.ends_with(": "))
      EXPECT_TRUE(error_of(m).starts_with(c.error) && error_of(m).size() > c.error.size()) << error_of(m);
    else
      EXPECT_EQ(error_of(m), c.error);
  }
}

TEST(UpdaterManifest, OffersOnlyANewerVersionForThisTarget) {
  // The darwin entry has a plain http address on purpose. The linux checks below succeed all the
  // same, so only the entry for the requested target is held to the https rule.
  const std::string manifest = R"({"version":"v1.2.0","notes":"N","pub_date":"D",
      "platforms":{"linux-x86_64":{"url":"https://u.example/l.tar.gz","signature":"SL"},
                   "darwin-aarch64":{"url":"http://u.example/d.tar.gz","signature":"SD"}}})";
  // The result has two layers: the outer one tells success from error, the inner one tells an
  // offer from "nothing newer". Both are tested before the handle is used.
  auto h = update_from_manifest(manifest, "1.1.1", "linux-x86_64");
  ASSERT_TRUE(h && *h) << (h ? "no handle" : h.error());
  EXPECT_EQ((*h)->version, "v1.2.0");
  EXPECT_EQ((*h)->current_version, "1.1.1");
  EXPECT_EQ((*h)->url, "https://u.example/l.tar.gz");
  EXPECT_EQ((*h)->signature, "SL");
  // The version keeps its "v" as the manifest wrote it. The expected rawJson passes through Json
  // before OrderedJson, so its keys stand in the order Json dumps them, which need not be that of
  // the text above.
  EXPECT_EQ(dump_compact(to_json(**h)),
            R"({"version":"v1.2.0","currentVersion":"1.1.1","date":"D","body":"N","rawJson":)" +
                dump_compact(OrderedJson::parse(Json::parse(manifest).dump())) + "}");

  // An equal version, the same one written shorter and a newer one all give success without a
  // handle, so being up to date is not reported as an error.
  for (const char* current : {"1.2.0", "1.2", "v1.3"}) {
    auto none = update_from_manifest(manifest, current, "linux-x86_64");
    ASSERT_TRUE(none) << none.error();
    EXPECT_EQ(*none, std::nullopt) << current;
  }
  EXPECT_EQ(error_of(update_from_manifest(manifest, "1.1.1", "windows-x86_64")),
            "The update manifest has no package for windows-x86_64");
  EXPECT_EQ(error_of(update_from_manifest(manifest, "1.1.1", "darwin-aarch64")),
            "Invalid update manifest: the package address for darwin-aarch64 must be https");
}

// --- check, download and install against a local update server ---

class Updater : public testing::TempHome {
 protected:
  // The tests pass the public half of "key" to the installer; "other" makes signatures that are
  // well formed but come from a key the installer was not given.
  SigningKey key, other;
  fs::path app, exe, pkg_dir, tarball;
  // An uncommon mode, so that a new file left with ordinary default permissions would show up in
  // the comparison.
  static constexpr auto kExeMode = static_cast<fs::perms>(0751);

  // The base SetUp runs first, because the paths below are built on its root. The key pairs are
  // made anew for each test by running minisign, which therefore has to be installed.
  void SetUp() override {
    TempHome::SetUp();
    key = SigningKey::generate(root, "release");
    other = SigningKey::generate(root, "other");
    app = root / "app";
    exe = app / "velmora";
    write_file(exe, "old velmora");
    fs::permissions(exe, kExeMode);
    pkg_dir = root / "pkg";
    write_file(pkg_dir / "velmora", "#!new velmora " + std::string(100000, 'n'));
    write_file(pkg_dir / "velmora-desktop", "new desktop");
    write_file(pkg_dir / "README", "readme");
    tarball = root / "velmora-1.2.0.tar.gz";
    // Only "velmora" is packed, although the package folder holds three files; tests that need
    // other contents build their own tarball.
    testing::make_tarball(tarball, pkg_dir, {"velmora"});
  }

  // Just the main program. Tests that also replace the desktop program pass their own list.
  std::vector<InstallTarget> targets() const { return {{.member = "velmora", .destination = exe}}; }

  // What the server answers; guarded, since the server's threads read it.
  void serve(std::string package, std::string manifest = "") {
    // Calling this with a package alone also clears the manifest, after which the manifest route
    // answers 204.
    std::lock_guard lock(mutex_);
    package_ = std::move(package);
    manifest_ = std::move(manifest);
  }

  std::unique_ptr<LocalServer> start_server() {
    // The handlers capture the fixture and read its fields at request time, so serve() can change
    // the answers while the server runs. The server must go before the fixture does; the tests
    // ensure that by holding it in a local variable.
    return std::make_unique<LocalServer>([this](httplib::Server& s) {
      s.Get("/velmora/latest.json", [this](const httplib::Request&, httplib::Response& res) {
        std::lock_guard lock(mutex_);
        ++requests_;
        if (manifest_.empty()) res.status = 204;
        else res.set_content(manifest_, "application/json");
      });
      s.Get("/pkg.tar.gz", [this](const httplib::Request&, httplib::Response& res) {
        std::lock_guard lock(mutex_);
        ++requests_;
        res.set_content(package_, "application/gzip");
      });
      s.Get("/truncated.tar.gz", [this](const httplib::Request&, httplib::Response& res) {
        std::lock_guard lock(mutex_);
        ++requests_;
        // A copy, because httplib calls the content provider after this handler has returned and
        // the lock is released.
        std::string half = package_.substr(0, package_.size() / 2);
        // Announces the full size but delivers half: for 1000 bytes, 500 go out at offset 0, then
        // the call at offset 500 returns false and httplib drops the connection. The client sees a
        // body shorter than its Content-Length.
        res.set_content_provider(package_.size(), "application/gzip",
                                 [half](size_t offset, size_t, httplib::DataSink& sink) {
                                   return offset == 0 && sink.write(half.data(), half.size());
                                 });
      });
      s.Get("/huge.tar.gz", [this](const httplib::Request&, httplib::Response& res) {
        std::lock_guard lock(mutex_);
        ++requests_;
        // 300 MiB is announced, above the 256 MiB limit named in the expected error, without the
        // test having to produce any such data.
        res.set_content_provider(size_t(300) << 20, "application/gzip", [](size_t, size_t, httplib::DataSink&) {
          return false;  // the client must have refused by the headers
        });
      });
    });
  }
  // Lets a test prove that a refusal came before any download. Only the routes above count; a 404
  // for an unknown path does not.
  int requests() {
    std::lock_guard lock(mutex_);
    return requests_;
  }

  // Takes the signature file's text and encodes it, as the handle carries it in Base64.
  UpdateHandle handle(const std::string& url, const std::string& signature_text) const {
    return {.version = "1.2.0", .current_version = "1.1.1", .url = url, .signature = testing::base64(signature_text)};
  }

  // Checks content, mode and folder listing, because a failed install could restore the bytes and
  // still lose the mode or leave a temporary file.
  void expect_untouched(const std::string& context) {
    EXPECT_EQ(read_file(exe), "old velmora") << context;
    EXPECT_EQ(fs::status(exe).permissions(), kExeMode) << context;
    EXPECT_EQ(listing(app), std::set<std::string>{"velmora"}) << context << ": a temporary file was left";
  }

  // Includes names starting with a dot, which is what the installer's temporary files have.
  static std::set<std::string> listing(const fs::path& dir) {
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) names.insert(e.path().filename().string());
    return names;
  }

 private:
  std::mutex mutex_;
  std::string package_, manifest_;
  int requests_ = 0;
};

TEST_F(Updater, ChecksTheManifestOnTheServer) {
  auto server = start_server();
  std::string url = server->url("/velmora/latest.json");
  serve("", R"({"version":"1.2.0","notes":"New.","pub_date":"2025-02-03T00:00:00Z","platforms":{")" +
                std::string(kUpdateTarget) + R"(":{"url":")" + server->url("/pkg.tar.gz") + R"(","signature":"c2ln"}}})");
  auto found = check_for_update(url, "1.1.1");
  ASSERT_TRUE(found && *found) << (found ? "no handle" : found.error());
  EXPECT_EQ((*found)->version, "1.2.0");
  EXPECT_EQ((*found)->date, "2025-02-03T00:00:00Z");
  EXPECT_EQ((*found)->body, "New.");
  EXPECT_EQ((*found)->url, server->url("/pkg.tar.gz"));

  auto current = check_for_update(url, "1.2.0");
  ASSERT_TRUE(current) << current.error();
  EXPECT_EQ(*current, std::nullopt);

  // The version is newer but there is no package for this target, which has to be an error and not
  // "up to date".
  serve("", R"({"version":"1.2.0","platforms":{"plan9-mips":{"url":"https://x","signature":"s"}}})");
  EXPECT_EQ(error_of(check_for_update(url, "1.1.1")),
            "The update manifest has no package for " + std::string(kUpdateTarget));

  serve("", "");  // 204 No Content
  auto none = check_for_update(url, "1.1.1");
  ASSERT_TRUE(none) << none.error();
  EXPECT_EQ(*none, std::nullopt);

  // A 404 is a failed check, unlike the 204 before it, which means there is no update.
  EXPECT_EQ(error_of(check_for_update(server->url("/elsewhere.json"), "1.1.1")), "Update check failed (404)");
}

TEST_F(Updater, InstallsASignedPackageKeepingTheMode) {
  auto server = start_server();
  std::string package = read_file(tarball);
  for (bool legacy : {false, true}) {
    SCOPED_TRACE(legacy ? "legacy Ed signature" : "prehashed ED signature");
    // Puts the old program and its mode back; without this the second round would pass even if it
    // installed nothing.
    write_file(exe, "old velmora");
    fs::permissions(exe, kExeMode);
    serve(package);
    std::vector<DownloadEvent> events;
    auto done = download_and_install(handle(server->url("/pkg.tar.gz"), key.sign(tarball, legacy)), targets(),
                                     [&](const DownloadEvent& e) { events.push_back(e); }, key.public_base64());
    ASSERT_TRUE(done) << done.error();
    EXPECT_EQ(read_file(exe), read_file(pkg_dir / "velmora"));
    EXPECT_EQ(fs::status(exe).permissions(), kExeMode);
    EXPECT_EQ(listing(app), std::set<std::string>{"velmora"});

    // At least Started, one Progress and Finished. The number of Progress events depends on how
    // the data arrives, so only their sum is compared with the package size.
    ASSERT_GE(events.size(), 3u);
    EXPECT_EQ(events.front().kind, DownloadEvent::Kind::Started);
    EXPECT_EQ(events.front().content_length, package.size());
    EXPECT_EQ(events.back().kind, DownloadEvent::Kind::Finished);
    uint64_t sum = 0;
    // Only Progress events count towards the sum; the other kinds add 0.
    for (const auto& e : events) sum += e.kind == DownloadEvent::Kind::Progress ? e.chunk_length : 0;
    EXPECT_EQ(sum, package.size());
  }
}

TEST_F(Updater, ReplacesEveryTargetedMemberAndIgnoresTheRest) {
  fs::path desktop = app / "velmora-desktop";
  write_file(desktop, "old desktop");
  fs::permissions(desktop, static_cast<fs::perms>(0700));
  // The members are stored as "./velmora" and so on, as tar does when given such names, and must
  // still match the target "velmora". README has no target and must not appear in the folder.
  testing::make_tarball(tarball, pkg_dir, {"./velmora", "./velmora-desktop", "./README"});
  auto server = start_server();
  serve(read_file(tarball));
  std::vector<InstallTarget> both{{"velmora", exe}, {"velmora-desktop", desktop}};
  auto done = download_and_install(handle(server->url("/pkg.tar.gz"), key.sign(tarball)), both, {},
                                   key.public_base64());
  ASSERT_TRUE(done) << done.error();
  EXPECT_EQ(read_file(exe), read_file(pkg_dir / "velmora"));
  EXPECT_EQ(read_file(desktop), "new desktop");
  // The two programs have different modes, 0700 and 0751, so this fails if one mode were applied
  // to both.
  EXPECT_EQ(fs::status(desktop).permissions(), static_cast<fs::perms>(0700));
  EXPECT_EQ(fs::status(exe).permissions(), kExeMode);
  EXPECT_EQ(listing(app), (std::set<std::string>{"velmora", "velmora-desktop"}));

  // A target the package does not hold stays as it is.
  testing::make_tarball(tarball, pkg_dir, {"velmora"});
  // The old text is written back so that an unwanted replacement by the second package would be
  // visible.
  write_file(desktop, "old desktop");
  serve(read_file(tarball));
  ASSERT_TRUE(download_and_install(handle(server->url("/pkg.tar.gz"), key.sign(tarball)), both, {},
                                   key.public_base64()));
  EXPECT_EQ(read_file(desktop), "old desktop");

  // Nor does one that is not there: the program may be installed without it.
  fs::remove(desktop);
  // Same package, which has no desktop program, but now that target's file is absent as well. The
  // install succeeds and does not create it.
  auto without = download_and_install(handle(server->url("/pkg.tar.gz"), key.sign(tarball)), both, {},
                                      key.public_base64());
  EXPECT_TRUE(without) << without.error();
  EXPECT_EQ(listing(app), std::set<std::string>{"velmora"});
}

TEST_F(Updater, RefusesWhatDoesNotVerifyOrInstallLeavingEverythingAsItWas) {
  auto server = start_server();
  std::string good = read_file(tarball);
  std::string good_sig = key.sign(tarball);

  // Signed packages with bad contents, made with the real tar.
  auto signed_tarball = [&](const std::string& name, const std::vector<std::string>& members,
                            const std::vector<std::string>& options = {}, const fs::path& dir = {}) {
    fs::path t = root / name;
    testing::make_tarball(t, dir.empty() ? pkg_dir : dir, members, options);
    return std::pair{read_file(t), key.sign(t)};
  };
  // The "../velmora" member is packed from inside this folder, so that the path leads to a real
  // file for tar to read.
  fs::create_directories(pkg_dir / "sub");
  fs::create_directories(root / "links");
  // By default tar stores the symbolic link itself, not the file it points to, so the package
  // holds a link under the expected name.
  fs::create_symlink("/bin/sh", root / "links" / "velmora");
  auto [no_main, no_main_sig] = signed_tarball("no-main.tar.gz", {"README"});
  // The -P option stops tar from stripping "../" and a leading "/" from member names; without it
  // this package and the next would hold harmless relative paths.
  auto [parent, parent_sig] = signed_tarball("parent.tar.gz", {"../velmora"}, {"-P"}, pkg_dir / "sub");
  auto [absolute, absolute_sig] = signed_tarball("absolute.tar.gz", {(pkg_dir / "velmora").string()}, {"-P"});
  auto [link, link_sig] = signed_tarball("link.tar.gz", {"velmora"}, {}, root / "links");
  write_file(root / "not-a-tarball", "plain text, signed");
  std::string plain = read_file(root / "not-a-tarball"), plain_sig = key.sign(root / "not-a-tarball");
  std::string tampered = good;
  // Flips one bit in the middle of the package; the length stays the same, so only the signature
  // can reveal the change.
  tampered[tampered.size() / 2] ^= 0x20;

  // The errors are prefixes, since what follows may vary, such as a key ID or a temporary path.
  // The signature column is already Base64, which lets a row hold text that is not.
  struct {
    std::string what, package, path, signature_base64, error;
  } cases[] = {
      {"tampered package", tampered, "/pkg.tar.gz", testing::base64(good_sig),
       "Update package refused: the signature does not match the package"},
      {"another key", good, "/pkg.tar.gz", testing::base64(other.sign(tarball)),
       "Update package refused: signed with another key (key ID "},
      {"signature not Base64", good, "/pkg.tar.gz", "not base64!",
       "Update package refused: Malformed signature: not valid Base64"},
      {"signature not a signature file", good, "/pkg.tar.gz", testing::base64("hello\n"),
       "Update package refused: Malformed signature: expected the four lines of a minisign signature file"},
      {"no signature", good, "/pkg.tar.gz", "", "Update package refused: Malformed signature: "},
      {"truncated download", good, "/truncated.tar.gz", testing::base64(good_sig), "Download failed: "},
      {"oversized download", good, "/huge.tar.gz", testing::base64(good_sig),
       "Download failed: the response is larger than 256 MiB"},
      {"missing package", good, "/absent.tar.gz", testing::base64(good_sig), "Download failed (404)"},
      {"no velmora inside", no_main, "/pkg.tar.gz", testing::base64(no_main_sig),
       "Update package refused: it does not hold \"velmora\""},
      {"parent path", parent, "/pkg.tar.gz", testing::base64(parent_sig),
       "Update package refused: path with \"..\": \"../velmora\""},
      {"absolute path", absolute, "/pkg.tar.gz", testing::base64(absolute_sig),
       "Update package refused: absolute path \"/"},
      {"link", link, "/pkg.tar.gz", testing::base64(link_sig), "Update package refused: \"velmora\" is a link"},
      {"not a tarball", plain, "/pkg.tar.gz", testing::base64(plain_sig),
       "Update package refused: not a readable .tar.gz ("},
  };
  for (const auto& c : cases) {
    serve(c.package);
    // Built by hand because handle() would encode the signature a second time.
    UpdateHandle h{.version = "1.2.0", .current_version = "1.1.1", .url = server->url(c.path),
                   .signature = c.signature_base64};
    auto done = download_and_install(h, targets(), {}, key.public_base64());
    ASSERT_FALSE(done) << c.what;
    EXPECT_TRUE(error_of(done).starts_with(c.error)) << c.what << ": " << error_of(done);
    // Checked after each row, so a leftover is reported with the case that caused it.
    expect_untouched(c.what);
  }
}

TEST_F(Updater, RefusesAFolderItCannotWriteBeforeDownloading) {
  auto server = start_server();
  serve(read_file(tarball));
  // The signature and the public key are read before the attempt, so an attempt made under another
  // user need not be able to open the key files.
  auto h = handle(server->url("/pkg.tar.gz"), key.sign(tarball));
  std::string public_key = key.public_base64();
  // The unprivileged user must be able to pass through root to reach app; otherwise the attempt
  // would fail for a different reason than the one tested.
  fs::permissions(root, static_cast<fs::perms>(0755));
  // Replacing a file by rename needs write permission on its folder, not on the file, so the
  // folder is what loses it.
  fs::permissions(app, static_cast<fs::perms>(0555));
  // Turns either outcome into plain text, the form in which the child process can send it through
  // a pipe.
  auto attempt = [&] {
    auto done = download_and_install(h, targets(), {}, public_key);
    return done ? std::string("installed") : done.error();
  };

  std::string message;
  // Root bypasses permission bits, so as root the attempt would succeed and prove nothing.
  if (::geteuid() != 0) {
    message = attempt();
  } else {
    // Root writes anywhere: try as nobody, in a child.
    int out[2];
    ASSERT_EQ(::pipe(out), 0);
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      ::close(out[0]);
      // The group has to change first: after setuid the process no longer has the right to change
      // it. Exit status 2 makes a failed switch fail the test in the parent.
      if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(2);
      std::string m = attempt();
      ssize_t ignored = ::write(out[1], m.data(), m.size());
      (void)ignored;
      ::_exit(0);
    }
    ::close(out[1]);
    char buf[4096];
    // The loop ends at end of file, which arrives only when no write end is open. That is why the
    // parent closes its own copy first; otherwise it would wait forever.
    for (ssize_t n; (n = ::read(out[0], buf, sizeof buf)) > 0;) message.append(buf, static_cast<size_t>(n));
    ::close(out[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  // Write permission comes back before the checks, since files in the folder could not be deleted
  // without it.
  fs::permissions(app, static_cast<fs::perms>(0755));
  EXPECT_EQ(message, "Velmora cannot update itself here: " + app.string() +
                         " is not writable (Permission denied). Update it through your package manager, or download "
                         "the new version from the website.");
  // The folder is tested before the network is used, so the user does not wait for a download that
  // cannot be installed.
  EXPECT_EQ(requests(), 0);
  expect_untouched("unwritable folder");
}

TEST_F(Updater, CleansStaleTemporariesButNeverThoseOfARunningInstall) {
  auto server = start_server();
  serve(read_file(tarball));
  auto h = handle(server->url("/pkg.tar.gz"), key.sign(tarball));
  // What downloads cut short by a logout leave, one per interruption.
  for (const char* stale : {".velmora.download-aB3dE9", ".velmora.download-Zz0000", ".velmora.update-q1w2e3"})
    write_file(app / stale, "partial");

  {
    // The lock lasts as long as this variable, so the end of the block releases it for the install
    // that follows.
    auto running = lock_install(targets());
    ASSERT_TRUE(running) << running.error();
    EXPECT_EQ(error_of(download_and_install(h, targets(), {}, key.public_base64())),
              "Could not install the update: another update is being installed");
    EXPECT_EQ(requests(), 0);
    // Four names: the program and the three leftovers. The refused install must not clean up,
    // because while the lock is held those files may belong to its holder.
    EXPECT_EQ(listing(app).size(), 4u) << "the running install's files were taken for stale ones";
  }
  // With the lock free, the same call installs and also clears the three leftovers.
  auto done = download_and_install(h, targets(), {}, key.public_base64());
  ASSERT_TRUE(done) << done.error();
  EXPECT_EQ(read_file(exe), read_file(pkg_dir / "velmora"));
  EXPECT_EQ(listing(app), std::set<std::string>{"velmora"});
}

// --- installing a package: whole sets, and nothing left behind ---

class PackageInstall : public testing::TempHome {
 protected:
  fs::path app, pkg_dir, tarball;
  // Four programs make several points between renames at which an install can be cut off.
  const std::vector<std::string> programs{"velmora", "velmora-desktop", "velmora-devserver", "velmora-webview.so"};

  void SetUp() override {
    TempHome::SetUp();
    app = root / "app";
    pkg_dir = root / "pkg";
    tarball = root / "pkg.tar.gz";
    for (const auto& p : programs) write_file(pkg_dir / p, "new " + p);
  }

  std::vector<InstallTarget> targets() const {
    std::vector<InstallTarget> t;
    for (const auto& p : programs) t.push_back({.member = p, .destination = app / p});
    return t;
  }
  // The old set: every program but the web module, which the new set adds.
  void install_old() {
    fs::remove_all(app);
    for (const auto& p : programs)
      if (p != "velmora-webview.so") write_file(app / p, "old " + p);
  }
  // Maps every name in the folder to its content. Compared with set_of(), it also reveals
  // leftovers such as staged files or the install record.
  std::map<std::string, std::string> contents() const {
    std::map<std::string, std::string> found;
    for (const auto& e : fs::directory_iterator(app)) found[e.path().filename().string()] = read_file(e.path());
    return found;
  }
  // "old" gives three entries, without the web module; "new" gives four. Going back to the old set
  // therefore means removing the module, not only restoring files.
  std::map<std::string, std::string> set_of(const std::string& which) const {
    std::map<std::string, std::string> set;
    for (const auto& p : programs)
      if (which == "new" || p != "velmora-webview.so") set[p] = which + " " + p;
    return set;
  }
  // The descriptor closes when the returned Fd is destroyed. Calling package(...).get() inside an
  // argument list works because that temporary lives until the whole call has finished.
  Fd package(const std::vector<std::string>& members) {
    testing::make_tarball(tarball, pkg_dir, members);
    return Fd(::open(tarball.c_str(), O_RDONLY | O_CLOEXEC));
  }
};

TEST_F(PackageInstall, TheWindowProgramAndItsWebModuleGoTogether) {
  struct {
    std::vector<std::string> members;
    std::string error;  // "": installed
  } cases[] = {
      {{"velmora", "velmora-desktop"}, R"(Update package refused: it holds "velmora-desktop" but not "velmora-webview.so")"},
      {{"velmora", "velmora-webview.so"}, R"(Update package refused: it holds "velmora-webview.so" but not "velmora-desktop")"},
      {{"velmora", "velmora-devserver", "velmora-desktop"},
       R"(Update package refused: it holds "velmora-desktop" but not "velmora-webview.so")"},
      {{"velmora", "velmora-desktop", "velmora-webview.so"}, ""},
      {{"velmora"}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.members));
    install_old();
    auto done = install_package(package(c.members).get(), targets());
    EXPECT_EQ(error_of(done), c.error.empty() ? "<succeeded>" : c.error);
    // Starts from the old set and overlays the package's members only if the install should
    // succeed. For {"velmora"} that gives a new velmora beside the old desktop and devserver
    // programs, with no web module.
    auto expected = set_of("old");
    for (const auto& m : c.members)
      if (c.error.empty()) expected[m] = "new " + m;
    EXPECT_EQ(contents(), expected);
  }

  // Without the module among the targets the window program goes alone.
  install_old();
  auto targets_without = targets();
  // The pairing rule depends on the targets too: if the module is not one of them, its absence
  // from the package is no reason to refuse.
  std::erase_if(targets_without, [](const InstallTarget& t) { return t.member == "velmora-webview.so"; });
  ASSERT_TRUE(install_package(package({"velmora", "velmora-desktop"}).get(), targets_without));
  EXPECT_EQ(contents()["velmora-desktop"], "new velmora-desktop");
}

TEST_F(PackageInstall, AKillBetweenRenamesSettlesToAWholeSetAtTheNextStart) {
  const auto all = programs;
  // Runs from 0 to 4 inclusive: cut off before the first rename, between any two, and after the
  // last one while the record is still there.
  for (size_t renames = 0; renames <= all.size(); ++renames) {
    SCOPED_TRACE("killed after " + std::to_string(renames) + " renames");
    install_old();
    ASSERT_TRUE(install_package_cut_short(package(all).get(), targets(), renames));
    ASSERT_TRUE(fs::exists(app / ".velmora.install")) << "no record before the first rename";
    auto cut = contents();
    size_t now_new = 0;
    // Looking up the missing web module gives an empty string, which does not count as new. After
    // two renames the sum is 2.
    for (const auto& p : programs) now_new += cut[p] == "new " + p;
    EXPECT_EQ(now_new, renames);

    auto finished = finish_interrupted_install(targets());
    ASSERT_TRUE(finished) << finished.error();
    // Being equal to the new set also means that the record and the staged files are gone.
    EXPECT_EQ(contents(), set_of("new"));
    // Settled once for all: a second start changes nothing.
    ASSERT_TRUE(finish_interrupted_install(targets()));
    EXPECT_EQ(contents(), set_of("new"));
  }

  // A staged file gone (or a rename that fails): the new set cannot be made, the old one is.
  for (size_t renames = 1; renames < all.size(); ++renames) {
    SCOPED_TRACE("staged file lost after " + std::to_string(renames) + " renames");
    install_old();
    ASSERT_TRUE(install_package_cut_short(package(all).get(), targets(), renames));
    for (const auto& e : fs::directory_iterator(app))
      if (e.path().filename().string().find(".update-") != std::string::npos) {
        fs::remove(e.path());
        // One lost file is enough to make the new set impossible, and stopping here avoids
        // iterating on over a changed folder.
        break;
      }
    auto finished = finish_interrupted_install(targets());
    ASSERT_TRUE(finished) << finished.error();
    // Programs already renamed must return to their old content, and the web module must vanish if
    // it had been put in place.
    EXPECT_EQ(contents(), set_of("old"));
  }
}

TEST_F(PackageInstall, ARecordThatNamesOtherFilesIsNotActedOn) {
  install_old();
  write_file(root / "elsewhere", "not ours");
  write_file(root / ".elsewhere.update-aaaaaa", "planted");
  // A well-formed record whose paths lie outside the app folder and match no target. Acting on it
  // would overwrite "elsewhere" with the planted file.
  write_file(app / ".velmora.install",
             R"({"files":[{"destination":")" + (root / "elsewhere").string() + R"(","staged":")" +
                 (root / ".elsewhere.update-aaaaaa").string() + R"(","stagedId":[1,2]}]})");
  write_file(app / ".velmora.download-aaaaaa", "partial");
  auto settled = finish_interrupted_install(targets());
  EXPECT_TRUE(error_of(settled).starts_with("Could not finish the interrupted update: ")) << error_of(settled);
  EXPECT_EQ(read_file(root / "elsewhere"), "not ours");
  EXPECT_TRUE(fs::exists(root / ".elsewhere.update-aaaaaa"));
  // Kept until it is settled: what it names may be the only copy of a program.
  EXPECT_TRUE(fs::exists(app / ".velmora.install"));
  // Cleaning is held back as well while a record is unsettled, even for a file whose name marks it
  // as a leftover.
  EXPECT_TRUE(fs::exists(app / ".velmora.download-aaaaaa"));
  // A new install is refused for the same reason: it would need a record of its own and would lose
  // the unsettled one.
  EXPECT_EQ(error_of(install_package(package({"velmora"}).get(), targets())),
            "Could not install the update: an interrupted update is not settled yet (" +
                (app / ".velmora.install").string() + ")");
  EXPECT_EQ(read_file(app / "velmora"), "old velmora");
}

TEST_F(PackageInstall, RemovesOnlyTheStaleTemporariesOfOurPrograms) {
  install_old();
  // The pattern is a dot, a program's name, a dot, one of download, update, previous or record, a
  // dash, and six letters or digits.
  const std::vector<std::string> stale{".velmora.download-aB3dE9", ".velmora.update-000000",
                                       ".velmora-desktop.previous-QwErTy", ".velmora-webview.so.update-x1Y2z3",
                                       ".velmora.record-abcdef"};
  // Each name misses the pattern in one place: five characters, a trailing ".bak", an underscore,
  // an unknown program, "downloads", no leading dot, "install" as the kind, and two leading dots.
  const std::vector<std::string> foreign{".velmora.download-aB3dE", ".velmora.download-aB3dE9.bak",
                                         ".velmora.download-aB3_E9", ".other.download-aB3dE9",
                                         ".velmora.downloads-aB3dE9", "velmora.download-aB3dE9",
                                         ".velmora.install-aB3dE9", "..velmora.update-aB3dE9"};
  for (const auto& name : stale) write_file(app / name, "left over");
  for (const auto& name : foreign) write_file(app / name, "someone else's");
  write_file(root / "target", "kept");
  // This name and the next fit the pattern, but they are a link and a folder. Only regular files
  // may be removed, and the link's target must not be touched.
  fs::create_symlink(root / "target", app / ".velmora.update-L1nk00");
  fs::create_directory(app / ".velmora.update-D1r000");
  auto before = contents();

  {
    // An install running in another process owns what it has written so far.
    auto running = lock_install(targets());
    ASSERT_TRUE(running) << running.error();
    // Reports success while another install holds the lock, so a program starting at that moment
    // is not stopped by it, and the folder stays unchanged.
    ASSERT_TRUE(finish_interrupted_install(targets()));
    EXPECT_EQ(contents(), before);
  }
  // The same call with the lock released now does the cleaning.
  ASSERT_TRUE(finish_interrupted_install(targets()));
  std::set<std::string> left;
  for (const auto& e : fs::directory_iterator(app)) left.insert(e.path().filename().string());
  for (const auto& name : stale) EXPECT_FALSE(left.contains(name)) << name;
  for (const auto& name : foreign) EXPECT_TRUE(left.contains(name)) << name;
  EXPECT_TRUE(fs::is_symlink(app / ".velmora.update-L1nk00"));
  EXPECT_TRUE(fs::is_directory(app / ".velmora.update-D1r000"));
  EXPECT_EQ(read_file(root / "target"), "kept");
  // The installed programs themselves must survive the cleaning unchanged.
  for (const auto& p : set_of("old")) EXPECT_EQ(read_file(app / p.first), p.second);
}

}  // namespace
}  // namespace velmora

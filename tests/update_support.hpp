// What the update tests share: an HTTP server on 127.0.0.1, minisign key pairs and
// signatures made by the real minisign tool, and packages made by the real tar.
#pragma once

#include <gtest/gtest.h>
#include <httplib.h>
#include <sodium.h>

#include <atomic>
#include <chrono>
#include <expected>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "update/minisign.hpp"
#include "base/process.hpp"

namespace velmora::testing {

namespace fs = std::filesystem;

// Routes are set before it starts: httplib reads them from its worker threads unguarded.
class LocalServer {
 public:
  explicit LocalServer(const std::function<void(httplib::Server&)>& routes) {
    routes(server_);
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    for (int i = 0; i < 500 && !server_.is_running(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  ~LocalServer() {
    server_.stop();
    thread_.join();
  }
  LocalServer(const LocalServer&) = delete;
  LocalServer& operator=(const LocalServer&) = delete;

  std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }

 private:
  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
};

// The error of a result, or a marker that it succeeded (never .error() on a value).
template <typename T>
std::string error_of(const std::expected<T, std::string>& r) {
  return r ? std::string("<succeeded>") : r.error();
}

inline std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

inline std::string base64(std::string_view bytes) {
  std::string out(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  out.resize(out.size() - 1);  // the terminating NUL
  return out;
}

inline std::string run_ok(const std::vector<std::string>& argv) {
  auto r = run_process(argv);
  EXPECT_TRUE(r && r->exit_code == 0) << argv[0] << " " << argv[1] << ": " << (r ? r->err : r.error());
  return r ? r->out : std::string();
}

// A key pair from `minisign -G`, unencrypted.
struct SigningKey {
  fs::path pub, sec;
  std::string public_file() const { return slurp(pub); }
  // The form the build setting holds.
  std::string public_base64() const { return base64(public_file()); }

  static SigningKey generate(const fs::path& dir, const std::string& name) {
    SigningKey k{dir / (name + ".pub"), dir / (name + ".key")};
    run_ok({"minisign", "-G", "-f", "-W", "-p", k.pub.string(), "-s", k.sec.string()});
    return k;
  }

  // The .minisig text for `file`: prehashed ("ED"), or the legacy "Ed" form.
  std::string sign(const fs::path& file, bool legacy = false) const {
    fs::path sig = file.string() + ".minisig";
    std::vector<std::string> argv{"minisign", "-S", "-s", sec.string(), "-m", file.string(), "-x", sig.string()};
    if (legacy) argv.push_back("-l");
    run_ok(argv);
    std::string text = slurp(sig);
    fs::remove(sig);
    return text;
  }
};

// A .tar.gz of the files in `dir` (names as given, relative to it), by the real tar.
inline void make_tarball(const fs::path& tarball, const fs::path& dir, const std::vector<std::string>& names,
                         const std::vector<std::string>& extra_options = {}) {
  std::vector<std::string> argv{"tar", "-czf", tarball.string(), "-C", dir.string()};
  argv.insert(argv.end(), extra_options.begin(), extra_options.end());
  argv.insert(argv.end(), names.begin(), names.end());
  run_ok(argv);
}

}  // namespace velmora::testing

#include "update/update_channel.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "support.hpp"

namespace velmora {
namespace {

using testing::TempHome;
using testing::message_of;
using testing::read_lines;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

// ---------------------------------------------------------------------------------------
// Update channel and the URL opener.

TEST(UrlRule, HttpsOrExactlyLoopback) {
  struct {
    const char* url;
    bool allowed;
  } cases[] = {
      {"https://updates.example.com/velmora/channel.json", true},
      {"https://", true},
      {"http://localhost", true},
      {"http://localhost/", true},
      {"http://localhost:8080/x", true},
      {"http://localhost:1", true},
      {"http://localhost?x=1", true},
      {"http://localhost#top", true},
      {"http://localhost.example.com/x", false},
      {"http://localhost@evil/x", false},
      {"http://localhost:8080@evil/x", false},
      {"http://localhostx", false},
      {"http://localhost:", false},
      {"http://localhost:80ab/", false},
      {"http://localhost\\@evil/", false},
      {"http://127.0.0.1", true},
      {"http://127.0.0.1:8123/velmora/channel.json", true},
      {"http://127.0.0.1?x=1", true},
      {"http://127.0.0.1.evil.com/x", false},
      {"http://127.0.0.1@evil/x", false},
      {"http://127.0.0.1:80@evil/x", false},
      {"http://127.0.0.10/x", false},
      {"http://127.0.0.1:/x", false},
      {"http://127.1/x", false},
      {"http://[::1]/x", false},
      {"http://LOCALHOST/", false},
      {"HTTP://localhost/", false},
      {"HTTPS://updates.example.com/", false},
      {"Https://updates.example.com/", false},
      {"http://updates.example.com/", false},
      {" https://updates.example.com/", false},
      {"file:///etc/passwd", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(url_allowed(c.url), c.allowed) << c.url;
  EXPECT_EQ(message_of(fetch_update_channel("http://localhost.example.com/x")), "Update URL must be https");
  EXPECT_EQ(message_of(fetch_update_channel("http://127.0.0.1.evil.com/x")), "Update URL must be https");
  EXPECT_EQ(message_of(fetch_update_channel("HTTPS://example.com/x")), "Update URL must be https");
}

// Answers each connection on 127.0.0.1 with the next canned reply and keeps the requests.
class TestServer {
 public:
  explicit TestServer(std::deque<std::string> replies) : replies_(std::move(replies)) {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&addr), len) != 0 || ::listen(listener_, 8) != 0 ||
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
      ADD_FAILURE() << "test server: " << std::strerror(errno);
    port = ntohs(addr.sin_port);
    thread_ = std::thread([this] { serve(); });
  }
  ~TestServer() {
    stop_ = true;
    thread_.join();
    ::close(listener_);
  }

  std::string url(const std::string& path) const { return "http://localhost:" + std::to_string(port) + path; }
  void add_reply(std::string reply) {
    std::lock_guard lock(mutex_);
    replies_.push_back(std::move(reply));
  }
  std::vector<std::string> requests() {
    std::lock_guard lock(mutex_);
    return requests_;
  }

  static std::string reply(int status, const std::string& body, const std::string& headers = "") {
    return "HTTP/1.1 " + std::to_string(status) + " Whatever\r\nContent-Type: application/json\r\nContent-Length: " +
           std::to_string(body.size()) + "\r\nConnection: close\r\n" + headers + "\r\n" + body;
  }

  int port = 0;

 private:
  void serve() {
    while (!stop_) {
      pollfd p{listener_, POLLIN, 0};
      if (::poll(&p, 1, 50) <= 0) continue;
      int conn = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (conn < 0) continue;
      std::string request;
      char buf[4096];
      while (request.find("\r\n\r\n") == std::string::npos) {
        pollfd c{conn, POLLIN, 0};
        if (::poll(&c, 1, 5000) <= 0) break;
        ssize_t n = ::read(conn, buf, sizeof buf);
        if (n <= 0) break;
        request.append(buf, static_cast<size_t>(n));
      }
      std::string answer;
      {
        std::lock_guard lock(mutex_);
        requests_.push_back(request);
        if (!replies_.empty()) answer = replies_.front(), replies_.pop_front();
      }
      for (size_t sent = 0; sent < answer.size();) {
        ssize_t n = ::send(conn, answer.data() + sent, answer.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) break;
        sent += static_cast<size_t>(n);
      }
      ::shutdown(conn, SHUT_RDWR);
      ::close(conn);
    }
  }

  int listener_ = -1;
  std::atomic<bool> stop_{false};
  std::mutex mutex_;
  std::deque<std::string> replies_;
  std::vector<std::string> requests_;
  std::thread thread_;
};

TEST(UpdateChannel, FetchesTheDocumentWithTheRequestHeaders) {
  TestServer server({TestServer::reply(200, R"({"version":"v1.2.0","update":{"mode":"optional"}})")});
  auto r = fetch_update_channel(server.url("/velmora/channel.json"));
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(*r, Json::parse(R"({"version":"v1.2.0","update":{"mode":"optional"}})"));
  auto requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_TRUE(requests[0].starts_with("GET /velmora/channel.json HTTP/1.1\r\n")) << requests[0];
  EXPECT_NE(requests[0].find("\r\nAccept: application/json\r\n"), std::string::npos) << requests[0];
  EXPECT_NE(requests[0].find("\r\nCache-Control: no-cache\r\n"), std::string::npos) << requests[0];

  // The address the updater's test origin takes reaches the same server.
  TestServer by_address({TestServer::reply(200, "{}")});
  auto direct = fetch_update_channel("http://127.0.0.1:" + std::to_string(by_address.port) + "/velmora/channel.json");
  ASSERT_TRUE(direct) << direct.error();
  EXPECT_EQ(by_address.requests().size(), 1u);
}

TEST(UpdateChannel, AnswersOfTheServer) {
  struct {
    std::string reply, message;
    bool prefix_only = false;
  } cases[] = {
      {TestServer::reply(404, "{}"), "Update check failed (404)"},
      {TestServer::reply(500, "oops"), "Update check failed (500)"},
      {TestServer::reply(200, "<html>"), "Invalid update channel JSON: ", true},
      {TestServer::reply(200, ""), "Invalid update channel JSON: ", true},
      // Every byte of an answer is kept in memory, so there is a cap.
      {TestServer::reply(200, "[" + std::string(2 << 20, ' ') + "]"), "Update check failed: the response is larger than 1 MiB"},
  };
  for (const auto& c : cases) {
    TestServer server({c.reply});
    auto message = message_of(fetch_update_channel(server.url("/channel.json")));
    if (c.prefix_only)
      EXPECT_TRUE(message.starts_with(c.message) && message.size() > c.message.size()) << message;
    else
      EXPECT_EQ(message, c.message);
    EXPECT_EQ(server.requests().size(), 1u) << c.reply;
  }

  TestServer null_body({TestServer::reply(200, "null")});
  auto r = fetch_update_channel(null_body.url("/"));
  ASSERT_TRUE(r) << r.error();
  EXPECT_TRUE(r->is_null());
}

TEST(UpdateChannel, RedirectsNeverLeaveHttps) {
  TestServer server({});
  server.add_reply(TestServer::reply(302, "", "Location: " + server.url("/moved.json") + "\r\n"));
  server.add_reply(TestServer::reply(200, "{}"));
  auto message = message_of(fetch_update_channel(server.url("/channel.json")));
  EXPECT_TRUE(message.starts_with("Update check failed: ") && message.size() > 21) << message;
  EXPECT_EQ(server.requests().size(), 1u);
}

TEST(UpdateChannel, UnreachableServer) {
  int port;
  {
    TestServer closed({});
    port = closed.port;
  }
  auto message = message_of(fetch_update_channel("http://localhost:" + std::to_string(port) + "/channel.json"));
  EXPECT_TRUE(message.starts_with("Update check failed: ") && message.size() > 21) << message;
}

class OpenUrlTest : public TempHome {
 protected:
#ifdef __APPLE__
  static constexpr const char* kOpener = "open";
#else
  static constexpr const char* kOpener = "xdg-open";
#endif
  fs::path args_file;
  void SetUp() override {
    TempHome::SetUp();
    args_file = root / "opener-args";
    write_file(root / "opener-code", "0");
    fake_program(kOpener, "printf '%s\\n' \"$#\" \"$@\" > \"" + args_file.string() + "\"\nexit $(cat \"" +
                              (root / "opener-code").string() + "\")");
  }
};

TEST_F(OpenUrlTest, HandsTheAddressToTheOpenerAsItsOnlyArgument) {
  const std::string url = "https://example.com/download?x=1&y=two words";
  auto r = open_external_url(url);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(read_lines(args_file), (std::vector<std::string>{"1", url}));
}

TEST_F(OpenUrlTest, Failures) {
  EXPECT_EQ(message_of(open_external_url("http://localhost.example.com/x")), "Only https URLs can be opened");
  EXPECT_EQ(message_of(open_external_url("HTTPS://example.com/")), "Only https URLs can be opened");
  // A line break handed on to the opener could make it open something else entirely.
  for (const char* url : {"https://example.com/\nx", "https://example.com/\rx", "https://example.com/\tx",
                          "https://example.com/\x7fx", "https://example.com/\xc2\x85x", "https://example.com/\x01"}) {
    EXPECT_EQ(message_of(open_external_url(url)), "The address contains control characters") << url;
    EXPECT_EQ(message_of(fetch_update_channel(url)), "The address contains control characters") << url;
  }
  EXPECT_FALSE(fs::exists(args_file));

  write_file(root / "opener-code", "3");
  EXPECT_EQ(message_of(open_external_url("http://localhost:8080/x")), "Failed to open URL (exit exit status: 3)");
  EXPECT_TRUE(fs::exists(args_file));

  empty_path();
  EXPECT_EQ(message_of(open_external_url("https://example.com/")), "Failed to open URL: No such file or directory");
}

}  // namespace
}  // namespace velmora

/*
 * Runs the HTTP client against a server on this machine, from the choice of address to the bytes a
 * download leaves in a file. Plain requests return a status and a body or one error text;
 * downloads write to a file descriptor and report events to a callback. Handlers capture the
 * tests' locals by reference, so those are declared ahead of the server and destroyed after it.
 * The download tests reuse one path that is emptied at each opening, so a file must be checked
 * before the next one is opened.
 */
#include "update/http.hpp"

#include <fcntl.h>

#include "base/fd.hpp"
#include "support.hpp"
#include "update_support.hpp"

namespace velmora {
namespace {

namespace fs = std::filesystem;

using testing::error_of;
using testing::LocalServer;

TEST(Http, OnlyHttpsOrThisMachine) {
  struct {
    const char* url;
    bool allowed;
  } cases[] = {
      {"https://updates.example.com/velmora/latest.json", true},
      {"http://localhost/x", true},
      {"http://localhost:8080/x", true},
      {"http://127.0.0.1:8080/x", true},
      {"http://127.0.0.1", true},
      {"http://127.0.0.1.example.com/", false},
      {"http://127.0.0.10/", false},
      {"http://localhost.example.com/", false},
      {"http://localhost@evil/", false},
      {"http://127.0.0.1:80@evil/", false},
      {"http://127.0.0.1:/", false},
      {"http://updates.example.com/", false},
      {"HTTPS://updates.example.com/", false},
      {"ftp://localhost/", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(http_url_allowed(c.url), c.allowed) << c.url;
  // The text in .what opens the error message; requests below that leave it out get "Request"
  // instead.
  auto refused = http_get({.url = "http://updates.example.com/x", .what = "Update check"});
  EXPECT_EQ(error_of(refused), "Update check failed: the address must be https");
}

TEST(Http, GetAnswersTheBodyAndSendsTheHeaders) {
  std::string seen_accept;
  LocalServer server([&](httplib::Server& s) {
    s.Get("/doc.json", [&](const httplib::Request& req, httplib::Response& res) {
      seen_accept = req.get_header_value("Accept");
      res.set_content(R"({"a":1})", "application/json");
    });
    s.Get("/none", [](const httplib::Request&, httplib::Response& res) { res.status = 204; });
    s.Get("/missing", [](const httplib::Request&, httplib::Response& res) { res.status = 404; });
    // The target answers 200, so a client that followed the redirect would succeed and the check
    // on /moved would fail.
    s.Get("/moved", [&](const httplib::Request&, httplib::Response& res) { res.set_redirect("/doc.json"); });
  });
  auto r = http_get({.url = server.url("/doc.json"), .headers = {"Accept: application/json"}});
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(r->body, R"({"a":1})");
  EXPECT_EQ(seen_accept, "application/json");

  auto none = http_get({.url = server.url("/none")});
  ASSERT_TRUE(none) << none.error();
  EXPECT_EQ(none->status, 204);
  EXPECT_EQ(error_of(http_get({.url = server.url("/missing"), .what = "Update check"})), "Update check failed (404)");
  // A redirect never leaves https, even to the same local server.
  EXPECT_TRUE(error_of(http_get({.url = server.url("/moved")})).starts_with("Request failed: ")) << "redirect";
}

// Bodies over the cap fail whether the server states the length or streams without end.
TEST(Http, BodiesAreCapped) {
  // Atomic because the handler may still be adding to it when the test reads it.
  std::atomic<size_t> streamed{0};
  LocalServer server([&](httplib::Server& s) {
    s.Get("/stated", [](const httplib::Request&, httplib::Response& res) {
      res.set_content(std::string(2000, 'x'), "application/json");
    });
    s.Get("/endless", [&](const httplib::Request&, httplib::Response& res) {
      res.set_content_provider("application/octet-stream", [&](size_t offset, httplib::DataSink& sink) {
        std::string chunk(16384, 'x');
        // Bounded all the same: a client that never stops must not keep the test running.
        if (offset > (64u << 20) || !sink.write(chunk.data(), chunk.size())) return false;
        streamed += chunk.size();
        return true;
      });
    });
  });
  EXPECT_EQ(error_of(http_get({.url = server.url("/stated"), .max_bytes = 1000})),
            "Request failed: the response is larger than 1000 bytes");
  // The body is exactly 2000 bytes, so the cap is inclusive: only a body larger than max_bytes is
  // refused.
  EXPECT_TRUE(http_get({.url = server.url("/stated"), .max_bytes = 2000}));
  EXPECT_EQ(error_of(http_get({.url = server.url("/endless"), .what = "Update check"})),
            "Update check failed: the response is larger than 1 MiB");
  // The client gives up past its default cap of 1 MiB, but the server counts what it has handed to
  // the socket, and buffers can hold more than the client read. 8 MiB leaves room for that and is
  // still far below the 64 MiB at which the handler stops by itself.
  EXPECT_LT(streamed.load(), 8u << 20);
}

class HttpDownload : public testing::TempHome {
 protected:
  // O_TRUNC makes a size of zero after a failed download mean that this download wrote nothing,
  // whatever an earlier one left.
  Fd open_target() {
    return Fd(::open((root / "download").c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
  }
};

TEST_F(HttpDownload, StreamsIntoTheFileWithProgressThatAddsUp) {
  std::string body;
  // 16384 is not a multiple of 26, so a full chunk that is lost or swapped with its neighbour
  // shifts the letters and the comparison notices.
  for (int i = 0; i < 300000; ++i) body += static_cast<char>('a' + i % 26);
  LocalServer server([&](httplib::Server& s) {
    s.Get("/pkg", [&](const httplib::Request&, httplib::Response& res) {
      // Slow enough to cross the progress interval a few times.
      res.set_content_provider(body.size(), "application/gzip",
                               [&](size_t offset, size_t length, httplib::DataSink& sink) {
                                 std::this_thread::sleep_for(std::chrono::milliseconds(20));
                                 // 300000 bytes take 19 calls, 18 full ones and a last of 5088, so
                                 // the body needs at least 380 ms.
                                 return sink.write(body.data() + offset, std::min<size_t>(length, 16384));
                               });
    });
    s.Get("/unsized", [&](const httplib::Request&, httplib::Response& res) {
      res.set_chunked_content_provider("application/gzip", [&](size_t offset, httplib::DataSink& sink) {
        // Five writes of 1000 bytes, then done() ends the body. The comma expression still returns
        // true, since false would abort the response.
        if (offset >= 5000) return sink.done(), true;
        return sink.write(body.data() + offset, 1000);
      });
    });
    s.Get("/gone", [](const httplib::Request&, httplib::Response& res) { res.status = 410; });
  });

  std::vector<DownloadEvent> events;
  auto record = [&](const DownloadEvent& e) { events.push_back(e); };
  Fd fd = open_target();
  auto n = http_download({.url = server.url("/pkg"), .what = "Download", .max_bytes = kPackageLimit}, fd.get(), record);
  ASSERT_TRUE(n) << n.error();
  EXPECT_EQ(*n, body.size());
  EXPECT_EQ(read_file(root / "download"), body);
  // Started, at least two Progress events and Finished.
  ASSERT_GE(events.size(), 4u);
  EXPECT_EQ(events.front().kind, DownloadEvent::Kind::Started);
  EXPECT_EQ(events.front().content_length, body.size());
  EXPECT_EQ(events.back().kind, DownloadEvent::Kind::Finished);
  uint64_t sum = 0;
  // Skips the first and last events. chunk_length is the bytes since the previous report, not a
  // running total, so the bytes after the last interval must be reported before Finished for the
  // sum to match.
  for (size_t i = 1; i + 1 < events.size(); ++i) {
    EXPECT_EQ(events[i].kind, DownloadEvent::Kind::Progress);
    EXPECT_GT(events[i].chunk_length, 0u);
    sum += events[i].chunk_length;
  }
  EXPECT_EQ(sum, body.size());

  events.clear();
  Fd unsized = open_target();
  ASSERT_TRUE(http_download({.url = server.url("/unsized")}, unsized.get(), record));
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.front().content_length, std::nullopt);
  EXPECT_EQ(read_file(root / "download"), body.substr(0, 5000));

  // A refused status reports nothing and writes nothing.
  events.clear();
  Fd gone = open_target();
  EXPECT_EQ(error_of(http_download({.url = server.url("/gone"), .what = "Download"}, gone.get(), record)),
            "Download failed (410)");
  EXPECT_TRUE(events.empty());
  EXPECT_EQ(fs::file_size(root / "download"), 0u);
}

TEST_F(HttpDownload, RefusesOversizedAndTruncatedBodies) {
  std::atomic<size_t> sent{0};
  LocalServer server([&](httplib::Server& s) {
    s.Get("/huge", [&](const httplib::Request&, httplib::Response& res) {
      res.set_content_provider(size_t(300) << 20, "application/gzip",
                               [&](size_t, size_t, httplib::DataSink& sink) {
                                 std::string chunk(65536, 'x');
                                 // Stops just past 8 MiB, far under the cap, so the size error can
                                 // only come from the stated length and not from counting bytes.
                                 if (sent > (8u << 20) || !sink.write(chunk.data(), chunk.size())) return false;
                                 sent += chunk.size();
                                 return true;
                               });
    });
    s.Get("/endless", [&](const httplib::Request&, httplib::Response& res) {
      res.set_content_provider("application/gzip", [&](size_t offset, httplib::DataSink& sink) {
        std::string chunk(65536, 'x');
        return offset < (64u << 20) && sink.write(chunk.data(), chunk.size());
      });
    });
    s.Get("/truncated", [&](const httplib::Request&, httplib::Response& res) {
      res.set_content_provider(100000, "application/gzip", [&](size_t offset, size_t, httplib::DataSink& sink) {
        std::string chunk(10000, 'x');
        // States 100000 bytes but ends after five chunks, at 50000, so the client sees the
        // connection close early.
        return offset < 50000 && sink.write(chunk.data(), chunk.size());
      });
    });
  });
  std::vector<DownloadEvent> events;
  auto record = [&](const DownloadEvent& e) { events.push_back(e); };

  // A stated length over the cap is refused before the body: nothing reaches the file.
  Fd huge = open_target();
  EXPECT_EQ(error_of(http_download({.url = server.url("/huge"), .what = "Download", .max_bytes = kPackageLimit},
                                   huge.get(), record)),
            "Download failed: the response is larger than 256 MiB");
  EXPECT_EQ(fs::file_size(root / "download"), 0u);
  EXPECT_TRUE(events.empty());

  Fd endless = open_target();
  // No callback is passed here: reporting is optional.
  EXPECT_EQ(error_of(http_download({.url = server.url("/endless"), .what = "Download", .max_bytes = 1u << 20},
                                   endless.get())),
            "Download failed: the response is larger than 1 MiB");
  // With no stated length the excess shows only while streaming, so a failed download may leave a
  // partial file, though never one above the cap.
  EXPECT_LE(fs::file_size(root / "download"), 1u << 20);

  Fd truncated = open_target();
  auto cut = http_download({.url = server.url("/truncated"), .what = "Download"}, truncated.get());
  ASSERT_FALSE(cut);
  EXPECT_TRUE(error_of(cut).starts_with("Download failed: ")) << error_of(cut);
}

}  // namespace
}  // namespace velmora

#include "devserver/server.hpp"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <charconv>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <fstream>
#include <future>
#include <iostream>
#include <memory>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

#include <httplib.h>

#include "app.hpp"
#include "base/fd.hpp"
#include "page/assets.hpp"
#include "page/channel.hpp"
#include "headless/shell.hpp"
#include "startup.hpp"

namespace velmora {

namespace {

constexpr const char* kUsage = "usage: velmora --dev-server [--port N] [--test-controls]\n";

// An open /events response. Lines wait here until its worker writes them.
struct EventStream {
  std::deque<std::string> lines;
  bool closed = false;
};

struct EventHub {
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::shared_ptr<EventStream>> streams;

  std::shared_ptr<EventStream> open() {
    auto s = std::make_shared<EventStream>();
    std::lock_guard lock(mutex);
    streams.push_back(s);
    return s;
  }
  void remove(const std::shared_ptr<EventStream>& s) {
    std::lock_guard lock(mutex);
    std::erase(streams, s);
  }
  void publish(const std::string& line) {
    {
      std::lock_guard lock(mutex);
      for (auto& s : streams) s->lines.push_back(line);
    }
    changed.notify_all();
  }
  void close_all() {
    {
      std::lock_guard lock(mutex);
      for (auto& s : streams) s->closed = true;
    }
    changed.notify_all();
  }
};

bool same_text(std::string_view a, std::string_view b) {
  // No early exit: the time taken says nothing about how much of the token matched.
  if (a.size() != b.size()) return false;
  unsigned char diff = 0;
  for (size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}

// The signal handler can reach nothing but a plain descriptor; the pipe's owners below
// close it.
int stop_pipe_write = -1;

void on_stop_signal(int) {
  char byte = 1;
  // Nothing else is safe here; a full pipe means a stop is already on its way.
  [[maybe_unused]] auto n = ::write(stop_pipe_write, &byte, 1);
}

constexpr std::string_view kTokenCookie = "velmora_token";

// One cookie's value from a Cookie header ("a=1; velmora_token=…"); "" when absent.
std::string cookie_value(std::string_view header, std::string_view name) {
  while (!header.empty()) {
    auto end = header.find(';');
    auto part = header.substr(0, end);
    while (part.starts_with(' ')) part.remove_prefix(1);
    if (part.size() > name.size() && part.starts_with(name) && part[name.size()] == '=')
      return std::string(part.substr(name.size() + 1));
    if (end == std::string_view::npos) break;
    header.remove_prefix(end + 1);
  }
  return "";
}

void forbid(httplib::Response& res) {
  res.status = 403;
  res.set_content("Forbidden\n", "text/plain; charset=utf-8");
}

void serve_events(EventHub& hub, httplib::Response& res) {
  auto stream = hub.open();
  res.set_header("Cache-Control", "no-cache");
  auto greeted = std::make_shared<bool>(false);
  res.set_chunked_content_provider(
      "text/event-stream",
      [&hub, stream, greeted](size_t, httplib::DataSink& sink) {
        if (!*greeted) {
          *greeted = true;
          static constexpr std::string_view hello = "retry: 1000\n: connected\n\n";
          return sink.write(hello.data(), hello.size());
        }
        std::deque<std::string> lines;
        bool closed = false;
        {
          std::unique_lock lock(hub.mutex);
          // The periodic comment finds a page that went away without saying so.
          hub.changed.wait_for(lock, std::chrono::seconds(5), [&] { return !stream->lines.empty() || stream->closed; });
          lines.swap(stream->lines);
          closed = stream->closed;
        }
        if (closed) {
          sink.done();
          return true;
        }
        if (lines.empty()) {
          static constexpr std::string_view ping = ": ping\n\n";
          return sink.write(ping.data(), ping.size());
        }
        for (const auto& line : lines) {
          std::string frame = "data: " + line + "\n\n";
          if (!sink.write(frame.data(), frame.size())) return false;
        }
        return true;
      },
      [&hub, stream](bool) { hub.remove(stream); });
}

void serve_asset(App& app, const httplib::Request& req, httplib::Response& res) {
  std::string_view path = req.path;
  while (path.starts_with('/')) path.remove_prefix(1);
  if (path.empty()) path = "index.html";
  const Asset* asset = find_asset(path);
  if (!asset) {
    res.status = 404;
    res.set_content("Not found\n", "text/plain; charset=utf-8");
    return;
  }
  if (path == "index.html") {
    // The page arrives with its first answers: its list is drawn without another round trip.
    std::promise<std::string> answers;
    auto ready = answers.get_future();
    first_answers(app, [&answers](std::string text) { answers.set_value(std::move(text)); });
    std::string_view html(reinterpret_cast<const char*>(asset->bytes.data()), asset->bytes.size());
    res.set_content(page_with_first_answers(html, ready.get()), std::string(asset->mime));
    return;
  }
  // Served as it is: the library would brotli-compress every text asset on every request
  // (90 ms for the page's script, against 1.5 ms sent plain), which loopback gains nothing
  // from. It leaves bodies from a provider of known length uncompressed.
  auto bytes = asset->bytes;
  res.set_content_provider(bytes.size(), std::string(asset->mime),
                           [bytes](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                             return sink.write(reinterpret_cast<const char*>(bytes.data()) + offset, length);
                           });
}

void serve_test_dialog(HeadlessShell& shell, const httplib::Request& req, httplib::Response& res) {
  auto body = parse_json(req.body);
  if (body && body->is_object()) {
    auto answer = body->find("answer");
    auto cancel = body->find("cancel");
    if (answer != body->end() && answer->is_string()) {
      shell.queue_dialog_answer(std::filesystem::path(answer->get<std::string>()));
      return res.set_content(R"({"ok":null})", "application/json");
    }
    if (cancel != body->end() && *cancel == true) {
      shell.queue_dialog_answer(std::nullopt);
      return res.set_content(R"({"ok":null})", "application/json");
    }
  }
  res.status = 400;
  res.set_content(R"({"error":"expected {\"answer\":\"<path>\"} or {\"cancel\":true}"})", "application/json");
}

// Sends one of the core's own events to the open pages, as the tray or the global
// shortcut would.
void serve_test_event(HeadlessShell& shell, const httplib::Request& req, httplib::Response& res) {
  auto body = parse_json(req.body);
  if (body && body->is_object()) {
    auto event = body->find("event");
    if (event != body->end() && event->is_string()) {
      const auto name = event->get<std::string>();
      if (name == "quick-switch" || name == "tray-toast" || name == "profile-activated" || name == "end-requested") {
        auto payload = body->find("payload");
        shell.emit(name, payload == body->end() ? nlohmann::json(nullptr) : *payload);
        return res.set_content(R"({"ok":null})", "application/json");
      }
    }
  }
  res.status = 400;
  res.set_content(R"({"error":"expected {\"event\":\"quick-switch\"|\"tray-toast\"|\"profile-activated\"|\"end-requested\",\"payload\":...}"})",
                  "application/json");
}

}  // namespace

std::expected<DevServerOptions, std::string> parse_dev_server_args(std::span<const std::string> args) {
  DevServerOptions options;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "--test-controls") {
      options.test_controls = true;
    } else if (a == "--port") {
      if (++i == args.size()) return std::unexpected("--port needs a number");
      const std::string& n = args[i];
      int port = -1;
      auto [end, ec] = std::from_chars(n.data(), n.data() + n.size(), port);
      if (ec != std::errc() || end != n.data() + n.size() || port < 0 || port > 65535)
        return std::unexpected("--port needs a number from 0 to 65535, not \"" + n + "\"");
      options.port = port;
    } else {
      return std::unexpected("unknown argument " + a);
    }
  }
  return options;
}

bool dev_host_allowed(std::string_view host, int port) {
  std::string suffix = ":" + std::to_string(port);
  return host == "127.0.0.1" + suffix || host == "localhost" + suffix;
}

bool dev_origin_allowed(std::string_view origin, int port) {
  return origin.empty() || (origin.starts_with("http://") && dev_host_allowed(origin.substr(7), port));
}

std::string new_dev_token() {
  std::array<unsigned char, 16> bytes{};
  std::ifstream urandom("/dev/urandom", std::ios::binary);
  if (!urandom.read(reinterpret_cast<char*>(bytes.data()), bytes.size())) {
    std::random_device device;
    for (auto& b : bytes) b = static_cast<unsigned char>(device());
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string token;
  for (unsigned char b : bytes) {
    token += kHex[b >> 4];
    token += kHex[b & 15];
  }
  return token;
}

int run_dev_server(int argc, char** argv) {
  std::vector<std::string> all(argv, argv + argc);
  auto parsed = parse_dev_server_args(std::span(all).subspan(std::min<size_t>(2, all.size())));
  if (!parsed) {
    std::cerr << "velmora: " << parsed.error() << "\n" << kUsage;
    return 2;
  }
  const DevServerOptions options = *parsed;
  const std::string token = new_dev_token();

  EventHub hub;
  HeadlessShell shell([&hub](const std::string& line) { hub.publish(line); });
  AppState state;
  App app{shell, state};

  httplib::Server server;
  // Every open page holds one worker for its event stream.
  server.new_task_queue = [] { return new httplib::ThreadPool(32); };
  server.set_payload_max_length(64 * 1024 * 1024);
  // Stopping waits for idle keep-alive connections to time out: keep that short.
  server.set_keep_alive_timeout(1);
  server.set_default_headers({
      {"Content-Security-Policy", std::string(kContentSecurityPolicy)},
      {"X-Content-Type-Options", "nosniff"},
      {"Referrer-Policy", "no-referrer"},
      {"Cache-Control", "no-store"},
  });

  int port = options.port;
  if (port == 0) port = server.bind_to_any_port("127.0.0.1");
  else if (!server.bind_to_port("127.0.0.1", port)) port = -1;
  if (port <= 0) {
    std::cerr << "velmora: could not listen on 127.0.0.1:" << options.port << "\n";
    return 1;
  }

  server.set_pre_routing_handler([port](const httplib::Request& req, httplib::Response& res) {
    if (dev_host_allowed(req.get_header_value("Host"), port) && dev_origin_allowed(req.get_header_value("Origin"), port))
      return httplib::Server::HandlerResponse::Unhandled;
    forbid(res);
    return httplib::Server::HandlerResponse::Handled;
  });
  auto token_ok = [&token](std::string_view given) { return same_text(given, token); };

  server.Post("/ipc", [&](const httplib::Request& req, httplib::Response& res) {
    if (!token_ok(req.get_header_value("X-Velmora-Token"))) return forbid(res);
    auto answer = std::make_shared<std::promise<std::string>>();
    auto ready = answer->get_future();
    handle_page_message(app, req.body, [answer](std::string text) { answer->set_value(std::move(text)); });
    // Loopback gains nothing from compression, and brotli on a large list took longer than
    // everything else of the call: with a charset the library leaves the answer as it is.
    res.set_content(ready.get(), "application/json; charset=utf-8");
  });
  server.Get("/events", [&](const httplib::Request& req, httplib::Response& res) {
    if (!token_ok(req.get_param_value("token"))) return forbid(res);
    serve_events(hub, res);
  });
  if (options.test_controls) {
    server.Post("/test/dialog", [&](const httplib::Request& req, httplib::Response& res) {
      if (!token_ok(req.get_header_value("X-Velmora-Token"))) return forbid(res);
      serve_test_dialog(shell, req, res);
    });
    server.Post("/test/event", [&](const httplib::Request& req, httplib::Response& res) {
      if (!token_ok(req.get_header_value("X-Velmora-Token"))) return forbid(res);
      serve_test_event(shell, req, res);
    });
  }
  // Nothing without the token: the tokened first load leaves a strict same-site cookie that
  // lets the page fetch its own scripts, styles and fonts.
  server.Get("/.*", [&](const httplib::Request& req, httplib::Response& res) {
    if (token_ok(req.get_param_value("token"))) {
      res.set_header("Set-Cookie", std::string(kTokenCookie) + "=" + token + "; Path=/; HttpOnly; SameSite=Strict");
    } else if (!token_ok(cookie_value(req.get_header_value("Cookie"), kTokenCookie))) {
      return forbid(res);
    }
    serve_asset(app, req, res);
  });

  // The main thread of this shell: start-up runs on it first, then it carries the jobs
  // handed to the main thread (saving settings waits for one).
  std::atomic<bool> stopping = false;
  std::promise<void> started;
  std::thread main_loop([&] {
    startup(app, all);
    started.set_value();
    shell.pump_until([&] { return stopping.load(); });
  });
  started.get_future().wait();

  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) {
    std::cerr << "velmora: could not set up signal handling\n";
    stopping = true;
    main_loop.join();
    return 1;
  }
  Fd stop_read(fds[0]), stop_write(fds[1]);
  stop_pipe_write = stop_write.get();
  struct sigaction action {};
  action.sa_handler = on_stop_signal;
  action.sa_flags = SA_RESTART;
  sigemptyset(&action.sa_mask);
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
  std::thread watcher([&] {
    char byte;
    while (::read(stop_read.get(), &byte, 1) < 0 && errno == EINTR) {
    }
    // Let the event streams end first: stopping waits for every worker.
    hub.close_all();
    server.stop();
  });

  std::cout << "Velmora dev server: http://127.0.0.1:" << port << "/?token=" << token << std::endl;
  bool listened = server.listen_after_bind();

  // A second signal ends the process the ordinary way.
  signal(SIGINT, SIG_DFL);
  signal(SIGTERM, SIG_DFL);
  if (!listened || server.is_running()) {
    on_stop_signal(0);
  }
  watcher.join();
  stopping = true;
  main_loop.join();
  return listened ? 0 : 1;
}

}  // namespace velmora

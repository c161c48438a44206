// The desktop window end to end: the real executable on a private X server (Xvfb) with its
// own session bus, driven through X11, xdotool and WebKitWebDriver. Every wait is bounded.
#pragma once
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "base/process.hpp"

// Last: Xlib's macros would rewrite GoogleTest's names.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>
#undef Bool
#undef None

namespace velmora::testing {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Json = nlohmann::json;

// ---- processes ---------------------------------------------------------------------------

inline std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

inline void write_file(const fs::path& p, const std::string& text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

inline bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  auto end = std::chrono::steady_clock::now() + limit;
  for (;;) {
    if (done()) return true;
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(50ms);
  }
}

// A program running beside the test. Its output goes to a file; it is killed when dropped.
class Child {
 public:
  Child() = default;
  Child(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env, fs::path log,
        int pass_fd = -1)
      : log_(std::move(log)) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, log_.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    if (pass_fd >= 0) posix_spawn_file_actions_adddup2(&actions, pass_fd, 3);
    std::vector<char*> args, envp;
    std::vector<std::string> env_text;
    for (auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    for (auto& [k, v] : env) env_text.push_back(k + "=" + v);
    for (auto& e : env_text) envp.push_back(e.data());
    envp.push_back(nullptr);
    if (posix_spawnp(&pid_, args[0], &actions, nullptr, args.data(), envp.data()) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
  }
  Child(Child&& o) noexcept : pid_(std::exchange(o.pid_, -1)), status_(o.status_), log_(std::move(o.log_)) {}
  Child& operator=(Child&& o) noexcept {
    stop();
    pid_ = std::exchange(o.pid_, -1);
    status_ = o.status_;
    log_ = std::move(o.log_);
    return *this;
  }
  ~Child() { stop(); }

  pid_t pid() const { return pid_; }
  bool started() const { return pid_ > 0 || status_; }
  // The exit code once it ended (-1: killed by a signal).
  std::optional<int> status() {
    if (!status_ && pid_ > 0) {
      int s = 0;
      if (::waitpid(pid_, &s, WNOHANG) == pid_) {
        status_ = WIFEXITED(s) ? WEXITSTATUS(s) : -1;
        pid_ = -1;
      }
    }
    return status_;
  }
  bool running() { return pid_ > 0 && !status(); }
  std::optional<int> wait(std::chrono::milliseconds limit) {
    wait_until([&] { return status().has_value(); }, limit);
    return status_;
  }
  std::string output() const { return read_file(log_); }
  void signal(int sig) {
    if (pid_ > 0) ::kill(pid_, sig);
  }
  void stop() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    if (!wait(5s)) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
      pid_ = -1;
    }
  }

 private:
  pid_t pid_ = -1;
  std::optional<int> status_;
  fs::path log_;
};

inline int free_port() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  ::close(fd);
  return ntohs(addr.sin_port);
}

// ---- a minimal HTTP client for the WebDriver -------------------------------------------

struct HttpReply {
  int status = 0;
  Json body;
};

inline std::optional<HttpReply> http(int port, const std::string& method, const std::string& path, const Json& body = nullptr) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  timeval tv{.tv_sec = 60, .tv_usec = 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return std::nullopt;
  }
  std::string payload = body.is_null() ? "" : body.dump();
  std::string request = method + " " + path + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                        "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(payload.size()) +
                        "\r\nConnection: close\r\n\r\n" + payload;
  ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
  std::string raw;
  char buf[4096];
  for (ssize_t n; (n = ::recv(fd, buf, sizeof buf, 0)) > 0;) raw.append(buf, n);
  ::close(fd);
  size_t head_end = raw.find("\r\n\r\n");
  if (raw.size() < 12 || head_end == std::string::npos) return std::nullopt;
  HttpReply reply;
  reply.status = std::stoi(raw.substr(9, 3));
  std::string head = raw.substr(0, head_end), rest = raw.substr(head_end + 4);
  for (auto& c : head) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (head.find("transfer-encoding: chunked") != std::string::npos) {
    std::string decoded;
    for (size_t pos = 0;;) {
      size_t line = rest.find("\r\n", pos);
      if (line == std::string::npos) break;
      size_t size = std::stoul(rest.substr(pos, line - pos), nullptr, 16);
      if (size == 0) break;
      decoded += rest.substr(line + 2, size);
      pos = line + 2 + size + 2;
    }
    rest = decoded;
  }
  reply.body = Json::parse(rest, nullptr, false);
  return reply;
}

// ---- the fixture -----------------------------------------------------------------------

struct Rgb8 {
  int r, g, b;
  bool operator==(const Rgb8&) const = default;
};

class Desktop : public ::testing::Test {
 protected:
  fs::path root;
  std::string display;
  Child xserver, bus, tray_host;
  Display* x = nullptr;
  // The screen Xvfb offers; a test of a smaller one sets it before SetUp runs.
  std::string screen = "1280x1024";

  void SetUp() override {
    std::string tmpl = (fs::temp_directory_path() / "velmora-desktop-XXXXXX").string();
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    root = tmpl;
    for (auto d : {"home", "data", "config", "cache"}) fs::create_directories(root / d);
    fs::create_directories(root / "run");
    fs::permissions(root / "run", fs::perms::owner_all);
    write_file(root / "home/.gitconfig", "[user]\n\tname = Ada Lovelace\n\temail = ada@example.org\n");

    // A private X server on a display it picks itself.
    int pipe_fds[2];
    ASSERT_EQ(::pipe(pipe_fds), 0);
    xserver = Child({"Xvfb", "-displayfd", "3", "-screen", "0", screen + "x24", "-nolisten", "tcp", "-noreset"},
                    {{"PATH", "/usr/bin:/bin"}}, root / "xvfb.log", pipe_fds[1]);
    ::close(pipe_fds[1]);
    std::string number;
    pollfd pfd{pipe_fds[0], POLLIN, 0};
    while (::poll(&pfd, 1, 10000) > 0) {
      char c;
      if (::read(pipe_fds[0], &c, 1) != 1 || c == '\n') break;
      number += c;
    }
    ::close(pipe_fds[0]);
    ASSERT_FALSE(number.empty()) << "Xvfb did not start: " << xserver.output();
    display = ":" + number;
    ::setenv("DISPLAY", display.c_str(), 1);
    x = XOpenDisplay(display.c_str());
    ASSERT_NE(x, nullptr);
    // Windows come and go under our feet; a stale id must not end the test program.
    XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });

    bus = Child({"dbus-daemon", "--session", "--nofork", "--address=unix:path=" + (root / "bus").string()},
                {{"PATH", "/usr/bin:/bin"}}, root / "dbus.log");
    ASSERT_TRUE(wait_until([&] { return fs::exists(root / "bus"); }, 10s)) << bus.output();
    ::setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + (root / "bus").string()).c_str(), 1);
    start_tray_host();
  }

  // A panel that shows tray icons, as a desktop session has; tests of a desktop without
  // one stop it.
  void start_tray_host() {
    tray_host = Child({FAKE_TRAY_HOST}, env(), root / "tray-host.log");
    ASSERT_TRUE(wait_until([&] { return tray_host.output().find("ready") != std::string::npos; }, 10s))
        << tray_host.output();
  }
  void stop_tray_host() { tray_host.stop(); }

  void TearDown() override {
    apps_.clear();
    if (x) XCloseDisplay(x);
    tray_host.stop();
    bus.stop();
    xserver.stop();
    std::error_code ec;
    fs::remove_all(root, ec);
  }

  std::map<std::string, std::string> env(bool with_bus = true) const {
    std::string asan = "detect_leaks=0";
    if (const char* a = std::getenv("ASAN_OPTIONS"); a && *a) asan = std::string(a) + ":detect_leaks=0";
    std::string ubsan = std::getenv("UBSAN_OPTIONS") ? std::getenv("UBSAN_OPTIONS") : "";
    return {
        {"UBSAN_OPTIONS", ubsan},
        {"PATH", "/usr/bin:/bin"},
        {"HOME", (root / "home").string()},
        {"XDG_DATA_HOME", (root / "data").string()},
        {"XDG_CONFIG_HOME", (root / "config").string()},
        {"XDG_CACHE_HOME", (root / "cache").string()},
        {"XDG_RUNTIME_DIR", (root / "run").string()},
        {"GIT_CONFIG_NOSYSTEM", "1"},
        {"DISPLAY", display},
        // A bus address that goes nowhere: no session bus, and none started on demand.
        {"DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (root / (with_bus ? "bus" : "no-bus")).string()},
        {"ASAN_OPTIONS", asan},
        {"NO_AT_BRIDGE", "1"},
        {"LANG", "C.UTF-8"},
        // The page's update checks go to a closed port here, never to the real update server.
        {"VELMORA_TEST_UPDATE_ORIGIN", "http://localhost:9"},
    };
  }

  void settings(const Json& s) {
    write_file(root / "data/com.tarnwick.velmora/settings.json", s.dump(2));
  }

  Child& launch(std::vector<std::string> args = {}, bool with_bus = true) {
    return launch_with(env(with_bus), std::move(args));
  }
  Child& launch_with(const std::map<std::string, std::string>& environment, std::vector<std::string> args) {
    args.insert(args.begin(), VELMORA_EXE);
    auto log = root / ("app-" + std::to_string(apps_.size()) + ".log");
    apps_.push_back(std::make_unique<Child>(args, environment, log));
    return *apps_.back();
  }

  // ---- X11 ----

  std::string window_name(Window w) {
    std::string name;
    Atom utf8 = XInternAtom(x, "UTF8_STRING", False);
    Atom type;
    int format;
    unsigned long n, after;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(x, w, XInternAtom(x, "_NET_WM_NAME", False), 0, 256, False, utf8, &type, &format, &n,
                           &after, &data) == Success && data) {
      name.assign(reinterpret_cast<char*>(data), n);
      XFree(data);
    }
    return name;
  }

  // A top-level window with this exact title (no window manager: a child of root), the
  // top-most one when there are several. GTK also names its 10x10 helper windows after the
  // program, and may create and drop a window on the way: those are skipped, or looked up
  // again, since every check finds the window afresh.
  std::optional<Window> find_window(const std::string& title, bool only_viewable = false) {
    Window root_window, parent, *children = nullptr;
    unsigned count = 0;
    std::optional<Window> found;
    XSync(x, False);
    if (XQueryTree(x, DefaultRootWindow(x), &root_window, &parent, &children, &count)) {
      for (unsigned i = 0; i < count; ++i) {
        XWindowAttributes a{};
        if (window_name(children[i]) == title && XGetWindowAttributes(x, children[i], &a) &&
            a.c_class == InputOutput && a.width > 100 && (!only_viewable || a.map_state == IsViewable))
          found = children[i];
      }
      if (children) XFree(children);
    }
    return found;
  }

  std::optional<Window> wait_window(const std::string& title, std::chrono::milliseconds limit = 30s) {
    std::optional<Window> w;
    wait_until([&] { return (w = find_window(title, true)).has_value(); }, limit);
    return w;
  }

  bool shown(const std::string& title = "Velmora") { return find_window(title, true).has_value(); }

  std::optional<long> window_pid(Window w) {
    Atom type;
    int format;
    unsigned long n, after;
    unsigned char* data = nullptr;
    std::optional<long> pid;
    if (XGetWindowProperty(x, w, XInternAtom(x, "_NET_WM_PID", False), 0, 1, False, XA_CARDINAL, &type, &format, &n,
                           &after, &data) == Success && data) {
      if (n == 1) pid = *reinterpret_cast<long*>(data);
      XFree(data);
    }
    return pid;
  }

  // The window shows the page: more than its background, with text on it.
  bool painted(Window w) {
    auto grid = sample(w, 4);
    std::set<std::tuple<int, int, int>> colours;
    size_t dark = 0, light = 0;
    for (auto p : grid) {
      colours.insert({p.r, p.g, p.b});
      double lum = 0.2126 * p.r + 0.7152 * p.g + 0.0722 * p.b;
      dark += lum < 110;
      light += lum > 150;
    }
    size_t text = light > grid.size() / 2 ? dark : light;
    return colours.size() > 16 && text * 1000 >= grid.size() * 4;
  }
  bool wait_painted(std::chrono::milliseconds limit = 30s) {
    return wait_until(
        [&] {
          auto w = find_window("Velmora", true);
          return w && painted(*w);
        },
        limit);
  }

  // The program's helper processes by name (as the kernel shortens them), all generations.
  std::vector<std::string> descendants(pid_t pid) {
    std::map<long, std::vector<std::pair<long, std::string>>> children;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator("/proc", ec)) {
      std::string stat = read_file(e.path() / "stat");
      auto open = stat.find('('), close = stat.rfind(')');
      if (open == std::string::npos || close == std::string::npos) continue;
      std::istringstream rest(stat.substr(close + 1));
      std::string state;
      long ppid = 0;
      rest >> state >> ppid;
      if (state == "Z") continue;
      long self = std::atol(e.path().filename().c_str());
      children[ppid].push_back({self, stat.substr(open + 1, close - open - 1)});
    }
    std::vector<std::string> names;
    std::vector<long> todo{pid};
    while (!todo.empty()) {
      long p = todo.back();
      todo.pop_back();
      for (auto& [child, name] : children[p]) {
        names.push_back(name);
        todo.push_back(child);
      }
    }
    return names;
  }
  bool has_web_process(pid_t pid) {
    return std::ranges::any_of(descendants(pid), [](const std::string& n) { return n.starts_with("WebKitWebProc"); });
  }
  // The web engine's library is mapped into the program itself.
  bool maps_web_engine(pid_t pid) {
    return read_file("/proc/" + std::to_string(pid) + "/maps").find("libwebkit2gtk") != std::string::npos;
  }

  // Start-up shows the window (which creates it) and hides it again at once.
  bool started_hidden() {
    if (!wait_until([&] { return find_window("Velmora").has_value(); }, 30s)) return false;
    std::this_thread::sleep_for(1s);
    return !shown();
  }

  void ask_to_close(Window w) {
    XEvent e{};
    e.xclient.type = ClientMessage;
    e.xclient.window = w;
    e.xclient.message_type = XInternAtom(x, "WM_PROTOCOLS", False);
    e.xclient.format = 32;
    e.xclient.data.l[0] = static_cast<long>(XInternAtom(x, "WM_DELETE_WINDOW", False));
    e.xclient.data.l[1] = CurrentTime;
    XSendEvent(x, w, False, NoEventMask, &e);
    XFlush(x);
  }

  // The window's pixels on a grid of `step`, read in one go.
  std::vector<Rgb8> sample(Window w, int step) {
    XWindowAttributes a{};
    if (!XGetWindowAttributes(x, w, &a)) return {};
    XImage* image = XGetImage(x, w, 0, 0, a.width, a.height, AllPlanes, ZPixmap);
    if (!image) return {};
    std::vector<Rgb8> out;
    for (int py = step / 2; py < a.height; py += step)
      for (int px = step / 2; px < a.width; px += step) {
        unsigned long p = XGetPixel(image, px, py);
        out.push_back({static_cast<int>((p >> 16) & 0xff), static_cast<int>((p >> 8) & 0xff), static_cast<int>(p & 0xff)});
      }
    XDestroyImage(image);
    return out;
  }

  // xdotool on our display; true when it ran cleanly.
  bool xdotool(std::vector<std::string> args) {
    args.insert(args.begin(), "xdotool");
    auto r = run_process(args);
    return r && r->exit_code == 0;
  }

  void focus(Window w) { xdotool({"windowfocus", "--sync", std::to_string(w)}); }

  // Keys pressed until the window shows: on a busy machine the grab may still be on its
  // way to the X server when the first press comes.
  bool keys_show_the_window(const std::string& keys) {
    return wait_until(
        [&] {
          xdotool({"key", keys});
          return wait_until([&] { return shown(); }, 1s);
        },
        20s);
  }

  // The text on the clipboard (CLIPBOARD, as UTF-8), asked of its owner; nothing when no
  // one owns it or it has no text.
  std::optional<std::string> clipboard() {
    Window me = XCreateSimpleWindow(x, DefaultRootWindow(x), 0, 0, 1, 1, 0, 0, 0);
    Atom utf8 = XInternAtom(x, "UTF8_STRING", False), into = XInternAtom(x, "VELMORA_TEST_CLIP", False);
    XConvertSelection(x, XInternAtom(x, "CLIPBOARD", False), utf8, into, me, CurrentTime);
    XFlush(x);
    XEvent e{};
    bool answered = wait_until([&] { return XCheckTypedWindowEvent(x, me, SelectionNotify, &e); }, 5s);
    std::optional<std::string> text;
    if (answered && e.xselection.property != 0) {
      Atom type;
      int format;
      unsigned long n, after;
      unsigned char* data = nullptr;
      if (XGetWindowProperty(x, me, into, 0, 1 << 16, True, AnyPropertyType, &type, &format, &n, &after, &data) ==
              Success && data) {
        text = std::string(reinterpret_cast<char*>(data), n);
        XFree(data);
      }
    }
    XDestroyWindow(x, me);
    return text;
  }

  // The window's icons as a task bar reads them (_NET_WM_ICON, through xprop): each size
  // with the mean colour of its opaque pixels.
  struct Icon {
    int width = 0, height = 0;
    Rgb8 mean{0, 0, 0};
  };
  std::vector<Icon> window_icons(Window w) {
    auto r = run_process({"xprop", "-id", std::to_string(w), "-notype", "-f", "_NET_WM_ICON", "32c", "_NET_WM_ICON"});
    std::vector<Icon> icons;
    if (!r || r->exit_code != 0) return icons;
    // "_NET_WM_ICON = w, h, ARGB..., w, h, ARGB..."
    auto equals = r->out.find('=');
    if (equals == std::string::npos) return icons;
    std::vector<unsigned long> values;
    std::istringstream in(r->out.substr(equals + 1));
    for (std::string item; std::getline(in, item, ',');) values.push_back(std::stoul(item));
    for (size_t at = 0; at + 2 <= values.size();) {
      Icon icon{static_cast<int>(values[at]), static_cast<int>(values[at + 1])};
      size_t pixels = static_cast<size_t>(icon.width) * static_cast<size_t>(icon.height);
      at += 2;
      if (pixels == 0 || at + pixels > values.size()) break;
      unsigned long sum[3] = {0, 0, 0}, opaque = 0;
      for (size_t i = 0; i < pixels; ++i) {
        unsigned long p = values[at + i];
        if ((p >> 24 & 0xff) < 128) continue;
        ++opaque;
        sum[0] += p >> 16 & 0xff;
        sum[1] += p >> 8 & 0xff;
        sum[2] += p & 0xff;
      }
      if (opaque)
        icon.mean = {static_cast<int>(sum[0] / opaque), static_cast<int>(sum[1] / opaque),
                     static_cast<int>(sum[2] / opaque)};
      icons.push_back(icon);
      at += pixels;
    }
    return icons;
  }

  // gdbus on the test's session bus; its standard output.
  std::string gdbus(std::vector<std::string> args) {
    args.insert(args.begin(), {"gdbus", "call", "--session", "--timeout", "10"});
    auto r = run_process(args);
    return r ? r->out : "";
  }

  // The unique bus name of the process `pid`.
  std::optional<std::string> bus_name(pid_t pid) {
    std::string names = gdbus({"--dest", "org.freedesktop.DBus", "--object-path", "/org/freedesktop/DBus", "--method",
                               "org.freedesktop.DBus.ListNames"});
    std::regex unique("':1\\.[0-9]+'");
    for (std::sregex_iterator it(names.begin(), names.end(), unique), end; it != end; ++it) {
      std::string name = it->str().substr(1, it->str().size() - 2);
      std::string owner = gdbus({"--dest", "org.freedesktop.DBus", "--object-path", "/org/freedesktop/DBus", "--method",
                                 "org.freedesktop.DBus.GetConnectionUnixProcessID", name});
      if (owner == "(uint32 " + std::to_string(pid) + ",)\n") return name;
    }
    return std::nullopt;
  }

 private:
  std::vector<std::unique_ptr<Child>> apps_;
};

}  // namespace velmora::testing

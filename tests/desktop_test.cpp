// The desktop window end to end: the real executable on a private X server (Xvfb) with its
// own session bus, driven through X11, xdotool and WebKitWebDriver. Every wait is bounded.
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

#include <chrono>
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

#include "process.hpp"

// Last: Xlib's macros would rewrite GoogleTest's names.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>
#undef Bool
#undef None

namespace velmora::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Json = nlohmann::json;

// ---- processes ---------------------------------------------------------------------------

std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// The temporary stream is flushed and closed when the statement ends, so a program started right
// after this call reads the whole text.
void write_file(const fs::path& p, const std::string& text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

// The condition is tried before the clock is read, so it runs at least once even with a zero
// limit, and once more after the last sleep before false is returned. Time spent inside `done` is
// not cut short, so a slow condition can stretch the wait past `limit`.
bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds limit) {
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
  // An empty Child has no process and no status, so stop() does nothing. Fixture members start
  // like this and receive the real process later by move assignment.
  Child() = default;
  // The program gets exactly the variables in `env` and inherits none from the test. If the spawn
  // fails, pid_ stays -1 and status_ stays empty: started() is false, and wait() runs to its limit
  // and answers nothing.
  Child(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env, fs::path log,
        int pass_fd = -1)
      : log_(std::move(log)) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The actions run in the child in the order they are added. Descriptor 1 has to point at the
    // log before 2 is duplicated from it, so that both streams end up in the same file.
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, log_.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    // The child sees the passed descriptor as number 3, whatever its number is here. This is what
    // makes Xvfb's "-displayfd 3" work.
    if (pass_fd >= 0) posix_spawn_file_actions_adddup2(&actions, pass_fd, 3);
    std::vector<char*> args, envp;
    std::vector<std::string> env_text;
    for (auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    for (auto& [k, v] : env) env_text.push_back(k + "=" + v);
    // Pointers are taken only after env_text is complete, because a growing vector moves its
    // strings and would leave earlier pointers dangling.
    for (auto& e : env_text) envp.push_back(e.data());
    envp.push_back(nullptr);
    if (posix_spawnp(&pid_, args[0], &actions, nullptr, args.data(), envp.data()) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
  }
  // The source is left with pid_ -1, so its destructor does not stop the process that now belongs
  // to the new object.
  Child(Child&& o) noexcept : pid_(std::exchange(o.pid_, -1)), status_(o.status_), log_(std::move(o.log_)) {}
  // A process already held here is stopped first, since after the assignment nothing would refer
  // to it any more.
  Child& operator=(Child&& o) noexcept {
    stop();
    pid_ = std::exchange(o.pid_, -1);
    status_ = o.status_;
    log_ = std::move(o.log_);
    return *this;
  }
  ~Child() { stop(); }

  // Gives -1 once status() has seen the process end, so keep a copy if the number is needed later.
  pid_t pid() const { return pid_; }
  // Also true for a program that has already ended, because its status is kept after pid_ is
  // cleared.
  bool started() const { return pid_ > 0 || status_; }
  // The exit code once it ended (-1: killed by a signal).
  std::optional<int> status() {
    // waitpid hands out an exit status only once, so the result is cached. Clearing pid_ at the
    // same moment keeps signal() and stop() from hitting another process that was given the same
    // number. For example, exit(1) yields 1 and death by SIGKILL yields -1.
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
  // An empty answer means the limit passed and the process is still running, or that it never
  // started. The process is not touched either way.
  std::optional<int> wait(std::chrono::milliseconds limit) {
    wait_until([&] { return status().has_value(); }, limit);
    return status_;
  }
  std::string output() const { return read_file(log_); }
  void signal(int sig) {
    if (pid_ > 0) ::kill(pid_, sig);
  }
  // Asks politely first, then forces the end. Both paths reap the process and leave pid_ at -1, so
  // a second call, such as the one from the destructor, does nothing.
  void stop() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    // This tests whether there is a status at all, not its value: an exit code of 0 is still a
    // filled optional and skips the kill.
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

// The address is bound with port 0, which lets the kernel choose an unused port. getsockname then
// reads the choice back, and the socket is closed so that the server under test can bind the port
// itself.
int free_port() {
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

// Sends one request on a connection of its own, so calls from two threads do not mix. Answers
// nothing when the connection is refused or the reply has no complete header, which
// DesktopDriver::SetUp uses to see whether the driver is listening yet.
std::optional<HttpReply> http(int port, const std::string& method, const std::string& path, const Json& body = nullptr) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // The limit applies to each recv. It is longer than the 30 s script timeout set for the session,
  // so the driver's own timeout reply arrives before this client gives up.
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
  // A null body becomes an empty payload with Content-Length 0, as GET and DELETE need here.
  std::string payload = body.is_null() ? "" : body.dump();
  std::string request = method + " " + path + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                        "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(payload.size()) +
                        "\r\nConnection: close\r\n\r\n" + payload;
  ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
  std::string raw;
  char buf[4096];
  // The request asks for "Connection: close", so the end of the stream marks the end of the reply.
  // The loop stops on that end (0) and on an error or timeout (-1).
  for (ssize_t n; (n = ::recv(fd, buf, sizeof buf, 0)) > 0;) raw.append(buf, n);
  ::close(fd);
  size_t head_end = raw.find("\r\n\r\n");
  // "HTTP/1.1 200" is 12 characters long, with the status code at offset 9. Anything shorter could
  // not be cut apart below.
  if (raw.size() < 12 || head_end == std::string::npos) return std::nullopt;
  HttpReply reply;
  reply.status = std::stoi(raw.substr(9, 3));
  std::string head = raw.substr(0, head_end), rest = raw.substr(head_end + 4);
  // Header names are case-insensitive, so the head is lowered before the search. The body was
  // split off first and keeps its case.
  for (auto& c : head) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (head.find("transfer-encoding: chunked") != std::string::npos) {
    std::string decoded;
    // Each round reads a hexadecimal size line and copies that many bytes. For
    // "5\r\nhello\r\n0\r\n\r\n" the first line ends at 1, "hello" is taken from offset 3, and pos
    // becomes 1+2+5+2 = 10, where the size 0 ends the loop.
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
  // With exceptions turned off, a body that is not JSON gives a discarded value instead of
  // throwing.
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
  Child xserver, bus;
  // The test's own connection to the private server, separate from the program's. It stays null
  // when SetUp fails early, and TearDown checks for that.
  Display* x = nullptr;

  // The order matters: the directories come first because the logs and the bus socket live in
  // them, then the X server, then the bus. A failed assertion ends the setup, but TearDown still
  // runs and has to cope with whatever exists by then.
  void SetUp() override {
    std::string tmpl = (fs::temp_directory_path() / "velmora-desktop-XXXXXX").string();
    // mkdtemp replaces the XXXXXX in place, so `tmpl` holds the real path afterwards.
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    root = tmpl;
    for (auto d : {"home", "data", "config", "cache"}) fs::create_directories(root / d);
    fs::create_directories(root / "run");
    // XDG_RUNTIME_DIR is required to be accessible to its owner only, so the mode is set
    // explicitly instead of being left to the umask.
    fs::permissions(root / "run", fs::perms::owner_all);
    // HOME points here, so this is the identity git reports to the program. The tray test expects
    // exactly this name and address.
    write_file(root / "home/.gitconfig", "[user]\n\tname = Ada Lovelace\n\temail = ada@example.org\n");

    // A private X server on a display it picks itself.
    int pipe_fds[2];
    ASSERT_EQ(::pipe(pipe_fds), 0);
    xserver = Child({"Xvfb", "-displayfd", "3", "-screen", "0", "1280x1024x24", "-nolisten", "tcp", "-noreset"},
                    {{"PATH", "/usr/bin:/bin"}}, root / "xvfb.log", pipe_fds[1]);
    ::close(pipe_fds[1]);
    std::string number;
    pollfd pfd{pipe_fds[0], POLLIN, 0};
    // Xvfb writes its display number and a newline once it is ready, for example "99\n". The test
    // has closed its own copy of the write end, so if Xvfb dies the read returns 0 and the loop
    // ends instead of waiting. `number` is then empty and the assertion below prints the log.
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

    // With --nofork the daemon stays the direct child, so stop() reaches the daemon itself and not
    // a parent that has already exited.
    bus = Child({"dbus-daemon", "--session", "--nofork", "--address=unix:path=" + (root / "bus").string()},
                {{"PATH", "/usr/bin:/bin"}}, root / "dbus.log");
    // The daemon creates the socket file when it starts listening at its address, so the file's
    // appearance serves as the sign that it is up.
    ASSERT_TRUE(wait_until([&] { return fs::exists(root / "bus"); }, 10s)) << bus.output();
    ::setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + (root / "bus").string()).c_str(), 1);
  }

  void TearDown() override {
    // Programs go first, while the X server and the bus they are connected to still exist. The
    // directory goes last because the logs and the socket are inside it.
    apps_.clear();
    if (x) XCloseDisplay(x);
    bus.stop();
    xserver.stop();
    std::error_code ec;
    // The error_code form reports a failed removal through `ec` and does not throw out of
    // TearDown.
    fs::remove_all(root, ec);
  }

  // Builds the complete environment for a program under test, with every user directory moved
  // below `root` so that the real settings and git configuration of the machine stay out of it.
  // Tests may change the returned copy before launch_with().
  std::map<std::string, std::string> env(bool with_bus = true) const {
    std::string asan = "detect_leaks=0";
    // Sanitizer options are read from left to right and the last one wins, so the addition goes at
    // the end: "abort_on_error=1" becomes "abort_on_error=1:detect_leaks=0".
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
    };
  }

  // Replaces the whole settings file. Call it before launch(), so that the file is in place when
  // the program starts.
  void settings(const Json& s) {
    write_file(root / "data/com.tarnwick.velmora/settings.json", s.dump(2));
  }

  Child& launch(std::vector<std::string> args = {}, bool with_bus = true) {
    return launch_with(env(with_bus), std::move(args));
  }
  Child& launch_with(const std::map<std::string, std::string>& environment, std::vector<std::string> args) {
    args.insert(args.begin(), VELMORA_EXE);
    // The number of programs launched so far makes the name unique, app-0.log then app-1.log, so
    // each output can be checked on its own.
    auto log = root / ("app-" + std::to_string(apps_.size()) + ".log");
    // The vector holds pointers, so the Child objects do not move when it grows. A reference
    // returned by an earlier launch stays valid after the next one, up to TearDown.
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
    // The length of 256 counts 32-bit units, so up to 1024 bytes of title are read. For this 8-bit
    // property `n` is the number of bytes. A window without the property gives an empty name.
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
    // Has the server work through everything sent so far before the tree is read.
    XSync(x, False);
    if (XQueryTree(x, DefaultRootWindow(x), &root_window, &parent, &children, &count)) {
      // XQueryTree lists children from bottom to top, so the last match to overwrite `found` is
      // the top-most one.
      for (unsigned i = 0; i < count; ++i) {
        // A window may vanish between the listing and this query. The call then fails, the
        // fixture's error handler ignores the X error, and the window is passed over.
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
    // Every poll assigns `w` anew, so after a timeout it is empty and does not hold an id from an
    // earlier look.
    wait_until([&] { return (w = find_window(title, true)).has_value(); }, limit);
    return w;
  }

  // Counts only windows that are mapped and viewable; one that exists but is hidden gives false.
  bool shown(const std::string& title = "Velmora") { return find_window(title, true).has_value(); }

  std::optional<long> window_pid(Window w) {
    Atom type;
    int format;
    unsigned long n, after;
    unsigned char* data = nullptr;
    std::optional<long> pid;
    if (XGetWindowProperty(x, w, XInternAtom(x, "_NET_WM_PID", False), 0, 1, False, XA_CARDINAL, &type, &format, &n,
                           &after, &data) == Success && data) {
      // Xlib returns 32-bit property items as an array of long, even where a long has 64 bits, so
      // the value has to be read as a long.
      if (n == 1) pid = *reinterpret_cast<long*>(data);
      XFree(data);
    }
    return pid;
  }

  // Start-up shows the window (which creates it) and hides it again at once.
  bool started_hidden() {
    // The window must have existed at least once, mapped or not. Without this step a program that
    // never came up would pass as hidden. The pause after it gives the program time to hide the
    // window again.
    if (!wait_until([&] { return find_window("Velmora").has_value(); }, 30s)) return false;
    std::this_thread::sleep_for(1s);
    return !shown();
  }

  // There is no window manager on this display to offer a close button, so the test sends the
  // message a window manager would send when the button is clicked.
  void ask_to_close(Window w) {
    XEvent e{};
    e.xclient.type = ClientMessage;
    e.xclient.window = w;
    e.xclient.message_type = XInternAtom(x, "WM_PROTOCOLS", False);
    e.xclient.format = 32;
    e.xclient.data.l[0] = static_cast<long>(XInternAtom(x, "WM_DELETE_WINDOW", False));
    e.xclient.data.l[1] = CurrentTime;
    // With an empty event mask the server delivers the event to the client that created the
    // window, which is the program under test.
    XSendEvent(x, w, False, NoEventMask, &e);
    // XSendEvent only queues the request. Without the flush it could sit in this connection's
    // buffer while the test waits for the program to react.
    XFlush(x);
  }

  // The window's pixels on a grid of `step`, read in one go.
  std::vector<Rgb8> sample(Window w, int step) {
    XWindowAttributes a{};
    // A window that is gone gives an empty list, and so does one whose image cannot be read.
    // Callers have to expect that.
    if (!XGetWindowAttributes(x, w, &a)) return {};
    XImage* image = XGetImage(x, w, 0, 0, a.width, a.height, AllPlanes, ZPixmap);
    if (!image) return {};
    std::vector<Rgb8> out;
    // Starting at half a step keeps the points off the window's edge. For a 1000x800 window and
    // step 40, x runs from 20 to 980 and y from 20 to 780, which is 25 by 20, or 500 points.
    for (int py = step / 2; py < a.height; py += step)
      for (int px = step / 2; px < a.width; px += step) {
        // On the 24-bit screen a pixel holds red, green and blue from the high byte to the low
        // one: 0x1e2030 gives 30, 32, 48.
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

  // Without a window manager nothing hands out the keyboard focus, so a test must call this before
  // sending keys meant for a window. Shortcuts grabbed on the whole display do not need it.
  void focus(Window w) { xdotool({"windowfocus", "--sync", std::to_string(w)}); }

  // gdbus on the test's session bus; its standard output.
  std::string gdbus(std::vector<std::string> args) {
    // The common arguments go in front, and the call gives up after 10 seconds. A call that could
    // not be run at all gives an empty string, which matches none of the expected replies.
    args.insert(args.begin(), {"gdbus", "call", "--session", "--timeout", "10"});
    auto r = run_process(args);
    return r ? r->out : "";
  }

  // The unique bus name of the process `pid`.
  std::optional<std::string> bus_name(pid_t pid) {
    // Lists the names on the bus and asks the daemon for the process behind each one. The program
    // may not have connected yet, so callers poll this until it answers.
    std::string names = gdbus({"--dest", "org.freedesktop.DBus", "--object-path", "/org/freedesktop/DBus", "--method",
                               "org.freedesktop.DBus.ListNames"});
    // Matches only the unique names the daemon hands out, such as ':1.42', and leaves out
    // well-known names such as 'org.freedesktop.DBus'.
    std::regex unique("':1\\.[0-9]+'");
    for (std::sregex_iterator it(names.begin(), names.end(), unique), end; it != end; ++it) {
      // Cuts off the quotes that belong to the printed reply: "':1.42'" becomes ":1.42".
      std::string name = it->str().substr(1, it->str().size() - 2);
      std::string owner = gdbus({"--dest", "org.freedesktop.DBus", "--object-path", "/org/freedesktop/DBus", "--method",
                                 "org.freedesktop.DBus.GetConnectionUnixProcessID", name});
      // The whole printed tuple is compared, so process 12 does not match an owner of 123.
      if (owner == "(uint32 " + std::to_string(pid) + ",)\n") return name;
    }
    return std::nullopt;
  }

 private:
  std::vector<std::unique_ptr<Child>> apps_;
};

// ---- the window and its page ------------------------------------------------------------

struct ThemeCase {
  const char* name;
  const char* theme;
  // The appearance expected on screen, which for the "system" theme follows from the desktop and
  // not from the setting.
  bool dark;
  const char* desktop_theme;  // GTK_THEME of the session, "" for none
};

// GoogleTest finds this by argument lookup and prints the case name in messages; otherwise it
// would dump the struct's bytes.
void PrintTo(const ThemeCase& c, std::ostream* os) { *os << c.name; }

class DesktopTheme : public Desktop, public ::testing::WithParamInterface<ThemeCase> {};

TEST_P(DesktopTheme, ShowsThePageInTheChosenAppearance) {
  const auto& c = GetParam();
  settings({{"theme", c.theme}});
  auto e = env();
  if (*c.desktop_theme) e["GTK_THEME"] = c.desktop_theme;
  auto& app = launch_with(e, {});
  auto w = wait_window("Velmora");
  ASSERT_TRUE(w) << app.output();
  // Proves that the window belongs to the process just launched and not to some other one.
  EXPECT_EQ(window_pid(*w), app.pid());
  XWindowAttributes a{};
  XGetWindowAttributes(x, *w, &a);
  EXPECT_EQ(a.width, 1000);
  EXPECT_EQ(a.height, 800);

  // Painted: the page shows more than its background. Then light or dark on the whole.
  std::vector<Rgb8> grid;
  bool painted = wait_until(
      [&] {
        grid = sample(*w, 40);
        // An unpainted window shows a single colour. Text, borders and controls add more, so at
        // least 6 different colours on the grid count as a painted page.
        std::set<std::tuple<int, int, int>> colours;
        for (auto p : grid) colours.insert({p.r, p.g, p.b});
        return colours.size() >= 6;
      },
      30s);
  EXPECT_TRUE(painted) << app.output();
  std::this_thread::sleep_for(1500ms);  // let the page's first data and transitions settle
  grid = sample(*w, 40);
  double luminance = 0;
  // The weights add up to 1, so the mean runs from 0 for black to 255 for white. The limits of 80
  // and 170 leave a gap, and a middling grey page fails in either appearance. An empty grid gives
  // 0/0, which is not a number and fails both comparisons.
  for (auto p : grid) luminance += 0.2126 * p.r + 0.7152 * p.g + 0.0722 * p.b;
  luminance /= static_cast<double>(grid.size());
  if (c.dark) EXPECT_LT(luminance, 80) << c.name;
  else EXPECT_GT(luminance, 170) << c.name;

  // The picture goes to a directory set at build time and not below `root`, so TearDown does not
  // remove it.
  fs::path shot = fs::path(VELMORA_SCREENSHOT_DIR) / (std::string("desktop-") + c.name + ".png");
  fs::create_directories(shot.parent_path());
  auto taken = run_process({"/usr/bin/import", "-window", std::to_string(*w), shot.string()});
  EXPECT_TRUE(taken && taken->exit_code == 0) << (taken ? taken->err : taken.error());
  EXPECT_TRUE(app.running());
}

INSTANTIATE_TEST_SUITE_P(Themes, DesktopTheme,
                         ::testing::Values(ThemeCase{"light", "light", false, ""},
                                           ThemeCase{"dark", "dark", true, ""},
                                           // "system" on a dark desktop, and "light" overriding it
                                           ThemeCase{"system-dark", "system", true, "Adwaita:dark"},
                                           ThemeCase{"light-on-dark", "light", false, "Adwaita:dark"}),
                         [](const auto& info) {
                           std::string n = info.param.name;
                           // GoogleTest accepts only letters, digits and underscores in parameter
                           // names, so "system-dark" becomes "systemdark".
                           std::erase(n, '-');
                           return n;
                         });

TEST_F(Desktop, WithoutADisplayItSaysSoInOneLine) {
  // Covers both ways to have no display: the empty string stands for an unset DISPLAY, and ":4711"
  // names a server that is not running.
  for (const char* bad : {"", ":4711"}) {
    auto e = env();
    if (*bad) e["DISPLAY"] = bad;
    else e.erase("DISPLAY");
    auto& app = launch_with(e, {});
    // An empty status after the limit and a -1 after a signal both differ from 1, so a hang and a
    // crash fail here too.
    ASSERT_EQ(app.wait(20s), 1) << bad;
    // The log holds standard output and standard error together, so this also checks that nothing
    // else was printed.
    EXPECT_EQ(app.output(),
              "velmora: no display available; use `velmora invoke` to run commands without a window\n")
        << bad;
  }
}

// ---- one instance -----------------------------------------------------------------------

class DesktopInstance : public Desktop, public ::testing::WithParamInterface<bool> {};

TEST_P(DesktopInstance, BackgroundStartStaysHiddenAndASecondLaunchShowsIt) {
  // Without the bus the address points at a socket that does not exist, so the second launch has
  // to find the first one by some other way.
  bool with_bus = GetParam();
  settings({{"trayEnabled", true}, {"runInBackground", true}});
  auto& first = launch({"--background"}, with_bus);
  ASSERT_TRUE(started_hidden()) << first.output();

  auto& second = launch({}, with_bus);
  // The second process has to end by itself with 0, and the window that appears afterwards has to
  // carry the first one's process id.
  EXPECT_EQ(second.wait(20s), 0) << second.output();
  auto w = wait_window("Velmora", 10s);
  ASSERT_TRUE(w) << first.output();
  EXPECT_EQ(window_pid(*w), first.pid()) << "the second launch opened a window of its own";
  EXPECT_TRUE(first.running());

  first.signal(SIGTERM);
  // A status of 0 means the program handled SIGTERM and shut down in order; being killed by the
  // signal would give -1.
  EXPECT_EQ(first.wait(10s), 0);
}

INSTANTIATE_TEST_SUITE_P(Bus, DesktopInstance, ::testing::Values(true, false),
                         [](const auto& info) { return info.param ? "WithSessionBus" : "WithoutSessionBus"; });

// ---- closing and quitting -------------------------------------------------------------

struct EndCase {
  const char* name;
  bool background;  // trayEnabled and runInBackground
  bool ctrl_q;      // else the window's close button
};

void PrintTo(const EndCase& c, std::ostream* os) { *os << c.name; }

class DesktopEnd : public Desktop, public ::testing::WithParamInterface<EndCase> {};

TEST_P(DesktopEnd, HidesWhileBackgroundRunningElseEnds) {
  const auto& c = GetParam();
  settings({{"trayEnabled", true}, {"runInBackground", c.background}});
  auto& app = launch();
  auto w = wait_window("Velmora");
  ASSERT_TRUE(w) << app.output();
  if (c.ctrl_q) {
    // The key press goes to whichever window has the focus, so Ctrl+Q would not reach the program
    // without this.
    focus(*w);
    ASSERT_TRUE(xdotool({"key", "ctrl+q"}));
  } else {
    ask_to_close(*w);
  }
  if (c.background) {
    // A window also disappears when its program ends. The pause and the check that follow tell
    // hiding apart from a slow exit.
    EXPECT_TRUE(wait_until([&] { return !shown(); }, 10s));
    std::this_thread::sleep_for(500ms);
    EXPECT_TRUE(app.running()) << app.output();
  } else {
    EXPECT_EQ(app.wait(10s), 0) << app.output();
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, DesktopEnd,
                         ::testing::Values(EndCase{"CloseInBackground", true, false},
                                           EndCase{"CloseWithoutBackground", false, false},
                                           EndCase{"CtrlQInBackground", true, true},
                                           EndCase{"CtrlQWithoutBackground", false, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- global shortcut --------------------------------------------------------------------

TEST_F(Desktop, GlobalShortcutShowsTheHiddenWindow) {
  settings({{"trayEnabled", true}, {"runInBackground", true}, {"globalShortcut", "Super+Control+G"}});
  auto& app = launch({"--background"});
  ASSERT_TRUE(started_hidden()) << app.output();
  // The grab follows the window's start-up: on a busy machine the first press may be early.
  EXPECT_TRUE(wait_until(
      [&] {
        // No focus is set, since the window is hidden and the key has to arrive through the global
        // grab. Each press gets a second to take effect before the next one.
        xdotool({"key", "super+ctrl+g"});
        return wait_until([&] { return shown(); }, 1s);
      },
      20s))
      << app.output();
}

TEST_F(Desktop, ShortcutTakenByAnotherClientIsReported) {
  // This test's own connection takes Control+Alt+K first, with and without Num Lock.
  KeyCode k = XKeysymToKeycode(x, XK_k);
  // A grab matches the exact set of modifiers, so the same key with Num Lock on, which is usually
  // Mod2, needs a grab of its own.
  for (unsigned extra : {0u, static_cast<unsigned>(Mod2Mask)})
    XGrabKey(x, k, ControlMask | Mod1Mask | extra, DefaultRootWindow(x), False, GrabModeAsync, GrabModeAsync);
  // The server must have processed both grabs before the program starts, or the program could get
  // the combination first.
  XSync(x, False);
  settings({{"globalShortcut", "Control+Alt+K"}});
  auto& app = launch();
  ASSERT_TRUE(wait_window("Velmora")) << app.output();
  EXPECT_TRUE(wait_until(
      [&] {
        return app.output().find("Runtime settings warning: Shortcut: Failed to register shortcut: the key "
                                 "combination is already taken by another application\n") != std::string::npos;
      },
      10s))
      << app.output();
  // The failed registration is only a warning, and the program carries on without the shortcut.
  EXPECT_TRUE(app.running());
}

// ---- tray and desktop quit, over the session bus -----------------------------------------

TEST_F(Desktop, TrayIconAndQuitActionOverTheSessionBus) {
  settings({{"trayEnabled", true}, {"runInBackground", true}, {"showProfileInMenuBar", true}});
  auto& app = launch({"--background"});
  ASSERT_TRUE(started_hidden()) << app.output();
  std::optional<std::string> name;
  // `name` is filled by the successful poll. The lambda and the calls below dereference it, so
  // this has to be an assertion that ends the test.
  ASSERT_TRUE(wait_until([&] { return (name = bus_name(app.pid())).has_value(); }, 10s));
  const std::string item = "/org/ayatana/NotificationItem/com_tarnwick_velmora";
  auto property = [&](const std::string& key) {
    return gdbus({"--dest", *name, "--object-path", item, "--method", "org.freedesktop.DBus.Properties.Get",
                  "org.kde.StatusNotifierItem", key});
  };
  // Tooltip and title as the core computed them for the identity of the first profile.
  const std::string tooltip = "(<'Velmora: Ada Lovelace <ada@example.org>'>,)\n";
  // The title is polled because it may be filled in a moment after the icon appears. Once it is
  // right, the label and the status are read just once.
  EXPECT_TRUE(wait_until([&] { return property("Title") == tooltip; }, 10s)) << property("Title");
  EXPECT_EQ(property("XAyatanaLabel"), "(<'Ada Lovelace'>,)\n");
  EXPECT_EQ(property("Status"), "(<'Active'>,)\n");

  // A middle click on the icon shows the window.
  gdbus({"--dest", *name, "--object-path", item, "--method", "org.kde.StatusNotifierItem.SecondaryActivate", "0", "0"});
  EXPECT_TRUE(wait_window("Velmora", 10s));

  // The desktop's quit action only hides the window while background running is on.
  gdbus({"--dest", *name, "--object-path", "/com/tarnwick/velmora", "--method", "org.gtk.Actions.Activate", "quit",
         "[]", "{}"});
  EXPECT_TRUE(wait_until([&] { return !shown(); }, 10s));
  EXPECT_TRUE(app.running());

  // The menu's "Quit Velmora" ends it.
  std::string layout = gdbus({"--dest", *name, "--object-path", item + "/Menu", "--method",
                              "com.canonical.dbusmenu.GetLayout", "--", "0", "-1", "[]"});
  std::smatch quit;
  // An item is printed roughly as "(7, {'enabled': <true>, 'label': <'Quit Velmora'>", from which
  // 7 is captured. Excluding the closing brace keeps the match inside one item's properties, so
  // the number belongs to this label and not to an earlier entry.
  ASSERT_TRUE(std::regex_search(layout, quit, std::regex("\\(([0-9]+), \\{[^}]*'label': <'Quit Velmora'>")))
      << layout;
  // The "--" ends gdbus's own options. After it come the item number, the event name, an
  // empty-handed data value and a timestamp of 0.
  gdbus({"--dest", *name, "--object-path", item + "/Menu", "--method", "com.canonical.dbusmenu.Event", "--",
         quit[1].str(), "clicked", "<0>", "0"});
  EXPECT_EQ(app.wait(10s), 0) << app.output();
}

// ---- the page channel, through WebKitWebDriver -------------------------------------------

class DesktopDriver : public Desktop {
 protected:
  int port = 0;
  Child driver;
  // Empty until the driver has created a session, which tells TearDown whether there is one to
  // delete.
  std::string session;

  void SetUp() override {
    Desktop::SetUp();
    // A fatal assertion in the base SetUp returns only from that function, so the failure has to
    // be checked here before going on.
    if (HasFatalFailure()) return;
    port = free_port();
    // The program is started by the driver and not by launch(), so the driver is given the
    // environment of the test directories.
    driver = Child({"WebKitWebDriver", "--port=" + std::to_string(port)}, env(), root / "driver.log");
    // Any HTTP reply will do: the point is that the port accepts connections before a session is
    // requested.
    ASSERT_TRUE(wait_until([&] { return http(port, "GET", "/status").has_value(); }, 20s)) << driver.output();
    Json options = {{"binary", VELMORA_EXE}, {"args", Json::array({"--automation"})}};
    Json caps = {{"capabilities", {{"alwaysMatch", {{"webkitgtk:browserOptions", options}}}}}};
    auto created = http(port, "POST", "/session", caps);
    ASSERT_TRUE(created && created->status == 200) << (created ? created->body.dump() : "no answer") << "\n"
                                                    << driver.output();
    session = created->body["value"]["sessionId"].get<std::string>();
    http(port, "POST", "/session/" + session + "/timeouts", Json{{"script", 30000}});
  }

  void TearDown() override {
    // The session is deleted while the driver can still answer, which closes the program it
    // started. Only then are the driver, the bus and the X server stopped.
    if (!session.empty()) http(port, "DELETE", "/session/" + session);
    driver.stop();
    Desktop::TearDown();
  }

  // Runs `body` as an async script whose last argument is the callback; answers its value.
  Json script(const std::string& body) {
    auto r = http(port, "POST", "/session/" + session + "/execute/async", Json{{"script", body}, {"args", Json::array()}});
    if (!r) return "no answer from the driver";
    // When a script fails or times out, the value is the driver's error object and not the
    // script's result.
    return r->body["value"];
  }

  // One page -> core call through the window's message handler; the answer parsed.
  Json call(const Json& message) {
    // The message is dumped twice: once to JSON text and once more to turn that text into a quoted
    // JavaScript string, so {"a":1} is written as "{\"a\":1}". A rejected promise is turned into a
    // plain string, so the callback is called in either case.
    auto answer = script("const done = arguments[arguments.length - 1];"
                         "window.webkit.messageHandlers.velmora.postMessage(" +
                         Json(message.dump()).dump() + ").then(done, (e) => done('rejected: ' + e));");
    // Anything but a string is an error object from the driver, and it is returned as it is so
    // that a failed comparison shows it.
    if (!answer.is_string()) return answer;
    return Json::parse(answer.get<std::string>(), nullptr, false);
  }

  // Takes an expression, not statements, since it is placed directly into the callback's argument
  // list. The value has to be representable as JSON.
  Json eval(const std::string& expression) {
    return script("arguments[arguments.length - 1](" + expression + ");");
  }
};

TEST_F(DesktopDriver, PageCallsTheCoreAndReceivesEvents) {
  // The page is ours and has started (its root element is what a reload checks for).
  EXPECT_EQ(eval("location.href"), "velmora://app/index.html");
  EXPECT_TRUE(wait_until([&] { return eval("!!document.querySelector('.app')") == true; }, 20s));

  // The version is written out here and has to change together with the program's. The outer
  // parentheses keep the macro from splitting the braces at their commas.
  EXPECT_EQ(call({{"kind", "shell"}, {"op", "app.version"}}), (Json{{"ok", "1.1.1"}}));
  auto settings = call({{"kind", "invoke"}, {"command", "get_settings"}, {"args", Json::object()}});
  EXPECT_TRUE(settings.contains("ok") && settings["ok"].contains("theme")) << settings;
  EXPECT_EQ(call({{"kind", "invoke"}, {"command", "nope"}, {"args", Json::object()}}),
            (Json{{"error", "unknown command nope"}}));

  // The page may not show, hide or close the window: that is the core's business.
  EXPECT_EQ(call({{"kind", "shell"}, {"op", "window.hide"}}), (Json{{"error", "operation window.hide is not allowed"}}));
  // The refusal alone would not prove much, so the window is checked as well.
  EXPECT_TRUE(shown());

  // Events reach the page's listener: the global shortcut sends "quick-switch", once.
  eval("(() => { const listener = window.__VELMORA__; const deliver = listener.dispatch.bind(listener);"
       " window.__seen = []; listener.dispatch = (m) => { window.__seen.push(m); deliver(m); }; return true; })()");
  // No settings file is written in this test, so it relies on this shortcut being active by
  // default.
  ASSERT_TRUE(xdotool({"key", "super+ctrl+g"}));
  // The list holds exactly one event, so two deliveries by the time of a poll do not compare
  // equal.
  Json quick_switch = Json::array({{{"event", "quick-switch"}, {"payload", nullptr}}});
  EXPECT_TRUE(wait_until([&] { return eval("window.__seen") == quick_switch; }, 10s)) << eval("window.__seen");
}

TEST_F(DesktopDriver, ATerminalActivationReachesTheRunningWindow) {
  ASSERT_TRUE(wait_until([&] { return eval("!!document.querySelector('.app')") == true; }, 20s));
  Json profiles = Json::array({{{"id", "a"}, {"name", "Ana Terminal"}, {"email", "ana@x.example"}}});
  ASSERT_EQ(call({{"kind", "invoke"}, {"command", "save_profiles"}, {"args", {{"profiles", profiles}}}}),
            (Json{{"ok", nullptr}}));
  eval("(() => { const listener = window.__VELMORA__; const deliver = listener.dispatch.bind(listener);"
       " window.__seen = []; listener.dispatch = (m) => { window.__seen.push(m); deliver(m); }; return true; })()");

  // This is a separate, short-lived process. It shares the home and data directories with the
  // running program through env(), so it finds the profile saved just above.
  auto& use = launch({"use", "Ana Terminal", "--yes"});
  EXPECT_EQ(use.wait(20s), 0) << use.output();
  Json activated = Json::array({{{"event", "profile-activated"}, {"payload", "Ana Terminal"}}});
  EXPECT_TRUE(wait_until([&] { return eval("window.__seen") == activated; }, 10s)) << eval("window.__seen");
  // The tray was rebuilt from what git holds now: the profile's entry is checked.
  auto active = call({{"kind", "invoke"}, {"command", "get_active_profile"}, {"args", Json::object()}});
  EXPECT_EQ(active["ok"]["matchedProfileId"], "a") << active;
}

TEST_F(DesktopDriver, RestartStartsTheSameProgramAgainInPlace) {
  auto before = wait_window("Velmora");
  ASSERT_TRUE(before);
  auto pid = window_pid(*before);
  ASSERT_TRUE(pid);
  // The command never answers: its process is replaced. Give up on the answer quickly.
  http(port, "POST", "/session/" + session + "/timeouts", Json{{"script", 1000}});
  // The call blocks until the driver answers, so it runs on its own thread while this one watches
  // the window disappear and return.
  auto asked = std::async(std::launch::async, [&] {
    return call({{"kind", "invoke"}, {"command", "restart_app"}, {"args", Json::object()}});
  });
  // The old image's window goes with its X connection; the new image shows its own (the
  // X server may well hand out the same window id again).
  EXPECT_TRUE(wait_until([&] { return !shown(); }, 20s));
  auto after = wait_window("Velmora", 30s);
  ASSERT_TRUE(after);
  // Replacing the image keeps the process id, so an equal number shows that the program was not
  // started as a new process.
  EXPECT_EQ(window_pid(*after), pid);
  // The old image's helper processes are reaped by the new one, not left as zombies.
  auto zombies = [&] {
    int count = 0;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator("/proc", ec)) {
      std::string stat = read_file(e.path() / "stat");
      // The program name in parentheses may itself contain spaces and parentheses, so the fields
      // are read after the last ')'. From "812 (a) b) Z 700 1" this leaves " Z 700 1", which gives
      // the state Z and the parent 700.
      auto close = stat.rfind(')');
      // Entries of /proc that are not processes, and processes that ended meanwhile, give an empty
      // text and are passed over.
      if (close == std::string::npos) continue;
      std::istringstream rest(stat.substr(close + 1));
      std::string state;
      long ppid = 0;
      rest >> state >> ppid;
      count += state == "Z" && ppid == *pid;
    }
    return count;
  };
  EXPECT_TRUE(wait_until([&] { return zombies() == 0; }, 15s)) << zombies() << " zombies";
  asked.wait();
}

TEST_F(DesktopDriver, FolderDialogAnswersNullWhenCancelled) {
  // The command answers only after the dialog is closed, so it waits on another thread while this
  // one finds the dialog and cancels it.
  auto answer = std::async(std::launch::async, [&] {
    return call({{"kind", "invoke"}, {"command", "select_directory"}, {"args", Json::object()}});
  });
  auto dialog = wait_window("Select Folder", 20s);
  ASSERT_TRUE(dialog);
  focus(*dialog);
  ASSERT_TRUE(xdotool({"key", "Escape"}));
  // The bounded wait comes before get(), which would otherwise block for as long as the call
  // itself does.
  ASSERT_EQ(answer.wait_for(20s), std::future_status::ready);
  EXPECT_EQ(answer.get(), (Json{{"ok", nullptr}}));
}

}  // namespace
}  // namespace velmora::testing

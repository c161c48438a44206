// The desktop program: the GTK application, its main loop, handing work to it, process
// control (exit, restart) and the entry that assembles it all.
#include <gtk/gtk.h>
#include <glib-unix.h>
#include <fcntl.h>
#include <linux/close_range.h>
#include <malloc.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <sstream>

#include "quit_guard.hpp"
#include "base/paths.hpp"
#include "programs/launch.hpp"
#include "gtk/shell.hpp"
#include "gtk/view.hpp"
#include "desktop/single_instance.hpp"
#include "desktop/x11_hotkey.hpp"
#include "startup.hpp"
#include "no_display.hpp"
#include "tray.hpp"
#include "window_policy.hpp"

namespace velmora {

namespace fs = std::filesystem;

namespace {

using Job = std::function<void()>;

gboolean run_job(gpointer data) {
  (*static_cast<Job*>(data))();
  return G_SOURCE_REMOVE;
}

void delete_job(gpointer data) { delete static_cast<Job*>(data); }

}  // namespace

void GtkShell::Unref::operator()(void* object) const { g_object_unref(object); }

GtkShell::GtkShell(GtkApplication* application, Options options)
    : application_(application), options_(std::move(options)), main_thread_(std::this_thread::get_id()) {
  if (options_.position) std::tie(saved_x_, saved_y_) = *options_.position;
}

GtkShell::~GtkShell() = default;

void GtkShell::connect(App& app, ShellHandlers handlers) {
  app_ = &app;
  handlers_ = std::move(handlers);
}

bool GtkShell::on_main_thread() const { return std::this_thread::get_id() == main_thread_; }

void GtkShell::on_main(Job job) {
  if (on_main_thread()) return job();
  if (loop_over_) return;
  g_idle_add_full(G_PRIORITY_DEFAULT, run_job, new Job(std::move(job)), delete_job);
}

bool GtkShell::run_on_main(Job job) {
  if (loop_over_) return false;
  on_main(std::move(job));
  return true;
}

void GtkShell::second_launch() {
  // One that arrives while the shell starts is answered once start-up has shown or hidden
  // the window, so start-up cannot undo it.
  if (!ready_) {
    second_launch_pending_ = true;
    return;
  }
  if (handlers_.second_launch) handlers_.second_launch();
}

void GtkShell::activated_elsewhere(std::string profile_name) {
  // Before start-up is done the page and the tray are still to be built from what git holds.
  if (ready_ && handlers_.activated_elsewhere) handlers_.activated_elsewhere(std::move(profile_name));
}

void GtkShell::quit_request(bool session_ending) {
  if (!handlers_.quit_requested || handlers_.quit_requested(session_ending)) exit(0);
}

void GtkShell::shut_down() {
  loop_over_ = true;
  if (hotkeys_) hotkeys_->ungrab_all();
  tray_icon_.reset();
  cancel_drop();
  release_keys(false);
  if (window_) {
    gtk_widget_destroy(window_);
    window_ = nullptr;
    if (std::exchange(view_, nullptr)) view_api_->view_gone();
  }
}

void GtkShell::set_activation_policy(ActivationPolicy policy) {
  // No Dock here: the nearest thing is the entry in the task bar and the pager.
  on_main([this, policy] {
    if (!window_) return;
    bool skip = policy == ActivationPolicy::Accessory;
    gtk_window_set_skip_taskbar_hint(GTK_WINDOW(window_), skip);
    gtk_window_set_skip_pager_hint(GTK_WINDOW(window_), skip);
  });
}

void GtkShell::exit(int code) {
  exit_code_ = code;
  on_main([this] { g_application_quit(G_APPLICATION(application_)); });
}

void GtkShell::restart() {
  on_main([this] {
    // Through the user's command when there is one, so that an updated `velmora` runs.
    auto self = running_executable();
    auto launcher = self ? launcher_for(*self) : std::nullopt;
    if (options_.before_exec) options_.before_exec();
    exec_image(launcher ? launcher->native() : "/proc/self/exe", {}, {});
    std::cerr << "velmora: restart failed: " << std::strerror(errno) << "\n";
    std::_Exit(1);
  });
}

void GtkShell::exec_image(const std::string& program, std::vector<std::string> extra_env, std::vector<int> keep_fds) {
  // The new image grabs the keys again; the server must have let go of ours by then.
  if (hotkeys_) hotkeys_->ungrab_all();
  std::vector<char*> argv;
  for (auto& a : options_.args) argv.push_back(a.data());
  argv.push_back(nullptr);
  // The environment as we were started: GTK_THEME was lifted out of it.
  std::vector<std::string> env_text;
  for (char** e = environ; *e; ++e) env_text.emplace_back(*e);
  if (!options_.desktop_theme.empty()) env_text.push_back("GTK_THEME=" + options_.desktop_theme);
  for (auto& e : extra_env) env_text.push_back(std::move(e));
  std::vector<char*> envp;
  for (auto& e : env_text) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::fflush(nullptr);
  // Not every library marks its descriptors close-on-exec; one left open would keep the
  // old X connection (and its window) or a listening socket alive in the new image.
  ::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC);
  for (int fd : keep_fds)
    if (fd >= 0) ::fcntl(fd, F_SETFD, 0);
  // Handlers vanish on exec, blocked signals would not: start the new image clean.
  sigset_t none, old;
  sigemptyset(&none);
  pthread_sigmask(SIG_SETMASK, &none, &old);
  ::execve(program.c_str(), argv.data(), envp.data());
  int failed = errno;
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  for (int fd : keep_fds)
    if (fd >= 0) ::fcntl(fd, F_SETFD, FD_CLOEXEC);
  errno = failed;
}

std::string GtkShell::app_version() { return VELMORA_VERSION; }

// ---- the desktop entry -----------------------------------------------------------------

struct GtkShell::AppCallbacks {
  static gboolean end_on_signal(gpointer shell) {
    static_cast<GtkShell*>(shell)->exit(0);
    return G_SOURCE_CONTINUE;
  }

  static void quit_action(GSimpleAction*, GVariant*, gpointer shell) {
    static_cast<GtkShell*>(shell)->quit_request(false);
  }

  static void startup(GApplication* application, gpointer shell) {
    g_autoptr(GSimpleAction) quit = g_simple_action_new("quit", nullptr);
    g_signal_connect(quit, "activate", G_CALLBACK(quit_action), shell);
    g_action_map_add_action(G_ACTION_MAP(application), G_ACTION(quit));
    const char* accels[] = {"<Control>q", nullptr};
    gtk_application_set_accels_for_action(GTK_APPLICATION(application), "app.quit", accels);
  }

  static gboolean loop_ready(gpointer shell) {
    static_cast<GtkShell*>(shell)->loop_ready();
    return G_SOURCE_REMOVE;
  }

  static gboolean give_back_heap(gpointer data) {
    auto* shell = static_cast<GtkShell*>(data);
    if (shell->loop_over_) return G_SOURCE_REMOVE;
    if (shell->work_running()) return G_SOURCE_CONTINUE;
    malloc_trim(0);
    return G_SOURCE_REMOVE;
  }

  static void activate(GApplication*, gpointer data) {
    auto* shell = static_cast<GtkShell*>(data);
    // Later activations come over the bus: the desktop starting the entry by its id
    // (DBusActivatable) while Velmora runs, as a second launch would.
    if (shell->window_exists()) return shell->second_launch();
    shell->build_window();
    g_idle_add(loop_ready, shell);
  }

  // The instance claim decides who runs, not the bus name: a program whose name another
  // took over (a restart racing its own exit) goes on.
  static gboolean name_lost(GApplication*, gpointer) { return TRUE; }
};

void GtkShell::loop_ready() {
  if (handlers_.ready) handlers_.ready();
  ready_ = true;
  // A resumed program that start-up did not hide after all (no tray to return to).
  if (std::exchange(deferred_show_, false)) {
    show_window();
    focus_window();
  }
  // Only a window someone looks at gets its page (and its web process) now.
  if (window_ && (gtk_widget_get_visible(window_) || options_.automation)) start_page();
  // Start-up's work on a long profile list leaves freed heap in every thread's arena, which
  // glibc keeps: a program that sits in the tray gives it back once that work has settled.
  else g_timeout_add_seconds(1, AppCallbacks::give_back_heap, this);
  if (std::exchange(second_launch_pending_, false)) second_launch();
}

namespace {

int no_display() {
  std::cerr << kNoDisplay;
  return 1;
}

// After a restart the helper processes of the previous image are our children: let the
// loop reap them when they end, so they do not linger as zombies.
void adopt_leftover_children() {
  std::error_code ec;
  std::string parent = std::to_string(::getpid());
  for (const auto& entry : fs::directory_iterator("/proc", ec)) {
    std::string name = entry.path().filename().string();
    if (name.empty() || !std::ranges::all_of(name, [](char c) { return c >= '0' && c <= '9'; })) continue;
    std::ifstream stat(entry.path() / "stat");
    std::string line;
    if (!std::getline(stat, line)) continue;
    // "pid (comm) state ppid ...": the command may hold blanks and parentheses.
    auto close = line.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(line.substr(close + 1));
    std::string state, ppid;
    rest >> state >> ppid;
    if (ppid == parent) g_child_watch_add(std::stoi(name), [](GPid, gint, gpointer) {}, nullptr);
  }
}

struct Resume {
  int lock = -1, listener = -1;
  int x = -1, y = -1;
};

// "VELMORA_RESUME_HIDDEN=<lock fd>,<listener fd>[,<x>,<y>]", taken out of the environment
// so that nothing started later inherits it.
std::optional<Resume> take_resume() {
  const char* text = std::getenv("VELMORA_RESUME_HIDDEN");
  if (!text) return std::nullopt;
  Resume r;
  int fields = std::sscanf(text, "%d,%d,%d,%d", &r.lock, &r.listener, &r.x, &r.y);
  ::unsetenv("VELMORA_RESUME_HIDDEN");
  if (fields != 2 && fields != 4) return std::nullopt;
  return r;
}

}  // namespace

int run_desktop(int argc, char** argv) {
  std::vector<std::string> args(argv, argv + argc);
  auto has_env = [](const char* name) {
    const char* v = std::getenv(name);
    return v && *v;
  };
  if (!has_env("DISPLAY") && !has_env("WAYLAND_DISPLAY")) return no_display();

  // A program that became itself again to let go of its web engine (shed_engine) keeps the
  // instance claim, starts as in the background, and keeps the window's place.
  auto resume = take_resume();
  std::vector<std::string> startup_args = args;
  if (resume) startup_args.emplace_back("--background");

  // 1. One instance per user: a later launch hands over and ends before any window exists.
  auto adopt = [&resume](const fs::path& dir) -> std::optional<InstanceClaim> {
    if (!resume || resume->lock < 0) return std::nullopt;  // the image before held no claim
    auto adopted = adopt_instance(dir, resume->lock, resume->listener);
    if (adopted) return std::move(*adopted);
    std::cerr << "velmora: " << adopted.error() << "\n";
    return std::nullopt;
  };
  InstanceClaim claim;
  if (auto dir = instance_dir(); !dir) {
    std::cerr << "velmora: single instance unavailable: " << dir.error() << "\n";
  } else if (auto adopted = adopt(*dir)) {
    claim = std::move(*adopted);
  } else if (auto claimed = claim_instance(*dir, std::chrono::seconds(10)); !claimed) {
    std::cerr << "velmora: " << claimed.error() << "\n";
    return 1;
  } else if (!claimed->primary) {
    return 0;
  } else {
    claim = std::move(*claimed);
  }

  // GTK_THEME would pin one variant on GTK and WebKit alike, leaving the theme setting no
  // say: take it as what the desktop prefers, and apply it as an ordinary setting instead.
  std::string desktop_theme;
  if (const char* forced = std::getenv("GTK_THEME")) {
    desktop_theme = forced;
    ::unsetenv("GTK_THEME");
  }
  if (!gtk_init_check(&argc, &argv)) return no_display();
  // A window that will be shown needs the web engine: it loads (some 100 ms) beside
  // start-up's own work rather than after it, on the main thread.
  std::jthread preload;
  if (!resume && std::ranges::find(args, "--background") == args.end())
    preload = std::jthread([] { (void)view_module(); });
  adopt_leftover_children();

  g_set_prgname("velmora");
  g_set_application_name("Velmora");
  // Uniqueness is ours (above), so GApplication brings the quit action, the session
  // manager's end-of-session request, the bus connection, and the application id on the bus
  // that the desktop entry's DBusActivatable and the portals look for. The claim made us the
  // one instance: take the name over from anything left of an image before ours.
  g_autoptr(GtkApplication) application = gtk_application_new(
      kBundleId, static_cast<GApplicationFlags>(G_APPLICATION_ALLOW_REPLACEMENT | G_APPLICATION_REPLACE));
  g_object_set(application, "register-session", TRUE, nullptr);

  // 2.-6. Dialogs, process control, the login item and global shortcuts are the shell's.
  GtkShell::Options options{.args = args,
                            .automation = std::ranges::find(args, "--automation") != args.end(),
                            .desktop_theme = desktop_theme};
  options.before_exec = [&claim] { release_instance(claim); };
  options.claim_lock = claim.lock.get();
  options.claim_listener = claim.listener.get();
  options.resumed_hidden = resume.has_value();
  if (resume && resume->x >= 0) options.position = std::pair{resume->x, resume->y};
  // Tests and benchmarks shorten how long a hidden window keeps its page (milliseconds).
  if (const char* grace = std::getenv("VELMORA_PAGE_GRACE_MS"); grace && *grace) {
    char* end = nullptr;
    long ms = std::strtol(grace, &end, 10);
    if (*end == '\0' && ms >= 0) options.page_grace = std::chrono::milliseconds(ms);
  }
  GtkShell shell(application, std::move(options));
  // 7. The shared state.
  AppState state;
  App app{shell, state};
  // 8. Start-up hook and the window, tray, shortcut and run events.
  ShellHandlers handlers;
  handlers.ready = [&app, &startup_args] { startup(app, startup_args); };
  handlers.menu_item = [&app](std::string_view id) { on_tray_menu_event(app, id); };
  handlers.tray_icon_activated = [&app] { on_tray_icon_activated(app); };
  handlers.shortcut = [&app](KeyState s) { handle_shortcut_event(app, s); };
  handlers.close_requested = [&app] { return on_close_requested(app); };
  handlers.reopen = [&app] { on_reopen(app); };
  handlers.second_launch = [&app] { on_second_launch(app); };
  handlers.activated_elsewhere = [&app](std::string name) { on_activated_elsewhere(app, std::move(name)); };
  handlers.tray_host_changed = [&app] { on_tray_host_changed(app); };
  handlers.quit_requested = [](bool session_ending) { return application_should_terminate(session_ending); };
  shell.connect(app, std::move(handlers));
  serve_hand_overs(claim, {.second_launch = [&shell] { shell.second_launch(); },
                          .activated = [&shell](std::string name) { shell.activated_elsewhere(std::move(name)); }});

  for (int sig : {SIGTERM, SIGINT, SIGHUP}) g_unix_signal_add(sig, GtkShell::AppCallbacks::end_on_signal, &shell);

  g_signal_connect(application, "startup", G_CALLBACK(GtkShell::AppCallbacks::startup), &shell);
  // 9. The window, hidden; 10. the loop, with the start-up hook once it runs.
  g_signal_connect(application, "activate", G_CALLBACK(GtkShell::AppCallbacks::activate), &shell);
  g_signal_connect(application, "name-lost", G_CALLBACK(GtkShell::AppCallbacks::name_lost), &shell);

  // Our arguments are not GApplication's: it would refuse them as files to open.
  char* program[] = {argv[0], nullptr};
  int status = g_application_run(G_APPLICATION(application), 1, program);
  shell.shut_down();
  release_instance(claim);
  return status != 0 ? status : shell.exit_code();
}

}  // namespace velmora

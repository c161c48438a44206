/*
 * Plays the desktop in memory: calls change one state record, which state() copies out. A typical
 * call takes mutex_, uses up a planned failure if there is one, changes the record, unlocks, and
 * then sends a trace line to the sink. Events reach the sink even without tracing. Jobs wait in
 * jobs_ until a thread calls pump or pump_until. The mutex is not recursive, so the sink, jobs and
 * dialog callbacks run with it released.
 */
#include "headless/shell.hpp"

#include <cstdio>

#include "desktop/autostart.hpp"

namespace velmora {

using OJson = nlohmann::ordered_json;

const char* to_string(Appearance a) {
  switch (a) {
    case Appearance::Light: return "light";
    case Appearance::Dark: return "dark";
    case Appearance::System: return "system";
  }
  return "system";
}

const char* to_string(ActivationPolicy p) { return p == ActivationPolicy::Regular ? "regular" : "accessory"; }

namespace {

// A separator becomes just {"kind":"separator"}, and "checked" appears on check items alone, so a
// reader of the trace has to test the kind first.
OJson menu_json(const std::vector<MenuItem>& menu) {
  OJson items = OJson::array();
  for (const auto& m : menu) {
    OJson item;
    switch (m.kind) {
      case MenuItem::Kind::Separator: item["kind"] = "separator"; break;
      case MenuItem::Kind::Text: item["kind"] = "text"; break;
      case MenuItem::Kind::Check: item["kind"] = "check"; break;
    }
    if (m.kind != MenuItem::Kind::Separator) {
      item["id"] = m.id;
      item["label"] = m.label;
      item["enabled"] = m.enabled;
      if (m.kind == MenuItem::Kind::Check) item["checked"] = m.checked;
    }
    items.push_back(std::move(item));
  }
  return items;
}

OJson mark_json(const std::optional<TrayMark>& mark) {
  if (!mark) return nullptr;
  // Seven characters and the terminator fill the buffer exactly: 255, 128, 0 gives "#ff8000".
  char colour[8];
  std::snprintf(colour, sizeof colour, "#%02x%02x%02x", mark->colour.r, mark->colour.g, mark->colour.b);
  return {{"initial", mark->initial}, {"colour", colour}};
}

}  // namespace

HeadlessShell::HeadlessShell(Sink sink, bool trace) : sink_(std::move(sink)), tracing_(trace) {}

// Callers must have released mutex_, or a sink that asks for the state would deadlock. sink_ and
// tracing_ are set once by the constructor, so reading them needs no lock.
void HeadlessShell::trace(OJson line) {
  // Invalid UTF-8 in a title or path becomes replacement characters; the default handler would
  // throw.
  if (tracing_ && sink_) sink_(line.dump(-1, ' ', false, OJson::error_handler_t::replace));
}

// The caller must hold mutex_. A planned failure is used once, oldest first: with "a" and then "b"
// planned for tray_create, the first call fails with "a", the second with "b" and the third goes
// through.
std::expected<void, std::string> HeadlessShell::injected_failure(const char* operation) {
  for (auto it = failures_.begin(); it != failures_.end(); ++it) {
    if (it->first == operation) {
      auto message = std::move(it->second);
      failures_.erase(it);
      return std::unexpected(std::move(message));
    }
  }
  return {};
}

void HeadlessShell::queue_dialog_answer(DialogAnswer answer) {
  std::lock_guard lock(mutex_);
  dialog_answers_.push_back(std::move(answer));
}

// Each job runs with the lock released, so it can post further jobs through run_on_main; those run
// in this same call, because the loop ends only on an empty queue.
void HeadlessShell::pump() {
  for (;;) {
    std::function<void()> job;
    {
      std::lock_guard lock(mutex_);
      if (jobs_.empty()) return;
      job = std::move(jobs_.front());
      jobs_.pop_front();
    }
    job();
  }
}

// Queued jobs run before the first look at `done`, even when it already holds. `done` is called
// without the lock and may use state().
void HeadlessShell::pump_until(const std::function<bool()>& done) {
  for (;;) {
    pump();
    if (done()) return;
    // `done` may look at state set by another thread without telling us: poll briefly.
    std::unique_lock lock(mutex_);
    // The predicate also catches a job queued between pump returning and the lock being taken,
    // whose notification has already gone by.
    jobs_changed_.wait_for(lock, std::chrono::milliseconds(5), [&] { return !jobs_.empty(); });
  }
}

HeadlessShell::State HeadlessShell::state() const {
  std::lock_guard lock(mutex_);
  return state_;
}

// The operation has to be spelled as the method passes it to injected_failure, such as
// "tray_set_menu"; a name no call asks about stays in the list and fails nothing.
void HeadlessShell::fail_next(std::string operation, std::string message) {
  std::lock_guard lock(mutex_);
  failures_.emplace_back(std::move(operation), std::move(message));
}

void HeadlessShell::set_system_dark(bool dark) {
  std::lock_guard lock(mutex_);
  state_.system_dark = dark;
}

void HeadlessShell::set_window_visible(bool visible) {
  std::lock_guard lock(mutex_);
  state_.window_visible = visible;
}

void HeadlessShell::show_window() {
  {
    std::lock_guard lock(mutex_);
    state_.window_visible = true;
  }
  trace({{"shell", "window.show"}});
}

// Hiding drops the focus and show_window does not bring it back: a window shown again stays
// unfocused until focus_window.
void HeadlessShell::hide_window() {
  {
    std::lock_guard lock(mutex_);
    state_.window_visible = false;
    state_.window_focused = false;
  }
  trace({{"shell", "window.hide"}});
}

void HeadlessShell::unminimize_window() { trace({{"shell", "window.unminimize"}}); }

void HeadlessShell::focus_window() {
  {
    std::lock_guard lock(mutex_);
    state_.window_focused = true;
  }
  trace({{"shell", "window.focus"}});
}

// A planned failure comes out as nullopt; its text is dropped, as the return type has no place for
// it.
std::optional<bool> HeadlessShell::window_visible() {
  std::lock_guard lock(mutex_);
  if (!injected_failure("window_visible")) return std::nullopt;
  return state_.window_visible;
}

void HeadlessShell::set_window_appearance(Appearance a) {
  {
    std::lock_guard lock(mutex_);
    state_.window_appearance = a;
  }
  trace({{"shell", "window.appearance"}, {"value", to_string(a)}});
}

// Resolves System to a concrete answer: with System set and system_dark true the result is Dark. A
// fixed choice ignores system_dark.
std::optional<Appearance> HeadlessShell::window_appearance() {
  std::lock_guard lock(mutex_);
  if (!injected_failure("window_appearance")) return std::nullopt;
  if (state_.window_appearance != Appearance::System) return state_.window_appearance;
  return state_.system_dark ? Appearance::Dark : Appearance::Light;
}

void HeadlessShell::set_background_color(Rgb c) {
  {
    std::lock_guard lock(mutex_);
    state_.background = c;
  }
  trace({{"shell", "window.background"}, {"rgb", {c.r, c.g, c.b}}});
}

void HeadlessShell::eval_script(std::string_view script) {
  {
    std::lock_guard lock(mutex_);
    state_.scripts.emplace_back(script);
  }
  trace({{"shell", "window.eval"}, {"script", script}});
}

void HeadlessShell::keep_page_alive(bool keep) {
  {
    std::lock_guard lock(mutex_);
    state_.page_kept_alive = keep;
  }
  trace({{"shell", "window.keep_alive"}, {"keep", keep}});
}

// No window to hold keys back for the page.
void HeadlessShell::page_takes_input() { trace({{"shell", "window.input_ready"}}); }

void HeadlessShell::set_activation_policy(ActivationPolicy p) {
  {
    std::lock_guard lock(mutex_);
    state_.policy = p;
  }
  trace({{"shell", "app.activation_policy"}, {"value", to_string(p)}});
}

void HeadlessShell::set_app_appearance(Appearance a) {
  {
    std::lock_guard lock(mutex_);
    state_.app_appearance = a;
  }
  trace({{"shell", "app.appearance"}, {"value", to_string(a)}});
}

void HeadlessShell::exit(int code) {
  {
    std::lock_guard lock(mutex_);
    state_.exit_code = code;
  }
  trace({{"shell", "app.exit"}, {"code", code}});
  jobs_changed_.notify_all();
}

void HeadlessShell::restart() {
  {
    std::lock_guard lock(mutex_);
    state_.restart_requested = true;
  }
  trace({{"shell", "app.restart"}});
  jobs_changed_.notify_all();
}

// The event is stored before the line is sent, so a sink that calls state() on receiving it
// already finds the event there.
void HeadlessShell::emit(std::string_view event, const nlohmann::json& payload) {
  {
    std::lock_guard lock(mutex_);
    state_.events.emplace_back(event, payload);
  }
  if (sink_) {
    OJson line;
    line["event"] = event;
    line["payload"] = payload;
    sink_(line.dump(-1, ' ', false, OJson::error_handler_t::replace));
  }
}

bool HeadlessShell::tray_exists() {
  std::lock_guard lock(mutex_);
  return state_.tray_exists;
}

std::expected<void, std::string> HeadlessShell::tray_host() {
  std::lock_guard lock(mutex_);
  if (no_tray_host_) return std::unexpected(*no_tray_host_);
  return {};
}

void HeadlessShell::set_tray_host(std::optional<std::string> missing_because) {
  std::lock_guard lock(mutex_);
  no_tray_host_ = std::move(missing_because);
}

// A planned failure returns before anything is changed or traced. On success the count goes up
// even if an icon exists, so creating twice leaves tray_creations at 2.
std::expected<void, std::string> HeadlessShell::tray_create(const TrayContent& content) {
  {
    std::lock_guard lock(mutex_);
    if (auto f = injected_failure("tray_create"); !f) return f;
    state_.tray_exists = true;
    state_.tray_visible = true;
    ++state_.tray_creations;
    state_.tray = content;
  }
  trace({{"shell", "tray.create"}, {"id", "main-tray"}, {"tooltip", content.tooltip}, {"title", content.title},
         {"mark", mark_json(content.mark)}, {"menu", menu_json(content.menu)}});
  return {};
}

// This and the tray setters below do not look at tray_exists: a value set before tray_create is
// recorded, then replaced when tray_create stores its whole content.
std::expected<void, std::string> HeadlessShell::tray_set_menu(const std::vector<MenuItem>& menu) {
  {
    std::lock_guard lock(mutex_);
    if (auto f = injected_failure("tray_set_menu"); !f) return f;
    state_.tray.menu = menu;
  }
  trace({{"shell", "tray.menu"}, {"menu", menu_json(menu)}});
  return {};
}

std::expected<void, std::string> HeadlessShell::tray_set_tooltip(const std::string& tooltip) {
  {
    std::lock_guard lock(mutex_);
    if (auto f = injected_failure("tray_set_tooltip"); !f) return f;
    state_.tray.tooltip = tooltip;
  }
  trace({{"shell", "tray.tooltip"}, {"value", tooltip}});
  return {};
}

std::expected<void, std::string> HeadlessShell::tray_set_title(const std::string& title) {
  {
    std::lock_guard lock(mutex_);
    if (auto f = injected_failure("tray_set_title"); !f) return f;
    state_.tray.title = title;
  }
  trace({{"shell", "tray.title"}, {"value", title}});
  return {};
}

std::expected<void, std::string> HeadlessShell::tray_set_mark(const std::optional<TrayMark>& mark) {
  {
    std::lock_guard lock(mutex_);
    if (auto f = injected_failure("tray_set_mark"); !f) return f;
    state_.tray.mark = mark;
  }
  trace({{"shell", "tray.mark"}, {"value", mark_json(mark)}});
  return {};
}

std::expected<void, std::string> HeadlessShell::tray_set_visible(bool visible) {
  {
    std::lock_guard lock(mutex_);
    if (auto f = injected_failure("tray_set_visible"); !f) return f;
    state_.tray_visible = visible;
  }
  trace({{"shell", "tray.visible"}, {"value", visible}});
  return {};
}

std::expected<void, std::string> HeadlessShell::register_shortcut(const Accelerator& accel) {
  {
    std::lock_guard lock(mutex_);
    if (auto f = injected_failure("register_shortcut"); !f) return f;
    state_.shortcuts.push_back(accel);
  }
  trace({{"shell", "shortcut.register"}, {"accelerator", accelerator_to_string(accel)}});
  return {};
}

void HeadlessShell::unregister_all_shortcuts() {
  {
    std::lock_guard lock(mutex_);
    state_.shortcuts.clear();
  }
  trace({{"shell", "shortcut.unregister_all"}});
}

// Calls `done` on the calling thread before returning, so the caller must be ready for the answer
// at once. The lock is free by then, so `done` may open another dialog, which takes the next
// queued answer.
void HeadlessShell::show_file_dialog(const FileDialog& dialog, std::function<void(DialogAnswer)> done) {
  DialogAnswer answer;
  {
    std::lock_guard lock(mutex_);
    state_.dialogs.push_back(dialog);
    if (!dialog_answers_.empty()) {
      answer = std::move(dialog_answers_.front());
      dialog_answers_.pop_front();
    }
  }
  // Indexed by the numeric value of dialog.kind, so the texts must follow the enum's order, and a
  // new kind needs an entry here or the lookup runs past the end.
  static constexpr const char* kKinds[] = {"choose_folder", "open_file", "save_file"};
  OJson line = {{"shell", "dialog"}, {"kind", kKinds[static_cast<int>(dialog.kind)]}, {"title", dialog.title}};
  if (dialog.start_folder) line["startFolder"] = dialog.start_folder->string();
  if (!dialog.preset_name.empty()) line["presetName"] = dialog.preset_name;
  trace(std::move(line));
  done(std::move(answer));
}

// The lock is not held across the file work, so other threads can go on using the shell.
// autostart_enabled turns true only once xdg_autostart_enable has succeeded.
std::expected<void, std::string> HeadlessShell::autostart_enable() {
  {
    std::lock_guard lock(mutex_);
    if (auto f = injected_failure("autostart_enable"); !f) return f;
  }
  std::error_code ec;
  auto executable = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return std::unexpected("Could not find the running executable: " + ec.message());
  if (auto r = xdg_autostart_enable(executable); !r) return r;
  {
    std::lock_guard lock(mutex_);
    state_.autostart_enabled = true;
  }
  trace({{"shell", "autostart.enable"}});
  return {};
}

// When xdg_autostart_disable fails, its error is returned, the recorded flag keeps its old value
// and nothing is traced.
std::expected<void, std::string> HeadlessShell::autostart_disable() {
  {
    std::lock_guard lock(mutex_);
    if (auto f = injected_failure("autostart_disable"); !f) return f;
  }
  if (auto r = xdg_autostart_disable(); !r) return r;
  {
    std::lock_guard lock(mutex_);
    state_.autostart_enabled = false;
  }
  trace({{"shell", "autostart.disable"}});
  return {};
}

// False means the job was not queued and will not run, so the caller must not wait for it.
bool HeadlessShell::run_on_main(std::function<void()> job) {
  {
    std::lock_guard lock(mutex_);
    if (auto f = injected_failure("run_on_main"); !f) return false;
    jobs_.push_back(std::move(job));
  }
  jobs_changed_.notify_all();
  return true;
}

std::string HeadlessShell::app_version() { return VELMORA_VERSION; }

}  // namespace velmora

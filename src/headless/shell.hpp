// A shell without a display: it keeps the state a real shell would show (window, tray,
// shortcuts), records every request, answers file dialogs from a queue and runs
// main-thread jobs on whichever thread pumps it. Used by `velmora invoke`, tests and
// benchmarks.
#pragma once

#include <condition_variable>
#include <deque>
#include <mutex>

#include "platform.hpp"

namespace velmora {

class HeadlessShell final : public Shell {
 public:
  // Every line the shell produces, in order: {"event":..} always, {"shell":..} when tracing.
  using Sink = std::function<void(const std::string& line)>;

  explicit HeadlessShell(Sink sink = {}, bool trace = false);

  // Answers for the next dialogs, in order; nothing left means "cancelled".
  void queue_dialog_answer(DialogAnswer answer);

  // Runs queued main-thread jobs on the calling thread until `done` holds.
  void pump_until(const std::function<bool()>& done);
  // Runs what is queued now, without waiting.
  void pump();

  // What has been asked so far, for tests.
  struct State {
    bool window_visible = false;
    bool window_focused = false;
    Appearance window_appearance = Appearance::Light;
    Appearance app_appearance = Appearance::System;
    bool system_dark = false;  // what "system" resolves to
    std::optional<Rgb> background;
    ActivationPolicy policy = ActivationPolicy::Regular;
    bool tray_exists = false;
    int tray_creations = 0;  // every icon ever created; a real panel would show each one
    bool tray_visible = false;
    TrayContent tray;
    std::vector<Accelerator> shortcuts;
    std::vector<FileDialog> dialogs;
    std::vector<std::pair<std::string, nlohmann::json>> events;
    std::vector<std::string> scripts;
    bool page_kept_alive = false;
    std::optional<int> exit_code;
    bool restart_requested = false;
    bool autostart_enabled = false;
  };
  State state() const;
  // Lets a test make one platform call fail with this text (e.g. "tray_create").
  void fail_next(std::string operation, std::string message);
  void set_system_dark(bool dark);
  void set_window_visible(bool visible);

  bool window_exists() override { return true; }
  void show_window() override;
  void hide_window() override;
  void unminimize_window() override;
  void focus_window() override;
  std::optional<bool> window_visible() override;
  void set_window_appearance(Appearance) override;
  std::optional<Appearance> window_appearance() override;
  void set_background_color(Rgb) override;
  void eval_script(std::string_view script) override;
  void keep_page_alive(bool keep) override;
  void page_takes_input() override;
  void set_activation_policy(ActivationPolicy) override;
  void set_app_appearance(Appearance) override;
  void exit(int code) override;
  void restart() override;
  void emit(std::string_view event, const nlohmann::json& payload) override;
  bool tray_exists() override;
  std::expected<void, std::string> tray_host() override;
  // As if the desktop had no tray host (or got one again).
  void set_tray_host(std::optional<std::string> missing_because);
  std::expected<void, std::string> tray_create(const TrayContent&) override;
  std::expected<void, std::string> tray_set_menu(const std::vector<MenuItem>&) override;
  std::expected<void, std::string> tray_set_tooltip(const std::string&) override;
  std::expected<void, std::string> tray_set_title(const std::string&) override;
  std::expected<void, std::string> tray_set_mark(const std::optional<TrayMark>&) override;
  std::expected<void, std::string> tray_set_visible(bool) override;
  std::expected<void, std::string> register_shortcut(const Accelerator&) override;
  void unregister_all_shortcuts() override;
  void show_file_dialog(const FileDialog&, std::function<void(DialogAnswer)> done) override;
  std::expected<void, std::string> autostart_enable() override;
  std::expected<void, std::string> autostart_disable() override;
  bool run_on_main(std::function<void()> job) override;
  std::string app_version() override;

 private:
  void trace(nlohmann::ordered_json line);
  std::expected<void, std::string> injected_failure(const char* operation);

  mutable std::mutex mutex_;
  std::condition_variable jobs_changed_;
  Sink sink_;
  bool tracing_;
  State state_;
  std::deque<DialogAnswer> dialog_answers_;
  std::deque<std::function<void()>> jobs_;
  std::vector<std::pair<std::string, std::string>> failures_;
  std::optional<std::string> no_tray_host_;
};

// Texts used in trace lines and by tests.
const char* to_string(Appearance);
const char* to_string(ActivationPolicy);

}  // namespace velmora

#include "headless/invoke.hpp"

#include <atomic>
#include <cstdio>
#include <mutex>
#include <optional>
#include <thread>

#include "commands.hpp"
#include "base/pool.hpp"
#include "headless/shell.hpp"
#include "startup.hpp"
#include "tray.hpp"

namespace velmora {

int run_invoke(const HeadlessRequest& request) {
  std::mutex out_mutex;
  auto print = [&out_mutex](const std::string& line) {
    std::lock_guard lock(out_mutex);
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
  };
  HeadlessShell shell(print, request.trace);
  for (const auto& d : request.dialogs) shell.queue_dialog_answer(d);
  AppState state;
  App app{shell, state};

  if (request.startup) startup(app, request.all_args);

  auto answer_line = [&](const std::expected<OrderedJson, std::string>& r) {
    OrderedJson line = OrderedJson::object();
    if (r) line["ok"] = *r;
    else line["error"] = r.error();
    print(dump_compact(line));
    return r ? 0 : 1;
  };

  if (request.tray_click) {
    std::mutex outcome_mutex;
    std::expected<OrderedJson, std::string> outcome = OrderedJson();
    on_tray_menu_event(app, request.target, [&](std::expected<void, std::string> r) {
      std::lock_guard lock(outcome_mutex);
      if (!r) outcome = std::unexpected(r.error());
    });
    std::atomic<bool> settled = false;
    std::thread([&] {
      blocking_pool().wait_idle();
      settled = true;
    }).detach();
    shell.pump_until([&] { return settled.load(); });
    std::lock_guard lock(outcome_mutex);
    return answer_line(outcome);
  }

  // Nothing else runs here while the command does, so one that never waits on the main
  // loop runs in place: a one-shot call should cost about the git runs it makes.
  if (!waits_for_main_loop(request.target)) {
    BlockingHere here;
    return answer_line(dispatch(app, request.target, request.args));
  }

  std::optional<std::expected<OrderedJson, std::string>> answer;
  std::mutex answer_mutex;
  dispatch_async(app, request.target, request.args, [&](std::expected<OrderedJson, std::string> r) {
    {
      std::lock_guard lock(answer_mutex);
      answer = std::move(r);
    }
    shell.run_on_main([] {});  // wakes the pump at once instead of at its next poll
  });
  shell.pump_until([&] {
    std::lock_guard lock(answer_mutex);
    return answer.has_value();
  });
  std::lock_guard lock(answer_mutex);
  return answer_line(*answer);
}

}  // namespace velmora

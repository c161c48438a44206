// The web engine behind the window, a module of its own (velmora-webview.so beside the
// desktop program) that is opened only when someone first looks at the window: a program
// running in the tray then never maps WebKit and its hundred-odd libraries. The window
// keeps the policy (when a view exists, what the page may call); the module keeps
// everything that speaks WebKit. No WebKit header is needed to include this one.
#pragma once

#include <expected>
#include <functional>
#include <string>

#include "platform.hpp"

typedef struct _GtkWidget GtkWidget;

namespace velmora {

// Where the page is served from; calls are taken only from a page under it.
inline constexpr std::string_view kPageRoot = "velmora://app/";

// What the engine reports to the window, on the main thread.
struct ViewEvents {
  // A call from the application's own page; `reply` takes the answer once, from any thread.
  std::function<void(std::string text, std::function<void(std::string)> reply)> message;
  // The page `html` with its first answers written in, as it is served: `done` takes the
  // page once, from any thread. Unset: the page is served as it is.
  std::function<void(std::string_view html, std::function<void(std::string)> done)> with_first_answers;
  std::function<void()> load_started;
  std::function<void()> load_finished;
  // A web or mail link the user followed: it belongs in the browser, not in the window.
  std::function<void(std::string uri)> open_externally;
  // Hands a job to the main thread; false once the loop is over.
  std::function<bool(std::function<void()>)> on_main;
};

struct ViewSetup {
  bool automation = false;  // let WebKitWebDriver drive the view
  std::string data_dir;     // local storage; empty: the engine's default
  std::string cache_dir;
  Rgb background{238, 241, 244};
  ViewEvents events;
};

// The module's operations, all on the main thread. One view at a time.
struct ViewModule {
  const char* version;  // the build it belongs to: only that window program may use it
  // A new view, shown, its page not loaded yet. The web context outlives views.
  GtkWidget* (*create)(const ViewSetup& setup);
  void (*load_page)(GtkWidget* view);
  void (*run_script)(GtkWidget* view, const std::string& script);
  void (*set_background)(GtkWidget* view, Rgb color);
  // The view was destroyed: outside automation the context and its network process go too.
  void (*view_gone)();
};

// Opens the module once; later calls answer the same. The error says why not.
std::expected<const ViewModule*, std::string> view_module();
// Whether the module was opened: WebKit is then in the process for good.
bool view_module_loaded();

}  // namespace velmora

// The module's one entry point.
extern "C" const velmora::ViewModule* velmora_view_module();

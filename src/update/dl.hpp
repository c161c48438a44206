// Libraries opened on first use rather than linked: loading one with the libraries behind
// it costs every start of the program, and most starts never need it.
#pragma once

#include <dlfcn.h>

#include <expected>
#include <string>

namespace velmora {

// Never closed: the libraries keep global state for the life of the process. The error is
// "could not load <what>: <the loader's text>".
inline std::expected<void*, std::string> open_library(const char* soname, const char* what) {
  void* lib = ::dlopen(soname, RTLD_NOW | RTLD_LOCAL);
  if (lib) return lib;
  const char* why = ::dlerror();
  return std::unexpected(std::string("could not load ") + what + ": " + (why ? why : "unknown error"));
}

// Fills a table of functions from a library, slot by slot, noting any it lacks.
struct FunctionFinder {
  void* lib;
  bool complete = true;
  template <typename Slot>
  void operator()(Slot& slot, const char* name) {
    slot = reinterpret_cast<Slot>(::dlsym(lib, name));
    complete = complete && slot;
  }
};

// The table `fill` fills from `soname`, each slot through the finder it is given; an
// error when the library will not load or lacks a function.
template <typename Api, typename Fill>
std::expected<Api, std::string> load_functions(const char* soname, const char* what, Fill fill) {
  auto lib = open_library(soname, what);
  if (!lib) return std::unexpected(lib.error());
  Api api{};
  FunctionFinder find{*lib};
  fill(find, api);
  if (!find.complete) return std::unexpected(std::string(what) + " lacks the functions this program needs");
  return api;
}

// The table `open` builds, built once for the whole process: the first caller loads, every
// other waits for it and gets the same answer.
template <typename Api, std::expected<Api, std::string> (*open)()>
std::expected<const Api*, std::string> load_once() {
  static const std::expected<Api, std::string> loaded = open();
  if (!loaded) return std::unexpected(loaded.error());
  return &*loaded;
}

}  // namespace velmora

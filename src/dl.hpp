// Libraries opened on first use rather than linked: loading one with the libraries behind
// it costs every start of the program, and most starts never need it.
#pragma once

#include <dlfcn.h>

#include <expected>
#include <string>
#include <type_traits>

namespace velmora {

// Never closed: the libraries keep global state for the life of the process. The error is
// "could not load <what>: <the loader's text>".
inline std::expected<void*, std::string> open_library(const char* soname, const char* what) {
  void* lib = ::dlopen(soname, RTLD_NOW | RTLD_LOCAL);
  if (lib) return lib;
  const char* why = ::dlerror();
  return std::unexpected(std::string("could not load ") + what + ": " + (why ? why : "unknown error"));
}

// Fills one slot of a table of functions from the library; false when it lacks the name.
template <typename Slot>
bool find_function(void* lib, Slot& slot, const char* name) {
  slot = reinterpret_cast<std::remove_reference_t<Slot>>(::dlsym(lib, name));
  return slot != nullptr;
}

}  // namespace velmora

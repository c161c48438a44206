// CLI11, without the static initialiser of <iostream>: CLI11 includes it only to name
// std::cout and std::cerr as default arguments, and this program always passes its own
// streams. That initialiser would set up the C++ locale at every start (std_streams.hpp).
#pragma once

#if defined(__GLIBCXX__) && !defined(_GLIBCXX_IOSTREAM)
#define _GLIBCXX_IOSTREAM 1
#include <istream>
#include <ostream>
namespace std {
extern istream cin;
extern ostream cout, cerr, clog;
}  // namespace std
#endif

#include <CLI/CLI.hpp>

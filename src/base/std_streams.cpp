#include "base/std_streams.hpp"

#if defined(__GLIBCXX__)
#include <ext/stdio_sync_filebuf.h>

#include <cstdio>
#include <istream>
#include <ostream>

namespace velmora {

std::ostream& out_stream() {
  static __gnu_cxx::stdio_sync_filebuf<char> buffer(stdout);
  static std::ostream stream(&buffer);
  return stream;
}

std::ostream& err_stream() {
  static __gnu_cxx::stdio_sync_filebuf<char> buffer(stderr);
  static std::ostream stream(&buffer);
  return stream;
}

std::istream& in_stream() {
  static __gnu_cxx::stdio_sync_filebuf<char> buffer(stdin);
  static std::istream stream(&buffer);
  return stream;
}

}  // namespace velmora
#else
#include <iostream>

namespace velmora {

std::ostream& out_stream() { return std::cout; }
std::ostream& err_stream() { return std::cerr; }
std::istream& in_stream() { return std::cin; }

}  // namespace velmora
#endif

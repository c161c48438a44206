/*
 * Under libstdc++, builds each standard stream on its first use, over a buffer that passes its
 * operations on to C stdio; with other libraries the functions return the iostream globals.
 * Standard output's buffer also notes its first failure in one file-wide variable, which
 * out_stream_error reads back.
 */
#include "base/std_streams.hpp"

#if defined(__GLIBCXX__)
#include <ext/stdio_sync_filebuf.h>

#include <cerrno>
#include <cstdio>
#include <istream>
#include <ostream>

namespace velmora {

namespace {

int out_errno = 0;

// stdio's buffer, keeping the errno of the first write that failed: by the time anyone asks
// (the end of the run), git's runs have long replaced errno.
struct KeptErrorBuffer : __gnu_cxx::stdio_sync_filebuf<char> {
  using stdio_sync_filebuf::stdio_sync_filebuf;
  int keep(bool failed) {
    // A failure with errno 0 is stored as EIO, since 0 in out_errno means that nothing has failed.
    if (failed && out_errno == 0) out_errno = errno ? errno : EIO;
    return failed ? -1 : 0;
  }
  int sync() override { return keep(stdio_sync_filebuf::sync() != 0); }
  int_type overflow(int_type c) override {
    int_type r = stdio_sync_filebuf::overflow(c);
    keep(traits_type::eq_int_type(r, traits_type::eof()) && !traits_type::eq_int_type(c, traits_type::eof()));
    return r;
  }
  std::streamsize xsputn(const char* s, std::streamsize n) override {
    std::streamsize written = stdio_sync_filebuf::xsputn(s, n);
    // A short count is a failure too: 3 of 10 characters written is recorded.
    keep(written < n);
    return written;
  }
};

}  // namespace

std::ostream& out_stream() {
  // The buffer is built before the stream that points to it, so at exit the stream is destroyed
  // first.
  static KeptErrorBuffer buffer(stdout);
  static std::ostream stream(&buffer);
  return stream;
}

int out_stream_error() { return out_errno; }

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
int out_stream_error() { return 0; }
std::ostream& err_stream() { return std::cerr; }
std::istream& in_stream() { return std::cin; }

}  // namespace velmora
#endif

// The standard streams, set up when first used. Including <iostream> sets up the C++
// locale in every program before main, about half a millisecond: a good part of what a
// one-shot `velmora invoke` costs beyond the git run it makes. Paths that print through
// these pay it only when they print; `invoke` writes through stdio and never does.
#pragma once

#include <iosfwd>

namespace velmora {

// The same buffers as std::cout, std::cerr and std::cin (C stdio's), so output through
// both keeps its order.
std::ostream& out_stream();
std::ostream& err_stream();
std::istream& in_stream();
// The errno of the first write to standard output that failed, or 0.
int out_stream_error();

}  // namespace velmora

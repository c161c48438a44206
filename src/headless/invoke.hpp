// `velmora invoke` and `velmora tray-click`: one command or one tray item against the
// headless shell, which prints events (and, when tracing, every shell call) as JSON lines.
// The answer is the last line: {"ok":...} with exit status 0, or {"error":"..."} with 1.
#pragma once

#include "headless_request.hpp"

namespace velmora {

int run_invoke(const HeadlessRequest& request);

}  // namespace velmora

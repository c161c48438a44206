// Holding off the signals that end a program (SIGINT, SIGTERM, SIGHUP) while a sequence of
// writes must not be cut in two: a signal that comes meanwhile is remembered and raised
// again, with whatever handled it before back in place, once the last hold is let go.
#pragma once

#include <utility>

namespace velmora {

// Holds of several threads nest: the first installs, the last restores and raises.
// Move-only; a moved-from hold holds nothing.
class SignalHold {
 public:
  SignalHold();
  ~SignalHold();
  SignalHold(SignalHold&& other) noexcept : holding_(std::exchange(other.holding_, false)) {}
  SignalHold& operator=(SignalHold&&) = delete;

 private:
  bool holding_ = true;
};

}  // namespace velmora

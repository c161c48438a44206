#include "base/held_signals.hpp"

#include <signal.h>
#include <unistd.h>

#include <mutex>

namespace velmora {

namespace {

constexpr int kHeld[] = {SIGINT, SIGTERM, SIGHUP};
constexpr int kCount = sizeof kHeld / sizeof kHeld[0];

std::mutex holds;
int depth = 0;
struct sigaction before[kCount];
volatile sig_atomic_t pending[kCount];

extern "C" void remember(int signal) {
  for (int i = 0; i < kCount; ++i)
    if (kHeld[i] == signal) pending[i] = 1;
}

}  // namespace

SignalHold::SignalHold() {
  std::lock_guard lock(holds);
  if (depth++ > 0) return;
  struct sigaction catcher {};
  catcher.sa_handler = remember;
  catcher.sa_flags = SA_RESTART;
  sigfillset(&catcher.sa_mask);
  for (int i = 0; i < kCount; ++i) {
    pending[i] = 0;
    ::sigaction(kHeld[i], &catcher, &before[i]);
  }
}

SignalHold::~SignalHold() {
  if (!holding_) return;
  std::lock_guard lock(holds);
  if (--depth > 0) return;
  for (int i = 0; i < kCount; ++i) ::sigaction(kHeld[i], &before[i], nullptr);
  // To the process, not this thread: the thread that would take it may be another one (a
  // main loop's), and this one may block it.
  for (int i = 0; i < kCount; ++i)
    if (pending[i]) ::kill(::getpid(), kHeld[i]);
}

}  // namespace velmora

// Starts outside programs: an argument vector found on PATH, never a shell, no standard
// input, always waited for.
#pragma once

#include <sys/types.h>

#include <expected>
#include <string>
#include <vector>

#include "base/fd.hpp"

namespace velmora {

enum class Output {
  Capture,  // standard output and standard error are read and answered
  Inherit,  // both go to the application's own
};

struct ProcessResult {
  int exit_code = -1;  // -1 when the program ended by a signal
  std::string out;
  std::string err;
};

// A program started with its output captured and not yet waited for, so other work can
// run beside it. Dropped unfinished, its pipes are closed and it is waited for.
class RunningProcess {
 public:
  RunningProcess(pid_t pid, Fd out, Fd err) : pid_(pid), out_(std::move(out)), err_(std::move(err)) {}
  RunningProcess(RunningProcess&& other) noexcept;
  RunningProcess& operator=(RunningProcess&&) = delete;
  ~RunningProcess();
  // Reads both outputs to their end and waits for the program.
  ProcessResult finish();

 private:
  pid_t pid_;
  Fd out_, err_;
};

std::expected<RunningProcess, std::string> start_process(const std::vector<std::string>& argv);

// For a program that must finish what it writes: SIGINT, SIGTERM and SIGHUP stay blocked in
// it, so neither a Ctrl-C on the terminal (sent to the whole process group) nor a logout
// cuts it off between writing its lock file and renaming it into place. Output captured.
std::expected<ProcessResult, std::string> run_shielded(const std::vector<std::string>& argv);

// Fails only when the program cannot be started; the message is the system's text
// ("No such file or directory"). A non-zero exit is a result, not a failure.
std::expected<ProcessResult, std::string> run_process(const std::vector<std::string>& argv,
                                                      Output output = Output::Capture);

}  // namespace velmora

// Starts outside programs: an argument vector found on PATH, never a shell, no standard
// input, always waited for.
#pragma once

#include <expected>
#include <string>
#include <vector>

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

// Fails only when the program cannot be started; the message is the system's text
// ("No such file or directory"). A non-zero exit is a result, not a failure.
std::expected<ProcessResult, std::string> run_process(const std::vector<std::string>& argv,
                                                      Output output = Output::Capture);

}  // namespace velmora

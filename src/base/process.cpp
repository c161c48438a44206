#include "base/process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include "base/fd.hpp"
#include "base/os_error.hpp"

extern char** environ;

namespace velmora {

namespace {

struct Pipe {
  Fd read, write;
};

std::expected<Pipe, std::string> make_pipe() {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return std::unexpected(system_error_text(errno));
  return Pipe{Fd(fds[0]), Fd(fds[1])};
}

// Drains both pipes together so a child that fills one of them is never left waiting.
void read_both(int out_fd, int err_fd, std::string& out, std::string& err) {
  pollfd fds[2] = {{out_fd, POLLIN, 0}, {err_fd, POLLIN, 0}};
  std::string* sinks[2] = {&out, &err};
  int open_count = 2;
  char buf[65536];
  while (open_count > 0) {
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
      if (n > 0) {
        sinks[i]->append(buf, static_cast<size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        fds[i].fd = -1;
        --open_count;
      }
    }
  }
}

std::expected<pid_t, std::string> spawn(const std::vector<std::string>& argv, const Pipe* out, const Pipe* err,
                                        bool shielded = false) {
  if (argv.empty()) return std::unexpected(system_error_text(EINVAL));
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  if (out && err) {
    posix_spawn_file_actions_adddup2(&actions, out->write.get(), 1);
    posix_spawn_file_actions_adddup2(&actions, err->write.get(), 2);
  }
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  // The child starts with the caller's mask otherwise: set it either way.
  sigset_t mask;
  sigemptyset(&mask);
  if (shielded)
    for (int s : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&mask, s);
  posix_spawnattr_setsigmask(&attr, &mask);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK);
  pid_t pid = 0;
  int rc = ::posix_spawnp(&pid, args[0], &actions, &attr, args.data(), environ);
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return std::unexpected(system_error_text(rc));
  return pid;
}

int wait_for(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

RunningProcess::RunningProcess(RunningProcess&& other) noexcept
    : pid_(other.pid_), out_(std::move(other.out_)), err_(std::move(other.err_)) {
  other.pid_ = -1;
}

RunningProcess::~RunningProcess() {
  if (pid_ <= 0) return;
  // Nobody wants the output: closing our ends lets a writer fail rather than block.
  out_.reset();
  err_.reset();
  wait_for(pid_);
}

ProcessResult RunningProcess::finish() {
  ProcessResult result;
  if (pid_ <= 0) return result;
  read_both(out_.get(), err_.get(), result.out, result.err);
  out_.reset();
  err_.reset();
  result.exit_code = wait_for(pid_);
  pid_ = -1;
  return result;
}

namespace {

std::expected<RunningProcess, std::string> start(const std::vector<std::string>& argv, bool shielded) {
  // Close-on-exec everywhere: another thread may be starting a program at the same time,
  // and a stray copy of our pipe's write end in its child would keep us from seeing EOF.
  auto out = make_pipe();
  if (!out) return std::unexpected(out.error());
  auto err = make_pipe();
  if (!err) return std::unexpected(err.error());
  auto pid = spawn(argv, &*out, &*err, shielded);
  if (!pid) return std::unexpected(pid.error());
  // Only the child may hold the write ends now, or the reads never see the end.
  return RunningProcess(*pid, std::move(out->read), std::move(err->read));
}

}  // namespace

std::expected<RunningProcess, std::string> start_process(const std::vector<std::string>& argv) {
  return start(argv, false);
}

std::expected<ProcessResult, std::string> run_shielded(const std::vector<std::string>& argv) {
  auto running = start(argv, true);
  if (!running) return std::unexpected(running.error());
  return running->finish();
}

std::expected<ProcessResult, std::string> run_process(const std::vector<std::string>& argv,
                                                      Output output) {
  if (output == Output::Capture) {
    auto running = start_process(argv);
    if (!running) return std::unexpected(running.error());
    return running->finish();
  }
  auto pid = spawn(argv, nullptr, nullptr);
  if (!pid) return std::unexpected(pid.error());
  ProcessResult result;
  result.exit_code = wait_for(*pid);
  return result;
}

}  // namespace velmora

// Process start on Linux with posix_spawnp: an argument vector, never a shell. The
// child inherits no descriptors beyond standard input, output and error, so a
// long-lived child (a browser) never holds the application's sockets.
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>

#include "platform/process.h"

extern char** environ;

struct Process::Impl {
  pid_t pid = -1;
  std::optional<int> status;
};

Process::Process(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Process::Process(Process&&) noexcept = default;
Process& Process::operator=(Process&&) noexcept = default;
Process::~Process() = default;

int Process::wait() {
  if (!impl_) return -1;
  if (impl_->status) return *impl_->status;
  int raw = 0;
  pid_t r;
  do {
    r = waitpid(impl_->pid, &raw, 0);
  } while (r < 0 && errno == EINTR);
  int status = -1;
  if (r == impl_->pid) {
    if (WIFEXITED(raw)) status = WEXITSTATUS(raw);
    else if (WIFSIGNALED(raw)) status = 128 + WTERMSIG(raw);  // as a shell reports it
  }
  impl_->status = status;
  return status;
}

Result<Process> startProcess(const Command& cmd) {
  if (cmd.program.empty()) return fail("cannot start program: empty program name");
  std::vector<std::string> words;
  words.push_back(cmd.program);
  words.insert(words.end(), cmd.args.begin(), cmd.args.end());
  std::vector<char*> argv;
  for (std::string& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  pid_t pid = -1;
  int err = posix_spawnp(&pid, cmd.program.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (err != 0) {
    return fail("cannot start " + cmd.program + ": " + std::strerror(err));
  }
  auto impl = std::make_unique<Process::Impl>();
  impl->pid = pid;
  return Process(std::move(impl));
}

Result<int> runProcess(const Command& cmd) {
  auto p = startProcess(cmd);
  if (!p) return std::unexpected(p.error());
  return p->wait();
}

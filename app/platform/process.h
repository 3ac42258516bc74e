// Starting other programs, never through a shell: the program and its arguments are
// passed as a list (quoted by the Windows rules on Windows). `hidden` starts the child
// without a window (SW_HIDE and CREATE_NO_WINDOW on Windows; no effect elsewhere).
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "util/error.h"

struct Command {
  std::string program;  // a path, or a name looked up on PATH
  std::vector<std::string> args;
  bool hidden = false;
};

// A started child process. Destroying it does not end or wait for the child. The child
// inherits no handles or descriptors other than the standard streams.
class Process {
 public:
  struct Impl;
  explicit Process(std::unique_ptr<Impl> impl);
  Process(Process&&) noexcept;
  Process& operator=(Process&&) noexcept;
  ~Process();

  // Blocks until the child ends; its exit status (-1 when it cannot be known; on Linux
  // a child ended by a signal gives 128 + the signal number). Later calls repeat it.
  int wait();

 private:
  std::unique_ptr<Impl> impl_;
};

Result<Process> startProcess(const Command& cmd);

// Runs the command to its end and returns its exit status.
Result<int> runProcess(const Command& cmd);

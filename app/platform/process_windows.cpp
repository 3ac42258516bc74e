// Process start on Windows with CreateProcessW. The arguments are quoted into one
// command line by the CommandLineToArgvW rules; no handles are inherited.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <optional>

#include "platform/cmdline.h"
#include "platform/process.h"
#include "platform/wide_windows.h"

struct Process::Impl {
  HANDLE process = nullptr;
  std::optional<int> status;

  ~Impl() {
    if (process != nullptr) CloseHandle(process);
  }
};

Process::Process(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Process::Process(Process&&) noexcept = default;
Process& Process::operator=(Process&&) noexcept = default;
Process::~Process() = default;

int Process::wait() {
  if (!impl_ || impl_->process == nullptr) return -1;
  if (impl_->status) return *impl_->status;
  int status = -1;
  if (WaitForSingleObject(impl_->process, INFINITE) == WAIT_OBJECT_0) {
    DWORD code = 0;
    if (GetExitCodeProcess(impl_->process, &code)) status = static_cast<int>(code);
  }
  impl_->status = status;
  return status;
}

namespace {

std::string lastErrorText() {
  DWORD err = GetLastError();
  wchar_t* msg = nullptr;
  DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                               FORMAT_MESSAGE_IGNORE_INSERTS,
                           nullptr, err, 0, reinterpret_cast<wchar_t*>(&msg), 0, nullptr);
  std::string text = n > 0 ? fromWide(std::wstring(msg, n)) : "error " + std::to_string(err);
  if (msg != nullptr) LocalFree(msg);
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == '.')) {
    text.pop_back();
  }
  return text;
}

}  // namespace

Result<Process> startProcess(const Command& cmd) {
  if (cmd.program.empty()) return fail("cannot start program: empty program name");
  std::wstring line = toWide(windowsCommandLine(cmd.program, cmd.args));
  STARTUPINFOW si{};
  si.cb = sizeof si;
  DWORD flags = CREATE_UNICODE_ENVIRONMENT;
  if (cmd.hidden) {
    si.dwFlags = STARTF_USESHOWWINDOW;
    si.wShowWindow = SW_HIDE;
    flags |= CREATE_NO_WINDOW;  // 0x08000000
  }
  PROCESS_INFORMATION pi{};
  // A null application name lets Windows find a bare name ("rundll32") on the search
  // path; the writable copy of the command line is required by CreateProcessW.
  if (!CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, flags, nullptr, nullptr,
                      &si, &pi)) {
    return fail("cannot start " + cmd.program + ": " + lastErrorText());
  }
  CloseHandle(pi.hThread);
  auto impl = std::make_unique<Process::Impl>();
  impl->process = pi.hProcess;
  return Process(std::move(impl));
}

Result<int> runProcess(const Command& cmd) {
  auto p = startProcess(cmd);
  if (!p) return std::unexpected(p.error());
  return p->wait();
}

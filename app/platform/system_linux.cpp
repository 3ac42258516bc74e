// System facts on Linux.
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "platform/system.h"

std::optional<std::string> getEnv(const std::string& name) {
  const char* v = std::getenv(name.c_str());
  if (v == nullptr) return std::nullopt;
  return std::string(v);
}

int currentProcessID() { return static_cast<int>(getpid()); }

std::string tempDirectory() {
  // An unset or empty TMPDIR falls back to /tmp, and trailing slashes are stripped except a lone
  // "/", so "/var/tmp/x//" gives "/var/tmp/x".
  std::string dir = getEnv("TMPDIR").value_or("");
  if (dir.empty()) dir = "/tmp";
  while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
  return dir;
}

// A slash is added only when a lacks one, so "/tmp/" and "/tmp" joined with "x" both give
// "/tmp/x"; an empty a returns b unchanged.
std::string joinPath(const std::string& a, const std::string& b) {
  if (a.empty()) return b;
  if (a.back() == '/') return a + b;
  return a + "/" + b;
}

bool pathExists(const std::string& path) {
  std::error_code ec;
  return std::filesystem::exists(path, ec);
}

void removeAll(const std::string& path) {
  std::error_code ec;
  // The error_code overload keeps a missing path or a failed delete from throwing.
  std::filesystem::remove_all(path, ec);
}

std::string executablePath() {
  std::error_code ec;
  // /proc/self/exe is a link to the running binary; a failed read gives "".
  auto p = std::filesystem::read_symlink("/proc/self/exe", ec);
  return ec ? std::string() : p.string();
}

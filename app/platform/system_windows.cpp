// System facts on Windows, through the wide (UTF-16) Win32 calls.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <filesystem>
#include <system_error>
#include <vector>

#include "platform/system.h"
#include "platform/wide_windows.h"

std::optional<std::string> getEnv(const std::string& name) {
  std::wstring wname = toWide(name);
  // Clearing the last error first lets a 0 from the size query be told apart:
  // ERROR_ENVVAR_NOT_FOUND means unset, anything else is taken as an empty value.
  SetLastError(ERROR_SUCCESS);
  DWORD n = GetEnvironmentVariableW(wname.c_str(), nullptr, 0);
  if (n == 0) {
    if (GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
    return std::string();
  }
  std::vector<wchar_t> buf(n);
  DWORD got = GetEnvironmentVariableW(wname.c_str(), buf.data(), n);
  // got >= n means the value grew between the two calls and no longer fits; that case gives "".
  if (got == 0 || got >= n) return std::string();
  return fromWide(std::wstring(buf.data(), got));
}

int currentProcessID() { return static_cast<int>(GetCurrentProcessId()); }

std::string tempDirectory() {
  wchar_t buf[MAX_PATH + 2];
  DWORD n = GetTempPathW(MAX_PATH + 2, buf);
  // GetTempPathW returns the length without the terminating null; 0 or a length beyond the buffer
  // falls back to the fixed Windows temp folder.
  std::wstring dir = (n > 0 && n <= MAX_PATH + 1) ? std::wstring(buf, n) : L"C:\\Windows\\Temp";
  // Keep "C:\" whole; strip the separator of every longer path.
  while (dir.size() > 3 && (dir.back() == L'\\' || dir.back() == L'/')) dir.pop_back();
  return fromWide(dir);
}

std::string joinPath(const std::string& a, const std::string& b) {
  if (a.empty()) return b;
  if (a.back() == '\\' || a.back() == '/') return a + b;
  return a + "\\" + b;
}

bool pathExists(const std::string& path) {
  std::error_code ec;
  // Converting to UTF-16 first keeps std::filesystem from reading the UTF-8 bytes in the narrow
  // code page.
  return std::filesystem::exists(std::filesystem::path(toWide(path)), ec);
}

void removeAll(const std::string& path) {
  std::error_code ec;
  std::filesystem::remove_all(std::filesystem::path(toWide(path)), ec);
}

std::string executablePath() {
  std::vector<wchar_t> buf(MAX_PATH);
  for (;;) {
    DWORD n = GetModuleFileNameW(nullptr, buf.data(), static_cast<DWORD>(buf.size()));
    if (n == 0) return {};
    // n equal to the buffer size means the path was cut short. The buffer doubles from MAX_PATH,
    // and once a call with 32768 or more characters is still cut short, the result is "".
    if (n < buf.size()) return fromWide(std::wstring(buf.data(), n));
    if (buf.size() >= 32768) return {};
    buf.resize(buf.size() * 2);
  }
}

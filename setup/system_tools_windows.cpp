/*
 * Builds each tool's full path from the folders Windows reports, adding .exe to a bare name, and
 * returns "" when the needed folder cannot be read.
 */
#include "system_tools.h"

#include <windows.h>

#include "platform/system.h"
#include "platform/wide_windows.h"

namespace {

// A folder that one of the Get...DirectoryW calls reports; "" when it cannot be read.
std::string folder(UINT(WINAPI* get)(LPWSTR, UINT)) {
  wchar_t buf[MAX_PATH + 1];
  const UINT n = get(buf, MAX_PATH + 1);
  // The call returns 0 on failure and, when the buffer is too small, the size it needs, which
  // exceeds MAX_PATH.
  if (n == 0 || n > MAX_PATH) return "";
  return fromWide(std::wstring(buf, n));
}

}  // namespace

std::string systemToolPath(const std::string& name) {
  const std::string file = name.ends_with(".exe") ? name : name + ".exe";
  if (file == "explorer.exe") {
    const std::string windows = folder(GetSystemWindowsDirectoryW);
    return windows.empty() ? "" : joinPath(windows, file);
  }
  const std::string system = folder(GetSystemDirectoryW);
  if (system.empty()) return "";
  if (file == "powershell.exe") {
    return joinPath(joinPath(joinPath(system, "WindowsPowerShell"), "v1.0"), file);
  }
  return joinPath(system, file);
}

// Stand-in child program for the Windows platform tests. It writes, one per line, its
// own path and the arguments Windows split from its command line (CommandLineToArgvW,
// as Edge and the C runtime split them) to the file named by ORL_ECHO_FILE, creates the
// folder of a --user-data-dir= argument like a browser, stays ORL_ECHO_SLEEP_MS
// milliseconds like an open window, and exits with the number in ORL_ECHO_EXIT (0 when
// unset).
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#include <shellapi.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/system.h"
#include "platform/wide_windows.h"

int main() {
  int argc = 0;
  wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
  if (argv == nullptr) return 100;
  std::string text;
  const std::wstring dataDir = L"--user-data-dir=";
  for (int i = 0; i < argc; ++i) {
    std::wstring arg = argv[i];
    text += fromWide(arg) + "\n";
    if (arg.starts_with(dataDir)) {
      std::error_code ec;
      std::filesystem::create_directories(std::filesystem::path(arg.substr(dataDir.size())) /
                                              "Default", ec);
    }
  }
  LocalFree(argv);
  if (std::optional<std::string> file = getEnv("ORL_ECHO_FILE")) {
    std::ofstream(std::filesystem::path(toWide(*file)), std::ios::binary) << text;
  }
  if (std::optional<std::string> ms = getEnv("ORL_ECHO_SLEEP_MS")) {
    Sleep(static_cast<DWORD>(std::atoi(ms->c_str())));
  }
  std::optional<std::string> code = getEnv("ORL_ECHO_EXIT");
  return code ? std::atoi(code->c_str()) : 0;
}

// Stand-in for a Windows system tool that Wine only stubs (netsh's firewall commands,
// PowerShell with WScript.Shell), placed under the tool's own name where Windows keeps
// it. Each run appends one JSON line to the file named by ORL_TOOL_LOG: the program and
// the arguments as Windows split them from the command line (CommandLineToArgvW, as
// the real tools' C runtime does). Started as powershell.exe it also saves the file of
// a "CreateShortcut('<path>')" script when the folder exists, as WScript.Shell's Save
// does, so that the shortcut's later removal can be seen. Exits with 0.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#include <shellapi.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/system.h"
#include "platform/wide_windows.h"

namespace fs = std::filesystem;

namespace {

// The PowerShell single-quoted literal that follows `opener` in the script ('' stands
// for one quote); nullopt when there is none.
std::optional<std::string> literalAfter(const std::string& script, const std::string& opener) {
  size_t i = script.find(opener);
  if (i == std::string::npos) return std::nullopt;
  i += opener.size();
  if (i >= script.size() || script[i] != '\'') return std::nullopt;
  std::string out;
  for (++i; i < script.size(); ++i) {
    if (script[i] != '\'') {
      out += script[i];
    } else if (i + 1 < script.size() && script[i + 1] == '\'') {
      out += '\'';
      ++i;
    } else {
      return out;
    }
  }
  return std::nullopt;
}

void saveShortcut(const std::string& script) {
  const std::optional<std::string> lnk = literalAfter(script, "CreateShortcut(");
  if (!lnk) return;
  const fs::path path(toWide(*lnk));
  std::error_code ec;
  if (!fs::is_directory(path.parent_path(), ec)) return;
  std::ofstream(path, std::ios::binary) << script;
}

}  // namespace

int main() {
  int argc = 0;
  wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
  if (argv == nullptr) return 100;
  std::vector<std::string> args;
  for (int i = 0; i < argc; ++i) args.push_back(fromWide(argv[i]));
  LocalFree(argv);

  if (std::optional<std::string> log = getEnv("ORL_TOOL_LOG")) {
    const std::string line =
        nlohmann::json(args).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    std::ofstream(fs::path(toWide(*log)), std::ios::binary | std::ios::app) << line << "\n";
  }
  const std::wstring self = fs::path(toWide(executablePath())).filename().wstring();
  if (_wcsicmp(self.c_str(), L"powershell.exe") == 0 && args.size() > 1) {
    saveShortcut(args.back());
  }
  return 0;
}

// The Edge app window on Windows: the first installed msedge.exe of the three install
// locations, else the default browser through url.dll's FileProtocolHandler.
#include "platform/browser.h"
#include "platform/cmdline.h"
#include "platform/system.h"

namespace {

// rundll32 passes the raw rest of its command line to the handler, so the URL is made one unquoted
// word. The hidden flag stops any window from appearing.
Command defaultBrowser(const std::string& url) {
  return Command{.program = "rundll32",
                 .args = {"url.dll,FileProtocolHandler", urlAsOneWord(url)},
                 .hidden = true};
}

// Candidates run in the order 32-bit Program Files, Program Files, then the per-user folder. Unset
// or empty variables are skipped so no relative path is tried.
std::vector<std::string> edgeCandidates() {
  std::vector<std::string> out;
  for (const char* var : {"ProgramFiles(x86)", "ProgramFiles", "LOCALAPPDATA"}) {
    std::optional<std::string> base = getEnv(var);
    if (!base || base->empty()) continue;
    std::string path = *base;
    for (const char* part : {"Microsoft", "Edge", "Application", "msedge.exe"}) {
      path = joinPath(path, part);
    }
    out.push_back(path);
  }
  return out;
}

}  // namespace

WindowLaunch openWindow(const std::string& url, const std::string& profileDir) {
  for (const std::string& edge : edgeCandidates()) {
    if (!pathExists(edge)) continue;
    auto p = startProcess(Command{.program = edge, .args = appWindowArgs(url, profileDir)});
    // A start failure falls through to the next candidate, the same as a missing file.
    if (p) return WindowLaunch{.process = std::move(*p)};
  }
  WindowLaunch none;
  // The fallback's Process is dropped at once, which closes its handle without ending the child.
  if (auto p = startProcess(defaultBrowser(url)); !p) none.error = p.error();
  return none;
}

Status openURL(const std::string& url) {
  auto p = startProcess(defaultBrowser(url));
  if (!p) return std::unexpected(p.error());
  return {};
}

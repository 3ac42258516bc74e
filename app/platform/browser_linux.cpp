// The Linux stand-in for the Edge app window: $BROWSER when set (the whole value names
// the program), else the first Chromium-family browser on PATH, else xdg-open.
#include <thread>

#include "platform/browser.h"
#include "platform/system.h"

namespace {

// Starts the command and reaps it in the background, so that a child we never wait for
// does not linger as a zombie.
Status startDetached(const Command& cmd) {
  auto p = startProcess(cmd);
  if (!p) return std::unexpected(p.error());
  std::thread([proc = std::move(*p)]() mutable { proc.wait(); }).detach();
  return {};
}

Command defaultBrowser(const std::string& url) {
  return Command{.program = "xdg-open", .args = {url}, .hidden = true};
}

}  // namespace

WindowLaunch openWindow(const std::string& url, const std::string& profileDir) {
  std::vector<std::string> candidates;
  if (auto b = getEnv("BROWSER"); b && !b->empty()) candidates.push_back(*b);
  for (const char* name : {"microsoft-edge", "chromium", "google-chrome"}) {
    candidates.push_back(name);
  }
  for (const std::string& program : candidates) {
    auto p = startProcess(Command{.program = program, .args = appWindowArgs(url, profileDir)});
    if (p) return WindowLaunch{.process = std::move(*p)};
  }
  WindowLaunch none;
  if (auto s = startDetached(defaultBrowser(url)); !s) none.error = s.error();
  return none;
}

Status openURL(const std::string& url) { return startDetached(defaultBrowser(url)); }

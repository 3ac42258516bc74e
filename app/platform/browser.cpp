// The app-window arguments, the same for every browser we start.
#include "platform/browser.h"

std::vector<std::string> appWindowArgs(const std::string& url, const std::string& profileDir) {
  return {
      "--app=" + url,
      "--user-data-dir=" + profileDir,
      "--window-size=1320,860",
      "--no-first-run",
      "--no-default-browser-check",
      "--disable-features=Translate",
  };
}

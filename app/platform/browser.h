// Showing the page: openWindow starts a browser "app" window with a throw-away
// profile and returns that process, so that its end can end the application; without a
// suitable browser it hands the URL to the default browser and returns no process.
// On Windows the browser is Microsoft Edge (the three install locations) and the
// default browser is reached through rundll32 url.dll,FileProtocolHandler. On Linux the
// program named by $BROWSER is used when set, else the first of microsoft-edge,
// chromium, google-chrome on PATH, else xdg-open. A browser that cannot be started is
// skipped like a missing one.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/process.h"

struct WindowLaunch {
  std::optional<Process> process;  // the app window, when one was started
  std::optional<Error> error;      // the fallback's start error, when there is one
};

// The six arguments given to the app-window browser, in order.
std::vector<std::string> appWindowArgs(const std::string& url, const std::string& profileDir);

WindowLaunch openWindow(const std::string& url, const std::string& profileDir);

// Opens an outside link in the default browser, without waiting.
Status openURL(const std::string& url);

/*
 * Starts the local server, opens the app window and decides when the process exits. runApplication
 * binds on loopback and creates the token, registers routes, then serves on a detached thread. It
 * opens the window and waits for it to close. Afterwards the idle watchdog takes over, fed by
 * hPing; hBye backdates the last ping so the watchdog ends the process soon. Every exit goes
 * through exitNow, so no destructor, server shutdown or running job is waited for. App and server
 * are function statics that live until then.
 */
#include "shell/server.h"

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <system_error>
#include <thread>

#include "platform/browser.h"
#include "platform/listener.h"
#include "platform/system.h"
#include "shell/app.h"
#include "shell/handlers.h"
#include "shell/http_io.h"
#include "shell/lifetime.h"
#include "shell/routes.h"
#include "util/random.h"
#include "util/text.h"

namespace {

// The server binds to loopback only, so it is not reachable from other machines.
constexpr char kLoopback[] = "127.0.0.1";

// Ends the process at once: no server shutdown, no waiting for a running job.
[[noreturn]] void exitNow(int status) {
  // std::_Exit does not flush stdio buffers, so pending output is flushed first.
  std::fflush(stdout);
  std::_Exit(status);
}

// The port text of ORL_PORT as a number; nullopt when the listener cannot use it.
std::optional<int> portFromText(const std::string& text) {
  // "8080" gives 8080, while "80x", "-1" and "70000" give nullopt. Port 0 passes.
  int port = 0;
  auto r = std::from_chars(text.data(), text.data() + text.size(), port);
  if (text.empty() || r.ec != std::errc() || r.ptr != text.data() + text.size() || port < 0 ||
      port > 65535) {
    return std::nullopt;
  }
  return port;
}

// Opens the listener; the error text says why it could not be opened.
Result<int> openListener(httplib::Server& server, const std::string& portText) {
  std::string address = std::string(kLoopback) + ":" + portText;
  // An unset or empty ORL_PORT lets the system choose a free port.
  if (portText.empty()) return server.bind_to_any_port(kLoopback);
  auto port = portFromText(portText);
  if (!port) return fail("listen tcp " + address + ": invalid port");
  // errno is cleared so that a value left from an earlier call is not reported as the bind error.
  errno = 0;
  if (!server.bind_to_port(kLoopback, *port)) {
    int err = errno;
    // When the bind sets no errno, a fixed text is used instead.
    std::string why = err != 0 ? std::generic_category().message(err) : "cannot open the port";
    return fail("listen tcp " + address + ": bind: " + why);
  }
  return *port;
}

[[noreturn]] void watchIdle(App& app) {
  // Checked every kWatchdogPeriod (5 s), so an exit happens up to 5 s after the 180 s idle limit
  // has passed.
  for (;;) {
    std::this_thread::sleep_for(lifetime::kWatchdogPeriod);
    App::Clock::duration idle;
    {
      std::lock_guard lock(app.mu);
      idle = App::Clock::now() - app.lastPing;
    }
    if (idle > lifetime::kIdleLimit) exitNow(0);
  }
}

}  // namespace

void hPing(App& app, const httplib::Request&, httplib::Response& res) {
  {
    std::lock_guard lock(app.mu);
    // Any accepted ping, with any method, resets the idle clock.
    app.lastPing = App::Clock::now();
  }
  writeNoContent(res);
}

void hBye(App& app, const httplib::Request&, httplib::Response& res) {
  {
    std::lock_guard lock(app.mu);
    // 180 − 172 leaves 8 s before the limit is passed, and the watchdog's 5 s period adds up to 5
    // s more.
    app.lastPing = App::Clock::now() - lifetime::kByeBackdate;
  }
  writeNoContent(res);
}

int runApplication() {
  static App app;  // lives until the process ends; exits never run its destructor
  // Counts as a first ping, so the page has 180 s to start pinging.
  app.lastPing = App::Clock::now();
  // 16 random bytes give a 32-character lower-case hex token.
  app.token = hexLower(randomBytes(16));

  static httplib::Server server;
  // Socket options must be set before the bind in openListener.
  server.set_socket_options(exclusiveListenerOptions());
  auto port = openListener(server, getEnv("ORL_PORT").value_or(""));
  if (!port) {
    std::printf("cannot start: %s\n", port.error().message.c_str());
    exitNow(1);
  }
  // ORL_TOKEN replaces the random token only when it is non-empty. This happens before routes and
  // the printed URL use the token.
  if (std::string t = getEnv("ORL_TOKEN").value_or(""); !t.empty()) app.token = t;

  routes(app, server);
  // The listener is already bound, so requests can arrive as soon as this thread starts.
  std::thread([] { server.listen_after_bind(); }).detach();

  std::string url = "http://" + std::string(kLoopback) + ":" + std::to_string(*port) +
                    "/?t=" + app.token;
  // The full URL with the token is printed to stdout so it can be opened by hand.
  std::printf("%s\n", url.c_str());
  std::fflush(stdout);

  // The window's profile directory is named after the process ID, so concurrent instances do not
  // share it.
  std::string profile = joinPath(tempDirectory(), "Orlinde-" + std::to_string(currentProcessID()));
  WindowLaunch window = openWindow(url, profile);
  if (window.process) {
    auto started = App::Clock::now();
    window.process->wait();
    // A window that stays open longer than 4 s ends the process when it closes, after a short
    // pause and removal of its profile. A shorter one falls through to the watchdog below.
    if (App::Clock::now() - started > lifetime::kShortWindow) {
      std::this_thread::sleep_for(lifetime::kProfileRemovalPause);
      removeAll(profile);
      exitNow(0);
    }
  }

  // With ORL_NO_BROWSER set, the process never reaches the watchdog and runs until it is killed.
  if (!getEnv("ORL_NO_BROWSER").value_or("").empty()) {
    for (;;) std::this_thread::sleep_for(std::chrono::hours(24));
  }
  watchIdle(app);
}

// When the process ends: the app window's lifetime and the idle watchdog fed by the
// page's pings.
#pragma once

#include <chrono>

namespace lifetime {
using namespace std::chrono_literals;
inline constexpr auto kShortWindow = 4s;        // a window that ends sooner is ignored
inline constexpr auto kProfileRemovalPause = 300ms;
inline constexpr auto kWatchdogPeriod = 5s;
inline constexpr auto kIdleLimit = 180s;
inline constexpr auto kByeBackdate = 172s;      // bye ends the process 8-13 s later
}  // namespace lifetime

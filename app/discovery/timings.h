// The fixed durations of the discovery protocols: scan windows, pauses between sends
// and the reply windows of the vendor commands. Callers that need shorter times (tests)
// pass their own durations to the operations that take a window.
#pragma once

#include <chrono>

namespace discovery_timing {

using std::chrono::milliseconds;

// Listen windows chosen by the scan and by adding one camera by address.
inline constexpr milliseconds kScanWindow{3500};
inline constexpr milliseconds kAddWindow{1500};

// WS-Discovery: pause after each of the two send passes.
inline constexpr milliseconds kProbePassGap{150};

// SADP: the second probe type starts this long after the first.
inline constexpr milliseconds kSadpSecondProbeDelay{120};
// SADP command reply windows.
inline constexpr milliseconds kSadpActivateWindow{6000};
inline constexpr milliseconds kSadpUpdateWindow{8000};
inline constexpr milliseconds kSadpRebootWindow{5000};

}  // namespace discovery_timing

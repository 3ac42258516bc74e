// Fixed time-outs, sizes and limits of the camera clients. Callers that choose their own
// time-out (probing, reachability) pass it to newWebClient / newSoapClient instead.
#pragma once

#include <chrono>
#include <cstddef>

namespace clientlimits {

using namespace std::chrono_literals;

// Time-out of the Hikvision and Dahua control clients.
inline constexpr std::chrono::milliseconds kControlTimeout = 8s;
// The credential-less activation-status request of a Hikvision camera.
inline constexpr std::chrono::milliseconds kActivateStatusTimeout = 4s;
// The credential-less activation exchange of a Hikvision camera.
inline constexpr std::chrono::milliseconds kActivateTimeout = 8s;

// Reply bodies beyond these sizes are dropped.
inline constexpr size_t kWebBodyCap = 2 * 1024 * 1024;
inline constexpr size_t kSoapBodyCap = 4 * 1024 * 1024;
// Redirects the SOAP client follows before it gives up.
inline constexpr int kSoapMaxRedirects = 10;

// The RSA key the Hikvision activation sends to the camera.
inline constexpr int kActivationKeyBits = 1024;

// While the whole-exchange deadline has passed, how often the watchdog cuts the socket.
inline constexpr std::chrono::milliseconds kWatchdogRepeat = 20ms;

}  // namespace clientlimits

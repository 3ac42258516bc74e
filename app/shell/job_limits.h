// Windows, time-outs and parallelism of the scan, add, probe and login-check jobs.
#pragma once

#include <chrono>

namespace joblimits {
using namespace std::chrono_literals;
inline constexpr std::chrono::milliseconds kScanWindow = 3500ms;
inline constexpr std::chrono::milliseconds kAddWindow = 1500ms;
inline constexpr int kParallelProbes = 16;
inline constexpr int kParallelChecks = 8;
inline constexpr std::chrono::milliseconds kReachTimeout = 2s;
inline constexpr std::chrono::milliseconds kActivationQueryTimeout = 8s;
inline constexpr std::chrono::milliseconds kOnvifProbeTimeout = 3s;
}  // namespace joblimits

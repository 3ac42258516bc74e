// The bulk apply job: one change plan applied to many cameras, at most 8 at a time.
// applyOne works through one camera (activation, login and settings, address change with
// the SADP/DHIP fallbacks, the wait for the camera, reboot) and returns its final state
// ("ok", "warn" or "error") with a status line of notes.
#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "bulk/plan.h"
#include "shell/app.h"
#include "util/error.h"

namespace applylimits {
using namespace std::chrono_literals;
inline constexpr int kParallelCameras = 8;
inline constexpr std::chrono::milliseconds kReachTimeout = 2s;
inline constexpr std::chrono::milliseconds kSoapTimeout = 8s;
inline constexpr std::chrono::milliseconds kAfterActivation = 3s;
inline constexpr std::chrono::milliseconds kAfterFirstUser = 1500ms;
inline constexpr std::chrono::milliseconds kAfterPasswordChange = 1s;
inline constexpr std::chrono::milliseconds kComeBack = 6s;
inline constexpr std::chrono::milliseconds kComeBackPending = 40s;
}  // namespace applylimits

struct ApplyOutcome {
  std::string state;
  std::string status;
};

ApplyOutcome applyOne(App& app, const CameraRef& cam, const std::string& newIP,
                      const Plan& plan);

// True when the error says that the camera did not answer (never for an HTTP reply).
bool isNetErr(const Error& err);
// A short text of the error for a note: "not authorized", or the message cut to 80 bytes.
std::string shortError(const Error& err);
// "" or " · " and the notes joined with " · ".
std::string prefixNotes(const std::vector<std::string>& notes);

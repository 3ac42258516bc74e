// App is the application's whole state: the camera list, the next camera id, the one
// background job, the access token and the time of the last ping, all guarded by `mu`.
// Operations marked "locks" take `mu` themselves; the others require the caller to hold
// it (the mutex is not re-entrant). Nothing here talks to the network.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "clients/device_info.h"
#include "discovery/found.h"
#include "util/error.h"

struct Camera {
  int ID = 0;
  std::string IP;
  std::string XAddr;
  std::string Maker;
  std::string Model;
  std::string Name;
  std::string MAC;
  std::string Serial;
  std::string Firmware;
  std::string OldIP;
  std::string State;
  std::string Status;
  bool Manual = false;
  std::string Proto;
  std::string Activated;
  int HTTPPort = 0;
  // Not part of any reply:
  int CmdPort = 0;
  std::string Mask;
  std::string Gateway;
};

struct Job {
  std::string Kind;
  bool Running = false;
  int Total = 0;
  int Done = 0;
  int OK = 0;
  int Failed = 0;
  std::string Summary;
};

using CameraRef = std::shared_ptr<Camera>;

class App {
 public:
  using Clock = std::chrono::steady_clock;

  std::mutex mu;
  std::vector<CameraRef> cams;
  int nextID = 1;
  Job job;
  std::string token;
  Clock::time_point lastPing = Clock::now();

  // locks
  void set(const CameraRef& cam, const std::string& state, const std::string& status);
  void tick(bool ok);
  Status startJob(const std::string& kind, int total);
  void finishJob(const std::string& summary);
  // Ends the job with the summary `summarize` writes from the job's final counts.
  void finishJob(const std::function<std::string(const Job&)>& summarize);
  std::vector<CameraRef> selected(const std::vector<int>& ids);
  // Classifies each camera (reachability, protocol, activation), 16 at a time, counting
  // each with tick; returns when all are done.
  void probeAll(const std::vector<CameraRef>& list);

  // caller holds mu
  CameraRef find(int id) const;
  bool dupIP(const Camera& cam) const;
  static void fillInfo(Camera& cam, const DeviceInfo& info);
  CameraRef upsert(const Found& f, bool manual);
};

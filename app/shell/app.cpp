/*
 * Keeps App's bookkeeping over the camera list and its single job. Members that lock hold `mu`
 * through a lock_guard for their whole body, while find, dupIP and fillInfo rely on the caller
 * already holding it, which is why selected can call find from inside its own lock.
 */
#include "shell/app.h"

#include <algorithm>

void App::set(const CameraRef& cam, const std::string& state, const std::string& status) {
  std::lock_guard lock(mu);
  cam->State = state;
  cam->Status = status;
}

void App::tick(bool ok) {
  std::lock_guard lock(mu);
  job.Done++;
  if (ok) {
    job.OK++;
  } else {
    job.Failed++;
  }
}

Status App::startJob(const std::string& kind, int total) {
  std::lock_guard lock(mu);
  if (job.Running) return fail("please wait, another task is still running");
  // Assigning a fresh Job clears the previous counts and summary, so Done, OK and Failed start
  // again at 0.
  job = Job{.Kind = kind, .Running = true, .Total = total};
  return {};
}

void App::finishJob(const std::string& summary) {
  finishJob([&](const Job&) { return summary; });
}

// summarize runs while mu is held, so it must not call any member that locks.
void App::finishJob(const std::function<std::string(const Job&)>& summarize) {
  std::lock_guard lock(mu);
  job.Running = false;
  job.Summary = summarize(job);
}

// Ids with no camera are skipped, and the result follows the order of ids.
std::vector<CameraRef> App::selected(const std::vector<int>& ids) {
  std::lock_guard lock(mu);
  std::vector<CameraRef> out;
  for (int id : ids) {
    if (CameraRef c = find(id)) out.push_back(std::move(c));
  }
  return out;
}

CameraRef App::find(int id) const {
  for (const CameraRef& c : cams) {
    if (c->ID == id) return c;
  }
  return nullptr;
}

// The camera itself is counted when it is in cams, so a listed camera gives true only when another
// entry shares its IP.
bool App::dupIP(const Camera& cam) const {
  auto n = std::count_if(cams.begin(), cams.end(),
                         [&](const CameraRef& c) { return c->IP == cam.IP; });
  return n > 1;
}

void App::fillInfo(Camera& cam, const DeviceInfo& info) {
  // Only non-empty fields overwrite, so a partial reply keeps the values the camera already has.
  if (!info.Maker.empty()) cam.Maker = info.Maker;
  if (!info.Model.empty()) cam.Model = info.Model;
  if (!info.Serial.empty()) cam.Serial = info.Serial;
  if (!info.Firmware.empty()) cam.Firmware = info.Firmware;
}

// Handlers of the list routes: state, remove, export and open.
#include <algorithm>
#include <ctime>
#include <mutex>

#include "discovery/netif.h"
#include "platform/browser.h"
#include "shell/app.h"
#include "shell/csv.h"
#include "shell/handlers.h"
#include "shell/http_io.h"
#include "shell/records_json.h"
#include "shell/request_body.h"

namespace {

// Reported to the page as "version" in every state reply.
constexpr char kVersion[] = "3.0.1";

// "cameras-YYYY-MM-DD-HHMM.csv" in local time.
std::string exportFileName() {
  std::time_t now = std::time(nullptr);
  // std::localtime returns a pointer to shared static storage, which is why its result is copied
  // at once.
  std::tm local = *std::localtime(&now);  // only called under App::mu
  char name[40];
  std::strftime(name, sizeof name, "cameras-%Y-%m-%d-%H%M.csv", &local);
  return name;
}

}  // namespace

void hState(App& app, const httplib::Request&, httplib::Response& res) {
  // Cameras and job are copied under the lock. Interface lookup and JSON building then run without
  // holding App::mu.
  std::vector<Camera> cams;
  Job job;
  {
    std::lock_guard lock(app.mu);
    cams.reserve(app.cams.size());
    for (const CameraRef& c : app.cams) cams.push_back(*c);
    job = app.job;
  }
  // pcNets may be empty, and pcNetsJSON then writes "pc" as null.
  std::vector<pcNet> nets = pcNets(localIPv4s());
  nlohmann::ordered_json list = nlohmann::ordered_json::array();
  for (const Camera& c : cams) list.push_back(cameraJSON(c));
  nlohmann::ordered_json reply;
  reply["cameras"] = std::move(list);
  reply["job"] = jobJSON(job);
  reply["pc"] = pcNetsJSON(nets);
  reply["version"] = kVersion;
  writeJSON(res, reply);
}

void hRemove(App& app, const httplib::Request& req, httplib::Response& res) {
  std::vector<int> ids = RequestBody(req.body).integers("ids");
  std::lock_guard lock(app.mu);
  // The list cannot change while a job runs. Jobs hold references to cameras and count them in
  // Total.
  if (app.job.Running) {
    writeErr(res, 409, "Please wait for the current task to finish.");
    return;
  }
  // IDs that match no camera are ignored. An empty or undecodable "ids" list removes nothing and
  // still replies 204.
  std::erase_if(app.cams, [&](const CameraRef& c) {
    return std::find(ids.begin(), ids.end(), c->ID) != ids.end();
  });
  writeNoContent(res);
}

void hExport(App& app, const httplib::Request&, httplib::Response& res) {
  std::lock_guard lock(app.mu);
  // These bytes are written before the header row.
  std::string body = "\xEF\xBB\xBF";
  body += csvRecord({"No", "IP Address", "Previous IP", "Make", "Model", "Serial Number",
                     "MAC Address", "Firmware", "Status"});
  // "No" is the row's position from 1, not the camera ID, which can have gaps after removals.
  int no = 0;
  for (const CameraRef& c : app.cams) {
    body += csvRecord({std::to_string(++no), c->IP, c->OldIP, c->Maker, c->Model, c->Serial,
                       c->MAC, c->Firmware, c->Status});
  }
  res.status = 200;
  res.set_header("Content-Disposition", "attachment; filename=\"" + exportFileName() + "\"");
  res.set_content(std::move(body), "text/csv; charset=utf-8");
}

void hOpen(App&, const httplib::Request& req, httplib::Response& res) {
  std::string url = RequestBody(req.body).text("URL");
  // Only https URLs are handed to the browser. Anything else is ignored, and the open result is
  // discarded, so the reply is always 204.
  if (url.starts_with("https://")) (void)openURL(url);
  writeNoContent(res);
}

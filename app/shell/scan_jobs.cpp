// The scan, manual add and login-check jobs, and the probe that classifies cameras.
#include <mutex>
#include <thread>

#include "bulk/brand.h"
#include "clients/httpc.h"
#include "clients/isapi.h"
#include "clients/soap.h"
#include "discovery/discover_all.h"
#include "discovery/netif.h"
#include "shell/app.h"
#include "shell/handlers.h"
#include "shell/http_io.h"
#include "shell/job_limits.h"
#include "shell/request_body.h"
#include "shell/workers.h"
#include "util/text.h"

namespace {

// Status texts shown to the user; the State value stored beside each one drives the page.
constexpr char kNotActivated[] = "New camera – not activated yet (tick “Activate new cameras”)";
constexpr char kSameIP[] = "Same IP as another camera – use “Assign IP addresses”";
constexpr char kOtherNetwork[] =
    "On another network – “Assign IP addresses” can move it to this PC’s network";
constexpr char kUnreachable[] = "Not reachable from this PC – put the PC in the camera’s network";
constexpr char kOpenNoPassword[] = "Ready – no password set yet (new camera)";
constexpr char kLoginNeeded[] = "Ready – login needed";
constexpr char kChecking[] = "Checking login…";
constexpr char kCheckNotActivated[] =
    "New camera – no password yet. Tick “Activate new cameras” and Apply";
constexpr char kCheckUnreachable[] =
    "Not reachable from this PC – assign it an IP in this PC’s network first";

// A camera copy taken under App::mu, so the network calls that follow run without the lock.
struct Snapshot {
  Camera cam;
  bool dup = false;
};

// dup is computed in the same locked section as the copy, so both reflect one moment of the list.
Snapshot snapshot(App& app, const CameraRef& ref) {
  std::lock_guard lock(app.mu);
  return {*ref, app.dupIP(*ref)};
}

// ONVIF cameras that answer GetDeviceInformation without a login have no password yet.
void onvifOpenLoginProbe(App& app, const CameraRef& ref, const Camera& cam) {
  // Empty credentials. The clock-sync result is ignored.
  soapClient soap = newSoapClient(cam.XAddr, Creds{}, joblimits::kOnvifProbeTimeout);
  (void)soap.SyncClock();
  auto info = soap.GetDeviceInformation(false);
  std::lock_guard lock(app.mu);
  // An answer only counts as open when it names a maker or model. A reply with both empty is
  // treated as needing a login.
  if (info && (!info->Maker.empty() || !info->Model.empty())) {
    App::fillInfo(*ref, *info);
    ref->Activated = "no";
    ref->State = "open";
    ref->Status = kOpenNoPassword;
  } else {
    ref->State = "reachable";
    ref->Status = kLoginNeeded;
  }
}

// Classifies one camera and counts it once.
void probeOne(App& app, const CameraRef& ref) {
  // A duplicate IP skips the reach test, so reachable is false for it.
  auto [cam, dup] = snapshot(app, ref);
  int port = cam.HTTPPort;
  bool reachable = !dup && tcpOpen(cam.IP, port, joblimits::kReachTimeout);

  // The protocol is re-detected only for cameras that have none or only "onvif". The maker guess
  // is used unless it is itself "onvif", which triggers detectProto.
  if (reachable && (cam.Proto.empty() || cam.Proto == "onvif")) {
    ProtoGuess guess{protoFromMaker(cam.Maker), ""};
    if (guess.proto == "onvif") guess = detectProto(cam.IP, port);
    std::lock_guard lock(app.mu);
    ref->Proto = guess.proto;
    // The detection hint fills Activated only when nothing has set it yet.
    if (!guess.hint.empty() && ref->Activated.empty()) ref->Activated = guess.hint;
    // The local copy is refreshed so the checks below see the updated Proto and Activated.
    cam = *ref;
  }
  // A reachable "hik" camera with unknown activation is asked directly. A failed query leaves
  // Activated empty.
  if (reachable && cam.Proto == "hik" && cam.Activated.empty()) {
    hikClient hik(newWebClient(cam.IP, port, "", "", joblimits::kActivationQueryTimeout));
    if (auto activated = hik.Activated()) {
      std::lock_guard lock(app.mu);
      ref->Activated = *activated ? "yes" : "no";
      cam = *ref;
    }
  }

  // The branches are tried in this order, so Activated "no" wins over a duplicate IP. Only the
  // plain unreachable case counts as a failure. An unreachable "hik" camera, for example, is
  // counted OK with kOtherNetwork.
  bool ok = true;
  if (cam.Activated == "no") {
    app.set(ref, "open", kNotActivated);
  } else if (dup) {
    app.set(ref, "found", kSameIP);
  } else if (!reachable && (cam.Proto == "hik" || cam.Proto == "dahua")) {
    app.set(ref, "found", kOtherNetwork);
  } else if (!reachable) {
    app.set(ref, "unreachable", kUnreachable);
    ok = false;
  } else if (cam.Proto == "onvif") {
    // The ONVIF probe sets state and status itself, and the camera still counts as OK.
    onvifOpenLoginProbe(app, ref, cam);
  } else {
    app.set(ref, "reachable", kLoginNeeded);
  }
  app.tick(ok);
}

// Logs in to one camera and records the outcome on it; true when the login worked.
bool checkLogin(App& app, const CameraRef& ref, const Creds& creds) {
  auto [cam, dup] = snapshot(app, ref);
  // Cameras known to be unactivated are not logged into.
  if (cam.Activated == "no") {
    app.set(ref, "open", kCheckNotActivated);
    return false;
  }
  // A duplicate IP is reported as unreachable without a connection attempt.
  if (dup || !tcpOpen(cam.IP, cam.HTTPPort, joblimits::kReachTimeout)) {
    app.set(ref, "error", kCheckUnreachable);
    return false;
  }
  auto id = clientFor(cam, cam.IP, creds.User, creds.Pass)->Info();
  if (!id) {
    // The client error is turned into a user-facing text by friendly.
    app.set(ref, "error", friendly(id.error()));
    return false;
  }
  std::lock_guard lock(app.mu);
  App::fillInfo(*ref, id->info);
  // A MAC from the login replaces the stored one only when it is non-empty.
  if (!id->mac.empty()) ref->MAC = id->mac;
  ref->State = "ok";
  ref->Status = "Login OK";
  return true;
}

void checkOne(App& app, const CameraRef& ref, const Creds& creds) {
  // "busy" is visible to state polls while the login runs, and each camera ticks exactly once.
  app.set(ref, "busy", kChecking);
  app.tick(checkLogin(app, ref, creds));
}

void scanTask(App& app, bool clear) {
  std::vector<std::string> targets;
  {
    std::lock_guard lock(app.mu);
    // clear keeps only manually added cameras.
    if (clear) std::erase_if(app.cams, [](const CameraRef& c) { return !c->Manual; });
    for (const CameraRef& c : app.cams) {
      // Manual cameras' IPs are passed to discovery as extra targets.
      if (c->Manual) targets.push_back(c->IP);
    }
  }
  std::vector<Found> results = DiscoverAll(joblimits::kScanWindow, targets);
  std::vector<CameraRef> probe;
  {
    std::lock_guard lock(app.mu);
    // Each result is merged as non-manual. Results that merge into one row push the same reference
    // more than once.
    for (const Found& f : results) probe.push_back(app.upsert(f, false));
    // Manual cameras that discovery did not return are added so they are still probed.
    for (const CameraRef& c : app.cams) {
      if (c->Manual && std::find(probe.begin(), probe.end(), c) == probe.end()) {
        probe.push_back(c);
      }
    }
    // The job started with Total 0, and the real count is known only after discovery.
    app.job.Total = static_cast<int>(probe.size());
  }
  app.probeAll(probe);
  // The count is of discovery results, which can exceed the rows they merged into.
  app.finishJob("Found " + std::to_string(results.size()) + " camera(s).");
}

void addTask(App& app, CameraRef cam, std::string address, int port) {
  std::vector<Found> results = DiscoverAll(joblimits::kAddWindow, {address});
  for (Found& f : results) {
    // Only results from the exact address entered are merged.
    if (f.IP != address) continue;
    std::lock_guard lock(app.mu);
    // A custom port keeps the service address built from the user's port instead of the discovered
    // one.
    if (port > 0 && port != 80) f.XAddr = cam->XAddr;
    app.upsert(f, true);
  }
  // The camera is probed even when discovery found nothing for it.
  app.probeAll({cam});
  app.finishJob("");
}

}  // namespace

// Probes run at most kParallelProbes (16) at a time. Each probeOne ticks the job once.
void App::probeAll(const std::vector<CameraRef>& list) {
  forEachLimited<CameraRef>(list, joblimits::kParallelProbes,
                            [this](const CameraRef& c) { probeOne(*this, c); });
}

void hScan(App& app, const httplib::Request& req, httplib::Response& res) {
  // A missing or non-boolean "clear" reads as false.
  bool clear = RequestBody(req.body).boolean("clear");
  // Total starts at 0, and scanTask sets it after discovery.
  if (auto started = app.startJob("scan", 0); !started) {
    writeErr(res, 409, started.error().message);
    return;
  }
  // The thread holds app by reference. That works only because App lives for the whole process.
  std::thread(scanTask, std::ref(app), clear).detach();
  writeOK(res);
}

void hAdd(App& app, const httplib::Request& req, httplib::Response& res) {
  RequestBody body(req.body);
  // Surrounding spaces are trimmed. uintToIP then rewrites the parsed value in its canonical
  // dotted form.
  auto ip = parseIPv4(trimSpace(body.text("ip")));
  long long port = body.integer("port");
  if (!ip) {
    writeErr(res, 400, "Enter a valid IP address, e.g. 192.168.1.64");
    return;
  }
  std::string address = uintToIP(*ip);
  std::string host = address;
  if (port > 0 && port != 80) host += ":" + std::to_string(port);
  CameraRef cam;
  {
    std::lock_guard lock(app.mu);
    Found f;
    f.IP = address;
    f.XAddr = "http://" + host + "/onvif/device_service";
    f.HTTPPort = static_cast<int>(port);
    // The camera is added before the job slot is tried, so it stays in the list even if no job
    // starts.
    cam = app.upsert(f, true);
  }
  // When another job holds the slot, the camera is added but neither discovered nor probed, and
  // the reply is still OK.
  if (app.startJob("scan", 1)) {
    std::thread(addTask, std::ref(app), cam, address, static_cast<int>(port)).detach();
  }
  writeOK(res);
}

void hCheck(App& app, const httplib::Request& req, httplib::Response& res) {
  RequestBody body(req.body);
  RequestBody credsBody = body.object("creds");
  Creds creds{credsBody.text("user"), credsBody.text("pass")};
  // Unknown ids are dropped, so a list of only unknown ids gives the 400 below.
  std::vector<CameraRef> cams = app.selected(body.integers("ids"));
  if (cams.empty()) {
    writeErr(res, 400, "Select at least one camera.");
    return;
  }
  if (auto started = app.startJob("check", static_cast<int>(cams.size())); !started) {
    writeErr(res, 409, started.error().message);
    return;
  }
  // The camera list is moved into the thread and creds are copied, so neither depends on the
  // request after the reply.
  std::thread([&app, cams = std::move(cams), creds] {
    forEachLimited<CameraRef>(cams, joblimits::kParallelChecks,
                              [&](const CameraRef& c) { checkOne(app, c, creds); });
    // The summary is built from the final counters, after every checkOne has ticked.
    app.finishJob([](const Job& job) {
      return "Login check: " + std::to_string(job.OK) + " OK, " + std::to_string(job.Failed) +
             " failed.";
    });
  }).detach();
  writeOK(res);
}

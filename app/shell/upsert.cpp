/*
 * Merges discovery results into the camera list. App::upsert looks for an existing camera by
 * normalised MAC, then by IP where one side has no MAC, and folds the result into it with
 * mergeInto. Otherwise it builds a new camera with the next ID and places it with insertSorted, so
 * cams stays ordered by ipToUint key.
 */
#include <algorithm>

#include "discovery/netif.h"
#include "shell/app.h"

namespace {

// Fills only a blank field, so a value the camera already has survives later results.
void copyIfEmpty(std::string& dst, const std::string& src) {
  if (dst.empty() && !src.empty()) dst = src;
}

// The merge of step 4: fills the matched camera from the result.
void mergeInto(Camera& cam, const Found& f) {
  cam.IP = f.IP;
  // The IP always follows the latest result. An "onvif" result's XAddr replaces a stored one,
  // while other results only fill a blank XAddr.
  if (!f.XAddr.empty() && (cam.XAddr.empty() || f.Proto == "onvif")) cam.XAddr = f.XAddr;
  // A non-"onvif" protocol overrides the stored one, while "onvif" or an empty protocol only fills
  // a blank. A camera first stored with a vendor protocol therefore keeps it after a later ONVIF
  // probe.
  if (!f.Proto.empty() && f.Proto != "onvif") {
    cam.Proto = f.Proto;
  } else if (cam.Proto.empty()) {
    cam.Proto = f.Proto;
  }
  copyIfEmpty(cam.Maker, f.Maker);
  copyIfEmpty(cam.Model, f.Model);
  copyIfEmpty(cam.MAC, f.MAC);
  copyIfEmpty(cam.Name, f.Name);
  copyIfEmpty(cam.Serial, f.Serial);
  copyIfEmpty(cam.Firmware, f.Firmware);
  copyIfEmpty(cam.Mask, f.Mask);
  copyIfEmpty(cam.Gateway, f.Gateway);
  // Unlike the identity fields, these take every non-empty or positive value. A zero port keeps
  // the old one.
  if (!f.Activated.empty()) cam.Activated = f.Activated;
  if (f.HTTPPort > 0) cam.HTTPPort = f.HTTPPort;
  if (f.CmdPort > 0) cam.CmdPort = f.CmdPort;
}

// Brackets an address containing a colon, e.g. ("fe80::1", 8080) gives "[fe80::1]:8080".
std::string hostPort(const std::string& ip, int port) {
  std::string host = ip.find(':') != std::string::npos ? "[" + ip + "]" : ip;
  return host + ":" + std::to_string(port);
}

// Appends the camera and sorts the list stably by numeric address. The scan holds the
// lock while it merges, so each address is parsed once per insertion, and an already
// sorted list (the usual case) only takes the new camera after its equals.
void insertSorted(std::vector<CameraRef>& cams, const CameraRef& cam) {
  std::vector<std::pair<uint32_t, CameraRef>> keyed;
  keyed.reserve(cams.size() + 1);
  for (CameraRef& c : cams) keyed.emplace_back(ipToUint(c->IP), std::move(c));
  auto byKey = [](const auto& a, const auto& b) { return a.first < b.first; };
  std::pair<uint32_t, CameraRef> added{ipToUint(cam->IP), cam};
  if (std::is_sorted(keyed.begin(), keyed.end(), byKey)) {
    // upper_bound lands after equal keys. With keys 1, 5, 5, 9, a new key 5 goes to index 3.
    keyed.insert(std::upper_bound(keyed.begin(), keyed.end(), added, byKey), std::move(added));
  } else {
    keyed.push_back(std::move(added));
    // stable_sort keeps the earlier order of equal keys, with the new camera last among them.
    std::stable_sort(keyed.begin(), keyed.end(), byKey);
  }
  cams.clear();
  for (auto& [key, c] : keyed) cams.push_back(std::move(c));
}

}  // namespace

CameraRef App::upsert(const Found& f, bool manual) {
  // The MAC is the strongest identity and is checked first. An empty normalised MAC skips this
  // step.
  std::string mac = normMAC(f.MAC);
  if (!mac.empty()) {
    for (const CameraRef& c : cams) {
      if (normMAC(c->MAC) == mac) {
        mergeInto(*c, f);
        return c;
      }
    }
  }
  std::vector<CameraRef> sameIP;
  for (const CameraRef& c : cams) {
    // Cameras at the same IP count only if the result or the camera lacks a MAC, so two different
    // known MACs at one address stay separate.
    if (c->IP == f.IP && (f.MAC.empty() || c->MAC.empty())) sameIP.push_back(c);
  }
  if (sameIP.size() == 1) {
    mergeInto(*sameIP.front(), f);
    return sameIP.front();
  }
  // Several MAC-less candidates with a MAC-less result are ambiguous, so the first is returned
  // unmerged. If the result has a MAC, control falls through and a new camera is created.
  if (sameIP.size() > 1 && f.MAC.empty()) return sameIP.front();

  auto cam = std::make_shared<Camera>(Camera{
      .ID = nextID,
      .IP = f.IP,
      .XAddr = f.XAddr,
      .Maker = f.Maker,
      .Model = f.Model,
      .Name = f.Name,
      .MAC = f.MAC,
      .Serial = f.Serial,
      .Firmware = f.Firmware,
      .State = "found",
      .Status = "Found",
      .Manual = manual,
      .Proto = f.Proto,
      .Activated = f.Activated,
      .HTTPPort = f.HTTPPort,
      .CmdPort = f.CmdPort,
      .Mask = f.Mask,
      .Gateway = f.Gateway,
  });
  if (cam->XAddr.empty()) {
    cam->XAddr = withHost("http://" + f.IP + "/onvif/device_service", f.IP);
    if (f.HTTPPort > 0 && f.HTTPPort != 80) {
      cam->XAddr = "http://" + hostPort(f.IP, f.HTTPPort) + "/onvif/device_service";
    }
  }
  // nextID advances only on creation; merged cameras keep their ID.
  nextID++;
  insertSorted(cams, cam);
  return cam;
}

/*
 * JSON forms of a camera, the job and the PC's networks for the state reply. ordered_json keeps
 * keys in insertion order, so the wire order is the order of assignment here. Each function copies
 * plain fields and does no lookups.
 */
#include "shell/records_json.h"

nlohmann::ordered_json cameraJSON(const Camera& c) {
  nlohmann::ordered_json j;
  j["id"] = c.ID;
  j["ip"] = c.IP;
  j["xaddr"] = c.XAddr;
  j["maker"] = c.Maker;
  j["model"] = c.Model;
  j["name"] = c.Name;
  j["mac"] = c.MAC;
  j["serial"] = c.Serial;
  j["firmware"] = c.Firmware;
  j["old_ip"] = c.OldIP;
  j["state"] = c.State;
  j["status"] = c.Status;
  j["manual"] = c.Manual;
  j["proto"] = c.Proto;
  j["activated"] = c.Activated;
  j["http_port"] = c.HTTPPort;
  return j;
}

nlohmann::ordered_json jobJSON(const Job& job) {
  nlohmann::ordered_json j;
  j["kind"] = job.Kind;
  j["running"] = job.Running;
  j["total"] = job.Total;
  j["done"] = job.Done;
  j["ok"] = job.OK;
  j["failed"] = job.Failed;
  j["summary"] = job.Summary;
  return j;
}

nlohmann::ordered_json pcNetsJSON(const std::vector<pcNet>& nets) {
  // An empty list gives JSON null rather than [], so the page can tell that there is no network.
  if (nets.empty()) return nullptr;
  nlohmann::ordered_json list = nlohmann::ordered_json::array();
  for (const pcNet& n : nets) list.push_back({{"ip", n.IP}, {"mask", n.Mask}});
  return list;
}

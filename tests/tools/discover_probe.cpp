// discover_probe drives the application's combined discovery and the SADP commands from
// lab tests and benchmarks, inside a lab namespace:
//
//   discover_probe discover WINDOW_MS [--merge] [EXTRA_IP...]
//       Runs DiscoverAll and prints one JSON object: "found" (the records in the order
//       DiscoverAll returned them), "wall_ms" (the call's wall time), "cpu_ms" (the
//       process's user+system time) and, with --merge, "rows" (the camera list after
//       every record went through App::upsert, in list order).
//   discover_probe activate MAC PASSWORD
//   discover_probe setnet MAC CMDPORT PASSWORD IP MASK GATEWAY
//   discover_probe reboot MAC PASSWORD
//       Runs SadpActivate / SadpSetNetwork / SadpReboot and prints {"ok":true} or
//       {"error":"<message>"}, with "wall_ms"; exit status 0 either way.
//
// Exit status 2 for a wrong command line.
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "discovery/discover_all.h"
#include "discovery/sadp.h"
#include "shell/app.h"
#include "shell/records_json.h"

using nlohmann::ordered_json;

namespace {

ordered_json foundJSON(const Found& f) {
  ordered_json j;
  j["ip"] = f.IP;
  j["xaddr"] = f.XAddr;
  j["epr"] = f.EPR;
  j["maker"] = f.Maker;
  j["model"] = f.Model;
  j["name"] = f.Name;
  j["mac"] = f.MAC;
  j["via"] = f.ViaLocal;
  j["proto"] = f.Proto;
  j["activated"] = f.Activated;
  j["serial"] = f.Serial;
  j["firmware"] = f.Firmware;
  j["mask"] = f.Mask;
  j["gateway"] = f.Gateway;
  j["http_port"] = f.HTTPPort;
  j["cmd_port"] = f.CmdPort;
  return j;
}

double cpuMillis() {
  rusage ru{};
  getrusage(RUSAGE_SELF, &ru);
  auto ms = [](const timeval& t) { return t.tv_sec * 1000.0 + t.tv_usec / 1000.0; };
  return ms(ru.ru_utime) + ms(ru.ru_stime);
}

void print(const ordered_json& j) {
  std::cout << j.dump(-1, ' ', false, ordered_json::error_handler_t::replace) << std::endl;
}

int usage() {
  std::cerr << "usage: discover_probe discover WINDOW_MS [--merge] [EXTRA_IP...]\n"
               "       discover_probe activate MAC PASSWORD\n"
               "       discover_probe setnet MAC CMDPORT PASSWORD IP MASK GATEWAY\n"
               "       discover_probe reboot MAC PASSWORD\n";
  return 2;
}

int discover(int argc, char** argv) {
  if (argc < 3) return usage();
  char* end = nullptr;
  long window = std::strtol(argv[2], &end, 10);
  if (*end != '\0' || window < 0) return usage();
  bool merge = false;
  std::vector<std::string> extra;
  for (int i = 3; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--merge") merge = true;
    else extra.push_back(a);
  }

  auto start = std::chrono::steady_clock::now();
  std::vector<Found> found = DiscoverAll(std::chrono::milliseconds(window), extra);
  auto wall = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start);

  ordered_json out;
  out["wall_ms"] = wall.count();
  out["cpu_ms"] = cpuMillis();
  out["found"] = ordered_json::array();
  for (const Found& f : found) out["found"].push_back(foundJSON(f));
  if (merge) {
    App app;
    std::lock_guard lock(app.mu);
    for (const Found& f : found) app.upsert(f, false);
    out["rows"] = ordered_json::array();
    for (const CameraRef& c : app.cams) out["rows"].push_back(cameraJSON(*c));
  }
  print(out);
  return 0;
}

int command(int argc, char** argv) {
  std::string cmd = argv[1];
  auto start = std::chrono::steady_clock::now();
  Status st;
  if (cmd == "activate" && argc == 4) {
    st = SadpActivate(argv[2], argv[3]);
  } else if (cmd == "setnet" && argc == 8) {
    sadpDevice dev;
    dev.MAC = argv[2];
    dev.CmdPort = std::atoi(argv[3]);
    st = SadpSetNetwork(dev, argv[4], argv[5], argv[6], argv[7]);
  } else if (cmd == "reboot" && argc == 4) {
    st = SadpReboot(argv[2], argv[3]);
  } else {
    return usage();
  }
  auto wall = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start);
  ordered_json out;
  if (st) out["ok"] = true;
  else out["error"] = st.error().message;
  out["wall_ms"] = wall.count();
  print(out);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return usage();
  std::string cmd = argv[1];
  if (cmd == "discover") return discover(argc, argv);
  return command(argc, argv);
}

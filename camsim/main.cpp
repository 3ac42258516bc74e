// camsim: a fleet of simulated CCTV cameras for the lab.
//
//   camsim --fleet FILE [--iface IFACE] [--state FILE] [--no-http]
//
// Runs until SIGTERM or SIGINT. See README.md for the fleet file and the state file.
#include "addresses.h"
#include "discovery.h"
#include "fleet.h"
#include "http_service.h"

#include <csignal>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <sstream>

namespace {

volatile std::sig_atomic_t stopRequested = 0;
void onSignal(int) { stopRequested = 1; }

void usage() {
  std::fprintf(stderr, "usage: camsim --fleet FILE [--iface IFACE] [--state FILE] [--no-http]\n");
}

bool writeFileAtomic(const std::string& path, const std::string& text) {
  std::string tmp = path + ".tmp";
  {
    std::ofstream out(tmp, std::ios::trunc);
    if (!out) return false;
    out << text;
    if (!out) return false;
  }
  return std::rename(tmp.c_str(), path.c_str()) == 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::string fleetPath, iface, statePath;
  bool http = true;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    auto next = [&]() -> std::string { return i + 1 < argc ? argv[++i] : ""; };
    if (a == "--fleet") fleetPath = next();
    else if (a == "--iface") iface = next();
    else if (a == "--state") statePath = next();
    else if (a == "--no-http") http = false;
    else {
      usage();
      return 2;
    }
  }
  if (fleetPath.empty()) {
    usage();
    return 2;
  }
  std::ifstream in(fleetPath);
  std::stringstream text;
  text << in.rdbuf();
  auto doc = nlohmann::json::parse(text.str(), nullptr, false);
  if (!in || doc.is_discarded()) {
    std::fprintf(stderr, "camsim: cannot read the fleet file %s as JSON\n", fleetPath.c_str());
    return 2;
  }
  camsim::Fleet fleet;
  std::string err;
  if (!fleet.load(doc, &err)) {
    std::fprintf(stderr, "camsim: %s: %s\n", fleetPath.c_str(), err.c_str());
    return 2;
  }

  std::signal(SIGTERM, onSignal);
  std::signal(SIGINT, onSignal);
  std::signal(SIGPIPE, SIG_IGN);

  camsim::AddressKeeper addresses(iface);
  if (!addresses.ok()) {
    std::fprintf(stderr, "camsim: %s\n", addresses.error().c_str());
    return 1;
  }
  // The addresses of the cameras that are up, and the state as the state file shows it.
  auto snapshot = [&](std::map<std::string, int>& wanted, std::string& state) {
    std::lock_guard lk(fleet.mu);
    auto now = camsim::Clock::now();
    fleet.settle(now);
    for (auto& c : fleet.cams)
      if (c.up(now)) wanted.emplace(c.ip, camsim::prefixOf(c.mask));
    state = fleet.stateJSON().dump(1);
  };
  std::map<std::string, int> wanted;
  std::string state;
  snapshot(wanted, state);
  addresses.reconcile(wanted);

  camsim::DiscoveryService discovery(fleet);
  if (std::string e = discovery.start(); !e.empty()) {
    std::fprintf(stderr, "camsim: %s\n", e.c_str());
    return 1;
  }
  camsim::HttpService web(fleet);
  if (http) {
    if (std::string e = web.start(); !e.empty()) {
      std::fprintf(stderr, "camsim: %s\n", e.c_str());
      return 1;
    }
  }
  std::string written;
  if (!statePath.empty() && writeFileAtomic(statePath, state)) written = state;
  std::printf("camsim: ready, %zu cameras\n", fleet.cams.size());
  std::fflush(stdout);

  // The watcher: applies moves and reboots when due, keeps the interface addresses and
  // the state file current.
  uint64_t generation = 0;
  while (!stopRequested) {
    generation = fleet.waitChange(generation, camsim::Clock::now() + std::chrono::milliseconds(50));
    wanted.clear();
    snapshot(wanted, state);
    addresses.reconcile(wanted);
    if (!statePath.empty() && state != written && writeFileAtomic(statePath, state)) written = state;
  }
  web.stop();
  return 0;
}

// netif_probe [--group G] [--port P] [--listen MS]
//
// Prints one JSON line with the local networks (localIPv4s, pcNets) and the discovery
// socket pairs that openDiscoverySockets(G, P) opens (default 239.255.255.250 and
// 37020). With --listen it then reads every socket for MS milliseconds and prints a
// second line with what arrived on which socket.
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "discovery/netif.h"

using nlohmann::json;

int main(int argc, char** argv) {
  std::string group = "239.255.255.250";
  int port = 37020;
  int listenMs = -1;
  // Options are read as flag/value pairs, so the loop only runs while a value follows the flag; a
  // trailing flag with no value is ignored without an error.
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string flag = argv[i];
    if (flag == "--group") group = argv[i + 1];
    else if (flag == "--port") port = std::atoi(argv[i + 1]);
    else if (flag == "--listen") listenMs = std::atoi(argv[i + 1]);
    else {
      std::cerr << "unknown option " << flag << "\n";
      return 2;
    }
  }

  json out = json::object();
  std::vector<localNet> nets = localIPv4s();
  out["nets"] = json::array();
  for (const localNet& n : nets) {
    out["nets"].push_back({{"ip", uintToIP(n.IP)},
                           {"net", uintToIP(n.NetIP)},
                           {"mask", uintToIP(n.Mask)},
                           {"bcast", uintToIP(n.Bcast)}});
  }
  out["pc"] = json::array();
  for (const pcNet& p : pcNets(nets)) out["pc"].push_back({{"ip", p.IP}, {"mask", p.Mask}});

  // The port is cast to 16 bits, so a value above 65535 wraps (70000 becomes 4464), and a
  // non-numeric --port gives 0 through atoi.
  std::vector<udpPair> pairs = openDiscoverySockets(group, static_cast<uint16_t>(port));
  out["pairs"] = json::array();
  for (const udpPair& p : pairs) {
    json conns = json::array();
    for (const UdpSocket& s : p.conns) {
      conns.push_back({{"ip", uintToIP(s.localIP())}, {"port", s.localPort()}});
    }
    out["pairs"].push_back({{"local", uintToIP(p.local)}, {"conns", conns}});
  }
  std::cout << out.dump(-1, ' ', false, json::error_handler_t::replace) << std::endl;

  // The default of -1 skips listening; --listen 0 still starts the readers, with a deadline that
  // has already been reached.
  if (listenMs >= 0) {
    std::mutex mu;
    json received = json::array();
    std::vector<std::thread> readers;
    // All readers share one deadline fixed before any thread starts, so they all stop at the same
    // moment, whenever each one began.
    auto deadline = UdpSocket::Clock::now() + std::chrono::milliseconds(listenMs);
    for (size_t i = 0; i < pairs.size(); ++i) {
      for (size_t j = 0; j < pairs[i].conns.size(); ++j) {
        // i and j are captured by value because the loop counters change; everything else is
        // captured by reference, which holds because every thread is joined before these locals go
        // out of scope.
        readers.emplace_back([&, i, j] {
          // Each reader keeps taking datagrams from its own socket until receive returns an empty
          // result.
          while (auto d = pairs[i].conns[j].receive(deadline)) {
            // The lock serialises pushes to the shared array, so entries appear in arrival order
            // across all sockets, not grouped by socket.
            std::lock_guard lock(mu);
            received.push_back({{"pair", i}, {"conn", j}, {"data", d->data},
                                {"from", uintToIP(d->fromIP)}});
          }
        });
      }
    }
    for (std::thread& t : readers) t.join();
    std::cout << json{{"received", received}}.dump(-1, ' ', false, json::error_handler_t::replace)
              << std::endl;
  }
  // Sockets are closed only after every reader has been joined, so no receive is still running on
  // them.
  closePairs(pairs);
  return 0;
}

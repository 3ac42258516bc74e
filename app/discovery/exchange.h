// The request/reply exchange that SADP and DHIP share: one datagram is sent once from the
// first socket of every local socket pair to fixed targets, one reader per socket listens
// until its window ends, and a match function decides for each received datagram whether
// to keep it and whether to end the whole exchange at once. All sockets are closed before
// runExchange returns.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string_view>
#include <vector>

#include "discovery/netif.h"
#include "platform/udp.h"

struct Endpoint {
  uint32_t ip = 0;  // host order
  uint16_t port = 0;
};

// What the match function decides about one datagram.
struct Verdict {
  bool keep = false;  // add it to the result
  bool stop = false;  // end the exchange now (the first stop wins)
};

// Called from the reader threads, possibly at the same time: it must be thread-safe.
using DatagramMatch = std::function<Verdict(const Datagram&)>;

// How an exchange reaches the devices: how it opens its socket pairs and where it sends.
struct Transport {
  std::function<std::vector<udpPair>()> open;
  std::vector<Endpoint> targets;
};

// The discovery sockets of every local network (openDiscoverySockets), sending to the
// group and then to 255.255.255.255 on `port`.
Transport discoveryTransport(uint32_t group, uint16_t port);

// Sends `message`, listens for `window` (or until a match stops it) and returns the kept
// datagrams in the order they were kept. Without any socket it returns at once.
std::vector<Datagram> runExchange(const Transport& via, std::string_view message,
                                  std::chrono::milliseconds window, const DatagramMatch& match);

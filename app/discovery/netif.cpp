// The PC's IPv4 networks and the vendor discovery sockets, read afresh from the
// adapters on every call.
#include "discovery/netif.h"

#include "platform/adapters.h"

namespace {

struct IPv4WithMask {
  uint32_t ip = 0;
  uint32_t mask = 0;
};

uint32_t bigEndian(const uint8_t* p) {
  return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | uint32_t{p[3]};
}

bool isIPv4Mapped(const std::vector<uint8_t>& ip) {
  if (ip.size() != 16) return false;
  for (int i = 0; i < 10; ++i) {
    if (ip[i] != 0) return false;
  }
  return ip[10] == 0xFF && ip[11] == 0xFF;
}

// The IPv4 addresses with masks of every adapter that is up and not loopback, in
// adapter order and then address order. IPv4-mapped entries count as IPv4.
std::vector<IPv4WithMask> usableAddresses() {
  std::vector<IPv4WithMask> out;
  auto adapters = listAdapters();
  if (!adapters) return out;
  for (const Adapter& a : *adapters) {
    if (!a.up || a.loopback) continue;
    for (const AdapterAddress& addr : a.addresses) {
      if (addr.mask.size() != addr.ip.size()) continue;  // no mask given
      if (addr.ip.size() == 4) {
        out.push_back({bigEndian(addr.ip.data()), bigEndian(addr.mask.data())});
      } else if (isIPv4Mapped(addr.ip)) {
        out.push_back({bigEndian(addr.ip.data() + 12), bigEndian(addr.mask.data() + 12)});
      }
    }
  }
  return out;
}

}  // namespace

std::vector<localNet> localIPv4s() {
  std::vector<localNet> nets;
  for (const IPv4WithMask& a : usableAddresses()) {
    nets.push_back(localNet{
        .IP = a.ip, .NetIP = a.ip & a.mask, .Mask = a.mask, .Bcast = a.ip | ~a.mask});
  }
  return nets;
}

std::vector<pcNet> pcNets(const std::vector<localNet>& nets) {
  std::vector<pcNet> out;
  out.reserve(nets.size());
  for (const localNet& n : nets) out.push_back(pcNet{uintToIP(n.IP), uintToIP(n.Mask)});
  return out;
}

std::vector<udpPair> openDiscoverySockets(const std::string& group, uint16_t port) {
  // An unusable group text leaves every pair without its listener.
  std::optional<uint32_t> groupIP = parseIPv4(group);
  std::vector<udpPair> pairs;
  for (const IPv4WithMask& a : usableAddresses()) {
    udpPair pair{.local = a.ip};
    if (auto s = UdpSocket::bind(a.ip, 0)) pair.conns.push_back(std::move(*s));
    if (groupIP) {
      if (auto s = UdpSocket::multicastListener(*groupIP, port, a.ip)) {
        pair.conns.push_back(std::move(*s));
      }
    }
    if (!pair.conns.empty()) pairs.push_back(std::move(pair));
  }
  return pairs;
}

void closePairs(std::vector<udpPair>& pairs) {
  for (udpPair& p : pairs) {
    for (UdpSocket& s : p.conns) s.close();
  }
  pairs.clear();
}

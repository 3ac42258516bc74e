// The PC's own IPv4 networks and the small IPv4 helpers the application shares, plus
// the discovery socket pairs of the vendor protocols. Nothing here keeps state: every
// call looks at the adapters afresh.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <vector>

#include "platform/udp.h"
#include "util/error.h"

// One IPv4 address of one adapter that is up and not loopback. Host-order numbers.
struct localNet {
  uint32_t IP = 0;
  uint32_t NetIP = 0;   // IP with the host bits cleared
  uint32_t Mask = 0;
  uint32_t Bcast = 0;   // directed broadcast
};

// One network as the page sees it ("ip", "mask" in dotted form).
struct pcNet {
  std::string IP;
  std::string Mask;
};

// The discovery sockets of one local address: the unicast socket first (when it could
// be opened), then the multicast listener (when it could be opened); never empty.
struct udpPair {
  uint32_t local = 0;
  std::vector<UdpSocket> conns;
};

std::vector<localNet> localIPv4s();
std::vector<pcNet> pcNets(const std::vector<localNet>& nets);

// 0 for any text that is not an IPv4 address (or an IPv4-mapped IPv6 one).
uint32_t ipToUint(std::string_view ip);
std::string uintToIP(uint32_t v);
// Parses a dotted IPv4 address strictly (no leading zeros accepted beyond "0"); also
// accepts IPv4-mapped IPv6 text. nullopt otherwise.
std::optional<uint32_t> parseIPv4(std::string_view text);
// Prefix length of a dotted mask or of "24" / "/24"; error "invalid subnet mask".
Result<int> maskToPrefix(std::string_view mask);

std::vector<udpPair> openDiscoverySockets(const std::string& group, uint16_t port);
void closePairs(std::vector<udpPair>& pairs);

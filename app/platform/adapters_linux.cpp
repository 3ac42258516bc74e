// Adapter listing over getifaddrs. The C library returns one entry per (interface,
// address), interfaces first appearing in index order; entries are grouped back into
// adapters in order of first appearance. An address label such as "eth0:1" belongs to
// "eth0" (interface names cannot contain ':').
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstring>

#include "platform/adapters.h"

namespace {

std::vector<uint8_t> addressBytes(const sockaddr* sa) {
  if (sa == nullptr) return {};
  if (sa->sa_family == AF_INET) {
    const auto* in = reinterpret_cast<const sockaddr_in*>(sa);
    const auto* p = reinterpret_cast<const uint8_t*>(&in->sin_addr);
    return {p, p + 4};
  }
  if (sa->sa_family == AF_INET6) {
    const auto* in6 = reinterpret_cast<const sockaddr_in6*>(sa);
    const auto* p = reinterpret_cast<const uint8_t*>(&in6->sin6_addr);
    return {p, p + 16};
  }
  return {};
}

Adapter& adapterNamed(std::vector<Adapter>& list, const std::string& name) {
  for (Adapter& a : list) {
    if (a.name == name) return a;
  }
  list.push_back(Adapter{.name = name});
  return list.back();
}

}  // namespace

std::optional<std::vector<Adapter>> listAdapters() {
  ifaddrs* head = nullptr;
  if (getifaddrs(&head) != 0) return std::nullopt;
  std::vector<Adapter> list;
  for (ifaddrs* e = head; e != nullptr; e = e->ifa_next) {
    if (e->ifa_name == nullptr) continue;
    std::string name = e->ifa_name;
    if (size_t colon = name.find(':'); colon != std::string::npos) name.resize(colon);
    Adapter& a = adapterNamed(list, name);
    a.up = (e->ifa_flags & IFF_UP) && (e->ifa_flags & IFF_RUNNING);
    a.loopback = (e->ifa_flags & IFF_LOOPBACK) != 0;
    std::vector<uint8_t> ip = addressBytes(e->ifa_addr);
    if (ip.empty()) continue;  // link-layer and other non-IP entries
    std::vector<uint8_t> mask = addressBytes(e->ifa_netmask);
    if (mask.size() != ip.size()) mask.clear();
    a.addresses.push_back(AdapterAddress{std::move(ip), std::move(mask)});
  }
  freeifaddrs(head);
  return list;
}

/*
 * Keeps IPv4 addresses on one interface through a rtnetlink socket opened by the constructor. The
 * constructor also sets promote_secondaries through /proc. reconcile compares have_, the addresses
 * this object added, with the wanted set. It calls change, which sends one RTM_DELADDR or
 * RTM_NEWADDR and blocks until the kernel's acknowledgement with the same sequence number arrives.
 * Each newly added address is announced with gratuitous ARP. The destructor deletes everything
 * left in have_.
 */
#include "addresses.h"

#include <arpa/inet.h>
#include <linux/if_packet.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <net/ethernet.h>
#include <net/if.h>
#include <net/if_arp.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace camsim {

namespace {

// Fails silently when the file cannot be opened, for example without root; only the promotion of
// secondaries is then lost.
void writeSysctl(const std::string& path, const char* value) {
  if (FILE* f = std::fopen(path.c_str(), "w")) {
    std::fputs(value, f);
    std::fclose(f);
  }
}

// Announces an address that was just added with a gratuitous ARP request (sender and
// target both the address), as a device does when it takes a new address: hosts that are
// already trying to reach the address learn where it is at once.
void announce(int ifindex, const std::string& iface, const std::string& ip) {
  in_addr a{};
  if (inet_pton(AF_INET, ip.c_str(), &a) != 1) return;
  // A SOCK_DGRAM packet socket lets the kernel build the Ethernet header from the sockaddr_ll
  // below, so only the 28-byte ARP body is written.
  int fd = socket(AF_PACKET, SOCK_DGRAM | SOCK_CLOEXEC, htons(ETH_P_ARP));
  if (fd < 0) return;
  ifreq ifr{};
  std::strncpy(ifr.ifr_name, iface.c_str(), IFNAMSIZ - 1);
  if (ioctl(fd, SIOCGIFHWADDR, &ifr) == 0) {
    unsigned char frame[28] = {0, 1, 8, 0, 6, 4, 0, ARPOP_REQUEST};
    // Sender hardware address at 8, sender IP at 14 and target IP at 24; the target hardware bytes
    // 18 to 23 stay zero.
    std::memcpy(frame + 8, ifr.ifr_hwaddr.sa_data, 6);
    std::memcpy(frame + 14, &a, 4);
    std::memcpy(frame + 24, &a, 4);
    sockaddr_ll to{};
    to.sll_family = AF_PACKET;
    to.sll_protocol = htons(ETH_P_ARP);
    to.sll_ifindex = ifindex;
    to.sll_halen = 6;
    // Broadcast destination; the send result is ignored, so an announcement is best effort.
    std::memset(to.sll_addr, 0xff, 6);
    (void)sendto(fd, frame, sizeof frame, 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
  }
  close(fd);
}

}  // namespace

int prefixOf(const std::string& mask) {
  in_addr a{};
  if (inet_pton(AF_INET, mask.c_str(), &a) != 1) return 24;
  return __builtin_popcount(ntohl(a.s_addr));
}

AddressKeeper::AddressKeeper(const std::string& iface) : iface_(iface) {
  if (iface.empty()) return;
  int idx = static_cast<int>(if_nametoindex(iface.c_str()));
  if (idx == 0) {
    error_ = "no interface " + iface;
    return;
  }
  nl_ = socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE);
  if (nl_ < 0) {
    error_ = std::string("netlink: ") + std::strerror(errno);
    return;
  }
  writeSysctl("/proc/sys/net/ipv4/conf/all/promote_secondaries", "1");
  writeSysctl("/proc/sys/net/ipv4/conf/" + iface + "/promote_secondaries", "1");
  // Set last, so active() is true only when the netlink socket is open; every error path leaves it
  // 0 and ok() false.
  ifindex_ = idx;
}

AddressKeeper::~AddressKeeper() {
  for (auto& [ip, prefix] : have_) change(false, ip, prefix);
  if (nl_ >= 0) close(nl_);
}

void AddressKeeper::reconcile(const std::map<std::string, int>& wanted) {
  if (!active()) return;
  for (auto it = have_.begin(); it != have_.end();) {
    auto w = wanted.find(it->first);
    if (w == wanted.end() || w->second != it->second) {
      change(false, it->first, it->second);
      it = have_.erase(it);
    } else {
      ++it;
    }
  }
  for (auto& [ip, prefix] : wanted) {
    // A failed add is not recorded, so the next reconcile tries it again.
    if (have_.count(ip) || !change(true, ip, prefix)) continue;
    have_[ip] = prefix;
    announce(ifindex_, iface_, ip);
  }
}

bool AddressKeeper::change(bool add, const std::string& ip, int prefix) {
  in_addr a{};
  if (inet_pton(AF_INET, ip.c_str(), &a) != 1) return false;
  struct {
    nlmsghdr nh;
    ifaddrmsg ifa;
    char attrs[64];
  } req{};
  req.nh.nlmsg_len = NLMSG_LENGTH(sizeof(ifaddrmsg));
  req.nh.nlmsg_type = add ? RTM_NEWADDR : RTM_DELADDR;
  // With REPLACE, an address already on the interface is updated instead of refused.
  req.nh.nlmsg_flags = NLM_F_REQUEST | NLM_F_ACK | (add ? (NLM_F_CREATE | NLM_F_REPLACE) : 0);
  req.nh.nlmsg_seq = ++seq_;
  req.ifa.ifa_family = AF_INET;
  req.ifa.ifa_prefixlen = static_cast<unsigned char>(prefix);
  req.ifa.ifa_index = static_cast<unsigned>(ifindex_);
  req.ifa.ifa_scope = RT_SCOPE_UNIVERSE;
  // Both attributes carry the same address, each 8 bytes aligned, well inside the 64-byte attrs
  // buffer.
  for (unsigned short type : {IFA_LOCAL, IFA_ADDRESS}) {
    auto* rta = reinterpret_cast<rtattr*>(reinterpret_cast<char*>(&req) + NLMSG_ALIGN(req.nh.nlmsg_len));
    rta->rta_type = type;
    rta->rta_len = RTA_LENGTH(sizeof a);
    std::memcpy(RTA_DATA(rta), &a, sizeof a);
    req.nh.nlmsg_len = NLMSG_ALIGN(req.nh.nlmsg_len) + RTA_ALIGN(rta->rta_len);
  }
  sockaddr_nl kernel{};
  kernel.nl_family = AF_NETLINK;
  if (sendto(nl_, &req, req.nh.nlmsg_len, 0, reinterpret_cast<sockaddr*>(&kernel), sizeof kernel) < 0)
    return false;
  char buf[4096];
  for (;;) {
    ssize_t n = recv(nl_, buf, sizeof buf, 0);
    if (n < 0) return false;
    for (auto* h = reinterpret_cast<nlmsghdr*>(buf); NLMSG_OK(h, static_cast<unsigned>(n)); h = NLMSG_NEXT(h, n)) {
      // Skips replies to older requests and other message types; the acknowledgement is an
      // NLMSG_ERROR whose error is 0 on success and a negated errno otherwise.
      if (h->nlmsg_seq != seq_ || h->nlmsg_type != NLMSG_ERROR) continue;
      auto* e = static_cast<nlmsgerr*>(NLMSG_DATA(h));
      if (e->error != 0) {
        std::fprintf(stderr, "camsim: %s address %s/%d: %s\n", add ? "adding" : "removing", ip.c_str(), prefix,
                     std::strerror(-e->error));
        return false;
      }
      return true;
    }
  }
}

}  // namespace camsim

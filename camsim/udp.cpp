/*
 * Provides UDP sockets for the discovery services. UdpPort binds a wildcard socket on one port,
 * joins a multicast group on the interfaces that are up, and runs a reader thread. That thread
 * passes each datagram to the handler, together with its source, the local address it was sent to
 * and the interface it arrived on. send() replies from a chosen source address and interface
 * through IP_PKTINFO. Outbox runs one thread that calls queued send functions once their delay has
 * passed.
 */
#include "udp.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <set>

namespace camsim {

// fd_ is set only after setup succeeds, so on any failure error_ is set, no reader starts and the
// destructor does nothing.
UdpPort::UdpPort(int port, const std::string& group, Handler handler)
    : port_(port), group_(group), handler_(std::move(handler)) {
  int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    error_ = std::string("socket: ") + std::strerror(errno);
    return;
  }
  int one = 1, zero = 0;
  // IP_PKTINFO makes recvmsg report each datagram's destination and interface, and disabling
  // multicast loop keeps this host's own group sends from coming back.
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  setsockopt(fd, SOL_SOCKET, SO_BROADCAST, &one, sizeof one);
  setsockopt(fd, IPPROTO_IP, IP_PKTINFO, &one, sizeof one);
  setsockopt(fd, IPPROTO_IP, IP_MULTICAST_LOOP, &zero, sizeof zero);
  // 4 << 20 asks for 4,194,304-byte buffers; the kernel may grant a different size.
  int buf = 4 << 20;
  setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &buf, sizeof buf);
  setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &buf, sizeof buf);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(static_cast<uint16_t>(port));
  sa.sin_addr.s_addr = htonl(INADDR_ANY);
  if (bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
    error_ = "bind port " + std::to_string(port) + ": " + std::strerror(errno);
    close(fd);
    return;
  }
  // Join the group on every interface that is up (each once).
  ifaddrs* list = nullptr;
  std::set<unsigned> joined;
  if (getifaddrs(&list) == 0) {
    for (ifaddrs* i = list; i; i = i->ifa_next) {
      if (!(i->ifa_flags & IFF_UP) || (i->ifa_flags & IFF_LOOPBACK)) continue;
      unsigned idx = if_nametoindex(i->ifa_name);
      // getifaddrs lists an interface once per address, so the set of indexes stops repeat joins.
      // Only the index is used, so an entry of any address family counts.
      if (idx == 0 || !joined.insert(idx).second) continue;
      ip_mreqn m{};
      inet_pton(AF_INET, group.c_str(), &m.imr_multiaddr);
      m.imr_ifindex = static_cast<int>(idx);
      setsockopt(fd, IPPROTO_IP, IP_ADD_MEMBERSHIP, &m, sizeof m);
    }
    freeifaddrs(list);
  }
  fd_ = fd;
  // Started last, after fd_ is assigned, because readLoop reads fd_.
  reader_ = std::thread([this] { readLoop(); });
}

UdpPort::~UdpPort() {
  if (fd_ >= 0) {
    // shutdown wakes the blocked recvmsg so the reader exits and can be joined before the
    // descriptor is closed.
    shutdown(fd_, SHUT_RDWR);
    if (reader_.joinable()) reader_.join();
    close(fd_);
  }
}

void UdpPort::readLoop() {
  std::vector<char> buf(65536);
  char control[256];
  for (;;) {
    sockaddr_in src{};
    iovec iov{buf.data(), buf.size()};
    msghdr msg{};
    msg.msg_name = &src;
    msg.msg_namelen = sizeof src;
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    msg.msg_control = control;
    msg.msg_controllen = sizeof control;
    ssize_t n = recvmsg(fd_, &msg, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return;
    }
    // After shutdown, recvmsg returns 0 with no source address. A real empty datagram carries a
    // source and is still delivered.
    if (n == 0 && msg.msg_namelen == 0) return;  // shut down
    Datagram d;
    d.data.assign(buf.data(), static_cast<size_t>(n));
    char text[INET_ADDRSTRLEN];
    inet_ntop(AF_INET, &src.sin_addr, text, sizeof text);
    d.srcIP = text;
    d.srcPort = ntohs(src.sin_port);
    // The destination address and interface come from the IP_PKTINFO control message; without one,
    // dstIP and ifindex keep their defaults.
    for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c; c = CMSG_NXTHDR(&msg, c)) {
      if (c->cmsg_level == IPPROTO_IP && c->cmsg_type == IP_PKTINFO) {
        in_pktinfo pi{};
        std::memcpy(&pi, CMSG_DATA(c), sizeof pi);
        inet_ntop(AF_INET, &pi.ipi_addr, text, sizeof text);
        d.dstIP = text;
        d.ifindex = pi.ipi_ifindex;
      }
    }
    // Runs on the reader thread, so the next datagram waits until the handler returns.
    handler_(d);
  }
}

// ipi_spec_dst selects the source address and ipi_ifindex the outgoing interface. Both addresses
// must parse as IPv4 or nothing is sent, and success means the whole datagram was accepted.
bool UdpPort::send(const std::string& data, const std::string& srcIP, const std::string& dstIP,
                   int dstPort, int ifindex) const {
  sockaddr_in dst{};
  dst.sin_family = AF_INET;
  dst.sin_port = htons(static_cast<uint16_t>(dstPort));
  if (inet_pton(AF_INET, dstIP.c_str(), &dst.sin_addr) != 1) return false;
  in_pktinfo pi{};
  pi.ipi_ifindex = ifindex;
  if (inet_pton(AF_INET, srcIP.c_str(), &pi.ipi_spec_dst) != 1) return false;
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(in_pktinfo))] = {};
  iovec iov{const_cast<char*>(data.data()), data.size()};
  msghdr msg{};
  msg.msg_name = &dst;
  msg.msg_namelen = sizeof dst;
  msg.msg_iov = &iov;
  msg.msg_iovlen = 1;
  msg.msg_control = control;
  msg.msg_controllen = sizeof control;
  cmsghdr* c = CMSG_FIRSTHDR(&msg);
  c->cmsg_level = IPPROTO_IP;
  c->cmsg_type = IP_PKTINFO;
  c->cmsg_len = CMSG_LEN(sizeof pi);
  std::memcpy(CMSG_DATA(c), &pi, sizeof pi);
  return sendmsg(fd_, &msg, 0) == static_cast<ssize_t>(data.size());
}

Outbox::Outbox() : thread_([this] { run(); }) {}

Outbox::~Outbox() {
  {
    std::lock_guard lk(mu_);
    stop_ = true;
  }
  cv_.notify_all();
  thread_.join();
}

void Outbox::post(std::chrono::milliseconds delay, std::function<void()> send) {
  {
    std::lock_guard lk(mu_);
    // Stores the absolute due time and an increasing sequence number with each send.
    queue_.push({std::chrono::steady_clock::now() + delay, seq_++, std::move(send)});
  }
  cv_.notify_all();
}

// Re-checks after every wake, since a new item or stop may have arrived. The lock is released
// while send runs so post() is not blocked. Items still queued when stop_ is set are never called.
void Outbox::run() {
  std::unique_lock lk(mu_);
  while (!stop_) {
    if (queue_.empty()) {
      cv_.wait(lk);
      continue;
    }
    auto at = queue_.top().at;
    if (std::chrono::steady_clock::now() < at) {
      cv_.wait_until(lk, at);
      continue;
    }
    auto send = queue_.top().send;
    queue_.pop();
    lk.unlock();
    send();
    lk.lock();
  }
}

}  // namespace camsim

// UdpSocket on Linux. Each socket owns an eventfd next to its descriptor: receive()
// polls both, and interrupt() signals the eventfd, which stays readable, so a blocked
// receive wakes at once and every later one returns at once too.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

#include "platform/udp.h"

struct UdpSocket::Impl {
  int fd = -1;
  int wake = -1;
  std::atomic<bool> interrupted{false};
  uint32_t ip = 0;
  uint16_t port = 0;
  std::string buf;  // one receive buffer for the socket's whole life

  ~Impl() { closeAll(); }
  void closeAll() {
    if (fd >= 0) ::close(fd);
    if (wake >= 0) ::close(wake);
    fd = wake = -1;
  }
};

namespace {

sockaddr_in socketAddress(uint32_t ip, uint16_t port) {
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = htonl(ip);
  sa.sin_port = htons(port);
  return sa;
}

bool setInt(int fd, int level, int name, int value) {
  return setsockopt(fd, level, name, &value, sizeof value) == 0;
}

// A fresh socket with its wake-up descriptor; nullptr when either cannot be made.
std::unique_ptr<UdpSocket::Impl> newImpl() {
  auto impl = std::make_unique<UdpSocket::Impl>();
  impl->fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_UDP);
  impl->wake = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (impl->fd < 0 || impl->wake < 0) return nullptr;
  // Best effort: the forced size needs privileges, the plain one is capped by the system.
  if (!setInt(impl->fd, SOL_SOCKET, SO_RCVBUFFORCE, UdpSocket::kReceiveBufferBytes)) {
    setInt(impl->fd, SOL_SOCKET, SO_RCVBUF, UdpSocket::kReceiveBufferBytes);
  }
  return impl;
}

bool bindAndRecord(UdpSocket::Impl& impl, uint32_t ip, uint16_t port) {
  sockaddr_in sa = socketAddress(ip, port);
  if (::bind(impl.fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) return false;
  socklen_t len = sizeof sa;
  if (getsockname(impl.fd, reinterpret_cast<sockaddr*>(&sa), &len) != 0) return false;
  impl.ip = ntohl(sa.sin_addr.s_addr);
  impl.port = ntohs(sa.sin_port);
  return true;
}

}  // namespace

UdpSocket::UdpSocket(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
UdpSocket::UdpSocket(UdpSocket&&) noexcept = default;
UdpSocket& UdpSocket::operator=(UdpSocket&&) noexcept = default;
UdpSocket::~UdpSocket() = default;

std::optional<UdpSocket> UdpSocket::bind(uint32_t localIP, uint16_t port) {
  auto impl = newImpl();
  if (!impl) return std::nullopt;
  if (!setInt(impl->fd, SOL_SOCKET, SO_BROADCAST, 1)) return std::nullopt;
  if (!bindAndRecord(*impl, localIP, port)) return std::nullopt;
  return UdpSocket(std::move(impl));
}

std::optional<UdpSocket> UdpSocket::multicastListener(uint32_t group, uint16_t port,
                                                      uint32_t ifaceIP) {
  auto impl = newImpl();
  if (!impl) return std::nullopt;
  int fd = impl->fd;
  if (!setInt(fd, SOL_SOCKET, SO_REUSEADDR, 1)) return std::nullopt;
  // Callers may have to send on the listener when the unicast socket failed.
  if (!setInt(fd, SOL_SOCKET, SO_BROADCAST, 1)) return std::nullopt;
  if (!bindAndRecord(*impl, 0, port)) return std::nullopt;
  ip_mreq mreq{};
  mreq.imr_multiaddr.s_addr = htonl(group);
  mreq.imr_interface.s_addr = htonl(ifaceIP);
  if (setsockopt(fd, IPPROTO_IP, IP_ADD_MEMBERSHIP, &mreq, sizeof mreq) != 0) {
    return std::nullopt;
  }
  in_addr iface{};
  iface.s_addr = htonl(ifaceIP);
  if (setsockopt(fd, IPPROTO_IP, IP_MULTICAST_IF, &iface, sizeof iface) != 0) {
    return std::nullopt;
  }
  if (!setInt(fd, IPPROTO_IP, IP_MULTICAST_LOOP, 0)) return std::nullopt;
  return UdpSocket(std::move(impl));
}

bool UdpSocket::sendTo(uint32_t ip, uint16_t port, std::string_view data) {
  if (!impl_ || impl_->fd < 0) return false;
  sockaddr_in sa = socketAddress(ip, port);
  ssize_t n;
  do {
    n = ::sendto(impl_->fd, data.data(), data.size(), MSG_NOSIGNAL,
                 reinterpret_cast<sockaddr*>(&sa), sizeof sa);
  } while (n < 0 && errno == EINTR);
  return n == static_cast<ssize_t>(data.size());
}

std::optional<Datagram> UdpSocket::receive(Clock::time_point deadline) {
  if (!impl_ || impl_->fd < 0) return std::nullopt;
  std::string& buf = impl_->buf;
  buf.resize(65535);
  for (;;) {
    if (impl_->interrupted.load()) return std::nullopt;
    auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) return std::nullopt;
    pollfd fds[2] = {{impl_->fd, POLLIN, 0}, {impl_->wake, POLLIN, 0}};
    int timeout = left.count() > 60000 ? 60000 : static_cast<int>(left.count());
    int r = poll(fds, 2, timeout);
    if (r < 0 && errno != EINTR) return std::nullopt;
    if (r <= 0) continue;
    if (fds[1].revents != 0) return std::nullopt;
    if (fds[0].revents & POLLNVAL) return std::nullopt;
    sockaddr_in from{};
    socklen_t len = sizeof from;
    ssize_t n = recvfrom(impl_->fd, buf.data(), buf.size(), MSG_DONTWAIT,
                         reinterpret_cast<sockaddr*>(&from), &len);
    if (n >= 0) {
      return Datagram{buf.substr(0, static_cast<size_t>(n)), ntohl(from.sin_addr.s_addr), ntohs(from.sin_port)};
    }
    // A queued ICMP error or a datagram that vanished is no reason to stop listening.
    if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK || errno == ECONNREFUSED) {
      continue;
    }
    return std::nullopt;
  }
}

void UdpSocket::interrupt() {
  if (!impl_) return;
  impl_->interrupted.store(true);
  uint64_t one = 1;
  if (impl_->wake >= 0) {
    [[maybe_unused]] ssize_t n = ::write(impl_->wake, &one, sizeof one);
  }
}

uint32_t UdpSocket::localIP() const { return impl_ ? impl_->ip : 0; }
uint16_t UdpSocket::localPort() const { return impl_ ? impl_->port : 0; }

void UdpSocket::close() {
  if (impl_) impl_->closeAll();
}

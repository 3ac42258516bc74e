// UdpSocket on Windows (Winsock 2). Each socket has two events: one signalled by
// Winsock when a datagram is readable (WSAEventSelect, which also makes the socket
// non-blocking) and one that interrupt() sets; receive() waits on both. Winsock reports
// an ICMP "port unreachable" as WSAECONNRESET on the next receive; that report is
// switched off, since a discovery socket must keep listening after one dead peer.
#include <winsock2.h>
#include <ws2tcpip.h>
#include <mstcpip.h>

#include <atomic>

#include "platform/udp.h"
#include "platform/winsock_windows.h"

#ifndef WSA_FLAG_NO_HANDLE_INHERIT
#define WSA_FLAG_NO_HANDLE_INHERIT 0x80
#endif
#ifndef SIO_UDP_CONNRESET
#define SIO_UDP_CONNRESET _WSAIOW(IOC_VENDOR, 12)
#endif

struct UdpSocket::Impl {
  SOCKET fd = INVALID_SOCKET;
  WSAEVENT readable = WSA_INVALID_EVENT;
  WSAEVENT wake = WSA_INVALID_EVENT;
  std::atomic<bool> interrupted{false};
  uint32_t ip = 0;
  uint16_t port = 0;
  std::string buf;  // one receive buffer for the socket's whole life

  ~Impl() { closeAll(); }
  void closeAll() {
    if (fd != INVALID_SOCKET) closesocket(fd);
    if (readable != WSA_INVALID_EVENT) WSACloseEvent(readable);
    if (wake != WSA_INVALID_EVENT) WSACloseEvent(wake);
    fd = INVALID_SOCKET;
    readable = wake = WSA_INVALID_EVENT;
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

bool setDword(SOCKET fd, int level, int name, DWORD value) {
  return setsockopt(fd, level, name, reinterpret_cast<const char*>(&value), sizeof value) == 0;
}

std::unique_ptr<UdpSocket::Impl> newImpl() {
  if (!winsockReady()) return nullptr;
  auto impl = std::make_unique<UdpSocket::Impl>();
  impl->fd = WSASocketW(AF_INET, SOCK_DGRAM, IPPROTO_UDP, nullptr, 0, WSA_FLAG_NO_HANDLE_INHERIT);
  if (impl->fd == INVALID_SOCKET) return nullptr;
  impl->readable = WSACreateEvent();
  impl->wake = WSACreateEvent();
  if (impl->readable == WSA_INVALID_EVENT || impl->wake == WSA_INVALID_EVENT) return nullptr;
  BOOL report = FALSE;
  DWORD bytes = 0;
  WSAIoctl(impl->fd, SIO_UDP_CONNRESET, &report, sizeof report, nullptr, 0, &bytes, nullptr,
           nullptr);
  setDword(impl->fd, SOL_SOCKET, SO_RCVBUF, UdpSocket::kReceiveBufferBytes);  // best effort
  return impl;
}

// Binds, records the bound address and starts the readiness events.
bool bindAndRecord(UdpSocket::Impl& impl, uint32_t ip, uint16_t port) {
  sockaddr_in sa = socketAddress(ip, port);
  if (::bind(impl.fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) return false;
  int len = sizeof sa;
  if (getsockname(impl.fd, reinterpret_cast<sockaddr*>(&sa), &len) != 0) return false;
  impl.ip = ntohl(sa.sin_addr.s_addr);
  impl.port = ntohs(sa.sin_port);
  return WSAEventSelect(impl.fd, impl.readable, FD_READ) == 0;
}

}  // namespace

UdpSocket::UdpSocket(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
UdpSocket::UdpSocket(UdpSocket&&) noexcept = default;
UdpSocket& UdpSocket::operator=(UdpSocket&&) noexcept = default;
UdpSocket::~UdpSocket() = default;

std::optional<UdpSocket> UdpSocket::bind(uint32_t localIP, uint16_t port) {
  auto impl = newImpl();
  if (!impl) return std::nullopt;
  if (!setDword(impl->fd, SOL_SOCKET, SO_BROADCAST, TRUE)) return std::nullopt;
  if (!bindAndRecord(*impl, localIP, port)) return std::nullopt;
  return UdpSocket(std::move(impl));
}

std::optional<UdpSocket> UdpSocket::multicastListener(uint32_t group, uint16_t port,
                                                      uint32_t ifaceIP) {
  auto impl = newImpl();
  if (!impl) return std::nullopt;
  SOCKET fd = impl->fd;
  if (!setDword(fd, SOL_SOCKET, SO_REUSEADDR, TRUE)) return std::nullopt;
  // Callers may have to send on the listener when the unicast socket failed.
  if (!setDword(fd, SOL_SOCKET, SO_BROADCAST, TRUE)) return std::nullopt;
  if (!bindAndRecord(*impl, 0, port)) return std::nullopt;
  ip_mreq mreq{};
  mreq.imr_multiaddr.s_addr = htonl(group);
  mreq.imr_interface.s_addr = htonl(ifaceIP);
  if (setsockopt(fd, IPPROTO_IP, IP_ADD_MEMBERSHIP, reinterpret_cast<const char*>(&mreq),
                 sizeof mreq) != 0) {
    return std::nullopt;
  }
  in_addr iface{};
  iface.s_addr = htonl(ifaceIP);
  if (setsockopt(fd, IPPROTO_IP, IP_MULTICAST_IF, reinterpret_cast<const char*>(&iface),
                 sizeof iface) != 0) {
    return std::nullopt;
  }
  if (!setDword(fd, IPPROTO_IP, IP_MULTICAST_LOOP, FALSE)) return std::nullopt;
  return UdpSocket(std::move(impl));
}

bool UdpSocket::sendTo(uint32_t ip, uint16_t port, std::string_view data) {
  if (!impl_ || impl_->fd == INVALID_SOCKET) return false;
  sockaddr_in sa = socketAddress(ip, port);
  for (int attempt = 0; attempt < 2; ++attempt) {
    int n = ::sendto(impl_->fd, data.data(), static_cast<int>(data.size()), 0,
                     reinterpret_cast<sockaddr*>(&sa), sizeof sa);
    if (n >= 0) return static_cast<size_t>(n) == data.size();
    if (WSAGetLastError() != WSAEWOULDBLOCK) return false;
    // The socket is non-blocking: give a full send buffer a moment to drain.
    fd_set writable;
    FD_ZERO(&writable);
    FD_SET(impl_->fd, &writable);
    timeval tv{1, 0};
    if (select(0, nullptr, &writable, nullptr, &tv) <= 0) return false;
  }
  return false;
}

std::optional<Datagram> UdpSocket::receive(Clock::time_point deadline) {
  if (!impl_ || impl_->fd == INVALID_SOCKET) return std::nullopt;
  std::string& buf = impl_->buf;
  buf.resize(65535);
  for (;;) {
    if (impl_->interrupted.load()) return std::nullopt;
    sockaddr_in from{};
    int len = sizeof from;
    int n = recvfrom(impl_->fd, buf.data(), static_cast<int>(buf.size()), 0,
                     reinterpret_cast<sockaddr*>(&from), &len);
    if (n >= 0) {
      return Datagram{buf.substr(0, static_cast<size_t>(n)), ntohl(from.sin_addr.s_addr),
                      ntohs(from.sin_port)};
    }
    int err = WSAGetLastError();
    if (err != WSAEWOULDBLOCK && err != WSAECONNRESET && err != WSAENETRESET && err != WSAEINTR) {
      return std::nullopt;
    }
    auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) return std::nullopt;
    DWORD timeout = left.count() > 60000 ? 60000 : static_cast<DWORD>(left.count());
    // The wake event comes first, so an interrupt wins over a ready datagram.
    WSAEVENT events[2] = {impl_->wake, impl_->readable};
    DWORD w = WSAWaitForMultipleEvents(2, events, FALSE, timeout, FALSE);
    if (w == WSA_WAIT_EVENT_0) return std::nullopt;
    if (w == WSA_WAIT_EVENT_0 + 1) {
      WSAResetEvent(impl_->readable);  // recvfrom re-arms FD_READ while data remains
      continue;
    }
    if (w != WSA_WAIT_TIMEOUT) return std::nullopt;
  }
}

void UdpSocket::interrupt() {
  if (!impl_) return;
  impl_->interrupted.store(true);
  if (impl_->wake != WSA_INVALID_EVENT) WSASetEvent(impl_->wake);
}

uint32_t UdpSocket::localIP() const { return impl_ ? impl_->ip : 0; }
uint16_t UdpSocket::localPort() const { return impl_ ? impl_->port : 0; }

void UdpSocket::close() {
  if (impl_) impl_->closeAll();
}

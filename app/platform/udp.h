// UdpSocket is an IPv4 UDP socket for the discovery protocols. Addresses and ports are
// host-order numbers (10.0.0.1 is 0x0A000001). It is move-only and closes itself when
// destroyed. receive() and interrupt() may be called from different threads; every other
// call belongs to the owning thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

struct Datagram {
  std::string data;
  uint32_t fromIP = 0;
  uint16_t fromPort = 0;
};

class UdpSocket {
 public:
  using Clock = std::chrono::steady_clock;

  // Every socket asks for a receive buffer of this size (best effort; the system may
  // grant less): a scan's replies arrive in bursts of thousands of datagrams within a
  // fraction of a second, and a default-sized buffer drops most of them.
  static constexpr int kReceiveBufferBytes = 4 << 20;

  // A socket bound to localIP (0 = wildcard) and port (0 = system's choice), with
  // broadcast sending allowed. nullopt when it cannot be opened or bound.
  static std::optional<UdpSocket> bind(uint32_t localIP, uint16_t port);

  // A multicast listener: bound to `port` on the wildcard address with address reuse,
  // joined to `group` on the adapter whose address is ifaceIP, that adapter as the
  // outgoing multicast interface, multicast loopback off. Broadcast sending is allowed
  // too, since callers send on the listener when a pair has no unicast socket.
  static std::optional<UdpSocket> multicastListener(uint32_t group, uint16_t port,
                                                    uint32_t ifaceIP);

  UdpSocket(UdpSocket&&) noexcept;
  UdpSocket& operator=(UdpSocket&&) noexcept;
  ~UdpSocket();

  // Sends one datagram; false on any error.
  bool sendTo(uint32_t ip, uint16_t port, std::string_view data);

  // Waits for one datagram until `deadline` (at most 65,535 bytes are kept). nullopt on
  // the deadline, on an error, and after interrupt().
  std::optional<Datagram> receive(Clock::time_point deadline);

  // Makes pending and later receive() calls return nullopt at once. Thread-safe.
  void interrupt();

  // The bound local address and port (host order).
  uint32_t localIP() const;
  uint16_t localPort() const;

  void close();

  struct Impl;

 private:
  explicit UdpSocket(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

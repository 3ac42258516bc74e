// Test helpers: a fake device on 127.0.0.1 that answers each request it receives with
// the datagrams a handler returns, and a Transport that talks to it over loopback
// instead of the discovery sockets of the local networks.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "discovery/exchange.h"
#include "platform/udp.h"

inline constexpr uint32_t kLoopback = 0x7F000001;

class FakeDevice {
 public:
  using Handler = std::function<std::vector<std::string>(const std::string& request)>;

  // A fixed port (a protocol's own) may be held for a moment by a test running beside
  // this one in the same namespace, so binding it is retried for a few seconds.
  explicit FakeDevice(Handler handler, uint16_t port = 0) : handler_(std::move(handler)) {
    auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(port != 0 ? 10 : 0);
    while (!(sock_ = UdpSocket::bind(kLoopback, port)) && std::chrono::steady_clock::now() < giveUp) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    if (sock_) thread_ = std::thread([this] { serve(); });
  }
  ~FakeDevice() {
    stop_ = true;
    if (sock_) sock_->interrupt();
    if (thread_.joinable()) thread_.join();
  }

  bool ok() const { return sock_.has_value(); }
  uint16_t port() const { return sock_ ? sock_->localPort() : 0; }
  std::vector<std::string> requests() {
    std::lock_guard lock(mu_);
    return requests_;
  }

  // Talks to this device from `sockets` loopback sockets (each its own pair).
  Transport transport(int sockets = 1) const {
    Transport t;
    t.open = [sockets] {
      std::vector<udpPair> pairs;
      for (int i = 0; i < sockets; ++i) {
        udpPair p{kLoopback, {}};
        if (auto s = UdpSocket::bind(kLoopback, 0)) p.conns.push_back(std::move(*s));
        pairs.push_back(std::move(p));
      }
      return pairs;
    };
    t.targets = {{kLoopback, port()}};
    return t;
  }

 private:
  void serve() {
    while (!stop_) {
      auto d = sock_->receive(UdpSocket::Clock::now() + std::chrono::milliseconds(100));
      if (!d) continue;
      {
        std::lock_guard lock(mu_);
        requests_.push_back(d->data);
      }
      for (const std::string& reply : handler_(d->data)) sock_->sendTo(d->fromIP, d->fromPort, reply);
    }
  }

  std::optional<UdpSocket> sock_;
  Handler handler_;
  std::atomic<bool> stop_{false};
  std::mutex mu_;
  std::vector<std::string> requests_;
  std::thread thread_;
};

// A transport with no sockets at all, as on a PC without any network up.
inline Transport noNetwork() {
  return Transport{[] { return std::vector<udpPair>{}; }, {}};
}

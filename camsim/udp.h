// UDP sockets for the discovery protocols. One socket per protocol port serves every
// simulated camera: it is bound to the wildcard address with address reuse, joined to
// the protocol's group on every interface, and reports for each datagram the address
// it was sent to (IP_PKTINFO), so a handler can tell group, broadcast and unicast
// requests apart. Replies leave from the same socket with the camera's own address as
// their source, so the prober sees each camera at its address and the protocol port.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <queue>
#include <string>
#include <thread>
#include <vector>

namespace camsim {

struct Datagram {
  std::string data;
  std::string srcIP;
  int srcPort = 0;
  std::string dstIP;  // the address the request was sent to (group, broadcast, unicast)
  int ifindex = 0;    // the interface it arrived on
};

class UdpPort {
 public:
  using Handler = std::function<void(const Datagram&)>;
  // Opens the socket; on failure ok() is false and error() says why.
  UdpPort(int port, const std::string& group, Handler handler);
  ~UdpPort();
  UdpPort(const UdpPort&) = delete;
  UdpPort& operator=(const UdpPort&) = delete;

  bool ok() const { return fd_ >= 0; }
  const std::string& error() const { return error_; }
  int port() const { return port_; }
  const std::string& group() const { return group_; }

  // Sends `data` from `srcIP` (a local address) to dst:dstPort through interface
  // `ifindex` (0 = routing decides). Errors are reported as false.
  bool send(const std::string& data, const std::string& srcIP, const std::string& dstIP,
            int dstPort, int ifindex) const;

 private:
  void readLoop();

  int port_;
  std::string group_;
  Handler handler_;
  int fd_ = -1;
  std::string error_;
  std::thread reader_;
};

// Sends datagrams at a later time, in time order, from one thread; lets cameras answer
// a group request after their own small delay without blocking the reader.
class Outbox {
 public:
  Outbox();
  ~Outbox();
  void post(std::chrono::milliseconds delay, std::function<void()> send);

 private:
  struct Item {
    std::chrono::steady_clock::time_point at;
    uint64_t seq;
    std::function<void()> send;
    bool operator>(const Item& o) const { return at != o.at ? at > o.at : seq > o.seq; }
  };
  void run();

  std::mutex mu_;
  std::condition_variable cv_;
  std::priority_queue<Item, std::vector<Item>, std::greater<Item>> queue_;
  uint64_t seq_ = 0;
  bool stop_ = false;
  std::thread thread_;
};

}  // namespace camsim

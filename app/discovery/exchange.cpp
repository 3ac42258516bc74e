/*
 * Implements the send-once, listen-on-every-socket exchange. Reader threads share one mutex that
 * guards the kept datagrams, the done flag and the count of finished readers. The calling thread
 * waits until a match asks to stop or every reader has ended. It then interrupts any reader still
 * blocked, joins them all, and closes the pairs.
 */
#include "discovery/exchange.h"

#include <condition_variable>
#include <mutex>
#include <thread>

#include "discovery/netif.h"

Transport discoveryTransport(uint32_t group, uint16_t port) {
  Transport t;
  t.open = [group, port] { return openDiscoverySockets(uintToIP(group), port); };
  // The group is sent to first, then the broadcast address, on the same port.
  t.targets = {{group, port}, {0xFFFFFFFF, port}};
  return t;
}

std::vector<Datagram> runExchange(const Transport& via, std::string_view message,
                                  std::chrono::milliseconds window, const DatagramMatch& match) {
  std::vector<udpPair> pairs = via.open();

  std::mutex mu;
  std::condition_variable changed;
  std::vector<Datagram> kept;
  bool done = false;
  size_t ended = 0;

  auto reader = [&](UdpSocket* sock) {
    // Each reader computes its own deadline when it starts, so readers started later may listen a
    // little longer.
    const auto deadline = UdpSocket::Clock::now() + window;
    while (auto d = sock->receive(deadline)) {
      Verdict v = match(*d);
      // match runs outside the lock, so it may run on several readers at once. The kept order is
      // the order in which readers take the lock.
      std::lock_guard lock(mu);
      if (v.keep) kept.push_back(std::move(*d));
      if (v.stop) done = true;
      // Testing done rather than v.stop means a reader also quits after its next datagram when
      // another reader asked to stop.
      if (done) break;
    }
    {
      std::lock_guard lock(mu);
      ++ended;
    }
    changed.notify_all();
  };

  std::vector<std::thread> readers;
  std::vector<UdpSocket*> sockets;
  for (udpPair& pair : pairs) {
    for (UdpSocket& s : pair.conns) {
      sockets.push_back(&s);
      // Readers start before the request is sent, so no early reply is missed.
      readers.emplace_back(reader, &s);
    }
    // Pairs without sockets are skipped because sending uses the first socket of the pair.
    if (pair.conns.empty()) continue;
    for (const Endpoint& to : via.targets) pair.conns.front().sendTo(to.ip, to.port, message);
  }

  {
    std::unique_lock lock(mu);
    // With no readers, ended equals readers.size() at zero, so the wait returns at once.
    changed.wait(lock, [&] { return done || ended == readers.size(); });
    if (done) {
      // Interrupting unblocks readers still waiting in receive, so the joins below do not last
      // until the window ends.
      for (UdpSocket* s : sockets) s->interrupt();
    }
  }
  for (std::thread& t : readers) t.join();
  // Pairs are closed only after every reader has joined, because readers hold raw pointers into
  // pair.conns.
  closePairs(pairs);
  return kept;
}

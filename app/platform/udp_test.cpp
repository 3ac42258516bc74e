/*
 * Exercises UdpSocket over the loopback address: a round trip of a large binary datagram and a
 * short one, the receive deadline, interrupt() waking a receive blocked on another thread and
 * silencing later ones, bind failures and calls on a closed or moved-from socket, and two
 * multicast listeners sharing one port. Sockets bind port 0 so the system picks free ports.
 */
#include "platform/udp.h"

#include <gtest/gtest.h>

#include <future>
#include <thread>

using namespace std::chrono_literals;

namespace {
constexpr uint32_t kLoopback = 0x7F000001;
}

TEST(platformUdpSocket, SendsAndReceivesOnLoopback) {
  auto a = UdpSocket::bind(kLoopback, 0);
  auto b = UdpSocket::bind(kLoopback, 0);
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->localIP(), kLoopback);
  ASSERT_NE(a->localPort(), 0);
  EXPECT_NE(a->localPort(), b->localPort());

  // 60,000 bytes stays under the 65,535 that receive keeps, and a leading zero byte shows the data
  // is not handled as a C string.
  std::string big(60000, 'x');
  big[0] = '\0';  // binary data survives
  ASSERT_TRUE(a->sendTo(kLoopback, b->localPort(), big));
  ASSERT_TRUE(a->sendTo(kLoopback, b->localPort(), "second"));
  // The test relies on the two datagrams arriving in the order they were sent, so d1 is the large
  // one.
  auto d1 = b->receive(UdpSocket::Clock::now() + 2s);
  auto d2 = b->receive(UdpSocket::Clock::now() + 2s);
  ASSERT_TRUE(d1 && d2);
  EXPECT_EQ(d1->data, big);
  EXPECT_EQ(d2->data, "second");
  EXPECT_EQ(d1->fromIP, kLoopback);
  EXPECT_EQ(d1->fromPort, a->localPort());
}

TEST(platformUdpSocket, ReceiveHonoursTheDeadline) {
  auto s = UdpSocket::bind(kLoopback, 0);
  ASSERT_TRUE(s);
  auto start = UdpSocket::Clock::now();
  EXPECT_FALSE(s->receive(start + 300ms));
  auto took = UdpSocket::Clock::now() - start;
  // receive rounds the remaining wait up to whole milliseconds, so it never returns early; the
  // 1500ms bound only catches a hang.
  EXPECT_GE(took, 300ms);
  EXPECT_LT(took, 1500ms);
  EXPECT_FALSE(s->receive(start - 1s)) << "a past deadline returns at once";
}

TEST(platformUdpSocket, InterruptWakesABlockedReceiveAndLaterOnes) {
  auto s = UdpSocket::bind(kLoopback, 0);
  ASSERT_TRUE(s);
  auto start = UdpSocket::Clock::now();
  auto pending = std::async(std::launch::async,
                            [&] { return s->receive(UdpSocket::Clock::now() + 30s); });
  // The pause gives the other thread time to block inside receive before interrupt() is called.
  std::this_thread::sleep_for(100ms);
  s->interrupt();
  ASSERT_EQ(pending.wait_for(5s), std::future_status::ready);
  EXPECT_FALSE(pending.get());
  EXPECT_LT(UdpSocket::Clock::now() - start, 5s);

  // Even with a datagram waiting, an interrupted socket returns nothing.
  auto other = UdpSocket::bind(kLoopback, 0);
  ASSERT_TRUE(other && other->sendTo(kLoopback, s->localPort(), "late"));
  // The interrupted flag is checked before any read, so the waiting datagram stays unread and
  // nullopt comes back at once.
  EXPECT_FALSE(s->receive(UdpSocket::Clock::now() + 30s));
}

TEST(platformUdpSocket, BindFailuresAndClosedSockets) {
  auto a = UdpSocket::bind(kLoopback, 0);
  ASSERT_TRUE(a);
  EXPECT_FALSE(UdpSocket::bind(kLoopback, a->localPort())) << "port already taken";
  EXPECT_FALSE(UdpSocket::bind(0x0A636363, 0)) << "address not on this machine";
  a->close();
  EXPECT_FALSE(a->sendTo(kLoopback, 9, "x"));
  EXPECT_FALSE(a->receive(UdpSocket::Clock::now() + 10ms));
  // Moving leaves a with a null impl_, and every member checks for that.
  UdpSocket moved = std::move(*a);  // a moved-from socket is harmless to destroy
}

TEST(platformUdpSocket, MulticastListenersShareThePort) {
  auto first = UdpSocket::multicastListener(0xEFFFFFFA, 0, kLoopback);
  if (!first) GTEST_SKIP() << "no multicast on loopback here";
  auto second = UdpSocket::multicastListener(0xEFFFFFFA, first->localPort(), kLoopback);
  ASSERT_TRUE(second) << "address reuse lets two listeners take the same port";
  // A listener binds the wildcard address, so its recorded local IP is 0.
  EXPECT_EQ(second->localIP(), 0u);
  EXPECT_FALSE(UdpSocket::multicastListener(0x0A000001, 0, kLoopback))
      << "a unicast group cannot be joined";
}

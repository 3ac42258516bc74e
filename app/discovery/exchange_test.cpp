/*
 * Runs runExchange against a loopback fake device. Checks listening for the full window, an early
 * stop that ends every reader, including one that hears nothing, and an immediate return without
 * sockets.
 */
#include "discovery/exchange.h"

#include <gtest/gtest.h>

#include <chrono>

#include "discovery/loopback_test_util.h"

namespace {

using std::chrono::milliseconds;
using Clock = std::chrono::steady_clock;

Verdict byText(const Datagram& d) {
  // The "stop" datagram is kept as well as ending the exchange, so it appears in the result.
  return Verdict{.keep = d.data == "keep" || d.data == "stop", .stop = d.data == "stop"};
}

std::vector<std::string> texts(const std::vector<Datagram>& ds) {
  std::vector<std::string> out;
  for (const Datagram& d : ds) out.push_back(d.data);
  return out;
}

TEST(RunExchange, ListensForTheWholeWindowWithoutStop) {
  FakeDevice dev([](const std::string& req) -> std::vector<std::string> {
    return {"skip", "keep", req};
  });
  ASSERT_TRUE(dev.ok());
  auto t0 = Clock::now();
  // Each request draws "skip", "keep" and an echo of "hello". Only "keep" is kept, so two pairs
  // give two results.
  auto got = runExchange(dev.transport(2), "hello", milliseconds(300), byText);
  auto elapsed = Clock::now() - t0;
  EXPECT_EQ(texts(got), (std::vector<std::string>{"keep", "keep"})) << "one reply per socket";
  // No datagram asks to stop, so the exchange must last at least the whole 300 ms window.
  EXPECT_GE(elapsed, milliseconds(300));
  EXPECT_LT(elapsed, milliseconds(1500));
  EXPECT_EQ(dev.requests(), (std::vector<std::string>{"hello", "hello"})) << "sent once per pair";
  EXPECT_EQ(got[0].fromIP, kLoopback);
}

TEST(RunExchange, StopEndsEveryReaderAtOnce) {
  FakeDevice dev([](const std::string&) -> std::vector<std::string> {
    return {"skip", "keep", "stop", "keep"};
  });
  ASSERT_TRUE(dev.ok());
  auto t0 = Clock::now();
  // Within one reader, the "keep" sent after "stop" is never kept, because the reader breaks
  // straight after the stop.
  auto got = runExchange(dev.transport(1), "x", milliseconds(5000), byText);
  EXPECT_LT(Clock::now() - t0, milliseconds(2000));
  EXPECT_EQ(texts(got), (std::vector<std::string>{"keep", "stop"}));

  // A second socket in the pair hears nothing; its reader is blocked in receive until
  // the stop ends it.
  Transport two = dev.transport(1);
  // The extra socket never sends, so it receives nothing. Without the interrupt, its reader would
  // block for the full 5000 ms window.
  two.open = [open = two.open] {
    auto pairs = open();
    if (auto s = UdpSocket::bind(kLoopback, 0)) pairs.front().conns.push_back(std::move(*s));
    return pairs;
  };
  t0 = Clock::now();
  runExchange(two, "x", milliseconds(5000), byText);
  EXPECT_LT(Clock::now() - t0, milliseconds(2000));
}

TEST(RunExchange, NoSocketsNoWait) {
  auto t0 = Clock::now();
  // With no sockets there are no readers, so the 5000 ms window is never waited on.
  EXPECT_TRUE(runExchange(noNetwork(), "x", milliseconds(5000), byText).empty());
  EXPECT_LT(Clock::now() - t0, milliseconds(200));
}

}  // namespace

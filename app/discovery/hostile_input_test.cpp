// Camera replies are untrusted: garbage, truncated or unterminated XML and JSON, lying
// DHIP lengths, datagrams of the largest size and floods must never crash a reader, must
// parse in time linear in their size, and must never stretch an exchange past its window.
#include <gtest/gtest.h>

#include <chrono>
#include <ctime>
#include <functional>
#include <random>

#include "discovery/dhip.h"
#include "discovery/loopback_test_util.h"
#include "discovery/sadp.h"
#include "discovery/wsdiscovery.h"

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr size_t kMaxDatagram = 65535;

std::string repeatTo(std::string_view unit, size_t size) {
  std::string s;
  while (s.size() + unit.size() <= size) s += unit;
  return s;
}

std::string dhipHeader(uint32_t len) {
  std::string h(32, '\0');
  h[0] = 0x20;
  h.replace(4, 4, "DHIP");
  for (int i = 0; i < 4; ++i) h[16 + i] = h[24 + i] = static_cast<char>(len >> (8 * i));
  return h;
}

// Runs all three readers on one datagram.
size_t parseAll(std::string_view d) {
  size_t n = parseProbeMatches(d).size();
  n += parseSadp(d).has_value();
  if (auto obj = dhipDecode(d)) n += parseDhipDevice(*obj, "10.0.0.1").has_value();
  return n;
}

TEST(HostileInput, RandomBytes) {
  std::mt19937 rng(7);
  std::uniform_int_distribution<int> byte(0, 255);
  const std::string_view alphabet = "<>/:=\"{}[],ProbeMatchXAddrsMAC DHIP\\0";
  for (int round = 0; round < 200; ++round) {
    std::string d(static_cast<size_t>(rng() % 2048), '\0');
    for (char& c : d) c = round % 2 ? static_cast<char>(byte(rng)) : alphabet[rng() % alphabet.size()];
    if (round % 3 == 0 && d.size() >= 32) d.replace(4, 4, "DHIP");
    parseAll(d);
  }
}

TEST(HostileInput, EveryTruncationOfValidReplies) {
  const std::string ws =
      "<d:ProbeMatches><d:ProbeMatch><a:EndpointReference><a:Address>urn:uuid:1</a:Address>"
      "</a:EndpointReference><d:Scopes>onvif://www.onvif.org/name/A%20B "
      "onvif://www.onvif.org/MAC/aa:bb</d:Scopes><d:XAddrs>http://10.0.0.1/onvif</d:XAddrs>"
      "</d:ProbeMatch></d:ProbeMatches>";
  const std::string sadp =
      "<ProbeMatch><Uuid>U</Uuid><MAC>aa-bb-cc-00-11-22</MAC><IPv4Address>10.0.0.1</IPv4Address>"
      "<HttpPort>80</HttpPort><Activated>true</Activated></ProbeMatch>";
  const std::string json =
      R"({"mac":"aa:bb:cc:00:11:22","params":{"deviceInfo":{"IPv4Address":{"IPAddress":"10.0.0.1"},"Init":2}}})";
  const std::string dhip = dhipHeader(static_cast<uint32_t>(json.size())) + json;
  // The record appears once the text reaches the end of its element (of the object).
  const std::pair<const std::string*, size_t> cases[] = {
      {&ws, ws.find("</d:ProbeMatch>") + 15}, {&sadp, sadp.size()}, {&dhip, dhip.size()}};
  for (const auto& [full, complete] : cases) {
    for (size_t n = 0; n <= full->size(); ++n) {
      EXPECT_EQ(parseAll(full->substr(0, n)), n >= complete ? 1u : 0u) << *full << " cut at " << n;
    }
  }
}

TEST(HostileInput, LyingDhipLengths) {
  const std::string json = R"({"params":{"mac":"aa:bb:cc:00:11:22","IP":"10.0.0.1"}})";
  for (uint32_t len : {0u, 1u, 31u, 0x7FFFFFFFu, 0xFFFFFFFFu, static_cast<uint32_t>(json.size() + 1)}) {
    auto obj = dhipDecode(dhipHeader(len) + json);
    EXPECT_EQ(obj.has_value(), len == 0 || len >= json.size()) << len;
    EXPECT_FALSE(dhipDecode(dhipHeader(len)).has_value()) << len;
    EXPECT_FALSE(dhipDecode(dhipHeader(len).substr(0, 31)).has_value()) << len;
  }
}

// Processor time of parsing `d` `times` times.
double cpuSeconds(const std::string& d, int times) {
  std::clock_t t0 = std::clock();
  for (int i = 0; i < times; ++i) parseAll(d);
  return static_cast<double>(std::clock() - t0) / CLOCKS_PER_SEC;
}

// The largest datagrams, shaped to make a careless reader slow or recursive. Each shape
// is parsed at 1/8 of the size eight times and at full size once: a linear reader
// spends about the same time on both, a quadratic one eight times as much.
TEST(HostileInput, LargestDatagramsParseInLinearTime) {
  const std::string oneMatch = "<ProbeMatch><XAddrs>http://10.0.0.1/</XAddrs></ProbeMatch>";
  struct Case {
    std::string name;
    std::function<std::string(size_t)> make;
    size_t records;  // at the largest size
  };
  const Case cases[] = {
      {"unclosed ProbeMatch", [](size_t n) { return repeatTo("<d:ProbeMatch><d:XAddrs>http://10.0.0.1/ ", n); }, 0},
      {"unclosed tags", [](size_t n) { return repeatTo("<ProbeMatch><MAC><IPv4Address>", n); }, 0},
      {"closing tags only", [](size_t n) { return repeatTo("</ProbeMatch></XAddrs>", n); }, 0},
      {"open ProbeMatch, one close at the end",
       [](size_t n) { return repeatTo("<ProbeMatch>", n - 13) + "</ProbeMatch>"; }, 0},
      {"many small matches", [&](size_t n) { return repeatTo(oneMatch, n); }, kMaxDatagram / oneMatch.size()},
      {"huge scopes",
       [](size_t n) {
         return "<ProbeMatch><XAddrs>http://10.0.0.1/</XAddrs><Scopes>" +
                repeatTo("onvif://x/name/%41 ", n - 100) + "</Scopes></ProbeMatch>";
       },
       1},
      {"huge XAddrs",
       [](size_t n) { return "<ProbeMatch><XAddrs>" + repeatTo("http://169.254.1.1/ ", n - 50) + "</XAddrs></ProbeMatch>"; },
       1},
      {"deep JSON arrays", [](size_t n) { return std::string(n, '['); }, 0},
      {"deep JSON objects", [](size_t n) { return repeatTo(R"({"a":)", n); }, 0},
      {"framed deep JSON",
       [](size_t n) { return dhipHeader(static_cast<uint32_t>(n - 32)) + repeatTo(R"({"params":)", n - 32); }, 0},
      {"long JSON string",
       [](size_t n) { return R"({"params":{"mac":")" + std::string(n - 40, 'a') + R"("}})"; }, 0},
      {"zero bytes", [](size_t n) { return std::string(n, '\0'); }, 0},
  };
  for (const Case& c : cases) {
    std::string big = c.make(kMaxDatagram);
    EXPECT_EQ(parseAll(big), c.records) << c.name;
    double small = cpuSeconds(c.make(kMaxDatagram / 8), 8);
    double full = cpuSeconds(big, 1);
    EXPECT_LT(full, 3 * small + 0.02) << c.name << ": " << full << " s at full size, " << small
                                      << " s for eight parses at 1/8";
  }
}

// A device that answers every request with a flood of garbage, a few oversized
// datagrams and our own request: nothing is found and nothing outlasts the window.
TEST(HostileInput, FloodDuringExchanges) {
  FakeDevice noisy([](const std::string& req) {
    std::vector<std::string> out(300, "garbage <ProbeMatch><MAC>");
    out.push_back(std::string(65507, '{'));
    out.push_back(dhipHeader(0xFFFFFFFF) + std::string(65000, 'x'));
    out.push_back(req);
    return out;
  });
  ASSERT_TRUE(noisy.ok());
  auto t0 = Clock::now();
  EXPECT_TRUE(SadpDiscover(milliseconds(300), noisy.transport(2)).empty());
  EXPECT_TRUE(DhipDiscover(milliseconds(300), noisy.transport(2)).empty());
  EXPECT_FALSE(sadpCommand("aa-bb-cc-00-11-22", "reboot", "", milliseconds(300), noisy.transport()));
  EXPECT_FALSE(dhipCall("aa-bb-cc-00-11-22", "m", nullptr, {}, milliseconds(300), noisy.transport()));
  EXPECT_LT(Clock::now() - t0, milliseconds(4 * 300 + 120 + 1500));
}

}  // namespace

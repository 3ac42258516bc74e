// Camera replies are untrusted: garbage, truncated or unterminated XML and JSON, lying
// DHIP lengths, datagrams of the largest size and floods must never crash a reader, must
// parse in time linear in their size, and must never stretch an exchange past its window.
#include <gtest/gtest.h>

#include <chrono>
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

// The largest datagrams, shaped to make a careless reader slow or recursive: each parses
// well under a second (a quadratic reader would take many seconds).
TEST(HostileInput, LargestDatagramsParseQuickly) {
  std::string oneMatch = "<ProbeMatch><XAddrs>http://10.0.0.1/</XAddrs></ProbeMatch>";
  struct Case {
    std::string name;
    std::string datagram;
    size_t records;
  };
  const Case cases[] = {
      {"unclosed ProbeMatch", repeatTo("<d:ProbeMatch><d:XAddrs>http://10.0.0.1/ ", kMaxDatagram), 0},
      {"unclosed tags", repeatTo("<ProbeMatch><MAC><IPv4Address>", kMaxDatagram), 0},
      {"closing tags only", repeatTo("</ProbeMatch></XAddrs>", kMaxDatagram), 0},
      {"open ProbeMatch, one close at the end",
       repeatTo("<ProbeMatch>", kMaxDatagram - 13) + "</ProbeMatch>", 0},
      {"many small matches", repeatTo(oneMatch, kMaxDatagram), kMaxDatagram / oneMatch.size()},
      {"huge scopes", "<ProbeMatch><XAddrs>http://10.0.0.1/</XAddrs><Scopes>" +
                          repeatTo("onvif://x/name/%41 ", kMaxDatagram - 100) + "</Scopes></ProbeMatch>",
       1},
      {"huge XAddrs", "<ProbeMatch><XAddrs>" + repeatTo("http://169.254.1.1/ ", kMaxDatagram - 50) +
                          "</XAddrs></ProbeMatch>",
       1},
      {"deep JSON arrays", std::string(kMaxDatagram, '['), 0},
      {"deep JSON objects", repeatTo(R"({"a":)", kMaxDatagram), 0},
      {"framed deep JSON", dhipHeader(kMaxDatagram - 32) + repeatTo(R"({"params":)", kMaxDatagram - 32), 0},
      {"long JSON string", R"({"params":{"mac":")" + std::string(kMaxDatagram - 40, 'a') + R"("}})", 0},
      {"zero bytes", std::string(kMaxDatagram, '\0'), 0},
  };
  for (const Case& c : cases) {
    auto t0 = Clock::now();
    EXPECT_EQ(parseAll(c.datagram), c.records) << c.name;
    EXPECT_LT(Clock::now() - t0, milliseconds(1000)) << c.name;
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

/*
 * Table-driven checks of the address text helpers: ipToUint over dotted, IPv4-mapped and rejected
 * spellings, uintToIP and its round trip, maskToPrefix over dotted masks and bare or
 * slash-prefixed lengths, and pcNets turning host-order networks into dotted text. None of these
 * tests reads the adapters.
 */
#include "discovery/netif.h"

#include <gtest/gtest.h>

TEST(netifText, IpToUintReadsIPv4FormsAndMapsEverythingElseToZero) {
  struct Case {
    const char* text;
    uint32_t value;
  } cases[] = {
      {"10.0.0.1", 0x0A000001},
      {"192.168.1.1", 0xC0A80101},
      {"255.255.255.255", 0xFFFFFFFF},
      {"0.0.0.0", 0},
      {"::ffff:192.168.1.1", 0xC0A80101},
      {"::FFFF:c0a8:0101", 0xC0A80101},
      {"0:0:0:0:0:ffff:10.0.0.1", 0x0A000001},
      {"0000:0000:0000::ffff:10.0.0.1", 0x0A000001},
      {"", 0},
      {"camera.local", 0},
      {"fe80::1", 0},
      {"::1", 0},
      {"::", 0},
      {"::ffff:1.2.3", 0},
      {"192.168.001.1", 0},   // leading zero
      {"192.168.1.256", 0},
      {"192.168.1", 0},
      {"192.168.1.1.", 0},
      {" 192.168.1.1", 0},
      {"1.2.3.4:80", 0},
      {"::ffff:1.2.3.4:5", 0},
      {"1:2:3:4:5:6:7:8:9", 0},
      {"1::2::3", 0},
  };
  // The text is quoted in the failure message so that empty and space-led cases stay visible.
  for (const auto& c : cases) EXPECT_EQ(ipToUint(c.text), c.value) << '"' << c.text << '"';
}

TEST(netifText, UintToIPRoundTrips) {
  EXPECT_EQ(uintToIP(0xC0A80101), "192.168.1.1");
  EXPECT_EQ(uintToIP(0), "0.0.0.0");
  for (const char* ip : {"10.0.0.1", "172.16.254.3", "255.255.255.255", "1.0.10.100"}) {
    EXPECT_EQ(uintToIP(ipToUint(ip)), ip);
  }
}

TEST(netifText, MaskToPrefix) {
  struct Case {
    const char* mask;
    int prefix;  // -1: "invalid subnet mask"
  } cases[] = {
      {"255.255.255.0", 24}, {"255.255.255.255", 32}, {"0.0.0.0", 0},
      {"255.255.255.252", 30}, {"128.0.0.0", 1}, {"::ffff:255.255.0.0", 16},
      {"24", 24}, {"/24", 24}, {"1", 1}, {"32", 32}, {"+8", 8},
      {"255.0.255.0", -1}, {"255.255.255.1", -1}, {"0", -1}, {"33", -1}, {"/0", -1},
      {"-24", -1}, {"abc", -1}, {" 24", -1}, {"24 ", -1}, {"", -1}, {"/", -1},
      {"//24", -1}, {"2 4", -1}, {"99999999999999999999", -1}, {"255.255.255", -1},
  };
  for (const auto& c : cases) {
    Result<int> r = maskToPrefix(c.mask);
    if (c.prefix < 0) {
      ASSERT_FALSE(r.has_value()) << c.mask;
      EXPECT_EQ(r.error().message, "invalid subnet mask");
    } else {
      ASSERT_TRUE(r.has_value()) << c.mask;
      EXPECT_EQ(*r, c.prefix) << c.mask;
    }
  }
}

TEST(netifLocalNets, PcNetsWritesAddressAndMaskInOrder) {
  // NetIP and Bcast are filled in to match, but pcNets reads only IP and Mask. For example,
  // 0x0A010105 prints as 10.1.1.5.
  std::vector<localNet> nets = {
      {.IP = 0xC0A8010A, .NetIP = 0xC0A80100, .Mask = 0xFFFFFF00, .Bcast = 0xC0A801FF},
      {.IP = 0x0A010105, .NetIP = 0x0A010104, .Mask = 0xFFFFFFFC, .Bcast = 0x0A010107},
  };
  std::vector<pcNet> pc = pcNets(nets);
  ASSERT_EQ(pc.size(), 2u);
  EXPECT_EQ(pc[0].IP, "192.168.1.10");
  EXPECT_EQ(pc[0].Mask, "255.255.255.0");
  EXPECT_EQ(pc[1].IP, "10.1.1.5");
  EXPECT_EQ(pc[1].Mask, "255.255.255.252");
  EXPECT_TRUE(pcNets({}).empty());
}

/*
 * Checks how the vendor records convert into Found: the maker fallback, MAC format and activation
 * mapping. Also checks the order combineDiscoveries produces, and runs DiscoverAll end to end over
 * loopback against a fake WS-Discovery responder.
 */
#include "discovery/discover_all.h"

#include <gtest/gtest.h>

#include "discovery/loopback_test_util.h"
#include "discovery/wsdiscovery.h"

namespace {

TEST(FoundFromSadp, MakerMacAndActivation) {
  struct Case {
    std::string oem, activated;
    std::string maker, wantActivated;
  };
  // The rows cover an empty OEM, the default name padded and in capitals, a misspelt activation
  // value, and the 29- versus 30-character boundary. The uppercase "TRUE" leaves activation empty.
  const Case cases[] = {
      {"", "true", "Hikvision", "yes"},
      {"  HIKVISION ", "false", "Hikvision", "no"},
      {" HiLookVision", "flase", "HiLookVision", ""},
      {std::string(29, 'b'), "", std::string(29, 'b'), ""},
      {std::string(30, 'b'), "TRUE", "Hikvision", ""},
  };
  for (const Case& c : cases) {
    // The MAC is given with dashes to show that foundFromSadp converts them to colons.
    sadpDevice d{.MAC = "aa-bb-cc-00-11-22", .IP = "10.0.0.1", .Activated = c.activated, .OEM = c.oem,
                 .HTTPPort = 81, .CmdPort = 8000};
    Found f = foundFromSadp(d);
    EXPECT_EQ(f.Maker, c.maker) << c.oem;
    EXPECT_EQ(f.Activated, c.wantActivated) << c.activated;
    EXPECT_EQ(f.MAC, "AA:BB:CC:00:11:22");
    EXPECT_EQ(f.Proto, "hik");
    EXPECT_EQ(f.HTTPPort, 81);
    EXPECT_EQ(f.CmdPort, 8000);
  }
}

TEST(FoundFromDhip, MakerMacAndActivation) {
  struct Case {
    std::string vendor;
    int init;
    std::string maker, activated;
  };
  // The rows cover each generic vendor word in different case and padding, an Init value that is
  // neither 0 nor 1, and a 40-character vendor that is kept because DHIP has no length cap.
  const Case cases[] = {
      {"", 0, "Dahua", "yes"},          {"GENERAL", 1, "Dahua", "no"},
      {" Private ", -1, "Dahua", ""},    {"dahua", 0, "Dahua", "yes"},
      {"CP PLUS", 0, "CP PLUS", "yes"},  {std::string(40, 'x'), 0, std::string(40, 'x'), "yes"},
  };
  for (const Case& c : cases) {
    dhipDevice d{.MAC = "aa:bb:cc:00:11:22", .IP = "10.0.0.1", .Vendor = c.vendor, .Name = "n", .Init = c.init};
    Found f = foundFromDhip(d);
    EXPECT_EQ(f.Maker, c.maker) << c.vendor;
    EXPECT_EQ(f.Activated, c.activated) << c.init;
    EXPECT_EQ(f.MAC, "AA:BB:CC:00:11:22");
    EXPECT_EQ(f.Name, "n");
    EXPECT_EQ(f.Proto, "dahua");
  }
}

TEST(CombineDiscoveries, VendorRecordsByAddressThenOnvif) {
  // Both protocols report 192.168.1.9. The expected order puts the hik record first because
  // stable_sort keeps SADP-before-DHIP for equal keys.
  std::vector<sadpDevice> sadp = {{.MAC = "aa-00-00-00-00-01", .IP = "192.168.1.10"},
                                  {.MAC = "aa-00-00-00-00-02", .IP = "192.168.1.9"}};
  std::vector<dhipDevice> dhip = {{.MAC = "bb:00:00:00:00:01", .IP = "192.168.1.9"},
                                  {.MAC = "bb:00:00:00:00:02", .IP = "cam.local"}};
  std::vector<Found> onvif = {{.IP = "10.0.0.1"}, {.IP = "192.168.1.200"}};
  auto got = combineDiscoveries(sadp, dhip, onvif);
  std::vector<std::pair<std::string, std::string>> order;
  for (const Found& f : got) order.emplace_back(f.IP, f.Proto);
  EXPECT_EQ(order, (std::vector<std::pair<std::string, std::string>>{{"cam.local", "dahua"},
                                                                     {"192.168.1.9", "hik"},
                                                                     {"192.168.1.9", "dahua"},
                                                                     {"192.168.1.10", "hik"},
                                                                     {"10.0.0.1", "onvif"},
                                                                     {"192.168.1.200", "onvif"}}));
}

// In the test's namespace only loopback is up: the vendor protocols find nothing and
// WS-Discovery reaches the one camera given as an extra address.
TEST(DiscoverAll, ExtraAddressOverLoopback) {
  // The fake camera answers only datagrams containing "Probe", so the SADP and DHIP requests get
  // no reply. Only the WS-Discovery probe produces a record.
  FakeDevice cam(
      [](const std::string& req) -> std::vector<std::string> {
        if (req.find("Probe") == std::string::npos) return {};
        return {"<ProbeMatch><XAddrs>http://127.0.0.1/onvif/device_service</XAddrs>"
                "<Scopes>onvif://www.onvif.org/hardware/IPC-HDW1431</Scopes></ProbeMatch>"};
      },
      kWsDiscoveryPort);
  ASSERT_TRUE(cam.ok());
  auto got = DiscoverAll(std::chrono::milliseconds(300), {"127.0.0.1"});
  // Exactly one record is expected because the vendor discoveries return nothing here.
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].Proto, "onvif");
  // The maker comes from the WS-Discovery result, which combineDiscoveries does not touch apart
  // from Proto.
  EXPECT_EQ(got[0].Maker, "Dahua");
  EXPECT_EQ(got[0].XAddr, "http://127.0.0.1/onvif/device_service");
}

}  // namespace

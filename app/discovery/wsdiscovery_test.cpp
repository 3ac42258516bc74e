/*
 * Tests the WS-Discovery message builder, reply readers, scope parsing, maker guessing and merging
 * with hand-written XML. It also runs one full Discover against a fake device answering on the
 * loopback port. Probe messages are compared byte for byte once their random message ID is
 * replaced by a fixed word.
 */
#include "discovery/wsdiscovery.h"

#include <gtest/gtest.h>
#include <re2/re2.h>

#include "discovery/loopback_test_util.h"

namespace {

TEST(ProbeMessage, ExactBytes) {
  const std::string head =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>"
      "<e:Envelope xmlns:e=\"http://www.w3.org/2003/05/soap-envelope\" "
      "xmlns:w=\"http://schemas.xmlsoap.org/ws/2004/08/addressing\" "
      "xmlns:d=\"http://schemas.xmlsoap.org/ws/2005/04/discovery\" "
      "xmlns:dn=\"http://www.onvif.org/ver10/network/wsdl\" "
      "xmlns:tds=\"http://www.onvif.org/ver10/device/wsdl\">"
      "<e:Header><w:MessageID>uuid:ID</w:MessageID>"
      "<w:To e:mustUnderstand=\"true\">urn:schemas-xmlsoap-org:ws:2005:04:discovery</w:To>"
      "<w:Action e:mustUnderstand=\"true\">http://schemas.xmlsoap.org/ws/2005/04/discovery/Probe"
      "</w:Action></e:Header><e:Body><d:Probe>";
  const std::string tail = "</d:Probe></e:Body></e:Envelope>";
  const std::pair<std::string, std::string> cases[] = {
      {"dn:NetworkVideoTransmitter", "<d:Types>dn:NetworkVideoTransmitter</d:Types>"},
      {"tds:Device", "<d:Types>tds:Device</d:Types>"},
      {"", ""},
  };
  for (const auto& [types, body] : cases) {
    std::string m = probeMessage(types);
    std::string id;
    // The ID must be a lower-case version-4 UUID followed by '<'. The captured text is then
    // replaced by "ID" so the whole message can be compared with the fixed head and tail.
    ASSERT_TRUE(RE2::PartialMatch(m, "uuid:([0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12})<", &id)) << m;
    RE2::Replace(&m, id, "ID");
    EXPECT_EQ(m, head + body + tail);
  }
  EXPECT_NE(probeMessage(""), probeMessage("")) << "each message gets its own ID";
}

// Wraps the given inner XML in one ProbeMatch inside a minimal envelope.
std::string match(std::string_view inner) {
  return "<s:Envelope><s:Body><d:ProbeMatches><d:ProbeMatch>" + std::string(inner) +
         "</d:ProbeMatch></d:ProbeMatches></s:Body></s:Envelope>";
}

TEST(ParseProbeMatches, ChoosesTheServiceAddress) {
  struct Case {
    std::string xaddrs;
    std::string ip, xaddr;  // ip "" = no record
  };
  const Case cases[] = {
      {"http://169.254.3.4/onvif/device_service http://192.168.1.64/onvif/device_service",
       "192.168.1.64", "http://192.168.1.64/onvif/device_service"},
      {"http://192.168.1.64/a http://10.0.0.5/b", "192.168.1.64", "http://192.168.1.64/a"},
      {"http://169.254.3.4/a", "169.254.3.4", "http://169.254.3.4/a"},
      {"http://[fe80::1]/onvif http://cam.local/onvif", "", ""},
      {"http://192.168.1.64:8080/onvif/device_service", "192.168.1.64",
       "http://192.168.1.64:8080/onvif/device_service"},
      {"http://[::ffff:10.1.2.3]:80/x", "10.1.2.3", "http://[::ffff:10.1.2.3]:80/x"},
      {"http://192.168.1.64:80x/a 192.168.1.7 http://user@10.0.0.9/a", "10.0.0.9",
       "http://user@10.0.0.9/a"},
      {"", "", ""},
  };
  for (const Case& c : cases) {
    auto got = parseProbeMatches(match("<d:XAddrs>" + c.xaddrs + "</d:XAddrs>"));
    if (c.ip.empty()) {
      EXPECT_TRUE(got.empty()) << c.xaddrs;
      continue;
    }
    ASSERT_EQ(got.size(), 1u) << c.xaddrs;
    EXPECT_EQ(got[0].IP, c.ip);
    EXPECT_EQ(got[0].XAddr, c.xaddr);
  }
}

TEST(ParseProbeMatches, EveryMatchInOneDatagram) {
  // The two matches use different prefixes, and the second carries only a hardware scope, from
  // which its maker is guessed by the "ipc2" key.
  std::string d =
      "<ProbeMatches><ProbeMatch><a:Address>one</a:Address><XAddrs>http://10.0.0.1/</XAddrs>"
      "</ProbeMatch>\n<wsdd:ProbeMatch xmlns:wsdd=\"x\"><XAddrs>http://10.0.0.2/</XAddrs>"
      "<Scopes>onvif://www.onvif.org/hardware/IPC2122</Scopes></wsdd:ProbeMatch></ProbeMatches>";
  auto got = parseProbeMatches(d);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].EPR, "one");
  EXPECT_EQ(got[1].IP, "10.0.0.2");
  EXPECT_EQ(got[1].Maker, "Uniview");
}

TEST(ParseScopes, Fields) {
  Found f;
  // The "MAC" item shows that scope keys match regardless of case; the value is then upper-cased.
  parseScopes(f,
              "onvif://www.onvif.org/name/Front%20Gate onvif://www.onvif.org/MAC/aa:bb:cc:dd:ee:ff "
              "onvif://www.onvif.org/hardware/DS-2CD2143G0-I onvif://www.onvif.org/name/Back%20Yard");
  EXPECT_EQ(f.Name, "Back Yard") << "a later item overrides";
  EXPECT_EQ(f.MAC, "AA:BB:CC:DD:EE:FF");
  EXPECT_EQ(f.Model, "DS-2CD2143G0-I");
  EXPECT_EQ(f.Maker, "Hikvision");

  Found g;
  // "%zz" is a bad escape and "%20%20" decodes to spaces that trim to nothing, so neither sets a
  // field. The explicit manufacturer scope means no guessing takes place.
  parseScopes(g, "onvif://www.onvif.org/Manufacturer/Acme%20Co onvif://www.onvif.org/name/bad%zz "
                 "onvif://www.onvif.org/hardware/%20%20");
  EXPECT_EQ(g.Maker, "Acme Co");
  EXPECT_EQ(g.Name, "") << "a bad escape gives no value";
  EXPECT_EQ(g.Model, "") << "values are trimmed";
}

TEST(GuessMaker, FirstRowWins) {
  const std::pair<std::string, std::string> cases[] = {
      {"DS-2CD2143G0-I", "Hikvision"},
      {"my dahua and HIKVISION box", "Hikvision"},
      {"IPC-HFW2431", "Dahua"},
      {"model xm-530", "XMeye"},
      {"CP-UNC-TA21", "CP Plus"},
      {"VIGI C340", "TP-Link"},
      {"PREDATOR", ""},
      {"", ""},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(guessMaker(text), want) << text;
}

TEST(MergeFound, FillsOnlyEmptyFields) {
  // IP, XAddr and ViaLocal differ between the two but must keep the stored values. Model is
  // already set, so "M2" is ignored.
  Found stored{.IP = "10.0.0.1", .XAddr = "http://10.0.0.1/a", .Model = "M1", .ViaLocal = "10.0.0.2"};
  Found later{.IP = "10.0.0.1", .XAddr = "http://10.0.0.1/b", .EPR = "e", .Maker = "Axis",
              .Model = "M2", .Name = "n", .MAC = "AA", .ViaLocal = "10.0.0.3"};
  Found got = mergeFound(stored, later);
  Found want = stored;
  want.EPR = "e";
  want.Maker = "Axis";
  want.Name = "n";
  want.MAC = "AA";
  EXPECT_EQ(got, want);
}

// A camera on 127.0.0.1:3702 (inside the test's own network namespace) reached as an
// extra target: the wildcard task probes it twice with all three messages and the two
// answers for one address come back as one record.
TEST(Discover, ExtraTargetOverLoopback) {
  // The fake camera answers only Probe requests. The first answer carries only a name, and later
  // ones carry a model and a second name, which shows which values survive merging.
  int answers = 0;
  FakeDevice cam(
      [&answers](const std::string& req) -> std::vector<std::string> {
        if (req.find("<d:Probe>") == std::string::npos) return {};
        ++answers;
        std::string scopes = answers == 1 ? "onvif://www.onvif.org/name/First"
                                          : "onvif://www.onvif.org/hardware/HW "
                                            "onvif://www.onvif.org/name/Second";
        return {match("<XAddrs>http://127.0.0.1/onvif/device_service</XAddrs><Scopes>" + scopes +
                      "</Scopes>")};
      },
      kWsDiscoveryPort);
  ASSERT_TRUE(cam.ok()) << "port 3702 must be free in the test's namespace";
  // "not-an-address" has no IPv4 form and is skipped without stopping the task.
  auto got = Discover(std::chrono::milliseconds(300), {"127.0.0.1", "not-an-address"});
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].IP, "127.0.0.1");
  EXPECT_EQ(got[0].Name, "First") << "the first answer stays";
  EXPECT_EQ(got[0].Model, "HW") << "empty fields are filled from later answers";
  // A wildcard task has no local address, so ViaLocal stays empty.
  EXPECT_EQ(got[0].ViaLocal, "");
  EXPECT_EQ(cam.requests().size(), 6u) << "2 passes x 3 messages";
}

}  // namespace

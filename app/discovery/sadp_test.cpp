/*
 * Checks SADP message texts byte for byte, then parsing, acceptance and judging on literal XML,
 * then commands and discovery end to end against a FakeDevice on loopback. The fake handlers read
 * request fields with a small regex helper and send decoy datagrams around the real answers. This
 * shows that filtering, the stop at the first accepted reply and the per-MAC merge all hold.
 */
#include "discovery/sadp.h"

#include <gtest/gtest.h>
#include <re2/re2.h>

#include <chrono>

#include "discovery/loopback_test_util.h"

namespace {

using std::chrono::milliseconds;

// The XML declaration that starts every request from sadpProbe and sadpRequest.
constexpr const char* kDecl = "<?xml version=\"1.0\" encoding=\"utf-8\"?>";

TEST(SadpMessages, ExactBytes) {
  const std::string u = "0A1B2C3D-0000-4000-8000-00000000ABCD";
  EXPECT_EQ(sadpProbe(u, "inquiry_v32"),
            std::string(kDecl) + "<Probe><Uuid>" + u + "</Uuid><Types>inquiry_v32</Types></Probe>");
  // A MAC with ':' and upper case goes out lower-case and dashed. elements is copied verbatim, so
  // its "&amp;" is not escaped a second time.
  EXPECT_EQ(sadpRequest(u, "AA:BB:CC:00:11:22", "reboot", "<Password>a&amp;b</Password>"),
            std::string(kDecl) + "<Probe><Uuid>" + u +
                "</Uuid><MAC>aa-bb-cc-00-11-22</MAC><Types>reboot</Types>"
                "<Password>a&amp;b</Password></Probe>");
  // The quote, apostrophe and angle brackets in the password each become entities, and a cmdPort
  // of 0 is sent as 8000. The next check shows that 8010 passes unchanged.
  EXPECT_EQ(sadpUpdateElements("p<'\">", 0, "192.168.1.70", "255.255.255.0", "192.168.1.1"),
            "<PWErrorParse>true</PWErrorParse><Password>p&lt;&apos;&quot;&gt;</Password>"
            "<IPv4Address>192.168.1.70</IPv4Address><CommandPort>8000</CommandPort>"
            "<IPv4SubnetMask>255.255.255.0</IPv4SubnetMask><IPv4Gateway>192.168.1.1</IPv4Gateway>"
            "<IPv6Address>::</IPv6Address><IPv6Gateway>::</IPv6Gateway>"
            "<IPv6MaskLen>64</IPv6MaskLen><DHCP>false</DHCP>");
  EXPECT_NE(sadpUpdateElements("p", 8010, "a", "b", "c").find("<CommandPort>8010</CommandPort>"),
            std::string::npos);
}

TEST(ParseSadp, Fields) {
  auto reply = [](std::string_view inner) {
    return "<?xml version=\"1.0\"?><ProbeMatch>" + std::string(inner) + "</ProbeMatch>";
  };
  // One reply covers: MAC and Activated folded to lower case, the DeviceType fallback for an empty
  // description, "8o" reading as 0, and the spaces around the IP removed.
  auto d = parseSadp(reply(
      "<MAC>AA:BB:CC:00:11:22</MAC><IPv4Address> 10.0.0.5 </IPv4Address><DeviceType>12345"
      "</DeviceType><DeviceDescription></DeviceDescription><Activated>FALSE</Activated>"
      "<HttpPort>8o</HttpPort><CommandPort>8001</CommandPort><OEMInfo>Prama</OEMInfo>"));
  ASSERT_TRUE(d.has_value());
  EXPECT_EQ(d->MAC, "aa-bb-cc-00-11-22");
  EXPECT_EQ(d->IP, "10.0.0.5");
  EXPECT_EQ(d->Model, "12345") << "DeviceType when the description is empty";
  EXPECT_EQ(d->Activated, "false");
  EXPECT_EQ(d->HTTPPort, 0);
  EXPECT_EQ(d->CmdPort, 8001);
  EXPECT_EQ(d->OEM, "Prama");

  // Rejected: no MAC, an empty IP, no ProbeMatch at all, and an IP placed after the closing
  // ProbeMatch tag.
  for (std::string bad : {reply("<IPv4Address>10.0.0.5</IPv4Address>"),
                          reply("<MAC>aa-bb-cc-00-11-22</MAC><IPv4Address></IPv4Address>"),
                          std::string("<Probe><MAC>a</MAC><IPv4Address>1</IPv4Address></Probe>"),
                          // Fields outside the first ProbeMatch are not read.
                          reply("<MAC>aa</MAC>") + "<IPv4Address>10.0.0.5</IPv4Address>"}) {
    EXPECT_FALSE(parseSadp(bad).has_value()) << bad;
  }
}

TEST(SadpAccepts, MatchesDeviceTransactionAndCommand) {
  const std::string uuid = "0A1B2C3D-0000-4000-8000-00000000ABCD";
  auto reply = [](std::string_view inner) { return "<ProbeMatch>" + std::string(inner) + "</ProbeMatch>"; };
  struct Case {
    std::string datagram;
    bool want;
  };
  // The command is "activate" for AA:BB:CC:00:11:22. Types in another case, a colon MAC and a
  // lower-case UUID still match. A foreign UUID, a MAC that differs in its last byte, another
  // command or a missing ProbeMatch do not.
  const Case cases[] = {
      {reply("<Uuid>" + uuid + "</Uuid><MAC>AA-BB-CC-00-11-22</MAC><Types>Activate</Types>"), true},
      {reply("<MAC>aa:bb:cc:00:11:22</MAC>"), true},
      {reply("<Uuid>0a1b2c3d-0000-4000-8000-00000000abcd</Uuid><MAC>aa-bb-cc-00-11-22</MAC>"), true},
      {reply("<Uuid>FFFFFFFF-0000-4000-8000-00000000ABCD</Uuid><MAC>aa-bb-cc-00-11-22</MAC>"), false},
      {reply("<MAC>aa-bb-cc-00-11-23</MAC>"), false},
      {reply("<MAC>aa-bb-cc-00-11-22</MAC><Types>reboot</Types>"), false},
      {"<Probe><MAC>aa-bb-cc-00-11-22</MAC><Types>activate</Types></Probe>", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(sadpAccepts(c.datagram, "AA:BB:CC:00:11:22", uuid, "activate"), c.want) << c.datagram;
  }
}

TEST(SadpJudge, ResultRules) {
  const std::string locked = "camera is locked after failed logins \u2013 wait 30 minutes or reboot it";
  // An empty want means success. "failed" next to PWErrorParse counts as a password failure, while
  // a bare "Failed" is echoed in lower case.
  const std::pair<std::string, std::string> cases[] = {
      {"<Result>SUCCESS</Result>", ""},
      {"", ""},
      {"<Result>0</Result>", ""},
      {"<Result>1</Result>", "camera answered: 1"},
      {"<Result>PasswordError</Result>", "wrong password"},
      {"<Result>failed</Result><PWErrorParse>true</PWErrorParse>", "wrong password"},
      {"<Result>riskPassword</Result>", "camera rejected the password as too weak"},
      {"<Result>pwWeak</Result>", "camera rejected the password as too weak"},
      {"<Result>Locked</Result>", locked},
      {"<Result>Failed</Result>", "camera answered: failed"},
  };
  for (const auto& [inner, want] : cases) {
    Status s = sadpJudge("<ProbeMatch>" + inner + "</ProbeMatch>");
    // A Status converts to true on success, and only then is the compared text empty.
    EXPECT_EQ(s ? std::string() : s.error().message, want) << inner;
  }
}

// Returns the first <name>text</name> whose text holds no '<', or an empty string when there is
// none. name goes into the pattern unescaped, which works for the plain element names used here.
std::string field(const std::string& xml, const std::string& name) {
  std::string v;
  RE2::PartialMatch(xml, "<" + name + ">([^<]*)</" + name + ">", &v);
  return v;
}

// A Hikvision device that answers commands for its MAC only after a reply for another
// device, another transaction and another command have gone by.
TEST(SadpCommand, ReachesTheDeviceAndJudgesItsReply) {
  // Each request gets five datagrams: garbage, then replies for another MAC, another UUID and
  // another command, and last the real answer. The result is success only when the password
  // arrives escaped as "good&amp;pass". An update whose CommandPort is not 8000 gets "wrongPort".
  FakeDevice cam([](const std::string& req) -> std::vector<std::string> {
    std::string uuid = field(req, "Uuid"), mac = field(req, "MAC"), type = field(req, "Types");
    auto reply = [&](std::string u, std::string m, std::string t, std::string result) {
      return "<ProbeMatch><Uuid>" + u + "</Uuid><MAC>" + m + "</MAC><Types>" + t +
             "</Types><Result>" + result + "</Result></ProbeMatch>";
    };
    std::string result = field(req, "Password") == "good&amp;pass" ? "success" : "failed";
    if (type == "update" && field(req, "CommandPort") != "8000") result = "wrongPort";
    return {"garbage", reply(uuid, "11-11-11-11-11-11", type, "failed"),
            reply("OTHER", mac, type, "failed"), reply(uuid, mac, "other", "failed"),
            reply(uuid, "AA-BB-CC-00-11-22", type, result)};
  });
  ASSERT_TRUE(cam.ok());
  auto t0 = std::chrono::steady_clock::now();
  EXPECT_TRUE(SadpActivate("AA:BB:CC:00:11:22", "good&pass", cam.transport()));
  // The time bound shows that the exchange ended at the accepted reply rather than running to the
  // end of its window.
  EXPECT_LT(std::chrono::steady_clock::now() - t0, milliseconds(2000)) << "ends at the first accepted reply";
  std::string sent = cam.requests().back();
  EXPECT_EQ(field(sent, "MAC"), "aa-bb-cc-00-11-22");
  EXPECT_EQ(field(sent, "Password"), "good&amp;pass");
  // The sent UUID must be upper-case hex in the version-4 layout.
  EXPECT_TRUE(RE2::FullMatch(field(sent, "Uuid"), "[0-9A-F]{8}-[0-9A-F]{4}-4[0-9A-F]{3}-[89AB][0-9A-F]{3}-[0-9A-F]{12}"));

  // The wrong password gets the result "failed", which names neither password nor lock, so it is
  // echoed.
  Status reboot = SadpReboot("aa-bb-cc-00-11-22", "bad", cam.transport());
  ASSERT_FALSE(reboot);
  EXPECT_EQ(reboot.error().message, "camera answered: failed");

  // CmdPort is 0, so the update carries 8000 and the fake answers success.
  sadpDevice dev{.MAC = "aa:bb:cc:00:11:22"};
  EXPECT_TRUE(SadpSetNetwork(dev, "good&pass", "10.0.0.9", "255.0.0.0", "10.0.0.1", cam.transport()));
}

TEST(SadpCommand, NoReply) {
  FakeDevice silent([](const std::string&) { return std::vector<std::string>{}; });
  // A 200 ms window keeps the wait for silence short.
  Status s = sadpCommand("aa-bb-cc-00-11-22", "reboot", "", milliseconds(200), silent.transport());
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().message, "no reply from the camera (SADP)");

  auto t0 = std::chrono::steady_clock::now();
  // noNetwork opens no sockets, so the command returns at once with the same no-reply error.
  Status none = SadpActivate("aa-bb-cc-00-11-22", "x", noNetwork());
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().message, "no reply from the camera (SADP)");
  EXPECT_LT(std::chrono::steady_clock::now() - t0, milliseconds(500)) << "no wait without sockets";
}

// Inside the test's namespace only loopback is up: no discovery sockets at all.
TEST(SadpCommand, FailsAtOnceWithoutAnyNetwork) {
  auto t0 = std::chrono::steady_clock::now();
  Status s = SadpActivate("aa-bb-cc-00-11-22", "x");
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().message, "no reply from the camera (SADP)");
  EXPECT_LT(std::chrono::steady_clock::now() - t0, milliseconds(500));
}

// Two probe types: the first answer lacks a model, the second has one and wins; for a
// second device both answers have a model and the first stays.
TEST(SadpDiscover, RecordWithModelWins) {
  // Each request gets two devices, a ProbeMatch with no MAC or IP, and the request echoed back.
  // The echo has no ProbeMatch, so parseSadp rejects it. For ...01 only the v32 answer has a
  // model. For ...02 both answers do.
  FakeDevice cams([](const std::string& req) -> std::vector<std::string> {
    bool v32 = field(req, "Types") == "inquiry_v32";
    auto dev = [](std::string mac, std::string model, std::string ip) {
      return "<ProbeMatch><MAC>" + mac + "</MAC><IPv4Address>" + ip +
             "</IPv4Address><DeviceDescription>" + model + "</DeviceDescription></ProbeMatch>";
    };
    return {dev("aa-aa-aa-aa-aa-01", v32 ? "DS-NEW" : "", v32 ? "10.0.0.2" : "10.0.0.1"),
            dev("aa-aa-aa-aa-aa-02", v32 ? "SECOND" : "FIRST", "10.0.0.3"), "<ProbeMatch/>",
            req};
  });
  ASSERT_TRUE(cams.ok());
  // Two loopback sockets each send both probes, so four requests arrive. Replies for one MAC
  // therefore merge across sockets as well as across probe types.
  auto got = SadpDiscover(milliseconds(300), cams.transport(2));
  ASSERT_EQ(got.size(), 2u);
  // The sort keeps the checks independent of the order SadpDiscover returns.
  std::sort(got.begin(), got.end(), [](auto& a, auto& b) { return a.MAC < b.MAC; });
  EXPECT_EQ(got[0].Model, "DS-NEW");
  // The replacing record is taken whole, so the IP also comes from the v32 answer.
  EXPECT_EQ(got[0].IP, "10.0.0.2");
  // Both records for ...02 carry a model, so whichever is stored first stays. The test relies on
  // the inquiry answer being stored before the inquiry_v32 one.
  EXPECT_EQ(got[1].Model, "FIRST");
  // Both probe types, from each of the two sockets, share one transaction UUID.
  auto reqs = cams.requests();
  ASSERT_EQ(reqs.size(), 4u);
  for (const std::string& r : reqs) EXPECT_EQ(field(r, "Uuid"), field(reqs[0], "Uuid"));
}

}  // namespace

/*
 * Exercises the SOAP client against local fake cameras. It covers how faults and HTTP errors
 * become Error::soapFault values, how a clock read sets the offset that later creation times
 * carry, and how a 401 digest challenge leads to one retry whose digest is then sent on every
 * later request. It also checks how text is escaped into request bodies. ReplayCamera serves one
 * fixed status and body; OnvifCamera answers by looking at the request body and records each
 * request's action, body, creation time and Authorization header in order.
 */
#include "clients/soap.h"

#include <gtest/gtest.h>

#include "clients/fakecam.h"
#include "util/xml.h"

namespace {

using namespace std::chrono_literals;
using SysClock = std::chrono::system_clock;

// Wraps a Body fragment in a SOAP 1.2 envelope so that test replies parse the way a camera's
// would.
std::string envelope(const std::string& body) {
  return "<?xml version=\"1.0\"?><env:Envelope xmlns:env=\"http://www.w3.org/2003/05/"
         "soap-envelope\"><env:Body>" + body + "</env:Body></env:Envelope>";
}

// Each case gives a fresh client one status and body. A parsed Fault yields the Subcode value
// (trimmed) over the Value, plus its Reason text. An empty or unparsable fault falls back to "HTTP
// <status>". Without a Reason the message repeats the code. A 200 carrying a Fault still fails.
// notAuthorized holds for the NotAuthorized subcode and for a bare 401.
TEST(Soap, FaultsAndNotAuthorized) {
  struct Case {
    int status;
    std::string body;
    std::string code, message;
    bool notAuthorized;
  };
  const Case cases[] = {
      {400,
       envelope("<env:Fault><env:Code><env:Value>env:Sender</env:Value><env:Subcode><env:Value>"
                " ter:NotAuthorized </env:Value></env:Subcode></env:Code><env:Reason><env:Text "
                "xml:lang=\"en\">Sender not Authorized</env:Text></env:Reason></env:Fault>"),
       "ter:NotAuthorized", "Sender not Authorized", true},
      {500, envelope("<env:Fault></env:Fault>"), "", "HTTP 500", false},
      {500, "not xml at all", "", "HTTP 500", false},
      {200, envelope("<env:Fault><env:Code><env:Value>env:Receiver</env:Value></env:Code>"
                     "</env:Fault>"),
       "env:Receiver", "env:Receiver", false},
      {401, "", "", "HTTP 401", true},
  };
  // A new camera and client for each case, so no digest challenge or clock offset carries over
  // from the case before.
  for (const Case& c : cases) {
    ReplayCamera cam;
    cam.status = c.status;
    cam.reply = c.body;
    auto client = newSoapClient("http://127.0.0.1:" + std::to_string(cam.port) + "/onvif/device_service",
                                {"admin", "pw"}, 2s);
    auto r = client.call("GetDeviceInformation", "<tds:GetDeviceInformation/>", true);
    ASSERT_FALSE(r) << c.body;
    ASSERT_EQ(r.error().kind, Error::Kind::kSoap);
    EXPECT_EQ(r.error().soap.code, c.code);
    EXPECT_EQ(r.error().message, c.message);
    EXPECT_EQ(r.error().soap.http, c.status);
    EXPECT_EQ(r.error().soap.notAuthorized(), c.notAuthorized);
  }
}

// An ONVIF camera 7 minutes ahead that also demands HTTP digest for authenticated calls.
struct OnvifCamera : FakeCamera {
  // 7 minutes is the 420 s that SyncClock should measure; the second camera in
  // ClockOffsetAndDigestFallback overrides it to move its clock back.
  std::chrono::seconds ahead = 7min;
  // One entry per request received, in arrival order, so index 0 is the clock read and later
  // indices follow the client's calls.
  std::vector<std::string> created, authorization, actions, bodies;

  OnvifCamera() {
    srv.Post("/old", [](const httplib::Request&, httplib::Response& res) {
      res.set_redirect("/onvif/device_service", 302);
    });
    srv.Post("/onvif/device_service", [this](const httplib::Request& req, httplib::Response& res) {
      static const auto createdRe = tagRe("Created");
      std::string ct = req.get_header_value("Content-Type");
      // The action is everything after the last '/' of the Content-Type, so it keeps the closing
      // quote of the action parameter (see the check on cam.actions[2]).
      actions.push_back(ct.substr(ct.rfind('/') + 1));
      bodies.push_back(req.body);
      // Empty when the body has no Created element, i.e. the request carried no UsernameToken.
      created.push_back(tagText(*createdRe, req.body));
      authorization.push_back(req.get_header_value("Authorization"));
      if (req.body.find("GetSystemDateAndTime") != std::string::npos) {
        using namespace std::chrono;
        // The reply is PC time plus `ahead`, cut to whole seconds and split into UTC date and time
        // of day; e.g. ahead 7min at 10:00:00 UTC gives Hour 10, Minute 7.
        auto t = floor<seconds>(SysClock::now() + ahead);
        auto d = floor<days>(t);
        year_month_day ymd{d};
        hh_mm_ss hms{t - d};
        res.set_content(
            envelope("<tds:GetSystemDateAndTimeResponse><tds:SystemDateAndTime><tt:UTCDateTime>"
                     "<tt:Time><tt:Hour>" + std::to_string(hms.hours().count()) +
                     "</tt:Hour><tt:Minute>" + std::to_string(hms.minutes().count()) +
                     "</tt:Minute><tt:Second>" + std::to_string(hms.seconds().count()) +
                     "</tt:Second></tt:Time><tt:Date><tt:Year>" + std::to_string(int(ymd.year())) +
                     "</tt:Year><tt:Month>" + std::to_string(unsigned(ymd.month())) +
                     "</tt:Month><tt:Day>" + std::to_string(unsigned(ymd.day())) +
                     "</tt:Day></tt:Date></tt:UTCDateTime></tds:SystemDateAndTime>"
                     "</tds:GetSystemDateAndTimeResponse>"),
            "application/soap+xml");
        return;
      }
      // CreateUsers succeeds with no login at all, which is how the test shows the client sends it
      // without a token.
      if (req.body.find("CreateUsers") != std::string::npos) {  // open on a new camera
        res.set_content(envelope("<tds:CreateUsersResponse/>"), "application/soap+xml");
        return;
      }
      // Every other request needs a digest valid for password "p&ss" and method POST; otherwise a
      // 401 with a qop=auth digest challenge makes the client retry with digest.
      std::string auth = req.get_header_value("Authorization");
      if (auth.empty() || !digestValid(authParams(auth), "p&ss", "POST")) {
        res.status = 401;
        res.set_header("WWW-Authenticate", "Digest realm=\"onvif\", nonce=\"abc\", qop=\"auth\"");
        return;
      }
      // Every request that passes the digest check gets this same reply; the tests only look at
      // RebootNeeded or at success.
      res.set_content(envelope("<tds:SetNetworkInterfacesResponse><tds:RebootNeeded>TRUE"
                               "</tds:RebootNeeded></tds:SetNetworkInterfacesResponse>"),
                      "application/soap+xml");
    });
    start();
  }
};

// Also checks the format of soapTimestamp: exactly 7 fields and 24 characters, as in
// 2024-05-01T10:20:30.123Z.
std::chrono::milliseconds skew(const std::string& created) {
  // Parses the creation time back and returns it minus the PC's clock.
  using namespace std::chrono;
  int y, mo, d, h, mi, s, ms;
  EXPECT_EQ(std::sscanf(created.c_str(), "%d-%d-%dT%d:%d:%d.%dZ", &y, &mo, &d, &h, &mi, &s, &ms), 7)
      << created;
  EXPECT_EQ(created.size(), 24u) << created;
  auto t = sys_days(year{y} / month{unsigned(mo)} / day{unsigned(d)}) + hours{h} + minutes{mi} +
           seconds{s} + milliseconds{ms};
  return duration_cast<milliseconds>(t - SysClock::now());
}

TEST(Soap, ClockOffsetAndDigestFallback) {
  OnvifCamera cam;
  // Starting at /old checks that the 302 is followed to the service path; the '&' in user and
  // password checks escaping in the token and in the digest.
  auto c = newSoapClient("http://127.0.0.1:" + std::to_string(cam.port) + "/old", {"ad&min", "p&ss"},
                         3s);
  ASSERT_TRUE(c.SyncClock());
  // 420 s ahead, with 2 s of slack for request time and for cutting to whole seconds.
  EXPECT_NEAR(std::chrono::duration_cast<std::chrono::seconds>(c.offset()).count(), 420, 2);
  EXPECT_EQ(cam.created[0], "");  // the clock is read without a token

  auto r = c.SetIP("tok&1", "10.0.0.9", 24);
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_TRUE(*r);  // RebootNeeded TRUE
  // Unauthenticated first try, then the same request with a new token and digest.
  ASSERT_EQ(cam.created.size(), 3u);
  EXPECT_TRUE(cam.authorization[1].empty());
  EXPECT_TRUE(cam.authorization[2].starts_with("Digest username=\"ad&min\""));
  // The retry builds a new security header, so its creation time differs from the first try's.
  EXPECT_NE(cam.created[1], cam.created[2]);
  // The retried token's time is PC time plus the measured offset, about 420000 ms ahead.
  EXPECT_NEAR(skew(cam.created[2]).count(), 420000, 2500);
  EXPECT_NE(cam.bodies[2].find("<Username>ad&amp;min</Username>"), std::string::npos);
  EXPECT_NE(cam.bodies[2].find("<tds:InterfaceToken>tok&amp;1</tds:InterfaceToken>"),
            std::string::npos);
  EXPECT_NE(cam.bodies[2].find("<tt:Manual><tt:Address>10.0.0.9</tt:Address><tt:PrefixLength>24"
                               "</tt:PrefixLength></tt:Manual><tt:DHCP>false</tt:DHCP>"),
            std::string::npos);
  // The trailing quote comes from how OnvifCamera slices the Content-Type.
  EXPECT_EQ(cam.actions[2], "SetNetworkInterfaces\"");

  // Later calls carry digest from the start, unauthenticated ones too.
  ASSERT_TRUE(c.SetClock("IST-5:30"));
  // Once a challenge is held, digest goes out up front: SetClock passes in one request, making 4
  // in all.
  EXPECT_FALSE(cam.authorization.back().empty());
  EXPECT_EQ(cam.authorization.size(), 4u);
  // SetClock writes the PC's time to the camera, so the offset drops to zero and the next token
  // time matches the PC.
  EXPECT_EQ(c.offset(), SysClock::duration{});
  ASSERT_TRUE(c.Reboot());
  EXPECT_NEAR(skew(cam.created.back()).count(), 0, 2500);
  // Without auth, no UsernameToken is sent, but the held digest header still is.
  ASSERT_TRUE(c.GetDeviceInformation(false));
  EXPECT_EQ(cam.created.back(), "");
  EXPECT_TRUE(cam.authorization.back().starts_with("Digest "));

  // A camera whose clock reads 2000 leaves the offset alone; CreateUsers never logs in.
  OnvifCamera old;
  // now + ahead is 2000-06-01 00:00:00 UTC, the camera's whole-second clock reading.
  old.ahead = -std::chrono::duration_cast<std::chrono::seconds>(
      SysClock::now() - std::chrono::sys_days(std::chrono::year{2000} / 6 / 1));
  auto o = newSoapClient("http://127.0.0.1:" + std::to_string(old.port) + "/onvif/device_service",
                         {"a", "b"}, 3s);
  ASSERT_TRUE(o.SyncClock());
  EXPECT_EQ(o.offset(), SysClock::duration{});
  ASSERT_TRUE(o.CreateUser("new&user", "pw<1"));
  EXPECT_NE(old.bodies.back().find("<tt:Username>new&amp;user</tt:Username><tt:Password>pw&lt;1"
                                   "</tt:Password><tt:UserLevel>Administrator</tt:UserLevel>"),
            std::string::npos);
  // No Security header appears in the CreateUsers body even though the client holds credentials.
  EXPECT_EQ(old.bodies.back().find("Security"), std::string::npos);
}

// A Basic challenge is not retried with digest; the 401 alone counts as a login failure.
TEST(Soap, BasicChallengeIsALoginFailureAndInterfaceToken) {
  ReplayCamera cam;
  cam.status = 401;
  cam.srv.set_post_routing_handler([](const httplib::Request&, httplib::Response& res) {
    if (res.status == 401) res.set_header("WWW-Authenticate", "Basic realm=\"x\"");
  });
  auto c = newSoapClient("http://127.0.0.1:" + std::to_string(cam.port) + "/", {"a", "b"}, 2s);
  auto r = c.SetUserPassword("admin", "x");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().soap.http, 401);
  EXPECT_TRUE(r.error().soap.notAuthorized());
  // A single request shows that no retry happened.
  EXPECT_EQ(cam.requests.size(), 1u);

  cam.status = 200;
  cam.reply = envelope("<tds:GetNetworkInterfacesResponse><tds:NetworkInterfaces token=\"eth0\">"
                       "<tt:Info><tt:HwAddress>ac:cc:8e:01:02:03</tt:HwAddress></tt:Info>"
                       "</tds:NetworkInterfaces></tds:GetNetworkInterfacesResponse>");
  auto iface = c.GetInterfaceToken();
  ASSERT_TRUE(iface);
  EXPECT_EQ(iface->token, "eth0");
  // The lower-case hardware address comes back upper-cased.
  EXPECT_EQ(iface->mac, "AC:CC:8E:01:02:03");
  cam.reply = envelope("<tds:GetNetworkInterfacesResponse/>");
  // A reply that lists no interface is an error rather than an empty token.
  EXPECT_EQ(c.GetInterfaceToken().error().message, "camera did not report a network interface");
}

}  // namespace

/*
 * Tests hikClient and the free ISAPI helpers declared with it. The pure helpers are checked
 * directly: status-reply judging, zone conversion, AES-ECB hex and the two XML tag editors. The
 * networked operations run against a FakeCamera, whose httplib routes are registered on cam.srv
 * before cam.start(); newHik then points a client at cam.port. Handlers capture local state by
 * reference, so each test can inspect what the client sent (PUT bodies, targets) and steer what it
 * gets back (HTTP status, ResponseStatus body) between calls.
 */
#include "clients/isapi.h"

#include <gtest/gtest.h>

#include <functional>

#include "clients/fakecam.h"
#include "util/text.h"
#include "util/xml.h"

namespace {

// Builds a ResponseStatus reply. statusString defaults to empty, so two-argument calls test the
// sub-code path only.
std::string status(const std::string& code, const std::string& sub, const std::string& str = "") {
  return "<ResponseStatus><statusCode>" + code + "</statusCode><statusString>" + str +
         "</statusString><subStatusCode>" + sub + "</subStatusCode></ResponseStatus>";
}

// Table-driven checks of hikStatusErr, then hikTZ, then aesECBHex.
TEST(Isapi, StatusRepliesTimeZonesAndAes) {
  const std::string weak =
      "camera rejected the new password as too weak – use 8-16 characters with letters, "
      "numbers and a symbol";
  struct Case {
    std::string xml;
    bool reboot;
    std::string err;
  };
  // An empty body counts as success without reboot. Status code 7 alone sets the reboot flag. Both
  // spellings of the risky-password sub-code give the weak-password text, under code 4 as well as
  // 6. Any other refusal quotes the sub-code, or the statusString when the sub-code is empty.
  const Case cases[] = {
      {"", false, ""},
      {status("1", "ok"), false, ""},
      {status("7", "rebootRequired"), true, ""},
      {status("4", "RiskPassword"), false, weak},
      {status("6", "weakPassword"), false, weak},
      {status("4", "notSupport"), false, "camera answered: notSupport"},
      {status("3", "", "Device Error"), false, "camera answered: Device Error"},
  };
  for (const Case& c : cases) {
    auto r = hikStatusErr(c.xml);
    if (c.err.empty()) {
      ASSERT_TRUE(r) << c.xml;
      EXPECT_EQ(*r, c.reboot);
    } else {
      ASSERT_FALSE(r) << c.xml;
      EXPECT_EQ(r.error().message, c.err);
    }
  }

  const std::pair<const char*, const char*> zones[] = {
      {"IST-5:30", "CST-5:30:00"}, {"UTC+3", "CST+3:00:00"}, {"UTC", "CST-5:30:00"},
      {"X-1:2:3", "CST-1:2:3"}};
  for (auto [in, out] : zones) EXPECT_EQ(hikTZ(in), out) << in;

  // FIPS-197 C.1 as a known answer, then the zero padding rules.
  std::string key = hexDecode("000102030405060708090a0b0c0d0e0f").value();
  EXPECT_EQ(aesECBHex(key, hexDecode("00112233445566778899aabbccddeeff").value()),
            "69C4E0D86A7B0430D8CDB78070B4C55A");
  // 16 bytes is exactly one block: 16 bytes of cipher, 32 hex characters. A 17th byte forces a
  // second zero-padded block, giving 64 characters.
  EXPECT_EQ(aesECBHex(key, std::string(16, 'a')).size(), 32u);
  EXPECT_EQ(aesECBHex(key, std::string(17, 'a')).size(), 64u);
  // Empty input is treated as one all-zero block rather than as no output.
  EXPECT_EQ(aesECBHex(key, ""), aesECBHex(key, std::string(16, '\0')));
  EXPECT_EQ(aesECBHex(key, "abc"), aesECBHex(key, zeroPad("abc")));
}

TEST(Isapi, SetTagOnceAndSetNested) {
  // The first ipAddress carries an attribute, so it is skipped. Only the first bare element is
  // replaced, and the third is left as it was.
  EXPECT_EQ(setTagOnce("<a><ipAddress attr=\"1\">x</ipAddress><ipAddress>1.2.3.4</ipAddress>"
                       "<ipAddress>5</ipAddress></a>",
                       "ipAddress", "9.9.9.9"),
            "<a><ipAddress attr=\"1\">x</ipAddress><ipAddress>9.9.9.9</ipAddress>"
            "<ipAddress>5</ipAddress></a>");
  // Text containing "<" (here a child element) does not match, so the document comes back
  // unchanged.
  EXPECT_EQ(setTagOnce("<a><b><c/></b></a>", "b", "v"), "<a><b><c/></b></a>");
  // The value is not escaped, so callers must pass XML-safe text.
  EXPECT_EQ(setTagOnce("<a><b></b></a>", "b", "a&b"), "<a><b>a&b</b></a>");  // verbatim

  // The newline and indent between <DefaultGateway> and <ipAddress> check that whitespace between
  // the start tags is tolerated. The outer ipAddress must stay untouched.
  std::string doc = "<IPAddress><ipAddress>1</ipAddress><DefaultGateway>\n  <ipAddress>2"
                    "</ipAddress></DefaultGateway></IPAddress>";
  EXPECT_EQ(setNested(doc, "DefaultGateway", "ipAddress", "10.0.0.1"),
            "<IPAddress><ipAddress>1</ipAddress><DefaultGateway>\n  <ipAddress>10.0.0.1"
            "</ipAddress></DefaultGateway></IPAddress>");
  // No such element: inserted before the last </IPAddress>.
  EXPECT_EQ(setNested("<IPAddress><ipAddress>1</ipAddress></IPAddress>", "PrimaryDNS",
                      "ipAddress", "8.8.8.8"),
            "<IPAddress><ipAddress>1</ipAddress><PrimaryDNS><ipAddress>8.8.8.8</ipAddress>"
            "</PrimaryDNS></IPAddress>");
  // There is no </IPAddress> to insert before, so the document is unchanged.
  EXPECT_EQ(setNested("<x/>", "PrimaryDNS", "ipAddress", "8.8.8.8"), "<x/>");
  // A closing tag alone is not enough for an insertion either.
  EXPECT_EQ(setNested("</IPAddress>", "PrimaryDNS", "ipAddress", "8.8.8.8"), "</IPAddress>");
}

TEST(Isapi, ReadModifyWriteKeepsEveryOtherElement) {
  std::string original = sampleFile("isapi/hikvision_NetworkInterfaceList_live-camera.xml");
  // The camera's own ipAddress document: the IPAddress block of the real interface list,
  // minus its DefaultGateway so that the gateway must be inserted.
  size_t from = original.find("<IPAddress ");
  // 12 is the length of "</IPAddress>", so the slice includes the closing tag.
  size_t to = original.find("</IPAddress>") + 12;
  ASSERT_NE(from, std::string::npos);
  std::string doc = original.substr(from, to - from);
  size_t g0 = doc.find("<DefaultGateway>");
  // 17 is the length of "</DefaultGateway>". Erasing the whole element makes SetIP take the
  // insertion path for the gateway.
  size_t g1 = doc.find("</DefaultGateway>") + 17;
  doc.erase(g0, g1 - g0);

  FakeCamera cam;
  std::string written;
  cam.srv.Get("/ISAPI/System/Network/interfaces",
              [&](const httplib::Request&, httplib::Response& res) {
                // The list reports interface id 2, so the following GET and PUT must use
                // /interfaces/2. The default "1" would hit no route.
                res.set_content("<NetworkInterfaceList><NetworkInterface><id>2</id>"
                                "</NetworkInterface></NetworkInterfaceList>",
                                "application/xml");
              });
  cam.srv.Get("/ISAPI/System/Network/interfaces/2/ipAddress",
              [&](const httplib::Request&, httplib::Response& res) {
                res.set_content(doc, "application/xml");
              });
  cam.srv.Put("/ISAPI/System/Network/interfaces/2/ipAddress",
              [&](const httplib::Request& req, httplib::Response& res) {
                written = req.body;
                // Code 7 in the PUT reply must come back from SetIP as true.
                res.set_content(status("7", "ok"), "application/xml");
              });
  cam.start();
  auto c = newHik("127.0.0.1", cam.port, "admin", "pw");
  auto r = c.SetIP("10.1.1.20", "255.255.0.0", "10.1.0.1", "10.1.0.53");
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_TRUE(*r);  // status code 7: reboot required

  std::string want = doc;
  // Replaces the first occurrence only. A failed ASSERT here leaves the lambda but still fails the
  // test.
  auto replace = [&](const std::string& from1, const std::string& to1) {
    size_t p = want.find(from1);
    ASSERT_NE(p, std::string::npos) << from1;
    want.replace(p, from1.size(), to1);
  };
  replace("<ipAddress>192.168.1.2</ipAddress>", "<ipAddress>10.1.1.20</ipAddress>");
  replace("<subnetMask>255.255.255.0</subnetMask>", "<subnetMask>255.255.0.0</subnetMask>");
  // The DNS address is matched together with its PrimaryDNS parent, so the edit must land inside
  // that element and not on another ipAddress.
  replace("<PrimaryDNS>\n<ipAddress>192.168.1.1</ipAddress>",
          "<PrimaryDNS>\n<ipAddress>10.1.0.53</ipAddress>");
  replace("</IPAddress>",
          "<DefaultGateway><ipAddress>10.1.0.1</ipAddress></DefaultGateway></IPAddress>");
  // The client prefixes its PUT body with an XML declaration. Apart from that, the exact
  // comparison proves every untouched element and all whitespace survive the round trip.
  want = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>" + want;
  EXPECT_EQ(written, want);
}

TEST(Isapi, PutErrorsAndPasswordChange) {
  FakeCamera cam;
  std::vector<std::string> puts;
  std::string usersReply =
      "<UserList><User><id>1</id><userName>operator</userName></User>"
      "<User version=\"2.0\"><id>5</id><userName>Admin</userName></User></UserList>";
  // Admin (id 5) is the second user, so a first-user fallback would give the wrong id.
  cam.srv.Get("/ISAPI/Security/users", [&](const httplib::Request&, httplib::Response& res) {
    res.set_content(usersReply, "application/xml");
  });
  int putStatus = 200;
  std::string putReply;
  std::function<void(const httplib::Request&, httplib::Response&)> onPut =
      [&](const httplib::Request& req, httplib::Response& res) {
        puts.push_back(req.target + " " + req.body);
        res.status = putStatus;
        res.set_content(putReply, "application/xml");
      };
  // The route forwards to a std::function so the behaviour can be swapped after the server has
  // started (see 257).
  cam.srv.Put(".*", [&](const httplib::Request& req, httplib::Response& res) { onPut(req, res); });
  cam.start();
  auto c = newHik("127.0.0.1", cam.port, "admin", "old");
  EXPECT_EQ(c.userID("admin"), "5");  // case ignored

  // A 401 stays the HTTP error even when its body carries a status.
  putStatus = 401;
  // Although the body carries a ResponseStatus, the error keeps httpStatus 401 for callers.
  putReply = status("4", "badAuthorization");
  auto r = c.put("/ISAPI/System/time", "<Time/>");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().httpStatus, 401);
  // Status 7 inside an HTTP error leaves the HTTP error.
  putStatus = 500;
  // The reboot-required code cannot turn an HTTP 500 into success.
  putReply = status("7", "");
  r = c.put("/ISAPI/System/time", "<Time/>");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "camera answered HTTP 500");

  // A weak-password refusal: no second attempt.
  puts.clear();
  putStatus = 400;
  putReply = status("6", "riskPassword");
  // The new password contains & and <, to check that SetPassword escapes what setTagOnce would
  // insert verbatim.
  auto s = c.SetPassword("admin", "old", "abc&<1");
  ASSERT_FALSE(s);
  EXPECT_NE(s.error().message.find("too weak"), std::string::npos);
  ASSERT_EQ(puts.size(), 1u);
  // The user id comes from the user list, but userName is sent as the caller spelled it. The User
  // element carries version 2.0 and the ISAPI namespace.
  EXPECT_EQ(puts[0],
            "/ISAPI/Security/users/5 <?xml version=\"1.0\" encoding=\"UTF-8\"?><User "
            "version=\"2.0\" xmlns=\"http://www.hikvision.com/ver20/XMLSchema\"><id>5</id>"
            "<userName>admin</userName><password>abc&amp;&lt;1</password>"
            "<loginPassword>old</loginPassword></User>");

  // Another refusal: repeated once without loginPassword; success switches the login.
  puts.clear();
  int calls = 0;
  // This handler never sets res.status, so these replies are HTTP 200. The first refusal is not a
  // weak-password one and triggers the retry.
  onPut = [&](const httplib::Request& req, httplib::Response& res) {
    puts.push_back(req.body);
    res.set_content(++calls == 1 ? status("6", "badXmlContent") : status("1", "ok"),
                    "application/xml");
  };
  ASSERT_TRUE(c.SetPassword("admin", "old", "N3w-pass"));
  ASSERT_EQ(puts.size(), 2u);
  EXPECT_NE(puts[0].find("<loginPassword>"), std::string::npos);
  EXPECT_EQ(puts[1].find("<loginPassword>"), std::string::npos);
  // After success the client logs in with the new password, and web.digest() reports false.
  EXPECT_EQ(c.web.pass(), "N3w-pass");
  EXPECT_FALSE(c.web.digest());
}

TEST(Isapi, ActivationRoundTripWithRealRsaAndAes) {
  // The fake plays the camera: it encrypts a random AES key with the client's RSA key
  // and checks the password it gets back.
  for (bool hexWrapped : {true, false}) {
    FakeCamera cam;
    std::string aesHex = "0123456789abcdef0123456789ABCDEF";
    std::string received;
    bool activated = false;
    cam.srv.Get("/SDK/activateStatus", [&](const httplib::Request& req, httplib::Response& res) {
      // The activation state must be readable without credentials.
      EXPECT_FALSE(req.has_header("Authorization"));
      res.set_content(std::string("<ActivateStatus><Activated>") + (activated ? "true" : "false") +
                          "</Activated></ActivateStatus>",
                      "application/xml");
    });
    cam.srv.Post("/ISAPI/Security/challenge", [&](const httplib::Request& req,
                                                 httplib::Response& res) {
      static const auto keyRe = tagRe("key");
      std::string modulusHex = base64Decode(tagText(*keyRe, req.body)).value();
      // 256 hex characters is a 128-byte modulus, i.e. the client sends a 1024-bit RSA key. The
      // three bytes on the next line are the exponent 65537.
      EXPECT_EQ(modulusHex.size(), 256u);
      auto pub = rsaPublicFromParts(hexDecode(modulusHex).value(), std::string("\x01\x00\x01", 3));
      ASSERT_TRUE(pub);
      std::string sealed = rsaEncryptPKCS1(*pub, aesHex).value();
      std::string key = base64Encode(hexWrapped ? hexLower(sealed) : sealed);
      res.set_content("<Challenge><key>" + key + "</key></Challenge>", "application/xml");
    });
    cam.srv.Put("/ISAPI/System/activate", [&](const httplib::Request& req, httplib::Response& res) {
      static const auto pwRe = tagRe("password");
      // The password element holds Base64 of hex of the AES-ECB ciphertext.
      std::string cipher = hexDecode(base64Decode(tagText(*pwRe, req.body)).value()).value();
      std::string plain =
          aesDecrypt(AesMode::kECB, hexDecode(aesHex).value(), "", cipher).value();
      // Cuts at the first NUL to strip the zero padding.
      received = plain.substr(0, plain.find('\0'));
      activated = true;
      res.set_content(status("1", "ok"), "application/xml");
    });
    cam.start();
    auto c = newHik("127.0.0.1", cam.port, "admin", "ignored");
    EXPECT_FALSE(c.Activated().value());
    auto r = c.Activate("Str0ng!Pass");
    ASSERT_TRUE(r) << r.error().message;
    // The plaintext is the first 16 characters of the decrypted key text followed by the password.
    // The AES key itself is those 32 hex characters decoded.
    EXPECT_EQ(received, aesHex.substr(0, 16) + "Str0ng!Pass");
    EXPECT_TRUE(c.Activated().value());
  }
}

TEST(Isapi, ActivationFailures) {
  auto key = rsaGenerate(1024).value();
  auto pub = rsaPublicFromParts(key.modulus(), std::string("\x01\x00\x01", 3)).value();
  const std::pair<std::string, std::string> cases[] = {
      {"!!notbase64", "activation key is malformed"},
      {base64Encode(std::string(128, '\x05')), "could not decrypt the activation key"},
      {base64Encode(rsaEncryptPKCS1(pub, "short").value()),
       "activation key has an unexpected format"},
  };
  for (const auto& [challenge, err] : cases) {
    auto r = hikActivationPassword(key, challenge, "pw");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, err);
  }

  FakeCamera cam;
  // A challenge reply without a <key> element.
  cam.srv.Post("/ISAPI/Security/challenge", [](const httplib::Request&, httplib::Response& res) {
    res.set_content("<Challenge></Challenge>", "application/xml");
  });
  cam.start();
  auto c = newHik("127.0.0.1", cam.port, "admin", "pw");
  EXPECT_EQ(c.Activate("x").error().message, "camera did not send an activation key");
  // A camera with no routes at all gives the "not supported" wording instead of a raw HTTP error.
  FakeCamera missing;
  missing.start();
  auto m = newHik("127.0.0.1", missing.port, "admin", "pw");
  EXPECT_EQ(m.Activate("x").error().message,
            "activation challenge failed: not supported by this camera");
}

}  // namespace

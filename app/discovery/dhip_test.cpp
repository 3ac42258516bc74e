/*
 * Checks the DHIP wire layer: framing and decoding of datagrams, and the loose field reading used
 * on replies. Further tests cover device records built from discovery replies, how a reply's
 * result and error are judged and matched to a request, and the call and discovery loops run
 * against FakeDevice on loopback. header builds the 32-byte frame prefix by hand, so dhipFrame's
 * output can be compared byte for byte.
 */
#include "discovery/dhip.h"

#include <gtest/gtest.h>

#include <chrono>

#include "discovery/loopback_test_util.h"

namespace {

using nlohmann::json;
using std::chrono::milliseconds;

// Byte 0 is 0x20 and bytes 4 to 7 spell DHIP. The body length goes little-endian at offsets 16 and
// 24, and a separate length at 28, so decoding can be tested with a length only there.
std::string header(uint32_t len24, uint32_t len28 = 0) {
  std::string h(32, '\0');
  h[0] = 0x20;
  h.replace(4, 4, "DHIP");
  for (int i = 0; i < 4; ++i) {
    h[16 + i] = static_cast<char>(len24 >> (8 * i));
    h[24 + i] = static_cast<char>(len24 >> (8 * i));
    h[28 + i] = static_cast<char>(len28 >> (8 * i));
  }
  return h;
}

TEST(DhipFrame, ExactBytes) {
  const std::string body = R"({"method":"DHDiscover.search","params":{"mac":"","uni":1}})";
  // The input keys are unsorted; the body must come out sorted and compact, with its length
  // written into the header.
  std::string got = dhipFrame(json{{"params", {{"uni", 1}, {"mac", ""}}}, {"method", "DHDiscover.search"}});
  EXPECT_EQ(got, header(static_cast<uint32_t>(body.size())) + body);

  // Sorted keys and HTML-safe strings in an addressed request.
  std::string call = dhipFrame(json{{"params", {{"pwd", "<a&b>"}}}, {"method", "m"}, {"mac", "x"}});
  EXPECT_EQ(call.substr(32), R"({"mac":"x","method":"m","params":{"pwd":"\u003ca\u0026b\u003e"}})");
}

TEST(DhipDecode, FramesAndLengths) {
  const std::string obj = R"({"a":1})";
  struct Case {
    std::string name;
    std::string datagram;
    bool decodes;
  };
  // A framed body is cut to the length at 16 and 24, or else the one at 28. A length past the
  // datagram's end falls back to the bytes present, and trailing newline and NULs are dropped.
  // Bare objects decode too. A cut object, a non-object, empty input or a header with no body
  // fails.
  const Case cases[] = {
      {"framed", header(7) + obj, true},
      {"bare", obj, true},
      {"trailing zeros", header(9) + obj + std::string("\n\0", 2), true},
      {"bare with zeros", obj + std::string(3, '\0'), true},
      {"length only at offset 28", header(0, 7) + obj + "garbage", true},
      {"length beyond the datagram", header(500) + obj, true},
      {"bytes beyond the length ignored", header(7) + obj + "}}}", true},
      {"header with zero length and no body", header(0), false},
      {"length cuts the object", header(3) + obj, false},
      {"not an object", header(2) + "[]", false},
      {"truncated JSON", R"({"a":)", false},
      {"empty", "", false},
      {"short header", std::string("\x20\0\0\0DHIP", 8), false},
  };
  for (const Case& c : cases) EXPECT_EQ(dhipDecode(c.datagram).has_value(), c.decodes) << c.name;
}

// jstr takes the first listed key whose value is a non-empty string, a number or a boolean; null,
// objects, arrays, missing keys and "" are skipped. Numbers are truncated toward zero and printed
// as integers, so 80.9 gives 80 and -3.7 gives -3.
TEST(Jstr, KeysInOrder) {
  json o = json::parse(R"({"DeviceType":"","deviceType":"IPC","port":80,"f":80.9,"neg":-3.7,
                           "b":false,"n":null,"o":{},"l":[1],"big":1e30})");
  EXPECT_EQ(jstr(o, {"DeviceType", "deviceType"}), "IPC");
  EXPECT_EQ(jstr(o, {"port"}), "80");
  EXPECT_EQ(jstr(o, {"f"}), "80");
  EXPECT_EQ(jstr(o, {"neg"}), "-3");
  EXPECT_EQ(jstr(o, {"b"}), "false");
  EXPECT_EQ(jstr(o, {"n", "o", "l", "missing", "port"}), "80");
  EXPECT_EQ(jstr(o, {"big"}), "1000000000000000019884624838656");
  EXPECT_EQ(jstr(o, {"n", "o"}), "");
  EXPECT_EQ(jstr(json::array(), {"x"}), "");
}

TEST(ParseDhipDevice, Sources) {
  // Fields from "params" itself, address from the sender, port from a text.
  auto flat = parseDhipDevice(json::parse(R"({"params":{"mac":"AA-BB-CC-00-11-22","Model":"M",
      "serialNumber":"S","SoftwareVersion":"F","vendor":"V","DeviceName":"N","HTTPPort":" 8080x",
      "Init":5}})"), "10.1.1.1");
  ASSERT_TRUE(flat.has_value());
  // The MAC is normalised to lower case with colons, " 8080x" reads as its leading number, and
  // Init 5 becomes 1.
  EXPECT_EQ(*flat, (dhipDevice{.MAC = "aa:bb:cc:00:11:22", .IP = "10.1.1.1", .Model = "M",
                               .Serial = "S", .Firmware = "F", .Vendor = "V", .Name = "N",
                               .HTTPPort = 8080, .Init = 1}));

  // Inside deviceInfo a bare twelve-digit Mac is accepted, the record's own IP wins over the
  // sender's, and Init 3 comes out as -1.
  auto ipKey = parseDhipDevice(json::parse(R"({"params":{"deviceInfo":{"Mac":"aabbcc001122",
      "IP":"10.2.2.2","Init":3}}})"), "10.1.1.1");
  ASSERT_TRUE(ipKey.has_value());
  EXPECT_EQ(ipKey->IP, "10.2.2.2");
  EXPECT_EQ(ipKey->Init, -1);

  // Rejected: params not an object; a five-part MAC; no MAC in params even with one at the top;
  // and a deviceInfo with a MAC but no IP and no sender address.
  for (const char* bad : {R"({"mac":"aa:bb:cc:00:11:22","params":[]})",
                          R"({"params":{"mac":"aa:bb:cc:00:11"}})",
                          R"({"mac":"aa:bb:cc:00:11:22","params":{"IP":"10.0.0.1"}})",
                          R"({"params":{"deviceInfo":{"Mac":"aa:bb:cc:00:11:22"}}})"}) {
    EXPECT_FALSE(parseDhipDevice(json::parse(bad), "").has_value()) << bad;
  }
}

TEST(DhipResult, Judging) {
  struct Case {
    const char* reply;
    bool ok;
    std::string error;
  };
  // ok needs a boolean true at the top or in params, and a false in params overrides a top-level
  // true. Any error object makes ok false, with its message and code joined by a space; an error
  // in params is used over one at the top.
  const Case cases[] = {
      {R"({"result":true})", true, ""},
      {R"({"result":true,"params":{"result":false}})", false, ""},
      {R"({"params":{"result":true}})", true, ""},
      {R"({"result":"true"})", false, ""},
      {R"({})", false, ""},
      {R"({"result":true,"error":{"code":268632085,"message":"User or password not valid"}})", false,
       "User or password not valid 268632085"},
      {R"({"error":{"message":"top"},"params":{"error":{"code":1}}})", false, "1"},
  };
  for (const Case& c : cases) {
    DhipOutcome got = dhipResult(json::parse(c.reply));
    EXPECT_EQ(got.ok, c.ok) << c.reply;
    EXPECT_EQ(got.error, c.error) << c.reply;
  }
}

TEST(DhipAccepts, RepliesNotRequests) {
  const std::vector<std::string> also = {"client.notifyDevInit"};
  struct Case {
    const char* reply;
    bool want;
  };
  // A reply must have a matching or absent mac and a method that is absent, the request's own, or
  // listed in also. Under the request's own method it also needs a top-level result key, even
  // null, or an error in params. This keeps a looped-back request from passing as its reply.
  const Case cases[] = {
      {R"({"method":"DevInit.account","mac":"aa:bb:cc:00:11:22","params":{"uni":1}})", false},
      {R"({"method":"DevInit.account","params":{"result":null}})", false},
      {R"({"method":"DevInit.account","result":null})", true},
      {R"({"method":"DevInit.account","params":{"error":{"code":1}}})", true},
      {R"({"method":"client.notifyDevInit","mac":"AA-BB-CC-00-11-22","params":{}})", true},
      {R"({"method":"client.notifyDevInfo","params":{"result":true}})", false},
      {R"({"mac":"aa:bb:cc:00:11:23","params":{"result":true}})", false},
      {R"({"params":{"result":true}})", true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(dhipAccepts(json::parse(c.reply), "aa:bb:cc:00:11:22", "DevInit.account", also), c.want)
        << c.reply;
  }
}

// The device first sees its request looped back (as multicast does), then a reply from
// another camera, then its own reply.
TEST(DhipCall, FirstAcceptedReply) {
  FakeDevice cam([](const std::string& req) -> std::vector<std::string> {
    auto obj = dhipDecode(req);
    if (!obj) return {};
    json other = {{"mac", "11:11:11:11:11:11"}, {"method", "client.notifyEncryptInfo"}, {"params", {{"result", true}}}};
    json mine = {{"mac", (*obj)["mac"]}, {"method", "client.notifyEncryptInfo"},
                 {"params", {{"pub", "N:AB,E:010001"}, {"echo", (*obj)["params"]}}}};
    // The looped-back request, an undecodable datagram and another camera's reply all arrive
    // first, so the call must skip them.
    return {req, "\x01garbage", dhipFrame(other), dhipFrame(mine)};
  });
  ASSERT_TRUE(cam.ok());
  auto reply = dhipCall("AA-BB-CC-00-11-22", "Security.getEncryptInfo", json{{"x", 2}},
                        {"client.notifyEncryptInfo"}, milliseconds(3000), cam.transport());
  ASSERT_TRUE(reply.has_value()) << reply.error().message;
  EXPECT_EQ((*reply)["params"]["pub"], "N:AB,E:010001");
  // The echo shows the caller's params were sent with uni 1 merged in.
  EXPECT_EQ((*reply)["params"]["echo"], (json{{"uni", 1}, {"x", 2}}));
  std::string sent = cam.requests().front().substr(32);
  EXPECT_EQ(sent, R"({"mac":"aa:bb:cc:00:11:22","method":"Security.getEncryptInfo","params":{"uni":1,"x":2}})");

  // With no network the call ends at its timeout with the DHIP no-reply message.
  auto none = dhipCall("AA-BB-CC-00-11-22", "m", nullptr, {}, milliseconds(100), noNetwork());
  ASSERT_FALSE(none.has_value());
  EXPECT_EQ(none.error().message, "no reply from the camera (DHIP)");
}

TEST(DhipDiscover, FirstRecordUnlessItLacksInit) {
  FakeDevice cams([](const std::string& req) -> std::vector<std::string> {
    auto dev = [](const char* mac, const char* ip, std::optional<int> init) {
      json info = {{"IPv4Address", {{"IPAddress", ip}}}};
      if (init) info["Init"] = *init;
      return dhipFrame({{"mac", mac}, {"method", "client.notifyDevInfo"}, {"params", {{"deviceInfo", info}}}});
    };
    return {req, dev("aa:00:00:00:00:01", "10.0.0.1", std::nullopt), dev("aa:00:00:00:00:01", "10.0.0.2", 2),
            dev("aa:00:00:00:00:02", "10.0.0.3", 1), dev("aa:00:00:00:00:02", "10.0.0.4", 2),
            dev("aa:00:00:00:00:03", "10.0.0.5", 2), dev("aa:00:00:00:00:03", "10.0.0.6", std::nullopt)};
  });
  ASSERT_TRUE(cams.ok());
  auto got = DhipDiscover(milliseconds(300), cams.transport());
  ASSERT_EQ(got.size(), 3u);
  // Sorted by MAC so the checks do not depend on the order DhipDiscover returns devices in.
  std::sort(got.begin(), got.end(), [](auto& a, auto& b) { return a.MAC < b.MAC; });
  EXPECT_EQ(got[0].IP, "10.0.0.2");
  // An Init of 2 in the record reads back as 0.
  EXPECT_EQ(got[0].Init, 0);
  EXPECT_EQ(got[1].IP, "10.0.0.3");
  EXPECT_EQ(got[2].IP, "10.0.0.5");
  EXPECT_EQ(cams.requests().front().substr(32), R"({"method":"DHDiscover.search","params":{"mac":"","uni":1}})");
}

}  // namespace

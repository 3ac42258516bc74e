// Every real camera reply in the samples folder, served by a fake camera and read back
// through the client operation that receives it on a real camera.
#include <gtest/gtest.h>

#include <functional>

#include "clients/dahuacgi.h"
#include "clients/fakecam.h"
#include "clients/isapi.h"
#include "clients/soap.h"

namespace {

using namespace std::chrono_literals;

// One sample file and the check that runs against a ReplayCamera serving it.
struct Row {
  std::string file;
  std::function<void(ReplayCamera&)> check;
};

// The credentials only need to be present, since the replay camera answers every request with the
// same sample.
hikClient hik(ReplayCamera& cam) { return newHik("127.0.0.1", cam.port, "admin", "pw"); }
dahuaClient dahua(ReplayCamera& cam) { return newDahua("127.0.0.1", cam.port, "admin", "pw"); }
soapClient soap(ReplayCamera& cam) {
  // The endpoint uses the standard ONVIF device-service path, with a 3-second deadline for the
  // whole exchange.
  return newSoapClient("http://127.0.0.1:" + std::to_string(cam.port) + "/onvif/device_service",
                       {"admin", "pw"}, 3s);
}

TEST(RealSamples, EveryReplyIsReadCorrectly) {
  const Row rows[] = {
      {"isapi/hikvision_ds-2cd2386g2-iu_deviceInfo.xml",
       [](ReplayCamera& cam) {
         auto id = hik(cam).Info();
         ASSERT_TRUE(id);
         EXPECT_EQ(id->info.Maker, "Hikvision");
         EXPECT_EQ(id->info.Model, "DS-2CD2386G2-IU");
         EXPECT_EQ(id->info.Firmware, "V5.7.14");
         EXPECT_EQ(id->info.Serial, "DS-2CD2386G2-IU00000000AAWRJ00000000");
         // The MAC is normalised to upper case with colons.
         EXPECT_EQ(id->mac, "14:92:3C:4F:F8:42");
       }},
      {"isapi/hikvision_ds-7608nxi-i2_nvr_deviceInfo.xml",
       [](ReplayCamera& cam) {
         auto id = hik(cam).Info();
         ASSERT_TRUE(id);
         EXPECT_EQ(id->info.Model, "DS-7608NXI-I2/8P/S");
         EXPECT_EQ(id->info.Firmware, "V4.62.210");
         EXPECT_EQ(id->info.Serial, "DS-7608NXI-I0/0P/S0000000000CCRRJ00000000WCVU");
         EXPECT_EQ(id->mac, "CC:ED:D6:41:A8:39");
       }},
      {"isapi/hikvision_ResponseStatus_statusCode3_deviceError.xml",
       [](ReplayCamera& cam) {
         auto r = hik(cam).put("/ISAPI/System/time", "<Time/>");
         ASSERT_FALSE(r);
         EXPECT_EQ(r.error().message, "camera answered: deviceError");
         // The same statusCode 3 body inside an HTTP 500 still yields the camera's sub-code rather
         // than a bare HTTP error.
         cam.status = 500;  // the same body inside an HTTP error reply
         r = hik(cam).put("/ISAPI/System/time", "<Time/>");
         ASSERT_FALSE(r);
         EXPECT_EQ(r.error().message, "camera answered: deviceError");
       }},
      {"isapi/hikvision_ResponseStatus_statusCode4_notSupport.xml",
       [](ReplayCamera& cam) {
         auto r = hik(cam).put("/ISAPI/System/reboot", "");
         ASSERT_FALSE(r);
         EXPECT_EQ(r.error().message, "camera answered: notSupport");
       }},
      {"isapi/hikvision_NetworkInterfaceList_live-camera.xml",
       [](ReplayCamera& cam) { EXPECT_EQ(hik(cam).ifaceID(), "1"); }},
      {"isapi/hikvision-oem_UserList_std-cgi-namespace.xml",
       [](ReplayCamera& cam) {
         // The OEM user list uses a different namespace, and the lookup must still match "admin"
         // regardless of case.
         EXPECT_EQ(hik(cam).userID("ADMIN"), "1");
         // The id comes from the user list request and not from a fallback.
         EXPECT_EQ(cam.requests.back(), "GET /ISAPI/Security/users");
       }},
      {"onvif/axis_GetSystemDateAndTimeResponse.xml",
       [](ReplayCamera& cam) {
         auto c = soap(cam);
         ASSERT_TRUE(c.SyncClock());
         using namespace std::chrono;
         // The time in the sample's UTCDateTime. SyncClock stores camera minus PC time, so the
         // test rebuilds that offset and allows 2 s of drift for the exchange.
         auto camera = sys_days(2024y / July / 9) + 19h + 49min + 6s;
         auto want = camera - system_clock::now();
         EXPECT_LT(abs(duration_cast<milliseconds>(c.offset() - want)), 2s);
       }},
      {"onvif/axis_fault_ActionNotSupported_AudioNotSupported.xml",
       [](ReplayCamera& cam) {
         cam.status = 500;
         auto r = soap(cam).call("GetAudioEncoderConfigurationOptions", "<x/>", true);
         ASSERT_FALSE(r);
         ASSERT_EQ(r.error().kind, Error::Kind::kSoap);
         // The code is the innermost Subcode Value, and the message is the fault's Text.
         EXPECT_EQ(r.error().soap.code, "ter:AudioNotSupported");
         EXPECT_EQ(r.error().message, "No audio support");
         EXPECT_EQ(r.error().soap.http, 500);
         EXPECT_FALSE(r.error().soap.notAuthorized());
       }},
      {"onvif/fault_InvalidArgVal_DeleteOSD.xml",
       [](ReplayCamera& cam) {
         // A Fault element makes the call fail even with HTTP 200.
         auto r = soap(cam).call("DeleteOSD", "<x/>", true);  // a fault even with 200
         ASSERT_FALSE(r);
         EXPECT_EQ(r.error().soap.code, "ter:NoConfig");
         EXPECT_EQ(r.error().message, "Configuration token does not exist");
       }},
      {"dahua-cgi/dahua_ipc-hdw5831r-ze_magicBox_getSystemInfo.txt",
       [](ReplayCamera& cam) {
         auto info = dahua(cam).Info();
         ASSERT_TRUE(info);
         EXPECT_EQ(info->Maker, "Dahua");
         EXPECT_EQ(info->Model, "IPC-HDW5831R-ZE");
         EXPECT_EQ(info->Serial, "4X7C5A1ZAG21L3F");
       }},
      {"dahua-cgi/amcrest_ip4m-1041b_magicBox_getSystemInfo.txt",
       [](ReplayCamera& cam) {
         auto info = dahua(cam).Info();
         ASSERT_TRUE(info);
         EXPECT_EQ(info->Model, "IP4M-1041B");
         EXPECT_EQ(info->Serial, "12345");
       }},
      {"dahua-cgi/dahua_magicBox_misc_example_responses.txt",
       [](ReplayCamera& cam) {
         auto info = dahua(cam).Info();  // getVendor and getSoftwareVersion read it too
         ASSERT_TRUE(info);
         EXPECT_EQ(info->Maker, "Dahua");
         EXPECT_EQ(info->Firmware, "2.800.0000016.0.R,build:2020-06-05");
         auto kv = kvLines(cam.reply);
         EXPECT_EQ(kv["type"], "IP Camera");  // a later line wins
         EXPECT_EQ(kv["table.General.MachineName"], "Cam4");
       }},
      {"dahua-cgi/dahua_http-api-spec_getConfig_Network_EXAMPLE.txt",
       [](ReplayCamera& cam) {
         // An empty gateway is left out of setConfig, and DHCP is switched off in the same
         // request.
         ASSERT_TRUE(dahua(cam).SetIP("10.7.2.9", "255.255.0.0", ""));
         EXPECT_EQ(cam.requests.back(),
                   "GET /cgi-bin/configManager.cgi?action=setConfig&"
                   "Network.eth0.IPAddress=10.7.2.9&Network.eth0.SubnetMask=255.255.0.0&"
                   "Network.eth0.DhcpEnable=false");
       }},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.file);
    // A fresh ReplayCamera per row, so a status set by one row cannot leak into the next.
    ReplayCamera cam;
    cam.reply = sampleFile(row.file);
    // An empty reply means the samples folder was not found (the message names ORL_SAMPLES).
    ASSERT_FALSE(cam.reply.empty()) << "missing sample (ORL_SAMPLES)";
    row.check(cam);
  }
}

TEST(RealSamples, DahuaErrorBodies) {
  // The file quotes each body after its HTTP status, with \r\n written out.
  std::string text = sampleFile("dahua-cgi/dahua_error_bodies_observed.txt");
  ASSERT_FALSE(text.empty());
  int seen = 0;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    std::string line = text.substr(start, end - start);
    start = end == std::string::npos ? text.size() : end + 1;
    // Blank lines and # comments are skipped.
    if (line.empty() || line[0] == '#') continue;
    bool prefixed = std::isdigit(static_cast<unsigned char>(line[0])) != 0;
    // std::stoi reads only the leading digits, i.e. the HTTP status before the space.
    int status = prefixed ? std::stoi(line) : 403;  // the lockout body came with 403
    std::string body = prefixed ? line.substr(line.find(' ') + 1) : line;
    // Turns the written-out "\r\n" into real CR LF bytes, so the body matches the camera's bytes.
    for (size_t p; (p = body.find("\\r\\n")) != std::string::npos;) body.replace(p, 4, "\r\n");
    SCOPED_TRACE(line);
    ReplayCamera cam;
    cam.reply = body;
    cam.status = status;
    auto r = dahua(cam).get("/cgi-bin/magicBox.cgi?action=getVendor");
    ASSERT_FALSE(r);
    // A non-200 reply keeps its status and raw body on the error.
    EXPECT_EQ(r.error().httpStatus, status);
    EXPECT_EQ(r.error().httpBody, body);
    // Served as HTTP 200, the same body must still be recognised as an error. Its message replaces
    // only the first CR LF with a space.
    cam.status = 200;
    r = dahua(cam).get("/cgi-bin/magicBox.cgi?action=getVendor");
    ASSERT_FALSE(r);
    std::string oneLine = body;
    if (size_t p = oneLine.find("\r\n"); p != std::string::npos) oneLine.replace(p, 2, " ");
    EXPECT_EQ(r.error().message, "camera answered: " + oneLine);
    ++seen;
  }
  // The sample file holds exactly three error bodies.
  EXPECT_EQ(seen, 3);
}

}  // namespace

/*
 * Tests kvLines and queryEscape directly and dahuaClient against CgiCamera, a local fake that
 * answers by request kind and records every target, so the exact paths and queries sent can be
 * compared.
 */
#include "clients/dahuacgi.h"

#include <gtest/gtest.h>

#include "clients/fakecam.h"

namespace {

TEST(Dahua, KvLines) {
  // Two keys survive: a later "a=2" replaces "a = 1", while "=skipped" and "no equals" are
  // dropped.
  auto kv = kvLines("a = 1\r\n=skipped\r\nno equals\nurl=x=y&z=w \r\na=2\n");
  EXPECT_EQ(kv.size(), 2u);
  EXPECT_EQ(kv["a"], "2");
  EXPECT_EQ(kv["url"], "x=y&z=w");
  EXPECT_EQ(queryEscape("a b&c=d/é"), "a+b%26c%3Dd%2F%C3%A9");
}

// A CGI camera: getConfig without DefaultInterface, vendor General, records requests.
struct CgiCamera : FakeCamera {
  std::vector<std::string> targets;
  // Starts without DefaultInterface, so the first SetIP must fall back to eth0 even though eth2 is
  // listed.
  std::string config = "table.Network.eth2.IPAddress=1.2.3.4\r\n";
  CgiCamera() {
    srv.Get(".*", [this](const httplib::Request& req, httplib::Response& res) {
      targets.push_back(req.target);
      if (req.target.find("getConfig") != std::string::npos) {
        res.set_content(config, "text/plain");
      } else if (req.target.find("getVendor") != std::string::npos) {
        res.set_content("vendor=GENERAL\r\n", "text/plain");
      } else if (req.target.find("getSystemInfo") != std::string::npos) {
        res.set_content("deviceType=IPC-X\r\nserialNumber=S1\r\n", "text/plain");
      } else if (req.target.find("getSoftwareVersion") != std::string::npos) {
        // The version request fails with 501 and an Error body, which Info must ignore.
        res.status = 501;
        res.set_content("Error\r\nNot Implemented!", "text/plain");
      } else {
        res.set_content("OK\r\n", "text/plain");
      }
    });
    start();
  }
};

TEST(Dahua, SettingsStringsAndPassword) {
  CgiCamera cam;
  auto c = newDahua("127.0.0.1", cam.port, "admin", "old pw");
  ASSERT_TRUE(c.SetIP("10.0.0.7", "255.255.255.0", ""));
  EXPECT_EQ(cam.targets.back(),
            "/cgi-bin/configManager.cgi?action=setConfig&Network.eth0.IPAddress=10.0.0.7&"
            "Network.eth0.SubnetMask=255.255.255.0&Network.eth0.DhcpEnable=false");
  // Changing the config between calls makes the same client pick eth2, and a non-empty gateway
  // adds DefaultGateway.
  cam.config = "table.Network.DefaultInterface=eth2\r\n";
  ASSERT_TRUE(c.SetIP("10.0.0.7", "255.255.255.0", "10.0.0.1"));
  EXPECT_EQ(cam.targets.back(),
            "/cgi-bin/configManager.cgi?action=setConfig&Network.eth2.IPAddress=10.0.0.7&"
            "Network.eth2.SubnetMask=255.255.255.0&Network.eth2.DhcpEnable=false&"
            "Network.eth2.DefaultGateway=10.0.0.1");

  // '&', '=' and spaces must be escaped in both passwords, and the client then holds the new one.
  ASSERT_TRUE(c.SetPassword("admin", "old pw", "n&w p=ss"));
  EXPECT_EQ(cam.targets.back(),
            "/cgi-bin/userManager.cgi?action=modifyPassword&name=admin&pwd=n%26w+p%3Dss"
            "&pwdOld=old+pw");
  EXPECT_EQ(c.web.pass(), "n&w p=ss");

  ASSERT_TRUE(c.SetTime());
  const std::string& t = cam.targets.back();
  ASSERT_TRUE(t.starts_with("/cgi-bin/global.cgi?action=setCurrentTime&time=")) << t;
  std::string when = t.substr(t.find("time=") + 5);
  // 23 is 10 date characters, one '+', and a time of three two-digit parts joined by two %3A.
  EXPECT_EQ(when.size(), 23u) << when;  // 2024-05-01+10%3A20%3A30
  EXPECT_EQ(when.substr(10, 1), "+");
  EXPECT_EQ(when.substr(13, 3), "%3A");

  auto info = c.Info();  // vendor General keeps Dahua; a failing version is ignored
  ASSERT_TRUE(info);
  EXPECT_EQ(info->Maker, "Dahua");
  EXPECT_EQ(info->Model, "IPC-X");
  EXPECT_EQ(info->Serial, "S1");
  EXPECT_EQ(info->Firmware, "");
  ASSERT_TRUE(c.Reboot());
  EXPECT_EQ(cam.targets.back(), "/cgi-bin/magicBox.cgi?action=reboot");
}

}  // namespace

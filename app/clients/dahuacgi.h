// dahuaClient configures a Dahua (or OEM) camera over its HTTP CGI interface on top of
// webClient: every request is a GET under /cgi-bin/ and every reply plain key=value
// lines. Device information, password, clock, static IPv4 address and reboot. One
// client per camera and task.
#pragma once

#include <map>
#include <string>
#include <string_view>

#include "clients/device_info.h"
#include "clients/httpc.h"
#include "util/error.h"

class dahuaClient {
 public:
  explicit dahuaClient(webClient web) : web(std::move(web)) {}

  // GETs a path with query; a reply that begins with "Error" is a failure.
  Result<std::string> get(std::string_view pathQuery);
  Result<DeviceInfo> Info();
  Status SetPassword(std::string_view user, std::string_view oldPass, std::string_view newPass);
  // Sets the PC's local time (the camera's zone is left alone).
  Status SetTime();
  // Static address on the default interface; an empty gateway is left unchanged.
  Status SetIP(std::string_view ip, std::string_view mask, std::string_view gateway);
  Status Reboot();

  webClient web;
};

dahuaClient newDahua(std::string host, int port, std::string user, std::string pass);

// The key=value lines of a reply; keys and values trimmed, a later key wins.
std::map<std::string, std::string> kvLines(std::string_view text);

// Form encoding of a query value: space as "+", everything but A-Z a-z 0-9 - _ . ~ as %XX.
std::string queryEscape(std::string_view s);

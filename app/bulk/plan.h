// Plan is one bulk change as the page posts it: the cameras (with their new addresses),
// the login, and which of the five actions to perform. Validate checks the whole plan
// before any camera is touched and answers the first problem with a sentence for the
// user; it also derives `prefix` and the default time zone.
#pragma once

#include <string>
#include <vector>

#include "clients/device_info.h"
#include "util/error.h"

struct PlanItem {
  int ID = 0;
  std::string NewIP;
};

struct Plan {
  std::vector<PlanItem> Items;
  Creds creds;
  bool InitUser = false;
  bool ChangePass = false;
  std::string NewPass;
  bool SetIP = false;
  std::string Mask;
  std::string Gateway;
  std::string DNS;
  bool SyncTime = false;
  std::string TZ;
  bool Reboot = false;
  int prefix = 0;  // set by Validate from Mask

  // Fills the plan from the apply request's JSON body; an error when it does not decode.
  static Result<Plan> fromJSON(const std::string& body);

  Status Validate();
};

// The time zone used when the plan asks for a clock sync without one.
inline constexpr char kDefaultTZ[] = "IST-5:30";

Status strongPassword(const std::string& pass);
// A dotted IPv4 address: four decimal numbers 0-255 without leading zeros, nothing else.
bool validIP(const std::string& text);
// True when the address lies in one of the PC's networks.
bool inLocalNet(const std::string& ip);
// `s` between double quotes with backslash escapes, as messages quote user input.
std::string quoteText(const std::string& s);

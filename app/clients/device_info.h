// What a camera reports about itself and the login used to reach it. Shared by every
// camera client and by the application's camera list.
#pragma once

#include <string>

// Four texts, each empty when the camera did not report it.
struct DeviceInfo {
  std::string Maker;
  std::string Model;
  std::string Firmware;
  std::string Serial;
};

// A camera login; an empty User means that no credentials are sent.
struct Creds {
  std::string User;
  std::string Pass;
};

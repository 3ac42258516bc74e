// brandClient is the one camera interface the login check and the apply job use: read
// device information, reboot, set the IPv4 configuration, change a password, set the
// clock. hikBrand, dahuaBrand and onvifBrand implement it over the ISAPI, CGI and SOAP
// clients; clientFor picks one from the camera's protocol. Also here: the texts the
// camera list shows for errors, login-failure recognition, protocol detection and the
// wait for a camera to come back.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "clients/device_info.h"
#include "shell/app.h"
#include "util/error.h"

struct CameraIdentity {
  DeviceInfo info;
  std::string mac;  // may be empty
};

// The reboot-required flag beside an error; a partial error (Error::partial) means the
// address changed but some settings did not.
struct SetIPResult {
  bool reboot = false;
  std::optional<Error> error;
};

class brandClient {
 public:
  virtual ~brandClient() = default;
  virtual Result<CameraIdentity> Info() = 0;
  virtual Status Reboot() = 0;
  virtual SetIPResult SetIP(const std::string& ip, const std::string& mask, int prefix,
                            const std::string& gateway, const std::string& dns) = 0;
  virtual Status SetPassword(const std::string& user, const std::string& oldPass,
                             const std::string& newPass) = 0;
  virtual Status SetTime(const std::string& zone) = 0;
};

// The interface for the camera's Proto, talking to `ip` (its current or its new address).
std::unique_ptr<brandClient> clientFor(const Camera& cam, const std::string& ip,
                                       const std::string& user, const std::string& pass);

// A 401 or 403 reply anywhere in the error's chain.
bool isAuthErr(const Error& err);
// isAuthErr, or a SOAP fault that says the sender is not authorised.
bool authFailed(const Error& err);
// The text the camera list shows for an error.
std::string friendly(const Error& err);
// "hik", "dahua" or "onvif" from a maker name.
std::string protoFromMaker(std::string_view maker);

struct ProtoGuess {
  std::string proto;  // "hik", "dahua" or "onvif"
  std::string hint;   // activation hint: "yes", "no" or ""
};
// Tells Hikvision, Dahua and other cameras apart by their web servers, without a login.
ProtoGuess detectProto(const std::string& ip, int port);
// True when the camera's port accepts a connection within `limit`.
bool waitReachable(const std::string& ip, int port, std::chrono::milliseconds limit);

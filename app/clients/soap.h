// soapClient talks to one camera's ONVIF device-management service: SOAP 1.2 envelopes
// POSTed to the device-service URL, a WS-Security UsernameToken stamped with the camera's
// own clock, an HTTP digest fallback when the camera asks for it, SOAP faults as
// Error::soapFault (Error::soap.notAuthorized() tells a login failure). Redirects are
// followed (at most 10); replies are capped at 4 MiB. Not thread-safe: the clock offset,
// the digest challenge and its nonce count change as it works.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "clients/device_info.h"
#include "clients/httpc.h"
#include "util/error.h"

class soapClient {
 public:
  soapClient(std::string endpoint, Creds creds, std::chrono::milliseconds timeout);

  // One request: `body` is the content of the SOAP Body; `auth` adds the WS-Security
  // header (and allows the digest fallback). Returns the reply text.
  Result<std::string> call(std::string_view action, std::string_view body, bool auth);
  // The SOAP Header with a fresh nonce and creation time; "" when the user is empty.
  std::string securityHeader();
  // The HTTP digest Authorization value (always MD5) for the held challenge.
  std::string digestHeader(std::string_view method, std::string_view uri);

  // Reads the camera's clock (no login) and keeps its offset from the PC's clock.
  Status SyncClock();
  Result<DeviceInfo> GetDeviceInformation(bool auth);
  Status CreateUser(std::string_view user, std::string_view pass);
  Status SetUserPassword(std::string_view user, std::string_view pass);
  struct Interface {
    std::string token;
    std::string mac;  // upper case
  };
  Result<Interface> GetInterfaceToken();
  // True when the camera says it must reboot for the address to take effect.
  Result<bool> SetIP(std::string_view token, std::string_view ip, int prefix);
  Status SetGateway(std::string_view gateway);
  Status SetDNS(std::string_view server);
  // Sets the PC's UTC time and the zone text; the clock offset returns to 0.
  Status SetClock(std::string_view tz);
  Status Reboot();

  // Camera clock minus PC clock.
  // A changed password: later requests log in with it.
  void setPassword(std::string pass) { creds_.Pass = std::move(pass); }
  std::chrono::system_clock::duration offset() const { return offset_; }
  const std::optional<digestState>& digest() const { return digest_; }

 private:
  Result<HttpReply> send(std::string_view action, std::string_view body, bool auth);

  std::string endpoint_;
  Creds creds_;
  std::chrono::milliseconds timeout_;
  std::chrono::system_clock::duration offset_{};
  std::optional<digestState> digest_;
};

soapClient newSoapClient(std::string endpoint, Creds creds, std::chrono::milliseconds timeout);

// The creation-time text of a UsernameToken: UTC, milliseconds, "Z"
// (2024-05-01T10:20:30.123Z).
std::string soapTimestamp(std::chrono::system_clock::time_point t);

// hikClient configures a Hikvision (or OEM) camera over ISAPI, XML over HTTP, on top of
// webClient: activation of a factory-new camera (RSA/AES challenge), device
// information, password, static IPv4 address, clock and reboot. Writes are PUTs whose
// XML status reply becomes an error meant for the user (hikStatusErr). One client per
// camera and task.
#pragma once

#include <string>
#include <string_view>

#include "clients/device_info.h"
#include "clients/httpc.h"
#include "util/crypto.h"
#include "util/error.h"

class hikClient {
 public:
  explicit hikClient(webClient web) : web(std::move(web)) {}

  // PUTs an XML document; the value is the camera's reboot-required flag.
  Result<bool> put(std::string_view path, std::string_view xml);
  // Asks, without credentials, whether the camera has been activated.
  Result<bool> Activated();
  // Gives a factory-new camera its first admin password (credential-less exchange).
  Status Activate(std::string_view password);
  struct Identity {
    DeviceInfo info;
    std::string mac;  // upper case, ":" separated
  };
  Result<Identity> Info();
  // The camera's id for `user` (case ignored); "1" when unknown.
  std::string userID(std::string_view user);
  Status SetPassword(std::string_view user, std::string_view oldPass, std::string_view newPass);
  // The id of the first network interface; "1" when unknown.
  std::string ifaceID();
  // Read-modify-write of the interface's IP configuration; gateway and DNS may be empty.
  Result<bool> SetIP(std::string_view ip, std::string_view mask, std::string_view gateway,
                     std::string_view dns);
  Status SetTime(std::string_view tz);
  Status Reboot();

  webClient web;
};

hikClient newHik(std::string host, int port, std::string user, std::string pass);

// Judges a ResponseStatus reply: the value is the reboot-required flag (status code 7).
Result<bool> hikStatusErr(std::string_view xml);

// The `password` text of the activation: the challenge key decrypted with `key`, then
// the password encrypted with it (see aesECBHex), in Base64.
Result<std::string> hikActivationPassword(const RsaKey& key, std::string_view challenge,
                                          std::string_view password);

// AES-ECB of `data` zero-padded to whole blocks (empty data is one zero block), as
// upper-case hexadecimal; "" when the key is not a valid AES key.
std::string aesECBHex(std::string_view key, std::string_view data);

// Replaces the text of the first <name>text</name> (no prefix, no attributes, text
// without "<") by `value`, inserted verbatim; unchanged when there is none.
std::string setTagOnce(std::string_view xml, std::string_view name, std::string_view value);
// Sets <outer><inner>value</inner> (whitespace allowed between the two start tags), or
// inserts such an element before the last </IPAddress>; unchanged when neither works.
std::string setNested(std::string_view xml, std::string_view outer, std::string_view inner,
                      std::string_view value);
// A POSIX-style zone (IST-5:30) in ISAPI form (CST-5:30:00).
std::string hikTZ(std::string_view tz);

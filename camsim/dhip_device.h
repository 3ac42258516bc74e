// The device side of DHIP's addressed methods (everything but DHDiscover.search): the
// reply object a camera sends, or null when the camera stays silent.
//
// - "Security.getEncryptInfo" → "client.notifyEncryptInfo": the camera's RSA key (made on
//   the first request and kept) as "N:<hex>,E:010001" or PEM, its cipher capability list,
//   AESPadding/asymmetric and, when configured, SecurityBaselineVersion.
// - "DevInit.account" → "client.notifyDevInit": decrypts the envelope (salt: RSA PKCS #1
//   v1.5, or OAEP for ROAE; content: RPAC-256/AES-256 AES-256-CBC with the IV of sixteen
//   '0' characters, AES-128/AES ECB, ROAE-256 AES-256-ECB; zero padding) and sets the
//   admin password, or refuses a weak one with params.result false.
// - "DHDiscover.setConfig" → "client.notifyCfgChange": an empty password gets the login
//   challenge (error 268632079, realm and random); the digest is
//   MD5(user:random:MD5(user:realm:password)) in upper-case hex; a wrong one gets 268632085,
//   a locked account 268632081 with RmLock/RmLogin. A good one moves the camera like a
//   SADP update does.
#pragma once

#include "fleet.h"

#include <nlohmann/json.hpp>

#include <string>

namespace camsim {

// Call with fleet.mu held; may change `cam`.
nlohmann::json dhipDeviceCall(Fleet& fleet, Camera& cam, const std::string& method,
                              const nlohmann::json& params);

}  // namespace camsim

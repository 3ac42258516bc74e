// Dahua device initialisation and network setting over DHIP, addressed by MAC through the
// multicast exchange of dhip.h, for devices the PC may not reach over HTTP.
//
// DhipInitialize gives a factory-new device its first "admin" password: the device hands
// out its RSA key and cipher list, and the account data travels in an envelope (AES with a
// fresh decimal-digit key, the key itself RSA PKCS #1 v1.5 encrypted to the device).
// DhipSetNetwork sets address, mask and gateway (DHCP off), answering the device's login
// challenge with the Dahua digest when it asks for one. Both return success or an error
// whose message is fit to show the user; nothing is kept between calls.
#pragma once

#include <cstddef>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "discovery/dhip.h"
#include "util/crypto.h"
#include "util/error.h"

// The envelope's CBC initialisation vector: sixteen ASCII '0' characters (bytes 0x30).
// The devices use the same fixed value; it is never sent.
inline constexpr std::string_view kDahuaEnvelopeIV = "0000000000000000";

// The encryption chosen for one device.
struct dahuaCrypto {
  RsaKey pub;          // the device's key
  std::string cipher;  // name sent in the envelope: ROAE-256, RPAC-256, AES-256, AES-128, AES
  size_t keyLen = 16;  // symmetric key length in bytes: 16 or 32

  // {"cipher", "content", "salt"} for `payload`: content is base64 of the AES encryption
  // of the payload's compact JSON, zero-padded to 16 bytes (ECB for "AES-128" and "AES",
  // CBC with kDahuaEnvelopeIV otherwise); salt is upper-case hex of the RSA-encrypted key.
  // A new key is made for every envelope.
  Result<nlohmann::json> envelope(const nlohmann::json& payload) const;
};

// The device's "pub" member: PEM (PKIX or PKCS #1), "N:<hex>,E:<hex>" text, or base64 of
// a PKIX key. Errors: "camera sent no encryption key", "camera key is malformed",
// "camera key is incomplete", "camera key format is not supported".
Result<RsaKey> parseDahuaPub(const nlohmann::json& pub);

// The key and cipher from a Security.getEncryptInfo reply (its "params", or the reply
// itself). RPAC is preferred whenever it is offered.
Result<dahuaCrypto> dahuaCryptoFrom(const nlohmann::json& reply);

// MD5 of `text` as 32 upper-case hexadecimal digits.
std::string md5Upper(std::string_view text);

// Sets the "admin" password of the uninitialised device with `mac`.
Status DhipInitialize(std::string_view mac, std::string_view password,
                      const Transport& via = dhipTransport());

// Sets the IPv4 address, mask and gateway (DHCP off) of the device with `device.MAC`;
// `user` and `password` are the login valid on the device.
Status DhipSetNetwork(const dhipDevice& device, std::string_view user, std::string_view password,
                      std::string_view ip, std::string_view mask, std::string_view gateway,
                      const Transport& via = dhipTransport());

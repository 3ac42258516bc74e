// The cryptography the simulated firmware needs, over OpenSSL: digests as hex, Base64,
// hex codecs, the Hikvision activation (RSA PKCS #1 v1.5 encryption to the client's
// modulus, AES-128-ECB decryption) and the Dahua initialisation (an RSA key pair of the
// device, AES decryption of the client's envelope).
#pragma once

#include <openssl/types.h>

#include <memory>
#include <optional>
#include <string>

namespace camsim {

std::string md5Hex(const std::string& s);
std::string sha256Hex(const std::string& s);
std::string sha1Raw(const std::string& s);
std::string base64Encode(const std::string& raw);
std::optional<std::string> base64Decode(const std::string& text);
std::string hexEncode(const std::string& raw, bool upper = false);
std::optional<std::string> hexDecode(const std::string& hex);
std::string randomBytes(size_t n);

// RSA PKCS #1 v1.5 encryption to the public key (modulus given as big-endian bytes,
// exponent 65537). nullopt when the modulus is unusable.
std::optional<std::string> rsaEncryptToModulus(const std::string& modulus, const std::string& plain);

// AES in ECB (iv empty) or CBC mode, no padding removal; nullopt on a bad key/length.
std::optional<std::string> aesDecrypt(const std::string& key, const std::string& iv, const std::string& data);

// A device's RSA key pair for the DHIP initialisation.
class RsaKeyPair {
 public:
  RsaKeyPair();  // 1024 bits, exponent 65537
  ~RsaKeyPair();
  std::string modulusHex() const;  // upper case
  std::string publicPEM() const;
  std::optional<std::string> decryptPKCS1(const std::string& data) const;
  std::optional<std::string> decryptOAEP(const std::string& data) const;

 private:
  EVP_PKEY* key_ = nullptr;
};

}  // namespace camsim

// Thin wrappers over OpenSSL 3 EVP for the camera protocols: message digests, Base64 and
// hexadecimal codecs, AES (ECB/CBC, key size taken from the key) and RSA (key generation,
// PKCS #1 v1.5 encryption and decryption, public keys from PEM, DER or modulus+exponent).
// Byte strings are std::string. Nothing here throws; failures come back as Error values.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "util/error.h"

enum class Hash { kMD5, kSHA1, kSHA256 };

// The raw digest of `data`.
std::string hashRaw(Hash alg, std::string_view data);
// The digest of `data` as lower-case hexadecimal text.
std::string hashHex(Hash alg, std::string_view data);

// Standard Base64 with padding.
std::string base64Encode(std::string_view bytes);
// Decodes standard padded Base64; line breaks are ignored. nullopt when malformed.
std::optional<std::string> base64Decode(std::string_view text);

// Upper-case hexadecimal digits, two per byte (hexLower is in util/text.h).
std::string hexUpper(std::string_view bytes);
// Decodes an even number of hexadecimal digits of either case; nullopt otherwise.
std::optional<std::string> hexDecode(std::string_view text);

enum class AesMode { kECB, kCBC };
enum class AesPadding { kNone, kPKCS7 };

// AES with the key's size (16, 24 or 32 bytes). `iv` is used by CBC only and must be 16
// bytes there. With AesPadding::kNone the data must be a multiple of 16 bytes (use
// zeroPad first where a protocol pads with zeros).
Result<std::string> aesEncrypt(AesMode mode, std::string_view key, std::string_view iv,
                               std::string_view data, AesPadding padding = AesPadding::kNone);
Result<std::string> aesDecrypt(AesMode mode, std::string_view key, std::string_view iv,
                               std::string_view data, AesPadding padding = AesPadding::kNone);
// `data` followed by zero bytes up to the next multiple of `block`; unchanged when it is
// already a multiple (an empty input stays empty).
std::string zeroPad(std::string_view data, size_t block = 16);

// An RSA key (private or public only), owning its OpenSSL object. Movable, not copyable.
class RsaKey {
 public:
  RsaKey() = default;
  explicit RsaKey(void* evpPkey);  // takes ownership of an EVP_PKEY*
  bool valid() const { return pkey_ != nullptr; }
  void* evp() const { return pkey_.get(); }
  // The modulus as big-endian bytes without leading zeros.
  std::string modulus() const;

 private:
  struct Free {
    void operator()(void* p) const;
  };
  std::unique_ptr<void, Free> pkey_;
};

// A new key pair with public exponent 65537.
Result<RsaKey> rsaGenerate(int bits);
// A public key from PEM text ("PUBLIC KEY" or "RSA PUBLIC KEY").
Result<RsaKey> rsaPublicFromPEM(std::string_view pem);
// A public key from DER bytes: PKIX SubjectPublicKeyInfo or PKCS #1 RSAPublicKey.
Result<RsaKey> rsaPublicFromDER(std::string_view der);
// A public key from big-endian modulus and exponent bytes.
Result<RsaKey> rsaPublicFromParts(std::string_view modulus, std::string_view exponent);
// RSA PKCS #1 v1.5 encryption with the public part of `key`.
Result<std::string> rsaEncryptPKCS1(const RsaKey& key, std::string_view plain);
// RSA PKCS #1 v1.5 decryption with a private key.
Result<std::string> rsaDecryptPKCS1(const RsaKey& key, std::string_view cipher);

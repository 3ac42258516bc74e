/*
 * Implements the digest, Base64, hex, AES and RSA helpers over OpenSSL EVP. Each OpenSSL object is
 * held in a unique_ptr with a deleter or freed before return, so every early failure path releases
 * it. AES checks key, IV and length itself before touching OpenSSL, so the common misuses get
 * specific messages. RSA keys travel as RsaKey, which owns the EVP_PKEY; the decode, build and
 * generate functions hand their new key to it. encrypt and decrypt only borrow it through evp().
 */
#include "util/crypto.h"

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/decoder.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>
#include <openssl/rsa.h>

namespace {

// Views the same bytes as unsigned char for OpenSSL's signatures, without copying.
const unsigned char* u8(std::string_view s) {
  return reinterpret_cast<const unsigned char*>(s.data());
}

struct CipherCtxFree {
  void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }
};
struct PkeyCtxFree {
  void operator()(EVP_PKEY_CTX* c) const { EVP_PKEY_CTX_free(c); }
};
using PkeyCtx = std::unique_ptr<EVP_PKEY_CTX, PkeyCtxFree>;

// The return after the switch covers values outside the enumerators.
const EVP_MD* mdFor(Hash alg) {
  switch (alg) {
    case Hash::kMD5: return EVP_md5();
    case Hash::kSHA1: return EVP_sha1();
    case Hash::kSHA256: return EVP_sha256();
  }
  return EVP_sha256();
}

// The key length alone picks the AES variant, e.g. 24 bytes with CBC gives AES-192-CBC. Any other
// length gives nullptr, which aesRun turns into a key-size error.
const EVP_CIPHER* cipherFor(AesMode mode, size_t keyLen) {
  bool ecb = mode == AesMode::kECB;
  switch (keyLen) {
    case 16: return ecb ? EVP_aes_128_ecb() : EVP_aes_128_cbc();
    case 24: return ecb ? EVP_aes_192_ecb() : EVP_aes_192_cbc();
    case 32: return ecb ? EVP_aes_256_ecb() : EVP_aes_256_cbc();
    default: return nullptr;
  }
}

Result<std::string> aesRun(bool encrypt, AesMode mode, std::string_view key,
                           std::string_view iv, std::string_view data, AesPadding padding) {
  const EVP_CIPHER* cipher = cipherFor(mode, key.size());
  if (cipher == nullptr) return fail("AES key must be 16, 24 or 32 bytes");
  // ECB ignores the IV, so only CBC checks it; an empty IV is fine for ECB.
  if (mode == AesMode::kCBC && iv.size() != 16) return fail("AES-CBC needs a 16-byte IV");
  // Without padding, OpenSSL would fail only at the final step, so a partial block is refused up
  // front.
  if (padding == AesPadding::kNone && data.size() % 16 != 0) {
    return fail("AES data is not a multiple of the block size");
  }
  std::unique_ptr<EVP_CIPHER_CTX, CipherCtxFree> ctx(EVP_CIPHER_CTX_new());
  if (!ctx || EVP_CipherInit_ex(ctx.get(), cipher, nullptr, u8(key),
                                mode == AesMode::kCBC ? u8(iv) : nullptr,
                                encrypt ? 1 : 0) != 1) {
    return fail("AES initialisation failed");
  }
  // With PKCS #7, encryption adds 1 to 16 bytes and decryption checks and strips them. With
  // padding off, the output length equals the input length.
  EVP_CIPHER_CTX_set_padding(ctx.get(), padding == AesPadding::kPKCS7 ? 1 : 0);
  // 32 spare bytes cover the at most one extra block that padding adds, e.g. 5 bytes in gives 16
  // out.
  std::string out(data.size() + 32, '\0');
  int n = 0;
  int tail = 0;
  auto* o = reinterpret_cast<unsigned char*>(out.data());
  if (EVP_CipherUpdate(ctx.get(), o, &n, u8(data), static_cast<int>(data.size())) != 1 ||
      EVP_CipherFinal_ex(ctx.get(), o + n, &tail) != 1) {
    return fail(encrypt ? "AES encryption failed" : "AES decryption failed");
  }
  // n bytes come from Update and tail from Final, so the string shrinks to what was actually
  // produced.
  out.resize(static_cast<size_t>(n + tail));
  return out;
}

// Returns -1 for any non-hex character, which hexDecode treats as malformed.
int hexVal(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

Result<RsaKey> decodePublic(std::string_view bytes, const char* inputType) {
  EVP_PKEY* pkey = nullptr;
  // The structure argument is nullptr, so either SubjectPublicKeyInfo or PKCS #1 RSAPublicKey is
  // accepted for the given PEM or DER input type.
  OSSL_DECODER_CTX* dctx = OSSL_DECODER_CTX_new_for_pkey(
      &pkey, inputType, nullptr, "RSA", EVP_PKEY_PUBLIC_KEY, nullptr, nullptr);
  if (dctx == nullptr) return fail("RSA decoder unavailable");
  const unsigned char* p = u8(bytes);
  size_t len = bytes.size();
  int ok = OSSL_DECODER_from_data(dctx, &p, &len);
  // The decoder context is freed whether or not decoding succeeded. On success the new EVP_PKEY
  // passes to RsaKey.
  OSSL_DECODER_CTX_free(dctx);
  if (ok != 1 || pkey == nullptr) return fail("not an RSA public key");
  return RsaKey(pkey);
}

// Shared by encryption and decryption. Padding is fixed to PKCS #1 v1.5 right after init, before
// any data is processed.
Result<std::string> rsaCrypt(bool encrypt, const RsaKey& key, std::string_view in) {
  if (!key.valid()) return fail("no RSA key");
  PkeyCtx ctx(EVP_PKEY_CTX_new_from_pkey(nullptr, static_cast<EVP_PKEY*>(key.evp()), nullptr));
  if (!ctx) return fail("RSA context failed");
  int ok = encrypt ? EVP_PKEY_encrypt_init(ctx.get()) : EVP_PKEY_decrypt_init(ctx.get());
  if (ok != 1 || EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PADDING) != 1) {
    return fail("RSA context failed");
  }
  size_t outLen = 0;
  auto run = [&](unsigned char* out) {
    return encrypt ? EVP_PKEY_encrypt(ctx.get(), out, &outLen, u8(in), in.size())
                   : EVP_PKEY_decrypt(ctx.get(), out, &outLen, u8(in), in.size());
  };
  // The first call with a null buffer only reports the maximum output size. The second call writes
  // the data and sets outLen to the real length, which can be shorter when decrypting.
  if (run(nullptr) != 1) return fail(encrypt ? "RSA encryption failed" : "RSA decryption failed");
  std::string out(outLen, '\0');
  if (run(reinterpret_cast<unsigned char*>(out.data())) != 1) {
    return fail(encrypt ? "RSA encryption failed" : "RSA decryption failed");
  }
  out.resize(outLen);
  return out;
}

}  // namespace

std::string hashRaw(Hash alg, std::string_view data) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  // A failed digest gives an empty string. Otherwise the length follows the algorithm, e.g. 20
  // bytes for SHA-1.
  if (EVP_Digest(data.data(), data.size(), md, &len, mdFor(alg), nullptr) != 1) return {};
  return std::string(reinterpret_cast<char*>(md), len);
}

std::string hashHex(Hash alg, std::string_view data) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string raw = hashRaw(alg, data);
  std::string out;
  out.reserve(raw.size() * 2);
  for (unsigned char b : raw) {
    // High nibble first, so byte 0xab becomes "ab".
    out += kDigits[b >> 4];
    out += kDigits[b & 0x0F];
  }
  return out;
}

std::string base64Encode(std::string_view bytes) {
  // EVP_EncodeBlock writes 4 characters per 3 bytes, rounded up, plus a terminating NUL, hence the
  // +1. For example, 4 bytes need 8 characters and a 9-byte buffer, and the resize drops the NUL.
  std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), u8(bytes),
                          static_cast<int>(bytes.size()));
  out.resize(n < 0 ? 0 : static_cast<size_t>(n));
  return out;
}

std::optional<std::string> base64Decode(std::string_view text) {
  std::string clean;
  clean.reserve(text.size());
  for (char c : text) {
    if (c != '\r' && c != '\n') clean += c;
  }
  // With CR/LF removed, a valid text has a multiple of 4 characters; "Zm9" fails here.
  if (clean.size() % 4 != 0) return std::nullopt;
  size_t pad = 0;
  for (size_t i = 0; i < clean.size(); ++i) {
    char c = clean[i];
    bool alpha = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                 c == '+' || c == '/';
    if (c == '=') {
      // "Z===" fails here because its first '=' is three places from the end.
      if (i + 2 < clean.size()) return std::nullopt;  // padding only in the last two places
      ++pad;
    } else if (!alpha || pad > 0) {
      return std::nullopt;
    }
  }
  // EVP_DecodeBlock does not drop padding; it yields 3 bytes per 4 characters. "Zm9vYg==" decodes
  // to 6 bytes, and subtracting pad 2 leaves "foob".
  std::string out(clean.size() / 4 * 3, '\0');
  int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()), u8(clean),
                          static_cast<int>(clean.size()));
  if (n < 0) return std::nullopt;
  out.resize(static_cast<size_t>(n) - pad);
  return out;
}

std::string hexUpper(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (unsigned char b : bytes) {
    out += kDigits[b >> 4];
    out += kDigits[b & 0x0F];
  }
  return out;
}

std::optional<std::string> hexDecode(std::string_view text) {
  // Odd length is refused before reading, so text[i + 1] always exists.
  if (text.size() % 2 != 0) return std::nullopt;
  std::string out;
  out.reserve(text.size() / 2);
  for (size_t i = 0; i < text.size(); i += 2) {
    int hi = hexVal(text[i]);
    int lo = hexVal(text[i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    // Two digits per byte, high first: "aB" gives 0xAB.
    out += static_cast<char>(hi << 4 | lo);
  }
  return out;
}

Result<std::string> aesEncrypt(AesMode mode, std::string_view key, std::string_view iv,
                               std::string_view data, AesPadding padding) {
  return aesRun(true, mode, key, iv, data, padding);
}

Result<std::string> aesDecrypt(AesMode mode, std::string_view key, std::string_view iv,
                               std::string_view data, AesPadding padding) {
  return aesRun(false, mode, key, iv, data, padding);
}

std::string zeroPad(std::string_view data, size_t block) {
  std::string out(data);
  // Block 0 leaves the data unchanged. With block 16, 3 bytes grow to 16, while 16 bytes stay 16.
  if (block > 0 && out.size() % block != 0) out.resize(out.size() + block - out.size() % block);
  return out;
}

// Takes ownership; Free releases the key when the RsaKey is destroyed.
RsaKey::RsaKey(void* evpPkey) : pkey_(evpPkey) {}

void RsaKey::Free::operator()(void* p) const { EVP_PKEY_free(static_cast<EVP_PKEY*>(p)); }

// BN_num_bytes gives the minimal big-endian length, e.g. 128 bytes for a 1024-bit key. An invalid
// key gives an empty string.
std::string RsaKey::modulus() const {
  BIGNUM* n = nullptr;
  if (!valid() ||
      EVP_PKEY_get_bn_param(static_cast<EVP_PKEY*>(evp()), OSSL_PKEY_PARAM_RSA_N, &n) != 1) {
    return {};
  }
  std::string out(static_cast<size_t>(BN_num_bytes(n)), '\0');
  BN_bn2bin(n, reinterpret_cast<unsigned char*>(out.data()));
  BN_free(n);
  return out;
}

Result<RsaKey> rsaGenerate(int bits) {
  PkeyCtx ctx(EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr));
  EVP_PKEY* pkey = nullptr;
  // The steps short-circuit in order, and PkeyCtx frees the context on every path.
  if (!ctx || EVP_PKEY_keygen_init(ctx.get()) != 1 ||
      EVP_PKEY_CTX_set_rsa_keygen_bits(ctx.get(), bits) != 1 ||
      EVP_PKEY_generate(ctx.get(), &pkey) != 1) {
    return fail("RSA key generation failed");
  }
  return RsaKey(pkey);
}

Result<RsaKey> rsaPublicFromPEM(std::string_view pem) { return decodePublic(pem, "PEM"); }

Result<RsaKey> rsaPublicFromDER(std::string_view der) { return decodePublic(der, "DER"); }

// The assignment inside the condition runs only if every earlier step succeeded, so params stays
// nullptr otherwise. The frees below run on both paths, and a zero modulus is refused.
Result<RsaKey> rsaPublicFromParts(std::string_view modulus, std::string_view exponent) {
  BIGNUM* n = BN_bin2bn(u8(modulus), static_cast<int>(modulus.size()), nullptr);
  BIGNUM* e = BN_bin2bn(u8(exponent), static_cast<int>(exponent.size()), nullptr);
  OSSL_PARAM_BLD* bld = OSSL_PARAM_BLD_new();
  OSSL_PARAM* params = nullptr;
  EVP_PKEY* pkey = nullptr;
  bool ok = n != nullptr && e != nullptr && bld != nullptr && !BN_is_zero(n) &&
            OSSL_PARAM_BLD_push_BN(bld, OSSL_PKEY_PARAM_RSA_N, n) == 1 &&
            OSSL_PARAM_BLD_push_BN(bld, OSSL_PKEY_PARAM_RSA_E, e) == 1 &&
            (params = OSSL_PARAM_BLD_to_param(bld)) != nullptr;
  if (ok) {
    // Builds the public key from the collected N and E parameters.
    PkeyCtx ctx(EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr));
    ok = ctx && EVP_PKEY_fromdata_init(ctx.get()) == 1 &&
         EVP_PKEY_fromdata(ctx.get(), &pkey, EVP_PKEY_PUBLIC_KEY, params) == 1;
  }
  OSSL_PARAM_free(params);
  OSSL_PARAM_BLD_free(bld);
  BN_free(n);
  BN_free(e);
  if (!ok || pkey == nullptr) return fail("not an RSA public key");
  return RsaKey(pkey);
}

Result<std::string> rsaEncryptPKCS1(const RsaKey& key, std::string_view plain) {
  return rsaCrypt(true, key, plain);
}

Result<std::string> rsaDecryptPKCS1(const RsaKey& key, std::string_view cipher) {
  return rsaCrypt(false, key, cipher);
}

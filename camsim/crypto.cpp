/*
 * Thin wrappers over OpenSSL's EVP interface for the simulated firmware. digest feeds the hex and
 * raw hash helpers. pkeyCrypt is the one RSA path, shared by encryption to a client modulus and by
 * both RsaKeyPair decryptions. Every OpenSSL object is freed in the function that made it, and
 * failures come back as nullopt or an empty string, not exceptions. RsaKeyPair owns its EVP_PKEY
 * for its lifetime.
 */
#include "crypto.h"

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/rsa.h>

#include <cctype>
#include <vector>

namespace camsim {

namespace {

std::string digest(const EVP_MD* md, const std::string& s) {
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned len = 0;
  EVP_Digest(s.data(), s.size(), out, &len, md, nullptr);
  return std::string(reinterpret_cast<char*>(out), len);
}

// Serves both directions: encrypt selects the init and crypt calls, and padding is set before any
// data is processed.
std::optional<std::string> pkeyCrypt(EVP_PKEY* key, bool encrypt, int padding, const std::string& in) {
  EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(key, nullptr);
  if (!ctx) return std::nullopt;
  std::optional<std::string> result;
  if ((encrypt ? EVP_PKEY_encrypt_init(ctx) : EVP_PKEY_decrypt_init(ctx)) > 0 &&
      EVP_PKEY_CTX_set_rsa_padding(ctx, padding) > 0) {
    auto* src = reinterpret_cast<const unsigned char*>(in.data());
    size_t len = 0;
    // The first call passes a null output to learn the maximum length; the second writes, and
    // resize trims to the length actually produced.
    int ok = encrypt ? EVP_PKEY_encrypt(ctx, nullptr, &len, src, in.size())
                     : EVP_PKEY_decrypt(ctx, nullptr, &len, src, in.size());
    if (ok > 0) {
      std::string out(len, '\0');
      auto* dst = reinterpret_cast<unsigned char*>(out.data());
      ok = encrypt ? EVP_PKEY_encrypt(ctx, dst, &len, src, in.size()) : EVP_PKEY_decrypt(ctx, dst, &len, src, in.size());
      if (ok > 0) {
        out.resize(len);
        result = out;
      }
    }
  }
  EVP_PKEY_CTX_free(ctx);
  return result;
}

}  // namespace

std::string md5Hex(const std::string& s) { return hexEncode(digest(EVP_md5(), s)); }
std::string sha256Hex(const std::string& s) { return hexEncode(digest(EVP_sha256(), s)); }
std::string sha1Raw(const std::string& s) { return digest(EVP_sha1(), s); }

std::string base64Encode(const std::string& raw) {
  // Four characters per started 3-byte group, plus one for the terminator EVP_EncodeBlock writes;
  // resizing to the returned count removes it.
  std::string out(4 * ((raw.size() + 2) / 3) + 1, '\0');
  int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                          reinterpret_cast<const unsigned char*>(raw.data()), static_cast<int>(raw.size()));
  out.resize(static_cast<size_t>(n));
  return out;
}

std::optional<std::string> base64Decode(const std::string& text) {
  std::string t;
  for (char c : text)
    if (!std::isspace(static_cast<unsigned char>(c))) t += c;
  // White space is removed first, so wrapped Base64 is accepted; only a length that is a multiple
  // of 4 remains valid.
  if (t.size() % 4 != 0) return std::nullopt;
  if (t.empty()) return std::string();
  std::string out(t.size() / 4 * 3, '\0');
  int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()), reinterpret_cast<const unsigned char*>(t.data()),
                          static_cast<int>(t.size()));
  if (n < 0) return std::nullopt;
  size_t pad = 0;
  if (t.back() == '=') ++pad;
  if (t.size() > 1 && t[t.size() - 2] == '=') ++pad;
  // EVP_DecodeBlock counts padding as zero bytes of output. Example: "QQ==" returns 3 with pad 2,
  // leaving one byte.
  out.resize(static_cast<size_t>(n) - pad);
  return out;
}

std::string hexEncode(const std::string& raw, bool upper) {
  const char* digits = upper ? "0123456789ABCDEF" : "0123456789abcdef";
  std::string out;
  for (unsigned char c : raw) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

std::optional<std::string> hexDecode(const std::string& hex) {
  if (hex.size() % 2 != 0) return std::nullopt;
  std::string out;
  for (size_t i = 0; i < hex.size(); i += 2) {
    if (!std::isxdigit(static_cast<unsigned char>(hex[i])) || !std::isxdigit(static_cast<unsigned char>(hex[i + 1])))
      return std::nullopt;
    // Both characters were checked as hex digits, so stoi always reads one byte value from 0 to
    // 255.
    out += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
  }
  return out;
}

std::string randomBytes(size_t n) {
  std::string out(n, '\0');
  RAND_bytes(reinterpret_cast<unsigned char*>(out.data()), static_cast<int>(n));
  return out;
}

std::optional<std::string> rsaEncryptToModulus(const std::string& modulus, const std::string& plain) {
  BIGNUM* n = BN_bin2bn(reinterpret_cast<const unsigned char*>(modulus.data()), static_cast<int>(modulus.size()), nullptr);
  BIGNUM* e = BN_new();
  BN_set_word(e, 65537);
  OSSL_PARAM_BLD* bld = OSSL_PARAM_BLD_new();
  OSSL_PARAM_BLD_push_BN(bld, OSSL_PKEY_PARAM_RSA_N, n);
  OSSL_PARAM_BLD_push_BN(bld, OSSL_PKEY_PARAM_RSA_E, e);
  OSSL_PARAM* params = OSSL_PARAM_BLD_to_param(bld);
  EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr);
  EVP_PKEY* key = nullptr;
  std::optional<std::string> out;
  // The key is built before the size check, but a modulus under 512 bits is refused without
  // encrypting. Every object is freed below whether or not encryption ran.
  if (params && ctx && EVP_PKEY_fromdata_init(ctx) > 0 && EVP_PKEY_fromdata(ctx, &key, EVP_PKEY_PUBLIC_KEY, params) > 0 &&
      BN_num_bits(n) >= 512)
    out = pkeyCrypt(key, true, RSA_PKCS1_PADDING, plain);
  EVP_PKEY_free(key);
  EVP_PKEY_CTX_free(ctx);
  OSSL_PARAM_free(params);
  OSSL_PARAM_BLD_free(bld);
  BN_free(n);
  BN_free(e);
  return out;
}

std::optional<std::string> aesDecrypt(const std::string& key, const std::string& iv, const std::string& data) {
  const EVP_CIPHER* cipher = nullptr;
  bool cbc = !iv.empty();
  // The key length picks AES-128, -192 or -256; an empty iv picks ECB, otherwise CBC with a
  // 16-byte iv.
  if (key.size() == 16) cipher = cbc ? EVP_aes_128_cbc() : EVP_aes_128_ecb();
  else if (key.size() == 24) cipher = cbc ? EVP_aes_192_cbc() : EVP_aes_192_ecb();
  else if (key.size() == 32) cipher = cbc ? EVP_aes_256_cbc() : EVP_aes_256_ecb();
  if (!cipher || data.empty() || data.size() % 16 != 0 || (cbc && iv.size() != 16)) return std::nullopt;
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  // With padding off, the output equals the input length; the 16 spare bytes cover EVP's worst
  // case, and resize trims them.
  std::string out(data.size() + 16, '\0');
  int n1 = 0, n2 = 0;
  bool ok = EVP_DecryptInit_ex(ctx, cipher, nullptr, reinterpret_cast<const unsigned char*>(key.data()),
                               cbc ? reinterpret_cast<const unsigned char*>(iv.data()) : nullptr) > 0 &&
            EVP_CIPHER_CTX_set_padding(ctx, 0) > 0 &&
            EVP_DecryptUpdate(ctx, reinterpret_cast<unsigned char*>(out.data()), &n1,
                              reinterpret_cast<const unsigned char*>(data.data()), static_cast<int>(data.size())) > 0 &&
            EVP_DecryptFinal_ex(ctx, reinterpret_cast<unsigned char*>(out.data()) + n1, &n2) > 0;
  EVP_CIPHER_CTX_free(ctx);
  if (!ok) return std::nullopt;
  out.resize(static_cast<size_t>(n1 + n2));
  return out;
}

// key_ stays null if generation fails, and every member checks it before use.
RsaKeyPair::RsaKeyPair() { key_ = EVP_RSA_gen(1024); }
RsaKeyPair::~RsaKeyPair() { EVP_PKEY_free(key_); }

std::string RsaKeyPair::modulusHex() const {
  BIGNUM* n = nullptr;
  if (!key_ || EVP_PKEY_get_bn_param(key_, OSSL_PKEY_PARAM_RSA_N, &n) <= 0) return "";
  // BN_bn2hex writes upper-case digits, which gives modulusHex its case.
  char* hex = BN_bn2hex(n);
  std::string out = hex ? hex : "";
  OPENSSL_free(hex);
  BN_free(n);
  return out;
}

std::string RsaKeyPair::publicPEM() const {
  BIO* bio = BIO_new(BIO_s_mem());
  std::string out;
  if (key_ && PEM_write_bio_PUBKEY(bio, key_) > 0) {
    char* data = nullptr;
    long len = BIO_get_mem_data(bio, &data);
    out.assign(data, static_cast<size_t>(len));
  }
  BIO_free(bio);
  return out;
}

std::optional<std::string> RsaKeyPair::decryptPKCS1(const std::string& data) const {
  return key_ ? pkeyCrypt(key_, false, RSA_PKCS1_PADDING, data) : std::nullopt;
}

std::optional<std::string> RsaKeyPair::decryptOAEP(const std::string& data) const {
  return key_ ? pkeyCrypt(key_, false, RSA_PKCS1_OAEP_PADDING, data) : std::nullopt;
}

}  // namespace camsim

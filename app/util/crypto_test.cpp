/*
 * Checks the crypto helpers against published vectors and round trips. Known-answer checks cover
 * the digests, AES in ECB and CBC, and Base64 and hex decoding of valid and malformed text. RSA is
 * checked by generating one key and reloading its public part in all five accepted forms; each
 * form must encrypt data the private key decrypts.
 */
#include "util/crypto.h"

#include <gtest/gtest.h>
#include <openssl/encoder.h>
#include <openssl/evp.h>

#include "util/text.h"

namespace {

// value() throws on malformed hex, so a mistyped fixture stops the test instead of comparing
// garbage.
std::string unhex(std::string_view h) { return hexDecode(h).value(); }

TEST(Crypto, HashKnownAnswers) {
  EXPECT_EQ(hashHex(Hash::kMD5, ""), "d41d8cd98f00b204e9800998ecf8427e");
  EXPECT_EQ(hashHex(Hash::kSHA1, "abc"), "a9993e364706816aba3e25717850c26c9cd0d89d");
  EXPECT_EQ(hashHex(Hash::kSHA256, "abc"),
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(hashRaw(Hash::kSHA1, "abc").size(), 20u);
}

TEST(Crypto, Base64AndHex) {
  // Lengths 0 to 4 reach each padding count, and the last sample holds a zero byte and a high
  // byte.
  std::vector<std::string> samples = {"", "f", "fo", "foo", "foob", std::string("\0\xff\x10", 3)};
  for (const std::string& s : samples) {
    EXPECT_EQ(base64Decode(base64Encode(s)).value(), s);
  }
  EXPECT_EQ(base64Encode("foob"), "Zm9vYg==");
  EXPECT_EQ(base64Decode("Zm9v\r\nYg==").value(), "foob");
  // The bad inputs cover a wrong length, data after '=', a character outside the alphabet, '=' too
  // early and a text made only of padding.
  for (const char* bad : {"Zm9", "Zm=v", "Zm9v!g==", "Z===", "====x==="}) {
    EXPECT_FALSE(base64Decode(bad).has_value()) << bad;
  }
  EXPECT_EQ(hexUpper("\x01\xab"), "01AB");
  EXPECT_EQ(hexDecode("01aB").value(), "\x01\xab");
  EXPECT_FALSE(hexDecode("abc").has_value());
  EXPECT_FALSE(hexDecode("zz").has_value());
}

TEST(Crypto, AesKnownAnswers) {
  // FIPS-197 appendix C.1 and C.3.
  std::string pt = unhex("00112233445566778899aabbccddeeff");
  // ECB ignores the IV, so an empty one is passed.
  auto c128 = aesEncrypt(AesMode::kECB, unhex("000102030405060708090a0b0c0d0e0f"), "", pt);
  ASSERT_TRUE(c128);
  EXPECT_EQ(hexLower(*c128), "69c4e0d86a7b0430d8cdb78070b4c55a");
  auto c256 = aesEncrypt(
      AesMode::kECB,
      unhex("000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f"), "", pt);
  ASSERT_TRUE(c256);
  EXPECT_EQ(hexLower(*c256), "8ea2b7ca516745bfeafc49904b496089");
  // SP 800-38A F.2.1 (CBC-AES128), first block.
  std::string key = unhex("2b7e151628aed2a6abf7158809cf4f3c");
  std::string iv = unhex("000102030405060708090a0b0c0d0e0f");
  auto cbc = aesEncrypt(AesMode::kCBC, key, iv, unhex("6bc1bee22e409f96e93d7e117393172a"));
  ASSERT_TRUE(cbc);
  EXPECT_EQ(hexLower(*cbc), "7649abac8119b246cee98e9b12e9197d");
  EXPECT_EQ(hexLower(aesDecrypt(AesMode::kCBC, key, iv, *cbc).value()),
            "6bc1bee22e409f96e93d7e117393172a");
  // PKCS #7 round trip of an odd length, and the refusals.
  auto padded = aesEncrypt(AesMode::kCBC, key, iv, "hello", AesPadding::kPKCS7);
  ASSERT_TRUE(padded);
  // PKCS #7 pads five bytes to exactly one block.
  EXPECT_EQ(padded->size(), 16u);
  EXPECT_EQ(aesDecrypt(AesMode::kCBC, key, iv, *padded, AesPadding::kPKCS7).value(), "hello");
  // The refusals are a 5-byte key, CBC without an IV, and 11 bytes with padding off.
  EXPECT_FALSE(aesEncrypt(AesMode::kECB, "short", "", pt));
  EXPECT_FALSE(aesEncrypt(AesMode::kCBC, key, "", pt));
  EXPECT_FALSE(aesEncrypt(AesMode::kECB, key, "", "not a block"));
  EXPECT_EQ(zeroPad("abc").size(), 16u);
  EXPECT_EQ(zeroPad(std::string(16, 'x')).size(), 16u);
  EXPECT_EQ(zeroPad("").size(), 0u);
}

// Encodes a public key in the given output type and structure for the tests. "type-specific"
// yields the PKCS #1 form, so both DER/PEM structures are covered.
std::string encodePublic(const RsaKey& key, const char* type, const char* structure) {
  OSSL_ENCODER_CTX* ctx = OSSL_ENCODER_CTX_new_for_pkey(
      static_cast<EVP_PKEY*>(key.evp()), EVP_PKEY_PUBLIC_KEY, type, structure, nullptr);
  unsigned char* data = nullptr;
  size_t len = 0;
  EXPECT_EQ(OSSL_ENCODER_to_data(ctx, &data, &len), 1);
  OSSL_ENCODER_CTX_free(ctx);
  std::string out(reinterpret_cast<char*>(data), len);
  OPENSSL_free(data);
  return out;
}

TEST(Crypto, RsaRoundTripsThroughEveryPublicKeyForm) {
  auto key = rsaGenerate(1024);
  ASSERT_TRUE(key);
  std::string n = key->modulus();
  // A 1024-bit modulus without leading zeros is exactly 128 bytes.
  EXPECT_EQ(n.size(), 128u);

  std::vector<Result<RsaKey>> publics;
  publics.push_back(rsaPublicFromParts(n, std::string("\x01\x00\x01", 3)));
  publics.push_back(rsaPublicFromPEM(encodePublic(*key, "PEM", "SubjectPublicKeyInfo")));
  publics.push_back(rsaPublicFromPEM(encodePublic(*key, "PEM", "type-specific")));
  publics.push_back(rsaPublicFromDER(encodePublic(*key, "DER", "SubjectPublicKeyInfo")));
  publics.push_back(rsaPublicFromDER(encodePublic(*key, "DER", "type-specific")));
  for (size_t i = 0; i < publics.size(); ++i) {
    ASSERT_TRUE(publics[i]) << i << ": " << publics[i].error().message;
    EXPECT_EQ(publics[i]->modulus(), n) << i;
    auto c = rsaEncryptPKCS1(*publics[i], "0123456789abcdef");
    ASSERT_TRUE(c) << i;
    auto d = rsaDecryptPKCS1(*key, *c);
    ASSERT_TRUE(d) << i << ": " << d.error().message;
    EXPECT_EQ(*d, "0123456789abcdef") << i;
  }
  // Valid Base64 inside the PEM armour that is far too short to be a key.
  EXPECT_FALSE(rsaPublicFromPEM("-----BEGIN PUBLIC KEY-----\nAAAA\n-----END PUBLIC KEY-----\n"));
  EXPECT_FALSE(rsaPublicFromDER("junk"));
  // A block of the right length whose decryption lacks valid PKCS #1 padding must fail.
  EXPECT_FALSE(rsaDecryptPKCS1(*key, std::string(128, '\x07')));
  // A key holding only the public part must fail to decrypt.
  EXPECT_FALSE(rsaDecryptPKCS1(*publics[0], "x"));  // a public key cannot decrypt
}

}  // namespace

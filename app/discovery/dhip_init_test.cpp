/*
 * Exercises the DHIP initialisation code against keys and devices built inside the test itself.
 * One RSA key is generated once and re-encoded in each form a camera might send. Envelopes are
 * opened with its private half the way a device opens them. FakeDahua answers DHIP requests on
 * loopback through a supplied function and records every request it decoded. The parsing and
 * envelope tests check key, cipher, padding and ciphertext layout. The last two tests drive
 * DhipInitialize and DhipSetNetwork end to end and compare the requests sent with the JSON a
 * device expects.
 */
#include "discovery/dhip_init.h"

#include <gtest/gtest.h>
#include <openssl/core_names.h>
#include <openssl/bn.h>
#include <openssl/encoder.h>
#include <openssl/ec.h>
#include <openssl/evp.h>

#include <chrono>
#include <mutex>

#include "discovery/loopback_test_util.h"
#include "util/json.h"
#include "util/text.h"

namespace {

using nlohmann::json;

// One device key for the whole file, in every form a device might send.
struct TestKey {
  // Holds the private half too: the code under test is only given public forms of it, while open()
  // uses the private half to play the device.
  RsaKey key;
  std::string modulusHex;  // upper case, from the key
  // modulusHex is the reference that every parsed form in EveryFormGivesTheSameKey must reproduce.
  TestKey() : key(std::move(*rsaGenerate(1024))), modulusHex(hexUpper(key.modulus())) {}
};
// Function-local static, so the key is generated once on first use and shared by every test in the
// file; C++ makes that first initialisation thread-safe.
const TestKey& testKey() {
  static const TestKey k;
  return k;
}

// Serialises only the public half of an EVP_PKEY with the OpenSSL encoder: type is "PEM" or "DER",
// and structure is "SubjectPublicKeyInfo" (PKIX) or "type-specific" (PKCS #1 for RSA). Gives an
// empty string if the encoder cannot be made or fails.
std::string encodePublic(void* evp, const char* type, const char* structure) {
  OSSL_ENCODER_CTX* ctx = OSSL_ENCODER_CTX_new_for_pkey(static_cast<EVP_PKEY*>(evp), EVP_PKEY_PUBLIC_KEY,
                                                        type, structure, nullptr);
  // Starting at nullptr lets OSSL_ENCODER_to_data allocate the buffer, and keeps the OPENSSL_free
  // below harmless when encoding never ran.
  unsigned char* data = nullptr;
  size_t len = 0;
  std::string out;
  if (ctx != nullptr && OSSL_ENCODER_to_data(ctx, &data, &len) == 1) {
    out.assign(reinterpret_cast<char*>(data), len);
  }
  OPENSSL_free(data);
  OSSL_ENCODER_CTX_free(ctx);
  return out;
}

// BN_bn2hex writes whole bytes in upper case, so 65537 comes out as "010001", the text the key
// tests compare against.
std::string exponentHex(const RsaKey& k) {
  BIGNUM* e = nullptr;
  EVP_PKEY_get_bn_param(static_cast<EVP_PKEY*>(k.evp()), OSSL_PKEY_PARAM_RSA_E, &e);
  char* hex = BN_bn2hex(e);
  std::string out = hex;
  OPENSSL_free(hex);
  BN_free(e);
  return out;
}

// AES decryption written straight on EVP, so the mode and vector are the test's own.
std::string decrypt(const EVP_CIPHER* cipher, std::string_view key, const unsigned char* iv,
                    std::string_view data) {
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  // Room for the input plus two blocks; with padding off the output is never longer than the
  // input.
  std::string out(data.size() + 32, '\0');
  int n1 = 0, n2 = 0;
  EVP_DecryptInit_ex(ctx, cipher, nullptr, reinterpret_cast<const unsigned char*>(key.data()), iv);
  // Padding off because the envelope is zero-padded, not PKCS #7: the final block, zeros included,
  // must come back untouched for the plaintext comparisons.
  EVP_CIPHER_CTX_set_padding(ctx, 0);
  EVP_DecryptUpdate(ctx, reinterpret_cast<unsigned char*>(out.data()), &n1,
                    reinterpret_cast<const unsigned char*>(data.data()), static_cast<int>(data.size()));
  EVP_DecryptFinal_ex(ctx, reinterpret_cast<unsigned char*>(out.data()) + n1, &n2);
  EVP_CIPHER_CTX_free(ctx);
  // n1 + n2 is the number of bytes actually written, which trims the spare room.
  out.resize(static_cast<size_t>(n1 + n2));
  return out;
}

// The same sixteen '0' characters as kDahuaEnvelopeIV, written out as bytes so the check does not
// rest on the constant under test.
const unsigned char kZeroCharsIV[16] = {'0', '0', '0', '0', '0', '0', '0', '0',
                                        '0', '0', '0', '0', '0', '0', '0', '0'};

// What a device sees in an envelope: the symmetric key and the plaintext.
struct Opened {
  std::string key, plain;
};
// Opens an envelope as a device does: hex-decodes salt, RSA-decrypts it to the symmetric key,
// base64-decodes content, and picks ECB or CBC from the cipher name. Failures become empty
// strings, so the tests' comparisons report them rather than this helper.
Opened open(const json& env, const RsaKey& priv) {
  Opened o;
  auto salt = hexDecode(env["salt"].get<std::string>());
  auto key = rsaDecryptPKCS1(priv, salt.value_or(""));
  o.key = key.value_or("");
  auto content = base64Decode(env["content"].get<std::string>()).value_or("");
  std::string cipher = env["cipher"];
  bool ecb = cipher == "AES-128" || cipher == "AES";
  // Key length, not the cipher name, sets the AES size: "AES" is sent with both 16- and 32-byte
  // keys.
  const EVP_CIPHER* c = o.key.size() == 16 ? (ecb ? EVP_aes_128_ecb() : EVP_aes_128_cbc())
                                           : (ecb ? EVP_aes_256_ecb() : EVP_aes_256_cbc());
  o.plain = decrypt(c, o.key, ecb ? nullptr : kZeroCharsIV, content);
  return o;
}

TEST(ParseDahuaPub, EveryFormGivesTheSameKey) {
  const TestKey& k = testKey();
  std::string m = k.modulusHex;
  std::string lower = lowerASCII(m);
  std::string spkiDER = encodePublic(k.key.evp(), "DER", "SubjectPublicKeyInfo");
  // Beyond plain PKIX and PKCS #1 PEM, these must parse: whitespace around PEM, lower-case hex
  // with 0x prefixes and spaces, a repeated piece where the later one wins, an unknown x:1 piece,
  // a space before the colon, and base64 of PKIX DER.
  const std::vector<std::string> forms = {
      encodePublic(k.key.evp(), "PEM", "SubjectPublicKeyInfo"),
      encodePublic(k.key.evp(), "PEM", "type-specific"),  // "RSA PUBLIC KEY", PKCS #1
      "  \n" + encodePublic(k.key.evp(), "PEM", "SubjectPublicKeyInfo") + "\n",
      "N:" + m + ",E:010001",
      "n:0x" + lower + " , e: 0X10001",
      "E:3,N:" + m + ",E:10001",  // later pieces win
      "x:1,N :" + m + ",E:010001",
      base64Encode(spkiDER),
  };
  // Confirms the encoder gave the two different PEM labels, so the first two forms really test
  // PKIX and PKCS #1 separately.
  ASSERT_NE(forms[0].find("BEGIN PUBLIC KEY"), std::string::npos);
  ASSERT_NE(forms[1].find("BEGIN RSA PUBLIC KEY"), std::string::npos);
  for (const std::string& f : forms) {
    auto key = parseDahuaPub(json(f));
    ASSERT_TRUE(key.has_value()) << f << ": " << key.error().message;
    EXPECT_EQ(hexUpper(key->modulus()), m) << f;
    EXPECT_EQ(exponentHex(*key), "010001") << f;
  }
}

TEST(ParseDahuaPub, Errors) {
  const TestKey& k = testKey();
  std::string pkcs1DER = encodePublic(k.key.evp(), "DER", "type-specific");
  // An EC key is a well-formed public key of the wrong algorithm. Its PEM must count as malformed
  // and its base64 DER as unsupported.
  auto ec = EVP_EC_gen("P-256");
  std::string ecPEM = encodePublic(ec, "PEM", "SubjectPublicKeyInfo");
  std::string ecDER = encodePublic(ec, "DER", "SubjectPublicKeyInfo");
  EVP_PKEY_free(ec);
  ASSERT_FALSE(ecPEM.empty());
  // Cases group by message. Non-strings, arrays and blank text mean no key. PEM that yields no RSA
  // key is malformed. N:/E: text with a piece missing, or a zero, empty or non-hex value, is
  // incomplete. Any other text, including base64 that is not PKIX RSA and a piece named MN, is
  // unsupported.
  const struct {
    json pub;
    std::string want;
  } cases[] = {
      {nullptr, "camera sent no encryption key"},
      {12345, "camera sent no encryption key"},
      {json::array({"N:AB"}), "camera sent no encryption key"},
      {" \t ", "camera sent no encryption key"},
      {"-----BEGIN PUBLIC KEY-----\nAAAA\n-----END PUBLIC KEY-----\n", "camera key is malformed"},
      {"BEGIN but no block at all", "camera key is malformed"},
      {ecPEM, "camera key is malformed"},
      {"N:" + k.modulusHex, "camera key is incomplete"},
      {"N:00,E:010001", "camera key is incomplete"},
      {"N:" + k.modulusHex + ",E:0x", "camera key is incomplete"},
      {"N:XYZ,E:010001", "camera key is incomplete"},
      {"e:010001,n:", "camera key is incomplete"},
      {"hello world", "camera key format is not supported"},
      {base64Encode(pkcs1DER), "camera key format is not supported"},  // base64 is PKIX only
      {base64Encode(ecDER), "camera key format is not supported"},
      {"MN:" + k.modulusHex + ",E:010001", "camera key format is not supported"},
  };
  for (const auto& c : cases) {
    auto key = parseDahuaPub(c.pub);
    ASSERT_FALSE(key.has_value()) << c.pub.dump();
    EXPECT_EQ(key.error().message, c.want) << c.pub.dump();
  }
}

TEST(DahuaCryptoFrom, ChoosesCipherAndKeyLength) {
  std::string pub = "N:" + testKey().modulusHex + ",E:010001";
  // The same pub is added to each source, which is sent inside "params" or as the reply itself.
  // RPAC beats AES and ROAE. Names match regardless of case and with underscores. Non-string list
  // items and SM4 are passed over. Without a usable list, SecurityBaselineVersion "V2" or "v2.1"
  // gives AES with 32-byte keys, while "V1.9", "beta" or no version gives AES-128 with 16.
  const struct {
    json source;  // merged into {"pub": ...}
    bool inParams;
    std::string cipher;
    size_t keyLen;
  } cases[] = {
      {{{"cipher", {"AES", "RPAC"}}, {"AESPadding", {"ZERO", "PKCS7"}}}, true, "RPAC-256", 32},
      {{{"cipher", {"AES", "RPAC", "ROAE"}}}, true, "RPAC-256", 32},
      {{{"cipher", {"ROAE"}}}, true, "ROAE-256", 32},
      {{{"cipher", "roae-256"}}, false, "ROAE-256", 32},
      {{{"cipher", {"AES-256"}}}, true, "AES-256", 32},
      {{{"cipher", {"aes_256_cbc", 7}}}, true, "AES-256", 32},
      {{{"cipher", {"AES-128"}}}, true, "AES-128", 16},
      {{{"cipher", {"AES"}}, {"SecurityBaselineVersion", "V2"}}, true, "AES", 32},
      {{{"SecurityBaselineVersion", "v2.1"}}, true, "AES", 32},
      {{{"SecurityBaselineVersion", "V1.9"}}, true, "AES-128", 16},
      {{{"SecurityBaselineVersion", "beta"}}, true, "AES-128", 16},
      {json::object(), true, "AES-128", 16},
      {{{"cipher", json::array()}}, false, "AES-128", 16},
      {{{"cipher", {"AES", "SM4"}}, {"SecurityBaselineVersion", 3}}, true, "AES", 32},
  };
  for (const auto& c : cases) {
    json src = c.source;
    src["pub"] = pub;
    json reply = c.inParams ? json{{"method", "client.notifyEncryptInfo"}, {"params", src}} : src;
    auto got = dahuaCryptoFrom(reply);
    ASSERT_TRUE(got.has_value()) << reply.dump() << ": " << got.error().message;
    EXPECT_EQ(got->cipher, c.cipher) << reply.dump();
    EXPECT_EQ(got->keyLen, c.keyLen) << reply.dump();
  }

  // When no offered name is known, the error lists every offered name, joined by commas in the
  // order given.
  auto bad = dahuaCryptoFrom({{"params", {{"pub", pub}, {"cipher", {"SM4", "Foo-1"}}}}});
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().message, "camera uses an unsupported encryption type: SM4,Foo-1");
  // A missing pub gives parseDahuaPub's message even though RPAC is offered.
  auto noKey = dahuaCryptoFrom({{"params", {{"cipher", {"RPAC"}}}}});
  ASSERT_FALSE(noKey.has_value());
  EXPECT_EQ(noKey.error().message, "camera sent no encryption key");
}

TEST(DahuaEnvelope, DecryptsAsDevicesDo) {
  const RsaKey& priv = testKey().key;
  auto pub = parseDahuaPub(json("N:" + testKey().modulusHex + ",E:010001"));
  ASSERT_TRUE(pub.has_value());
  const json payload = {{"pwd", "a&b<c>d"}, {"name", "admin"}, {"CellPhone", ""}, {"Mail", ""}};
  const std::string text = R"({"CellPhone":"","Mail":"","name":"admin","pwd":"a\u0026b\u003cc\u003ed"})";
  // Each name is paired with the key length a device reply would give it; "AES" appears with both
  // 32 and 16.
  for (auto [cipher, keyLen] : {std::pair<const char*, size_t>{"RPAC-256", 32}, {"AES-256", 32},
                                {"ROAE-256", 32}, {"AES-128", 16}, {"AES", 32}, {"AES", 16}}) {
    // A fresh key per case, written with the exponent's leading zero dropped, which parses to the
    // same key.
    dahuaCrypto c{.pub = std::move(*parseDahuaPub(json("N:" + testKey().modulusHex + ",E:10001"))),
                  .cipher = cipher,
                  .keyLen = keyLen};
    auto env = c.envelope(payload);
    ASSERT_TRUE(env.has_value()) << cipher << ": " << env.error().message;
    EXPECT_EQ((*env)["cipher"], cipher);
    std::string salt = (*env)["salt"];
    // RSA output is as long as the modulus: 128 bytes for this 1024-bit key, so 256 hex digits.
    EXPECT_EQ(salt.size(), 2 * priv.modulus().size()) << cipher;
    EXPECT_EQ(salt.find_first_not_of("0123456789ABCDEF"), std::string::npos) << salt;
    Opened o = open(*env, priv);
    EXPECT_EQ(o.key.size(), keyLen) << cipher;
    // The symmetric key is keyLen decimal digits and nothing else.
    EXPECT_EQ(o.key.find_first_not_of("0123456789"), std::string::npos) << o.key;
    EXPECT_EQ(o.plain, zeroPad(text)) << cipher;
    // A second envelope of the same payload must carry another key; with at least 10^16 possible
    // keys a chance repeat is negligible.
    EXPECT_NE(open(*c.envelope(payload), priv).key, o.key) << "a new key for every envelope";
  }
}

TEST(DahuaEnvelope, ZeroPaddingOnlyWhereNeeded) {
  dahuaCrypto c{.pub = std::move(*parseDahuaPub(json("N:" + testKey().modulusHex + ",E:10001"))),
                .cipher = "RPAC-256",
                .keyLen = 32};
  // {"pwd":"..."} is 10 bytes plus the password.
  for (auto [pwdLen, contentLen] : {std::pair<size_t, size_t>{38, 48}, {39, 64}}) {
    auto env = c.envelope({{"pwd", std::string(pwdLen, 'x')}});
    ASSERT_TRUE(env.has_value());
    auto content = base64Decode((*env)["content"].get<std::string>());
    ASSERT_TRUE(content.has_value());
    EXPECT_EQ(content->size(), contentLen);
    Opened o = open(*env, testKey().key);
    // contentLen - 10 - pwdLen is the count of zero bytes after the JSON: 0 for 38, 15 for 39.
    EXPECT_EQ(o.plain, "{\"pwd\":\"" + std::string(pwdLen, 'x') + "\"}" + std::string(contentLen - 10 - pwdLen, '\0'));
  }
}

// Standard MD5 test vectors for the empty string and the pangram, checked in upper case.
TEST(Md5Upper, KnownDigests) {
  EXPECT_EQ(md5Upper(""), "D41D8CD98F00B204E9800998ECF8427E");
  EXPECT_EQ(md5Upper("The quick brown fox jumps over the lazy dog"), "9E107D9D372BB6826BD81D3542A419D6");
}

// A Dahua device on loopback: answers each request with what `answer` returns for the
// decoded request, and remembers the requests (our own multicast echo is not modelled).
class FakeDahua {
 public:
  using Answer = std::function<json(const json& request)>;
  // For each datagram, undecodable data is dropped unanswered. Every decoded request is recorded
  // under mu_, which seen() also takes, before answer is asked. A null answer means silence. Any
  // reply gets the request's mac copied in, so the caller can match it to its request.
  explicit FakeDahua(Answer answer)
      : dev_([this, answer](const std::string& data) -> std::vector<std::string> {
          auto req = dhipDecode(data);
          if (!req) return {};
          {
            std::lock_guard lock(mu_);
            seen_.push_back(*req);
          }
          json reply = answer(*req);
          if (reply.is_null()) return {};
          reply["mac"] = (*req)["mac"];
          return {dhipFrame(reply)};
        }) {}
  Transport transport() const { return dev_.transport(); }
  std::vector<json> seen() {
    std::lock_guard lock(mu_);
    return seen_;
  }

 private:
  std::mutex mu_;
  std::vector<json> seen_;
  // Declared last, so it is built after, and destroyed before, mu_ and seen_, which its callback
  // uses.
  FakeDevice dev_;
};

TEST(DhipInitialize, EnvelopeAndOutcomes) {
  const std::string ne = "N:" + testKey().modulusHex + ",E:010001";
  // An empty want means success. Of the two refusals, one has no error object and gets the stock
  // hint; the other gives the device's message and code.
  const struct {
    json cipher;
    json devInit;  // the device's reply params
    std::string want;
  } cases[] = {
      {{"AES", "RPAC"}, {{"result", true}}, ""},
      {{"AES-128"}, {{"result", true}}, ""},
      {{"AES", "RPAC"}, {{"result", false}},
       "camera refused the new password (use 8-32 characters with letters and numbers)"},
      {{"AES", "RPAC"}, {{"result", false}, {"error", {{"code", 268632085}, {"message", "Weak password"}}}},
       "Weak password 268632085"},
      {{"SM4"}, {{"result", true}}, "camera uses an unsupported encryption type: SM4"},
  };
  for (const auto& c : cases) {
    json account;
    std::string cipherSent;
    // Answers getEncryptInfo with the case's cipher list, opens the DevInit.account envelope with
    // the private key, strips its zero padding and keeps the account JSON; any other request gets
    // no reply.
    FakeDahua dev([&](const json& req) -> json {
      if (req["method"] == "Security.getEncryptInfo") {
        return {{"method", "client.notifyEncryptInfo"}, {"params", {{"pub", ne}, {"cipher", c.cipher}}}};
      }
      if (req["method"] == "DevInit.account") {
        cipherSent = req["params"]["cipher"];
        std::string plain = open(req["params"], testKey().key).plain;
        while (!plain.empty() && plain.back() == '\0') plain.pop_back();
        account = parseJSONLenient(plain);
        return {{"method", "client.notifyDevInit"}, {"params", c.devInit}};
      }
      return nullptr;
    });
    // The MAC goes in with dashes and upper case; seen[0] shows it sent in lower case with colons,
    // with uni 1 in params.
    Status st = DhipInitialize("08-ED-ED-00-00-01", "Good#2024x", dev.transport());
    EXPECT_EQ(st.has_value() ? "" : st.error().message, c.want) << c.cipher.dump();
    auto seen = dev.seen();
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen[0], (json{{"mac", "08:ed:ed:00:00:01"}, {"method", "Security.getEncryptInfo"},
                             {"params", {{"uni", 1}}}}));
    // With an unsupported cipher the call stops after the key request, so the device sees nothing
    // else.
    if (c.cipher == json{"SM4"}) {
      EXPECT_EQ(seen.size(), 1u) << "no account data for an unsupported cipher";
      continue;
    }
    EXPECT_EQ(account, (json{{"CellPhone", ""}, {"Mail", ""}, {"name", "admin"}, {"pwd", "Good#2024x"}}))
        << cipherSent;
    // The account request, the last one sent, also carries uni 1 beside the envelope fields.
    EXPECT_EQ(seen.back()["params"]["uni"], 1);
  }
  // With no network the call fails with the DHIP no-reply message.
  Status none = DhipInitialize("08:ed:ed:00:00:01", "Good#2024x", noNetwork());
  ASSERT_FALSE(none.has_value());
  EXPECT_EQ(none.error().message, "no reply from the camera (DHIP)");
}

TEST(DhipSetNetwork, LoginChallengeAndOutcomes) {
  // A challenge is a refused reply carrying realm and random. The "challenge at top" case moves
  // both beside params instead of inside them, and its second reply gives result at the top level.
  const json challengeParams = {{"result", false}, {"realm", "Login to 6C01E93PAG69A7D"}, {"random", "1234567890"}};
  const json challengeErr = {{"code", 268632079}, {"message", "Login challenge!"}};
  auto reply = [](json params, json error = nullptr) {
    json r = {{"method", "client.notifyCfgChange"}, {"params", std::move(params)}};
    if (!error.is_null()) r["error"] = std::move(error);
    return r;
  };
  json topChallenge = reply({{"result", false}}, challengeErr);
  topChallenge["realm"] = challengeParams["realm"];
  topChallenge["random"] = challengeParams["random"];
  const struct {
    std::string name;
    json first, second;  // the device's replies to the two requests (second null: not asked)
    std::string want;
  } cases[] = {
      {"open", reply({{"result", true}}), nullptr, ""},
      {"challenge", reply(challengeParams, challengeErr), reply({{"result", true}}), ""},
      {"challenge at top", topChallenge, {{"method", "DHDiscover.setConfig"}, {"result", true}}, ""},
      {"refused", reply({{"result", false}}, {{"code", 12}, {"message", "Busy"}}), nullptr,
       "camera did not accept the network change Busy 12"},
      {"wrong", reply(challengeParams, challengeErr),
       reply({{"result", false}}, {{"code", 268632085}, {"message", "User or password not valid"}}), "wrong password"},
      {"locked", reply(challengeParams, challengeErr),
       reply({{"result", false}, {"RmLock", 1800}}, {{"code", 268632081}, {"message", "Account locked"}}),
       "wrong password"},
      {"other", reply(challengeParams, challengeErr),
       reply({{"result", false}}, {{"code", 5}, {"message", "Not supported"}}), "Not supported 5"},
      {"silent refusal", reply(challengeParams, challengeErr), reply({{"result", false}}),
       "wrong password (or the camera refused the change)"},
  };
  const json config = {{"IPv4Address",
                        {{"IPAddress", "192.168.1.101"},
                         {"SubnetMask", "255.255.255.0"},
                         {"DefaultGateway", "192.168.1.1"},
                         {"DhcpEnable", false}}}};
  for (const auto& c : cases) {
    int n = 0;
    // The first request gets first and every later one second. A null second would go unanswered,
    // and the size check below shows none is sent.
    FakeDahua dev([&](const json&) -> json { return ++n == 1 ? c.first : c.second; });
    dhipDevice d;
    d.MAC = "08:ED:ED:87:42:7A";
    Status st = DhipSetNetwork(d, "Admin", "Pass:w0rd", "192.168.1.101", "255.255.255.0", "192.168.1.1",
                               dev.transport());
    EXPECT_EQ(st.has_value() ? "" : st.error().message, c.want) << c.name;
    auto seen = dev.seen();
    ASSERT_EQ(seen.size(), c.second.is_null() ? 1u : 2u) << c.name;
    // The first attempt sends the user name, an empty password, the configuration with DHCP off,
    // and uni 1, to the MAC in lower case with colons.
    EXPECT_EQ(seen[0], (json{{"mac", "08:ed:ed:87:42:7a"},
                             {"method", "DHDiscover.setConfig"},
                             {"params", {{"userName", "Admin"}, {"password", ""}, {"deviceConfig", config}, {"uni", 1}}}}))
        << c.name;
    // The challenge answer is MD5 of user:realm:password, then MD5 of user:random:that digest,
    // sent with authorityType "Default".
    if (seen.size() == 2) {
      // The user name exactly as given, both MD5 texts upper case.
      std::string first = md5Upper("Admin:Login to 6C01E93PAG69A7D:Pass:w0rd");
      std::string digest = md5Upper("Admin:1234567890:" + first);
      EXPECT_EQ(seen[1]["params"], (json{{"userName", "Admin"},
                                         {"password", digest},
                                         {"authorityType", "Default"},
                                         {"deviceConfig", config},
                                         {"uni", 1}}))
          << c.name;
    }
  }
}

}  // namespace

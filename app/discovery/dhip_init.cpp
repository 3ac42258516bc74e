/*
 * Sets the admin password of an uninitialised device and changes a device's IPv4 settings over
 * DHIP requests addressed by MAC. DhipInitialize fetches the device's public key and cipher list,
 * and dahuaCryptoFrom turns them into a dahuaCrypto. Its envelope encrypts the account JSON with a
 * fresh random digit key and wraps that key with RSA PKCS#1; dhipResult then judges the
 * DevInit.account reply. DhipSetNetwork first sends the change with an empty password and, when
 * refused with a realm and random, retries with an MD5 challenge digest. Keys may come as PEM
 * (PKIX or PKCS#1), "N:…,E:…" hex pairs, or base64 PKIX DER.
 */
#include "discovery/dhip_init.h"

#include <openssl/bio.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <re2/re2.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <chrono>
#include <optional>
#include <vector>

#include "util/json.h"
#include "util/random.h"
#include "util/text.h"

namespace {

using std::chrono::milliseconds;

// How long each dhipCall waits for an accepted reply; the password retry of setConfig gets one
// second more than the first try.
constexpr milliseconds kEncryptInfoWindow{5000};
constexpr milliseconds kDevInitWindow{8000};
constexpr milliseconds kSetConfigWindow{5000};
constexpr milliseconds kSetConfigLoginWindow{6000};

// The bytes of the first PEM block in `text`, whatever its label.
std::optional<std::string> pemBlock(std::string_view text) {
  // A read-only BIO over the caller's bytes; bio is freed before return, so text outlives it.
  BIO* bio = BIO_new_mem_buf(text.data(), static_cast<int>(text.size()));
  if (bio == nullptr) return std::nullopt;
  char* name = nullptr;
  char* header = nullptr;
  unsigned char* data = nullptr;
  long len = 0;
  std::optional<std::string> out;
  // Only the first block is read. OpenSSL allocates the label, headers and data, and they are
  // freed below whether or not the read succeeded (OPENSSL_free ignores null).
  if (PEM_read_bio(bio, &name, &header, &data, &len) == 1 && len > 0) {
    out.emplace(reinterpret_cast<const char*>(data), static_cast<size_t>(len));
  }
  OPENSSL_free(name);
  OPENSSL_free(header);
  OPENSSL_free(data);
  BIO_free(bio);
  return out;
}

// A PKIX (SubjectPublicKeyInfo) RSA key from DER bytes; PKCS #1 and other key types fail.
Result<RsaKey> pkixRSA(std::string_view der) {
  const unsigned char* p = reinterpret_cast<const unsigned char*>(der.data());
  // d2i_PUBKEY reads only SubjectPublicKeyInfo; a bare PKCS#1 key fails here, which is why
  // parseDahuaPub tries rsaPublicFromDER next for PEM.
  EVP_PKEY* pkey = d2i_PUBKEY(nullptr, &p, static_cast<long>(der.size()));
  if (pkey == nullptr) return fail("not a PKIX public key");
  if (EVP_PKEY_is_a(pkey, "RSA") != 1) {
    EVP_PKEY_free(pkey);
    return fail("not an RSA key");
  }
  // The EVP_PKEY handle is passed into RsaKey and not freed here.
  return RsaKey(pkey);
}

// Big-endian bytes of a hexadecimal number (an odd digit count is allowed); nullopt when
// it is empty, not hexadecimal or zero.
std::optional<std::string> hexNumber(std::string_view hex) {
  if (hex.empty()) return std::nullopt;
  // A leading zero evens the digit count: "10001" becomes "010001", i.e. bytes 01 00 01.
  std::string digits = hex.size() % 2 == 1 ? "0" + std::string(hex) : std::string(hex);
  std::optional<std::string> bytes = hexDecode(digits);
  // All-zero bytes such as those of "00" count as no number, so a zero modulus or exponent is
  // refused.
  if (!bytes || std::all_of(bytes->begin(), bytes->end(), [](char c) { return c == '\0'; })) {
    return std::nullopt;
  }
  return bytes;
}

// "N:<hex>,E:<hex>" in any letter case, numbers optionally with "0x"; later pieces win.
Result<RsaKey> keyFromNE(std::string_view text) {
  std::string n, e;
  bool haveN = false, haveE = false;
  size_t start = 0;
  // Each comma-separated piece is split at its first colon, and pieces without a colon are
  // skipped. start moves past the end after the last piece so that the loop stops. "n:0xC1,
  // E:010001" gives n "C1" and e "010001".
  while (start <= text.size()) {
    size_t comma = text.find(',', start);
    std::string_view piece =
        text.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start);
    start = comma == std::string_view::npos ? text.size() + 1 : comma + 1;
    size_t colon = piece.find(':');
    if (colon == std::string_view::npos) continue;
    std::string key = lowerASCII(trimSpace(piece.substr(0, colon)));
    std::string_view value = trimSpace(piece.substr(colon + 1));
    if (startsWithNoCase(value, "0x")) value.remove_prefix(2);
    // Unknown keys are ignored; a repeated N or E replaces the earlier value.
    if (key == "n") {
      n = std::string(value);
      haveN = true;
    } else if (key == "e") {
      e = std::string(value);
      haveE = true;
    }
  }
  std::optional<std::string> modulus = haveN ? hexNumber(n) : std::nullopt;
  std::optional<std::string> exponent = haveE ? hexNumber(e) : std::nullopt;
  // A missing, empty, non-hex or zero part fails with the same message as a pair
  // rsaPublicFromParts refuses.
  if (!modulus || !exponent) return fail("camera key is incomplete");
  auto key = rsaPublicFromParts(*modulus, *exponent);
  if (!key) return fail("camera key is incomplete");
  return key;
}

// A cipher name reduced to its letters and digits in lower case ("AES-256" -> aes256).
std::string reduced(std::string_view name) {
  std::string out;
  for (char c : name) {
    if (std::isalnum(static_cast<unsigned char>(c))) {
      out += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
  }
  return out;
}

// The symmetric key length a device with plain AES expects: 32 bytes from security
// baseline version 2 on, else 16.
size_t plainAESKeyLength(const nlohmann::json& source) {
  // The V is dropped and from_chars reads the leading digits up to '.', so "V2.1" or "2" gives 32,
  // and "V1.9", "beta" or an absent version gives 16.
  std::string version = upperASCII(jstr(source, {"SecurityBaselineVersion"}));
  if (version.empty()) return 16;
  std::string_view rest = version;
  if (!rest.empty() && rest.front() == 'V') rest.remove_prefix(1);
  int major = 0;
  auto r = std::from_chars(rest.data(), rest.data() + rest.size(), major);
  return r.ec == std::errc() && major >= 2 ? 32 : 16;
}

// Digits '0'..'9' from the cryptographic random source, one per byte.
std::optional<std::string> digitKey(size_t length) {
  std::string raw = randomBytes(length);
  if (raw.size() != length) return std::nullopt;
  // Each random byte becomes the digit of its value mod 10, so the key is keyLen ASCII digits used
  // directly as the AES key; a short read from randomBytes is a failure.
  for (char& c : raw) c = static_cast<char>('0' + static_cast<unsigned char>(c) % 10);
  return raw;
}

const nlohmann::json* objectParams(const nlohmann::json& reply) {
  if (!reply.is_object()) return nullptr;
  auto it = reply.find("params");
  return it != reply.end() && it->is_object() ? &*it : nullptr;
}

}  // namespace

Result<nlohmann::json> dahuaCrypto::envelope(const nlohmann::json& payload) const {
  std::optional<std::string> key = digitKey(keyLen);
  if (!key) return fail("cryptographic random source failed");
  // The digit key, RSA-encrypted under the device's key, travels as "salt" in upper-case hex; the
  // payload JSON is zero-padded, AES-encrypted under that key and sent base64 as "content".
  auto salt = rsaEncryptPKCS1(pub, *key);
  if (!salt) return std::unexpected(salt.error());
  // Devices decrypt the AES-128 and plain AES envelopes in ECB mode.
  bool ecb = cipher == "AES-128" || cipher == "AES";
  auto content = aesEncrypt(ecb ? AesMode::kECB : AesMode::kCBC, *key, kDahuaEnvelopeIV,
                            zeroPad(toJSONText(payload)));
  if (!content) return std::unexpected(content.error());
  return nlohmann::json{
      {"cipher", cipher}, {"content", base64Encode(*content)}, {"salt", hexUpper(*salt)}};
}

Result<RsaKey> parseDahuaPub(const nlohmann::json& pub) {
  // Only a string counts, with surrounding blanks trimmed; a null or any other type gives "camera
  // sent no encryption key".
  std::string text = pub.is_string() ? std::string(trimSpace(pub.get_ref<const std::string&>()))
                                     : std::string();
  if (text.empty()) return fail("camera sent no encryption key");

  // Any text containing "BEGIN" is treated as PEM: PKIX first, then PKCS#1 from the same DER
  // bytes.
  if (text.find("BEGIN") != std::string::npos) {
    std::optional<std::string> der = pemBlock(text);
    if (!der) return fail("camera key is malformed");
    if (auto key = pkixRSA(*der)) return key;
    if (auto key = rsaPublicFromDER(*der)) return key;  // PKCS #1 RSAPublicKey
    return fail("camera key is malformed");
  }

  // Case-blind "N" with a colon at the start or after a comma picks the N/E form; "e:3,n:ab"
  // matches through its ",n:" piece.
  static const RE2 kNEForm(R"((?i)(^|,)\s*N\s*:)");
  if (RE2::PartialMatch(text, kNEForm)) return keyFromNE(text);

  // Anything else must be base64 PKIX DER; PKCS#1 is accepted only inside PEM.
  std::optional<std::string> der = base64Decode(text);
  if (!der) return fail("camera key format is not supported");
  auto key = pkixRSA(*der);
  if (!key) return fail("camera key format is not supported");
  return key;
}

Result<dahuaCrypto> dahuaCryptoFrom(const nlohmann::json& reply) {
  const nlohmann::json* params = objectParams(reply);
  // Fields are read from params when it is an object, otherwise from the reply itself.
  const nlohmann::json& source = params != nullptr ? *params : reply;
  static const nlohmann::json kNull;
  auto pubIt = source.is_object() ? source.find("pub") : source.end();
  // kNull is passed when there is no "pub", and parseDahuaPub rejects it as a missing key.
  auto key = parseDahuaPub(source.is_object() && pubIt != source.end() ? *pubIt : kNull);
  if (!key) return std::unexpected(key.error());

  std::vector<std::string> offered;
  if (auto it = source.is_object() ? source.find("cipher") : source.end();
      source.is_object() && it != source.end()) {
    // "cipher" may be one name or an array of names; entries that are not strings are dropped.
    if (it->is_string()) {
      offered.push_back(it->get<std::string>());
    } else if (it->is_array()) {
      for (const auto& v : *it) {
        if (v.is_string()) offered.push_back(v.get<std::string>());
      }
    }
  }
  // Names are compared after reduction, so "AES-256-CBC", "aes256cbc" and "AES_256_CBC" all match
  // "aes256cbc".
  auto offers = [&](std::initializer_list<std::string_view> forms) {
    return std::any_of(offered.begin(), offered.end(), [&](const std::string& name) {
      std::string r = reduced(name);
      return std::find(forms.begin(), forms.end(), r) != forms.end();
    });
  };

  dahuaCrypto c{.pub = std::move(*key)};
  // RPAC comes first: its algorithms are the ones the envelope uses, confirmed on real
  // devices; ROAE is documented with other ones and is used only when offered alone.
  if (offers({"rpac", "rpac256"})) {
    c.cipher = "RPAC-256";
    c.keyLen = 32;
  } else if (offers({"roae", "roae256"})) {
    c.cipher = "ROAE-256";
    c.keyLen = 32;
  } else if (offers({"aes256", "aes256cbc"})) {
    c.cipher = "AES-256";
    c.keyLen = 32;
  } else if (offers({"aes128", "aes128cbc"})) {
    c.cipher = "AES-128";
    c.keyLen = 16;
  } else if (offered.empty() || offers({"aes"})) {
    c.keyLen = plainAESKeyLength(source);
    c.cipher = c.keyLen == 16 ? "AES-128" : "AES";
  } else {
    std::string names;
    // The refusal lists the names as the device sent them, joined by commas.
    for (const std::string& n : offered) names += (names.empty() ? "" : ",") + n;
    return fail("camera uses an unsupported encryption type: " + names);
  }
  return c;
}

// MD5 as upper-case hex; both layers of the setConfig digest use it.
std::string md5Upper(std::string_view text) { return upperASCII(hashHex(Hash::kMD5, text)); }

Status DhipInitialize(std::string_view mac, std::string_view password, const Transport& via) {
  // The key may come as a direct reply or as client.notifyEncryptInfo; null params becomes
  // {"uni":1} in dhipCall.
  auto info = dhipCall(mac, "Security.getEncryptInfo", nullptr, {"client.notifyEncryptInfo"},
                       kEncryptInfoWindow, via);
  if (!info) return std::unexpected(info.error());
  auto crypto = dahuaCryptoFrom(*info);
  if (!crypto) return std::unexpected(crypto.error());
  // The account always names admin, with CellPhone and Mail sent empty.
  const nlohmann::json account = {
      {"CellPhone", ""}, {"Mail", ""}, {"name", "admin"}, {"pwd", std::string(password)}};
  auto envelope = crypto->envelope(account);
  if (!envelope) return std::unexpected(envelope.error());
  auto reply = dhipCall(mac, "DevInit.account", std::move(*envelope),
                        {"client.notifyDevInit", "client.notifyDevInitNext"}, kDevInitWindow, via);
  if (!reply) return std::unexpected(reply.error());
  DhipOutcome outcome = dhipResult(*reply);
  if (outcome.ok) return {};
  // The device's own error text is preferred over the generic hint about password rules.
  if (!outcome.error.empty()) return fail(outcome.error);
  return fail("camera refused the new password (use 8-32 characters with letters and numbers)");
}

Status DhipSetNetwork(const dhipDevice& device, std::string_view user, std::string_view password,
                      std::string_view ip, std::string_view mask, std::string_view gateway,
                      const Transport& via) {
  const nlohmann::json config = {{"IPv4Address",
                                  {{"IPAddress", std::string(ip)},
                                   {"SubnetMask", std::string(mask)},
                                   {"DefaultGateway", std::string(gateway)},
                                   {"DhcpEnable", false}}}};
  const std::vector<std::string> alsoAccept = {"client.notifyCfgChange"};

  // The first try sends the user with an empty password; a device that takes it returns success at
  // once.
  auto first = dhipCall(device.MAC, "DHDiscover.setConfig",
                        {{"userName", std::string(user)}, {"password", ""}, {"deviceConfig", config}},
                        alsoAccept, kSetConfigWindow, via);
  if (!first) return std::unexpected(first.error());
  DhipOutcome outcome = dhipResult(*first);
  if (outcome.ok) return {};

  std::string realm, random;
  // realm and random are looked for in params first, then at the top level; both must come from
  // the same level.
  if (const nlohmann::json* params = objectParams(*first)) {
    realm = jstr(*params, {"realm"});
    random = jstr(*params, {"random"});
  }
  if (realm.empty() || random.empty()) {
    realm = jstr(*first, {"realm"});
    random = jstr(*first, {"random"});
  }
  if (realm.empty() || random.empty()) {
    return fail("camera did not accept the network change " + outcome.error);
  }

  std::string u(user);
  // MD5 of "user:random:" followed by the MD5 of "user:realm:password", both in upper-case hex;
  // for user admin, realm R and random 7 the outer text is "admin:7:" plus the inner hash of
  // "admin:R:pw".
  std::string digest = md5Upper(u + ":" + random + ":" + md5Upper(u + ":" + realm + ":" + std::string(password)));
  auto second = dhipCall(device.MAC, "DHDiscover.setConfig",
                         {{"userName", u},
                          {"password", digest},
                          {"authorityType", "Default"},
                          {"deviceConfig", config}},
                         alsoAccept, kSetConfigLoginWindow, via);
  if (!second) return std::unexpected(second.error());
  outcome = dhipResult(*second);
  if (outcome.ok) return {};
  // Error text mentioning "password" in any letter case, or containing "268632", is reported as a
  // wrong password.
  if (lowerASCII(outcome.error).find("password") != std::string::npos ||
      outcome.error.find("268632") != std::string::npos) {
    return fail("wrong password");
  }
  // A refusal without error text gets a generic message.
  if (outcome.error.empty()) return fail("wrong password (or the camera refused the change)");
  return fail(outcome.error);
}

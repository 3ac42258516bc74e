/*
 * Answers the three addressed DHIP calls for one camera: dhipDeviceCall picks a handler by method
 * name and returns its reply object, or null for any other method. deviceKey creates the camera's
 * RSA key pair on first use and keeps it in the Camera, so the key published by the encrypt-info
 * reply is the one that later opens a DevInit.account envelope. setConfig stores a random digit
 * string in c.dhipRandom when it issues a challenge, and the next call carrying a password must
 * prove it against that string. State changes go through Fleet so that waiters see them.
 */
#include "dhip_device.h"

#include "crypto.h"

#include <algorithm>
#include <cctype>

namespace camsim {

using nlohmann::json;

namespace {

// The envelope's fixed CBC vector: sixteen ASCII '0' characters (0x30), never sent.
const std::string kEnvelopeIV(16, '0');

// Error codes for the reply's error object: challenge issued, digest rejected, account locked.
constexpr long long kLoginChallenge = 268632079;
constexpr long long kBadLogin = 268632085;
constexpr long long kLocked = 268632081;

json errorObject(long long code, const std::string& message) {
  return {{"code", code}, {"message", message}};
}

// Works on a copy; the unsigned char parameter keeps toupper away from negative char values.
std::string upper(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char ch) { return std::toupper(ch); });
  return s;
}

// An absent key and a non-string value both read as "", so a request without "password" takes the
// challenge path.
std::string text(const json& obj, const char* key) {
  auto it = obj.find(key);
  return it != obj.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// The first call stores a default-constructed RsaKeyPair and every later call returns that same
// one, so the published public key and the decrypting private key match.
RsaKeyPair& deviceKey(Camera& c) {
  if (!c.dhipKey) c.dhipKey = std::make_shared<RsaKeyPair>();
  return *c.dhipKey;
}

json encryptInfo(Camera& c) {
  RsaKeyPair& key = deviceKey(c);
  json p = {{"AESPadding", {"ZERO", "PKCS7"}},
            {"asymmetric", "RSA"},
            {"suggestedAsymmetric", "RSA"},
            {"pub", c.dhipPubPEM ? key.publicPEM() : "N:" + key.modulusHex() + ",E:010001"}};
  // An empty optional (dhip_cipher set to null) leaves "cipher" out of the reply altogether.
  if (c.dhipCiphers) p["cipher"] = *c.dhipCiphers;
  if (!c.dhipBaseline.empty()) p["SecurityBaselineVersion"] = c.dhipBaseline;
  return {{"method", "client.notifyEncryptInfo"}, {"params", p}};
}

// The error goes inside params; with no error, as for a weak password, only result false is sent.
json devInitReply(bool ok, const json& error = nullptr) {
  json p = {{"result", ok}};
  if (!error.is_null()) p["error"] = error;
  return {{"method", "client.notifyDevInit"}, {"params", p}};
}

// The account object inside an envelope, or null when it does not decrypt to one.
json openEnvelope(Camera& c, const json& p) {
  // Salt is the hex of the RSA-encrypted AES key and content the base64 ciphertext; a decoding
  // failure in either yields null.
  std::string cipher = text(p, "cipher");
  auto salt = hexDecode(text(p, "salt"));
  auto content = base64Decode(text(p, "content"));
  if (!salt || !content) return nullptr;
  bool roae = cipher == "ROAE-256";
  // ROAE-256 salts are unwrapped with OAEP, every other cipher name with PKCS #1 v1.5.
  auto key = roae ? deviceKey(c).decryptOAEP(*salt) : deviceKey(c).decryptPKCS1(*salt);
  if (!key) return nullptr;
  std::optional<std::string> plain;
  // Each branch accepts only its own key length (32 bytes for the 256 names, 16 for AES-128,
  // either for plain AES); an unknown cipher name or a wrong length leaves plain empty and the
  // envelope fails.
  if (cipher == "RPAC-256" || cipher == "AES-256") {
    if (key->size() == 32) plain = aesDecrypt(*key, kEnvelopeIV, *content);
  } else if (cipher == "ROAE-256") {
    if (key->size() == 32) plain = aesDecrypt(*key, "", *content);
  } else if (cipher == "AES-128") {
    if (key->size() == 16) plain = aesDecrypt(*key, "", *content);
  } else if (cipher == "AES") {
    if (key->size() == 16 || key->size() == 32) plain = aesDecrypt(*key, "", *content);
  }
  if (!plain) return nullptr;
  while (!plain->empty() && plain->back() == '\0') plain->pop_back();
  // Trailing zero bytes of the zero padding are stripped first; parsing without exceptions gives a
  // discarded value for bad text, which is not an object and so becomes null.
  json account = json::parse(*plain, nullptr, false);
  return account.is_object() ? account : json(nullptr);
}

json devInit(Fleet& fleet, Camera& c, const json& p) {
  // An activated camera refuses before any decryption work is done.
  if (c.activated) return devInitReply(false, {{"message", "Device has been initialized"}});
  json account = openEnvelope(c, p);
  if (account.is_null()) return devInitReply(false, {{"message", "Decrypt failed"}});
  std::string name = text(account, "name"), pwd = text(account, "pwd");
  if (name != c.user) return devInitReply(false, {{"message", "Invalid user name"}});
  // A weak password is refused with result false and no error object.
  if (dahuaWeakPassword(pwd)) return devInitReply(false);
  // Activation also clears the failed-login count, and changed() wakes anything waiting on the
  // fleet.
  c.activated = true;
  c.password = pwd;
  c.failedLogins = 0;
  fleet.changed();
  return devInitReply(true);
}

// result is merged into params beside any extra fields, while the error object sits at the top
// level next to params.
json cfgReply(bool ok, const json& error = nullptr, json extra = json::object()) {
  extra["result"] = ok;
  json r = {{"method", "client.notifyCfgChange"}, {"params", extra}};
  if (!error.is_null()) r["error"] = error;
  return r;
}

json setConfig(Fleet& fleet, Camera& c, const json& p) {
  auto now = Clock::now();
  std::string user = text(p, "userName"), password = text(p, "password");
  // With dhip_login "none" the whole login exchange is skipped and only the network settings are
  // checked.
  if (!c.dhipOpenSetConfig) {
    if (password.empty()) {
      std::string realm = "Login to " + c.serial;
      c.dhipRandom.clear();
      // Ten random bytes each become one decimal digit (byte mod 10); a new challenge replaces any
      // earlier one.
      for (unsigned char b : randomBytes(10)) c.dhipRandom += static_cast<char>('0' + b % 10);
      json challenge = {{"realm", realm}, {"random", c.dhipRandom}, {"encryption", "Default"}};
      json r = cfgReply(false, errorObject(kLoginChallenge, "Login challenge!"),
                        c.dhipChallengeTop ? json::object() : challenge);
      // With dhipChallengeTop the realm, random and encryption fields go at the top level of the
      // reply instead of inside params.
      if (c.dhipChallengeTop) r.update(challenge);
      return r;
    }
    // A locked account is reported before the digest is checked, with the seconds still left in
    // RmLock.
    if (c.locked(now)) {
      auto left = std::chrono::duration_cast<std::chrono::seconds>(c.lockedUntil - now).count();
      return cfgReply(false, errorObject(kLocked, "Account locked"), {{"RmLock", left}, {"RmLogin", 0}});
    }
    std::string realm = "Login to " + c.serial;
    std::string first = upper(md5Hex(c.user + ":" + realm + ":" + c.password));
    // Both MD5 hex strings are upper-cased, so the comparison below only accepts an upper-case
    // digest.
    std::string want = upper(md5Hex(c.user + ":" + c.dhipRandom + ":" + first));
    // An empty dhipRandom means no challenge is outstanding, so even a matching-looking digest
    // counts as a failed login.
    if (c.dhipRandom.empty() || user != c.user || password != want ||
        text(p, "authorityType") != "Default") {
      fleet.loginFailed(c);
      // loginFailed may have just locked the account, in which case RmLock is the full lockout
      // time; otherwise RmLogin counts the tries left, e.g. threshold 5 after 2 failures gives 3,
      // never below 0.
      if (c.locked(Clock::now()))
        return cfgReply(false, errorObject(kLocked, "Account locked"),
                        {{"RmLock", c.lockoutSeconds}, {"RmLogin", 0}});
      return cfgReply(false, errorObject(kBadLogin, "User or password not valid"),
                      {{"RmLogin", std::max(0, c.lockoutThreshold - c.failedLogins)}});
    }
    c.dhipRandom.clear();  // a challenge serves one login
    c.failedLogins = 0;
  }
  // A missing deviceConfig or IPv4Address leaves ip empty, which fails validIPv4, so v4 is
  // non-null once the check below passes.
  const json* cfg = p.contains("deviceConfig") && p["deviceConfig"].is_object() ? &p["deviceConfig"] : nullptr;
  const json* v4 = cfg && cfg->contains("IPv4Address") && (*cfg)["IPv4Address"].is_object()
                       ? &(*cfg)["IPv4Address"] : nullptr;
  std::string ip = v4 ? text(*v4, "IPAddress") : "";
  std::string mask = v4 ? text(*v4, "SubnetMask") : "";
  std::string gw = v4 ? text(*v4, "DefaultGateway") : "";
  // Mask and gateway may be empty; Fleet::settle then keeps the camera's current values.
  if (!validIPv4(ip) || (!mask.empty() && !validIPv4(mask)) || (!gw.empty() && !validIPv4(gw)))
    return cfgReply(false, {{"message", "Invalid network configuration"}});
  fleet.move(c, ip, mask, gw);
  // DhcpEnable is applied after move because move clears dhcp.
  if (v4->contains("DhcpEnable") && (*v4)["DhcpEnable"].is_boolean()) c.dhcp = (*v4)["DhcpEnable"];
  return cfgReply(true);
}

}  // namespace

// A null reply means the camera stays silent.
json dhipDeviceCall(Fleet& fleet, Camera& cam, const std::string& method, const json& params) {
  if (method == "Security.getEncryptInfo") return encryptInfo(cam);
  if (method == "DevInit.account") return devInit(fleet, cam, params);
  if (method == "DHDiscover.setConfig") return setConfig(fleet, cam, params);
  return nullptr;
}

}  // namespace camsim

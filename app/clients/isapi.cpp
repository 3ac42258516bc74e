/*
 * Drives a camera's ISAPI XML interface over webClient: identity, first activation, password
 * change, static IP, clock and reboot. Request bodies are assembled as strings, with esc() applied
 * to caller values. Replies are read with tag regexes from a Patterns set that is built once.
 * Writes go through put(), which judges the reply's statusCode through hikStatusErr and extracts
 * the camera's explanation from HTTP error bodies. Activation uses separate anonymous clients with
 * their own time-outs, and a successful SetPassword switches the stored client to the new
 * password.
 */
#include "clients/isapi.h"

#include <algorithm>

#include "clients/pcclock.h"
#include "clients/timings.h"
#include "util/text.h"
#include "util/xml.h"

namespace {

constexpr std::string_view kDecl = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>";
constexpr std::string_view kRootAttrs =
    " version=\"2.0\" xmlns=\"http://www.hikvision.com/ver20/XMLSchema\"";
constexpr std::string_view kWeak =
    "camera rejected the new password as too weak – use 8-16 characters with letters, "
    "numbers and a symbol";

// The tag regexes are compiled once and shared by every call.
struct Patterns {
  std::unique_ptr<const RE2> model = tagRe("model");
  std::unique_ptr<const RE2> serial = tagRe("serialNumber");
  std::unique_ptr<const RE2> firmware = tagRe("firmwareVersion");
  std::unique_ptr<const RE2> mac = tagRe("macAddress");
  std::unique_ptr<const RE2> deviceName = tagRe("deviceName");
  std::unique_ptr<const RE2> statusCode = tagRe("statusCode");
  std::unique_ptr<const RE2> subStatusCode = tagRe("subStatusCode");
  std::unique_ptr<const RE2> statusString = tagRe("statusString");
  // (?s) lets the dot cross line breaks, and the lazy match ends each capture at the first
  // </User>. "[ >]" keeps longer tag names such as <UserList> out.
  RE2 userBlock{"(?s)(<User[ >].*?</User>)"};
};

const Patterns& pat() {
  // A function-local static is built on first use, and C++ makes that first initialisation
  // thread-safe.
  static const Patterns p;
  return p;
}

// The camera's own explanation of a failed request, when its body carries one.
std::optional<Error> statusErrorIn(const Error& err, bool skip401) {
  const Error* http = err.find(Error::Kind::kHTTP);
  // With skip401, a 401 is left to the client's own login message. A body without a statusCode is
  // not judged, so the plain HTTP error survives.
  if (http == nullptr || (skip401 && http->httpStatus == 401)) return std::nullopt;
  if (skip401 && !RE2::PartialMatch(http->httpBody, *pat().statusCode)) return std::nullopt;
  auto judged = hikStatusErr(http->httpBody);
  // A body that judges as success gives no camera error, and the caller falls back to the original
  // error.
  if (judged) return std::nullopt;
  return judged.error();
}

}  // namespace

// Every request on this client is limited by the control time-out.
hikClient newHik(std::string host, int port, std::string user, std::string pass) {
  return hikClient(newWebClient(std::move(host), port, std::move(user), std::move(pass),
                                clientlimits::kControlTimeout));
}

// Outcomes: an empty statusCode or "1" gives false, and "7" gives true. Any other code fails with
// subStatusCode, or with statusString when subStatusCode is empty. Any subStatusCode containing
// risk or weak, in any case, maps to the fixed kWeak text. For example, code 4 with sub
// "badXmlContent" gives "camera answered: badXmlContent".
Result<bool> hikStatusErr(std::string_view xml) {
  std::string code = tagText(*pat().statusCode, xml);
  if (code.empty() || code == "1") return false;
  if (code == "7") return true;
  std::string sub = tagText(*pat().subStatusCode, xml);
  std::string lower = lowerASCII(sub);
  if (lower.find("risk") != std::string::npos || lower.find("weak") != std::string::npos) {
    return fail(std::string(kWeak));
  }
  if (!sub.empty()) return fail("camera answered: " + sub);
  return fail("camera answered: " + tagText(*pat().statusString, xml));
}

Result<bool> hikClient::put(std::string_view path, std::string_view xml) {
  auto reply = web.Do("PUT", path, "application/xml", xml);
  if (reply) return hikStatusErr(reply->body);
  // A 401 is skipped here, so a wrong login keeps webClient's own message.
  if (auto camera = statusErrorIn(reply.error(), true)) return fail(*camera);
  return fail(reply.error());
}

Result<bool> hikClient::Activated() {
  static const auto activatedRe = tagRe("Activated");
  // The check uses no credentials, so it works before any password exists.
  auto anon = newWebClient(web.host(), web.port(), "", "", clientlimits::kActivateStatusTimeout);
  auto reply = anon.Do("GET", "/SDK/activateStatus", "", std::nullopt);
  if (!reply) return fail(reply.error());
  std::string v = lowerASCII(tagText(*activatedRe, reply->body));
  // Only "true" or "1", in any case, count as activated. A missing tag gives false, not an error.
  return v == "true" || v == "1";
}

Status hikClient::Activate(std::string_view password) {
  auto key = rsaGenerate(clientlimits::kActivationKeyBits);
  if (!key) return fail(key.error());
  // The camera receives the RSA modulus as upper-case hex, then base64.
  std::string publicKey = base64Encode(hexUpper(key->modulus()));
  auto anon = newWebClient(web.host(), web.port(), "", "", clientlimits::kActivateTimeout);
  auto challenge = anon.Do("POST", "/ISAPI/Security/challenge", "application/xml",
                           std::string(kDecl) + "<PublicKey><key>" + publicKey +
                               "</key></PublicKey>");
  if (!challenge) return fail(Error::wrap("activation challenge failed: ", challenge.error()));
  static const auto keyRe = tagRe("key");
  std::string sealed = tagText(*keyRe, challenge->body);
  if (sealed.empty()) return fail("camera did not send an activation key");
  auto secret = hikActivationPassword(*key, sealed, password);
  if (!secret) return fail(secret.error());
  auto done = anon.Do("PUT", "/ISAPI/System/activate", "application/xml",
                      std::string(kDecl) + "<ActivateInfo><password>" + *secret +
                          "</password></ActivateInfo>");
  if (done) return asStatus(hikStatusErr(done->body));
  // Here even a 401 body is judged, because this exchange is sent without a login.
  if (auto camera = statusErrorIn(done.error(), false)) return fail(*camera);
  return fail(done.error());
}

Result<std::string> hikActivationPassword(const RsaKey& key, std::string_view challenge,
                                          std::string_view password) {
  // The base64 text may itself be hex. When it decodes as hex, the bytes underneath are used as
  // the ciphertext.
  auto decoded = base64Decode(trimSpace(challenge));
  if (!decoded) return fail("activation key is malformed");
  std::string cipher = *decoded;
  if (!cipher.empty()) {
    if (auto raw = hexDecode(cipher)) cipher = *raw;
  }
  auto plain = rsaDecryptPKCS1(key, cipher);
  if (!plain) return fail("could not decrypt the activation key");
  auto aesKey = hexDecode(*plain);
  // The decrypted text must be hex for exactly 16 bytes, which is 32 hex characters.
  if (!aesKey || aesKey->size() != 16) return fail("activation key has an unexpected format");
  // The first 16 characters of the decrypted hex text, not the key bytes, are put in front of the
  // password before encryption.
  std::string data = plain->substr(0, 16) + std::string(password);
  return base64Encode(aesECBHex(*aesKey, data));
}

std::string aesECBHex(std::string_view key, std::string_view data) {
  // Empty input becomes one zero block of 16 bytes. An encryption failure gives an empty string,
  // not an error.
  std::string padded = data.empty() ? std::string(16, '\0') : zeroPad(data);
  auto cipher = aesEncrypt(AesMode::kECB, key, "", padded);
  return cipher ? hexUpper(*cipher) : std::string();
}

Result<hikClient::Identity> hikClient::Info() {
  auto reply = web.Do("GET", "/ISAPI/System/deviceInfo", "", std::nullopt);
  if (!reply) return fail(reply.error());
  const std::string& x = reply->body;
  Identity id;
  id.info.Maker = "Hikvision";
  id.info.Model = tagText(*pat().model, x);
  // When model is empty, deviceName is used as the model.
  if (id.info.Model.empty()) id.info.Model = tagText(*pat().deviceName, x);
  id.info.Firmware = tagText(*pat().firmware, x);
  id.info.Serial = tagText(*pat().serial, x);
  id.mac = tagText(*pat().mac, x);
  // For example, "aa-bb-cc-dd-ee-ff" becomes "AA:BB:CC:DD:EE:FF".
  std::replace(id.mac.begin(), id.mac.end(), '-', ':');
  id.mac = upperASCII(id.mac);
  return id;
}

std::string hikClient::userID(std::string_view user) {
  static const auto nameRe = tagRe("userName");
  static const auto idRe = tagRe("id");
  auto reply = web.Do("GET", "/ISAPI/Security/users", "", std::nullopt);
  if (!reply) return "1";
  re2::StringPiece rest(reply->body);
  std::string block;
  // The user name is compared case-insensitively, and a block without an id is skipped. Both a
  // failed request and no match fall back to id "1".
  while (RE2::FindAndConsume(&rest, pat().userBlock, &block)) {
    std::string id = tagText(*idRe, block);
    if (equalsNoCase(tagText(*nameRe, block), user) && !id.empty()) return id;
  }
  return "1";
}

Status hikClient::SetPassword(std::string_view user, std::string_view oldPass,
                              std::string_view newPass) {
  std::string id = userID(user);
  std::string head = std::string(kDecl) + "<User" + std::string(kRootAttrs) + "><id>" + esc(id) +
                     "</id><userName>" + esc(user) + "</userName><password>" + esc(newPass) +
                     "</password>";
  // The first attempt includes loginPassword with the old password.
  auto first = put("/ISAPI/Security/users/" + id,
                   head + "<loginPassword>" + esc(oldPass) + "</loginPassword></User>");
  Result<bool> result = first;
  if (!first) {
    const Error* http = first.error().find(Error::Kind::kHTTP);
    bool denied = http != nullptr && (http->httpStatus == 401 || http->httpStatus == 403);
    // A retry without loginPassword is made only when the failure was neither a refused login
    // (401/403) nor a weak-password message.
    if (!denied && first.error().message.find("weak") == std::string::npos) {
      result = put("/ISAPI/Security/users/" + id, head + "</User>");
    }
  }
  if (!result) return fail(result.error());
  // The client switches passwords only after the camera accepted the change, so later requests log
  // in with the new one.
  web.setPassword(std::string(newPass));
  return {};
}

std::string hikClient::ifaceID() {
  static const auto idRe = tagRe("id");
  auto reply = web.Do("GET", "/ISAPI/System/Network/interfaces", "", std::nullopt);
  if (!reply) return "1";
  // The first <id> in the interface list is used, falling back to "1".
  std::string id = tagText(*idRe, reply->body);
  return id.empty() ? "1" : id;
}

Result<bool> hikClient::SetIP(std::string_view ip, std::string_view mask,
                              std::string_view gateway, std::string_view dns) {
  std::string path = "/ISAPI/System/Network/interfaces/" + ifaceID() + "/ipAddress";
  // The update is read-modify-write: the camera's current XML is fetched and edited, so fields not
  // touched here keep their values.
  auto current = web.Do("GET", path, "", std::nullopt);
  if (!current) return fail(current.error());
  std::string x = setTagOnce(current->body, "addressingType", "static");
  x = setTagOnce(x, "ipAddress", ip);
  x = setTagOnce(x, "subnetMask", mask);
  if (!gateway.empty()) x = setNested(x, "DefaultGateway", "ipAddress", gateway);
  if (!dns.empty()) x = setNested(x, "PrimaryDNS", "ipAddress", dns);
  // The XML declaration is added only when the reply lacked one.
  if (x.find("<?xml") == std::string::npos) x = std::string(kDecl) + x;
  return put(path, x);
}

std::string setTagOnce(std::string_view xml, std::string_view name, std::string_view value) {
  std::string open = "<" + std::string(name) + ">";
  std::string close = "</" + std::string(name) + ">";
  // Takes the first occurrence of <name>, written without attributes, whose text runs straight to
  // </name>. An element with children is skipped. When nothing matches, the input comes back
  // unchanged.
  for (size_t at = xml.find(open); at != std::string_view::npos; at = xml.find(open, at + 1)) {
    size_t textStart = at + open.size();
    size_t lt = xml.find('<', textStart);
    if (lt != std::string_view::npos && xml.substr(lt, close.size()) == close) {
      return std::string(xml.substr(0, textStart)) + std::string(value) +
             std::string(xml.substr(lt));
    }
  }
  return std::string(xml);
}

std::string setNested(std::string_view xml, std::string_view outer, std::string_view inner,
                      std::string_view value) {
  std::string outerOpen = "<" + std::string(outer) + ">";
  std::string innerOpen = "<" + std::string(inner) + ">";
  std::string innerClose = "</" + std::string(inner) + ">";
  for (size_t at = xml.find(outerOpen); at != std::string_view::npos;
       at = xml.find(outerOpen, at + 1)) {
    size_t p = at + outerOpen.size();
    while (p < xml.size() && (xml[p] == ' ' || xml[p] == '\t' || xml[p] == '\r' ||
                              xml[p] == '\n' || xml[p] == '\f' || xml[p] == '\v')) {
      ++p;
    }
    // The outer tag must be followed, after optional whitespace, directly by the inner tag.
    if (xml.substr(p, innerOpen.size()) != innerOpen) continue;
    size_t textStart = p + innerOpen.size();
    size_t lt = xml.find('<', textStart);
    if (lt != std::string_view::npos && xml.substr(lt, innerClose.size()) == innerClose) {
      return std::string(xml.substr(0, textStart)) + std::string(value) +
             std::string(xml.substr(lt));
    }
  }
  size_t end = xml.rfind("</IPAddress>");
  // When there is no match, a new outer block is inserted before the last </IPAddress>. The input
  // comes back unchanged when that closing tag is absent or starts the text.
  if (end == std::string_view::npos || end == 0) return std::string(xml);
  return std::string(xml.substr(0, end)) + outerOpen + innerOpen + std::string(value) +
         innerClose + "</" + std::string(outer) + ">" + std::string(xml.substr(end));
}

std::string hikTZ(std::string_view tz) {
  // Everything from the first + or - is kept and padded to h:mm:ss. For example, "UTC+8" gives
  // "CST+8:00:00" and "GMT-03:30" gives "CST-03:30:00". A zone with no sign gives the fixed
  // default.
  size_t sign = tz.find_first_of("+-");
  if (sign == std::string_view::npos) return "CST-5:30:00";
  std::string tail(tz.substr(sign));
  auto colons = std::count(tail.begin(), tail.end(), ':');
  if (colons == 1) tail += ":00";
  if (colons == 0) tail += ":00:00";
  return "CST" + tail;
}

Status hikClient::SetTime(std::string_view tz) {
  // Sets manual mode using this PC's local time as the camera clock.
  auto r = put("/ISAPI/System/time", std::string(kDecl) + "<Time" + std::string(kRootAttrs) +
                                         "><timeMode>manual</timeMode><localTime>" +
                                         pcLocalTime('T') + "</localTime><timeZone>" +
                                         esc(hikTZ(tz)) + "</timeZone></Time>");
  return asStatus(r);
}

Status hikClient::Reboot() {
  // The PUT has an empty body, and asStatus drops the bool from a successful reply.
  return asStatus(put("/ISAPI/System/reboot", ""));
}

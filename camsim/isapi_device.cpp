// Hikvision ISAPI of a simulated camera: activation with the RSA/AES challenge, device
// information, users, network interface, time and reboot.
#include "crypto.h"
#include "http_device.h"
#include "xmltext.h"

namespace camsim {

namespace {

// Default XML namespace; ns() picks it only when the camera has no vendor set.
const char* kNs = "http://www.hikvision.com/ver20/XMLSchema";

// Gives the xmlns that every reply document carries: kNs for an empty vendor, otherwise the
// alternate schema URI whatever the vendor text is.
std::string ns(const Camera& c) {
  return c.vendor.empty() ? kNs : "http://www.std-cgi.com/ver20/XMLSchema";  // OEM firmware
}

// Callers pass a complete root element; it is prefixed with the XML declaration, and any content
// already set on res is replaced.
void xml(HttpContext& x, int status, const std::string& doc) {
  x.res.status = status;
  x.res.set_content("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n" + doc, "application/xml");
}

// statusString comes from the table by code, and any code outside 1..7 reads as the entry at index
// 3, e.g. code 9 gives statusCode 9 with that string. The request path is escaped, but sub is
// inserted as is, so callers pass fixed tokens.
void status(HttpContext& x, int http, int code, const std::string& sub) {
  static const char* strings[] = {"",           "OK",          "Device Busy",        "Device Error",
                                  "Invalid Operation", "Invalid XML Format", "Invalid XML Content", "Reboot Required"};
  xml(x, http,
      "<ResponseStatus version=\"1.0\" xmlns=\"" + ns(x.cam) + "\">\n<requestURL>" + xmlEsc(x.req.path) +
          "</requestURL>\n<statusCode>" + std::to_string(code) + "</statusCode>\n<statusString>" +
          strings[code >= 1 && code <= 7 ? code : 3] + "</statusString>\n<subStatusCode>" + sub +
          "</subStatusCode>\n</ResponseStatus>\n");
}

// statusValue mirrors the HTTP code. unlockTime is lockoutSeconds only when locked, and
// retryLoginTime is the attempts left, clamped at 0: threshold 5 with 3 failures gives 2, and with
// 7 failures gives 0.
void userCheck(HttpContext& x, int http, bool locked) {
  xml(x, http,
      "<userCheck version=\"2.0\" xmlns=\"" + ns(x.cam) + "\">\n<statusValue>" + std::to_string(http) +
          "</statusValue>\n<statusString>" + (http == 401 ? "Unauthorized" : "Forbidden") +
          "</statusString>\n<isDefaultPassword>false</isDefaultPassword>\n<isRiskPassword>false</isRiskPassword>\n"
          "<isActivated>true</isActivated>\n<lockStatus>" + (locked ? "lock" : "unlock") + "</lockStatus>\n<unlockTime>" +
          std::to_string(locked ? x.cam.lockoutSeconds : 0) + "</unlockTime>\n<retryLoginTime>" +
          std::to_string(std::max(0, x.cam.lockoutThreshold - x.cam.failedLogins)) +
          "</retryLoginTime>\n</userCheck>\n");
}

// The activation password as the client sends it: Base64 of the upper-case hex of
// AES-128-ECB(key, first 16 hex digits of the key text + password, zero padded).
std::optional<std::string> activationPassword(const std::string& keyText, const std::string& sent) {
  // Undoes the client's layers in reverse: Base64, then hex. A failure at either step yields
  // nullopt.
  auto hex = base64Decode(sent);
  if (!hex) return std::nullopt;
  auto data = hexDecode(*hex);
  // The challenge key text is itself hex; its decoded bytes are the AES key.
  auto key = hexDecode(keyText);
  if (!data || !key) return std::nullopt;
  auto plain = aesDecrypt(*key, "", *data);
  // The plaintext must begin with the first 16 characters of the key text, which shows the client
  // decrypted the challenge with this key.
  if (!plain || plain->compare(0, 16, keyText.substr(0, 16)) != 0) return std::nullopt;
  // The rest is the password; trailing NULs from the zero padding are stripped, so a password
  // cannot end in a NUL byte.
  std::string pw = plain->substr(16);
  while (!pw.empty() && pw.back() == '\0') pw.pop_back();
  return pw;
}

// Shared by the interface list and the ipAddress GET so both report the same values. Primary DNS
// falls back to the gateway when the camera has no DNS list; the IPv6 and secondary DNS fields are
// fixed.
std::string ipAddressDoc(const Camera& c) {
  std::string dns = c.dns.empty() ? c.gateway : c.dns[0];
  return "<IPAddress version=\"2.0\" xmlns=\"" + ns(c) + "\">\n<ipVersion>dual</ipVersion>\n<addressingType>" +
         (c.dhcp ? "dynamic" : "static") + "</addressingType>\n<ipAddress>" + c.ip + "</ipAddress>\n<subnetMask>" +
         c.mask + "</subnetMask>\n<ipv6Address>::</ipv6Address>\n<bitMask>0</bitMask>\n<DefaultGateway>\n<ipAddress>" +
         c.gateway + "</ipAddress>\n<ipv6Address>::</ipv6Address>\n</DefaultGateway>\n<PrimaryDNS>\n<ipAddress>" + dns +
         "</ipAddress>\n</PrimaryDNS>\n<SecondaryDNS>\n<ipAddress>0.0.0.0</ipAddress>\n</SecondaryDNS>\n<Ipv6Mode>\n"
         "<ipV6AddressingType>ra</ipV6AddressingType>\n</Ipv6Mode>\n</IPAddress>\n";
}

// The text of `inner` inside the first `outer` element.
std::string nested(const std::string& doc, const char* outer, const char* inner) {
  // Gateway and DNS reuse the element name ipAddress. Narrowing to the outer element first keeps
  // the interface's own ipAddress from being picked up.
  return element(elementRaw(doc, outer), inner);
}

}  // namespace

// Dispatches on exact path and method in three stages: activation endpoints that need no login, a
// gate for unactivated cameras and failed logins, then the authenticated endpoints. Unmatched
// requests get 404 notSupport. Changes are made on x.cam directly, and persistent ones are
// followed by fleet.changed().
void isapiService(HttpContext& x) {
  Camera& c = x.cam;
  const std::string& path = x.req.path;
  const std::string& m = x.req.method;

  // Answered before any login check, so a client can learn whether it must activate first.
  if (path == "/SDK/activateStatus" && m == "GET") {
    xml(x, 200, "<ActivateStatus version=\"2.0\" xmlns=\"" + ns(c) + "\">\n<Activated>" +
                    (c.activated ? "true" : "false") + "</Activated>\n</ActivateStatus>\n");
    return;
  }
  // Step one of activation: the client sends its RSA modulus as Base64 of hex. The camera keeps a
  // fresh random key, 16 bytes as hex text, and returns it encrypted to that modulus in the same
  // Base64-of-hex form. A new challenge replaces any earlier key.
  if (path == "/ISAPI/Security/challenge" && m == "POST") {
    if (c.activated) return status(x, 403, 4, "hasActivated");
    auto hex = base64Decode(element(x.req.body, "key"));
    auto modulus = hex ? hexDecode(*hex) : std::nullopt;
    if (!modulus) return status(x, 400, 6, "badXmlContent");
    c.hikChallengeKey = hexEncode(randomBytes(16));
    auto cipher = rsaEncryptToModulus(*modulus, c.hikChallengeKey);
    if (!cipher) return status(x, 400, 6, "badXmlContent");
    xml(x, 200, "<Challenge version=\"2.0\" xmlns=\"" + ns(c) + "\">\n<key>" + base64Encode(hexEncode(*cipher)) +
                    "</key>\n</Challenge>\n");
    return;
  }
  // Step two requires a stored challenge key. The key is cleared only on success, so a bad or weak
  // password can be retried against the same challenge.
  if (path == "/ISAPI/System/activate" && m == "PUT") {
    if (c.activated) return status(x, 403, 4, "hasActivated");
    if (c.hikChallengeKey.empty()) return status(x, 400, 4, "invalidOperation");
    auto pw = activationPassword(c.hikChallengeKey, element(x.req.body, "password"));
    if (!pw) return status(x, 400, 6, "badParameters");
    if (hikWeakPassword(*pw, c.user)) return status(x, 400, 4, "riskPassword");
    c.hikChallengeKey.clear();
    c.activated = true;
    c.password = *pw;
    x.fleet.changed();
    return status(x, 200, 1, "ok");
  }
  // Every endpoint below needs an activated camera and a valid login.
  if (!c.activated) return status(x, 403, 4, "notActivated");

  // A lockout gets 403 with no new challenge. Any other failure gets a fresh challenge on res,
  // marked stale when the auth layer says so, and a 401.
  Login login = x.auth.check(x.fleet, c, x.req);
  if (login == Login::locked) return userCheck(x, 403, true);
  if (login != Login::ok) {
    x.auth.challenge(c, x.res, login == Login::stale);
    return userCheck(x, 401, false);
  }

  // Splits the firmware text at "build": "V5.5.0 build 200101" gives version "V5.5.0" and date
  // "build  200101", squeezed to "build 200101". Without "build", the whole text is the version
  // and the fixed default date stays.
  if (path == "/ISAPI/System/deviceInfo" && m == "GET") {
    std::string fw = c.firmware, date = "build 190701";
    if (auto b = fw.find("build"); b != std::string::npos) {
      date = "build " + fw.substr(b + 5);
      while (date.find("  ") != std::string::npos) date.erase(date.find("  "), 1);
      fw = fw.substr(0, b);
      while (!fw.empty() && fw.back() == ' ') fw.pop_back();
    }
    xml(x, 200, "<DeviceInfo version=\"2.0\" xmlns=\"" + ns(c) + "\">\n<deviceName>" + xmlEsc(c.name) +
                    "</deviceName>\n<deviceID>" + c.mac + "</deviceID>\n<deviceDescription>IPCamera</deviceDescription>\n"
                    "<model>" + xmlEsc(c.model) + "</model>\n<serialNumber>" + xmlEsc(c.serial) +
                    "</serialNumber>\n<macAddress>" + c.mac + "</macAddress>\n<firmwareVersion>" + xmlEsc(fw) +
                    "</firmwareVersion>\n<firmwareReleasedDate>" + xmlEsc(date) +
                    "</firmwareReleasedDate>\n<deviceType>IPCamera</deviceType>\n</DeviceInfo>\n");
    return;
  }
  // One user only, reported as id 1 under the camera's user name.
  if (path == "/ISAPI/Security/users" && m == "GET") {
    xml(x, 200, "<UserList version=\"2.0\" xmlns=\"" + ns(c) + "\"><User version=\"2.0\" xmlns=\"" + ns(c) +
                    "\"><id>1</id><userName>" + xmlEsc(c.user) +
                    "</userName><userLevel>Administrator</userLevel></User></UserList>");
    return;
  }
  // Changes only user 1's password. The body needs a User element, may omit userName but must not
  // name another user, and a loginPassword, when present, must match the current password.
  if (path.rfind("/ISAPI/Security/users/", 0) == 0 && m == "PUT") {
    if (path != "/ISAPI/Security/users/1") return status(x, 404, 4, "notSupport");
    const std::string& b = x.req.body;
    std::string user = element(b, "userName"), pw = element(b, "password");
    if (!hasElement(b, "User") || (!user.empty() && user != c.user)) return status(x, 400, 6, "badParameters");
    if (hasElement(b, "loginPassword") && element(b, "loginPassword") != c.password)
      return status(x, 400, 6, "badParameters");
    if (hikWeakPassword(pw, c.user)) return status(x, 400, 4, "riskPassword");
    c.password = pw;
    x.fleet.changed();
    return status(x, 200, 1, "ok");
  }
  if (path == "/ISAPI/System/Network/interfaces" && m == "GET") {
    xml(x, 200, "<NetworkInterfaceList version=\"2.0\" xmlns=\"" + ns(c) + "\">\n<NetworkInterface version=\"2.0\" xmlns=\"" +
                    ns(c) + "\">\n<id>1</id>\n" + ipAddressDoc(c) + "<Link version=\"2.0\" xmlns=\"" + ns(c) +
                    "\">\n<MACAddress>" + c.mac + "</MACAddress>\n<MTU>1500</MTU>\n</Link>\n</NetworkInterface>\n"
                    "</NetworkInterfaceList>\n");
    return;
  }
  if (path == "/ISAPI/System/Network/interfaces/1/ipAddress") {
    if (m == "GET") return xml(x, 200, ipAddressDoc(c));
    if (m != "PUT") return status(x, 405, 4, "invalidOperation");
    const std::string& b = x.req.body;
    // A partial document (elements dropped by a careless read-modify-write) is refused.
    for (const char* required : {"ipVersion", "addressingType", "ipAddress", "subnetMask", "Ipv6Mode"})
      if (!hasElement(b, required)) return status(x, 400, 6, "badXmlContent");
    // An empty DNS keeps the current list and an empty gateway keeps the current one; any
    // non-empty value must be valid IPv4.
    std::string ip = element(b, "ipAddress"), mask = element(b, "subnetMask");
    std::string gw = nested(b, "DefaultGateway", "ipAddress"), dns = nested(b, "PrimaryDNS", "ipAddress");
    if (!validIPv4(ip) || !validIPv4(mask) || (!gw.empty() && !validIPv4(gw)) || (!dns.empty() && !validIPv4(dns)))
      return status(x, 400, 6, "badParameters");
    if (!dns.empty()) c.dns = {dns};
    x.fleet.move(c, ip, mask, gw.empty() ? c.gateway : gw, c.rebootNeeded);
    // statusCode 7 (Reboot Required) is returned whenever the camera's rebootNeeded flag is set
    // after the move.
    if (c.rebootNeeded) return status(x, 200, 7, "ok");
    return status(x, 200, 1, "ok");
  }
  // Only manual mode with a parsable localTime is accepted. The zone is stored first so that its
  // offset applies. An offset from the host clock is kept, not a time: localTime 12:00 in a +3600
  // s zone stores 11:00 minus host now.
  if (path == "/ISAPI/System/time" && m == "PUT") {
    std::string mode = element(x.req.body, "timeMode");
    auto local = parseDateTime(element(x.req.body, "localTime"));
    std::string tz = element(x.req.body, "timeZone");
    if (mode != "manual" || !local) return status(x, 400, 6, "badParameters");
    if (!tz.empty()) c.timeZone = tz;
    auto now = std::chrono::system_clock::now().time_since_epoch();
    c.clockOffset = *local - zoneOffsetSeconds(c.timeZone) - std::chrono::duration<double>(now).count();
    x.fleet.changed();
    return status(x, 200, 1, "ok");
  }
  // The reboot is handed to the fleet and the OK status is still sent on this request.
  if (path == "/ISAPI/System/reboot" && m == "PUT") {
    x.fleet.reboot(c);
    return status(x, 200, 1, "ok");
  }
  status(x, 404, 4, "notSupport");
}

}  // namespace camsim

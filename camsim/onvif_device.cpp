// ONVIF device management service of a simulated camera (SOAP 1.2).
#include "crypto.h"
#include "http_device.h"
#include "xmltext.h"

#include <chrono>
#include <cmath>
#include <thread>

namespace camsim {

namespace {

// Compared with the absolute difference from the camera's clock, so a Created up to 60 s early or
// late passes.
constexpr double kTokenWindowSeconds = 60;  // how far a token's Created may be off
// How long the SetNetworkInterfaces response that never answers holds the connection open.
constexpr int kLostReplySeconds = 10;       // longer than any client waits for a reply

// Every reply and fault sits between kEnvelopeOpen and kEnvelopeClose. The bodies use only the
// env, tds, tt and ter prefixes declared here.
const char* kEnvelopeOpen =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<env:Envelope xmlns:env=\"http://www.w3.org/2003/05/soap-envelope\" "
    "xmlns:tds=\"http://www.onvif.org/ver10/device/wsdl\" "
    "xmlns:tt=\"http://www.onvif.org/ver10/schema\" "
    "xmlns:ter=\"http://www.onvif.org/ver10/error\">"
    "<env:Body>";
const char* kEnvelopeClose = "</env:Body></env:Envelope>\n";

// Success replies always carry HTTP 200.
void reply(HttpContext& x, const std::string& body) {
  x.res.status = 200;
  x.res.set_content(std::string(kEnvelopeOpen) + body + kEnvelopeClose, "application/soap+xml; charset=utf-8");
}

// code is the top-level Value and subcode the first Subcode; a non-empty detail nests a second
// Subcode inside it. Only reason is escaped.
void fault(HttpContext& x, int status, const char* code, const std::string& subcode, const std::string& reason,
           const std::string& detail = "") {
  std::string sub = "<env:Subcode><env:Value>" + subcode + "</env:Value>";
  if (!detail.empty()) sub += "<env:Subcode><env:Value>" + detail + "</env:Value></env:Subcode>";
  sub += "</env:Subcode>";
  x.res.status = status;
  x.res.set_content(std::string(kEnvelopeOpen) + "<env:Fault><env:Code><env:Value>" + code + "</env:Value>" + sub +
                        "</env:Code><env:Reason><env:Text xml:lang=\"en\">" + xmlEsc(reason) +
                        "</env:Text></env:Reason></env:Fault>" + kEnvelopeClose,
                    "application/soap+xml; charset=utf-8");
}

// Token failures use HTTP 400 with ter:NotAuthorized, unlike the 401 sent when HTTP digest fails.
void notAuthorized(HttpContext& x) {
  fault(x, 400, "env:Sender", "ter:NotAuthorized",
        "The action requested requires authorization and the sender is not authorized");
}

// The first element inside Body: the operation.
std::string action(const std::string& body) {
  // Accepts any namespace prefix and attributes on Body and captures the local name of the first
  // element after it, e.g. "<s:Body><tds:GetDeviceInformation/>" gives "GetDeviceInformation". No
  // match leaves a empty.
  static const RE2 re("(?s)<(?:[A-Za-z0-9_.-]+:)?Body(?:\\s[^>]*)?>\\s*<(?:[A-Za-z0-9_.-]+:)?([A-Za-z0-9_]+)");
  std::string a;
  RE2::PartialMatch(body, re, &a);
  return a;
}

// Points into the camera's stored credentials or returns null. Pure ONVIF cameras search their
// ONVIF user list; other families have a single user, known only once the camera is activated.
const std::string* passwordOf(Camera& c, const std::string& user) {
  if (c.family == Family::onvif) {
    for (auto& u : c.onvifUsers)
      if (u.name == user) return &u.password;
    return nullptr;
  }
  return user == c.user && c.activated ? &c.password : nullptr;
}

// Checks the WS-Security UsernameToken against the camera's users and its own clock.
bool tokenValid(HttpContext& x) {
  // Created and the digest are compared as sent text, so Created is hashed exactly as received.
  // The digest must equal Base64(SHA-1(nonce bytes + Created + password)), the WS-Security
  // PasswordDigest form; an unknown user or bad Base64 nonce fails first.
  const std::string& b = x.req.body;
  std::string user = element(b, "Username");
  std::string digest = element(b, "Password");
  std::string created = element(b, "Created");
  auto nonce = base64Decode(element(b, "Nonce"));
  const std::string* pw = passwordOf(x.cam, user);
  if (user.empty() || !pw || !nonce) return false;
  auto when = parseDateTime(created);
  // Uses the camera's own clock, which SetSystemDateAndTime shifts, not the host's.
  if (!when || std::fabs(*when - x.cam.cameraTime()) > kTokenWindowSeconds) return false;
  return base64Encode(sha1Raw(*nonce + created + *pw)) == digest;
}

// Each family applies its own password rule; pure ONVIF cameras refuse only an empty password.
bool weak(const Camera& c, const std::string& user, const std::string& pw) {
  if (c.family == Family::hik) return hikWeakPassword(pw, user);
  if (c.family == Family::dahua) return dahuaWeakPassword(pw);
  return pw.empty();
}

// The hik and dahua families fall back to a built-in name when vendor is empty, and dahua also
// treats the vendor "Private" as empty. Other cameras report vendor unchanged.
std::string manufacturer(const Camera& c) {
  if (c.family == Family::hik) return c.vendor.empty() ? "HIKVISION" : c.vendor;
  if (c.family == Family::dahua) return c.vendor.empty() || c.vendor == "Private" ? "Dahua" : c.vendor;
  return c.vendor;
}

// Each field except the year goes through stoi to drop leading zeros, e.g. "07" becomes 7.
std::string dateTimeXML(double t) {
  return "<tt:Date><tt:Year>" + utcText(t, "%Y") + "</tt:Year><tt:Month>" + std::to_string(std::stoi(utcText(t, "%m"))) +
         "</tt:Month><tt:Day>" + std::to_string(std::stoi(utcText(t, "%d"))) + "</tt:Day></tt:Date><tt:Time><tt:Hour>" +
         std::to_string(std::stoi(utcText(t, "%H"))) + "</tt:Hour><tt:Minute>" +
         std::to_string(std::stoi(utcText(t, "%M"))) + "</tt:Minute><tt:Second>" +
         std::to_string(std::stoi(utcText(t, "%S"))) + "</tt:Second></tt:Time>";
}

int prefixLength(const std::string& mask) {
  int n = 0;
  for (int p = 0; p <= 32; ++p)
    if (maskFromPrefix(p) == mask) n = p;
  return n;
}

}  // namespace

// Serves only POST. It reads the operation from the SOAP body, authenticates unless the operation
// is open, then runs it on x.cam. Authentication may first need HTTP digest, then refuses a locked
// camera, then checks the WS-Security token. Success resets failedLogins.
void onvifService(HttpContext& x) {
  Camera& c = x.cam;
  if (x.req.method != "POST") {
    x.res.status = 405;
    return;
  }
  std::string op = action(x.req.body);
  if (op.empty()) {
    fault(x, 400, "env:Sender", "ter:InvalidArgs", "Malformed SOAP request");
    return;
  }
  // A camera is new when it is pure ONVIF without users, or not activated. Time is always open so
  // clients can sync before building tokens. Device information is open on new cameras only with
  // onvifOpenUninitialised, and CreateUsers only while a pure ONVIF camera has no users, so the
  // first user can be made.
  bool newCamera = (c.family == Family::onvif && c.onvifUsers.empty()) || !c.activated;
  bool open = op == "GetSystemDateAndTime" || (op == "GetDeviceInformation" && newCamera && c.onvifOpenUninitialised) ||
              (op == "CreateUsers" && c.family == Family::onvif && c.onvifUsers.empty());

  if (!open) {
    if (c.onvifHttpDigest) {
      Login l = x.auth.check(x.fleet, c, x.req, true);
      if (l != Login::ok) {
        x.auth.challenge(c, x.res, l == Login::stale, true);
        fault(x, 401, "env:Sender", "ter:NotAuthorized", "Sender not Authorized");
        return;
      }
    }
    if (c.locked(Clock::now())) {
      notAuthorized(x);
      return;
    }
    if (!tokenValid(x)) {
      // A request with no UsernameToken at all is refused but not counted toward lockout.
      if (hasElement(x.req.body, "UsernameToken")) x.fleet.loginFailed(c);
      notAuthorized(x);
      return;
    }
    c.failedLogins = 0;
  }

  const std::string& b = x.req.body;
  if (op == "GetSystemDateAndTime") {
    double t = c.cameraTime();
    double local = t + zoneOffsetSeconds(c.timeZone);
    reply(x, "<tds:GetSystemDateAndTimeResponse><tds:SystemDateAndTime><tt:DateTimeType>Manual</tt:DateTimeType>"
             "<tt:DaylightSavings>false</tt:DaylightSavings><tt:TimeZone><tt:TZ>" + xmlEsc(c.timeZone) +
             "</tt:TZ></tt:TimeZone><tt:UTCDateTime>" + dateTimeXML(t) + "</tt:UTCDateTime><tt:LocalDateTime>" +
             dateTimeXML(local) + "</tt:LocalDateTime></tds:SystemDateAndTime></tds:GetSystemDateAndTimeResponse>");
  } else if (op == "GetDeviceInformation") {
    reply(x, "<tds:GetDeviceInformationResponse><tds:Manufacturer>" + xmlEsc(manufacturer(c)) +
             "</tds:Manufacturer><tds:Model>" + xmlEsc(c.model) + "</tds:Model><tds:FirmwareVersion>" +
             xmlEsc(c.firmware) + "</tds:FirmwareVersion><tds:SerialNumber>" + xmlEsc(c.serial) +
             "</tds:SerialNumber><tds:HardwareId>88</tds:HardwareId></tds:GetDeviceInformationResponse>");
  } else if (op == "CreateUsers" || op == "SetUser") {
    // The token's own Username/Password come first in the envelope; read the ones in Body.
    std::string body = b.substr(std::min(b.size(), b.find(op)));
    // If op is absent from the body, min clamps the start to the body's end and the fields read
    // empty. UserLevel defaults to "User" when a user is created.
    std::string user = element(body, "Username"), pw = element(body, "Password"), level = element(body, "UserLevel");
    if (user.empty()) {
      fault(x, 400, "env:Sender", "ter:InvalidArgVal", "Username missing", "ter:UsernameMissing");
      return;
    }
    if (weak(c, user, pw)) {
      fault(x, 400, "env:Sender", "ter:InvalidArgVal", "Password too weak", "ter:PasswordTooWeak");
      return;
    }
    // For non-ONVIF families the only account is c.user.
    bool exists = c.family == Family::onvif ? passwordOf(c, user) != nullptr : user == c.user;
    if (op == "CreateUsers" && exists) {
      fault(x, 400, "env:Sender", "ter:OperationProhibited", "Username already exists", "ter:UsernameClash");
      return;
    }
    if (op == "SetUser" && !exists) {
      fault(x, 400, "env:Sender", "ter:InvalidArgVal", "Username not recognized", "ter:UsernameMissing");
      return;
    }
    // Pure ONVIF: a created user is appended, then every entry with that name gets the password.
    // The camera's main credentials follow the sole user, or the user matching c.user, which also
    // activates it; CreateUsers on an empty list does both. Other families change only the
    // password.
    if (c.family == Family::onvif) {
      if (op == "CreateUsers") c.onvifUsers.push_back({user, pw, level.empty() ? "User" : level});
      for (auto& u : c.onvifUsers)
        if (u.name == user) u.password = pw;
      if (c.onvifUsers.size() == 1 || user == c.user) {
        c.user = user;
        c.password = pw;
        c.activated = true;
      }
    } else {
      c.password = pw;
    }
    x.fleet.changed();
    reply(x, "<tds:" + op + "Response/>");
  } else if (op == "GetNetworkInterfaces") {
    // Always reported under Manual, with the DHCP flag alongside; the prefix is derived from the
    // mask.
    reply(x, "<tds:GetNetworkInterfacesResponse><tds:NetworkInterfaces token=\"eth0\"><tt:Enabled>true</tt:Enabled>"
             "<tt:Info><tt:Name>eth0</tt:Name><tt:HwAddress>" + c.mac + "</tt:HwAddress><tt:MTU>1500</tt:MTU></tt:Info>"
             "<tt:IPv4><tt:Enabled>true</tt:Enabled><tt:Config><tt:Manual><tt:Address>" + c.ip +
             "</tt:Address><tt:PrefixLength>" + std::to_string(prefixLength(c.mask)) +
             "</tt:PrefixLength></tt:Manual><tt:DHCP>" + (c.dhcp ? "true" : "false") +
             "</tt:DHCP></tt:Config></tt:IPv4></tds:NetworkInterfaces></tds:GetNetworkInterfacesResponse>");
  } else if (op == "SetNetworkInterfaces") {
    std::string token = element(b, "InterfaceToken"), ip = element(b, "Address");
    std::string prefix = element(b, "PrefixLength");
    // A missing prefix becomes -1, and non-numeric text becomes 0 through atoi; the 1..32 check
    // below refuses both.
    int p = prefix.empty() ? -1 : std::atoi(prefix.c_str());
    if (token != "eth0") {
      fault(x, 400, "env:Sender", "ter:InvalidArgVal", "Invalid interface token", "ter:InvalidNetworkInterface");
      return;
    }
    if (!validIPv4(ip) || p < 1 || p > 32) {
      fault(x, 400, "env:Sender", "ter:InvalidArgVal", "Invalid IPv4 address", "ter:InvalidIPv4Address");
      return;
    }
    // The move is handed to the fleet before any reply is built, so it happens even when the reply
    // is lost.
    x.fleet.move(c, ip, maskFromPrefix(p), "", c.rebootNeeded);
    if (c.onvifIPNoReply) {
      // The camera takes the new address before it answers: the reply never arrives and
      // the connection only ends after any client has given up on it.
      x.res.set_chunked_content_provider("application/soap+xml", [](size_t, httplib::DataSink&) {
        // Returning false after the sleep ends the provider, so the response closes without a
        // body.
        std::this_thread::sleep_for(std::chrono::seconds(kLostReplySeconds));
        return false;
      });
      return;
    }
    reply(x, std::string("<tds:SetNetworkInterfacesResponse><tds:RebootNeeded>") + (c.rebootNeeded ? "true" : "false") +
                 "</tds:RebootNeeded></tds:SetNetworkInterfacesResponse>");
  } else if (op == "SetNetworkDefaultGateway") {
    std::string gw = element(b, "IPv4Address");
    if (!validIPv4(gw)) {
      fault(x, 400, "env:Sender", "ter:InvalidArgVal", "Invalid gateway address", "ter:InvalidGatewayAddress");
      return;
    }
    // While an address change is pending, the gateway is stored as pendingGateway and the current
    // gateway stays.
    if (c.pendingIP.empty()) c.gateway = gw;
    else c.pendingGateway = gw;
    x.fleet.changed();
    reply(x, "<tds:SetNetworkDefaultGatewayResponse/>");
  } else if (op == "SetDNS") {
    // Only the address after DNSManual is read; if DNSManual is absent, min clamps the search
    // start to the body's end.
    std::string dns = element(b.substr(std::min(b.size(), b.find("DNSManual"))), "IPv4Address");
    if (!validIPv4(dns)) {
      fault(x, 400, "env:Sender", "ter:InvalidArgVal", "Invalid DNS address", "ter:InvalidIPv4Address");
      return;
    }
    c.dns = {dns};
    x.fleet.changed();
    reply(x, "<tds:SetDNSResponse/>");
  } else if (op == "SetSystemDateAndTime") {
    // Only UTCDateTime sets the clock, so no zone offset is subtracted here. TZ is stored before
    // the date is checked.
    std::string utc = elementRaw(b, "UTCDateTime");
    std::string tz = element(b, "TZ");
    if (!tz.empty()) c.timeZone = tz;
    if (!utc.empty()) {
      char text[64];
      // The fields are joined in ISO order without padding; an empty or malformed field makes
      // parseDateTime fail and gives a fault.
      std::snprintf(text, sizeof text, "%s-%s-%sT%s:%s:%s", element(utc, "Year").c_str(), element(utc, "Month").c_str(),
                    element(utc, "Day").c_str(), element(utc, "Hour").c_str(), element(utc, "Minute").c_str(),
                    element(utc, "Second").c_str());
      auto when = parseDateTime(text);
      if (!when) {
        fault(x, 400, "env:Sender", "ter:InvalidArgVal", "Invalid date and time", "ter:InvalidDateTime");
        return;
      }
      auto now = std::chrono::system_clock::now().time_since_epoch();
      c.clockOffset = *when - std::chrono::duration<double>(now).count();
    }
    x.fleet.changed();
    reply(x, "<tds:SetSystemDateAndTimeResponse/>");
  } else if (op == "SystemReboot") {
    // The reboot is handed to the fleet, and the response is still sent on this connection.
    x.fleet.reboot(c);
    reply(x, "<tds:SystemRebootResponse><tds:Message>Rebooting in 1 second</tds:Message></tds:SystemRebootResponse>");
  } else {
    // Any other operation gets a Receiver fault with HTTP 500.
    fault(x, 500, "env:Receiver", "ter:ActionNotSupported", "Optional Action Not Implemented");
  }
}

}  // namespace camsim

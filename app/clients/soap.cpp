/*
 * An ONVIF device-service client that posts SOAP 1.2 envelopes over HTTP. send builds the
 * envelope, optionally with a WS-Security UsernameToken, and follows redirects. call adds one
 * Digest retry on a 401 challenge and turns any Fault into an error. Each operation then calls
 * with its body and pulls fields out with the shared regex Patterns. Two pieces of state link the
 * calls. offset_ (camera clock minus PC clock) is set by SyncClock, used for the token's Created
 * time and cleared by SetClock. digest_ is learned by call and then used by every later send.
 */
#include "clients/soap.h"

#include <charconv>
#include <cstdio>

#include "clients/timings.h"
#include "util/crypto.h"
#include "util/random.h"
#include "util/text.h"
#include "util/xml.h"

namespace {

using Clock = std::chrono::steady_clock;
using SysClock = std::chrono::system_clock;

constexpr std::string_view kEnvelopeNS = "http://www.w3.org/2003/05/soap-envelope";
constexpr std::string_view kDeviceNS = "http://www.onvif.org/ver10/device/wsdl";
constexpr std::string_view kSchemaNS = "http://www.onvif.org/ver10/schema";
constexpr std::string_view kSecextNS =
    "http://docs.oasis-open.org/wss/2004/01/oasis-200401-wss-wssecurity-secext-1.0.xsd";
constexpr std::string_view kUtilityNS =
    "http://docs.oasis-open.org/wss/2004/01/oasis-200401-wss-wssecurity-utility-1.0.xsd";
constexpr std::string_view kPasswordDigest =
    "http://docs.oasis-open.org/wss/2004/01/"
    "oasis-200401-wss-username-token-profile-1.0#PasswordDigest";
constexpr std::string_view kBase64Binary =
    "http://docs.oasis-open.org/wss/2004/01/"
    "oasis-200401-wss-soap-message-security-1.0#Base64Binary";

// Element patterns of the replies, built once.
struct Patterns {
  std::unique_ptr<const RE2> fault = tagRe("Fault");
  std::unique_ptr<const RE2> value = tagRe("Value");
  std::unique_ptr<const RE2> text = tagRe("Text");
  std::unique_ptr<const RE2> utc = tagRe("UTCDateTime");
  std::unique_ptr<const RE2> year = tagRe("Year");
  std::unique_ptr<const RE2> month = tagRe("Month");
  std::unique_ptr<const RE2> day = tagRe("Day");
  std::unique_ptr<const RE2> hour = tagRe("Hour");
  std::unique_ptr<const RE2> minute = tagRe("Minute");
  std::unique_ptr<const RE2> second = tagRe("Second");
  std::unique_ptr<const RE2> manufacturer = tagRe("Manufacturer");
  std::unique_ptr<const RE2> model = tagRe("Model");
  std::unique_ptr<const RE2> firmware = tagRe("FirmwareVersion");
  std::unique_ptr<const RE2> serial = tagRe("SerialNumber");
  std::unique_ptr<const RE2> hwAddress = tagRe("HwAddress");
  std::unique_ptr<const RE2> rebootNeeded = tagRe("RebootNeeded");
  // Captures the token attribute of the first NetworkInterfaces start tag, with or without a
  // namespace prefix.
  RE2 ifaceToken{R"re((?s)<(?:[A-Za-z0-9_-]+:)?NetworkInterfaces[^>]*\btoken="([^"]+)")re"};
};

// Function-local static: built once, on first use, with thread-safe initialisation.
const Patterns& pat() {
  static const Patterns p;
  return p;
}

bool isRedirect(int status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// Returns 0 when the element is missing, not all digits (e.g. "7x"), or out of int range.
int readInt(const RE2& re, std::string_view xml) {
  std::string t = tagText(re, xml);
  int v = 0;
  auto r = std::from_chars(t.data(), t.data() + t.size(), v);
  return (r.ec == std::errc() && r.ptr == t.data() + t.size()) ? v : 0;
}

// The fault of a reply, or nullopt when it has no Fault element.
std::optional<Error> faultOf(const std::string& text, int status) {
  auto fault = tagFind(*pat().fault, text);
  if (!fault && status < 300) return std::nullopt;
  std::string code;
  std::string reason;
  if (fault) {
    std::optional<TagMatch> last;
    for (auto v = tagFind(*pat().value, fault->content); v;
         v = tagFind(*pat().value, fault->content, v->end)) {
      last = v;
    }
    if (last) code = std::string(trimSpace(unescapeXML(last->content)));
    reason = tagText(*pat().text, fault->content);
  }
  return Error::soapFault(code, reason, status);
}

// Username and password are XML-escaped. The level is always Administrator.
std::string userBody(std::string_view element, std::string_view user, std::string_view pass) {
  return "<tds:" + std::string(element) + "><tds:User><tt:Username>" + esc(user) +
         "</tt:Username><tt:Password>" + esc(pass) +
         "</tt:Password><tt:UserLevel>Administrator</tt:UserLevel></tds:User></tds:" +
         std::string(element) + ">";
}

}  // namespace

// A UTC time with milliseconds, e.g. 2024-07-09T19:49:06.123Z. floor truncates toward the past, so
// pre-1970 times still split correctly.
std::string soapTimestamp(SysClock::time_point t) {
  using namespace std::chrono;
  auto ms = floor<milliseconds>(t);
  auto day = floor<days>(ms);
  year_month_day ymd{day};
  hh_mm_ss hms{ms - day};
  char buf[40];
  std::snprintf(buf, sizeof buf, "%04d-%02u-%02uT%02d:%02d:%02d.%03dZ", int(ymd.year()),
                unsigned(ymd.month()), unsigned(ymd.day()), int(hms.hours().count()),
                int(hms.minutes().count()), int(hms.seconds().count()),
                int(hms.subseconds().count()));
  return buf;
}

soapClient::soapClient(std::string endpoint, Creds creds, std::chrono::milliseconds timeout)
    : endpoint_(std::move(endpoint)), creds_(std::move(creds)), timeout_(timeout) {}

soapClient newSoapClient(std::string endpoint, Creds creds, std::chrono::milliseconds timeout) {
  return soapClient(std::move(endpoint), std::move(creds), timeout);
}

// Without a user there is no header, so the request goes out anonymous. The digest is
// Base64(SHA-1(raw nonce + Created + password)). Created uses PC time plus offset_, so a camera
// whose clock differs still accepts the timestamp.
std::string soapClient::securityHeader() {
  if (creds_.User.empty()) return {};
  std::string nonce = randomBytes(16);
  std::string created = soapTimestamp(SysClock::now() + offset_);
  std::string digest = base64Encode(hashRaw(Hash::kSHA1, nonce + created + creds_.Pass));
  return "<s:Header><Security s:mustUnderstand=\"1\" xmlns=\"" + std::string(kSecextNS) +
         "\"><UsernameToken><Username>" + esc(creds_.User) + "</Username><Password Type=\"" +
         std::string(kPasswordDigest) + "\">" + digest + "</Password><Nonce EncodingType=\"" +
         std::string(kBase64Binary) + "\">" + base64Encode(nonce) + "</Nonce><Created xmlns=\"" +
         std::string(kUtilityNS) + "\">" + created +
         "</Created></UsernameToken></Security></s:Header>";
}

// Empty until call has learned a Digest challenge. A fresh cnonce is used per request, and MD5
// only.
std::string soapClient::digestHeader(std::string_view method, std::string_view uri) {
  if (!digest_) return {};
  return buildDigestHeader(*digest_, creds_.User, creds_.Pass, method, uri, DigestHash::kMD5Only,
                           newCnonce());
}

// The envelope is built once outside the loop. Each pass rebuilds the headers because the Digest
// response covers the current path, and that path can change with a redirect. All hops share one
// deadline.
Result<HttpReply> soapClient::send(std::string_view action, std::string_view body, bool auth) {
  HttpRequest req;
  req.method = "POST";
  req.contentType = "application/soap+xml; charset=utf-8; action=\"" + std::string(kDeviceNS) +
                    "/" + std::string(action) + "\"";
  req.body = "<?xml version=\"1.0\" encoding=\"UTF-8\"?><s:Envelope xmlns:s=\"" +
             std::string(kEnvelopeNS) + "\" xmlns:tds=\"" + std::string(kDeviceNS) +
             "\" xmlns:tt=\"" + std::string(kSchemaNS) + "\">" +
             (auth ? securityHeader() : std::string()) + "<s:Body>" + std::string(body) +
             "</s:Body></s:Envelope>";

  auto url = parseHttpURL(endpoint_);
  if (!url) return fail("not an http:// device address: " + endpoint_);
  auto deadline = Clock::now() + timeout_;
  for (int redirects = 0;; ++redirects) {
    req.pathQuery = url->pathQuery;
    req.headers.clear();
    if (digest_) req.headers.emplace_back("Authorization", digestHeader("POST", req.pathQuery));
    auto reply = httpExchange(url->host, url->port, req, clientlimits::kSoapBodyCap, deadline);
    // Network errors, non-redirect replies and redirects without a Location are all returned as
    // they are.
    if (!reply || !isRedirect(reply->status) || reply->location.empty()) return reply;
    // Up to kSoapMaxRedirects redirects are followed. One more redirect reply then fails instead
    // of looping.
    if (redirects == clientlimits::kSoapMaxRedirects) {
      return fail("stopped after " + std::to_string(clientlimits::kSoapMaxRedirects) +
                  " redirects");
    }
    // The envelope is posted again to the new address (a redirected SOAP request
    // keeps its method and body).
    if (reply->location.front() == '/') {
      // A path-only Location keeps the host and port. Any other form that parseHttpURL rejects
      // ends the request.
      url->pathQuery = reply->location;
    } else if (auto next = parseHttpURL(reply->location)) {
      url = next;
    } else {
      return fail("unsupported redirect to " + reply->location);
    }
  }
}

Result<std::string> soapClient::call(std::string_view action, std::string_view body, bool auth) {
  auto reply = send(action, body, auth);
  if (!reply) return fail(friendlyNetErr(reply.error()));
  // Retries only when the request was meant to authenticate, a user is set and the first challenge
  // is Digest (case ignored). digest_ stays for later calls. A second 401 is not retried and
  // becomes a fault error through faultOf.
  if (reply->status == 401 && auth && !creds_.User.empty() && !reply->wwwAuthenticate.empty() &&
      startsWithNoCase(reply->wwwAuthenticate.front(), "digest")) {
    digest_ = parseDigest(reply->wwwAuthenticate.front());
    reply = send(action, body, auth);
    if (!reply) return fail(friendlyNetErr(reply.error()));
  }
  if (auto fault = faultOf(reply->body, reply->status)) return fail(*fault);
  return std::move(reply->body);
}

Status soapClient::SyncClock() {
  // Sent without credentials, since the clock offset is needed before a valid Created time can be
  // built.
  auto reply = call("GetSystemDateAndTime", "<tds:GetSystemDateAndTime/>", false);
  if (!reply) return fail(reply.error());
  auto utcElement = tagFind(*pat().utc, *reply);
  // A reply without UTCDateTime, or with a year of 2000 or earlier, succeeds but leaves offset_
  // unchanged.
  if (!utcElement) return {};
  std::string_view utc = utcElement->content;
  int y = readInt(*pat().year, utc);
  int mo = readInt(*pat().month, utc);
  int d = readInt(*pat().day, utc);
  int h = readInt(*pat().hour, utc);
  int mi = readInt(*pat().minute, utc);
  int s = readInt(*pat().second, utc);
  if (y <= 2000) return {};
  // Out-of-range fields roll over into the next larger unit, as a calendar would.
  using namespace std::chrono;
  int m0 = mo - 1;
  // Floor division moves whole years out of the month. Month 13: m0 12, year +1, January. Month 0:
  // m0 -1, (-12)/12 = -1, year -1, m0 11, December. Day 0 likewise becomes the last day of the
  // previous month.
  y += m0 >= 0 ? m0 / 12 : (m0 - 11) / 12;
  m0 -= 12 * (m0 >= 0 ? m0 / 12 : (m0 - 11) / 12);
  sys_seconds camera = sys_days(year{y} / month{static_cast<unsigned>(m0 + 1)} / 1) +
                       days{d - 1} + hours{h} + minutes{mi} + seconds{s};
  // Positive when the camera is ahead of the PC.
  offset_ = camera - SysClock::now();
  return {};
}

// Fields the reply lacks come back as empty strings.
Result<DeviceInfo> soapClient::GetDeviceInformation(bool auth) {
  auto reply = call("GetDeviceInformation", "<tds:GetDeviceInformation/>", auth);
  if (!reply) return fail(reply.error());
  DeviceInfo info;
  info.Maker = tagText(*pat().manufacturer, *reply);
  info.Model = tagText(*pat().model, *reply);
  info.Firmware = tagText(*pat().firmware, *reply);
  info.Serial = tagText(*pat().serial, *reply);
  return info;
}

Status soapClient::CreateUser(std::string_view user, std::string_view pass) {
  // Sent without a security header.
  return asStatus(call("CreateUsers", userBody("CreateUsers", user, pass), false));
}

Status soapClient::SetUserPassword(std::string_view user, std::string_view pass) {
  return asStatus(call("SetUser", userBody("SetUser", user, pass), true));
}

// Fails only when no interface token is found. A missing HwAddress just gives an empty MAC.
Result<soapClient::Interface> soapClient::GetInterfaceToken() {
  auto reply = call("GetNetworkInterfaces", "<tds:GetNetworkInterfaces/>", true);
  if (!reply) return fail(reply.error());
  Interface iface;
  if (!RE2::PartialMatch(*reply, pat().ifaceToken, &iface.token)) {
    return fail("camera did not report a network interface");
  }
  iface.mac = upperASCII(tagText(*pat().hwAddress, *reply));
  return iface;
}

// Only the token is escaped, and DHCP is turned off. The result is RebootNeeded compared as "true"
// ignoring case, so a missing element means false.
Result<bool> soapClient::SetIP(std::string_view token, std::string_view ip, int prefix) {
  std::string body =
      "<tds:SetNetworkInterfaces><tds:InterfaceToken>" + esc(token) +
      "</tds:InterfaceToken><tds:NetworkInterface><tt:Enabled>true</tt:Enabled><tt:IPv4>"
      "<tt:Enabled>true</tt:Enabled><tt:Manual><tt:Address>" +
      std::string(ip) + "</tt:Address><tt:PrefixLength>" + std::to_string(prefix) +
      "</tt:PrefixLength></tt:Manual><tt:DHCP>false</tt:DHCP></tt:IPv4></tds:NetworkInterface>"
      "</tds:SetNetworkInterfaces>";
  auto reply = call("SetNetworkInterfaces", body, true);
  if (!reply) return fail(reply.error());
  return equalsNoCase(tagText(*pat().rebootNeeded, *reply), "true");
}

// The address goes into the body unescaped.
Status soapClient::SetGateway(std::string_view gateway) {
  return asStatus(call("SetNetworkDefaultGateway",
                       "<tds:SetNetworkDefaultGateway><tds:IPv4Address>" +
                           std::string(gateway) +
                           "</tds:IPv4Address></tds:SetNetworkDefaultGateway>",
                       true));
}

Status soapClient::SetDNS(std::string_view server) {
  return asStatus(call("SetDNS",
                       "<tds:SetDNS><tds:FromDHCP>false</tds:FromDHCP><tds:DNSManual>"
                       "<tt:Type>IPv4</tt:Type><tt:IPv4Address>" +
                           std::string(server) + "</tt:IPv4Address></tds:DNSManual></tds:SetDNS>",
                       true));
}

// Sends the PC's UTC time, truncated to whole seconds, as a manual clock with daylight saving off.
Status soapClient::SetClock(std::string_view tz) {
  using namespace std::chrono;
  auto now = floor<seconds>(SysClock::now());
  auto day = floor<days>(now);
  year_month_day ymd{day};
  hh_mm_ss hms{now - day};
  std::string body =
      "<tds:SetSystemDateAndTime><tds:DateTimeType>Manual</tds:DateTimeType>"
      "<tds:DaylightSavings>false</tds:DaylightSavings><tds:TimeZone><tt:TZ>" +
      esc(tz) + "</tt:TZ></tds:TimeZone><tds:UTCDateTime><tt:Date><tt:Year>" +
      std::to_string(int(ymd.year())) + "</tt:Year><tt:Month>" +
      std::to_string(unsigned(ymd.month())) + "</tt:Month><tt:Day>" +
      std::to_string(unsigned(ymd.day())) + "</tt:Day></tt:Date><tt:Time><tt:Hour>" +
      std::to_string(hms.hours().count()) + "</tt:Hour><tt:Minute>" +
      std::to_string(hms.minutes().count()) + "</tt:Minute><tt:Second>" +
      std::to_string(hms.seconds().count()) +
      "</tt:Second></tt:Time></tds:UTCDateTime></tds:SetSystemDateAndTime>";
  auto reply = call("SetSystemDateAndTime", body, true);
  if (!reply) return fail(reply.error());
  // The camera now runs on the PC clock, so the offset is cleared for later Created times.
  offset_ = {};
  return {};
}

Status soapClient::Reboot() { return asStatus(call("SystemReboot", "<tds:SystemReboot/>", true)); }

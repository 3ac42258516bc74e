/*
 * Builds the simulated fleet from a JSON document and keeps each camera's changing state. load
 * wraps loadEntries so that a wrong-typed value becomes an error text; loadEntries expands each
 * entry into count cameras by layering family defaults, the file's defaults and the entry, then
 * readCamera validates the result into a Camera. move and reboot only stage a change with an apply
 * time, and settle later applies due changes and marks the camera down for a while. State changes
 * end in changed(), which bumps generation_ and wakes waitChange callers.
 */
#include "fleet.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cctype>
#include <cstdio>

namespace camsim {

using nlohmann::json;

namespace {

// Moves and reboots wait this long before settle may apply them; until then the camera keeps its
// old address and stays up.
constexpr auto kApplyGrace = std::chrono::milliseconds(300);

// Camera fields that a fleet file may set, with the family defaults below them.
json familyDefaults(const std::string& family) {
  // These sit under the file's defaults and the entry itself; only the hik and dahua sets give an
  // ip, so any other family's entries must supply one.
  if (family == "hik")
    return {{"model", "DS-2CD2385G1-I"},
            {"device_type", "141945"},
            {"firmware", "V5.6.2build 190701"},
            {"ip", "192.168.1.64"},
            {"command_port", 8000},
            {"wsd_scopes", {"mac"}},
            {"lockout_threshold", 7},
            {"auth", "digest-md5"}};
  if (family == "dahua")
    return {{"model", "IPC-HDW1431T1-S4"},
            {"device_type", "IPC"},
            {"firmware", "2.800.0000000.13.R"},
            {"vendor", "Private"},
            {"ip", "192.168.1.108"},
            {"command_port", 37777},
            {"wsd_scopes", json::array()},
            {"lockout_threshold", 5},
            {"auth", "digest-md5"}};
  return {{"model", "IPC2122LB-SF28-A"},
          {"firmware", "IPC_D1201-B0002P00D1805"},
          {"vendor", "Uniview"},
          {"command_port", 0},
          {"wsd_scopes", {"manufacturer"}},
          {"lockout_threshold", 5},
          {"auth", "digest-md5"}};
}

// The result is in host byte order so masking and addition work numerically; text that inet_pton
// rejects gives 0.
uint32_t ipNum(const std::string& s) {
  in_addr a{};
  inet_pton(AF_INET, s.c_str(), &a);
  return ntohl(a.s_addr);
}

std::string numIP(uint32_t n) {
  in_addr a{htonl(n)};
  char buf[INET_ADDRSTRLEN];
  inet_ntop(AF_INET, &a, buf, sizeof buf);
  return buf;
}

// Adds k to the 48-bit MAC value, wrapping at 2^48, and renormalises. Example: 58:50:ed:00:00:00
// plus 3 gives 58:50:ed:00:00:03.
std::string macPlus(const std::string& mac, uint64_t k) {
  std::string hex = macHex(mac);
  uint64_t v = std::stoull(hex, nullptr, 16) + k;
  char buf[32];
  std::snprintf(buf, sizeof buf, "%012llx", static_cast<unsigned long long>(v & 0xffffffffffffULL));
  return normMac(buf);
}

// Reads one expanded camera entry; returns "" or an error text.
std::string readCamera(const json& e, Camera& c) {
  // str gives "" for an absent key; a present value of another type throws json::exception, which
  // load turns into an error text.
  auto str = [&](const char* k) { return e.value(k, std::string()); };
  std::string fam = str("family");
  if (fam == "hik") c.family = Family::hik;
  else if (fam == "dahua") c.family = Family::dahua;
  else if (fam == "onvif") c.family = Family::onvif;
  else return "family must be \"hik\", \"dahua\" or \"onvif\"";

  c.mac = normMac(str("mac"));
  if (c.mac.empty()) return "missing or invalid \"mac\"";
  c.ip = str("ip");
  if (!validIPv4(c.ip)) return "missing or invalid \"ip\"";
  c.mask = e.value("mask", std::string("255.255.255.0"));
  c.gateway = str("gateway");
  if (c.gateway.empty()) c.gateway = numIP((ipNum(c.ip) & ipNum(c.mask)) | 1);
  if (!validIPv4(c.mask) || !validIPv4(c.gateway)) return "invalid \"mask\" or \"gateway\"";
  if (e.contains("dns") && e["dns"].is_array())
    for (auto& d : e["dns"]) if (d.is_string()) c.dns.push_back(d);
  c.dhcp = e.value("dhcp", false);

  std::string hex = macHex(c.mac);
  std::string upperHex = hex;
  for (auto& ch : upperHex) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  c.model = str("model");
  c.firmware = str("firmware");
  c.vendor = str("vendor");
  c.deviceType = str("device_type");
  c.serial = str("serial");
  // The default serial uses the upper-case MAC hex, with a model prefix and fixed text for the hik
  // family.
  if (c.serial.empty())
    c.serial = c.family == Family::hik ? c.model + "20200414AAWR" + upperHex : upperHex;
  c.name = str("name");
  // Default names differ by family: a prefixed model for hik, the serial for dahua, the bare model
  // otherwise.
  if (c.name.empty())
    c.name = c.family == Family::hik ? "HIKVISION " + c.model : c.family == Family::dahua ? c.serial : c.model;

  c.activated = e.value("activated", true);
  c.user = e.value("user", std::string("admin"));
  c.password = str("password");
  // An activated camera must have a password, and an unactivated one never keeps one.
  if (c.activated && c.password.empty()) return "an activated camera needs a \"password\"";
  if (!c.activated) c.password.clear();
  c.httpPort = e.value("http_port", 80);
  c.commandPort = e.value("command_port", 0);

  // An explicit answers list replaces the family default; unactivated hik and dahua cameras answer
  // only their own protocol, not WS-Discovery.
  if (e.contains("answers")) {
    for (auto& a : e["answers"]) {
      if (!a.is_string() || (a != "wsd" && a != "sadp" && a != "dhip"))
        return "\"answers\" holds \"wsd\", \"sadp\" or \"dhip\"";
      c.answers.insert(a.get<std::string>());
    }
  } else if (c.family == Family::hik) {
    c.answers = c.activated ? std::set<std::string>{"wsd", "sadp"} : std::set<std::string>{"sadp"};
  } else if (c.family == Family::dahua) {
    c.answers = c.activated ? std::set<std::string>{"wsd", "dhip"} : std::set<std::string>{"dhip"};
  } else {
    c.answers = {"wsd"};
  }
  std::string reply = e.value("reply", std::string("unicast"));
  if (reply != "unicast" && reply != "group") return "\"reply\" is \"unicast\" or \"group\"";
  c.groupReply = reply == "group";
  c.dhipHeader = e.value("dhip_header", true);
  c.wsdTypes = e.value("wsd_types", std::vector<std::string>{"dn:NetworkVideoTransmitter", "tds:Device"});
  c.wsdScopes = e.value("wsd_scopes", std::vector<std::string>{});
  c.xaddrFirst = str("xaddr_first");
  c.replyDelayMs = e.value("reply_delay_ms", -1);
  // A negative or absent delay becomes a value from 0 to 149 ms derived from the MAC hash,
  // spreading group replies across the fleet.
  if (c.replyDelayMs < 0) c.replyDelayMs = static_cast<int>(std::hash<std::string>{}(c.mac) % 150);

  // Each text option is checked against its accepted values; an unknown one stops the load with a
  // message naming it.
  std::string auth = e.value("auth", std::string("digest-md5"));
  if (auth == "digest-md5") c.auth = AuthScheme::digestMD5;
  else if (auth == "digest-md5-sess") c.auth = AuthScheme::digestMD5sess;
  else if (auth == "digest-sha256") c.auth = AuthScheme::digestSHA256;
  else if (auth == "digest-noqop") c.auth = AuthScheme::digestNoQop;
  else if (auth == "basic") c.auth = AuthScheme::basic;
  else return "unknown \"auth\" " + auth;
  c.clockOffset = e.value("clock_offset", 0.0);
  c.timeZone = e.value("time_zone", std::string("UTC0"));
  c.onvifOpenUninitialised = e.value("onvif_open_uninitialised", false);
  c.onvifHttpDigest = e.value("onvif_http_digest", false);
  c.rebootNeeded = e.value("reboot_needed", false);
  c.onvifIPNoReply = e.value("onvif_ip_no_reply", false);
  c.lockoutThreshold = e.value("lockout_threshold", 7);
  c.lockoutSeconds = e.value("lockout_seconds", 1800);
  c.rebootSeconds = e.value("reboot_seconds", 3);
  c.moveDelayMs = e.value("move_delay_ms", 1000);
  c.httpDelayMs = e.value("http_delay_ms", 0);
  std::string hostile = str("hostile");
  if (hostile.empty()) c.hostile = Hostile::none;
  else if (hostile == "huge") c.hostile = Hostile::huge;
  else if (hostile == "trickle") c.hostile = Hostile::trickle;
  else if (hostile == "malformed") c.hostile = Hostile::malformed;
  else if (hostile == "redirect") c.hostile = Hostile::redirect;
  else return "unknown \"hostile\" " + hostile;
  std::string pub = e.value("dhip_pub", std::string("ne"));
  if (pub != "ne" && pub != "pem") return "\"dhip_pub\" is \"ne\" or \"pem\"";
  c.dhipPubPEM = pub == "pem";
  // Without dhip_cipher the list is AES and RPAC; a single name becomes a one-element list; null
  // leaves dhipCiphers as the Camera default.
  if (!e.contains("dhip_cipher")) c.dhipCiphers = std::vector<std::string>{"AES", "RPAC"};
  else if (e["dhip_cipher"].is_string()) c.dhipCiphers = std::vector<std::string>{e["dhip_cipher"]};
  else if (e["dhip_cipher"].is_array()) c.dhipCiphers = e["dhip_cipher"].get<std::vector<std::string>>();
  else if (!e["dhip_cipher"].is_null()) return "\"dhip_cipher\" is a list of names, a name or null";
  c.dhipBaseline = str("dhip_baseline");
  std::string login = e.value("dhip_login", std::string("challenge"));
  if (login != "challenge" && login != "none") return "\"dhip_login\" is \"challenge\" or \"none\"";
  c.dhipOpenSetConfig = login == "none";
  std::string at = e.value("dhip_challenge_at", std::string("params"));
  if (at != "params" && at != "top") return "\"dhip_challenge_at\" is \"params\" or \"top\"";
  c.dhipChallengeTop = at == "top";
  // Activated cameras of the onvif family start with one Administrator account copied from user
  // and password.
  if (c.family == Family::onvif && c.activated)
    c.onvifUsers.push_back({c.user, c.password, "Administrator"});
  return "";
}

}  // namespace

const char* familyName(Family f) {
  // Any value other than hik or dahua prints as onvif.
  return f == Family::hik ? "hik" : f == Family::dahua ? "dahua" : "onvif";
}

double Camera::cameraTime() const {
  // Seconds since the Unix epoch as a double, shifted by clock_offset.
  auto now = std::chrono::system_clock::now().time_since_epoch();
  return std::chrono::duration<double>(now).count() + clockOffset;
}

bool Fleet::load(const json& doc, std::string* err) {
  // value and get calls on wrong-typed fields throw json::exception; it is caught here and
  // reported with its text.
  try {
    return loadEntries(doc, err);
  } catch (const json::exception& e) {
    *err = std::string("a value of the wrong type: ") + e.what();
    return false;
  }
}

bool Fleet::loadEntries(const json& doc, std::string* err) {
  if (!doc.is_object() || !doc.contains("cameras") || !doc["cameras"].is_array()) {
    *err = "the fleet file needs a \"cameras\" list";
    return false;
  }
  // fileDefaults apply to every entry, beneath the entry's own keys.
  json fileDefaults = doc.value("defaults", json::object());
  // n counts expanded cameras across all entries; it becomes the camera index and numbers error
  // messages from 1.
  int n = 0;
  for (auto& entry : doc["cameras"]) {
    if (!entry.is_object()) {
      *err = "camera entries are objects";
      return false;
    }
    // family is fixed before merging so the right defaults are chosen, and is written back so
    // later layers cannot change it.
    std::string fam = entry.value("family", fileDefaults.value("family", std::string("onvif")));
    int count = entry.value("count", 1);
    int ipStep = entry.value("ip_step", 0);
    for (int k = 0; k < count; ++k) {
      json e = familyDefaults(fam);
      for (auto& [key, v] : fileDefaults.items()) e[key] = v;
      for (auto& [key, v] : entry.items()) e[key] = v;
      e["family"] = fam;
      // Without a mac, one comes from a family prefix plus n+1, unique over the fleet; a given mac
      // is stepped by k for each copy, e.g. count 3 from :10 gives :10, :11, :12.
      if (!e.contains("mac")) {
        const char* prefix = fam == "hik" ? "58:50:ed:00:00:00" : fam == "dahua" ? "08:ed:ed:00:00:00" : "48:ea:63:00:00:00";
        e["mac"] = macPlus(prefix, static_cast<uint64_t>(n) + 1);
      } else if (k > 0) {
        e["mac"] = macPlus(e["mac"].get<std::string>(), static_cast<uint64_t>(k));
      }
      if (k > 0) {
        // Copies after the first get -2, -3 and so on after an entry's own serial or name; the
        // first keeps it unchanged.
        for (const char* key : {"serial", "name"})
          if (entry.contains(key) && entry[key].is_string())
            e[key] = entry[key].get<std::string>() + "-" + std::to_string(k + 1);
        // ip_step adds step times k to the address, so step 1 with count 3 gives three consecutive
        // addresses.
        if (ipStep != 0 && e.contains("ip") && e["ip"].is_string())
          e["ip"] = numIP(ipNum(e["ip"].get<std::string>()) + static_cast<uint32_t>(ipStep * k));
      }
      Camera c;
      c.index = n;
      std::string why = readCamera(e, c);
      if (!why.empty()) {
        *err = "camera " + std::to_string(n + 1) + ": " + why;
        return false;
      }
      cams.push_back(std::move(c));
      ++n;
    }
  }
  return true;
}

// The first camera that is up with this IP, and also this HTTP port when httpPort is non-zero.
Camera* Fleet::owner(const std::string& ip, int httpPort, Clock::time_point now) {
  for (auto& c : cams)
    if (c.ip == ip && c.up(now) && (httpPort == 0 || c.httpPort == httpPort)) return &c;
  return nullptr;
}

// Does not lock mu itself, while waitChange reads generation_ under it.
void Fleet::changed() {
  ++generation_;
  cv_.notify_all();
}

void Fleet::move(Camera& c, const std::string& ip, const std::string& mask,
                 const std::string& gateway, bool staged) {
  // Only staged here for settle to apply; DHCP is switched off at once.
  c.pendingIP = ip;
  c.pendingMask = mask;
  c.pendingGateway = gateway;
  c.dhcp = false;
  // A staged move gets no apply time, so settle leaves it pending.
  if (!staged) {
    c.hasApplyAt = true;
    c.applyAt = Clock::now() + kApplyGrace;
  }
  changed();
}

void Fleet::reboot(Camera& c) {
  // settle performs the reboot once kApplyGrace has passed.
  c.pendingReboot = true;
  c.hasApplyAt = true;
  c.applyAt = Clock::now() + kApplyGrace;
  changed();
}

void Fleet::loginFailed(Camera& c) {
  ++c.failedLogins;
  // A threshold of 0 or less disables lockout. Example with 5: the fifth failure locks for
  // lockoutSeconds and resets the count to 0, so five more are needed after the lock expires.
  if (c.lockoutThreshold > 0 && c.failedLogins >= c.lockoutThreshold) {
    c.lockedUntil = Clock::now() + std::chrono::seconds(c.lockoutSeconds);
    c.failedLogins = 0;
  }
  changed();
}

void Fleet::settle(Clock::time_point now) {
  bool any = false;
  for (auto& c : cams) {
    // Only cameras whose apply time has come are touched; the rest keep their pending state.
    if (!c.hasApplyAt || now < c.applyAt) continue;
    c.hasApplyAt = false;
    any = true;
    auto down = std::chrono::milliseconds(0);
    // A reboot clears the failure count and any lock and takes the camera down for rebootSeconds.
    if (c.pendingReboot) {
      c.pendingReboot = false;
      ++c.reboots;
      c.failedLogins = 0;
      c.lockedUntil = {};
      down = std::chrono::seconds(c.rebootSeconds);
    }
    if (!c.pendingIP.empty()) {
      c.ip = c.pendingIP;
      // An empty pending mask or gateway keeps the current one.
      c.mask = c.pendingMask.empty() ? c.mask : c.pendingMask;
      c.gateway = c.pendingGateway.empty() ? c.gateway : c.pendingGateway;
      c.pendingIP.clear();
      c.pendingMask.clear();
      c.pendingGateway.clear();
      // A reboot and a move together keep the camera down for the longer of the two, e.g. 3 s
      // against 1000 ms gives 3 s.
      down = std::max<std::chrono::milliseconds>(down, std::chrono::milliseconds(c.moveDelayMs));
    }
    // A due camera with nothing pending gets downUntil equal to now, so no downtime.
    c.downUntil = now + down;
  }
  // One changed() covers all cameras applied in this pass.
  if (any) changed();
}

json Fleet::stateJSON() const {
  auto now = Clock::now();
  json list = json::array();
  for (auto& c : cams) {
    json users = json::array();
    for (auto& u : c.onvifUsers) users.push_back({{"name", u.name}, {"password", u.password}, {"level", u.level}});
    // up is reported false while a change still waits to be applied; passwords are included as
    // stored.
    list.push_back({{"index", c.index},
                    {"family", familyName(c.family)},
                    {"mac", c.mac},
                    {"ip", c.ip},
                    {"mask", c.mask},
                    {"gateway", c.gateway},
                    {"dns", c.dns},
                    {"dhcp", c.dhcp},
                    {"http_port", c.httpPort},
                    {"activated", c.activated},
                    {"user", c.user},
                    {"password", c.password},
                    {"onvif_users", users},
                    {"clock_offset", c.clockOffset},
                    {"time_zone", c.timeZone},
                    {"failed_logins", c.failedLogins},
                    {"locked", c.locked(now)},
                    {"up", c.up(now) && !c.hasApplyAt},
                    {"pending_ip", c.pendingIP},
                    {"reboots", c.reboots},
                    {"http_requests", c.httpRequests},
                    {"http_max_active", c.httpMaxActive}});
  }
  return {{"cameras", list}, {"http_max_active", maxHttpActive}};
}

uint64_t Fleet::waitChange(uint64_t seen, Clock::time_point until) {
  std::unique_lock lk(mu);
  // Returns at once if generation_ already differs from seen; otherwise waits for a change or
  // until. The returned value is meant to be passed as seen next time.
  cv_.wait_until(lk, until, [&] { return generation_ != seen; });
  return generation_;
}

// Weak: outside 8 to 16 characters, any character outside printable ASCII, fewer than two of the
// four character classes, the user name anywhere regardless of case, or a listed sequence.
// Example: user admin with Admin123 is weak for containing admin.
bool hikWeakPassword(const std::string& pw, const std::string& user) {
  if (pw.size() < 8 || pw.size() > 16) return true;
  bool lower = false, upper = false, digit = false, other = false;
  for (unsigned char ch : pw) {
    if (ch < 0x20 || ch > 0x7e) return true;
    if (std::islower(ch)) lower = true;
    else if (std::isupper(ch)) upper = true;
    else if (std::isdigit(ch)) digit = true;
    else other = true;
  }
  if (lower + upper + digit + other < 2) return true;
  std::string low = pw;
  std::transform(low.begin(), low.end(), low.begin(), [](unsigned char ch) { return std::tolower(ch); });
  std::string lowUser = user;
  std::transform(lowUser.begin(), lowUser.end(), lowUser.begin(), [](unsigned char ch) { return std::tolower(ch); });
  // Risky: the user name in it, or a well-known sequence.
  if (!lowUser.empty() && low.find(lowUser) != std::string::npos) return true;
  for (const char* risky : {"12345678", "password", "abcdefgh", "qwertyui", "hikvision"})
    if (low.find(risky) != std::string::npos) return true;
  return false;
}

// Weak: outside 8 to 32 characters, any of the five listed punctuation characters, or fewer than
// two character classes; e.g. abcdefgh is weak with one class, abcd1234 passes.
bool dahuaWeakPassword(const std::string& pw) {
  if (pw.size() < 8 || pw.size() > 32) return true;
  bool lower = false, upper = false, digit = false, other = false;
  for (unsigned char ch : pw) {
    if (std::string_view("'\";:&").find(static_cast<char>(ch)) != std::string_view::npos) return true;
    if (std::islower(ch)) lower = true;
    else if (std::isupper(ch)) upper = true;
    else if (std::isdigit(ch)) digit = true;
    else other = true;
  }
  return lower + upper + digit + other < 2;
}

std::string macHex(const std::string& mac) {
  // Keeps only hex digits, lower-cased, without checking how many there are.
  std::string out;
  for (char ch : mac)
    if (std::isxdigit(static_cast<unsigned char>(ch))) out += static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  return out;
}

std::string macDashes(const std::string& mac) {
  // Expects the colon form that normMac produces.
  std::string out = mac;
  std::replace(out.begin(), out.end(), ':', '-');
  return out;
}

bool validIPv4(const std::string& s) {
  // inet_pton accepts only full dotted-decimal text, so shorthand forms are refused.
  in_addr a{};
  return inet_pton(AF_INET, s.c_str(), &a) == 1;
}

// Accepts :, - or . anywhere as separators and needs exactly 12 hex digits; anything else gives
// "". Example: 5850.ED00.0001 becomes 58:50:ed:00:00:01.
std::string normMac(const std::string& text) {
  std::string hex;
  for (char ch : text) {
    if (std::isxdigit(static_cast<unsigned char>(ch))) hex += static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    else if (ch != ':' && ch != '-' && ch != '.') return "";
  }
  if (hex.size() != 12) return "";
  std::string out;
  for (size_t i = 0; i < 12; i += 2) {
    if (i) out += ':';
    out += hex.substr(i, 2);
  }
  return out;
}

}  // namespace camsim

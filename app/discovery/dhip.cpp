/*
 * Builds and reads UDP datagrams that carry one JSON object behind a 32-byte header, and layers
 * discovery and request/reply calls on them. dhipFrame and dhipDecode do the framing, jstr and the
 * member helpers read loosely typed fields, and parseDhipDevice turns a discovery reply into a
 * dhipDevice. dhipExchange sends one datagram through runExchange and passes each decoded reply to
 * a DhipMatch that runs on reader threads. DhipDiscover merges those replies per MAC under a
 * mutex, while dhipCall keeps and stops at the first reply dhipAccepts approves, whose success
 * dhipResult then reads.
 */
#include "discovery/dhip.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>

#include "discovery/found.h"
#include "util/json.h"
#include "util/text.h"

namespace {

constexpr uint32_t kDhipGroup = 0xEFFFFFFB;  // 239.255.255.251
constexpr uint16_t kDhipPort = 37810;
constexpr size_t kHeaderSize = 32;

// Writes v as four little-endian bytes; the string must already hold offset+4 bytes, which
// dhipFrame ensures by sizing the header first.
void putLE32(std::string& s, size_t offset, uint32_t v) {
  for (int i = 0; i < 4; ++i) s[offset + i] = static_cast<char>((v >> (8 * i)) & 0xFF);
}

uint32_t getLE32(std::string_view s, size_t offset) {
  uint32_t v = 0;
  // Reads from the highest byte down, shifting left each time, so bytes 01 00 00 00 give 1; the
  // caller must make sure offset+4 lies within s.
  for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(s[offset + i]);
  return v;
}

// The integer part of a JSON number, or nullopt when it has none that fits.
std::optional<int64_t> integerPart(const nlohmann::json& v) {
  if (v.is_number_integer()) return v.get<int64_t>();
  if (v.is_number_unsigned()) {
    uint64_t u = v.get<uint64_t>();
    // An unsigned value above INT64_MAX has no int64 form.
    if (u > static_cast<uint64_t>(INT64_MAX)) return std::nullopt;
    return static_cast<int64_t>(u);
  }
  if (v.is_number_float()) {
    // Floats are cut toward zero (-2.7 gives -2). The ±9.2e18 bound stays inside int64's range of
    // about ±9.22e18, so the cast cannot overflow; NaN and infinity are refused.
    double t = std::trunc(v.get<double>());
    if (!std::isfinite(t) || t < -9.2e18 || t > 9.2e18) return std::nullopt;
    return static_cast<int64_t>(t);
  }
  return std::nullopt;
}

// The leading decimal integer of a text (blanks and a sign allowed before it), or 0.
int scanInt(std::string_view s) {
  s = trimSpace(s);
  // from_chars takes '-' but not '+', so the plus is removed by hand. " +80" gives 80 and "80abc"
  // gives 80, since parsing stops at the first non-digit; "abc" or an out-of-range number gives 0.
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  int v = 0;
  auto r = std::from_chars(s.data(), s.data() + s.size(), v);
  return r.ec == std::errc() ? v : 0;
}

// nullptr for a non-object or a missing key; the pointer refers into obj and is valid only while
// obj is.
const nlohmann::json* member(const nlohmann::json& obj, const char* key) {
  if (!obj.is_object()) return nullptr;
  auto it = obj.find(key);
  return it == obj.end() ? nullptr : &*it;
}

const nlohmann::json* objectMember(const nlohmann::json& obj, const char* key) {
  const nlohmann::json* m = member(obj, key);
  return m != nullptr && m->is_object() ? m : nullptr;
}

bool hasNonNull(const nlohmann::json& obj, const char* key) {
  const nlohmann::json* m = member(obj, key);
  // A key present with a JSON null counts as absent.
  return m != nullptr && !m->is_null();
}

}  // namespace

Transport dhipTransport() { return discoveryTransport(kDhipGroup, kDhipPort); }

std::string dhipFrame(const nlohmann::json& obj) {
  std::string body = toJSONText(obj);
  std::string out(kHeaderSize, '\0');
  // Bytes 0-3 hold the header size 32 and bytes 4-7 the magic, and the body length goes at both 16
  // and 24; all other header bytes stay zero. A 50-byte body gives an 82-byte datagram.
  putLE32(out, 0, kHeaderSize);
  std::memcpy(out.data() + 4, "DHIP", 4);
  putLE32(out, 16, static_cast<uint32_t>(body.size()));
  putLE32(out, 24, static_cast<uint32_t>(body.size()));
  out += body;
  return out;
}

std::optional<nlohmann::json> dhipDecode(std::string_view datagram) {
  std::string_view body = datagram;
  // Without the magic at offset 4, the whole datagram is read as bare JSON.
  if (datagram.size() >= kHeaderSize && datagram.substr(4, 4) == "DHIP") {
    size_t available = datagram.size() - kHeaderSize;
    // Some senders put the length at offset 28 instead of 24.
    size_t length = getLE32(datagram, 24);
    if (length == 0) length = getLE32(datagram, 28);
    // A zero or oversized length means all the remaining bytes, so the body never runs past the
    // datagram; a 100-byte datagram claiming 500 yields 68 bytes.
    if (length == 0 || length > available) length = available;
    body = datagram.substr(kHeaderSize, length);
  }
  while (!body.empty() && body.back() == '\0') body.remove_suffix(1);
  nlohmann::json v = nlohmann::json::parse(body.begin(), body.end(), nullptr,
                                           /*allow_exceptions=*/false);
  // Parsing without exceptions: malformed text gives a discarded value, and arrays or scalars are
  // refused as well.
  if (v.is_discarded() || !v.is_object()) return std::nullopt;
  return v;
}

std::string jstr(const nlohmann::json& obj, std::initializer_list<std::string_view> keys) {
  if (!obj.is_object()) return {};
  for (std::string_view key : keys) {
    auto it = obj.find(std::string(key));
    // Keys are tried in order. A missing, null or empty-string value falls through to the next
    // key, while a boolean or number ends the search; objects and arrays are skipped.
    if (it == obj.end() || it->is_null()) continue;
    if (it->is_string()) {
      const std::string& s = it->get_ref<const std::string&>();
      if (!s.empty()) return s;
    } else if (it->is_boolean()) {
      return it->get<bool>() ? "true" : "false";
    } else if (it->is_number_unsigned()) {
      // Unsigned values are printed before integerPart so that those above INT64_MAX stay exact.
      return std::to_string(it->get<uint64_t>());
    } else if (it->is_number()) {
      if (auto n = integerPart(*it)) return std::to_string(*n);
      // Floats beyond int64 range are printed with %.0f; 400 bytes fits the roughly 309 digits of
      // the largest double.
      char buf[400];
      std::snprintf(buf, sizeof buf, "%.0f", std::trunc(it->get<double>()));
      return buf;
    }
  }
  return {};
}

std::optional<dhipDevice> parseDhipDevice(const nlohmann::json& reply, std::string_view sender) {
  const nlohmann::json* params = objectMember(reply, "params");
  if (params == nullptr) return std::nullopt;
  const nlohmann::json* deviceInfo = objectMember(*params, "deviceInfo");
  // Fields are read from params.deviceInfo when present, else straight from params.
  const nlohmann::json& info = deviceInfo != nullptr ? *deviceInfo : *params;

  dhipDevice d;
  d.MAC = normMAC(jstr(info, {"Mac", "mac", "MAC"}));
  // Real devices put their MAC beside the deviceInfo object, at the top level of the
  // reply. Requests (which carry the target's MAC there) have no deviceInfo.
  if (d.MAC.empty() && deviceInfo != nullptr) d.MAC = normMAC(jstr(reply, {"mac", "Mac", "MAC"}));
  d.Model = jstr(info, {"DeviceType", "deviceType", "Model"});
  d.Serial = jstr(info, {"SerialNo", "serialNumber"});
  d.Firmware = jstr(info, {"Version", "SoftwareVersion"});
  d.Vendor = jstr(info, {"Vendor", "vendor"});
  d.Name = jstr(info, {"MachineName", "DeviceName"});
  // The nested IPv4Address object wins; the flat IPAddress/IP and then the sender address are the
  // fallbacks, so IP is empty only when sender is too.
  if (const nlohmann::json* v4 = objectMember(info, "IPv4Address")) {
    d.IP = jstr(*v4, {"IPAddress"});
    d.Mask = jstr(*v4, {"SubnetMask"});
    d.Gateway = jstr(*v4, {"DefaultGateway"});
  }
  if (d.IP.empty()) d.IP = jstr(info, {"IPAddress", "IP"});
  if (d.IP.empty()) d.IP = std::string(sender);
  // The port may arrive as a number or as a string; jstr gives text either way and scanInt turns
  // it into a number, 0 when absent.
  d.HTTPPort = scanInt(jstr(info, {"HttpPort", "HTTPPort"}));
  if (const nlohmann::json* init = member(info, "Init")) {
    if (auto n = integerPart(*init)) {
      // Only the low two bits count: 1 means needs initialisation, 2 means initialised, and 0 or 3
      // leave -1. Init 5 (binary 101) gives 1; -1 has low bits 3 and so changes nothing.
      switch (static_cast<uint64_t>(*n) & 3) {
        case 1: d.Init = 1; break;
        case 2: d.Init = 0; break;
        default: break;
      }
    }
  }
  if (d.MAC.empty() || d.IP.empty()) return std::nullopt;
  return d;
}

std::vector<nlohmann::json> dhipExchange(std::string_view datagram,
                                         std::chrono::milliseconds window,
                                         const DhipMatch& match, const Transport& via) {
  std::vector<Datagram> kept =
      runExchange(via, datagram, window, [&match](const Datagram& d) -> Verdict {
        // Runs on reader threads; a datagram that does not decode gets an empty Verdict.
        auto obj = dhipDecode(d.data);
        if (!obj) return {};
        return match(*obj, uintToIP(d.fromIP));
      });
  std::vector<nlohmann::json> out;
  out.reserve(kept.size());
  // Decoding is repeated here because runExchange returns the raw kept datagrams.
  for (const Datagram& d : kept) {
    if (auto obj = dhipDecode(d.data)) out.push_back(std::move(*obj));
  }
  return out;
}

std::vector<dhipDevice> DhipDiscover(std::chrono::milliseconds window, const Transport& via) {
  const nlohmann::json search = {{"method", "DHDiscover.search"},
                                 {"params", {{"mac", ""}, {"uni", 1}}}};
  // The match runs on several reader threads at once, so byMAC is guarded by mu.
  std::mutex mu;
  std::map<std::string, dhipDevice> byMAC;
  dhipExchange(dhipFrame(search), window,
               [&](const nlohmann::json& reply, const std::string& sender) {
                 if (auto dev = parseDhipDevice(reply, sender)) {
                   std::lock_guard lock(mu);
                   auto it = byMAC.find(dev->MAC);
                   // The first reply per MAC is kept. A later one replaces it only when it reports
                   // Init and the held one does not: a reply without Init followed by one with
                   // Init 1 ends with Init 1.
                   if (it == byMAC.end()) {
                     byMAC.emplace(dev->MAC, std::move(*dev));
                   } else if (it->second.Init == -1 && dev->Init != -1) {
                     it->second = std::move(*dev);
                   }
                 }
                 // Devices are gathered in byMAC; the exchange's own return value is discarded.
                 return Verdict{};
               },
               via);
  std::vector<dhipDevice> out;
  out.reserve(byMAC.size());
  for (auto& [mac, dev] : byMAC) out.push_back(std::move(dev));
  return out;
}

bool dhipAccepts(const nlohmann::json& reply, std::string_view targetMAC, std::string_view method,
                 const std::vector<std::string>& alsoAccept) {
  // A reply with another method is refused unless it is listed in alsoAccept; a reply with no
  // method passes this test.
  std::string replyMethod = jstr(reply, {"method"});
  if (!replyMethod.empty() && replyMethod != method &&
      std::find(alsoAccept.begin(), alsoAccept.end(), replyMethod) == alsoAccept.end()) {
    return false;
  }
  // A reply with the request's own method counts as an answer only with a result or error at the
  // top level, or a non-null one inside params.
  if (replyMethod == method) {
    bool answered = member(reply, "result") != nullptr || member(reply, "error") != nullptr;
    if (const nlohmann::json* params = objectMember(reply, "params")) {
      answered = answered || hasNonNull(*params, "result") || hasNonNull(*params, "error");
    }
    if (!answered) return false;  // a request, such as our own looped back
  }
  // A reply naming no MAC is accepted; one naming another device is not.
  std::string replyMAC = normMAC(jstr(reply, {"mac", "Mac"}));
  return replyMAC.empty() || replyMAC == targetMAC;
}

Result<nlohmann::json> dhipCall(std::string_view mac, std::string_view method,
                                nlohmann::json params, const std::vector<std::string>& alsoAccept,
                                std::chrono::milliseconds window, const Transport& via) {
  // Anything but an object, null included, becomes an empty object so that "uni" can be set.
  if (!params.is_object()) params = nlohmann::json::object();
  params["uni"] = 1;
  // Normalised so that it compares equal to normMAC of the replies in dhipAccepts.
  const std::string target = normMAC(mac);
  nlohmann::json request = {{"mac", target}, {"method", method}, {"params", std::move(params)}};
  std::vector<nlohmann::json> replies = dhipExchange(
      dhipFrame(request), window,
      [&](const nlohmann::json& reply, const std::string&) {
        bool ok = dhipAccepts(reply, target, method, alsoAccept);
        // keep and stop together: the first accepted reply is the only one kept and ends the
        // exchange.
        return Verdict{.keep = ok, .stop = ok};
      },
      via);
  // Silence and replies that were all refused both end here.
  if (replies.empty()) return fail("no reply from the camera (DHIP)");
  return std::move(replies.front());
}

DhipOutcome dhipResult(const nlohmann::json& reply) {
  DhipOutcome out;
  // ok comes from a boolean result at the top level, and a boolean params.result overrides it.
  if (const nlohmann::json* r = member(reply, "result"); r != nullptr && r->is_boolean()) {
    out.ok = r->get<bool>();
  }
  const nlohmann::json* params = objectMember(reply, "params");
  if (params != nullptr) {
    if (const nlohmann::json* r = member(*params, "result"); r != nullptr && r->is_boolean()) {
      out.ok = r->get<bool>();
    }
  }
  // Top level first, then params, so an error in params replaces the top-level text. Any error
  // object sets ok false, with text "message code" trimmed: {"message":"Bad","code":5} gives "Bad
  // 5", and code alone gives just "5".
  for (const nlohmann::json* scope : {&reply, params}) {
    if (scope == nullptr) continue;
    if (const nlohmann::json* e = objectMember(*scope, "error")) {
      out.error = std::string(trimSpace(jstr(*e, {"message"}) + " " + jstr(*e, {"code"})));
      out.ok = false;
    }
  }
  return out;
}

/*
 * Builds SADP requests as plain XML text, reads replies with one compiled pattern per element, and
 * runs both through the shared exchange over a Transport. SadpDiscover sends two probe types from
 * two threads under one transaction UUID and merges the parsed replies by MAC. The three commands
 * share sadpCommand: it keeps the first reply that sadpAccepts for this MAC, UUID and command, and
 * sadpJudge turns that reply into a Status.
 */
#include "discovery/sadp.h"

#include <charconv>
#include <map>
#include <mutex>
#include <thread>

#include "discovery/timings.h"
#include "util/text.h"
#include "util/xml.h"

namespace {

constexpr uint32_t kSadpGroup = 0xEFFFFFFA;  // 239.255.255.250
constexpr uint16_t kSadpPort = 37020;

// One pattern for each element that parseSadp, sadpAccepts or sadpJudge reads. How a tag is
// matched is up to tagRe.
struct Patterns {
  std::unique_ptr<const RE2> probeMatch = tagRe("ProbeMatch");
  std::unique_ptr<const RE2> mac = tagRe("MAC");
  std::unique_ptr<const RE2> ipv4 = tagRe("IPv4Address");
  std::unique_ptr<const RE2> mask = tagRe("IPv4SubnetMask");
  std::unique_ptr<const RE2> gateway = tagRe("IPv4Gateway");
  std::unique_ptr<const RE2> description = tagRe("DeviceDescription");
  std::unique_ptr<const RE2> type = tagRe("DeviceType");
  std::unique_ptr<const RE2> serial = tagRe("DeviceSN");
  std::unique_ptr<const RE2> firmware = tagRe("SoftwareVersion");
  std::unique_ptr<const RE2> activated = tagRe("Activated");
  std::unique_ptr<const RE2> httpPort = tagRe("HttpPort");
  std::unique_ptr<const RE2> commandPort = tagRe("CommandPort");
  std::unique_ptr<const RE2> oem = tagRe("OEMInfo");
  std::unique_ptr<const RE2> result = tagRe("Result");
  std::unique_ptr<const RE2> types = tagRe("Types");
  std::unique_ptr<const RE2> uuid = tagRe("Uuid");
};

// The function-local static is built once, on the first call, and the language makes that
// initialisation thread-safe. This matters because both probe threads of SadpDiscover parse
// replies.
const Patterns& patterns() {
  static const Patterns p;
  return p;
}

// ":" -> "-", lower case: the MAC form SADP devices use.
std::string sadpMAC(std::string_view mac) {
  // The text is lowered first and then ':' becomes '-', so "AA:BB:CC:00:11:22" becomes
  // "aa-bb-cc-00-11-22". sadpAccepts puts both sides through this, so separator and case never
  // decide a match.
  std::string s = lowerASCII(mac);
  for (char& c : s) {
    if (c == ':') c = '-';
  }
  return s;
}

// Each call gives a new transaction UUID in upper case, the form used in requests.
std::string upperUUID() { return upperASCII(newUUID()); }

// Accepts only a whole decimal text. Empty text, an overflow or trailing characters (such as "8o",
// which would otherwise read as 8) all give 0, so a missing or malformed port becomes 0.
int decimal(std::string_view s) {
  int v = 0;
  auto r = std::from_chars(s.data(), s.data() + s.size(), v);
  if (s.empty() || r.ec != std::errc() || r.ptr != s.data() + s.size()) return 0;
  return v;
}

// Name and value are pasted verbatim with no escaping, so callers pass esc() output for any free
// text. The reserve covers the name twice, the value and the five characters of "<", ">", "</" and
// ">".
std::string element(std::string_view name, std::string_view value) {
  std::string out;
  out.reserve(2 * name.size() + value.size() + 5);
  out += '<';
  out += name;
  out += '>';
  out += value;
  out += "</";
  out += name;
  out += '>';
  return out;
}

}  // namespace

Transport sadpTransport() { return discoveryTransport(kSadpGroup, kSadpPort); }

std::string sadpProbe(std::string_view uuid, std::string_view type) {
  return "<?xml version=\"1.0\" encoding=\"utf-8\"?><Probe>" + element("Uuid", uuid) +
         element("Types", type) + "</Probe>";
}

std::string sadpRequest(std::string_view uuid, std::string_view mac, std::string_view command,
                        std::string_view elements) {
  // The MAC may come from a camera's own reply, so it is escaped like any value.
  std::string m = "<?xml version=\"1.0\" encoding=\"utf-8\"?><Probe>" + element("Uuid", uuid) +
                  element("MAC", esc(sadpMAC(mac))) + element("Types", command);
  // elements goes in unescaped, right after </Types>. Callers build it from element() and esc().
  m += elements;
  m += "</Probe>";
  return m;
}

// A cmdPort of 0 is sent as 8000. The IPv6 fields are fixed at "::", "::" and 64, and DHCP is
// always sent as false.
std::string sadpUpdateElements(std::string_view password, int cmdPort, std::string_view ip,
                               std::string_view mask, std::string_view gateway) {
  // Addresses are plain dotted texts, for which esc changes nothing; escaping them keeps
  // any other text from adding elements to the command.
  return element("PWErrorParse", "true") + element("Password", esc(password)) +
         element("IPv4Address", esc(ip)) +
         element("CommandPort", std::to_string(cmdPort == 0 ? 8000 : cmdPort)) +
         element("IPv4SubnetMask", esc(mask)) + element("IPv4Gateway", esc(gateway)) +
         element("IPv6Address", "::") + element("IPv6Gateway", "::") +
         element("IPv6MaskLen", "64") + element("DHCP", "false");
}

// Only the content of the first ProbeMatch is searched, so fields after its closing tag are
// ignored. The MAC is normalised before the empty check. Model falls back to DeviceType when
// DeviceDescription is empty or absent, and ports that are not whole decimals read as 0.
std::optional<sadpDevice> parseSadp(std::string_view datagram) {
  const Patterns& p = patterns();
  auto element = tagFind(*p.probeMatch, datagram);
  if (!element) return std::nullopt;
  std::string_view body = element->content;
  sadpDevice d;
  d.MAC = sadpMAC(tagText(*p.mac, body));
  d.IP = tagText(*p.ipv4, body);
  if (d.MAC.empty() || d.IP.empty()) return std::nullopt;
  d.Mask = tagText(*p.mask, body);
  d.Gateway = tagText(*p.gateway, body);
  d.Model = tagText(*p.description, body);
  if (d.Model.empty()) d.Model = tagText(*p.type, body);
  d.Serial = tagText(*p.serial, body);
  d.Firmware = tagText(*p.firmware, body);
  d.Activated = lowerASCII(tagText(*p.activated, body));
  d.OEM = tagText(*p.oem, body);
  d.HTTPPort = decimal(tagText(*p.httpPort, body));
  d.CmdPort = decimal(tagText(*p.commandPort, body));
  return d;
}

// Adapts a matcher that sees only the payload text to runExchange's Datagram matcher. It drops the
// sender and returns the payloads in the order they were kept.
std::vector<std::string> sadpExchange(std::string_view message, std::chrono::milliseconds window,
                                      const SadpMatch& match, const Transport& via) {
  std::vector<Datagram> kept = runExchange(
      via, message, window, [&match](const Datagram& d) { return match(d.data); });
  std::vector<std::string> out;
  out.reserve(kept.size());
  for (Datagram& d : kept) out.push_back(std::move(d.data));
  return out;
}

// Both probes share one UUID. byMAC is shared by the two threads and guarded by mu. A later record
// replaces an earlier one only when the earlier Model is empty, so the first record that carries a
// model stays. The output follows std::map order, ascending MAC.
std::vector<sadpDevice> SadpDiscover(std::chrono::milliseconds window, const Transport& via) {
  const std::string uuid = upperUUID();
  std::mutex mu;
  std::map<std::string, sadpDevice> byMAC;

  auto probe = [&](std::string_view type) {
    std::vector<std::string> replies = sadpExchange(
        sadpProbe(uuid, type), window,
        [](std::string_view d) { return Verdict{.keep = parseSadp(d).has_value()}; }, via);
    for (const std::string& r : replies) {
      auto dev = parseSadp(r);
      if (!dev) continue;
      std::lock_guard lock(mu);
      auto it = byMAC.find(dev->MAC);
      if (it == byMAC.end()) {
        byMAC.emplace(dev->MAC, std::move(*dev));
      } else if (it->second.Model.empty()) {
        it->second = std::move(*dev);
      }
    }
  };

  // The second probe starts after kSadpSecondProbeDelay, while the first may still be listening.
  // Both threads capture the locals by reference, so both joins must finish before byMAC is read.
  std::thread first(probe, "inquiry");
  std::this_thread::sleep_for(discovery_timing::kSadpSecondProbeDelay);
  std::thread second(probe, "inquiry_v32");
  first.join();
  second.join();

  std::vector<sadpDevice> out;
  out.reserve(byMAC.size());
  for (auto& [mac, dev] : byMAC) out.push_back(std::move(dev));
  return out;
}

// A cheap substring check for ProbeMatch comes first. A reply without a MAC yields empty text and
// fails unless mac is empty too. UUID and Types are compared, without regard to case, only when
// the reply carries them, so a reply with just a matching MAC is accepted.
bool sadpAccepts(std::string_view datagram, std::string_view mac, std::string_view uuid,
                 std::string_view command) {
  const Patterns& p = patterns();
  if (datagram.find("ProbeMatch") == std::string_view::npos) return false;
  if (!equalsNoCase(sadpMAC(tagText(*p.mac, datagram)), sadpMAC(mac))) return false;
  std::string replyUUID = tagText(*p.uuid, datagram);
  if (!replyUUID.empty() && !equalsNoCase(replyUUID, uuid)) return false;
  std::string replyType = tagText(*p.types, datagram);
  return replyType.empty() || equalsNoCase(replyType, command);
}

// No Result element, "success" or "0" counts as success. The password test runs before the lock
// test, so "pwLocked" gives "wrong password". Any PWErrorParse in the reply also counts as a
// password failure, and "risk" or "weak" then selects the too-weak message. Any other result is
// echoed in lower case.
Status sadpJudge(std::string_view reply) {
  std::string result = lowerASCII(tagText(*patterns().result, reply));
  if (result.empty() || result == "success" || result == "0") return {};
  auto has = [&result](std::string_view s) { return result.find(s) != std::string::npos; };
  if (has("pw") || has("password") || reply.find("<PWErrorParse>") != std::string_view::npos) {
    if (has("risk") || has("weak")) return fail("camera rejected the password as too weak");
    return fail("wrong password");
  }
  if (has("lock")) {
    return fail("camera is locked after failed logins \u2013 wait 30 minutes or reboot it");
  }
  return fail("camera answered: " + result);
}

Status sadpCommand(std::string_view mac, std::string_view command, std::string_view elements,
                   std::chrono::milliseconds window, const Transport& via) {
  const std::string uuid = upperUUID();
  // The MAC is normalised once so the request and the acceptance test use the same text.
  const std::string target = sadpMAC(mac);
  std::vector<std::string> replies = sadpExchange(
      sadpRequest(uuid, target, command, elements), window,
      [&](std::string_view d) {
        bool ok = sadpAccepts(d, target, uuid, command);
        // Stopping at the first accepted datagram makes replies.front() that reply. If no socket
        // opens, or nothing matches within the window, the result is the no-reply error.
        return Verdict{.keep = ok, .stop = ok};
      },
      via);
  if (replies.empty()) return fail("no reply from the camera (SADP)");
  return sadpJudge(replies.front());
}

Status SadpActivate(std::string_view mac, std::string_view password, const Transport& via) {
  // Activation carries only the escaped password, and the window comes from discovery_timing.
  return sadpCommand(mac, "activate", element("Password", esc(password)),
                     discovery_timing::kSadpActivateWindow, via);
}

Status SadpSetNetwork(const sadpDevice& dev, std::string_view password, std::string_view ip,
                      std::string_view mask, std::string_view gateway, const Transport& via) {
  // Only dev.MAC and dev.CmdPort are read from the record. The new address comes from the separate
  // arguments.
  return sadpCommand(dev.MAC, "update",
                     sadpUpdateElements(password, dev.CmdPort, ip, mask, gateway),
                     discovery_timing::kSadpUpdateWindow, via);
}

Status SadpReboot(std::string_view mac, std::string_view password, const Transport& via) {
  return sadpCommand(mac, "reboot", element("Password", esc(password)),
                     discovery_timing::kSadpRebootWindow, via);
}

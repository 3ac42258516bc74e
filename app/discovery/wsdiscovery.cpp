/*
 * Sends WS-Discovery Probe messages and turns ProbeMatch replies into Found records. Discover
 * starts one thread per local IPv4 interface, and adds a wildcard-socket thread for extra targets
 * or when no interface is found. Each thread sends two passes of all messages, reads replies
 * through parseProbeMatches, and merges them into one map keyed by IP under a shared mutex.
 * parseProbeMatches picks an IPv4 service address from XAddrs, then parseScopes fills the
 * remaining fields, falling back to guessMaker. Discover joins every thread before reading the map
 * and returns the records sorted by numeric address.
 */
#include "discovery/wsdiscovery.h"

#include <algorithm>
#include <map>
#include <mutex>
#include <optional>
#include <thread>

#include "discovery/netif.h"
#include "discovery/timings.h"
#include "platform/udp.h"
#include "util/text.h"
#include "util/xml.h"

namespace {

constexpr uint32_t kWsDiscoveryGroup = 0xEFFFFFFA;  // 239.255.255.250
constexpr uint32_t kLimitedBroadcast = 0xFFFFFFFF;

// The tag patterns are built once, on the first call of patterns(), and are then shared read-only
// by every probe thread; C++ makes initialisation of the function-local static thread-safe.
struct Patterns {
  std::unique_ptr<const RE2> probeMatch = tagRe("ProbeMatch");
  std::unique_ptr<const RE2> xaddrs = tagRe("XAddrs");
  std::unique_ptr<const RE2> scopes = tagRe("Scopes");
  std::unique_ptr<const RE2> address = tagRe("Address");
};

const Patterns& patterns() {
  static const Patterns p;
  return p;
}

struct MakerKey {
  std::string_view key;
  std::string_view maker;
};

// Order matters: guessMaker returns the first row whose key occurs anywhere in the text. Short
// keys such as "xm" or "cp-" decide only when no earlier row matches, and a text holding keys of
// two rows gets the earlier row's maker.
constexpr MakerKey kMakers[] = {
    {"hikvision", "Hikvision"}, {"ds-2", "Hikvision"},     {"prama", "Prama"},
    {"pt-n", "Prama"},          {"cp plus", "CP Plus"},    {"cpplus", "CP Plus"},
    {"cp-", "CP Plus"},         {"dahua", "Dahua"},        {"ipc-h", "Dahua"},
    {"uniview", "Uniview"},     {"unv", "Uniview"},        {"ipc2", "Uniview"},
    {"hi-focus", "Hi-Focus"},   {"hifocus", "Hi-Focus"},   {"godrej", "Godrej"},
    {"honeywell", "Honeywell"}, {"axis", "Axis"},          {"tp-link", "TP-Link"},
    {"vigi", "TP-Link"},        {"ezviz", "EZVIZ"},        {"imou", "Imou"},
    {"sparsh", "Sparsh"},       {"bosch", "Bosch"},        {"hanwha", "Hanwha"},
    {"xm", "XMeye"},            {"tiandy", "Tiandy"},      {"secureye", "Secureye"},
    {"d-link", "D-Link"},
};

bool isSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

// Runs of whitespace act as one separator, and leading or trailing space gives no empty piece; an
// empty or all-space text gives an empty list.
std::vector<std::string_view> splitSpace(std::string_view s) {
  std::vector<std::string_view> out;
  size_t i = 0;
  while (i < s.size()) {
    while (i < s.size() && isSpace(s[i])) ++i;
    size_t start = i;
    while (i < s.size() && !isSpace(s[i])) ++i;
    if (i > start) out.push_back(s.substr(start, i - start));
  }
  return out;
}

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Percent-decoding of one URL path segment; nullopt on a malformed escape.
std::optional<std::string> pathUnescape(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '%') {
      out += s[i];
      continue;
    }
    // A '%' needs two hex digits after it, so "%4" at the end or "%zz" returns nullopt. "%20"
    // gives 2*16+0 = 32, a space, and i += 2 plus the loop step skips all three characters.
    int hi = i + 1 < s.size() ? hexValue(s[i + 1]) : -1;
    int lo = i + 2 < s.size() ? hexValue(s[i + 2]) : -1;
    if (hi < 0 || lo < 0) return std::nullopt;
    out += static_cast<char>(hi * 16 + lo);
    i += 2;
  }
  return out;
}

// The host (without port or brackets) of an absolute URL "scheme://[user@]host[:port]…",
// or nullopt when the text is not such a URL.
std::optional<std::string_view> urlHost(std::string_view url) {
  for (unsigned char c : url) {
    if (c < 0x20 || c == 0x7F) return std::nullopt;
  }
  size_t sep = url.find("://");
  if (sep == std::string_view::npos || sep == 0) return std::nullopt;
  for (size_t i = 0; i < sep; ++i) {
    unsigned char c = static_cast<unsigned char>(url[i]);
    bool alpha = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    bool ok = alpha || (i > 0 && ((c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.'));
    if (!ok) return std::nullopt;
  }
  std::string_view auth = url.substr(sep + 3);
  auth = auth.substr(0, auth.find_first_of("/?#"));
  if (size_t at = auth.rfind('@'); at != std::string_view::npos) auth.remove_prefix(at + 1);
  std::string_view host, port;
  if (!auth.empty() && auth.front() == '[') {
    size_t close = auth.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    host = auth.substr(1, close - 1);
    std::string_view after = auth.substr(close + 1);
    if (!after.empty()) {
      if (after.front() != ':') return std::nullopt;
      port = after.substr(1);
    }
  } else {
    // Without brackets the last ':' splits off the port. With no colon, substr(0, npos) keeps the
    // whole authority as host and the port stays empty.
    size_t colon = auth.rfind(':');
    host = auth.substr(0, colon);
    if (colon != std::string_view::npos) port = auth.substr(colon + 1);
  }
  for (char c : port) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  return host;
}

// Value of `key` (lower case) in one scope item: the rest after its first occurrence,
// percent-decoded and trimmed; "" when absent or badly escaped.
std::string scopeValue(std::string_view item, std::string_view lowerItem, std::string_view key) {
  // The key is searched in the lower-case copy and its position is applied to the original item,
  // so matching ignores case while the value keeps its own: in ".../MAC/aa:bb" the key "/mac/"
  // yields "aa:bb".
  size_t pos = lowerItem.find(key);
  if (pos == std::string_view::npos) return {};
  auto value = pathUnescape(item.substr(pos + key.size()));
  if (!value) return {};
  return std::string(trimSpace(*value));
}

// One sender-receiver of Discover: probes its targets from `local` (0 = wildcard) and
// collects the replies into `found`.
struct ProbeTask {
  uint32_t local = 0;
  std::vector<std::string> targets;
};

void runProbeTask(const ProbeTask& task, const std::vector<std::string>& messages,
                  std::chrono::milliseconds window, std::mutex& mu,
                  std::map<std::string, Found>& found) {
  // Port 0 lets the system choose the source port. When binding fails, this task sends nothing and
  // adds no records, while the other tasks still run.
  auto sock = UdpSocket::bind(task.local, 0);
  if (!sock) return;
  std::string via = task.local != 0 ? uintToIP(task.local) : std::string();
  // Reads and merges replies until the deadline (or a receive error).
  auto collect = [&](UdpSocket::Clock::time_point deadline) {
    while (auto d = sock->receive(deadline)) {
      for (Found& f : parseProbeMatches(d->data)) {
        f.ViaLocal = via;
        std::lock_guard lock(mu);
        // The first record seen for an IP is kept whole, and later replies only fill its empty
        // fields through mergeFound. So when two replies differ, the one that arrives first
        // decides the Name.
        auto it = found.find(f.IP);
        if (it == found.end()) {
          found.emplace(f.IP, std::move(f));
        } else {
          it->second = mergeFound(std::move(it->second), f);
        }
      }
    }
  };
  for (int pass = 0; pass < 2; ++pass) {
    for (const std::string& target : task.targets) {
      // Targets are IPv4 address texts; anything else has no IPv4 form and is skipped.
      auto ip = parseIPv4(target);
      if (!ip) continue;
      for (const std::string& m : messages) sock->sendTo(*ip, kWsDiscoveryPort, m);
    }
    // Replies to the first messages arrive during the pause: they are read now, or a
    // busy network fills the socket's buffer before listening starts and loses cameras.
    auto pauseEnd = UdpSocket::Clock::now() + discovery_timing::kProbePassGap;
    collect(pauseEnd);
    // collect can return early on a receive error, so sleeping until the same deadline still keeps
    // the gap before the next pass or the final window.
    std::this_thread::sleep_until(pauseEnd);
  }
  collect(UdpSocket::Clock::now() + window);
  sock->close();
}

}  // namespace

std::string probeMessage(std::string_view types) {
  std::string m =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>"
      "<e:Envelope xmlns:e=\"http://www.w3.org/2003/05/soap-envelope\""
      " xmlns:w=\"http://schemas.xmlsoap.org/ws/2004/08/addressing\""
      " xmlns:d=\"http://schemas.xmlsoap.org/ws/2005/04/discovery\""
      " xmlns:dn=\"http://www.onvif.org/ver10/network/wsdl\""
      " xmlns:tds=\"http://www.onvif.org/ver10/device/wsdl\">"
      "<e:Header><w:MessageID>uuid:";
  m += newUUID();
  m += "</w:MessageID>"
       "<w:To e:mustUnderstand=\"true\">urn:schemas-xmlsoap-org:ws:2005:04:discovery</w:To>"
       "<w:Action e:mustUnderstand=\"true\">"
       "http://schemas.xmlsoap.org/ws/2005/04/discovery/Probe</w:Action>"
       "</e:Header><e:Body><d:Probe>";
  if (!types.empty()) m += "<d:Types>" + esc(types) + "</d:Types>";
  m += "</d:Probe></e:Body></e:Envelope>";
  return m;
}

std::vector<Found> parseProbeMatches(std::string_view datagram) {
  const Patterns& p = patterns();
  std::vector<Found> out;
  size_t from = 0;
  while (auto element = tagFind(*p.probeMatch, datagram, from)) {
    from = element->end;
    std::string_view match = element->content;
    Found f;
    f.EPR = tagText(*p.address, match);
    std::string xaddrs = tagText(*p.xaddrs, match);
    for (std::string_view addr : splitSpace(xaddrs)) {
      auto host = urlHost(addr);
      if (!host) continue;
      auto ip = parseIPv4(*host);
      if (!ip) continue;
      if (f.IP.empty() || f.IP.starts_with("169.254.")) {
        f.IP = uintToIP(*ip);
        f.XAddr = std::string(addr);
      }
    }
    if (f.IP.empty()) continue;
    parseScopes(f, tagText(*p.scopes, match));
    out.push_back(std::move(f));
  }
  return out;
}

void parseScopes(Found& f, std::string_view scopes) {
  for (std::string_view item : splitSpace(scopes)) {
    std::string lower = lowerASCII(item);
    // Every item is tested against all four keys, and a later item overrides an earlier value, so
    // the last name scope in the text wins.
    if (std::string v = scopeValue(item, lower, "/name/"); !v.empty()) f.Name = v;
    if (std::string v = scopeValue(item, lower, "/hardware/"); !v.empty()) f.Model = v;
    if (std::string v = scopeValue(item, lower, "/mac/"); !v.empty()) f.MAC = upperASCII(v);
    if (std::string v = scopeValue(item, lower, "/manufacturer/"); !v.empty()) f.Maker = v;
  }
  if (f.Maker.empty()) {
    // The fallback searches name, model and the raw scopes text together, so a maker key that
    // appears only in a scope URL still counts.
    std::string text = f.Name + " " + f.Model + " ";
    text += scopes;
    f.Maker = guessMaker(text);
  }
}

std::string guessMaker(std::string_view text) {
  std::string lower = lowerASCII(text);
  for (const MakerKey& m : kMakers) {
    if (lower.find(m.key) != std::string::npos) return std::string(m.maker);
  }
  return {};
}

Found mergeFound(Found stored, const Found& later) {
  // Only these five fields are filled; IP, XAddr and ViaLocal keep the stored values even when
  // `later` differs.
  for (auto field : {&Found::Maker, &Found::Model, &Found::Name, &Found::MAC, &Found::EPR}) {
    if ((stored.*field).empty()) stored.*field = later.*field;
  }
  return stored;
}

std::vector<Found> Discover(std::chrono::milliseconds window,
                            const std::vector<std::string>& extraTargets) {
  const std::vector<std::string> messages = {probeMessage("dn:NetworkVideoTransmitter"),
                                             probeMessage("tds:Device"), probeMessage("")};
  const std::string group = uintToIP(kWsDiscoveryGroup);
  std::vector<ProbeTask> tasks;
  std::vector<localNet> nets = localIPv4s();
  for (const localNet& n : nets) {
    // Each interface sends to the multicast group, its subnet broadcast and the limited broadcast
    // from a socket bound to its own address, so each record notes which local address received
    // it.
    tasks.push_back({n.IP, {group, uintToIP(n.Bcast), uintToIP(kLimitedBroadcast)}});
  }
  if (!extraTargets.empty() || nets.empty()) {
    ProbeTask wildcard{0, {group}};
    wildcard.targets.insert(wildcard.targets.end(), extraTargets.begin(), extraTargets.end());
    tasks.push_back(std::move(wildcard));
  }

  std::mutex mu;
  std::map<std::string, Found> found;
  std::vector<std::thread> threads;
  threads.reserve(tasks.size());
  // Threads hold references to tasks, messages, mu and found; all are locals that outlive the
  // threads because every thread is joined before the map is read.
  for (const ProbeTask& t : tasks) {
    threads.emplace_back(runProbeTask, std::cref(t), std::cref(messages), window, std::ref(mu),
                         std::ref(found));
  }
  for (std::thread& t : threads) t.join();

  std::vector<Found> out;
  out.reserve(found.size());
  for (auto& [ip, f] : found) out.push_back(std::move(f));
  std::stable_sort(out.begin(), out.end(), [](const Found& a, const Found& b) {
    return ipToUint(a.IP) < ipToUint(b.IP);
  });
  return out;
}

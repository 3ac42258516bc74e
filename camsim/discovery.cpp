/*
 * Answers WS-Discovery, SADP and DHIP requests for the whole fleet from one UDP socket per
 * protocol. start opens the ports and binds onWsd, onSadp and onDhip as their receive handlers.
 * Each handler parses the datagram, builds its replies while holding fleet_.mu, and only after
 * releasing it hands them to sendFrom, which sends at once or queues on outbox_ after the camera's
 * delay. SADP commands and addressed DHIP calls change camera state through Fleet, and duplicate()
 * keeps a short-lived record in seen_, under its own dupMu_, so the copies of one command are
 * acted on once.
 */
#include "discovery.h"

#include "dhip_device.h"
#include "xmltext.h"

#include <cstring>
#include <sstream>

namespace camsim {

using nlohmann::json;

namespace {

constexpr const char* kWsdGroup = "239.255.255.250";
constexpr const char* kDhipGroup = "239.255.255.251";
constexpr int kWsdPort = 3702, kSadpPort = 37020, kDhipPort = 37810;

// Splits on whitespace; an empty or absent Types list yields no words, so every camera matches it.
std::vector<std::string> words(const std::string& s) {
  std::istringstream in(s);
  std::vector<std::string> out;
  for (std::string w; in >> w;) out.push_back(w);
  return out;
}

// Drops the namespace prefix only, without resolving it against xmlns declarations, so any prefix
// before the same local name matches.
std::string localName(const std::string& qname) {
  auto colon = qname.rfind(':');
  return colon == std::string::npos ? qname : qname.substr(colon + 1);
}

// A stable endpoint UUID made from the MAC, like the time-based ones cameras send.
std::string endpointUUID(const std::string& mac) {
  // Builds an 8-4-4-4-12 UUID: the low 32 and next 16 bits of the MAC hash, two fixed groups, then
  // the MAC's 12 hex digits as the last group.
  std::string hex = macHex(mac);
  size_t h = std::hash<std::string>{}(hex);
  char buf[40];
  std::snprintf(buf, sizeof buf, "%08zx-%04zx-11b3-819e-", h & 0xffffffffu, (h >> 32) & 0xffffu);
  return std::string(buf) + hex;
}

std::string ipv6LinkLocal(const std::string& mac) {
  std::string h = macHex(mac);
  // Modified EUI-64: flip bit 0x02 of the first octet and put ff:fe in the middle. Example:
  // 58:50:ed:00:00:01 gives 0x58^0x02 = 5a, so fe80::5a50:edff:fe00:0001. Needs the 12 hex digits
  // that normMac guarantees.
  unsigned first = static_cast<unsigned>(std::stoul(h.substr(0, 2), nullptr, 16)) ^ 0x02u;
  char buf[64];
  std::snprintf(buf, sizeof buf, "fe80::%02x%s:%sff:fe%s:%s", first, h.substr(2, 2).c_str(), h.substr(4, 2).c_str(),
                h.substr(6, 2).c_str(), h.substr(8, 4).c_str());
  return buf;
}

std::string probeMatches(const Camera& c, const std::string& relatesTo) {
  // Port 80 is left out of the URLs; any other port is appended after the host.
  std::string port = c.httpPort == 80 ? "" : ":" + std::to_string(c.httpPort);
  std::string own = "http://" + c.ip + port + "/onvif/device_service";
  std::string xaddrs;
  // xaddr_first "ipv6" lists the link-local URL first, any other non-empty value is taken as a
  // host listed first, and in every case the camera's own address follows.
  if (c.xaddrFirst == "ipv6")
    xaddrs = "http://[" + ipv6LinkLocal(c.mac) + "]" + port + "/onvif/device_service " + own;
  else if (!c.xaddrFirst.empty())
    xaddrs = "http://" + c.xaddrFirst + port + "/onvif/device_service " + own;
  else
    xaddrs = own;
  std::string scopes =
      "onvif://www.onvif.org/type/video_encoder onvif://www.onvif.org/Profile/Streaming "
      "onvif://www.onvif.org/Profile/G onvif://www.onvif.org/Profile/T";
  // wsdScopes entries add the MAC scope and, only with a non-empty vendor, the manufacturer scope;
  // other entries are ignored.
  for (auto& s : c.wsdScopes) {
    if (s == "mac") scopes += " onvif://www.onvif.org/MAC/" + c.mac;
    if (s == "manufacturer" && !c.vendor.empty())
      scopes += " onvif://www.onvif.org/manufacturer/" + percentEncode(c.vendor);
  }
  scopes += " onvif://www.onvif.org/hardware/" + percentEncode(c.model);
  scopes += " onvif://www.onvif.org/name/" + percentEncode(c.name);
  scopes += " onvif://www.onvif.org/location/city/hangzhou";
  std::string types;
  // Types are joined with single spaces and escaped below along with the other texts.
  for (auto& t : c.wsdTypes) types += (types.empty() ? "" : " ") + t;

  // RelatesTo echoes the probe's MessageID so the prober can pair this match with its probe;
  // MessageNumber is the camera's one-based fleet index.
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
         "<env:Envelope xmlns:env=\"http://www.w3.org/2003/05/soap-envelope\" "
         "xmlns:soapenc=\"http://www.w3.org/2003/05/soap-encoding\" "
         "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" "
         "xmlns:xs=\"http://www.w3.org/2001/XMLSchema\" "
         "xmlns:wsadis=\"http://schemas.xmlsoap.org/ws/2004/08/addressing\" "
         "xmlns:d=\"http://schemas.xmlsoap.org/ws/2005/04/discovery\" "
         "xmlns:dn=\"http://www.onvif.org/ver10/network/wsdl\" "
         "xmlns:tds=\"http://www.onvif.org/ver10/device/wsdl\">"
         "<env:Header>"
         "<wsadis:MessageID>urn:uuid:" + uuid4() + "</wsadis:MessageID>"
         "<wsadis:RelatesTo>" + xmlEsc(relatesTo) + "</wsadis:RelatesTo>"
         "<wsadis:To>http://schemas.xmlsoap.org/ws/2004/08/addressing/role/anonymous</wsadis:To>"
         "<wsadis:Action>http://schemas.xmlsoap.org/ws/2005/04/discovery/ProbeMatches</wsadis:Action>"
         "<d:AppSequence InstanceId=\"1\" MessageNumber=\"" + std::to_string(c.index + 1) + "\"/>"
         "</env:Header>\n"
         "\t\t<env:Body>\n"
         "\t\t\t<d:ProbeMatches>\n"
         "\t\t\t\t<d:ProbeMatch>\n"
         "\t\t\t\t\t<wsadis:EndpointReference>\n"
         "\t\t\t\t\t\t<wsadis:Address>urn:uuid:" + endpointUUID(c.mac) + "</wsadis:Address>\n"
         "\t\t\t\t\t</wsadis:EndpointReference>\n"
         "\t\t\t\t\t<d:Types>" + xmlEsc(types) + "</d:Types>\n"
         "\t\t\t\t\t<d:Scopes>" + xmlEsc(scopes) + "</d:Scopes>\n"
         "\t\t\t\t\t<d:XAddrs>" + xmlEsc(xaddrs) + "</d:XAddrs>\n"
         "\t\t\t\t\t<d:MetadataVersion>10</d:MetadataVersion>\n"
         "\t\t\t\t</d:ProbeMatch>\n"
         "\t\t\t</d:ProbeMatches>\n"
         "\t\t</env:Body>\n"
         "</env:Envelope>\n";
}

std::string sadpInquiry(const Camera& c, const std::string& uuid, const std::string& types) {
  // Each element is escaped through el and written on its own line, in a fixed order.
  std::string x = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<ProbeMatch>\n";
  auto el = [&](const char* name, const std::string& v) {
    x += std::string("<") + name + ">" + xmlEsc(v) + "</" + name + ">\n";
  };
  el("Uuid", uuid);
  el("Types", types);
  // An empty device_type falls back to a fixed code here.
  el("DeviceType", c.deviceType.empty() ? "141945" : c.deviceType);
  el("DeviceDescription", c.model);
  el("DeviceSN", c.serial);
  el("CommandPort", std::to_string(c.commandPort));
  el("HttpPort", std::to_string(c.httpPort));
  el("MAC", macDashes(c.mac));
  el("IPv4Address", c.ip);
  el("IPv4SubnetMask", c.mask);
  el("IPv4Gateway", c.gateway);
  el("IPv6Address", "::");
  el("IPv6Gateway", "::");
  el("IPv6MaskLen", "64");
  el("DHCP", c.dhcp ? "true" : "false");
  el("AnalogChannelNum", "0");
  el("DigitalChannelNum", "1");
  el("SoftwareVersion", c.firmware);
  el("DSPVersion", "V7.3 build 190626");
  el("BootTime", "1970-01-15 02:44:11");
  el("Encrypt", "true");
  el("ResetAbility", "false");
  el("DiskNumber", "0");
  el("Activated", c.activated ? "true" : "false");
  el("PasswordResetAbility", "true");
  el("PasswordResetModeSecond", "true");
  if (!c.vendor.empty()) el("OEMInfo", c.vendor);
  el("DetailOEMCode", "1");
  el("SupportSecurityQuestion", "true");
  el("SupportHCPlatform", "true");
  el("HCPlatformEnable", "flase");
  el("IsModifyVerificationCode", "true");
  el("Salt", "d8eebc414effc857bed4c3cc203c8b4413f60b00a9f4acc410084358d5fd3f91");
  el("DeviceLock", "flase");
  // The four extra elements appear only when types is exactly "inquiry_v32" as received, since
  // this compares the original text, not the lower-cased one.
  if (types == "inquiry_v32") {
    el("SDKOverTLSPort", "8443");
    el("SDKServerStatus", "true");
    el("SDKOverTLSServerStatus", "true");
    el("SupportMailBox", "true");
  }
  x += "</ProbeMatch>\n";
  return x;
}

std::string sadpResult(const Camera& c, const std::string& uuid, const std::string& types,
                       const std::string& result, bool pwErrorParse) {
  // result comes from a fixed set of words chosen in onSadp and is written unescaped; PWErrorParse
  // is present only when asked for.
  std::string x = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<ProbeMatch>\n<Uuid>" + xmlEsc(uuid) +
                  "</Uuid>\n<MAC>" + macDashes(c.mac) + "</MAC>\n<Types>" + xmlEsc(types) +
                  "</Types>\n<Result>" + result + "</Result>\n";
  if (pwErrorParse) x += "<PWErrorParse>true</PWErrorParse>\n";
  return x + "</ProbeMatch>\n";
}

// Init carries one of two values depending on activation; the address fields are the camera's
// current ones, so a staged move shows only after settle.
json dhipDevInfo(const Camera& c) {
  return {{"mac", c.mac},
          {"method", "client.notifyDevInfo"},
          {"params",
           {{"deviceInfo",
             {{"AlarmInputChannels", 0},
              {"AlarmOutputChannels", 0},
              {"DeviceClass", c.deviceType.empty() ? "IPC" : c.deviceType},
              {"DeviceID", ""},
              {"DeviceType", c.model},
              {"Find", "BC"},
              {"FindVersion", 1},
              {"HttpPort", c.httpPort},
              {"IPv4Address",
               {{"DefaultGateway", c.gateway}, {"DhcpEnable", c.dhcp}, {"IPAddress", c.ip}, {"SubnetMask", c.mask}}},
              {"IPv6Address",
               {{"DefaultGateway", nullptr},
                {"DhcpEnable", false},
                {"IPAddress", "/0"},
                {"LinkLocalAddress", ipv6LinkLocal(c.mac) + "/64"}}},
              {"Init", c.activated ? 3734 : 3733},
              {"MachineName", c.name},
              {"Manufacturer", c.vendor},
              {"Port", c.commandPort},
              {"RemoteVideoInputChannels", 0},
              {"SerialNo", c.serial},
              {"UnLoginFuncMask", 1},
              {"Vendor", c.vendor},
              {"Version", c.firmware},
              {"VideoInputChannels", 1},
              {"VideoOutputChannels", 0}}}}}};
}

}  // namespace

std::string dhipFrame(const std::string& text, bool header) {
  std::string body = text + "\n";
  // The zero byte is part of the body and is counted in both length fields.
  body.push_back('\0');
  if (!header) return body;
  // Header layout, little-endian: header size 32 at offset 0, the ASCII tag at 4, the body length
  // at 16 and again at 24, the rest zero. Example: text "{}" makes a 4-byte body, so bytes 16 and
  // 24 read 04 00 00 00.
  std::string out(32, '\0');
  auto put = [&](size_t off, uint32_t v) {
    for (int i = 0; i < 4; ++i) out[off + static_cast<size_t>(i)] = static_cast<char>((v >> (8 * i)) & 0xff);
  };
  put(0, 32);
  std::memcpy(&out[4], "DHIP", 4);
  put(16, static_cast<uint32_t>(body.size()));
  put(24, static_cast<uint32_t>(body.size()));
  return out + body;
}

std::string dhipBody(const std::string& d) {
  std::string body;
  // Only a datagram of at least 32 bytes carrying the tag at offset 4 is treated as framed;
  // anything else is taken whole as JSON text.
  if (d.size() >= 32 && d.compare(4, 4, "DHIP") == 0) {
    uint32_t len = 0;
    // Reads the little-endian length at offset 24; zero, or a length past the end of the datagram,
    // falls back to every remaining byte.
    for (int i = 3; i >= 0; --i) len = (len << 8) | static_cast<unsigned char>(d[24 + static_cast<size_t>(i)]);
    size_t avail = d.size() - 32;
    body = d.substr(32, len == 0 || len > avail ? avail : len);
  } else {
    body = d;
  }
  while (!body.empty() && (body.back() == '\0' || body.back() == '\n')) body.pop_back();
  // Trailing zero bytes and line feeds are gone by now, so framed and bare bodies parse alike.
  return body;
}

DiscoveryService::DiscoveryService(Fleet& fleet) : fleet_(fleet) {}

std::string DiscoveryService::start() {
  // All three ports are opened before any is checked; the SADP port joins the same group address
  // as WS-Discovery.
  wsd_ = std::make_unique<UdpPort>(kWsdPort, kWsdGroup, [this](const Datagram& d) { onWsd(d); });
  sadp_ = std::make_unique<UdpPort>(kSadpPort, kWsdGroup, [this](const Datagram& d) { onSadp(d); });
  dhip_ = std::make_unique<UdpPort>(kDhipPort, kDhipGroup, [this](const Datagram& d) { onDhip(d); });
  // The first failing port, in the order WS-Discovery, SADP, DHIP, gives the error.
  for (auto* p : {wsd_.get(), sadp_.get(), dhip_.get()})
    if (!p->ok()) return p->error();
  return "";
}

bool DiscoveryService::unicastTo(const Datagram& d) {
  // Takes fleet_.mu itself, so handlers call it before locking; it compares with every camera's
  // current IP, whether up or not.
  std::lock_guard lk(fleet_.mu);
  for (auto& c : fleet_.cams)
    if (c.ip == d.dstIP) return true;
  return false;
}

bool DiscoveryService::duplicate(const std::string& mac, const std::string& key) {
  auto now = Clock::now();
  std::lock_guard lk(dupMu_);
  // Entries older than 3 s are pruned on each call; a key seen within that window makes emplace
  // fail, and its time is not refreshed, so the window runs from the first copy.
  for (auto it = seen_.begin(); it != seen_.end();)
    it = now - it->second > std::chrono::seconds(3) ? seen_.erase(it) : std::next(it);
  return !seen_.emplace(mac + "\n" + key, now).second;
}

void DiscoveryService::sendFrom(const UdpPort& port, const std::string& srcIP, const std::string& data,
                                const Datagram& req, bool group, int delayMs) {
  // A group reply goes to the port's group address and port; otherwise it returns to the request's
  // source address and port, on the interface the request arrived on.
  std::string dst = group ? port.group() : req.srcIP;
  int dstPort = group ? port.port() : req.srcPort;
  int ifindex = req.ifindex;
  const UdpPort* p = &port;
  // The lambda copies everything it needs because a delayed send runs after req and the caller's
  // strings are gone; the port pointer stays valid while this service owns the ports.
  auto send = [p, data, srcIP, dst, dstPort, ifindex] {
    if (!p->send(data, srcIP, dst, dstPort, ifindex))
      std::fprintf(stderr, "camsim: send from %s to %s:%d failed\n", srcIP.c_str(), dst.c_str(), dstPort);
  };
  // A delay of zero or less sends on the receiving thread; send failures are only logged.
  if (delayMs <= 0) send();
  else outbox_.post(std::chrono::milliseconds(delayMs), std::move(send));
}

void DiscoveryService::onWsd(const Datagram& d) {
  if (!hasElement(d.data, "Probe")) return;  // not a Probe (ProbeMatches, Hello, garbage)
  std::string messageID = element(d.data, "MessageID");
  std::vector<std::string> wanted;
  // A camera matches when every requested type's local name is among its own wsdTypes.
  for (auto& t : words(element(d.data, "Types"))) wanted.push_back(localName(t));
  // Checked before taking fleet_.mu, which unicastTo locks itself.
  bool unicast = unicastTo(d);
  auto now = Clock::now();
  std::vector<std::pair<std::string, std::string>> replies;  // source address, text
  std::vector<int> delays;
  {
    std::lock_guard lk(fleet_.mu);
    // Port 0 means any HTTP port; if the address owner is down, only is null and no camera
    // answers.
    Camera* only = unicast ? fleet_.owner(d.dstIP, 0, now) : nullptr;
    for (auto& c : fleet_.cams) {
      if (!c.up(now) || !c.answers.count("wsd")) continue;
      if (unicast && &c != only) continue;
      bool match = true;
      for (auto& w : wanted) {
        bool has = false;
        for (auto& t : c.wsdTypes) has = has || localName(t) == w;
        match = match && has;
      }
      if (!match) continue;
      replies.emplace_back(c.ip, probeMatches(c, messageID));
      // A unicast probe is answered at once; a group probe waits the camera's own delay.
      delays.push_back(unicast ? 0 : c.replyDelayMs);
    }
  }
  for (size_t i = 0; i < replies.size(); ++i)
    sendFrom(*wsd_, replies[i].first, replies[i].second, d, false, delays[i]);
}

void DiscoveryService::onSadp(const Datagram& d) {
  // Replies from other devices contain ProbeMatch and are ignored.
  if (!hasElement(d.data, "Probe") || hasElement(d.data, "ProbeMatch")) return;
  if (unicastTo(d)) return;  // devices ignore unicast to their own address
  std::string uuid = element(d.data, "Uuid");
  std::string types = element(d.data, "Types");
  // Types is matched case-insensitively but echoed back as received.
  std::string ltypes = lower(types);
  auto now = Clock::now();

  if (ltypes == "inquiry" || ltypes == "inquiry_v32") {
    struct Reply {
      std::string ip, text;
      bool group;
      int delay;
    };
    std::vector<Reply> replies;
    {
      std::lock_guard lk(fleet_.mu);
      // Every up camera answering SADP replies to an inquiry, whatever MAC or Uuid it carries.
      for (auto& c : fleet_.cams)
        if (c.up(now) && c.answers.count("sadp"))
          replies.push_back({c.ip, sadpInquiry(c, uuid, types), c.groupReply, c.replyDelayMs});
    }
    for (auto& r : replies) sendFrom(*sadp_, r.ip, r.text, d, r.group, r.delay);
    return;
  }
  // Any other command type gets no reply.
  if (ltypes != "activate" && ltypes != "update" && ltypes != "reboot") return;

  std::string mac = normMac(element(d.data, "MAC"));
  // The duplicate key is the whole datagram text, so the group and broadcast copies of one command
  // act once.
  if (mac.empty() || duplicate(mac, d.data)) return;
  std::string password = element(d.data, "Password");
  std::string srcIP, reply;
  bool group = false;
  {
    std::lock_guard lk(fleet_.mu);
    Camera* cam = nullptr;
    // The loop does not stop at a match, so if cameras share a MAC the last one that is up is
    // used.
    for (auto& c : fleet_.cams)
      if (c.mac == mac && c.up(now) && c.answers.count("sadp")) cam = &c;
    if (!cam) return;
    Camera& c = *cam;
    srcIP = c.ip;
    group = c.groupReply;
    bool pwParse = ltypes == "update";
    std::string result = "success";
    // activate never sets PWErrorParse; it stores the password only on a not-yet-activated camera
    // with a strong one.
    if (ltypes == "activate") {
      if (c.activated) result = "hasActivated";
      else if (hikWeakPassword(password, c.user)) result = "riskPassword";
      else {
        c.activated = true;
        c.password = password;
        fleet_.changed();
      }
      pwParse = false;
    } else if (!c.activated) {
      result = "notActivated";
      pwParse = false;
    } else if (c.locked(now)) {
      result = "locked";
      pwParse = false;
    } else if (password != c.password) {
      fleet_.loginFailed(c);
      // A wrong password that triggers the lockout reports locked; otherwise update says failed
      // and reboot PasswordError, and PWErrorParse is kept only for an update that did not lock.
      result = c.locked(now) ? "locked" : ltypes == "update" ? "failed" : "PasswordError";
      pwParse = pwParse && !c.locked(now);
    } else {
      // A correct password clears the failure count even when the update then fails for lack of an
      // address.
      c.failedLogins = 0;
      pwParse = false;
      if (ltypes == "reboot") {
        fleet_.reboot(c);
      } else {
        std::string ip = element(d.data, "IPv4Address");
        std::string mask = element(d.data, "IPv4SubnetMask");
        std::string gw = element(d.data, "IPv4Gateway");
        // An update without IPv4Address fails; an empty mask or gateway is passed on and left
        // unchanged by settle.
        if (ip.empty()) result = "failed";
        else fleet_.move(c, ip, mask, gw);
      }
    }
    reply = sadpResult(c, uuid, types, result, pwParse);
  }
  // Command results are sent at once, without the per-camera delay, from the address the camera
  // had when it answered.
  sendFrom(*sadp_, srcIP, reply, d, group, 0);
}

void DiscoveryService::onDhip(const Datagram& d) {
  std::string body = dhipBody(d.data);
  json req = json::parse(body, nullptr, false);
  // Non-JSON and non-object bodies are dropped silently.
  if (!req.is_object()) return;
  std::string method = req.value("method", std::string());
  if (method.empty() || method.rfind("client.", 0) == 0) return;  // replies, not requests
  json params = req.contains("params") && req["params"].is_object() ? req["params"] : json::object();
  // The target MAC may sit at the top level or inside params; the top level wins.
  std::string target = normMac(req.value("mac", std::string()));
  if (target.empty()) target = normMac(params.value("mac", std::string()));
  bool unicast = unicastTo(d);
  auto now = Clock::now();

  struct Reply {
    std::string ip, text;
    bool group;
    int delay;
  };
  std::vector<Reply> replies;
  if (method == "DHDiscover.search") {
    std::lock_guard lk(fleet_.mu);
    Camera* only = unicast ? fleet_.owner(d.dstIP, 0, now) : nullptr;
    for (auto& c : fleet_.cams) {
      if (!c.up(now) || !c.answers.count("dhip")) continue;
      // A search sent to one address reaches only its owner, and a MAC in the search narrows it to
      // that camera.
      if ((unicast && &c != only) || (!target.empty() && target != c.mac)) continue;
      // Group replies are used only for group or broadcast requests; a unicast search is answered
      // unicast and without delay.
      replies.push_back({c.ip, dhipFrame(dhipDevInfo(c).dump(), c.dhipHeader), c.groupReply && !unicast,
                         unicast ? 0 : c.replyDelayMs});
    }
  } else {
    // Copies of one request (group and broadcast) come from one socket; a new call of
    // the same request comes from a new one and is answered again.
    if (target.empty() || duplicate(target, d.srcIP + ":" + std::to_string(d.srcPort) + "\n" + body)) return;
    std::lock_guard lk(fleet_.mu);
    for (auto& c : fleet_.cams) {
      if (c.mac != target || !c.up(now) || !c.answers.count("dhip")) continue;
      json answer = dhipDeviceCall(fleet_, c, method, params);
      // A null answer, as for an unknown method, sends nothing.
      if (answer.is_null()) return;
      // The camera's MAC is added to every answer so the caller can tell which device replied.
      answer["mac"] = c.mac;
      replies.push_back({c.ip, dhipFrame(answer.dump(), c.dhipHeader), c.groupReply && !unicast, 0});
      break;
    }
  }
  // Sending happens only after fleet_.mu is released.
  for (auto& r : replies) sendFrom(*dhip_, r.ip, r.text, d, r.group, r.delay);
}

}  // namespace camsim

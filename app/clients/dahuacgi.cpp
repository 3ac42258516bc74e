/*
 * Drives a Dahua-style camera through CGI GETs: each operation builds one /cgi-bin/ path, get
 * sends it over the web client and fails a reply beginning with "Error", and kvLines reads the
 * key=value reply. Values typed by the user go through queryEscape. SetPassword also hands the new
 * password to the web client, so later calls on the same client log in with it.
 */
#include "clients/dahuacgi.h"

#include "clients/pcclock.h"
#include "clients/timings.h"
#include "util/text.h"

namespace {

// A missing key yields an empty string, which leaves that DeviceInfo text empty.
std::string valueOf(const std::map<std::string, std::string>& kv, const std::string& key) {
  auto it = kv.find(key);
  return it == kv.end() ? std::string() : it->second;
}

}  // namespace

dahuaClient newDahua(std::string host, int port, std::string user, std::string pass) {
  return dahuaClient(newWebClient(std::move(host), port, std::move(user), std::move(pass),
                                  clientlimits::kControlTimeout));
}

// Splits on newlines and trims, so the '\r' of CRLF goes; the key ends at the first '=', so
// "url=x=y&z=w" keeps "x=y&z=w" as its value. Lines without '=' or with an empty key are skipped.
std::map<std::string, std::string> kvLines(std::string_view text) {
  std::map<std::string, std::string> out;
  size_t start = 0;
  // Always true, as start never passes size(); the loop ends at the break after the last line.
  while (start <= text.size()) {
    size_t end = text.find('\n', start);
    std::string_view line =
        text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    size_t eq = line.find('=');
    if (eq != std::string_view::npos && eq > 0) {
      out[std::string(trimSpace(line.substr(0, eq)))] = std::string(trimSpace(line.substr(eq + 1)));
    }
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return out;
}

std::string queryEscape(std::string_view s) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  // Bytes are taken unsigned so a byte of 0x80 or above indexes the hex table by its two nibbles,
  // e.g. '&' (0x26) becomes %26.
  for (unsigned char c : s) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
        c == '-' || c == '_' || c == '.' || c == '~') {
      out += static_cast<char>(c);
    } else if (c == ' ') {
      out += '+';
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 0x0F];
    }
  }
  return out;
}

Result<std::string> dahuaClient::get(std::string_view pathQuery) {
  auto reply = web.Do("GET", pathQuery, "", std::nullopt);
  if (!reply) return fail(reply.error());
  std::string_view trimmed = trimSpace(reply->body);
  // Do already fails on status 300 and above; this also fails a successful reply whose trimmed
  // body starts with "Error".
  if (trimmed.starts_with("Error")) {
    std::string oneLine;
    // CRLF pairs become single spaces so the message is one line, e.g. Error, CRLF, Bad gives
    // "camera answered: Error Bad".
    for (size_t i = 0; i < trimmed.size(); ++i) {
      if (trimmed[i] == '\r' && i + 1 < trimmed.size() && trimmed[i + 1] == '\n') {
        oneLine += ' ';
        ++i;
      } else {
        oneLine += trimmed[i];
      }
    }
    return fail("camera answered: " + std::string(trimSpace(oneLine)));
  }
  return std::move(reply->body);
}

Result<DeviceInfo> dahuaClient::Info() {
  DeviceInfo info;
  info.Maker = "Dahua";
  {
    // Each reply is read and dropped before the next request: a reply may be 2 MiB.
    auto sys = get("/cgi-bin/magicBox.cgi?action=getSystemInfo");
    if (!sys) return fail(sys.error());
    auto kv = kvLines(*sys);
    info.Model = valueOf(kv, "deviceType");
    info.Serial = valueOf(kv, "serialNumber");
  }
  // Vendor and version are optional: a failing request leaves Maker as Dahua and Firmware empty.
  if (auto vendor = get("/cgi-bin/magicBox.cgi?action=getVendor")) {
    std::string v = valueOf(kvLines(*vendor), "vendor");
    // The names general and private, in any case, keep Dahua as the maker.
    if (!v.empty() && !equalsNoCase(v, "general") && !equalsNoCase(v, "private")) info.Maker = v;
  }
  if (auto version = get("/cgi-bin/magicBox.cgi?action=getSoftwareVersion")) {
    info.Firmware = valueOf(kvLines(*version), "version");
  }
  return info;
}

Status dahuaClient::SetPassword(std::string_view user, std::string_view oldPass,
                                std::string_view newPass) {
  auto r = get("/cgi-bin/userManager.cgi?action=modifyPassword&name=" + queryEscape(user) +
               "&pwd=" + queryEscape(newPass) + "&pwdOld=" + queryEscape(oldPass));
  // The client's password changes only after the camera accepted it; setPassword also drops the
  // stored digest challenge.
  if (!r) return fail(r.error());
  web.setPassword(std::string(newPass));
  return {};
}

Status dahuaClient::SetTime() {
  return asStatus(
      get("/cgi-bin/global.cgi?action=setCurrentTime&time=" + queryEscape(pcLocalTime(' '))));
}

Status dahuaClient::SetIP(std::string_view ip, std::string_view mask, std::string_view gateway) {
  auto config = get("/cgi-bin/configManager.cgi?action=getConfig&name=Network");
  if (!config) return fail(config.error());
  // Only table.Network.DefaultInterface picks the interface; without it eth0 is used even if the
  // config lists others.
  std::string iface = valueOf(kvLines(*config), "table.Network.DefaultInterface");
  if (iface.empty()) iface = "eth0";
  std::string p = "Network." + iface + ".";
  std::string settings = p + "IPAddress=" + std::string(ip) + "&" + p + "SubnetMask=" +
                         std::string(mask) + "&" + p + "DhcpEnable=false";
  // An empty gateway sends no DefaultGateway key at all.
  if (!gateway.empty()) settings += "&" + p + "DefaultGateway=" + std::string(gateway);
  return asStatus(get("/cgi-bin/configManager.cgi?action=setConfig&" + settings));
}

Status dahuaClient::Reboot() { return asStatus(get("/cgi-bin/magicBox.cgi?action=reboot")); }

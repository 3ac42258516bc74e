// Dahua HTTP CGI of a simulated camera: key=value replies, "OK" for setters and the
// "Error" bodies real firmware sends.
#include "http_device.h"
#include "xmltext.h"

namespace camsim {

namespace {

// Sent as ErrorCode in the 403 body of a locked login, with RmLock holding the seconds left.
constexpr long kDahuaLockedCode = 268632081;

// Every reply here, errors included, goes out as UTF-8 plain text with the given status.
void text(HttpContext& x, int status, const std::string& body) {
  x.res.status = status;
  x.res.set_content(body, "text/plain;charset=utf-8");
}

void badRequest(HttpContext& x) { text(x, 400, "Error\r\nBad Request!\r\n"); }

std::string param(HttpContext& x, const char* name) { return x.req.get_param_value(name); }

}  // namespace

void dahuaService(HttpContext& x) {
  Camera& c = x.cam;
  auto now = Clock::now();
  // Checked before credentials, so a camera that is not initialised answers 401 even to correct
  // ones.
  if (!c.activated) {  // a camera that is not initialised lets nobody log in
    x.auth.challenge(c, x.res);
    return text(x, 401, "Error\r\nDevice not initialized\r\n");
  }
  Login login = x.auth.check(x.fleet, c, x.req);
  if (login == Login::locked) {
    // The remaining lock time is clamped at 0, so a lock that ended between the check and now
    // never shows a negative RmLock.
    long remaining = std::chrono::duration_cast<std::chrono::seconds>(c.lockedUntil - now).count();
    return text(x, 403, "Error {\"ErrorCode\":" + std::to_string(kDahuaLockedCode) + ",\"Result\":false,\"RmLock\":" +
                            std::to_string(std::max(0L, remaining)) + ",\"RmLogin\":0}\r\n");
  }
  if (login != Login::ok) {
    // A stale login gets a fresh challenge flagged as stale; any other failure gets a plain
    // challenge.
    x.auth.challenge(c, x.res, login == Login::stale);
    return text(x, 401, "Error\r\nUnauthorized\r\n");
  }

  const std::string& path = x.req.path;
  std::string action = param(x, "action");
  if (path == "/cgi-bin/magicBox.cgi") {
    if (action == "getSystemInfo")
      return text(x, 200, "appAutoStart=true\r\ndeviceType=" + c.model + "\r\nhardwareVersion=1.00\r\nprocessor=S3LM\r\n"
                          "serialNumber=" + c.serial + "\r\nupdateSerial=" + c.model + "\r\n");
    // An empty vendor field reports "Dahua".
    if (action == "getVendor") return text(x, 200, "vendor=" + (c.vendor.empty() ? std::string("Dahua") : c.vendor) + "\r\n");
    if (action == "getSoftwareVersion") return text(x, 200, "version=" + c.firmware + ",build:2020-06-05\r\n");
    if (action == "getDeviceType") return text(x, 200, "type=" + c.model + "\r\n");
    if (action == "getMachineName") return text(x, 200, "name=" + c.name + "\r\n");
    if (action == "reboot") {
      x.fleet.reboot(c);
      return text(x, 200, "OK\r\n");
    }
    return text(x, 501, "Error\r\nNot Implemented!\r\n");
  }
  if (path == "/cgi-bin/userManager.cgi" && action == "modifyPassword") {
    std::string name = param(x, "name"), pwd = param(x, "pwd"), old = param(x, "pwdOld");
    // The checks run in order: user name, old password, then strength. Each failure is a 200 reply
    // with an Error body, and the password changes only after all three pass.
    if (name != c.user) return text(x, 200, "Error\r\nUser not exist\r\n");
    if (old != c.password) return text(x, 200, "Error\r\nOld password is wrong\r\n");
    if (dahuaWeakPassword(pwd)) return text(x, 200, "Error\r\nPassword is too weak\r\n");
    c.password = pwd;
    x.fleet.changed();
    return text(x, 200, "OK\r\n");
  }
  if (path == "/cgi-bin/global.cgi" && action == "setCurrentTime") {
    auto local = parseDateTime(param(x, "time"));
    if (!local) return badRequest(x);
    auto wall = std::chrono::system_clock::now().time_since_epoch();
    // Stores the camera's clock as an offset from the wall clock: the parsed local time minus the
    // zone offset gives UTC. Example: a zone of +3600 and a local time of 12:00 make UTC 11:00,
    // minus the current wall seconds.
    c.clockOffset = *local - zoneOffsetSeconds(c.timeZone) - std::chrono::duration<double>(wall).count();
    x.fleet.changed();
    return text(x, 200, "OK\r\n");
  }
  if (path == "/cgi-bin/configManager.cgi" && action == "getConfig" && param(x, "name") == "Network") {
    std::string p = "table.Network.eth0.";
    // When no DNS server is set, the gateway is reported as DnsServers[0].
    return text(x, 200, "table.Network.DefaultInterface=eth0\r\ntable.Network.Domain=dahua\r\ntable.Network.Hostname=" +
                            c.name + "\r\n" + p + "DefaultGateway=" + c.gateway + "\r\n" + p + "DhcpEnable=" +
                            (c.dhcp ? "true" : "false") + "\r\n" + p + "DnsServers[0]=" +
                            (c.dns.empty() ? c.gateway : c.dns[0]) + "\r\n" + p + "IPAddress=" + c.ip + "\r\n" + p +
                            "MTU=1500\r\n" + p + "PhysicalAddress=" + c.mac + "\r\n" + p + "SubnetMask=" + c.mask +
                            "\r\n");
  }
  if (path == "/cgi-bin/configManager.cgi" && action == "setConfig") {
    std::string ip = c.ip, mask = c.mask, gw = c.gateway;
    bool network = false;
    for (auto& [key, value] : x.req.params) {
      if (key == "action") continue;
      // Only the four eth0 keys are accepted, and DhcpEnable only as "false". Any other key,
      // including DhcpEnable=true, rejects the whole request before anything changes.
      if (key == "Network.eth0.IPAddress") ip = value;
      else if (key == "Network.eth0.SubnetMask") mask = value;
      else if (key == "Network.eth0.DefaultGateway") gw = value;
      else if (key == "Network.eth0.DhcpEnable" && value == "false") {
      } else {
        return badRequest(x);
      }
      network = true;
    }
    // At least one network key is required; fields not given keep the camera's current values, and
    // all three are checked as IPv4 before the move.
    if (!network || !validIPv4(ip) || !validIPv4(mask) || !validIPv4(gw)) return badRequest(x);
    x.fleet.move(c, ip, mask, gw, c.rebootNeeded);
    return text(x, 200, "OK\r\n");
  }
  // Known CGI paths with an unknown action get 400; only unknown paths fall through to 404.
  if (path == "/cgi-bin/magicBox.cgi" || path == "/cgi-bin/userManager.cgi" || path == "/cgi-bin/global.cgi" ||
      path == "/cgi-bin/configManager.cgi")
    return badRequest(x);
  text(x, 404, "Error\r\nNot Found!\r\n");
}

}  // namespace camsim

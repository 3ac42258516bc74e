// client_probe runs camera-client operations from lab tests, inside a lab namespace, and
// prints one JSON line per operation:
//
//   client_probe PROTO TARGET USER PASS TIMEOUT_MS OP [ARG...] [-- OP [ARG...]]...
//
// PROTO is web, soap, hik or dahua; TARGET is HOST:PORT, or the device-service URL for
// soap. All operations of one run share one client, so a learned digest challenge, its
// nonce count and a changed password carry over from one operation to the next;
// "sleep MS" waits between two of them.
//
// Each line holds "op", "ok", "elapsed_ms", "value" or "error" (message, kind, HTTP
// status and body, SOAP code/reason/status, partial flag), the client's authentication
// state ("auth") and the program's peak resident size so far ("max_rss_kb").
// Exit status 0 when the command line was understood, 2 otherwise.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "clients/dahuacgi.h"
#include "clients/httpc.h"
#include "clients/isapi.h"
#include "clients/soap.h"

namespace {

using json = nlohmann::json;
using Args = std::vector<std::string>;

// Bodies are printed up to this size; their full length is always given.
constexpr size_t kBodyShown = 64 * 1024;

json bodyJSON(const std::string& body) {
  return {{"len", body.size()}, {"text", body.substr(0, kBodyShown)}};
}

json errorJSON(const Error& e) {
  static const char* kinds[] = {"plain", "http", "soap", "partial"};
  json j{{"message", e.message}, {"kind", kinds[static_cast<int>(e.kind)]},
         {"partial", e.isPartial()}};
  if (const Error* h = e.find(Error::Kind::kHTTP)) {
    j["http_status"] = h->httpStatus;
    j["http_body"] = bodyJSON(h->httpBody);
  }
  if (const Error* s = e.find(Error::Kind::kSoap)) {
    j["soap"] = {{"code", s->soap.code},
                 {"reason", s->soap.reason},
                 {"http", s->soap.http},
                 {"not_authorized", s->soap.notAuthorized()}};
  }
  return j;
}

json digestJSON(const std::optional<digestState>& d) {
  if (!d) return nullptr;
  return {{"realm", d->realm}, {"nonce", d->nonce}, {"opaque", d->opaque},
          {"qop", d->qop},     {"algorithm", d->algorithm}, {"nc", d->nc}};
}

// The authentication state a web client has learned.
json webAuthJSON(const webClient& c) {
  return {{"digest", digestJSON(c.digest())}, {"basic", c.basic()}};
}

json infoJSON(const DeviceInfo& i) {
  return {{"maker", i.Maker}, {"model", i.Model}, {"firmware", i.Firmware}, {"serial", i.Serial}};
}

template <class T>
void put(json& out, const Result<T>& r, const std::function<json(const T&)>& value) {
  out["ok"] = r.has_value();
  if (r) out["value"] = value(*r);
  else out["error"] = errorJSON(r.error());
}

void put(json& out, const Status& r) {
  out["ok"] = r.has_value();
  if (!r) out["error"] = errorJSON(r.error());
}

json replyJSON(const webClient::Reply& r) { return {{"status", r.status}, {"body", bodyJSON(r.body)}}; }

std::optional<std::string_view> optArg(const Args& a, size_t i) {
  if (i < a.size()) return a[i];
  return std::nullopt;
}

// One operation of the web (webClient) protocol; false for an unknown operation.
bool webOp(webClient& c, const Args& a, json& out, const std::string& host, int port,
           std::chrono::milliseconds timeout) {
  const std::string& op = a[0];
  if (op == "do" && a.size() >= 3) {
    put<webClient::Reply>(out, c.Do(a[1], a[2], a.size() > 3 ? a[3] : "", optArg(a, 4)),
                          replyJSON);
  } else if (op == "tcpopen" && a.size() == 1) {
    out["ok"] = true;
    out["value"] = tcpOpen(host, port, timeout);
  } else {
    return false;
  }
  out["auth"] = webAuthJSON(c);
  return true;
}

bool soapOp(soapClient& c, const Args& a, json& out) {
  const std::string& op = a[0];
  size_t n = a.size();
  if (op == "synclock" && n == 1) put(out, c.SyncClock());
  else if (op == "info" && n == 2) put<DeviceInfo>(out, c.GetDeviceInformation(a[1] == "auth"), infoJSON);
  else if (op == "createuser" && n == 3) put(out, c.CreateUser(a[1], a[2]));
  else if (op == "setpassword" && n == 3) put(out, c.SetUserPassword(a[1], a[2]));
  else if (op == "iface" && n == 1)
    put<soapClient::Interface>(out, c.GetInterfaceToken(), [](const soapClient::Interface& i) {
      return json{{"token", i.token}, {"mac", i.mac}};
    });
  else if (op == "setip" && n == 4)
    put<bool>(out, c.SetIP(a[1], a[2], std::atoi(a[3].c_str())), [](const bool& b) { return json(b); });
  else if (op == "setgateway" && n == 2) put(out, c.SetGateway(a[1]));
  else if (op == "setdns" && n == 2) put(out, c.SetDNS(a[1]));
  else if (op == "setclock" && n == 2) put(out, c.SetClock(a[1]));
  else if (op == "reboot" && n == 1) put(out, c.Reboot());
  else if (op == "call" && n == 4)
    put<std::string>(out, c.call(a[1], a[2], a[3] == "auth"), [](const std::string& s) { return bodyJSON(s); });
  else if (op == "usepass" && n == 2) {  // the client's password only; nothing is sent
    c.setPassword(a[1]);
    out["ok"] = true;
  } else {
    return false;
  }
  out["auth"] = {{"digest", digestJSON(c.digest())},
                 {"offset_s", std::chrono::duration<double>(c.offset()).count()}};
  return true;
}

bool hikOp(hikClient& c, const Args& a, json& out) {
  const std::string& op = a[0];
  size_t n = a.size();
  auto flag = [](const bool& b) { return json(b); };
  if (op == "activated" && n == 1) put<bool>(out, c.Activated(), flag);
  else if (op == "activate" && n == 2) put(out, c.Activate(a[1]));
  else if (op == "info" && n == 1)
    put<hikClient::Identity>(out, c.Info(), [](const hikClient::Identity& i) {
      json j = infoJSON(i.info);
      j["mac"] = i.mac;
      return j;
    });
  else if (op == "userid" && n == 2) {
    out["ok"] = true;
    out["value"] = c.userID(a[1]);
  } else if (op == "setpassword" && n == 4) put(out, c.SetPassword(a[1], a[2], a[3]));
  else if (op == "ifaceid" && n == 1) {
    out["ok"] = true;
    out["value"] = c.ifaceID();
  } else if (op == "setip" && n == 5) put<bool>(out, c.SetIP(a[1], a[2], a[3], a[4]), flag);
  else if (op == "settime" && n == 2) put(out, c.SetTime(a[1]));
  else if (op == "reboot" && n == 1) put(out, c.Reboot());
  else if (op == "put" && n == 3) put<bool>(out, c.put(a[1], a[2]), flag);
  else if (op == "get" && n == 2) put<webClient::Reply>(out, c.web.Do("GET", a[1], "", std::nullopt), replyJSON);
  else return false;
  out["auth"] = webAuthJSON(c.web);
  return true;
}

bool dahuaOp(dahuaClient& c, const Args& a, json& out) {
  const std::string& op = a[0];
  size_t n = a.size();
  if (op == "info" && n == 1) put<DeviceInfo>(out, c.Info(), infoJSON);
  else if (op == "setpassword" && n == 4) put(out, c.SetPassword(a[1], a[2], a[3]));
  else if (op == "settime" && n == 1) put(out, c.SetTime());
  else if (op == "setip" && n == 4) put(out, c.SetIP(a[1], a[2], a[3]));
  else if (op == "reboot" && n == 1) put(out, c.Reboot());
  else if (op == "get" && n == 2)
    put<std::string>(out, c.get(a[1]), [](const std::string& s) { return bodyJSON(s); });
  else return false;
  out["auth"] = webAuthJSON(c.web);
  return true;
}

// Waits between two operations of one client (a nonce that goes stale, for example).
bool sleepOp(const std::string& ms, json& out) {
  std::this_thread::sleep_for(std::chrono::milliseconds(std::atol(ms.c_str())));
  out["ok"] = true;
  return true;
}

// The peak resident size of this program image (VmHWM). getrusage's ru_maxrss would
// also count the peak of the process that started this one, which survives exec.
long maxRSSKiB() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmHWM:", 0) == 0) return std::atol(line.c_str() + 6);
  }
  return -1;
}

int usage() {
  std::fprintf(stderr,
               "usage: client_probe web|soap|hik|dahua HOST:PORT|URL USER PASS TIMEOUT_MS OP [ARG...] "
               "[-- OP [ARG...]]...\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 7) return usage();
  std::string proto = argv[1], target = argv[2], user = argv[3], pass = argv[4];
  std::chrono::milliseconds timeout(std::atol(argv[5]));
  std::vector<Args> ops(1);
  for (int i = 6; i < argc; ++i) {
    if (std::string(argv[i]) == "--") ops.emplace_back();
    else ops.back().push_back(argv[i]);
  }

  std::string host = target;
  int port = 80;
  if (proto != "soap") {
    size_t colon = target.rfind(':');
    if (colon == std::string::npos) return usage();
    host = target.substr(0, colon);
    port = std::atoi(target.c_str() + colon + 1);
  }
  webClient web = newWebClient(host, port, user, pass, timeout);
  soapClient soap = newSoapClient(target, Creds{user, pass}, timeout);
  hikClient hik(web);
  dahuaClient dahua(web);

  for (const Args& a : ops) {
    if (a.empty()) return usage();
    json out{{"op", a[0]}};
    auto start = std::chrono::steady_clock::now();
    bool known = a[0] == "sleep" && a.size() == 2 ? sleepOp(a[1], out)
                 : proto == "web"     ? webOp(web, a, out, host, port, timeout)
                 : proto == "soap"  ? soapOp(soap, a, out)
                 : proto == "hik"   ? hikOp(hik, a, out)
                 : proto == "dahua" ? dahuaOp(dahua, a, out)
                                    : false;
    if (!known) return usage();
    out["elapsed_ms"] = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    out["max_rss_kb"] = maxRSSKiB();
    std::printf("%s\n", out.dump(-1, ' ', false, json::error_handler_t::replace).c_str());
    std::fflush(stdout);
  }
  return 0;
}

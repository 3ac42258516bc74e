/*
 * Adapts the Hikvision, Dahua and SOAP clients to the one brandClient interface; clientFor picks
 * the adapter from Camera::Proto, and any value other than "hik" or "dahua" gets ONVIF. The
 * adapters translate each client's results: only Hikvision and ONVIF address changes can ask for a
 * reboot, and ONVIF sets gateway and DNS first and reports those that failed as a partial error.
 * onvifBrand measures the camera's clock offset once, before its first request. The rest are error
 * texts for the camera list, login-failure tests, maker and web-server protocol detection, and a
 * polling wait.
 */
#include "bulk/brand.h"

#include <array>
#include <thread>

#include "clients/dahuacgi.h"
#include "clients/httpc.h"
#include "clients/isapi.h"
#include "clients/soap.h"
#include "util/text.h"
#include "util/xml.h"

namespace {

using namespace std::chrono_literals;
constexpr std::chrono::milliseconds kBrandTimeout = 8s;
constexpr std::chrono::milliseconds kDetectTimeout = 3s;
// Length of each connection attempt in waitReachable and the pause after a failed one.
constexpr std::chrono::milliseconds kReachAttempt = 1500ms;
constexpr size_t kFriendlyMax = 110;

class hikBrand : public brandClient {
 public:
  explicit hikBrand(hikClient c) : hik_(std::move(c)) {}
  Result<CameraIdentity> Info() override {
    auto id = hik_.Info();
    if (!id) return fail(id.error());
    return CameraIdentity{id->info, id->mac};
  }
  Status Reboot() override { return hik_.Reboot(); }
  // The prefix is not used; the ISAPI call takes the dotted mask.
  SetIPResult SetIP(const std::string& ip, const std::string& mask, int,
                    const std::string& gateway, const std::string& dns) override {
    auto r = hik_.SetIP(ip, mask, gateway, dns);
    if (!r) return {false, r.error()};
    return {*r, std::nullopt};
  }
  Status SetPassword(const std::string& user, const std::string& oldPass,
                     const std::string& newPass) override {
    return hik_.SetPassword(user, oldPass, newPass);
  }
  Status SetTime(const std::string& zone) override { return hik_.SetTime(zone); }

 private:
  hikClient hik_;
};

class dahuaBrand : public brandClient {
 public:
  explicit dahuaBrand(dahuaClient c) : dahua_(std::move(c)) {}
  // The Dahua client gives no MAC, so the identity's MAC is empty.
  Result<CameraIdentity> Info() override {
    auto info = dahua_.Info();
    if (!info) return fail(info.error());
    return CameraIdentity{*info, ""};
  }
  Status Reboot() override { return dahua_.Reboot(); }
  // DNS is ignored and no reboot is ever requested.
  SetIPResult SetIP(const std::string& ip, const std::string& mask, int,
                    const std::string& gateway, const std::string&) override {
    auto s = dahua_.SetIP(ip, mask, gateway);
    if (!s) return {false, s.error()};
    return {};
  }
  Status SetPassword(const std::string& user, const std::string& oldPass,
                     const std::string& newPass) override {
    return dahua_.SetPassword(user, oldPass, newPass);
  }
  // The zone is ignored.
  Status SetTime(const std::string&) override { return dahua_.SetTime(); }

 private:
  dahuaClient dahua_;
};

class onvifBrand : public brandClient {
 public:
  explicit onvifBrand(soapClient c) : cl_(std::move(c)) {}

  Result<CameraIdentity> Info() override {
    sync();
    auto info = cl_.GetDeviceInformation(true);
    if (!info) return fail(info.error());
    CameraIdentity id{*info, ""};
    // A failure to read the interface is ignored; the MAC simply stays empty.
    if (auto iface = cl_.GetInterfaceToken()) id.mac = iface->mac;
    return id;
  }

  Status Reboot() override {
    sync();
    return cl_.Reboot();
  }

  // The mask is not used; the ONVIF call takes the prefix length.
  SetIPResult SetIP(const std::string& ip, const std::string&, int prefix,
                    const std::string& gateway, const std::string& dns) override {
    sync();
    auto iface = cl_.GetInterfaceToken();
    if (!iface) return {false, iface.error()};
    std::vector<std::string> notSet;
    // Gateway and DNS go to the camera before the address change, while it still answers at the
    // old address.
    if (!gateway.empty() && !cl_.SetGateway(gateway)) notSet.push_back("gateway");
    if (!dns.empty() && !cl_.SetDNS(dns)) notSet.push_back("DNS");
    bool reboot = false;
    auto changed = cl_.SetIP(iface->token, ip, prefix);
    if (changed) {
      reboot = *changed;
    } else if (changed.error().find(Error::Kind::kSoap) != nullptr) {
      return {false, changed.error()};
    }
    // Any other failure of the address change (the camera moved away before it could
    // answer) counts as success.
    if (notSet.empty()) return {reboot, std::nullopt};
    // Exactly two failures give "gateway and DNS", otherwise the single name.
    std::string text = notSet.size() == 2 ? "gateway and DNS" : notSet.front();
    return {reboot, Error::partial(text + " not set")};
  }

  Status SetPassword(const std::string& user, const std::string&,
                     const std::string& newPass) override {
    sync();
    auto s = cl_.SetUserPassword(user, newPass);
    // After a successful change the client logs in with the new password, so later calls through
    // the same adapter keep working.
    if (s) cl_.setPassword(newPass);
    return s;
  }

  Status SetTime(const std::string& zone) override {
    sync();
    return cl_.SetClock(zone);
  }

 private:
  // Measures the camera's clock offset once, before the first request.
  void sync() {
    if (synced_) return;
    (void)cl_.SyncClock();
    synced_ = true;
  }

  soapClient cl_;
  bool synced_ = false;
};

bool containsAny(std::string_view text, std::initializer_list<std::string_view> words) {
  for (std::string_view w : words) {
    if (text.find(w) != std::string_view::npos) return true;
  }
  return false;
}

bool failedWith(const Result<webClient::Reply>& r, int status) {
  // True only for a failed request whose error chain holds an HTTP reply with that status; a
  // success, or a failure without a reply, gives false.
  if (r) return false;
  const Error* http = r.error().find(Error::Kind::kHTTP);
  return http != nullptr && http->httpStatus == status;
}

}  // namespace

std::unique_ptr<brandClient> clientFor(const Camera& cam, const std::string& ip,
                                       const std::string& user, const std::string& pass) {
  if (cam.Proto == "hik") {
    return std::make_unique<hikBrand>(newHik(ip, cam.HTTPPort, user, pass));
  }
  if (cam.Proto == "dahua") {
    return std::make_unique<dahuaBrand>(newDahua(ip, cam.HTTPPort, user, pass));
  }
  std::string endpoint;
  // Without a known service address the default device path on `ip` is used; with a different
  // `ip`, only the host of the known address is replaced.
  if (cam.XAddr.empty()) {
    endpoint = "http://" + ip + "/onvif/device_service";
  } else if (ip == cam.IP) {
    endpoint = cam.XAddr;
  } else {
    endpoint = withHost(cam.XAddr, ip);
  }
  return std::make_unique<onvifBrand>(newSoapClient(endpoint, Creds{user, pass}, kBrandTimeout));
}

bool isAuthErr(const Error& err) {
  const Error* http = err.find(Error::Kind::kHTTP);
  return http != nullptr && (http->httpStatus == 401 || http->httpStatus == 403);
}

bool authFailed(const Error& err) {
  if (isAuthErr(err)) return true;
  const Error* soap = err.find(Error::Kind::kSoap);
  return soap != nullptr && soap->soap.notAuthorized();
}

std::string friendly(const Error& err) {
  // Login failures come first, so a not-authorized SOAP fault gets the login text rather than
  // "Camera error".
  if (authFailed(err)) return "Wrong username or password (or camera locked after failed logins)";
  if (const Error* soap = err.find(Error::Kind::kSoap)) return "Camera error: " + soap->message;
  std::string text = err.message;
  if (text.size() > kFriendlyMax) text = text.substr(0, kFriendlyMax) + "…";
  // Subtracting 32 turns an ASCII lowercase letter into its capital.
  if (!text.empty() && text[0] >= 'a' && text[0] <= 'z') text[0] = static_cast<char>(text[0] - 32);
  return text;
}

std::string protoFromMaker(std::string_view maker) {
  // Substring match on the lowercased name; the Hikvision list is checked first, so a name
  // matching both lists gives "hik".
  std::string m = lowerASCII(maker);
  if (containsAny(m, {"hikvision", "prama", "hi-focus", "hifocus", "hilook", "ezviz"})) {
    return "hik";
  }
  if (containsAny(m, {"dahua", "cp plus", "cpplus", "imou", "amcrest", "lorex"})) return "dahua";
  return "onvif";
}

ProtoGuess detectProto(const std::string& ip, int port) {
  static const auto activatedRe = tagRe("Activated");
  webClient web = newWebClient(ip, port, "", "", kDetectTimeout);
  auto status = web.Do("GET", "/SDK/activateStatus", "", std::nullopt);
  // A Hikvision activation-status reply: "false" or "0" in the Activated tag means not activated,
  // and any other value, empty included, means activated.
  if (status && status->status == 200 && status->body.find("Activated") != std::string::npos) {
    std::string v = lowerASCII(tagText(*activatedRe, status->body));
    return {"hik", (v == "false" || v == "0") ? "no" : "yes"};
  }
  // The Dahua probe runs before the ISAPI one, so a camera that refuses both with 401 is taken as
  // Dahua.
  if (failedWith(web.Do("GET", "/cgi-bin/magicBox.cgi?action=getDeviceType", "", std::nullopt),
                 401)) {
    return {"dahua", ""};
  }
  if (failedWith(web.Do("GET", "/ISAPI/System/deviceInfo", "", std::nullopt), 401)) {
    return {"hik", "yes"};
  }
  // Everything else is ONVIF with no activation hint.
  return {"onvif", ""};
}

bool waitReachable(const std::string& ip, int port, std::chrono::milliseconds limit) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    // When each attempt uses its full 1.5 s, a 6 s limit allows two attempts, at 0 s and 3 s; a
    // quickly refused attempt leaves room for more.
    if (tcpOpen(ip, port, kReachAttempt)) return true;
    std::this_thread::sleep_for(kReachAttempt);
  }
  return false;
}

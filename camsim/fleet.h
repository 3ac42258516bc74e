// The simulated cameras: what the fleet file says about each camera and the state that
// changes while camsim runs (password, address, activation, clock, lockout, reboot).
//
// All protocol handlers share one Fleet. Every read and write of a Camera happens under
// Fleet::mu, so a change made through one protocol (a SADP "update", an ISAPI password
// change) is what every later request of any protocol sees. Handlers copy what they need
// under the lock and build their replies without it.
#pragma once

#include <nlohmann/json.hpp>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace camsim {

class RsaKeyPair;

using Clock = std::chrono::steady_clock;

enum class Family { hik, dahua, onvif };

// How the camera checks HTTP logins.
enum class AuthScheme { digestMD5, digestMD5sess, digestSHA256, digestNoQop, basic };

// A per-camera misbehaviour for robustness tests of the HTTP clients.
enum class Hostile { none, huge, trickle, malformed, redirect };

// One extra ONVIF user created through CreateUsers.
struct OnvifUser {
  std::string name, password, level;
};

struct Camera {
  // --- fixed by the fleet file ---
  int index = 0;  // position in the fleet file (after expansion of "count")
  Family family = Family::onvif;
  std::string mac;  // lower case, ":" between pairs
  std::string model, serial, firmware, vendor, name;
  std::string deviceType;  // Hikvision numeric type / Dahua DeviceClass
  std::string user = "admin";
  int httpPort = 80;
  int commandPort = 0;
  std::set<std::string> answers;  // "wsd", "sadp", "dhip"
  bool groupReply = false;        // reply to the protocol's group instead of the sender
  bool dhipHeader = true;
  std::vector<std::string> wsdTypes;
  std::vector<std::string> wsdScopes;  // optional scopes sent: "mac", "manufacturer"
  std::string xaddrFirst;              // an address listed before the camera's own
  int replyDelayMs = 0;                // delay before answering a group/broadcast request
  AuthScheme auth = AuthScheme::digestMD5;
  bool onvifOpenUninitialised = false;  // GetDeviceInformation without login while new
  bool onvifHttpDigest = false;         // ONVIF also demands HTTP digest
  bool rebootNeeded = false;            // SetNetworkInterfaces answers RebootNeeded=true
  bool onvifIPNoReply = false;          // SetNetworkInterfaces moves at once, never answers
  int lockoutThreshold = 7;
  int lockoutSeconds = 1800;
  int rebootSeconds = 3;
  int moveDelayMs = 1000;
  int httpDelayMs = 0;  // every HTTP reply waits this long (to show concurrency)
  Hostile hostile = Hostile::none;
  // DHIP initialisation and network setting (see dhip_device.h)
  bool dhipPubPEM = false;                              // key as PEM instead of "N:…,E:…"
  std::optional<std::vector<std::string>> dhipCiphers;  // "cipher" list; none: no member
  std::string dhipBaseline;                             // SecurityBaselineVersion, "" none
  bool dhipOpenSetConfig = false;    // DHDiscover.setConfig taken without a login
  bool dhipChallengeTop = false;     // realm/random at the reply's top level

  // --- state ---
  std::string ip, mask, gateway;
  std::vector<std::string> dns;
  bool dhcp = false;
  bool activated = true;  // Hikvision activated / Dahua initialised / ONVIF has a user
  std::string password;
  std::vector<OnvifUser> onvifUsers;
  double clockOffset = 0;  // seconds the camera's clock runs ahead of the real clock
  std::string timeZone;
  int failedLogins = 0;
  Clock::time_point lockedUntil{};
  Clock::time_point downUntil{};  // rebooting or moving: answers nothing until then
  // An address change or reboot that was answered and takes effect at applyAt (a
  // camera answers the request first). An address staged by an ONVIF change on a
  // camera that needs a reboot waits with hasApplyAt false until the next reboot.
  std::string pendingIP, pendingMask, pendingGateway;
  bool pendingReboot = false;
  bool hasApplyAt = false;
  Clock::time_point applyAt{};
  int reboots = 0;
  std::string hikChallengeKey;  // the AES key text of the last ISAPI activation challenge
  std::shared_ptr<RsaKeyPair> dhipKey;  // made on the first Security.getEncryptInfo
  std::string dhipRandom;               // the last DHDiscover.setConfig login challenge
  int httpActive = 0, httpMaxActive = 0, httpRequests = 0;

  bool up(Clock::time_point now) const { return now >= downUntil; }
  bool locked(Clock::time_point now) const { return now < lockedUntil; }
  // The camera's own clock, as seconds since the Unix epoch.
  double cameraTime() const;
};

const char* familyName(Family f);

// The fleet with its lock. Load() reads the fleet file; the rest is shared state.
class Fleet {
 public:
  // Parses a fleet document; on failure returns false and sets *err.
  bool load(const nlohmann::json& doc, std::string* err);

  std::mutex mu;
  std::vector<Camera> cams;  // guarded by mu
  int maxHttpActive = 0;     // guarded by mu: most simultaneous HTTP requests overall
  int httpActive = 0;        // guarded by mu

  // The camera that owns `ip` for unicast traffic: the first one in fleet order that is
  // up and holds that address (with `httpPort` when it is not 0). Call with mu held.
  Camera* owner(const std::string& ip, int httpPort, Clock::time_point now);

  // Call with mu held after any change; wakes the watcher (state file, addresses).
  void changed();

  // Moves a camera to a new address shortly after the request was answered: it then
  // answers nowhere for moveDelayMs, then at the new address. With `staged` the change
  // waits for the next reboot instead. Call with mu held.
  void move(Camera& c, const std::string& ip, const std::string& mask,
            const std::string& gateway, bool staged = false);
  // Reboots a camera shortly after the request was answered: it then answers nothing
  // for rebootSeconds (and takes a staged address). Call with mu held.
  void reboot(Camera& c);
  // Counts a failed login; locks the account after lockoutThreshold failures.
  void loginFailed(Camera& c);

  // Applies pending moves and reboots whose time has come. Call with mu held.
  void settle(Clock::time_point now);

  // The whole state as JSON (for the state file). Call with mu held.
  nlohmann::json stateJSON() const;

  // Waits (without mu) until changed() or `until`; returns the change counter.
  uint64_t waitChange(uint64_t seen, Clock::time_point until);

 private:
  bool loadEntries(const nlohmann::json& doc, std::string* err);

  std::condition_variable cv_;
  uint64_t generation_ = 0;  // guarded by mu
};

// Password rules of the firmware families.
bool hikWeakPassword(const std::string& pw, const std::string& user);
bool dahuaWeakPassword(const std::string& pw);

std::string macDashes(const std::string& mac);  // aa-bb-cc-dd-ee-ff
std::string macHex(const std::string& mac);     // aabbccddeeff
// Lower case, ":" between pairs; "" when the text is not a MAC.
std::string normMac(const std::string& text);
// A dotted-quad IPv4 address.
bool validIPv4(const std::string& s);

}  // namespace camsim

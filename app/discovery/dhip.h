// Dahua DHIP over UDP 37810: a JSON object behind a fixed 32-byte header. Holds the
// framing, the JSON readers, discovery of every Dahua device on the local segments, and
// the MAC-addressed request (dhipCall) with its reply judge (dhipResult) that device
// initialisation and network setting are built on. Replies are untrusted: a datagram
// that does not decode to a JSON object is skipped, and lying length fields are clamped.
#pragma once

#include <chrono>
#include <initializer_list>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "discovery/exchange.h"
#include "util/error.h"

struct dhipDevice {
  std::string MAC;  // normMAC form: lower case, pairs joined by ":"
  std::string IP;
  std::string Mask;
  std::string Gateway;
  std::string Model;
  std::string Serial;
  std::string Firmware;
  std::string Vendor;
  std::string Name;
  int HTTPPort = 0;
  int Init = -1;  // 1 = needs initialisation, 0 = initialised, -1 = not reported

  bool operator==(const dhipDevice&) const = default;
};

// The multicast group 239.255.255.251 and limited broadcast on port 37810 over every
// local network.
Transport dhipTransport();

// Header (32 bytes, little-endian lengths at offsets 16 and 24) plus the compact JSON of
// `obj` with sorted keys and <, >, & escaped inside strings.
std::string dhipFrame(const nlohmann::json& obj);

// The JSON object of a framed or bare datagram, or nullopt.
std::optional<nlohmann::json> dhipDecode(std::string_view datagram);

// The first of `keys` whose value is a non-empty string, a number (its integer part in
// decimal) or a boolean ("true"/"false"); "" when none is.
std::string jstr(const nlohmann::json& obj, std::initializer_list<std::string_view> keys);

// A discovery reply as a device; nullopt without a "params" object, a MAC or an address.
// `sender` is the dotted address the reply came from (used when it names no address).
std::optional<dhipDevice> parseDhipDevice(const nlohmann::json& reply, std::string_view sender);

// Called from the reader threads, possibly at the same time: it must be thread-safe.
using DhipMatch = std::function<Verdict(const nlohmann::json& reply, const std::string& sender)>;
// One exchange on the DHIP sockets; the kept reply objects in the order they were kept.
std::vector<nlohmann::json> dhipExchange(std::string_view datagram,
                                         std::chrono::milliseconds window,
                                         const DhipMatch& match,
                                         const Transport& via = dhipTransport());

// Every device that answered within `window`, one per MAC, in no defined order.
std::vector<dhipDevice> DhipDiscover(std::chrono::milliseconds window,
                                     const Transport& via = dhipTransport());

// Sends `method` with `params` (null means none; "uni": 1 is always added) to the device
// with `mac` and returns its first reply (the request's method or one of alsoAccept), or
// "no reply from the camera (DHIP)".
Result<nlohmann::json> dhipCall(std::string_view mac, std::string_view method,
                                nlohmann::json params, const std::vector<std::string>& alsoAccept,
                                std::chrono::milliseconds window,
                                const Transport& via = dhipTransport());

// Whether a reply to dhipCall was accepted by the device, with the device's error text.
// Never fails: a reply with neither result nor error gives {false, ""}.
struct DhipOutcome {
  bool ok = false;
  std::string error;
};
DhipOutcome dhipResult(const nlohmann::json& reply);

// Whether `reply` answers a request for `method` to `targetMAC` (normMAC form); our own
// request looped back is not an answer.
bool dhipAccepts(const nlohmann::json& reply, std::string_view targetMAC, std::string_view method,
                 const std::vector<std::string>& alsoAccept);

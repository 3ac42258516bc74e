/*
 * Decodes and validates the apply request. fromJSON reads each member by name ignoring case, with
 * strict types: a missing or null member keeps its default, while a wrong type rejects the whole
 * body. Validate checks the login, password strength, the chosen actions and the address list, and
 * also writes prefix from Mask and a default time zone, so it must run before the plan is used.
 * Beside these come the address helpers the apply job uses and quoteText for showing untrusted
 * text in messages.
 */
#include "bulk/plan.h"

#include <set>

#include "discovery/netif.h"
#include "util/json.h"
#include "util/text.h"

namespace {

// Strict JSON decoding of the plan: a member of the wrong type makes the body invalid,
// as the apply request is the one body that is refused when it does not decode.
template <class T>
bool take(const nlohmann::json& obj, std::string_view key, T& out) {
  const nlohmann::json* v = memberNoCase(obj, key);
  // Absent and null are both accepted and leave `out` unchanged.
  if (v == nullptr || v->is_null()) return true;
  if constexpr (std::is_same_v<T, bool>) {
    if (!v->is_boolean()) return false;
    out = v->get<bool>();
  } else if constexpr (std::is_same_v<T, std::string>) {
    if (!v->is_string()) return false;
    out = v->get<std::string>();
  } else {
    if (!v->is_number_integer()) return false;
    long long n = v->get<long long>();
    // Integers outside the int range are refused rather than truncated, so a large number makes
    // the body invalid.
    if (n < INT32_MIN || n > INT32_MAX) return false;
    out = static_cast<int>(n);
  }
  return true;
}

}  // namespace

Result<Plan> Plan::fromJSON(const std::string& body) {
  // Lenient parsing is only the first step; anything that is not an object is refused.
  nlohmann::json j = parseJSONLenient(body);
  if (!j.is_object()) return fail("the request body is not a valid plan");
  Plan p;
  bool ok = take(j, "init_user", p.InitUser) && take(j, "change_pass", p.ChangePass) &&
            take(j, "new_pass", p.NewPass) && take(j, "set_ip", p.SetIP) &&
            take(j, "mask", p.Mask) && take(j, "gateway", p.Gateway) && take(j, "dns", p.DNS) &&
            take(j, "sync_time", p.SyncTime) && take(j, "tz", p.TZ) &&
            take(j, "reboot", p.Reboot);
  // The creds member is optional, but if present it must be an object with string fields.
  if (const nlohmann::json* c = memberNoCase(j, "creds"); ok && c && !c->is_null()) {
    ok = c->is_object() && take(*c, "user", p.creds.User) && take(*c, "pass", p.creds.Pass);
  }
  if (const nlohmann::json* items = memberNoCase(j, "items"); ok && items && !items->is_null()) {
    ok = items->is_array();
    // Stops at the first invalid item, and the whole plan is then refused.
    for (size_t i = 0; ok && i < items->size(); ++i) {
      const nlohmann::json& it = (*items)[i];
      PlanItem item;
      ok = it.is_object() && take(it, "id", item.ID) && take(it, "new_ip", item.NewIP);
      if (ok) p.Items.push_back(std::move(item));
    }
  }
  if (!ok) return fail("the request body is not a valid plan");
  return p;
}

Status strongPassword(const std::string& pass) {
  // Length is counted in bytes, so a multi-byte character counts more than once.
  if (pass.size() < 8 || pass.size() > 16) {
    return fail("New password must be 8 to 16 characters.");
  }
  bool lower = false, upper = false, digit = false, other = false;
  for (char c : pass) {
    if (c >= 'a' && c <= 'z') {
      lower = true;
    } else if (c >= 'A' && c <= 'Z') {
      upper = true;
    } else if (c >= '0' && c <= '9') {
      digit = true;
    } else {
      other = true;
    }
  }
  // Counts classes, not characters: "abcdefgh" has one class and fails, "abcdefg1" has two and
  // passes. Any byte that is not an ASCII letter or digit counts as a symbol.
  if (lower + upper + digit + other < 2) {
    return fail(
        "New password needs at least two of: letters, numbers, symbols (most cameras require "
        "this).");
  }
  return {};
}

bool validIP(const std::string& text) {
  // parseIPv4 also reads IPv4-mapped IPv6 text, which is not a dotted address.
  return text.find(':') == std::string::npos && parseIPv4(text).has_value();
}

bool inLocalNet(const std::string& ip) {
  auto addr = parseIPv4(ip);
  if (!addr) return false;
  for (const localNet& n : localIPv4s()) {
    if ((*addr & n.Mask) == n.NetIP) return true;
  }
  return false;
}

std::string quoteText(const std::string& s) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out = "\"";
  for (size_t i = 0; i < s.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    // Quotes, backslashes and the common control characters get their short escapes; the loop's
    // continue skips the general handling below.
    switch (c) {
      case '"': out += "\\\""; continue;
      case '\\': out += "\\\\"; continue;
      case '\n': out += "\\n"; continue;
      case '\r': out += "\\r"; continue;
      case '\t': out += "\\t"; continue;
      default: break;
    }
    // Other control bytes are written as \x and two hex digits, e.g. byte 1 as \x01; bytes from
    // 0x80 up pass unchanged.
    if (c < 0x20 || c == 0x7F) {
      out += "\\x";
      out += kHex[c >> 4];
      out += kHex[c & 0x0F];
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

Status Plan::Validate() {
  if (Items.empty()) return fail("Select at least one camera.");
  if (trimSpace(creds.User).empty()) return fail("Enter the camera username (usually admin).");
  if (creds.Pass.empty()) return fail("Enter the camera password.");
  // With a password change the new password must be strong. Otherwise activation uses the login
  // password, so it is checked instead when new cameras are to be activated.
  if (ChangePass) {
    if (auto s = strongPassword(NewPass); !s) return s;
  } else if (InitUser) {
    if (auto s = strongPassword(creds.Pass); !s) {
      return fail("New cameras get the password typed under Camera login. " + s.error().message);
    }
  }
  if (!SetIP && !ChangePass && !SyncTime && !Reboot && !InitUser) {
    return fail("Choose at least one action to apply.");
  }
  if (SetIP) {
    // prefix is only set when SetIP is chosen; changeAddress reads it.
    auto p = maskToPrefix(Mask);
    if (!p) return fail("Enter a valid subnet mask, e.g. 255.255.255.0");
    prefix = *p;
    if (Gateway.empty()) {
      return fail("Enter the gateway (router) IP for the new addresses, e.g. 192.168.1.1");
    }
    if (!validIP(Gateway)) return fail("Gateway is not a valid IP address.");
    if (!DNS.empty() && !validIP(DNS)) return fail("DNS is not a valid IP address.");
    std::set<std::string> used;
    for (const PlanItem& item : Items) {
      // Every item needs a valid new IP when addresses are set. The text is quoted because it may
      // hold anything, including control characters.
      if (!validIP(item.NewIP)) return fail("New IP " + quoteText(item.NewIP) + " is not valid.");
      // A repeated new IP is refused, as is one equal to the gateway.
      if (!used.insert(item.NewIP).second) return fail("New IP " + item.NewIP + " is used twice.");
      if (item.NewIP == Gateway) {
        return fail("New IP " + item.NewIP + " is the same as the gateway.");
      }
    }
  }
  // Writes the default time zone into the plan, which is why Validate is not const.
  if (SyncTime && TZ.empty()) TZ = kDefaultTZ;
  return {};
}

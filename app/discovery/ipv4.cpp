// Address text conversions of netif.h.
#include <charconv>

#include "discovery/netif.h"
#include "util/text.h"

namespace {

// Dotted IPv4 as Go's net.ParseIP reads it: four decimal parts 0-255, no leading zeros.
std::optional<uint32_t> parseDotted(std::string_view s) {
  uint32_t v = 0;
  for (int part = 0; part < 4; ++part) {
    if (part > 0) {
      if (s.empty() || s.front() != '.') return std::nullopt;
      s.remove_prefix(1);
    }
    size_t n = 0;
    while (n < s.size() && n < 4 && s[n] >= '0' && s[n] <= '9') ++n;
    if (n == 0 || n > 3 || (n > 1 && s[0] == '0')) return std::nullopt;
    unsigned byte = 0;
    std::from_chars(s.data(), s.data() + n, byte);
    if (byte > 255) return std::nullopt;
    v = (v << 8) | byte;
    s.remove_prefix(n);
  }
  if (!s.empty()) return std::nullopt;
  return v;
}

}  // namespace

std::optional<uint32_t> parseIPv4(std::string_view text) {
  if (auto v = parseDotted(text)) return v;
  // IPv4-mapped IPv6 forms: "::ffff:a.b.c.d" (any letter case, optional leading zeros of
  // the zero groups are not accepted beyond "0:0:0:0:0:ffff:").
  std::string lower = lowerASCII(text);
  for (std::string_view prefix : {"::ffff:", "0:0:0:0:0:ffff:"}) {
    if (lower.starts_with(prefix)) {
      std::string_view rest = std::string_view(lower).substr(prefix.size());
      if (auto v = parseDotted(rest)) return v;
      // hex form ::ffff:c0a8:0101
      size_t colon = rest.find(':');
      if (colon == std::string_view::npos) return std::nullopt;
      unsigned hi = 0, lo = 0;
      std::string_view a = rest.substr(0, colon), b = rest.substr(colon + 1);
      if (a.empty() || b.empty() || a.size() > 4 || b.size() > 4) return std::nullopt;
      auto r1 = std::from_chars(a.data(), a.data() + a.size(), hi, 16);
      auto r2 = std::from_chars(b.data(), b.data() + b.size(), lo, 16);
      if (r1.ptr != a.data() + a.size() || r2.ptr != b.data() + b.size()) return std::nullopt;
      return (hi << 16) | lo;
    }
  }
  return std::nullopt;
}

uint32_t ipToUint(std::string_view ip) { return parseIPv4(ip).value_or(0); }

std::string uintToIP(uint32_t v) {
  return std::to_string(v >> 24) + "." + std::to_string((v >> 16) & 0xFF) + "." +
         std::to_string((v >> 8) & 0xFF) + "." + std::to_string(v & 0xFF);
}

Result<int> maskToPrefix(std::string_view mask) {
  if (auto v = parseIPv4(mask)) {
    uint32_t m = *v;
    uint32_t inverted = ~m;
    if ((inverted & (inverted + 1)) != 0) return fail("invalid subnet mask");
    int ones = 0;
    while (ones < 32 && (m & (0x80000000u >> ones))) ++ones;
    return ones;
  }
  std::string_view s = mask;
  if (!s.empty() && s.front() == '/') s.remove_prefix(1);
  int n = 0;
  auto r = std::from_chars(s.data(), s.data() + s.size(), n);
  if (s.empty() || r.ec != std::errc() || r.ptr != s.data() + s.size() || n < 1 || n > 32) {
    return fail("invalid subnet mask");
  }
  return n;
}

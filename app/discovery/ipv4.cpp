// Address text conversions of netif.h. Addresses are read the way a strict IP parser
// reads them: dotted IPv4 with four decimal parts and no leading zeros, or IPv6 text
// whose value is an IPv4-mapped address (::ffff:a.b.c.d in any of its spellings).
#include <array>
#include <cctype>
#include <charconv>

#include "discovery/netif.h"

namespace {

// Dotted IPv4: four decimal parts 0-255, no leading zeros.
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

// IPv6 text (hex groups of 1-4 digits, at most one "::", optionally ending in a dotted
// IPv4 address) as its 16 bytes.
std::optional<std::array<uint8_t, 16>> parseIPv6(std::string_view s) {
  std::array<uint16_t, 8> groups{};
  int count = 0;      // groups written so far
  int gap = -1;       // index at which "::" stands
  if (s.starts_with("::")) {
    gap = 0;
    s.remove_prefix(2);
  }
  while (!s.empty()) {
    if (count == 8) return std::nullopt;
    size_t n = 0;
    while (n < s.size() && n < 5 && std::isxdigit(static_cast<unsigned char>(s[n]))) ++n;
    if (n < s.size() && s[n] == '.') {  // embedded IPv4 address ends the text
      if (count > 6) return std::nullopt;
      auto v4 = parseDotted(s);
      if (!v4) return std::nullopt;
      groups[count++] = static_cast<uint16_t>(*v4 >> 16);
      groups[count++] = static_cast<uint16_t>(*v4 & 0xFFFF);
      s = {};
      break;
    }
    if (n == 0 || n > 4) return std::nullopt;
    unsigned g = 0;
    std::from_chars(s.data(), s.data() + n, g, 16);
    groups[count++] = static_cast<uint16_t>(g);
    s.remove_prefix(n);
    if (s.empty()) break;
    if (s.front() != ':') return std::nullopt;
    s.remove_prefix(1);
    if (!s.empty() && s.front() == ':') {
      if (gap >= 0) return std::nullopt;
      gap = count;
      s.remove_prefix(1);
    } else if (s.empty()) {
      return std::nullopt;  // a single trailing ':'
    }
  }
  if (gap < 0 && count != 8) return std::nullopt;
  if (gap >= 0) {
    if (count == 8) return std::nullopt;  // "::" must stand for at least one group
    int shift = 8 - count;
    for (int i = count - 1; i >= gap; --i) groups[i + shift] = groups[i];
    for (int i = gap; i < gap + shift; ++i) groups[i] = 0;
  }
  std::array<uint8_t, 16> bytes{};
  for (int i = 0; i < 8; ++i) {
    bytes[2 * i] = static_cast<uint8_t>(groups[i] >> 8);
    bytes[2 * i + 1] = static_cast<uint8_t>(groups[i] & 0xFF);
  }
  return bytes;
}

}  // namespace

std::optional<uint32_t> parseIPv4(std::string_view text) {
  if (auto v = parseDotted(text)) return v;
  if (text.find(':') == std::string_view::npos) return std::nullopt;
  auto b = parseIPv6(text);
  if (!b) return std::nullopt;
  for (int i = 0; i < 10; ++i) {
    if ((*b)[i] != 0) return std::nullopt;
  }
  if ((*b)[10] != 0xFF || (*b)[11] != 0xFF) return std::nullopt;
  return (uint32_t{(*b)[12]} << 24) | (uint32_t{(*b)[13]} << 16) | (uint32_t{(*b)[14]} << 8) |
         uint32_t{(*b)[15]};
}

uint32_t ipToUint(std::string_view ip) { return parseIPv4(ip).value_or(0); }

std::string uintToIP(uint32_t v) {
  return std::to_string(v >> 24) + "." + std::to_string((v >> 16) & 0xFF) + "." +
         std::to_string((v >> 8) & 0xFF) + "." + std::to_string(v & 0xFF);
}

Result<int> maskToPrefix(std::string_view mask) {
  if (auto v = parseIPv4(mask)) {
    uint32_t inverted = ~*v;
    if ((inverted & (inverted + 1)) != 0) return fail("invalid subnet mask");
    int ones = 0;
    while (ones < 32 && (*v & (0x80000000u >> ones))) ++ones;
    return ones;
  }
  std::string_view s = mask;
  if (s.starts_with('/')) s.remove_prefix(1);
  // A decimal integer with an optional sign, as strconv-style parsers accept it.
  bool negative = false;
  if (!s.empty() && (s.front() == '+' || s.front() == '-')) {
    negative = s.front() == '-';
    s.remove_prefix(1);
  }
  long long n = 0;
  auto r = std::from_chars(s.data(), s.data() + s.size(), n);
  if (s.empty() || r.ec != std::errc() || r.ptr != s.data() + s.size()) {
    return fail("invalid subnet mask");
  }
  if (negative) n = -n;
  if (n < 1 || n > 32) return fail("invalid subnet mask");
  return static_cast<int>(n);
}

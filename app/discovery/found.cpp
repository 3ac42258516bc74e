/*
 * Normalizes MAC text and rewrites the host of a device-service URL. withHost relies on splitURL
 * to break the URL into a prefix up to the host, a port and the rest. If splitURL fails, withHost
 * returns a fixed device-service URL on the given address.
 */
#include "discovery/found.h"

#include <cctype>
#include <string_view>

#include "util/text.h"

std::string normMAC(std::string_view mac) {
  std::string s;
  for (char c : mac) {
    // Separators are dropped before the length check, so "aabb.cc00.1122" leaves 12 characters and
    // becomes "aa:bb:cc:00:11:22". The characters are not checked to be hex digits.
    if (c != '-' && c != ':' && c != '.') s += c;
  }
  s = lowerASCII(s);
  if (s.size() != 12) return {};
  std::string out;
  // The loop takes two characters at a time at offsets 0, 2 and so on up to 10, joining them with
  // colons.
  for (size_t i = 0; i < 12; i += 2) {
    if (i > 0) out += ':';
    out.append(s, i, 2);
  }
  return out;
}

namespace {

// scheme://[userinfo@]host[:port][/path][?query][#fragment], split where withHost needs
// it. Texts with control characters or blanks, and ports that are not digits, fail.
struct URLParts {
  std::string prefix;  // "scheme://userinfo@"
  std::string port;    // digits, may be empty
  std::string rest;    // path, query and fragment
};

std::optional<URLParts> splitURL(std::string_view url) {
  for (unsigned char c : url) {
    // Any space or control byte, including DEL, rejects the whole URL.
    if (c <= 0x20 || c == 0x7F) return std::nullopt;
  }
  size_t sep = url.find("://");
  if (sep == std::string_view::npos || sep == 0) return std::nullopt;
  // The scheme must start with a letter; later characters may also be digits, "+", "-" or ".".
  for (size_t i = 0; i < sep; ++i) {
    char c = url[i];
    bool ok = std::isalpha(static_cast<unsigned char>(c)) ||
              (i > 0 && (std::isdigit(static_cast<unsigned char>(c)) || c == '+' || c == '-' ||
                         c == '.'));
    if (!ok) return std::nullopt;
  }
  size_t authStart = sep + 3;
  // The authority ends at the first "/", "?" or "#", or at the end of the text.
  size_t authEnd = url.find_first_of("/?#", authStart);
  if (authEnd == std::string_view::npos) authEnd = url.size();
  std::string_view auth = url.substr(authStart, authEnd - authStart);
  URLParts p;
  // The last "@" is used, so any "@" inside the userinfo stays in the prefix.
  size_t at = auth.rfind('@');
  p.prefix = std::string(url.substr(0, authStart));
  if (at != std::string_view::npos) {
    p.prefix += std::string(auth.substr(0, at + 1));
    auth.remove_prefix(at + 1);
  }
  std::string_view portText;
  // For a bracketed host, a port counts only if a colon follows the closing bracket directly. Any
  // other trailing text rejects the URL.
  if (!auth.empty() && auth.front() == '[') {
    size_t close = auth.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    std::string_view after = auth.substr(close + 1);
    if (!after.empty()) {
      if (after.front() != ':') return std::nullopt;
      portText = after.substr(1);
    }
  } else {
    // For an unbracketed host the last colon starts the port. "host:" gives an empty port, which
    // passes.
    size_t colon = auth.rfind(':');
    if (colon != std::string_view::npos) portText = auth.substr(colon + 1);
  }
  for (char c : portText) {
    // A port such as "abc" fails here, so withHost falls back to the default URL.
    if (!std::isdigit(static_cast<unsigned char>(c))) return std::nullopt;
  }
  p.port = std::string(portText);
  p.rest = std::string(url.substr(authEnd));
  return p;
}

}  // namespace

std::string withHost(const std::string& url, const std::string& ip) {
  auto parts = splitURL(url);
  if (!parts) return "http://" + ip + "/onvif/device_service";
  std::string host = ip;
  if (!parts->port.empty()) {
    // The new address is bracketed only if it contains a colon and a port follows it. An IPv6 host
    // without a port is inserted bare.
    if (ip.find(':') != std::string::npos) host = "[" + ip + "]";
    host += ":" + parts->port;
  }
  return parts->prefix + host + parts->rest;
}

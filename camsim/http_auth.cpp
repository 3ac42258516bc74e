/*
 * Implements HttpAuth. challenge() drops nonces older than five lifetimes, then writes a Basic or
 * Digest WWW-Authenticate header and records each new nonce against the camera's index. check()
 * parses the Authorization header and recomputes the digest with the camera's realm, opaque value
 * and hash. A wrong answer counts towards lockout through Fleet::loginFailed. A right answer on a
 * reused count or an expired nonce returns stale, so the client retries on a fresh nonce.
 */
#include "http_auth.h"

#include "crypto.h"
#include "xmltext.h"

#include <re2/re2.h>

#include <cctype>
#include <string>

namespace camsim {

namespace {

// Past this age a nonce answers stale. challenge() keeps it for five times as long (300 s), so in
// that window it is still found and can answer stale.
constexpr auto kNonceLife = std::chrono::seconds(60);

// Lower-cases each name and takes the quoted text, else the bare token up to a comma or space:
// nc=00000001, qop="auth" gives {nc: 00000001, qop: auth}. A repeated name keeps its last value.
std::map<std::string, std::string> authParams(const std::string& header) {
  static const RE2 re("(\\w+)\\s*=\\s*(?:\"([^\"]*)\"|([^,\\s]*))");
  std::map<std::string, std::string> out;
  re2::StringPiece in(header);
  std::string name, quoted, bare;
  while (RE2::FindAndConsume(&in, re, &name, &quoted, &bare)) out[lower(name)] = quoted.empty() ? bare : quoted;
  return out;
}

// The text with %XX escapes decoded. The server library decodes header values, so the
// digest's uri arrives decoded while the request target stays as sent: the two are
// compared decoded, and the digest is checked over the target as sent.
std::string percentDecoded(const std::string& s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size() && std::isxdigit(static_cast<unsigned char>(s[i + 1])) &&
        std::isxdigit(static_cast<unsigned char>(s[i + 2]))) {
      out += static_cast<char>(std::stoi(s.substr(i + 1, 2), nullptr, 16));
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

}  // namespace

std::string realmOf(const Camera& c) {
  // Hikvision realms use the last five characters of the serial: DS2CD123456 gives IP
  // Camera(23456).
  if (c.family == Family::hik) return "IP Camera(" + c.serial.substr(c.serial.size() > 5 ? c.serial.size() - 5 : 0) + ")";
  if (c.family == Family::dahua) return "Login to " + c.serial;
  return "Camera " + c.model;
}

std::string opaqueOf(const Camera& c) {
  // Derived from the MAC, so a Dahua camera sends the same opaque in every challenge. Other
  // families give "", and check() then wants none or an empty one.
  return c.family == Family::dahua ? md5Hex("opaque:" + c.mac).substr(0, 32) : "";
}

void HttpAuth::challenge(Camera& c, httplib::Response& res, bool stale, bool onvifMD5) {
  auto now = Clock::now();
  for (auto it = nonces_.begin(); it != nonces_.end();)
    it = now - it->second.issued > 5 * kNonceLife ? nonces_.erase(it) : std::next(it);
  // ONVIF's digest overrides a basic-only camera, so onvifMD5 always gets a Digest challenge.
  if (c.auth == AuthScheme::basic && !onvifMD5) {
    res.set_header("WWW-Authenticate", "Basic realm=\"" + realmOf(c) + "\"");
    return;
  }
  std::string nonce = hexEncode(randomBytes(16));
  // lastNc starts at 0, so the first accepted count must be at least 1.
  nonces_[nonce] = {c.index, now, 0};
  bool qop = c.auth != AuthScheme::digestNoQop;
  std::string h = "Digest ";
  if (qop) h += "qop=\"auth\", ";
  h += "realm=\"" + realmOf(c) + "\", nonce=\"" + nonce + "\"";
  if (std::string o = opaqueOf(c); !o.empty()) h += ", opaque=\"" + o + "\"";
  if (!onvifMD5 && c.auth == AuthScheme::digestMD5sess) h += ", algorithm=MD5-sess";
  if (!onvifMD5 && c.auth == AuthScheme::digestSHA256) h += ", algorithm=SHA-256";
  h += std::string(", stale=\"") + (stale ? "TRUE" : "FALSE") + "\"";
  res.set_header("WWW-Authenticate", h);
}

Login HttpAuth::check(Fleet& fleet, Camera& c, const httplib::Request& req, bool onvifMD5) {
  auto now = Clock::now();
  std::string header = req.get_header_value("Authorization");
  // A bare request is never counted as a failure.
  if (header.empty()) return c.locked(now) ? Login::locked : Login::challenge;
  std::string scheme = lower(header.substr(0, header.find(' ')));
  bool wantBasic = c.auth == AuthScheme::basic && !onvifMD5;

  if (scheme == "basic") {
    if (!wantBasic) return Login::challenge;
    if (c.locked(now)) return Login::locked;
    // substr(6) skips "Basic ". An empty password never matches.
    auto plain = base64Decode(header.substr(6));
    if (plain && *plain == c.user + ":" + c.password && !c.password.empty()) {
      c.failedLogins = 0;
      return Login::ok;
    }
    fleet.loginFailed(c);
    return c.locked(now) ? Login::locked : Login::wrong;
  }
  if (scheme != "digest" || wantBasic) return Login::challenge;
  if (c.locked(now)) return Login::locked;

  auto p = authParams(header.substr(6));
  auto nonce = nonces_.find(p["nonce"]);
  // An unknown, pruned or other camera's nonce gets a new challenge, not a counted failure.
  if (nonce == nonces_.end() || nonce->second.camera != c.index) return Login::challenge;
  bool useQop = c.auth != AuthScheme::digestNoQop;
  bool sess = !onvifMD5 && c.auth == AuthScheme::digestMD5sess;
  bool sha = !onvifMD5 && c.auth == AuthScheme::digestSHA256;
  auto H = [&](const std::string& s) { return sha ? sha256Hex(s) : md5Hex(s); };

  // The digest must echo this camera's user, realm and opaque. The hash below covers req.target as
  // sent.
  bool good = p["username"] == c.user && !c.password.empty() &&
              percentDecoded(p["uri"]) == percentDecoded(req.target) && p["opaque"] == opaqueOf(c) && p["realm"] == realmOf(c);
  std::string ha1 = H(c.user + ":" + realmOf(c) + ":" + c.password);
  if (sess) ha1 = H(ha1 + ":" + p["nonce"] + ":" + p["cnonce"]);
  std::string ha2 = H(req.method + ":" + req.target);
  std::string expected;
  unsigned long nc = 0;
  if (useQop) {
    // nc is hex (0000000a is 10) and must be exactly eight digits.
    nc = std::strtoul(p["nc"].c_str(), nullptr, 16);
    good = good && p["qop"] == "auth" && p["nc"].size() == 8 && !p["cnonce"].empty();
    expected = H(ha1 + ":" + p["nonce"] + ":" + p["nc"] + ":" + p["cnonce"] + ":auth:" + ha2);
  } else {
    expected = H(ha1 + ":" + p["nonce"] + ":" + ha2);
  }
  good = good && lower(p["response"]) == expected;
  if (!good) {
    fleet.loginFailed(c);
    return c.locked(now) ? Login::locked : Login::wrong;
  }
  // A replayed or out-of-order count, or an old nonce, asks for a fresh nonce.
  if ((useQop && nc <= nonce->second.lastNc) || now - nonce->second.issued > kNonceLife) {
    nonces_.erase(nonce);
    return Login::stale;
  }
  // Storing the count makes a replay of the same nc answer stale.
  nonce->second.lastNc = nc;
  c.failedLogins = 0;
  return Login::ok;
}

}  // namespace camsim

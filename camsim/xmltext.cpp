/*
 * Reads single elements and attributes out of request text with RE2 patterns that accept any
 * namespace prefix, and builds reply text by escaping values, drawing random identifiers and
 * percent-encoding path segments. element decodes and trims what elementRaw matches, and attribute
 * reuses the same cached element pattern, then searches only its captured attribute text. Patterns
 * are cached per name behind a mutex, so several threads can share them.
 */
#include "xmltext.h"

#include <openssl/rand.h>

#include <cctype>
#include <cstdio>
#include <map>
#include <memory>
#include <mutex>

namespace camsim {

namespace {

std::string trim(std::string_view s) {
  size_t a = 0, b = s.size();
  while (a < b && std::isspace(static_cast<unsigned char>(s[a]))) ++a;
  while (b > a && std::isspace(static_cast<unsigned char>(s[b - 1]))) --b;
  return std::string(s.substr(a, b - a));
}

// Decodes only the five named entities; any other ampersand, including a numeric reference, is
// copied as it stands, so "&#38;" stays "&#38;".
std::string unescape(std::string_view s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '&') {
      out += s[i];
      continue;
    }
    static const std::pair<std::string_view, char> named[] = {
        {"&amp;", '&'}, {"&lt;", '<'}, {"&gt;", '>'}, {"&quot;", '"'}, {"&apos;", '\''}};
    bool done = false;
    for (auto& [ent, ch] : named) {
      if (s.substr(i, ent.size()) == ent) {
        out += ch;
        i += ent.size() - 1;
        done = true;
        break;
      }
    }
    if (!done) out += '&';
  }
  return out;
}

// Patterns are built once per element name and shared by all threads.
const RE2& pattern(std::string_view name, bool raw) {
  static std::mutex mu;
  static std::map<std::string, std::unique_ptr<RE2>> cache;
  std::string key = std::string(raw ? "r:" : "t:") + std::string(name);
  std::lock_guard lk(mu);
  // Lookup and creation happen under the lock, and the returned reference stays valid after
  // unlocking because each map entry holds its pattern in a unique_ptr that is only set when
  // empty.
  auto& p = cache[key];
  if (!p) {
    std::string n = RE2::QuoteMeta(std::string(name));
    // Group 1 captures the attribute text, which is empty or starts with whitespace, and group 2
    // the content; the lazy (.*?) ends the content at the first closing tag with the same local
    // name, and (?s) lets it span lines.
    p = std::make_unique<RE2>("(?s)<(?:[A-Za-z0-9_.-]+:)?" + n + "((?:\\s[^>]*)?)>(.*?)</(?:[A-Za-z0-9_.-]+:)?" + n + ">");
  }
  return *p;
}

}  // namespace

std::string elementRaw(std::string_view xml, std::string_view name) {
  std::string attrs, content;
  if (!RE2::PartialMatch(xml, pattern(name, true), &attrs, &content)) return "";
  return content;
}

std::string element(std::string_view xml, std::string_view name) {
  return trim(unescape(elementRaw(xml, name)));
}

bool hasElement(std::string_view xml, std::string_view name) {
  static std::mutex mu;
  static std::map<std::string, std::unique_ptr<RE2>> cache;
  const RE2* re;
  {
    std::lock_guard lk(mu);
    auto& p = cache[std::string(name)];
    // The name must be followed by whitespace, a slash or '>', so looking for "Probe" does not
    // match "<ProbeMatch>" but does match "<d:Probe/>".
    if (!p) p = std::make_unique<RE2>("<(?:[A-Za-z0-9_.-]+:)?" + RE2::QuoteMeta(std::string(name)) + "[\\s/>]");
    re = p.get();
  }
  return RE2::PartialMatch(xml, *re);
}

std::string attribute(std::string_view xml, std::string_view name, std::string_view attr) {
  std::string attrs, content;
  if (!RE2::PartialMatch(xml, pattern(name, true), &attrs, &content)) return "";
  RE2 re("(?:^|\\s)(?:[A-Za-z0-9_.-]+:)?" + RE2::QuoteMeta(std::string(attr)) + "\\s*=\\s*[\"']([^\"']*)[\"']");
  std::string v;
  RE2::PartialMatch(attrs, re, &v);
  return v;
}

std::string xmlEsc(std::string_view s) {
  std::string out;
  for (char c : s) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&apos;"; break;
      default: out += c;
    }
  }
  return out;
}

std::string uuid4() {
  unsigned char b[16];
  RAND_bytes(b, sizeof b);
  // Sets the version nibble to 4 and the top two variant bits to binary 10, as a random (version
  // 4) UUID carries.
  b[6] = static_cast<unsigned char>((b[6] & 0x0f) | 0x40);
  b[8] = static_cast<unsigned char>((b[8] & 0x3f) | 0x80);
  char out[37];
  std::snprintf(out, sizeof out, "%02x%02x%02x%02x-%02x%02x-%02x%02x-%02x%02x-%02x%02x%02x%02x%02x%02x", b[0], b[1],
                b[2], b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12], b[13], b[14], b[15]);
  return out;
}

std::string percentEncode(std::string_view s) {
  std::string out;
  for (unsigned char c : s) {
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
      out += static_cast<char>(c);
    } else {
      char buf[4];
      std::snprintf(buf, sizeof buf, "%%%02X", c);
      out += buf;
    }
  }
  return out;
}

std::string lower(std::string_view s) {
  std::string out(s);
  for (auto& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

}  // namespace camsim

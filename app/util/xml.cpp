/*
 * Finds XML elements by local name with RE2 and reads or writes their text without building a
 * tree. tagRe compiles one pattern per element name. tagFind runs it from an offset and returns
 * the raw content and the offset past the closing tag, so callers can step through repeated
 * elements; tagText adds decoding and trimming. unescapeXML decodes references through decodeRef
 * and appendUTF8, while esc escapes markup and uses utf8Len to replace malformed UTF-8.
 */
#include "util/xml.h"

#include <charconv>
#include <cstdint>

#include "util/random.h"
#include "util/text.h"

std::unique_ptr<const RE2> tagRe(std::string_view name) {
  std::string n(name);
  // The prefix may differ between the two tags, and attributes are allowed only after white space,
  // so "Type" does not match "<Types>". The lazy ".*?" spans lines but stops at the first closing
  // tag of that local name, so a nested element of the same name ends the match early.
  std::string pattern = "(?s)<(?:[A-Za-z0-9_-]+:)?" + n + "(?:\\s[^>]*)?>(.*?)</(?:[A-Za-z0-9_-]+:)?" +
                        n + ">";
  RE2::Options opts;
  // Caps RE2's program and DFA memory at 8 MiB.
  opts.set_max_mem(8 << 20);
  opts.set_log_errors(false);
  return std::make_unique<const RE2>(pattern, opts);
}

std::optional<TagMatch> tagFind(const RE2& re, std::string_view xml, size_t from) {
  if (from > xml.size()) return std::nullopt;
  // Asking only for the bounds of the whole match lets RE2 stay in its DFA; the content
  // lies between the end of the opening tag (its first '>', as the tag cannot contain
  // one) and the start of the closing tag (the match's last "</").
  re2::StringPiece whole;
  if (!re.Match(re2::StringPiece(xml.data(), xml.size()), from, xml.size(), RE2::UNANCHORED,
                &whole, 1)) {
    return std::nullopt;
  }
  std::string_view m(whole.data(), whole.size());
  size_t open = m.find('>');
  size_t close = m.rfind("</");
  if (open == std::string_view::npos || close == std::string_view::npos || close <= open) {
    return std::nullopt;
  }
  // Example: "<a>x</a>" from 0 gives open 2 and close 4, so content is "x" and end is 8.
  return TagMatch{m.substr(open + 1, close - open - 1),
                  static_cast<size_t>(whole.data() - xml.data()) + whole.size()};
}

std::string tagText(const RE2& re, std::string_view xml) {
  auto m = tagFind(re, xml);
  // A missing element and an empty one both give "".
  if (!m) return {};
  return std::string(trimSpace(unescapeXML(m->content)));
}

namespace {

// Callers pass only values up to 0x10FFFF. Example: 0x2026 becomes E2 80 A6.
void appendUTF8(std::string& out, uint32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

struct Entity {
  std::string_view name;
  uint32_t cp;
};
constexpr Entity kEntities[] = {{"amp", '&'},     {"lt", '<'},       {"gt", '>'},
                                {"quot", '"'},    {"apos", '\''},    {"nbsp", 0xA0},
                                {"copy", 0xA9},   {"reg", 0xAE},     {"deg", 0xB0},
                                {"ndash", 0x2013}, {"mdash", 0x2014}, {"hellip", 0x2026}};

// Decodes the reference starting at s[0] == '&'; returns the bytes consumed, 0 if none.
size_t decodeRef(std::string_view s, std::string& out) {
  size_t semi = s.find(';');
  // semi < 2 rejects "&;", and semi > 12 bounds the name at 11 bytes. Example: "&#x41;" has semi 5
  // and body "#x41", appends "A" and returns 6.
  if (semi == std::string_view::npos || semi < 2 || semi > 12) return 0;
  std::string_view body = s.substr(1, semi - 1);
  if (body[0] == '#') {
    uint32_t cp = 0;
    std::from_chars_result r;
    if (body.size() > 1 && (body[1] == 'x' || body[1] == 'X')) {
      r = std::from_chars(body.data() + 2, body.data() + body.size(), cp, 16);
    } else {
      r = std::from_chars(body.data() + 1, body.data() + body.size(), cp, 10);
    }
    // The digits must fill the body exactly, so "&#;", "&#x;", trailing letters and values over 32
    // bits keep the text as written.
    if (r.ec != std::errc() || r.ptr != body.data() + body.size()) return 0;
    // Zero, surrogates and values beyond Unicode become U+FFFD instead of being dropped.
    if (cp == 0 || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) cp = 0xFFFD;
    appendUTF8(out, cp);
    return semi + 1;
  }
  for (const Entity& e : kEntities) {
    if (body == e.name) {
      appendUTF8(out, e.cp);
      return semi + 1;
    }
  }
  return 0;
}

// Length of the valid UTF-8 sequence at s[i], or 0 when it is not valid.
size_t utf8Len(std::string_view s, size_t i) {
  unsigned char c = static_cast<unsigned char>(s[i]);
  size_t n;
  uint32_t min;
  if (c < 0x80) return 1;
  if ((c & 0xE0) == 0xC0) { n = 2; min = 0x80; }
  else if ((c & 0xF0) == 0xE0) { n = 3; min = 0x800; }
  else if ((c & 0xF8) == 0xF0) { n = 4; min = 0x10000; }
  else return 0;
  if (i + n > s.size()) return 0;
  // Keeps the lead byte's payload bits: 0x1F, 0x0F or 0x07 for 2, 3 or 4 bytes.
  uint32_t cp = c & (0x7F >> n);
  for (size_t k = 1; k < n; ++k) {
    unsigned char cc = static_cast<unsigned char>(s[i + k]);
    if ((cc & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (cc & 0x3F);
  }
  // Rejects overlong forms (C0 80 decodes to 0, below 0x80), surrogates and values above 0x10FFFF.
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  return n;
}

}  // namespace

std::string unescapeXML(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    if (s[i] == '&') {
      size_t used = decodeRef(s.substr(i), out);
      if (used > 0) {
        i += used;
        continue;
      }
    }
    out += s[i++];
  }
  return out;
}

std::string esc(std::string_view s) {
  std::string out;
  out.reserve(s.size() + 16);
  for (size_t i = 0; i < s.size();) {
    switch (s[i]) {
      case '&': out += "&amp;"; ++i; continue;
      case '<': out += "&lt;"; ++i; continue;
      case '>': out += "&gt;"; ++i; continue;
      case '"': out += "&quot;"; ++i; continue;
      case '\'': out += "&apos;"; ++i; continue;
      default: break;
    }
    size_t n = utf8Len(s, i);
    // Only one byte is skipped per failure, so each stray byte of a broken sequence becomes its
    // own U+FFFD.
    if (n == 0) {
      out += "\xEF\xBF\xBD";
      ++i;
    } else {
      out.append(s.substr(i, n));
      i += n;
    }
  }
  return out;
}

std::string newUUID() {
  std::string b = randomBytes(16);
  // Pads with zero bytes if fewer than 16 arrive, so the substr offsets below stay in range.
  b.resize(16, '\0');
  // Version nibble 4 here and the top bits 10 in byte 8 give the RFC 4122 version-4 layout.
  b[6] = static_cast<char>((b[6] & 0x0f) | 0x40);
  b[8] = static_cast<char>((b[8] & 0x3f) | 0x80);
  std::string hex = hexLower(b);
  return hex.substr(0, 8) + "-" + hex.substr(8, 4) + "-" + hex.substr(12, 4) + "-" +
         hex.substr(16, 4) + "-" + hex.substr(20);
}

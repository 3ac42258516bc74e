// Reading and writing the XML of camera messages without an XML tree: an element is
// found by its local name under any namespace prefix (tagRe/tagText) and requests are
// fixed text with escaped values (esc). Patterns are linear-time RE2 programs, so a
// hostile 4 MiB reply cannot make a search blow up.
#pragma once

#include <re2/re2.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>

// The compiled pattern for element `name`: captures the content up to the first closing
// tag of the same local name. Build once (e.g. in a function-local static) and share.
std::unique_ptr<const RE2> tagRe(std::string_view name);

// The trimmed, reference-decoded text of the first element matched by `re`, or "".
std::string tagText(const RE2& re, std::string_view xml);

// One element found by a tagRe pattern: its raw content (not decoded or trimmed) and
// the offset just past its closing tag.
struct TagMatch {
  std::string_view content;
  size_t end = 0;
};
// The first element matched by `re` that starts at or after `from`, or nullopt. Walking
// with from = previous end visits every non-overlapping element in linear time.
std::optional<TagMatch> tagFind(const RE2& re, std::string_view xml, size_t from = 0);

// Decodes character references: the five XML entities, common HTML ones and numeric
// references (&#NN; and &#xHH;). Unknown or malformed references stay as they are.
std::string unescapeXML(std::string_view s);

// Escapes & < > " ' for XML; bytes that are not valid UTF-8 become U+FFFD.
std::string esc(std::string_view s);

// A random version-4 UUID in the 8-4-4-4-12 lower-case form.
std::string newUUID();

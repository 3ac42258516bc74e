// Reading and writing the XML of camera messages without an XML tree: an element is
// found by its local name under any namespace prefix (tagRe/tagText) and requests are
// fixed text with escaped values (esc). Patterns are linear-time RE2 programs, so a
// hostile 4 MiB reply cannot make a search blow up.
#pragma once

#include <re2/re2.h>

#include <memory>
#include <string>
#include <string_view>

// The compiled pattern for element `name`: captures the content up to the first closing
// tag of the same local name. Build once (e.g. in a function-local static) and share.
std::unique_ptr<const RE2> tagRe(std::string_view name);

// The trimmed, reference-decoded text of the first element matched by `re`, or "".
std::string tagText(const RE2& re, std::string_view xml);

// Decodes character references: the five XML entities, common HTML ones and numeric
// references (&#NN; and &#xHH;). Unknown or malformed references stay as they are.
std::string unescapeXML(std::string_view s);

// Escapes & < > " ' for XML; bytes that are not valid UTF-8 become U+FFFD.
std::string esc(std::string_view s);

// A random version-4 UUID in the 8-4-4-4-12 lower-case form.
std::string newUUID();

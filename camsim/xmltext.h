// Small text helpers of the simulated devices: reading one element of a request by its
// local name (RE2, any namespace prefix), escaping values written into replies, random
// identifiers.
#pragma once

#include <re2/re2.h>

#include <string>
#include <string_view>

namespace camsim {

// The trimmed text of the first element `name` (any prefix, any attributes) in `xml`,
// with the five XML entities decoded; "" when there is none.
std::string element(std::string_view xml, std::string_view name);
// True when `xml` holds an element `name`, also self-closing.
bool hasElement(std::string_view xml, std::string_view name);
// The raw content (not decoded) of the first element `name`, or "".
std::string elementRaw(std::string_view xml, std::string_view name);
// The value of attribute `attr` of the first element `name`, or "".
std::string attribute(std::string_view xml, std::string_view name, std::string_view attr);

std::string xmlEsc(std::string_view s);
std::string uuid4();
std::string percentEncode(std::string_view s);  // for a URL path segment
std::string lower(std::string_view s);

}  // namespace camsim

// Small ASCII text helpers shared by every subsystem. They never throw and treat
// bytes above 0x7F as ordinary characters.
#pragma once

#include <string>
#include <string_view>

std::string lowerASCII(std::string_view s);
std::string upperASCII(std::string_view s);
bool equalsNoCase(std::string_view a, std::string_view b);
bool startsWithNoCase(std::string_view s, std::string_view prefix);
// Removes leading and trailing white space (space, tab, CR, LF, VT, FF).
std::string_view trimSpace(std::string_view s);
// Lower-case hexadecimal digits, two per byte, high nibble first.
std::string hexLower(std::string_view bytes);

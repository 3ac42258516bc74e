// UTF-8 <-> UTF-16 for the Windows halves of the platform layer: the application
// keeps text in UTF-8 and the wide Win32 calls take UTF-16. Invalid sequences become
// U+FFFD. Included only by *_windows.cpp files.
#pragma once

#include <string>

std::wstring toWide(const std::string& utf8);
std::string fromWide(const std::wstring& utf16);
std::string fromWide(const wchar_t* utf16);  // nullptr gives ""

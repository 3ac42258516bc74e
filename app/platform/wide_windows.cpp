// Text conversions over MultiByteToWideChar / WideCharToMultiByte.
#include "platform/wide_windows.h"

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

std::wstring toWide(const std::string& utf8) {
  if (utf8.empty()) return {};
  // The first call, with no output buffer, returns the number of UTF-16 units needed, and the
  // second fills a string of exactly that size. Because the length is passed, embedded nulls are
  // converted too and no terminator is added.
  int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
  if (n <= 0) return {};
  std::wstring out(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), out.data(), n);
  return out;
}

std::string fromWide(const std::wstring& utf16) {
  if (utf16.empty()) return {};
  int n = WideCharToMultiByte(CP_UTF8, 0, utf16.data(), static_cast<int>(utf16.size()), nullptr,
                              0, nullptr, nullptr);
  // A conversion failure, like empty input, gives an empty string.
  if (n <= 0) return {};
  std::string out(static_cast<size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, utf16.data(), static_cast<int>(utf16.size()), out.data(), n,
                      nullptr, nullptr);
  return out;
}

std::string fromWide(const wchar_t* utf16) {
  return utf16 == nullptr ? std::string() : fromWide(std::wstring(utf16));
}

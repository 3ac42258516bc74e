#include "msgbox.h"

#include <windows.h>

#include <string>

namespace {

using MessageBoxWFn = int(WINAPI*)(HWND, LPCWSTR, LPCWSTR, UINT);

// MessageBoxW, looked up in user32.dll the first time a box is shown.
MessageBoxWFn messageBoxW() {
  static const MessageBoxWFn fn = [] {
    HMODULE user32 = LoadLibraryW(L"user32.dll");
    if (user32 == nullptr) return MessageBoxWFn{nullptr};
    return reinterpret_cast<MessageBoxWFn>(
        reinterpret_cast<void*>(GetProcAddress(user32, "MessageBoxW")));
  }();
  return fn;
}

// UTF-8 to UTF-16; false for a text that cannot be passed on (it contains a NUL).
bool toWide(const std::string& s, std::wstring& out) {
  if (s.find('\0') != std::string::npos) return false;
  out.clear();
  if (s.empty()) return true;
  const int n = MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()),
                                    nullptr, 0);
  if (n <= 0) return false;
  out.resize(static_cast<size_t>(n));
  MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), out.data(), n);
  return true;
}

}  // namespace

int showMessageBox(const std::string& title, const std::string& text, unsigned style) {
  MessageBoxWFn fn = messageBoxW();
  if (fn == nullptr) return 0;
  std::wstring wideTitle, wideText;
  const wchar_t* titlePtr = toWide(title, wideTitle) ? wideTitle.c_str() : nullptr;
  const wchar_t* textPtr = toWide(text, wideText) ? wideText.c_str() : nullptr;
  return fn(nullptr, textPtr, titlePtr, style);
}

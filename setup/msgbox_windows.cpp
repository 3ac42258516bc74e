#include "msgbox.h"

#include <windows.h>

#include <optional>
#include <string>

#include "platform/wide_windows.h"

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

// The text as UTF-16 for Windows; nullopt when it contains a NUL and so cannot be
// passed on whole.
std::optional<std::wstring> wideText(const std::string& s) {
  if (s.find('\0') != std::string::npos) return std::nullopt;
  return toWide(s);
}

}  // namespace

int showMessageBox(const std::string& title, const std::string& text, unsigned style) {
  MessageBoxWFn fn = messageBoxW();
  if (fn == nullptr) return 0;
  const std::optional<std::wstring> wideTitle = wideText(title);
  const std::optional<std::wstring> wideBody = wideText(text);
  return fn(nullptr, wideBody ? wideBody->c_str() : nullptr,
            wideTitle ? wideTitle->c_str() : nullptr, style);
}

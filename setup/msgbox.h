// The setup program's only way of talking to the user: a message box with a title, a
// text and a Windows MB_* style. Callers may rely on the Windows button codes being
// returned (kIdYes for Yes); every other answer, including a closed box, is not Yes.
#pragma once

#include <string>

inline constexpr unsigned kMbOk = 0x0;
inline constexpr unsigned kMbYesNo = 0x4;
inline constexpr unsigned kMbIconError = 0x10;
inline constexpr unsigned kMbIconQuestion = 0x20;
inline constexpr unsigned kMbIconInformation = 0x40;
inline constexpr unsigned kMbSetForeground = 0x10000;
inline constexpr unsigned kMbTopmost = 0x40000;

inline constexpr int kIdOk = 1;
inline constexpr int kIdYes = 6;
inline constexpr int kIdNo = 7;

// Shows the box without an owner window and returns the button code. On Windows this
// is MessageBoxW from user32.dll (loaded on first use); a text containing a NUL
// character is passed as an empty pointer. Elsewhere the title and text are printed on
// standard output and a Yes/No box reads one line of standard input: "y" or "yes" in
// any letter case is Yes, anything else or the end of input is No.
int showMessageBox(const std::string& title, const std::string& text, unsigned style);

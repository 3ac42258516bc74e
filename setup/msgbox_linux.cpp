/*
 * Console form of the message box: prints the title and text, and for Yes/No styles reads one
 * answer line from standard input.
 */
#include "msgbox.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <iostream>
#include <string>

namespace {

std::string trimmedLower(std::string s) {
  auto space = [](unsigned char c) { return std::isspace(c) != 0; };
  s.erase(s.begin(), std::find_if_not(s.begin(), s.end(), space));
  s.erase(std::find_if_not(s.rbegin(), s.rend(), space).base(), s.end());
  std::ranges::transform(s, s.begin(), [](unsigned char c) { return std::tolower(c); });
  return s;
}

}  // namespace

int showMessageBox(const std::string& title, const std::string& text, unsigned style) {
  // A text with a NUL would reach Windows as an empty pointer; show it as empty here.
  const std::string shown = text.find('\0') == std::string::npos ? text : std::string();
  std::cout << title << "\n" << shown << "\n" << std::flush;
  // The low four bits of the style select the buttons; every box that is not Yes/No returns OK
  // without reading input.
  if ((style & 0xF) != kMbYesNo) return kIdOk;
  std::string line;
  if (!std::getline(std::cin, line)) return kIdNo;
  const std::string answer = trimmedLower(line);
  return answer == "y" || answer == "yes" ? kIdYes : kIdNo;
}

// Quoting by the CommandLineToArgvW rules: inside or outside quotes, 2n backslashes
// followed by a quotation mark give n backslashes and end/start a quoted part, 2n+1
// backslashes followed by a quotation mark give n backslashes and a literal quotation
// mark, and backslashes not followed by a quotation mark are literal.
#include "platform/cmdline.h"

#include <string_view>

std::string quoteWindowsArg(const std::string& arg) {
  if (!arg.empty() && arg.find_first_of(" \t\n\v\"") == std::string::npos) return arg;
  std::string out = "\"";
  size_t backslashes = 0;
  for (char c : arg) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    if (c == '"') {
      out.append(backslashes * 2 + 1, '\\');
    } else {
      out.append(backslashes, '\\');
    }
    backslashes = 0;
    out.push_back(c);
  }
  // Trailing backslashes precede the closing quotation mark, so they are doubled.
  out.append(backslashes * 2, '\\');
  out.push_back('"');
  return out;
}

std::string windowsCommandLine(const std::string& program, const std::vector<std::string>& args) {
  std::string line;
  if (!program.empty() && program.find_first_of(" \t") == std::string::npos) {
    line = program;
  } else {
    line = "\"" + program + "\"";
  }
  for (const std::string& a : args) {
    line += ' ';
    line += quoteWindowsArg(a);
  }
  return line;
}

std::string urlAsOneWord(const std::string& url) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : url) {
    bool raw = c > 0x20 && c < 0x7F && std::string_view("\"<>\\^`{|}").find(static_cast<char>(c)) ==
                                            std::string_view::npos;
    if (raw) {
      out.push_back(static_cast<char>(c));
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 0xF];
    }
  }
  return out;
}

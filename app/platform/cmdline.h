// Windows command-line quoting. A Windows program receives one command-line string and
// splits it itself (CommandLineToArgvW and the C runtime use the same rules), so an
// argument vector has to be quoted to survive that split unchanged. Kept free of
// Windows headers so the rules can be checked on every platform.
#pragma once

#include <string>
#include <vector>

// One argument quoted so that it splits back to exactly itself.
std::string quoteWindowsArg(const std::string& arg);

// The command line for program and arguments. The program is quoted without escapes
// (the rules for the first word differ: backslashes are literal and it cannot hold a
// quotation mark).
std::string windowsCommandLine(const std::string& program, const std::vector<std::string>& args);

// The URL with every byte that a valid URL never holds raw (blanks, quotation marks,
// control characters, bytes above 0x7F, and < > \ ^ ` { | }) percent-encoded. rundll32
// hands url.dll the raw remainder of its command line, so the URL must be one word
// without quotes to reach the handler unchanged.
std::string urlAsOneWord(const std::string& url);

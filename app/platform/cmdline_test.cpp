#include "platform/cmdline.h"

#include <gtest/gtest.h>

// The command line must split back into the same words under the CommandLineToArgvW
// rules; expected strings are the quoted forms those rules require.
TEST(platformWindowsCommandLine, QuotesByTheSplittingRules) {
  struct Case {
    std::string arg, quoted;
  } cases[] = {
      {"plain", "plain"},
      {"", "\"\""},
      {"two words", "\"two words\""},
      {"tab\there", "\"tab\there\""},
      {"say \"hi\"", "\"say \\\"hi\\\"\""},
      {"C:\\dir\\", "C:\\dir\\"},                      // no quoting needed: literal
      {"C:\\my dir\\", "\"C:\\my dir\\\\\""},          // trailing backslash doubled
      {"a\\\"b", "\"a\\\\\\\"b\""},                    // backslash before quote
      {"a\\\\b c", "\"a\\\\b c\""},                    // inner backslashes literal
      {"url.dll,FileProtocolHandler", "url.dll,FileProtocolHandler"},
  };
  for (const auto& c : cases) EXPECT_EQ(quoteWindowsArg(c.arg), c.quoted) << c.arg;
  EXPECT_EQ(windowsCommandLine("C:\\Program Files\\Edge\\msedge.exe", {"--app=x", "a b"}),
            "\"C:\\Program Files\\Edge\\msedge.exe\" --app=x \"a b\"");
  EXPECT_EQ(windowsCommandLine("rundll32", {"url.dll,FileProtocolHandler", "http://h/?a=1&b=2"}),
            "rundll32 url.dll,FileProtocolHandler http://h/?a=1&b=2");
}

TEST(platformWindowsCommandLine, UrlBecomesOneUnquotedWord) {
  EXPECT_EQ(urlAsOneWord("https://example.com/a?b=1&c=%20#x"),
            "https://example.com/a?b=1&c=%20#x");
  EXPECT_EQ(urlAsOneWord("https://x/a b\"c\" C:\\evil.exe"),
            "https://x/a%20b%22c%22%20C:%5Cevil.exe");
  EXPECT_EQ(urlAsOneWord("https://x/\t\n\x7F\xC3\xA9|^"), "https://x/%09%0A%7F%C3%A9%7C%5E");
  EXPECT_EQ(quoteWindowsArg(urlAsOneWord("https://x/a b\"")), "https://x/a%20b%22");
}

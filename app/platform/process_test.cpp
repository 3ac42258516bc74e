#include "platform/process.h"

#include <gtest/gtest.h>

#include "platform/cmdline.h"
#include "platform/test_support.h"

TEST(platformProcess, ReportsExitStatusAndKeepsIt) {
  for (int code : {0, 1, 7, 255}) {
    auto p = startProcess({"sh", {"-c", "exit " + std::to_string(code)}});
    ASSERT_TRUE(p.has_value()) << p.error().message;
    EXPECT_EQ(p->wait(), code);
    EXPECT_EQ(p->wait(), code) << "a second wait must give the same status";
  }
  auto killed = startProcess({"sh", {"-c", "kill -9 $$"}});
  ASSERT_TRUE(killed.has_value());
  EXPECT_EQ(killed->wait(), 128 + 9);
}

TEST(platformProcess, PassesArgumentsVerbatimWithoutAShell) {
  ScratchDir dir;
  std::string out = dir / "argv";
  std::vector<std::string> args = {"two words", "q\"uote", "", "$HOME", "a;b|c", "back\\slash"};
  std::vector<std::string> cmd = {"-c", "printf '%s\\n' \"$@\" > \"$0\"", out};
  cmd.insert(cmd.end(), args.begin(), args.end());
  auto status = runProcess({"sh", cmd});
  ASSERT_TRUE(status.has_value()) << status.error().message;
  EXPECT_EQ(*status, 0);
  std::string expected;
  for (const auto& a : args) expected += a + "\n";
  EXPECT_EQ(readFile(out), expected);
}

TEST(platformProcess, MissingProgramIsAnError) {
  auto p = startProcess({"orl-no-such-program-here", {}});
  ASSERT_FALSE(p.has_value());
  EXPECT_NE(p.error().message.find("orl-no-such-program-here"), std::string::npos);
  EXPECT_FALSE(runProcess({"", {}}).has_value());
}

TEST(platformProcess, ChildInheritsNoExtraDescriptors) {
  ScratchDir dir;
  int fd = open((dir / "held").c_str(), O_CREAT | O_WRONLY, 0600);  // not close-on-exec
  ASSERT_GE(fd, 3);
  auto status = runProcess({"sh", {"-c", "test ! -e /proc/self/fd/" + std::to_string(fd)}});
  close(fd);
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(*status, 0) << "descriptor " << fd << " leaked into the child";
}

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

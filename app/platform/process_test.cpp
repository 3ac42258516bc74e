/*
 * Checks the Linux startProcess, runProcess and wait by running sh. The tests cover exit statuses
 * and their repeat on a second wait, the status of a child killed by a signal, and arguments
 * passed verbatim. They also cover errors for missing or empty programs and children inheriting no
 * descriptors beyond the standard three.
 */
#include "platform/process.h"

#include <gtest/gtest.h>

// These tests drive POSIX programs (sh, fake browsers written as shell scripts).
#ifndef _WIN32

#include "platform/test_support.h"

TEST(platformProcess, ReportsExitStatusAndKeepsIt) {
  // 255 is the largest status a process can exit with.
  for (int code : {0, 1, 7, 255}) {
    auto p = startProcess({"sh", {"-c", "exit " + std::to_string(code)}});
    ASSERT_TRUE(p.has_value()) << p.error().message;
    EXPECT_EQ(p->wait(), code);
    EXPECT_EQ(p->wait(), code) << "a second wait must give the same status";
  }
  // The shell kills itself with signal 9, which wait reports as 128 + 9.
  auto killed = startProcess({"sh", {"-c", "kill -9 $$"}});
  ASSERT_TRUE(killed.has_value());
  EXPECT_EQ(killed->wait(), 128 + 9);
}

TEST(platformProcess, PassesArgumentsVerbatimWithoutAShell) {
  ScratchDir dir;
  std::string out = dir / "argv";
  std::vector<std::string> args = {"two words", "q\"uote", "", "$HOME", "a;b|c", "back\\slash"};
  // With sh -c, the word after the script becomes $0, here the output path, so "$@" holds only the
  // test arguments. The empty word, $HOME and ; | reaching the file unchanged shows no shell
  // parsed them.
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
  // An empty program name is refused before anything is started.
  EXPECT_FALSE(runProcess({"", {}}).has_value());
}

TEST(platformProcess, ChildInheritsNoExtraDescriptors) {
  ScratchDir dir;
  // Without O_CLOEXEC the descriptor would be inherited, so only the spawn's closing of
  // descriptors from 3 upward keeps it out of the child. The ASSERT_GE check ensures it falls in
  // that range.
  int fd = open((dir / "held").c_str(), O_CREAT | O_WRONLY, 0600);  // not close-on-exec
  ASSERT_GE(fd, 3);
  auto status = runProcess({"sh", {"-c", "test ! -e /proc/self/fd/" + std::to_string(fd)}});
  close(fd);
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(*status, 0) << "descriptor " << fd << " leaked into the child";
}

#endif  // _WIN32

/*
 * Checks that the removal command reaches cmd as the intended text on Windows, stays one argument
 * elsewhere, and is withheld for folder names with cmd syntax characters.
 */
#include "folder_removal.h"

#include <gtest/gtest.h>

#include "platform/cmdline.h"

// What cmd.exe finds on its command line must be the removal text itself.
TEST(FolderRemoval, WindowsCommandLineIsTheRemovalText) {
  struct Case {
    std::string dir;
    std::string line;
  } cases[] = {
      {"C:\\Program Files\\Orlinde",
       "cmd /C ping 127.0.0.1 -n 3 > nul & rmdir /S /Q \"C:\\Program Files\\Orlinde\""},
      {"C:\\Program Files (x86)\\Orlinde",
       "cmd /C ping 127.0.0.1 -n 3 > nul & rmdir /S /Q \"C:\\Program Files (x86)\\Orlinde\""},
      {"D:\\Apps\\Orlinde", "cmd /C ping 127.0.0.1 -n 3 > nul & rmdir /S /Q D:\\Apps\\Orlinde"},
  };
  // The expected lines show the folder quoted when it contains spaces and left bare in the D:
  // case, which has none.
  for (const Case& c : cases) {
    const std::optional<Command> cmd = folderRemovalCommand(c.dir, /*forWindows=*/true);
    ASSERT_TRUE(cmd) << c.dir;
    EXPECT_EQ(windowsCommandLine(cmd->program, cmd->args), c.line) << c.dir;
    EXPECT_TRUE(cmd->hidden);
  }
}

TEST(FolderRemoval, ElsewhereTheTextIsOneArgument) {
  const std::optional<Command> cmd = folderRemovalCommand("/pf/Orlinde", /*forWindows=*/false);
  ASSERT_TRUE(cmd);
  EXPECT_EQ(cmd->program, "cmd");
  EXPECT_EQ(cmd->args, (std::vector<std::string>{
                           "/C", "ping 127.0.0.1 -n 3 > nul & rmdir /S /Q \"/pf/Orlinde\""}));
}

// A folder name must never add a command of its own to cmd's line.
TEST(FolderRemoval, FolderNamesThatCmdWouldReadAsSyntaxAreLeft) {
  // Each name holds at least one refused character, and both forms of the command must be refused.
  for (const char* dir : {"D:\\A&calc\\Orlinde", "D:\\A|x\\Orlinde", "D:\\A>x\\Orlinde",
                          "D:\\A<x\\Orlinde", "D:\\A^x\\Orlinde", "D:\\%TEMP%\\Orlinde",
                          "D:\\My \"Apps\"\\Orlinde"}) {
    EXPECT_FALSE(folderRemovalCommand(dir, true)) << dir;
    EXPECT_FALSE(folderRemovalCommand(dir, false)) << dir;
  }
}

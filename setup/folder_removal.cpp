/*
 * Builds the hidden cmd invocation that deletes the install folder after a short wait, and refuses
 * folder names holding cmd syntax characters.
 */
#include "folder_removal.h"

std::optional<Command> folderRemovalCommand(const std::string& dir, bool forWindows) {
  if (dir.find_first_of("\"%&|<>^") != std::string::npos) return std::nullopt;
  if (forWindows) {
    return Command{"cmd",
                   {"/C", "ping", "127.0.0.1", "-n", "3", ">", "nul", "&", "rmdir", "/S", "/Q",
                    dir},
                   /*hidden=*/true};
  }
  return Command{"cmd",
                 {"/C", "ping 127.0.0.1 -n 3 > nul & rmdir /S /Q \"" + dir + "\""},
                 /*hidden=*/true};
}

// The uninstaller's last step: `cmd` waits about two seconds (three pings of the
// loopback address) so that the uninstaller, which lives in the install folder, can
// end, and then removes the whole folder.
#pragma once

#include <optional>
#include <string>

#include "platform/process.h"

// The command, started hidden and not waited for. The text that cmd runs is
//   ping 127.0.0.1 -n 3 > nul & rmdir /S /Q "<dir>"
// With `forWindows` the words are separate arguments: cmd reads its command line as
// it is, so the text must not arrive as one quoted argument (its inner quotation marks
// would be backslash-escaped). Otherwise the text is the one argument after "/C".
// nullopt when the folder name holds a character that cmd would read as an operator,
// a variable or a quotation mark ("%&|<>^): such a folder is left in place rather than
// handing cmd a second command.
std::optional<Command> folderRemovalCommand(const std::string& dir, bool forWindows);

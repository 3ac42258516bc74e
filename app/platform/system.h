// Small operating-system facts and file-system operations used by the application and
// the setup program.
#pragma once

#include <optional>
#include <string>

// The variable's value; nullopt when unset (an empty value is returned as "").
std::optional<std::string> getEnv(const std::string& name);
int currentProcessID();
// The user's temporary directory (no trailing separator).
std::string tempDirectory();
// Joins path parts with the platform's separator.
std::string joinPath(const std::string& a, const std::string& b);
bool pathExists(const std::string& path);
// Removes a file or a directory with everything in it; errors are ignored.
void removeAll(const std::string& path);
// The full path of the running executable ("" when unknown).
std::string executablePath();

// EmbeddedFile is a file compiled into the program (see cmake/Embed.cmake). The bytes
// live for the whole run; `data` is not NUL-terminated as far as callers may assume.
#pragma once

#include <string_view>
#include <vector>

struct EmbeddedFile {
  std::string_view name;  // base name, e.g. "index.html"
  std::string_view data;
};

// The page files of the user interface.
const std::vector<EmbeddedFile>& uiFiles();

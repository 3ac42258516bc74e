// Shared fixtures of the platform tests: a scratch directory removed afterwards, and
// small file helpers.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

// Creates a unique directory under the system temp path with mkdtemp, which fills in the XXXXXX in
// place; path_ is "" when that fails. The destructor deletes the whole tree and ignores errors.
class ScratchDir {
 public:
  ScratchDir() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "orl-platform-XXXXXX").string();
    path_ = mkdtemp(tmpl.data()) ? tmpl : "";
  }
  ~ScratchDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  const std::string& path() const { return path_; }
  // Joins with "/", so dir / "keep" gives path_ + "/keep".
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

inline void writeFile(const std::string& path, const std::string& text, bool executable = false) {
  std::ofstream(path, std::ios::binary) << text;
  // The mode is set to 0755 only on request, which makes the file runnable as a program.
  if (executable) chmod(path.c_str(), 0755);
}

// Reads the whole file as raw bytes; a file that cannot be opened gives "".
inline std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

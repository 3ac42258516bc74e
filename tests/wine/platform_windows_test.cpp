// The Windows halves of process start, system facts and the app-window launch, checked
// against the stand-in child argv_echo.exe that sits beside this test program.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "platform/browser.h"
#include "platform/process.h"
#include "platform/system.h"
#include "platform/wide_windows.h"

namespace {

void setEnv(const std::string& name, const std::optional<std::string>& value) {
  // A null value pointer deletes the variable, so nullopt leaves it unset, while an empty string
  // sets it to empty.
  SetEnvironmentVariableW(toWide(name).c_str(), value ? toWide(*value).c_str() : nullptr);
}

std::string readText(const std::string& path) {
  // The path goes through the wide form so that non-ASCII names open; a file that cannot be opened
  // reads as an empty string.
  std::ifstream in(std::filesystem::path(toWide(path)), std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  // The echo child ends every argument with a newline, so N arguments give N lines; an empty
  // argument in the middle stays as an empty line.
  for (std::string l; std::getline(in, l);) out.push_back(l);
  return out;
}

// A fresh scratch folder under the temporary folder, with the echo file inside it.
class platformWindows : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    // Naming the folder after the test keeps tests from sharing files, and the removeAll clears
    // whatever an earlier run left behind.
    dir_ = joinPath(tempDirectory(), std::string("orl-wtest-") + info->name());
    removeAll(dir_);
    std::filesystem::create_directories(std::filesystem::path(toWide(dir_)));
    echoFile_ = joinPath(dir_, "argv.txt");
    // The child inherits these variables: it writes to this test's echo file and exits with 0
    // unless a test sets ORL_ECHO_EXIT.
    setEnv("ORL_ECHO_FILE", echoFile_);
    setEnv("ORL_ECHO_EXIT", std::nullopt);
  }
  void TearDown() override { removeAll(dir_); }

  static std::string echoProgram() {
    std::filesystem::path self(toWide(executablePath()));
    return fromWide((self.parent_path() / L"argv_echo.exe").wstring());
  }
  // Copies the echo program to <dir_>\<sub>\msedge.exe's place below an Edge base folder.
  std::string placeEdge(const std::string& base) {
    std::filesystem::path folder =
        std::filesystem::path(toWide(base)) / L"Microsoft" / L"Edge" / L"Application";
    std::filesystem::create_directories(folder);
    std::filesystem::copy_file(std::filesystem::path(toWide(echoProgram())), folder / L"msedge.exe",
                               std::filesystem::copy_options::overwrite_existing);
    return fromWide((folder / L"msedge.exe").wstring());
  }

  std::string dir_;
  std::string echoFile_;
};

}  // namespace

TEST_F(platformWindows, ArgumentsSurviveTheCommandLineRules) {
  // Each argument tests one quoting rule: a blank, an embedded quote, an empty argument, a
  // trailing backslash, backslashes before a quote, a tab, shell metacharacters and UTF-8 text;
  // each must come back unchanged after CommandLineToArgvW splits it.
  std::vector<std::string> args = {"two words", "q\"uote", "", "trail\\", "back\\\\slash\" x",
                                   "tab\there", "a;b|c&d^%PATH%", "\xc3\xbcnic\xc3\xb6" "de"};
  // The visible launch and the hidden launch must quote the arguments the same way.
  for (bool hidden : {false, true}) {
    auto status = runProcess({echoProgram(), args, hidden});
    ASSERT_TRUE(status.has_value()) << status.error().message;
    EXPECT_EQ(*status, 0);
    std::vector<std::string> got = lines(readText(echoFile_));
    ASSERT_FALSE(got.empty());
    // The first echoed line is the child's own path, which is compared in other tests.
    got.erase(got.begin());  // the program itself
    EXPECT_EQ(got, args) << "hidden=" << hidden;
  }
}

TEST_F(platformWindows, ProgramPathWithBlanksAndExitStatus) {
  std::filesystem::path spaced = std::filesystem::path(toWide(dir_)) / L"with blank";
  std::filesystem::create_directories(spaced);
  std::filesystem::copy_file(std::filesystem::path(toWide(echoProgram())), spaced / L"echo.exe");
  setEnv("ORL_ECHO_EXIT", "7");
  auto p = startProcess({fromWide((spaced / L"echo.exe").wstring()), {"x"}});
  ASSERT_TRUE(p.has_value()) << p.error().message;
  EXPECT_EQ(p->wait(), 7);
  EXPECT_EQ(p->wait(), 7) << "a second wait gives the same status";

  auto missing = startProcess({"orl-no-such-program-here", {}});
  ASSERT_FALSE(missing.has_value());
  EXPECT_NE(missing.error().message.find("orl-no-such-program-here"), std::string::npos);
  // An empty program name must fail instead of starting something.
  EXPECT_FALSE(runProcess({"", {}}).has_value());
}

TEST_F(platformWindows, EnvironmentTemporaryFolderAndPaths) {
  setEnv("ORL_TEST_EMPTY", "");
  setEnv("ORL_TEST_UNSET", std::nullopt);
  setEnv("ORL_TEST_TEXT", "\xc3\xa4 b");
  // An empty value must read back as an empty string, not as unset.
  EXPECT_EQ(getEnv("ORL_TEST_EMPTY"), std::optional<std::string>(""));
  EXPECT_EQ(getEnv("ORL_TEST_UNSET"), std::nullopt);
  EXPECT_EQ(getEnv("ORL_TEST_TEXT"), std::optional<std::string>("\xc3\xa4 b"));

  std::optional<std::string> savedTmp = getEnv("TMP");
  // TMP is given a trailing backslash, which tempDirectory is expected to drop.
  setEnv("TMP", dir_ + "\\");
  EXPECT_EQ(tempDirectory(), dir_);
  setEnv("TMP", savedTmp);

  EXPECT_EQ(joinPath("C:\\Program Files", "Orlinde"), "C:\\Program Files\\Orlinde");
  // After a drive root, no second separator is added.
  EXPECT_EQ(joinPath("C:\\", "Orlinde"), "C:\\Orlinde");
  EXPECT_TRUE(executablePath().ends_with("\\platform_windows_tests.exe")) << executablePath();
  EXPECT_EQ(currentProcessID(), static_cast<int>(GetCurrentProcessId()));
}

TEST_F(platformWindows, RemoveAllDeletesATree) {
  std::string root = joinPath(dir_, "Orlinde-42");
  std::filesystem::create_directories(std::filesystem::path(toWide(root)) / L"Default" / L"Cache");
  std::ofstream(std::filesystem::path(toWide(joinPath(root, "Local State")))) << "{}";
  std::ofstream(std::filesystem::path(toWide(joinPath(dir_, "keep")))) << "k";
  ASSERT_TRUE(pathExists(root));
  removeAll(root);
  EXPECT_FALSE(pathExists(root));
  EXPECT_TRUE(pathExists(joinPath(dir_, "keep")));
  // Removing a path that no longer exists must not fail.
  removeAll(root);  // already gone
}

TEST_F(platformWindows, EdgeFromTheFirstCandidateFolderWithSixArguments) {
  std::optional<std::string> saved[3] = {getEnv("ProgramFiles(x86)"), getEnv("ProgramFiles"),
                                         getEnv("LOCALAPPDATA")};
  std::string x86 = joinPath(dir_, "pf86"), pf = joinPath(dir_, "pf"),
              local = joinPath(dir_, "local");
  setEnv("ProgramFiles(x86)", x86);
  // ProgramFiles is empty, so the copy under pf is never searched; with no x86 copy yet, only the
  // LOCALAPPDATA copy can be found.
  setEnv("ProgramFiles", "");  // empty: skipped
  setEnv("LOCALAPPDATA", local);
  std::string localEdge = placeEdge(local);
  placeEdge(pf);
  std::string profile = joinPath(dir_, "Orlinde 7");
  const std::string url = "http://127.0.0.1:4321/?t=abc&x=1";
  const std::vector<std::string> six = {
      "--app=" + url, "--user-data-dir=" + profile, "--window-size=1320,860",
      "--no-first-run", "--no-default-browser-check", "--disable-features=Translate"};

  WindowLaunch w = openWindow(url, profile);
  ASSERT_TRUE(w.process.has_value());
  EXPECT_FALSE(w.error.has_value());
  EXPECT_EQ(w.process->wait(), 0);
  std::vector<std::string> got = lines(readText(echoFile_));
  // Seven lines: the program path plus the six launch arguments.
  ASSERT_EQ(got.size(), 7u);
  EXPECT_EQ(got[0], localEdge) << "only the per-user copy exists";
  EXPECT_EQ(std::vector<std::string>(got.begin() + 1, got.end()), six);
  // The child creates Default inside its --user-data-dir, which shows that the profile path with a
  // blank arrived as one argument.
  EXPECT_TRUE(pathExists(joinPath(profile, "Default")));

  std::string x86Edge = placeEdge(x86);
  w = openWindow(url, profile);
  ASSERT_TRUE(w.process.has_value());
  w.process->wait();
  // Once an x86 copy exists it is chosen over the per-user copy.
  EXPECT_EQ(lines(readText(echoFile_)).at(0), x86Edge) << "the 32-bit folder comes first";

  setEnv("ProgramFiles(x86)", saved[0]);
  setEnv("ProgramFiles", saved[1]);
  setEnv("LOCALAPPDATA", saved[2]);
}

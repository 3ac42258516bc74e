/*
 * Tests openWindow and openURL on Linux using fake browsers. Each test runs with PATH pointing
 * only at a scratch directory of shell scripts, and each script records its arguments in
 * <name>.argv. A test can then read back which program ran and with which words. The fixture saves
 * BROWSER and PATH first and puts them back after every test.
 */
#include "platform/browser.h"

#include <gtest/gtest.h>

// These tests drive POSIX programs (sh, fake browsers written as shell scripts).
#ifndef _WIN32

#include "platform/system.h"
#include "platform/test_support.h"

namespace {

// Runs the test with BROWSER and PATH replaced, restoring both afterwards.
class platformBrowser : public ::testing::Test {
 protected:
  void SetUp() override {
    savedBrowser_ = getEnv("BROWSER");
    savedPath_ = getEnv("PATH");
    // The fakes start through the absolute /bin/sh in their first line, so PATH can hold nothing
    // but the scratch directory.
    setenv("PATH", dir_.path().c_str(), 1);  // only the fakes: no real browser
    unsetenv("BROWSER");
  }
  void TearDown() override {
    restore("BROWSER", savedBrowser_);
    restore("PATH", savedPath_);
  }
  // An originally absent variable is unset again instead of being set to an empty value.
  static void restore(const char* name, const std::optional<std::string>& v) {
    if (v) setenv(name, v->c_str(), 1);
    else unsetenv(name);
  }
  // A fake program in the scratch directory that records its arguments, one per line,
  // in <name>.argv.
  std::string fake(const std::string& name, const std::string& dirName = "") {
    // An optional subdirectory lets a test place a program under a path that contains spaces.
    std::string dir = dirName.empty() ? dir_.path() : dir_ / dirName;
    std::filesystem::create_directories(dir);
    std::string path = dir + "/" + name;
    // The argv file is always written in the top scratch directory, even when the script lives in
    // a subdirectory, so recorded(name) finds it either way.
    writeFile(path, "#!/bin/sh\nprintf '%s\\n' \"$@\" > \"" + dir_.path() + "/" + name +
                        ".argv\"\n", true);
    return path;
  }
  // Test 311 relies on a program that never ran reading back as "".
  std::string recorded(const std::string& name) { return readFile(dir_ / (name + ".argv")); }

  ScratchDir dir_;
  std::optional<std::string> savedBrowser_, savedPath_;
};

// The ? and & check that the URL reaches the program as one unaltered word.
const std::string kURL = "http://127.0.0.1:4321/?t=abc&x=1";
// The space in the profile directory checks that it stays one argument. The lines follow
// appWindowArgs in order.
const std::string kSixArgs =
    "--app=http://127.0.0.1:4321/?t=abc&x=1\n--user-data-dir=/tmp/Orlinde 7\n"
    "--window-size=1320,860\n--no-first-run\n--no-default-browser-check\n"
    "--disable-features=Translate\n";

}  // namespace

// BROWSER outranks chromium on PATH. Its whole value, spaces included, is taken as one program
// path.
TEST_F(platformBrowser, BrowserVariableNamesTheAppWindowProgram) {
  fake("chromium");
  std::string program = fake("my browser", "sub dir");  // the whole value is the program
  setenv("BROWSER", program.c_str(), 1);
  WindowLaunch w = openWindow(kURL, "/tmp/Orlinde 7");
  ASSERT_TRUE(w.process.has_value());
  EXPECT_FALSE(w.error.has_value());
  // Waiting for the fake to end makes sure its argv file is complete before it is read.
  EXPECT_EQ(w.process->wait(), 0);
  EXPECT_EQ(recorded("my browser"), kSixArgs);
  EXPECT_EQ(recorded("chromium"), "");
}

// An empty BROWSER is ignored, so chromium, the first name present on PATH, is chosen.
TEST_F(platformBrowser, FirstBrowserOnPathWhenVariableUnsetOrUnusable) {
  fake("chromium");
  fake("google-chrome");
  setenv("BROWSER", "", 1);
  WindowLaunch w = openWindow(kURL, "/tmp/Orlinde 7");
  ASSERT_TRUE(w.process.has_value());
  w.process->wait();
  EXPECT_EQ(recorded("chromium"), kSixArgs);

  // A BROWSER naming a missing file fails to start and is skipped. With chromium also removed,
  // google-chrome is next.
  setenv("BROWSER", (dir_ / "missing").c_str(), 1);
  std::filesystem::remove(dir_ / "chromium");
  w = openWindow(kURL, "/tmp/Orlinde 7");
  ASSERT_TRUE(w.process.has_value());
  w.process->wait();
  EXPECT_EQ(recorded("google-chrome"), kSixArgs);
}

// With no app-window browser on PATH, the URL goes to the detached xdg-open and no process comes
// back.
TEST_F(platformBrowser, FallsBackToTheDefaultBrowserWithoutAProcess) {
  fake("xdg-open");
  WindowLaunch w = openWindow(kURL, "/tmp/p");
  EXPECT_FALSE(w.process.has_value());
  EXPECT_FALSE(w.error.has_value());
  // The fallback is reaped in the background, so the test polls up to 50 times at 20 ms (about one
  // second) for the file.
  for (int i = 0; i < 50 && recorded("xdg-open").empty(); ++i) usleep(20000);
  EXPECT_EQ(recorded("xdg-open"), kURL + "\n");

  // Without xdg-open the fallback cannot start, so its error is returned, and openURL fails too.
  std::filesystem::remove(dir_ / "xdg-open");
  w = openWindow(kURL, "/tmp/p");
  EXPECT_FALSE(w.process.has_value());
  ASSERT_TRUE(w.error.has_value()) << "the fallback's start error is returned";
  EXPECT_FALSE(openURL("https://example.invalid/").has_value());
}

// A URL with a space still reaches xdg-open as a single argument.
TEST_F(platformBrowser, OpenURLHandsTheLinkToTheDefaultBrowser) {
  fake("xdg-open");
  ASSERT_TRUE(openURL("https://example.invalid/a b").has_value());
  for (int i = 0; i < 50 && recorded("xdg-open").empty(); ++i) usleep(20000);
  EXPECT_EQ(recorded("xdg-open"), "https://example.invalid/a b\n");
}

#endif  // _WIN32

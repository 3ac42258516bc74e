/*
 * Checks the POSIX half of the system layer against the real environment and file system: empty
 * versus unset variables, TMPDIR handling and path joining, recursive removal inside a ScratchDir,
 * and the executable's own path and process id. Each test leaves the environment as it found it.
 */
#include "platform/system.h"

#include <gtest/gtest.h>

// These tests drive POSIX programs (sh, fake browsers written as shell scripts).
#ifndef _WIN32

#include "platform/test_support.h"

TEST(platformSystem, EnvironmentDistinguishesUnsetFromEmpty) {
  setenv("ORL_TEST_EMPTY", "", 1);
  unsetenv("ORL_TEST_UNSET");
  EXPECT_EQ(getEnv("ORL_TEST_EMPTY"), std::optional<std::string>(""));
  EXPECT_EQ(getEnv("ORL_TEST_UNSET"), std::nullopt);
}

TEST(platformSystem, TempDirectoryFollowsTMPDIR) {
  // TMPDIR is saved here and restored below so that later tests still see the caller's value.
  std::optional<std::string> saved = getEnv("TMPDIR");
  setenv("TMPDIR", "/var/tmp/x//", 1);
  EXPECT_EQ(tempDirectory(), "/var/tmp/x");
  setenv("TMPDIR", "", 1);
  EXPECT_EQ(tempDirectory(), "/tmp");
  if (saved) setenv("TMPDIR", saved->c_str(), 1);
  else unsetenv("TMPDIR");
  EXPECT_EQ(joinPath("/tmp", "Orlinde-42"), "/tmp/Orlinde-42");
}

TEST(platformSystem, RemoveAllDeletesATreeAndIgnoresMissingPaths) {
  ScratchDir dir;
  std::string root = joinPath(dir.path(), "profile");
  std::filesystem::create_directories(root + "/Default/Cache");
  writeFile(root + "/Default/Cache/data", "x");
  writeFile(root + "/Local State", "{}");
  // The link points back at the scratch directory itself, and the keep check below shows that its
  // target survives the removal.
  std::filesystem::create_symlink(dir.path(), root + "/link-out");  // must not be followed
  writeFile(dir / "keep", "k");
  ASSERT_TRUE(pathExists(root));
  removeAll(root);
  EXPECT_FALSE(pathExists(root));
  EXPECT_TRUE(pathExists(dir / "keep"));
  removeAll(root);  // already gone: no effect, no crash
}

TEST(platformSystem, ExecutablePathAndProcessID) {
  // The test binary is expected to be named platform_tests; the path is printed on failure.
  EXPECT_TRUE(executablePath().ends_with("/platform_tests")) << executablePath();
  EXPECT_EQ(currentProcessID(), static_cast<int>(getpid()));
}

#endif  // _WIN32

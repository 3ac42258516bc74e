"""The GoogleTest unit tests of the Windows build (build-win/*_tests.exe), each binary run
once under Wine in a private network namespace. Tests listed in skipped.txt are left
out (where Wine differs from Windows). Skipped when the Windows build is
absent (scripts/build-windows makes it)."""
import glob
import os
import re
import unittest

import winesession
from winesession import WIN_BUILD, WineSession

winesession.reexec_in_private_netns()


def excluded_patterns():
    """binary name -> gtest patterns from skipped.txt ("<binary> <pattern>  # why")."""
    out = {}
    with open(os.path.join(os.path.dirname(__file__), "skipped.txt")) as f:
        for line in f:
            line = line.split("#", 1)[0].split()
            if len(line) == 2:
                out.setdefault(line[0], []).append(line[1])
    return out


class UnitTests(unittest.TestCase):
    def test_every_test_binary_passes_under_wine(self):
        # Not a recursive search: the Wine prefix under WIN_BUILD links to the whole disk.
        binaries = sorted(glob.glob(os.path.join(WIN_BUILD, "*", "*_tests.exe")) +
                          glob.glob(os.path.join(WIN_BUILD, "tests", "*", "*_tests.exe")))
        if not binaries:
            self.skipTest("no Windows unit tests in %s (run scripts/build-windows)" % WIN_BUILD)
        skip = excluded_patterns()
        samples = os.environ.get("ORL_SAMPLES",
                                 os.path.join(winesession.SRC, "..", "shared", "real-samples"))
        with WineSession() as wine:
            for exe in binaries:
                name = os.path.basename(exe)[:-len(".exe")]
                with self.subTest(binary=name):
                    args = [exe, "--gtest_brief=1"]
                    if name in skip:
                        args.append("--gtest_filter=-" + ":".join(skip[name]))
                    rc, out, err = wine.run(args, timeout=400,
                                            env={"ORL_SAMPLES": wine.windows_path(samples)})
                    summary = re.findall(r"^\[  (?:PASSED|FAILED) .*$", out, re.M)
                    print("%s: %s" % (name, "; ".join(summary) or "no summary"), flush=True)
                    self.assertEqual(rc, 0, "%s failed under Wine:\n%s\n%s" % (name, out[-6000:],
                                                                                err[-2000:]))


if __name__ == "__main__":
    unittest.main()

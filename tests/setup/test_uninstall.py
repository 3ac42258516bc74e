"""orlinde-setup --uninstall on a pretend Windows machine (see fake_windows.py)."""

import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from fake_windows import UNINSTALL_KEY, FakeWindows, box, question_text  # noqa: E402


class UninstallTest(unittest.TestCase):
    def installed(self):
        win = FakeWindows()
        self.addCleanup(win.close)
        r = win.run(answers="yes\n")
        self.assertEqual(r.returncode, 0, r.stdout)
        win.wait_for_call("explorer.exe")
        keep = os.path.join(win.install_dir, "notes.txt")
        with open(keep, "w") as f:
            f.write("left for the delayed folder removal")
        win.set_firewall(win.firewall() + [{"name": "Other"}])
        win.clear_calls()
        return win

    def test_switch_in_any_case_anywhere_removes(self):
        for args in (["--uninstall"], ["--UNINSTALL"], ["x", "--UnInstall", "y"]):
            with self.subTest(args=args):
                win = self.installed()
                r = win.run(args, answers="yes\n")
                self.assertEqual(r.returncode, 0, r.stdout)
                self.assertEqual(r.stdout, box("Remove Orlinde from this computer?") +
                                 box("Orlinde has been removed."))
                cmd = win.wait_for_call("cmd")
                self.assertEqual(win.calls(), [
                    ["taskkill", "/F", "/IM", "Orlinde.exe"],
                    ["netsh", "advfirewall", "firewall", "delete", "rule", "name=Orlinde"],
                    ["reg", "delete", UNINSTALL_KEY, "/f", "/reg:64"],
                    ["cmd", "/C",
                     'ping 127.0.0.1 -n 3 > nul & rmdir /S /Q "%s"' % win.install_dir],
                ])
                self.assertIsNotNone(cmd)
                for p in (win.app, win.desktop_lnk(), win.start_lnk()):
                    self.assertFalse(os.path.exists(p), p)
                # The folder itself (uninstaller included) is left to the delayed cmd.
                self.assertTrue(os.path.exists(win.uninstaller))
                self.assertEqual(win.firewall(), [{"name": "Other"}])
                self.assertNotIn(UNINSTALL_KEY, win.registry())

    def test_not_the_switch(self):
        # The program name is never the switch, and near-misses start the installation.
        cases = [("--uninstall", []), (None, ["uninstall"]), (None, ["--uninstall=1"]),
                 (None, ["-uninstall"])]
        win = FakeWindows()
        self.addCleanup(win.close)
        for argv0, args in cases:
            with self.subTest(argv0=argv0, args=args):
                kwargs = {"argv0": argv0} if argv0 else {}
                r = win.run(args, answers="no\n", **kwargs)
                self.assertEqual(r.returncode, 0)
                self.assertEqual(r.stdout, box(question_text(win.install_dir)))
                self.assertEqual(win.calls(), [])

    def test_answer_no_keeps_the_installation(self):
        win = self.installed()
        before = win.snapshot()
        for answers in ("no\n", ""):
            with self.subTest(answers=answers):
                r = win.run(["--uninstall"], answers=answers)
                self.assertEqual(r.returncode, 0)
                self.assertEqual(r.stdout, box("Remove Orlinde from this computer?"))
                self.assertEqual(win.calls(), [])
                self.assertEqual(win.snapshot(), before)


if __name__ == "__main__":
    unittest.main()

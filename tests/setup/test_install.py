"""orlinde-setup installing on a pretend Windows machine (see fake_windows.py)."""

import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from fake_windows import (IMAGE, SETUP, SUCCESS_TEXT, UNINSTALL_KEY, OLD_UNINSTALL_KEY,  # noqa: E402
                          FakeWindows, box, expected_install_calls, expected_values,
                          product_setting, question_text, shortcut_call)


def read(path):
    with open(path, "rb") as f:
        return f.read()


class InstallTest(unittest.TestCase):
    def setUp(self):
        self.win = FakeWindows()
        self.addCleanup(self.win.close)

    def install(self, answers="yes\n"):
        r = self.win.run(answers=answers)
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
        return r

    def assert_installed(self, win):
        """Files, shortcuts, rule and uninstall entry of a complete installation."""
        self.assertEqual(read(win.app), read(IMAGE))
        self.assertEqual(read(win.uninstaller), read(SETUP))
        self.assertEqual(os.stat(win.app).st_mode & 0o777, 0o755)
        self.assertEqual(os.stat(win.install_dir).st_mode & 0o777, 0o755)
        for lnk in (win.desktop_lnk(), win.start_lnk()):
            self.assertEqual(win.shortcut(lnk), {
                "target": win.app, "workdir": win.install_dir, "icon": win.app + ",0",
                "description": "Orlinde by Veltrane"})
        self.assertEqual(win.firewall(), [{
            "name": "Orlinde", "dir": "in", "action": "allow", "program": win.app,
            "enable": "yes", "profile": "any"}])
        values = win.registry()[UNINSTALL_KEY]
        self.assertEqual([(n, v["type"], v["data"]) for n, v in values.items()],
                         expected_values(win))

    def test_clean_install(self):
        r = self.install()
        self.assertEqual(r.stdout, box(question_text(self.win.install_dir)) + box(SUCCESS_TEXT))
        self.assert_installed(self.win)
        self.assertEqual(self.win.wait_for_call("explorer.exe"), ["explorer.exe", self.win.app])
        self.assertEqual([c for c in self.win.calls() if c[0] != "explorer.exe"],
                         expected_install_calls(self.win))

    def test_install_twice_leaves_one_rule_and_fresh_values(self):
        self.install()
        reg = self.win.registry()
        reg[UNINSTALL_KEY]["DisplayVersion"]["data"] = "2.9.0"
        reg[UNINSTALL_KEY]["EstimatedSize"]["data"] = "1"
        self.win.set_registry(reg)
        with open(self.win.app, "r+b") as f:  # a longer stale program file is truncated
            f.truncate(os.path.getsize(IMAGE) + 4096)
        self.win.clear_calls()
        self.install()
        self.assert_installed(self.win)
        self.assertEqual([c for c in self.win.calls() if c[0] != "explorer.exe"],
                         expected_install_calls(self.win))

    def test_earlier_edition_is_cleared(self):
        win = self.win
        old_dir = os.path.join(win.program_files, "Veltrane Orlinde")
        os.makedirs(os.path.join(old_dir, "data"))
        for p in (os.path.join(old_dir, "VeltraneOrlinde.exe"), os.path.join(old_dir, "data", "x"),
                  win.desktop_lnk("Veltrane Orlinde.lnk"), win.start_lnk("Veltrane Orlinde.lnk")):
            with open(p, "w") as f:
                f.write("old")
        keep = win.desktop_lnk("Other.lnk")
        with open(keep, "w") as f:
            f.write("someone else's")
        win.set_firewall([{"name": "Veltrane Orlinde", "dir": "in"}, {"name": "Other"}])
        win.set_registry({OLD_UNINSTALL_KEY: {"DisplayName": {"type": "REG_SZ", "data": "x"}},
                          "HKLM\\Other": {}})
        self.install()
        for p in (old_dir, win.desktop_lnk("Veltrane Orlinde.lnk"),
                  win.start_lnk("Veltrane Orlinde.lnk")):
            self.assertFalse(os.path.exists(p), p)
        self.assertTrue(os.path.exists(keep))
        self.assertEqual([r["name"] for r in win.firewall()], ["Other", "Orlinde"])
        self.assertEqual(sorted(win.registry()), ["HKLM\\Other", UNINSTALL_KEY])

    def test_answers_other_than_yes_change_nothing(self):
        before = self.win.snapshot()
        for answers in ["no\n", "n\n", "\n", "", "yess\n", "ja\n", "no\nyes\n"]:
            with self.subTest(answers=answers):
                r = self.win.run(answers=answers)
                self.assertEqual(r.returncode, 0)
                self.assertEqual(r.stdout, box(question_text(self.win.install_dir)))
                self.assertEqual(self.win.calls(), [])
                self.assertEqual(self.win.snapshot(), before)

    def test_yes_in_any_letter_case(self):
        for answers in ["Y\n", "YeS\n"]:
            with self.subTest(answers=answers):
                self.install(answers)
                self.assertTrue(os.path.exists(self.win.app))
                os.remove(self.win.app)

    def test_failures_that_end_the_installation(self):
        phone = product_setting("ORL_VENDOR_PHONE")

        def unwritable_program_file(win):
            os.makedirs(win.app)  # a folder in its place cannot be opened for writing

        def missing_desktop(win):
            os.rmdir(os.path.join(win.public, "Desktop"))

        def program_files_is_a_file(win):
            os.rmdir(win.program_files)
            with open(win.program_files, "w") as f:
                f.write("x")

        cases = [
            # (name, arrange, message prefix, tool calls expected before the failure)
            ("folder", program_files_is_a_file, "cannot create {dir}: ", 0),
            ("program file", unwritable_program_file,
             "cannot write the program file (is it still open?): ", 4),
            ("desktop shortcut", missing_desktop,
             "could not create the desktop shortcut: exit status 1", 5),
        ]
        for name, arrange, prefix, ncalls in cases:
            with self.subTest(name):
                win = FakeWindows()
                self.addCleanup(win.close)
                arrange(win)
                r = win.run(answers="yes\n")
                self.assertEqual(r.returncode, 1, r.stdout)
                failure = r.stdout[len(box(question_text(win.install_dir))):]
                self.assertTrue(failure.startswith(
                    box("Installation failed:\n\n" + prefix.format(dir=win.install_dir))[:-1]),
                    failure)
                self.assertTrue(failure.endswith("\n\nPlease contact Veltrane: " + phone + "\n"),
                                failure)
                self.assertEqual(win.calls(), expected_install_calls(win)[:ncalls])
        # Earlier steps stay in place after a failed shortcut.
        self.assertEqual(read(win.app), read(IMAGE))
        self.assertEqual(read(win.uninstaller), read(SETUP))

    def test_single_quotes_in_paths(self):
        # PowerShell ends a single-quoted literal at ' and at the typographic quotes too.
        for folder, doubled in [("O'Brien's Programs", "O''Brien''s Programs"),
                                ("Ma\u2019s \u2018Apps\u201b", "Ma\u2019\u2019s \u2018\u2018Apps\u201b\u201b")]:
            with self.subTest(folder=folder):
                win = FakeWindows(program_files_name=folder)
                self.addCleanup(win.close)
                r = win.run(answers="yes\n")
                self.assertEqual(r.returncode, 0, r.stdout)
                self.assert_installed(win)
                ps = [c for c in win.calls() if c[0] == "powershell"]
                self.assertEqual(ps[0], shortcut_call(win.desktop_lnk(), win.app, win.install_dir))
                self.assertIn(doubled, ps[0][-1])

    def test_program_files_unset_or_empty(self):
        for value in (None, ""):
            with self.subTest(ProgramFiles=value):
                win = FakeWindows()
                self.addCleanup(win.close)
                if value is None:
                    del win.env["ProgramFiles"]
                else:
                    win.env["ProgramFiles"] = value
                # On Linux "C:\Program Files" is a relative folder name: install into cwd.
                cwd = os.path.join(win.root, "cwd")
                old_dir = os.path.join(cwd, "C:\\Program Files", "Veltrane Orlinde")
                os.makedirs(old_dir)
                r = win.run(answers="yes\n", cwd=cwd)
                self.assertEqual(r.returncode, 0, r.stdout)
                install_dir = os.path.join("C:\\Program Files", "Orlinde")
                self.assertTrue(r.stdout.startswith(box(question_text(install_dir))))
                self.assertEqual(read(os.path.join(cwd, install_dir, "Orlinde.exe")), read(IMAGE))
                self.assertIn(["reg", "add", UNINSTALL_KEY, "/v", "InstallLocation", "/t",
                               "REG_SZ", "/d", install_dir, "/f", "/reg:64"], win.calls())
                self.assertFalse(os.path.exists(old_dir))


if __name__ == "__main__":
    unittest.main()

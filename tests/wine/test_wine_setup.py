"""orlinde-setup.exe under Wine on a virtual display (Xvfb), its message boxes answered by
keyboard (xdotool): the installation into the prefix's program-files folder, checked
file by file and with Wine's own `reg query`, then `--uninstall` started the way the
uninstall entry says.

taskkill, reg, cmd (with ping and rmdir) and explorer are Wine's own. Wine only stubs
netsh's firewall commands and PowerShell's WScript.Shell (both exit with 0 and do
nothing), so tool_standin.exe takes their places in the prefix's system32 for the run
(the originals are put back) and records the exact command lines the setup program
hands them; as PowerShell it also saves the shortcut file.

The setup program is started from a "Downloads" folder that holds planted tools of
every name it runs: they must never be started, as Windows would start them with
administrator rights if the program named its tools without their system folder.

Skipped when the Windows build, Xvfb or xdotool is absent (scripts/build-windows
installs and makes them)."""
import json
import os
import re
import select
import shutil
import subprocess
import sys
import time
import unittest

import winesession
from winesession import WIN_BUILD, WineSession

winesession.reexec_in_private_netns()

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "setup"))
from fake_windows import OLD_UNINSTALL_KEY as OLD_KEY  # noqa: E402
from fake_windows import TITLE, product_setting  # noqa: E402
from fake_windows import UNINSTALL_KEY as KEY  # noqa: E402

# The folders Wine gives ProgramFiles, PUBLIC and ProgramData, and what the program
# makes of them.
INSTALL_DIR = r"C:\Program Files\Orlinde"
APP = INSTALL_DIR + r"\Orlinde.exe"
DESKTOP = r"C:\users\Public\Desktop"
START_MENU = r"C:\ProgramData\Microsoft\Windows\Start Menu\Programs"
SYSTEM32 = r"C:\windows\system32"
NETSH = SYSTEM32 + r"\netsh.exe"
POWERSHELL = SYSTEM32 + r"\WindowsPowerShell\v1.0\powershell.exe"
PLANTED = ["taskkill.exe", "netsh.exe", "reg.exe", "powershell.exe", "cmd.exe", "explorer.exe"]

session = None
display = None
entered = False


def wait_until(check, timeout, step=0.1):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        value = check()
        if value:
            return value
        time.sleep(step)
    return check()


class Display:
    """A private Xvfb (its display number is the first free one; it listens on no TCP
    port and no socket file, only on the network namespace's own abstract socket) and
    the keyboard of the setup program's message boxes."""

    def __init__(self):
        r, w = os.pipe()
        self.proc = subprocess.Popen(
            ["Xvfb", "-displayfd", str(w), "-nolisten", "tcp", "-nolisten", "unix",
             "-screen", "0", "1024x768x24"],
            pass_fds=(w,), stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
            stderr=subprocess.DEVNULL)
        os.close(w)
        # Xvfb writes the number and then a newline: the pipe stays open for both.
        data = b""
        deadline = time.monotonic() + 30
        try:
            while not data.endswith(b"\n") and time.monotonic() < deadline:
                if select.select([r], [], [], deadline - time.monotonic())[0]:
                    chunk = os.read(r, 32)
                    if not chunk:
                        break
                    data += chunk
        finally:
            os.close(r)
        number = data.decode().strip()
        if not number.isdigit():
            self.close()
            raise RuntimeError("Xvfb did not start")
        self.name = ":" + number
        self.env = dict(os.environ, DISPLAY=self.name)

    def close(self):
        if self.proc.poll() is None:
            self.proc.terminate()
        self.proc.wait(timeout=30)

    def xdotool(self, *args):
        return subprocess.run(["xdotool"] + list(args), env=self.env, stdin=subprocess.DEVNULL,
                              capture_output=True, text=True, timeout=30).stdout.split()

    def boxes(self):
        """The visible windows titled like the setup program's message boxes."""
        return self.xdotool("search", "--onlyvisible", "--name", "^%s$" % TITLE)

    def answer(self, proc, answered, key, timeout=60):
        """Waits for the next message box of the program (one whose window is not among
        those `answered` before; X reuses a window id once its program has ended), gives
        it the keyboard focus and presses `key` (an xdotool key name) until it closes."""
        box = wait_until(lambda: next((w for w in self.boxes() if w not in answered), None)
                         or proc.poll() is not None, timeout)
        if not isinstance(box, str):
            raise AssertionError("no message box (exit code %s)" % proc.poll())
        answered.add(box)
        for _ in range(3):
            self.xdotool("windowfocus", "--sync", box)
            self.xdotool("key", "--clearmodifiers", key)
            if wait_until(lambda: box not in self.boxes(), 10):
                return
        raise AssertionError("the message box did not take the key %r" % key)


def setUpModule():
    global session, display, entered
    for exe in ("orlinde.exe", "orlinde-setup.exe",
                os.path.join("tests", "wine", "tool_standin.exe")):
        if not os.path.exists(os.path.join(WIN_BUILD, exe)):
            raise unittest.SkipTest("no %s in %s (run scripts/build-windows)" % (exe, WIN_BUILD))
    for tool in ("Xvfb", "xdotool"):
        if not shutil.which(tool):
            raise unittest.SkipTest("no %s (scripts/build-windows installs it)" % tool)
    display = Display()
    session = WineSession()
    # Wine's desktop process keeps the display of the wineserver's first client, so
    # the whole session runs on this one. netsh.exe is a builtin of Wine that it would
    # load in place of the stand-in's file in system32 without this override.
    session.env["DISPLAY"] = display.name
    session.env["WINEDLLOVERRIDES"] += ";netsh.exe=n"
    try:
        session.__enter__()
        entered = True
        StandIns.place()
    except BaseException:
        tearDownModule()
        raise


def tearDownModule():
    try:
        if entered:
            StandIns.restore()
            session.__exit__(None, None, None)
    finally:
        if display:
            display.close()


class StandIns:
    """tool_standin.exe as netsh.exe and powershell.exe in the prefix, each original
    kept beside it under ORIGINAL's suffix until restore(); an original that an
    interrupted run left there is put back first."""

    ORIGINAL = ".orl-original"

    @staticmethod
    def paths():
        return [session.unix_path(p) for p in (NETSH, POWERSHELL)]

    @classmethod
    def place(cls):
        standin = os.path.join(WIN_BUILD, "tests", "wine", "tool_standin.exe")
        for path in cls.paths():
            if not os.path.exists(path + cls.ORIGINAL):
                shutil.copy2(path, path + cls.ORIGINAL)
            shutil.copy(standin, path)

    @classmethod
    def restore(cls):
        for path in cls.paths():
            if os.path.exists(path + cls.ORIGINAL):
                os.replace(path + cls.ORIGINAL, path)


def reg_values(key):
    """{name: (type, data)} of the key as Wine's reg.exe lists it; None without the key."""
    rc, out, _ = session.run(["reg", "query", key, "/reg:64"], timeout=60)
    if rc != 0:
        return None
    values = {}
    for line in out.splitlines():
        m = re.match(r"^    (\S+)    (REG_\w+)    (.*)$", line)
        if m:
            values[m.group(1)] = (m.group(2), m.group(3))
    return values


def running_apps():
    """Linux process ids of this prefix's Wine processes running the installed program."""
    pids = []
    for pid in filter(str.isdigit, os.listdir("/proc")):
        try:
            with open("/proc/%s/cmdline" % pid, "rb") as f:
                cmdline = f.read().decode("utf-8", "replace")
            with open("/proc/%s/environ" % pid, "rb") as f:
                environ = f.read().split(b"\0")
        except OSError:
            continue
        if (cmdline.split("\0")[0] == APP
                and ("WINEPREFIX=" + session.prefix).encode() in environ):
            pids.append(int(pid))
    return pids


class SetupUnderWine(unittest.TestCase):
    """One installation and its removal, in order; each test starts from the state the
    one before it left."""

    @classmethod
    def setUpClass(cls):
        cls.log = os.path.join(session.scratch.name, "tools.jsonl")
        cls.downloads = os.path.join(session.scratch.name, "Downloads")
        os.makedirs(cls.downloads)
        cls.setup = os.path.join(cls.downloads, "orlinde-setup.exe")
        shutil.copy(os.path.join(WIN_BUILD, "orlinde-setup.exe"), cls.setup)
        for name in PLANTED:
            shutil.copy(os.path.join(WIN_BUILD, "tests", "wine", "tool_standin.exe"),
                        os.path.join(cls.downloads, name))
        cls.install_dir = session.unix_path(INSTALL_DIR)
        cls.clean()

    @classmethod
    def tearDownClass(cls):
        cls.clean()

    @classmethod
    def clean(cls):
        """Removes what an installation leaves, so that the prefix holds none before and
        after these tests."""
        shutil.rmtree(cls.install_dir, ignore_errors=True)
        for lnk in cls.shortcuts():
            if os.path.exists(lnk):
                os.remove(lnk)
        session.run(["reg", "delete", KEY, "/f", "/reg:64"], timeout=60)

    def tool_calls(self):
        """The command lines the stand-ins recorded since the last call, and a fresh log."""
        if not os.path.exists(self.log):
            return []
        with open(self.log, encoding="utf-8") as f:
            calls = [json.loads(line) for line in f]
        os.remove(self.log)
        return calls

    def run_setup(self, argv, keys):
        """Runs the program, answers its message boxes with `keys` in turn, and returns
        its exit code."""
        env = {"ORL_TOOL_LOG": session.windows_path(self.log), "ORL_NO_BROWSER": "1"}
        proc, _ = session.start(argv, env=env)
        self.addCleanup(lambda: proc.poll() is None and proc.kill())
        answered = set()
        for key in keys:
            display.answer(proc, answered, key)
        return proc.wait(timeout=60)

    def uninstall_command(self):
        """The uninstall entry's command, as Windows' "uninstall" action runs it."""
        values = reg_values(KEY)
        self.assertIsNotNone(values, "no uninstall entry")
        m = re.match(r'^"([^"]+)" (--uninstall)$', values["UninstallString"][1])
        self.assertTrue(m, values["UninstallString"])
        return list(m.groups())

    @staticmethod
    def shortcuts():
        return [session.unix_path(p + r"\Orlinde.lnk") for p in (DESKTOP, START_MENU)]

    def assert_installed(self):
        with open(os.path.join(WIN_BUILD, "orlinde.exe"), "rb") as f:
            app = f.read()
        with open(self.setup, "rb") as f:
            setup = f.read()
        self.assertEqual(sorted(os.listdir(self.install_dir)), ["Orlinde.exe", "Uninstall.exe"])
        with open(session.unix_path(APP), "rb") as f:
            self.assertTrue(f.read() == app, "Orlinde.exe is not the application image")
        with open(os.path.join(self.install_dir, "Uninstall.exe"), "rb") as f:
            self.assertTrue(f.read() == setup, "Uninstall.exe is not the setup program")
        for lnk in self.shortcuts():
            self.assertTrue(os.path.isfile(lnk), lnk)
        self.assertEqual(reg_values(KEY), {
            "DisplayName": ("REG_SZ", "Orlinde"),
            "DisplayVersion": ("REG_SZ", "3.0.1"),
            "Publisher": ("REG_SZ", "Veltrane"),
            "DisplayIcon": ("REG_SZ", APP),
            "InstallLocation": ("REG_SZ", INSTALL_DIR),
            "UninstallString": ("REG_SZ", '"%s\\Uninstall.exe" --uninstall' % INSTALL_DIR),
            "URLInfoAbout": ("REG_SZ", product_setting("ORL_VENDOR_WEB")),
            "HelpTelephone": ("REG_SZ", product_setting("ORL_VENDOR_PHONE")),
            "NoModify": ("REG_DWORD", "0x1"),
            "NoRepair": ("REG_DWORD", "0x1"),
            "EstimatedSize": ("REG_DWORD", hex(len(app) >> 10)),
        })

    def test_1_install_answered_no_changes_nothing(self):
        self.assertEqual(self.run_setup([self.setup], ["n"]), 0)
        self.assertFalse(os.path.exists(self.install_dir))
        self.assertIsNone(reg_values(KEY))
        self.assertEqual(self.tool_calls(), [])

    def test_2_install_answered_yes(self):
        # What the earlier edition left: its folder, shortcuts and uninstall entry.
        old_dir = session.unix_path(r"C:\Program Files\Veltrane Orlinde")
        os.makedirs(old_dir, exist_ok=True)
        old_files = [os.path.join(old_dir, "VeltraneOrlinde.exe")] + [
            session.unix_path(p + r"\Veltrane Orlinde.lnk") for p in (DESKTOP, START_MENU)]
        for path in old_files:
            with open(path, "wb") as f:
                f.write(b"earlier edition")
        rc, _, err = session.run(["reg", "add", OLD_KEY, "/v", "DisplayName", "/t", "REG_SZ",
                                  "/d", "Veltrane Orlinde", "/f", "/reg:64"], timeout=60)
        self.assertEqual(rc, 0, err)

        # The question (Yes by its accelerator), then the closing note.
        self.assertEqual(self.run_setup([self.setup], ["y", "Return"]), 0)

        self.assert_installed()
        self.assertFalse(os.path.exists(old_dir))
        for path in old_files:
            self.assertFalse(os.path.exists(path), path)
        self.assertIsNone(reg_values(OLD_KEY))

        def shortcut(folder):
            return (
                "$s=(New-Object -ComObject WScript.Shell).CreateShortcut('%s\\Orlinde.lnk');"
                "$s.TargetPath='%s';$s.WorkingDirectory='%s';$s.IconLocation='%s,0';"
                "$s.Description='Orlinde by Veltrane';$s.Save()" % (folder, APP, INSTALL_DIR, APP))
        ps = [POWERSHELL, "-NoProfile", "-NonInteractive", "-ExecutionPolicy", "Bypass",
              "-Command"]
        # Only the stand-ins in system32 ran, with the command lines Windows' tools get;
        # none of the tools planted beside the program.
        self.assertEqual(self.tool_calls(), [
            [NETSH, "advfirewall", "firewall", "delete", "rule", "name=Veltrane Orlinde"],
            ps + [shortcut(DESKTOP)],
            ps + [shortcut(START_MENU)],
            [NETSH, "advfirewall", "firewall", "delete", "rule", "name=Orlinde"],
            [NETSH, "advfirewall", "firewall", "add", "rule", "name=Orlinde", "dir=in",
             "action=allow", "program=" + APP, "enable=yes", "profile=any"],
        ])
        # Explorer started the installed program.
        self.assertTrue(wait_until(running_apps, 30), "Orlinde.exe was not started")

    def test_3_uninstall_answered_no_changes_nothing(self):
        # Started the way the uninstall entry says, as are the removals below.
        self.assertEqual(self.run_setup(self.uninstall_command(), ["n"]), 0)
        self.assert_installed()
        self.assertEqual(self.tool_calls(), [])
        self.assertTrue(running_apps(), "the running program was ended")

    def test_4_uninstall_answered_yes(self):
        # Yes is the question's default button.
        self.assertEqual(self.run_setup(self.uninstall_command(), ["Return", "Return"]), 0)
        self.assertTrue(wait_until(lambda: not running_apps(), 10), "taskkill did not end it")
        for lnk in self.shortcuts():
            self.assertFalse(os.path.exists(lnk), lnk)
        self.assertIsNone(reg_values(KEY))
        self.assertEqual(self.tool_calls(),
                         [[NETSH, "advfirewall", "firewall", "delete", "rule", "name=Orlinde"]])
        # cmd removes the folder, the uninstaller included, once the uninstaller has ended.
        self.assertTrue(wait_until(lambda: not os.path.exists(self.install_dir), 30),
                        os.listdir(self.install_dir) if os.path.exists(self.install_dir) else "")


if __name__ == "__main__":
    unittest.main()

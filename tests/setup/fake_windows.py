"""A pretend Windows machine for running orlinde-setup on Linux.

FakeWindows makes a temporary ProgramFiles, PUBLIC and ProgramData and a bin folder of
stand-in system tools (taskkill, netsh, reg, powershell, cmd, explorer.exe) that come
first on PATH. Every tool records its arguments in calls.jsonl; reg keeps the registry
in registry.json, netsh keeps the firewall rules in firewall.json, and powershell
really creates the shortcut file (as JSON of its properties) when its folder exists,
like WScript.Shell's Save.
"""

import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time

BUILD = os.environ.get("ORL_BUILD", os.path.join(os.path.dirname(__file__), "..", "..", "build"))
SRC = os.environ.get("ORL_SRC", os.path.join(os.path.dirname(__file__), "..", ".."))
SETUP = os.path.join(BUILD, "orlinde-setup")
IMAGE = os.path.join(BUILD, "setup", "application.img")

UNINSTALL_KEY = r"HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\Orlinde"
OLD_UNINSTALL_KEY = r"HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\VeltraneOrlinde"
TITLE = "Orlinde Setup"


def product_setting(name):
    """A value of cmake/Product.cmake, the build settings the program is built with."""
    with open(os.path.join(SRC, "cmake", "Product.cmake"), encoding="utf-8") as f:
        m = re.search(r'set\(%s "([^"]*)"\)' % re.escape(name), f.read())
    assert m, name
    return m.group(1)


TOOL = r'''#!PYTHON
import json, os, re, sys
state = os.environ["FAKEWIN_STATE"]
name = os.path.basename(sys.argv[0])
args = sys.argv[1:]
with open(os.path.join(state, "calls.jsonl"), "a", encoding="utf-8") as f:
    f.write(json.dumps([name] + args) + "\n")

def load(file, empty):
    try:
        with open(os.path.join(state, file), encoding="utf-8") as f:
            return json.load(f)
    except FileNotFoundError:
        return empty

def save(file, data):
    with open(os.path.join(state, file), "w", encoding="utf-8") as f:
        json.dump(data, f)

if name == "taskkill":
    sys.exit(128)  # no such process
if name == "reg":
    reg = load("registry.json", {})
    if args[0] == "add":
        key, value = args[1], args[args.index("/v") + 1]
        entry = {"type": args[args.index("/t") + 1], "data": args[args.index("/d") + 1]}
        values = reg.setdefault(key, {})
        values.pop(value, None)
        values[value] = entry
    elif args[0] == "delete":
        if args[1] not in reg:
            sys.exit(1)
        del reg[args[1]]
    save("registry.json", reg)
if name == "netsh":
    rules = load("firewall.json", [])
    fields = dict(a.split("=", 1) for a in args[4:])
    if args[2] == "add":
        rules.append(fields)
    elif args[2] == "delete":
        kept = [r for r in rules if r["name"] != fields["name"]]
        if len(kept) == len(rules):
            sys.exit(1)
        rules = kept
    save("firewall.json", rules)
if name == "powershell":
    if os.environ.get("FAKEWIN_POWERSHELL_FAILS"):
        sys.exit(1)
    script = args[-1]
    q = "'\u2018\u2019\u201a\u201b"  # PowerShell's single quote marks
    lit = "[%s]((?:[^%s]|[%s]{2})*)[%s]" % (q, q, q, q)
    m = re.fullmatch(r"\$s=\(New-Object -ComObject WScript\.Shell\)\.CreateShortcut\(" + lit +
                     r"\);\$s\.TargetPath=" + lit + r";\$s\.WorkingDirectory=" + lit +
                     r";\$s\.IconLocation=" + lit + r";\$s\.Description=" + lit +
                     r";\$s\.Save\(\)", script)
    if not m:
        sys.exit(2)
    path, target, workdir, icon, desc = (re.sub("([%s])[%s]" % (q, q), r"\1", g)
                                         for g in m.groups())
    if not os.path.isdir(os.path.dirname(path)):
        sys.exit(1)
    with open(path, "w", encoding="utf-8") as f:
        json.dump({"target": target, "workdir": workdir, "icon": icon, "description": desc}, f)
'''

TOOLS = ["taskkill", "netsh", "reg", "powershell", "cmd", "explorer.exe"]


class FakeWindows:
    def __init__(self, program_files_name="Program Files"):
        self.root = tempfile.mkdtemp(prefix="orl-setup-")
        self.state = os.path.join(self.root, "state")
        self.bin = os.path.join(self.root, "bin")
        self.program_files = os.path.join(self.root, program_files_name)
        self.public = os.path.join(self.root, "Public")
        self.program_data = os.path.join(self.root, "ProgramData")
        for d in (self.state, self.bin, self.program_files):
            os.makedirs(d)
        os.makedirs(os.path.join(self.public, "Desktop"))
        os.makedirs(self.start_menu)
        for t in TOOLS:
            path = os.path.join(self.bin, t)
            with open(path, "w", encoding="utf-8") as f:
                f.write(TOOL.replace("PYTHON", sys.executable + " -S", 1))
            os.chmod(path, 0o755)
        self.env = dict(os.environ)
        self.env.update({
            "PATH": self.bin + os.pathsep + os.environ.get("PATH", "/usr/bin:/bin"),
            "FAKEWIN_STATE": self.state,
            "ProgramFiles": self.program_files,
            "PUBLIC": self.public,
            "ProgramData": self.program_data,
        })

    def close(self):
        shutil.rmtree(self.root, ignore_errors=True)

    # Places of the data model.
    @property
    def start_menu(self):
        return os.path.join(self.program_data, "Microsoft", "Windows", "Start Menu", "Programs")

    @property
    def install_dir(self):
        return os.path.join(self.program_files, "Orlinde")

    @property
    def app(self):
        return os.path.join(self.install_dir, "Orlinde.exe")

    @property
    def uninstaller(self):
        return os.path.join(self.install_dir, "Uninstall.exe")

    def desktop_lnk(self, name="Orlinde.lnk"):
        return os.path.join(self.public, "Desktop", name)

    def start_lnk(self, name="Orlinde.lnk"):
        return os.path.join(self.start_menu, name)

    def run(self, args=(), answers="", argv0=SETUP, cwd=None):
        """Runs the setup program with `answers` on standard input."""
        return subprocess.run([argv0, *args], executable=SETUP, input=answers, env=self.env,
                              cwd=cwd or self.root, capture_output=True, text=True, timeout=60)

    # What the stand-in tools saw and did.
    def calls(self):
        try:
            with open(os.path.join(self.state, "calls.jsonl"), encoding="utf-8") as f:
                return [json.loads(line) for line in f]
        except FileNotFoundError:
            return []

    def wait_for_call(self, tool, timeout=10):
        """The first call of a tool that the program starts without waiting for it."""
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            for c in self.calls():
                if c[0] == tool:
                    return c
            time.sleep(0.05)
        return None

    def clear_calls(self):
        try:
            os.remove(os.path.join(self.state, "calls.jsonl"))
        except FileNotFoundError:
            pass

    def _load(self, file, empty):
        try:
            with open(os.path.join(self.state, file), encoding="utf-8") as f:
                return json.load(f)
        except FileNotFoundError:
            return empty

    def registry(self):
        return self._load("registry.json", {})

    def set_registry(self, reg):
        with open(os.path.join(self.state, "registry.json"), "w", encoding="utf-8") as f:
            json.dump(reg, f)

    def firewall(self):
        return self._load("firewall.json", [])

    def set_firewall(self, rules):
        with open(os.path.join(self.state, "firewall.json"), "w", encoding="utf-8") as f:
            json.dump(rules, f)

    def shortcut(self, path):
        with open(path, encoding="utf-8") as f:
            return json.load(f)

    def snapshot(self):
        """Every file under the temporary machine except the tools and their log."""
        files = {}
        for base, _, names in os.walk(self.root):
            if base.startswith(self.bin):
                continue
            for n in names:
                p = os.path.join(base, n)
                if p != os.path.join(self.state, "calls.jsonl"):
                    with open(p, "rb") as f:
                        files[p] = f.read()
        return files


def box(text):
    """What the Linux message box prints for one box."""
    return TITLE + "\n" + text + "\n"


def question_text(install_dir):
    return ("Orlinde 3.0.1\n\nBulk IP, password and time setup for ONVIF CCTV cameras.\n\n"
            "This will install the program to:\n" + install_dir + "\n\n"
            "A shortcut will be added to the Desktop and Start Menu.\n\nInstall now?")


SUCCESS_TEXT = ("Orlinde has been installed.\n\n"
                "Open it any time from the \"Orlinde\" icon on your Desktop.")


def ps_literal(s):
    """A PowerShell single-quoted literal: every kind of single quote mark doubled."""
    return "'" + re.sub("(['\u2018\u2019\u201a\u201b])", r"\1\1", s) + "'"


def shortcut_call(lnk, target, workdir):
    script = ("$s=(New-Object -ComObject WScript.Shell).CreateShortcut(%s);$s.TargetPath=%s;"
              "$s.WorkingDirectory=%s;$s.IconLocation=%s;$s.Description=%s;$s.Save()") % (
        ps_literal(lnk), ps_literal(target), ps_literal(workdir), ps_literal(target + ",0"),
        ps_literal("Orlinde by Veltrane"))
    return ["powershell", "-NoProfile", "-NonInteractive", "-ExecutionPolicy", "Bypass",
            "-Command", script]


def expected_values(win):
    """The eleven uninstall values, in order, as (name, type, data)."""
    size_kib = os.path.getsize(IMAGE) >> 10
    return [
        ("DisplayName", "REG_SZ", "Orlinde"),
        ("DisplayVersion", "REG_SZ", "3.0.1"),
        ("Publisher", "REG_SZ", "Veltrane"),
        ("DisplayIcon", "REG_SZ", win.app),
        ("InstallLocation", "REG_SZ", win.install_dir),
        ("UninstallString", "REG_SZ", '"%s" --uninstall' % win.uninstaller),
        ("URLInfoAbout", "REG_SZ", product_setting("ORL_VENDOR_WEB")),
        ("HelpTelephone", "REG_SZ", product_setting("ORL_VENDOR_PHONE")),
        ("NoModify", "REG_DWORD", "1"),
        ("NoRepair", "REG_DWORD", "1"),
        ("EstimatedSize", "REG_DWORD", str(size_kib)),
    ]


def expected_install_calls(win):
    """Every tool call of a successful installation, in order (explorer.exe excluded)."""
    calls = [
        ["taskkill", "/F", "/IM", "Orlinde.exe"],
        ["taskkill", "/F", "/IM", "VeltraneOrlinde.exe"],
        ["netsh", "advfirewall", "firewall", "delete", "rule", "name=Veltrane Orlinde"],
        ["reg", "delete", OLD_UNINSTALL_KEY, "/f", "/reg:64"],
        shortcut_call(win.desktop_lnk(), win.app, win.install_dir),
        shortcut_call(win.start_lnk(), win.app, win.install_dir),
        ["netsh", "advfirewall", "firewall", "delete", "rule", "name=Orlinde"],
        ["netsh", "advfirewall", "firewall", "add", "rule", "name=Orlinde", "dir=in",
         "action=allow", "program=" + win.app, "enable=yes", "profile=any"],
    ]
    for name, typ, data in expected_values(win):
        calls.append(["reg", "add", UNINSTALL_KEY, "/v", name, "/t", typ, "/d", data, "/f",
                      "/reg:64"])
    return calls

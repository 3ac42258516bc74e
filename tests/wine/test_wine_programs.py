"""The Windows executables of build-win/: what they import and carry, and how they behave
under Wine in a private network namespace (application spine, setup program without a
display). Skipped when the Windows build is absent (scripts/build-windows makes it)."""
import http.client
import json
import os
import re
import shutil
import struct
import subprocess
import time
import unittest

import winesession
from winesession import WIN_BUILD, WineSession, first_line

winesession.reexec_in_private_netns()

OBJDUMP = "x86_64-w64-mingw32-objdump"
# Windows' own DLLs that a static MinGW build may import; anything else (libstdc++-6,
# libgcc_s_seh-1, libwinpthread-1, ...) would have to ship beside the .exe.
SYSTEM_DLLS = {"advapi32.dll", "bcrypt.dll", "crypt32.dll", "gdi32.dll", "iphlpapi.dll",
               "kernel32.dll", "msvcrt.dll", "ole32.dll", "shell32.dll", "user32.dll",
               "ws2_32.dll"}
SUPPORTED_OS = ["{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}", "{1f676c76-80e1-4239-95bb-83d0f6d0da78}"]
EMPTY_JOB = {"kind": "", "running": False, "total": 0, "done": 0, "ok": 0, "failed": 0,
             "summary": ""}
session = None


def setUpModule():
    global session
    for exe in ("orlinde.exe", "orlinde-setup.exe"):
        if not os.path.exists(os.path.join(WIN_BUILD, exe)):
            raise unittest.SkipTest("no Windows build in %s (run scripts/build-windows)" % WIN_BUILD)
    session = WineSession().__enter__()


def tearDownModule():
    if session:
        session.__exit__(None, None, None)


def pe_resources(exe):
    """{(type id, name id): bytes} of the first language of every resource of a PE file."""
    with open(exe, "rb") as f:
        data = f.read()
    pe = struct.unpack_from("<I", data, 0x3C)[0]
    nsec, = struct.unpack_from("<H", data, pe + 6)
    opt_size, = struct.unpack_from("<H", data, pe + 20)
    for i in range(nsec):
        sec = pe + 24 + opt_size + 40 * i
        if data[sec:sec + 8].rstrip(b"\0") == b".rsrc":
            vaddr, _, raw = struct.unpack_from("<III", data, sec + 12)
            break
    else:
        return {}

    def entries(offset):
        named, ids = struct.unpack_from("<HH", data, raw + offset + 12)
        for k in range(named + ids):
            yield struct.unpack_from("<II", data, raw + offset + 16 + 8 * k)

    out = {}
    for type_id, names in entries(0):
        for name_id, langs in entries(names & 0x7FFFFFFF):
            _, leaf = next(entries(langs & 0x7FFFFFFF))
            rva, size = struct.unpack_from("<II", data, raw + leaf)
            out[(type_id, name_id)] = data[raw + rva - vaddr:raw + rva - vaddr + size]
    return out


def icon_group(res):
    """(pixels, bits per pixel, icon id) of every image of the first RT_GROUP_ICON."""
    group = next(v for (t, _), v in sorted(res.items()) if t == 14)
    count, = struct.unpack_from("<H", group, 4)
    out = []
    for k in range(count):
        w, _, _, _, _, bits, _, icon_id = struct.unpack_from("<BBBBHHIH", group, 6 + 14 * k)
        out.append((w or 256, bits, icon_id))
    return out


def version_record(res):
    """(file version, product version, {string name: value}) of the RT_VERSION resource."""
    data = res[(16, 1)]
    fixed = data.find(struct.pack("<I", 0xFEEF04BD))
    fms, fls, pms, pls = struct.unpack_from("<IIII", data, fixed + 8)
    dotted = lambda ms, ls: "%d.%d.%d.%d" % (ms >> 16, ms & 0xFFFF, ls >> 16, ls & 0xFFFF)
    text = data.decode("utf-16-le", "replace")
    table = text[text.find("StringFileInfo"):]
    names = ("CompanyName", "FileDescription", "FileVersion", "InternalName",
             "OriginalFilename", "ProductName", "ProductVersion")
    strings = {}
    for name in names:
        m = re.search(name + r"\x00+([^\x00]*)", table)
        if m:
            strings[name] = m.group(1)
    return dotted(fms, fls), dotted(pms, pls), strings


class Executables(unittest.TestCase):
    def test_import_only_system_dlls_and_carry_resources(self):
        for exe in ("orlinde.exe", "orlinde-setup.exe"):
            dump = subprocess.run([OBJDUMP, "-p", session.exe(exe)], capture_output=True,
                                  text=True, check=True, timeout=60).stdout
            dlls = {d.lower() for d in re.findall(r"DLL Name: (\S+)", dump)}
            self.assertIn("kernel32.dll", dlls, exe)
            self.assertLessEqual(dlls, SYSTEM_DLLS, exe)
            rsrc = dump[dump.index("The .rsrc Resource Directory section"):]
            types = set(re.findall(r"^[0-9a-f]+   Entry: ID: 0x([0-9a-f]+),", rsrc, re.M))
            # RT_ICON, RT_GROUP_ICON, RT_VERSION, RT_MANIFEST
            self.assertLessEqual({"000003", "00000e", "000010", "000018"}, types, (exe, types))

    def test_manifest_icon_and_version_record(self):
        cases = {
            "orlinde.exe": ("Orlinde", "Orlinde", "asInvoker",
                            {"FileDescription": "Orlinde", "OriginalFilename": "Orlinde.exe"}),
            "orlinde-setup.exe": ("Orlinde.Installer", "Orlinde Installer", "requireAdministrator",
                                  {"FileDescription": "Orlinde - Installer",
                                   "OriginalFilename": "Orlinde 3.0.1.exe"}),
        }
        for exe, (identity, description, level, strings) in cases.items():
            with self.subTest(exe=exe):
                res = pe_resources(session.exe(exe))
                manifest = res[(24, 1)].decode("utf-8")
                self.assertRegex(manifest, r'<assemblyIdentity name="%s" version="2\.0\.0\.0" '
                                           r'type="win32"/>' % re.escape(identity))
                self.assertIn("<description>%s</description>" % description, manifest)
                self.assertIn('level="%s" uiAccess="false"' % level, manifest)
                self.assertEqual(re.findall(r'supportedOS Id="([^"]+)"', manifest), SUPPORTED_OS)

                images = icon_group(res)
                self.assertEqual([(px, bits) for px, bits, _ in images],
                                 [(16, 32), (24, 32), (32, 32), (48, 32), (64, 32), (128, 32),
                                  (256, 32)])
                for _, _, icon_id in images:
                    self.assertIn((3, icon_id), res)

                file_version, product_version, values = version_record(res)
                self.assertEqual((file_version, product_version), ("3.0.1.0", "3.0.1.0"))
                expected = {"CompanyName": "Veltrane", "FileVersion": "3.0.1",
                            "ProductVersion": "3.0.1", "ProductName": "Orlinde",
                            "InternalName": "Orlinde", **strings}
                self.assertEqual({k: values.get(k) for k in expected}, expected)

    def test_setup_carries_this_application(self):
        with open(session.exe("orlinde.exe"), "rb") as f:
            app = f.read()
        with open(session.exe("orlinde-setup.exe"), "rb") as f:
            setup = f.read()
        self.assertTrue(app in setup, "orlinde-setup.exe does not carry build-win/orlinde.exe")


class Application(unittest.TestCase):
    """orlinde.exe under Wine: the spine of its HTTP API, in a namespace with one
    private adapter (a veth pair) besides loopback."""

    @classmethod
    def setUpClass(cls):
        ip = lambda *a: subprocess.run(["ip"] + list(a), check=True)
        ip("link", "add", "orlw0", "type", "veth", "peer", "name", "orlw1")
        ip("addr", "add", "192.168.77.10/24", "dev", "orlw0")
        ip("link", "set", "orlw0", "up")
        ip("link", "set", "orlw1", "up")
        cls.proc, cls.out = session.start([session.exe("orlinde.exe")],
                                          env={"ORL_NO_BROWSER": "1"})
        cls.line = first_line(cls.out, cls.proc, timeout=60)
        m = re.match(r"^http://127\.0\.0\.1:(\d+)/\?t=([0-9a-f]{32})$", cls.line)
        assert m, "URL line: %r" % cls.line
        cls.port, cls.token = int(m.group(1)), m.group(2)

    @classmethod
    def tearDownClass(cls):
        if cls.proc.poll() is None:
            cls.proc.kill()
        cls.proc.wait()
        subprocess.run(["ip", "link", "del", "orlw0"], check=False)

    def request(self, method, path, body=None, token=True):
        conn = http.client.HTTPConnection("127.0.0.1", self.port, timeout=20)
        conn.request(method, path, body=body, headers={"X-Token": self.token} if token else {})
        resp = conn.getresponse()
        data = resp.read()
        conn.close()
        return resp.status, dict((k.lower(), v) for k, v in resp.getheaders()), data

    def test_1_guard_page_and_state(self):
        for path in ("/api/state", "/api/export.csv", "/api/bye"):
            self.assertEqual(self.request("GET", path, token=False)[::2], (403, b"forbidden\n"))
        st, hdrs, page = self.request("GET", "/", token=False)
        self.assertEqual(st, 200)
        self.assertTrue(hdrs["content-type"].startswith("text/html"))
        self.assertIn(b"Orlinde", page)
        st, hdrs, body = self.request("GET", "/api/state?t=" + self.token, token=False)
        self.assertEqual((st, hdrs["content-type"]), (200, "application/json"))
        self.assertEqual(json.loads(body), {"cameras": [], "job": EMPTY_JOB,
                                            "pc": [{"ip": "192.168.77.10", "mask": "255.255.255.0"}],
                                            "version": "3.0.1"})

    def test_2_csv_export(self):
        st, hdrs, body = self.request("GET", "/api/export.csv")
        self.assertEqual((st, hdrs["content-type"]), (200, "text/csv; charset=utf-8"))
        self.assertRegex(hdrs["content-disposition"],
                         r'^attachment; filename="cameras-\d{4}-\d\d-\d\d-\d{4}\.csv"$')
        self.assertEqual(body, b"\xef\xbb\xbfNo,IP Address,Previous IP,Make,Model,Serial Number,"
                               b"MAC Address,Firmware,Status\n")


class Lifetime(unittest.TestCase):
    """orlinde.exe with a stand-in Edge: argv_echo.exe placed as msedge.exe under the
    prefix's program-files folder, recording its arguments and staying open a while."""

    FIXED_ARGS = ["--window-size=1320,860", "--no-first-run", "--no-default-browser-check",
           "--disable-features=Translate"]

    def setUp(self):
        self.edge_root = os.path.join(session.prefix, "drive_c", "Program Files", "Microsoft")
        edge_dir = os.path.join(self.edge_root, "Edge", "Application")
        os.makedirs(edge_dir, exist_ok=True)
        shutil.copy(os.path.join(WIN_BUILD, "tests", "wine", "argv_echo.exe"),
                    os.path.join(edge_dir, "msedge.exe"))
        self.record = os.path.join(session.scratch.name, "edge-args.txt")
        if os.path.exists(self.record):
            os.remove(self.record)

    def tearDown(self):
        shutil.rmtree(self.edge_root, ignore_errors=True)

    def start(self, window_ms):
        env = {"ORL_NO_BROWSER": "", "ORL_ECHO_FILE": session.windows_path(self.record),
               "ORL_ECHO_SLEEP_MS": str(window_ms)}
        proc, out = session.start([session.exe("orlinde.exe")], env=env)
        self.addCleanup(lambda: proc.poll() is None and proc.kill())
        line = first_line(out, proc, timeout=60)
        m = re.match(r"^http://127\.0\.0\.1:(\d+)/\?t=([0-9a-f]{32})$", line)
        self.assertTrue(m, line)
        deadline = time.monotonic() + 30
        while not os.path.exists(self.record) and time.monotonic() < deadline:
            time.sleep(0.1)
        with open(self.record, encoding="utf-8") as f:
            args = f.read().splitlines()
        self.assertTrue(args and args[0].lower().endswith("\\microsoft\\edge\\application\\msedge.exe"),
                        args)
        self.assertEqual(args[1], "--app=" + line)
        # Directly under the user's temporary folder (Wine's is C:\users\<user>\Temp).
        self.assertRegex(args[2], r"^--user-data-dir=C:\\users\\[^\\]+\\(AppData\\Local\\)?Temp"
                                  r"\\Orlinde-\d+$")
        self.assertEqual(args[3:], self.FIXED_ARGS)
        profile = session.unix_path(args[2][len("--user-data-dir="):])
        return proc, int(m.group(1)), m.group(2), profile

    def test_closing_the_window_ends_the_application_and_removes_the_profile(self):
        proc, _, _, profile = self.start(6000)
        opened = time.monotonic()
        self.assertEqual(proc.wait(timeout=60), 0)
        self.assertGreater(time.monotonic() - opened, 3)
        self.assertFalse(os.path.exists(profile))

    def test_short_window_leaves_the_watchdog_which_bye_fires(self):
        proc, port, token, profile = self.start(0)
        time.sleep(6)  # past the short-window threshold: still serving
        self.assertIsNone(proc.poll())
        self.assertTrue(os.path.isdir(os.path.join(profile, "Default")))
        conn = http.client.HTTPConnection("127.0.0.1", port, timeout=20)
        conn.request("POST", "/api/bye", headers={"X-Token": token})
        self.assertEqual(conn.getresponse().status, 204)
        conn.close()
        bye_at = time.monotonic()
        self.assertEqual(proc.wait(timeout=40), 0)
        self.assertLess(time.monotonic() - bye_at, 25)


class SetupProgram(unittest.TestCase):
    def test_uninstall_without_display_changes_nothing(self):
        # Without a display MessageBoxW fails, which counts as any answer but Yes.
        folder = os.path.join(session.prefix, "drive_c", "Program Files", "Orlinde")
        for argv in (["--UnInstall"], ["x", "--uninstall"]):
            rc, out, err = session.run([session.exe("orlinde-setup.exe")] + argv, timeout=120)
            self.assertEqual(rc, 0, (argv, out, err))
        self.assertFalse(os.path.exists(folder))

    def test_install_question_without_display_is_no(self):
        rc, _, err = session.run([session.exe("orlinde-setup.exe")], timeout=120)
        self.assertEqual(rc, 0, err)
        self.assertFalse(os.path.exists(
            os.path.join(session.prefix, "drive_c", "Program Files", "Orlinde")))


if __name__ == "__main__":
    unittest.main()

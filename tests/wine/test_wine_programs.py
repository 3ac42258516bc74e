"""The Windows executables of build-win/: what they import and carry, and how they behave
under Wine in a private network namespace (application spine, setup program without a
display). Skipped when the Windows build is absent (scripts/build-windows makes it)."""
import http.client
import json
import os
import re
import subprocess
import time
import unittest

import winesession
from winesession import WIN_BUILD, WineSession, first_line

winesession.reexec_in_private_netns()

OBJDUMP = "x86_64-w64-mingw32-objdump"
WINDRES = "x86_64-w64-mingw32-windres"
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


def resources_rc(exe):
    """The executable's resources decompiled to resource-script text."""
    out = os.path.join(session.scratch.name, os.path.basename(exe) + ".rc")
    subprocess.run([WINDRES, "-i", exe, "-O", "rc", "-o", out], check=True, timeout=60)
    with open(out, encoding="latin-1") as f:
        return f.read()


def manifest_of(exe):
    """The RT_MANIFEST resource's XML, read from the PE file's resource section."""
    with open(exe, "rb") as f:
        data = f.read()
    start = data.find(b"<?xml")
    while start >= 0:
        end = data.find(b"</assembly>", start)
        text = data[start:end + len(b"</assembly>")].decode("utf-8", "replace")
        if end >= 0 and "assemblyIdentity" in text:
            return text
        start = data.find(b"<?xml", start + 1)
    return ""


class Executables(unittest.TestCase):
    def test_import_only_system_dlls(self):
        for exe in ("orlinde.exe", "orlinde-setup.exe"):
            dump = subprocess.run([OBJDUMP, "-p", session.exe(exe)], capture_output=True,
                                  text=True, check=True, timeout=60).stdout
            dlls = {d.lower() for d in re.findall(r"DLL Name: (\S+)", dump)}
            self.assertIn("kernel32.dll", dlls, exe)
            self.assertLessEqual(dlls, SYSTEM_DLLS, exe)
            self.assertIn("The .rsrc Resource Directory section", dump, exe)
            types = set(re.findall(r"^ Type: (\S+)", dump, re.M))
            # RT_ICON, RT_GROUP_ICON, RT_VERSION, RT_MANIFEST
            self.assertLessEqual({"3", "14", "16", "24"}, types, (exe, types))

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
                manifest = manifest_of(session.exe(exe))
                self.assertRegex(manifest, r'<assemblyIdentity name="%s" version="2\.0\.0\.0" '
                                           r'type="win32"/>' % re.escape(identity))
                self.assertIn("<description>%s</description>" % description, manifest)
                self.assertIn('level="%s" uiAccess="false"' % level, manifest)
                self.assertEqual(re.findall(r'supportedOS Id="([^"]+)"', manifest), SUPPORTED_OS)

                rc = resources_rc(session.exe(exe))
                self.assertRegex(rc, r"FILEVERSION 3, ?0, ?1, ?0")
                self.assertRegex(rc, r"PRODUCTVERSION 3, ?0, ?1, ?0")
                values = dict(re.findall(r'VALUE "(\w+)", "([^"]*)"', rc))
                expected = {"CompanyName": "Veltrane", "FileVersion": "3.0.1",
                            "ProductVersion": "3.0.1", "ProductName": "Orlinde",
                            "InternalName": "Orlinde", **strings}
                self.assertEqual({k: values.get(k, "").rstrip("\\0") for k in expected}, expected)
                sizes = icon_sizes(session.exe(exe))
                self.assertEqual(sizes, [(16, 32), (24, 32), (32, 32), (48, 32), (64, 32),
                                         (128, 32), (256, 32)])

    def test_setup_carries_this_application(self):
        with open(session.exe("orlinde.exe"), "rb") as f:
            app = f.read()
        with open(session.exe("orlinde-setup.exe"), "rb") as f:
            setup = f.read()
        self.assertIn(app, setup)


def icon_sizes(exe):
    """(pixels, bits per pixel) of every image of the first RT_GROUP_ICON resource."""
    import struct
    with open(exe, "rb") as f:
        data = f.read()
    pe = struct.unpack_from("<I", data, 0x3C)[0]
    nsec = struct.unpack_from("<H", data, pe + 6)[0]
    opt_size = struct.unpack_from("<H", data, pe + 20)[0]
    sections = pe + 24 + opt_size
    for i in range(nsec):
        s = sections + 40 * i
        if data[s:s + 8].rstrip(b"\0") == b".rsrc":
            vaddr, _, raw = struct.unpack_from("<III", data, s + 12)
            break
    else:
        return []

    def entries(offset):
        named, ids = struct.unpack_from("<HH", data, raw + offset + 12)
        for k in range(named + ids):
            name, target = struct.unpack_from("<II", data, raw + offset + 16 + 8 * k)
            yield name, target

    for type_id, target in entries(0):
        if type_id != 14:
            continue
        _, names = next(entries(target & 0x7FFFFFFF))
        _, leaf = next(entries(names & 0x7FFFFFFF))
        rva, size = struct.unpack_from("<II", data, raw + leaf)
        group = data[raw + rva - vaddr: raw + rva - vaddr + size]
        count = struct.unpack_from("<H", group, 4)[0]
        out = []
        for k in range(count):
            w, _, _, _, _, bits = struct.unpack_from("<BBBBHH", group, 6 + 14 * k)
            out.append((w or 256, bits))
        return sorted(out)
    return []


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

    def test_3_bye_ends_the_process(self):
        self.assertEqual(self.request("POST", "/api/bye")[0], 204)
        bye_at = time.monotonic()
        self.assertEqual(self.proc.wait(timeout=40), 0)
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

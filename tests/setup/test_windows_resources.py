"""The cross-built orlinde-setup.exe of scripts/build-windows (build-win, or
ORL_WIN_BUILD): a Windows GUI program that carries its manifest, its icon group and its
version record."""

import os
import shutil
import struct
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from fake_windows import SRC, product_setting  # noqa: E402

FULL_EXE = os.path.join(os.environ.get("ORL_WIN_BUILD", os.path.join(SRC, "build-win")),
                        "orlinde-setup.exe")
RT_ICON, RT_GROUP_ICON, RT_VERSION, RT_MANIFEST = 3, 14, 16, 24


def pe_resources(data):
    """{type id: {name id: bytes}} of a PE32+ image (first language of each)."""
    pe = struct.unpack_from("<I", data, 0x3C)[0]
    assert data[pe:pe + 4] == b"PE\0\0"
    nsections, = struct.unpack_from("<H", data, pe + 6)
    opt_size, = struct.unpack_from("<H", data, pe + 20)
    opt = pe + 24
    assert struct.unpack_from("<H", data, opt)[0] == 0x20B, "not PE32+"
    subsystem, = struct.unpack_from("<H", data, opt + 68)
    rsrc_rva, _ = struct.unpack_from("<II", data, opt + 112 + 8 * 2)
    sections = []
    for i in range(nsections):
        _, vsize, va, rawsize, rawptr = struct.unpack_from("<8sIIII", data, opt + opt_size + 40 * i)
        sections.append((va, max(vsize, rawsize), rawptr))

    def offset(rva):
        for va, size, raw in sections:
            if va <= rva < va + size:
                return raw + rva - va
        raise ValueError("rva %#x outside the sections" % rva)

    base = offset(rsrc_rva)

    def directory(off):
        named, ids = struct.unpack_from("<HH", data, base + off + 12)
        for i in range(named + ids):
            name, target = struct.unpack_from("<II", data, base + off + 16 + 8 * i)
            yield name, target

    def leaf(target):
        while target & 0x80000000:  # descend to the first language
            target = next(directory(target & 0x7FFFFFFF))[1]
        rva, size = struct.unpack_from("<II", data, base + target)
        return data[offset(rva):offset(rva) + size]

    resources = {}
    for rtype, sub in directory(0):
        resources[rtype] = {name: leaf(t) for name, t in directory(sub & 0x7FFFFFFF)}
    return subsystem, resources


def version_blocks(buf, off=0):
    """A VS_VERSIONINFO tree as (key, value, children)."""
    length, value_len, vtype = struct.unpack_from("<HHH", buf, off)
    end = buf.index(b"\0\0", off + 6)
    while (end - off - 6) % 2:
        end = buf.index(b"\0\0", end + 1)
    key = buf[off + 6:end].decode("utf-16-le")
    pos = (end + 2 + 3) & ~3
    value_bytes = value_len * 2 if vtype == 1 else value_len
    value = buf[pos:pos + value_bytes]
    if vtype == 1:
        value = value.decode("utf-16-le").rstrip("\0")
    children, child = [], (pos + value_bytes + 3) & ~3
    while child < off + length:
        node = version_blocks(buf, child)
        children.append(node)
        child = (child + struct.unpack_from("<H", buf, child)[0] + 3) & ~3
    return key, value, children


class WindowsResourcesTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.exes = [e for e in (FULL_EXE,) if os.path.exists(e)]
        if not cls.exes:
            if shutil.which("x86_64-w64-mingw32-g++-posix"):
                raise AssertionError("MinGW-w64 is installed but %s was not built" % FULL_EXE)
            raise unittest.SkipTest("no MinGW-w64 cross compiler, so no Windows build")
        cls.images = {}
        for exe in cls.exes:
            with open(exe, "rb") as f:
                cls.images[exe] = pe_resources(f.read())

    def each(self):
        """(exe, subsystem, resources) of every Windows build."""
        return [(exe, *parsed) for exe, parsed in self.images.items()]

    def test_gui_program(self):
        for exe, subsystem, _ in self.each():
            with self.subTest(exe=exe):
                self.assertEqual(subsystem, 2)  # IMAGE_SUBSYSTEM_WINDOWS_GUI: no console

    def test_manifest_asks_for_administrator_rights(self):
        for exe, _, res in self.each():
            with self.subTest(exe=exe):
                self.check_manifest(res[RT_MANIFEST][1].decode("utf-8"))

    def check_manifest(self, manifest):
        for text in ('name="Orlinde.Installer" version="2.0.0.0" type="win32"',
                     "<description>Orlinde Installer</description>",
                     'level="requireAdministrator" uiAccess="false"',
                     '<supportedOS Id="{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}"/>',
                     '<supportedOS Id="{1f676c76-80e1-4239-95bb-83d0f6d0da78}"/>'):
            self.assertIn(text, manifest)

    def test_icon_group(self):
        for exe, _, res in self.each():
            with self.subTest(exe=exe):
                self.check_icon_group(res)

    def check_icon_group(self, res):
        (group,) = res[RT_GROUP_ICON].values()
        reserved, kind, count = struct.unpack_from("<HHH", group)
        self.assertEqual((reserved, kind), (0, 1))
        sizes = []
        for i in range(count):
            w, h, _, _, _, bits, size, icon_id = struct.unpack_from("<BBBBHHIH", group, 6 + 14 * i)
            sizes.append(w or 256)
            self.assertEqual((w, bits), (h, 32))
            self.assertEqual(len(res[RT_ICON][icon_id]), size)
        self.assertEqual(sorted(sizes), [16, 24, 32, 48, 64, 128, 256])

    def test_version_record(self):
        for exe, _, res in self.each():
            with self.subTest(exe=exe):
                self.check_version_record(res)

    def check_version_record(self, res):
        key, fixed, children = version_blocks(res[RT_VERSION][1])
        self.assertEqual(key, "VS_VERSION_INFO")
        sig, _, file_ms, file_ls, prod_ms, prod_ls = struct.unpack_from("<IIIIII", fixed)
        self.assertEqual(sig, 0xFEEF04BD)
        self.assertEqual((file_ms, file_ls, prod_ms, prod_ls), (3 << 16, 1 << 16) * 2)
        strings = {}
        for k, _, tables in children:
            if k == "StringFileInfo":
                for _, _, entries in tables:
                    strings.update({name: value for name, value, _ in entries})
        version = product_setting("ORL_PRODUCT_VERSION")
        self.assertEqual(version, "3.0.1")
        self.assertEqual(strings, {
            "CompanyName": "Veltrane", "FileDescription": "Orlinde - Installer",
            "FileVersion": version, "ProductVersion": version, "ProductName": "Orlinde",
            "InternalName": "Orlinde", "OriginalFilename": "Orlinde 3.0.1.exe"})


if __name__ == "__main__":
    unittest.main()

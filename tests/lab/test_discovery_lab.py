"""The combined discovery and the SADP commands against simulated camera LANs.

tests/tools/discover_probe runs DiscoverAll (and the camera-list merge) or one SADP
command in the PC namespace of the two-LAN topology (topologies.TwoLanPC); camsim's
state file shows what each command did to the camera."""

import ipaddress
import json
import tempfile
import unittest

from lab import Lab, build_path
from topologies import PC_ADDRS, TwoLanPC, hik, mixed_fleets

PROBE = build_path("tests", "tools", "discover_probe")
WINDOW_MS = 2000


def ipnum(ip):
    try:
        return int(ipaddress.IPv4Address(ip))
    except ValueError:
        return 0


def answers(cam):
    if "answers" in cam:
        return set(cam["answers"])
    if cam["family"] == "hik":
        return {"sadp", "wsd"} if cam.get("activated", True) else {"sadp"}
    if cam["family"] == "dahua":
        return {"dhip", "wsd"} if cam.get("activated", True) else {"dhip"}
    return {"wsd"}


def xaddr(cam):
    port = "" if cam["http_port"] == 80 else ":%d" % cam["http_port"]
    return "http://%s%s/onvif/device_service" % (cam["ip"], port)


def wsd_scopes(cam):
    if "wsd_scopes" in cam:
        return cam["wsd_scopes"]
    return {"hik": ["mac"], "dahua": [], "onvif": ["manufacturer"]}[cam["family"]]


def expected_records(cam, via):
    """The Found records one camera must give, by protocol, as discover_probe prints them."""
    mac = cam["mac"].upper()
    activated = "yes" if cam.get("activated", True) else "no"
    vendor = dict(ip=cam["ip"], xaddr="", epr="", model=cam["model"], via="",
                  activated=activated, serial=cam["serial"], firmware=cam["firmware"],
                  mask=cam["mask"], gateway=cam["gateway"], http_port=cam["http_port"])
    out = {}
    if "sadp" in answers(cam):
        out["hik"] = dict(vendor, proto="hik", mac=mac, name="",
                          maker=cam.get("_sadp_maker", "Hikvision"),
                          cmd_port=cam["command_port"])
    if "dhip" in answers(cam):
        out["dahua"] = dict(vendor, proto="dahua", mac=mac, name=cam["name"],
                            maker=cam.get("_dhip_maker", "Dahua"), cmd_port=0)
    if "wsd" in answers(cam):
        plain = {"hik": "Hikvision", "dahua": "Dahua"}.get(cam["family"], cam.get("vendor", ""))
        out["onvif"] = dict(ip=cam["ip"], xaddr=xaddr(cam), epr=None,
                            maker=cam.get("_wsd_maker", plain), model=cam["model"],
                            name=cam["name"], mac=mac if "mac" in wsd_scopes(cam) else "",
                            via=via, proto="onvif", activated="", serial="", firmware="",
                            mask="", gateway="", http_port=0, cmd_port=0)
    return out


def expected_row(recs):
    """The camera row that the records of one camera merge into (vendor records first,
    SADP before DHIP, then WS-Discovery)."""
    order = [recs[p] for p in ("hik", "dahua", "onvif") if p in recs]
    first = order[0]
    row = dict(ip=first["ip"], xaddr=first["xaddr"], old_ip="", state="found",
               status="Found", manual=False, proto="", activated="", http_port=0)
    for key in ("maker", "model", "name", "mac", "serial", "firmware"):
        row[key] = next((r[key] for r in order if r[key]), "")
    for r in order:
        if r["proto"] != "onvif" or not row["proto"]:
            row["proto"] = r["proto"]
        if r["activated"]:
            row["activated"] = r["activated"]
        if r["http_port"] > 0:
            row["http_port"] = r["http_port"]
    if "onvif" in recs:
        row["xaddr"] = recs["onvif"]["xaddr"]
    elif not row["xaddr"]:
        row["xaddr"] = xaddr(dict(ip=row["ip"], http_port=row["http_port"] or 80))
    return row


def freeze(d):
    return tuple(sorted((k, v) for k, v in d.items()))


class DiscoverAllFleet(unittest.TestCase):
    """One DiscoverAll over the 60-camera fleet on both PC networks, merged with upsert."""

    @classmethod
    def setUpClass(cls):
        cls.lab = Lab()
        cls.addClassCleanup(cls.lab.close)
        cls.tmp = tempfile.TemporaryDirectory()
        cls.addClassCleanup(cls.tmp.cleanup)
        cls.fleets = mixed_fleets()
        cls.net = TwoLanPC(cls.lab, cls.tmp.name, cls.fleets)
        cls.out = cls.net.run_json([PROBE, "discover", str(WINDOW_MS), "--merge"])
        cls.expected = []  # (camera, {proto: record})
        for via, fleet in zip(PC_ADDRS, cls.fleets):
            for cam in fleet["cameras"]:
                cls.expected.append((cam, expected_records(cam, via)))

    def test_records_are_exactly_those_of_the_fleet(self):
        found = self.out["found"]
        # The endpoint reference is camsim's uuid ending in the camera's MAC; everything
        # else is compared field by field.
        wsd_cams = {c["ip"]: c for c, recs in self.expected if "onvif" in recs}
        for r in found:
            if r["proto"] == "onvif":
                hexmac = wsd_cams[r["ip"]]["mac"].replace(":", "")
                self.assertRegex(r["epr"], r"^urn:uuid:[0-9a-f]{8}-[0-9a-f]{4}-11b3-819e-%s$" % hexmac)
        got = sorted(freeze(dict(r, epr=None) if r["proto"] == "onvif" else r) for r in found)
        want = sorted(freeze(rec) for _, recs in self.expected for rec in recs.values())
        missing = [dict(w) for w in want if w not in got]
        extra = [dict(g) for g in got if g not in want]
        self.assertEqual((missing, extra), ([], []))
        self.assertEqual(len(found), len(want))

    def test_order_vendor_by_address_sadp_first_then_onvif(self):
        found = self.out["found"]
        protos = [r["proto"] for r in found]
        first_onvif = protos.index("onvif")
        vendor, wsd = found[:first_onvif], found[first_onvif:]
        self.assertTrue(all(r["proto"] == "onvif" for r in wsd))
        keys = [(ipnum(r["ip"]), r["proto"] != "hik") for r in vendor]
        self.assertEqual(keys, sorted(keys), "vendor records by address, SADP before DHIP")
        self.assertEqual([r["ip"] for r in wsd], sorted((r["ip"] for r in wsd), key=ipnum))
        # 192.168.1.9 sorts before 192.168.1.10 (numeric, not text order), and ONVIF
        # records come after every vendor record even with lower addresses.
        self.assertLess([r["ip"] for r in wsd].index("192.168.1.9"),
                        [r["ip"] for r in wsd].index("192.168.1.40"))
        self.assertLess(ipnum(wsd[0]["ip"]), ipnum(vendor[-1]["ip"]))

    def test_merge_gives_one_row_per_camera(self):
        rows = self.out["rows"]
        self.assertEqual(len(rows), 60)
        self.assertEqual(sorted(r["id"] for r in rows), list(range(1, 61)))
        self.assertEqual([r["ip"] for r in rows], sorted((r["ip"] for r in rows), key=ipnum))
        by_key = {}
        for r in rows:
            by_key[r["mac"] or r["ip"]] = {k: v for k, v in r.items() if k != "id"}
        want = {}
        for cam, recs in self.expected:
            row = expected_row(recs)
            want[row["mac"] or row["ip"]] = row
        self.assertEqual(len(by_key), 60)
        for key in sorted(want):
            with self.subTest(camera=key):
                self.assertEqual(by_key.get(key), want[key])
        # Cameras sharing the factory address on both LANs stay apart, told by MAC.
        shared = [r for r in rows if r["ip"] == "192.168.1.64"]
        self.assertEqual(len(shared), 9)
        self.assertEqual(len({r["mac"] for r in shared}), 9)
        self.assertEqual({r["activated"] for r in shared}, {"no"})


class SadpCommands(unittest.TestCase):
    """SadpActivate / SadpSetNetwork / SadpReboot against camsim on both PC networks."""

    # LAN 1: 0 and 1 factory-new on one address (0 answers the group); 2 activated,
    # locks after 2 failures; LAN 2: 0 factory-new in the PC's second network.
    LAN1 = [hik(0, "192.168.1.64", activated=False, reply="group"),
            hik(1, "192.168.1.64", activated=False),
            hik(2, "192.168.1.70", password="Start#2024", lockout_threshold=2, reply="group")]
    LAN2 = [hik(3, "10.0.5.64", activated=False)]

    @classmethod
    def setUpClass(cls):
        cls.lab = Lab()
        cls.addClassCleanup(cls.lab.close)
        cls.tmp = tempfile.TemporaryDirectory()
        cls.addClassCleanup(cls.tmp.cleanup)
        defaults = {"reply_delay_ms": 0, "reboot_seconds": 1, "move_delay_ms": 200}
        cls.net = TwoLanPC(cls.lab, cls.tmp.name, [{"defaults": defaults, "cameras": cls.LAN1},
                                                   {"defaults": defaults, "cameras": cls.LAN2}])
        cls.lan1, cls.lan2 = cls.net.lans

    def cmd(self, *args):
        out = self.net.run_json([PROBE, *args])
        self.assertLess(out["wall_ms"], 3000, "an answered command ends at the first reply")
        return out.get("error", "ok")

    def test_activate(self):
        mac = self.LAN1[1]["mac"]
        # A weak password is refused; the MAC may come in upper case with colons.
        self.assertEqual(self.cmd("activate", mac.upper(), "abc"),
                         "camera rejected the password as too weak")
        self.assertFalse(self.lan1.state()[1]["activated"])
        # The password travels XML-escaped and arrives as typed.
        password = "Pa&<>\"'ss2024"
        self.assertEqual(self.cmd("activate", mac.replace(":", "-"), password), "ok")
        s = self.lan1.wait_state(1, lambda s: s["activated"])
        self.assertEqual(s["password"], password)
        self.assertFalse(self.lan1.state()[0]["activated"], "only the addressed MAC activates")
        self.assertEqual(self.cmd("activate", mac, password), "camera answered: hasactivated")
        # A camera behind the PC's second network, and one answering the group.
        self.assertEqual(self.cmd("activate", self.LAN2[0]["mac"], "Second#2024"), "ok")
        self.lan2.wait_state(0, lambda s: s["activated"] and s["password"] == "Second#2024")
        self.assertEqual(self.cmd("reboot", self.LAN1[0]["mac"], "Any#2024x"),
                         "camera answered: notactivated")

    def test_update_and_reboot(self):
        mac = self.LAN1[2]["mac"]
        self.assertEqual(self.cmd("setnet", mac, "0", "Wrong#2024", "192.168.1.71",
                                  "255.255.255.0", "192.168.1.254"), "wrong password")
        self.assertEqual(self.lan1.state()[2]["ip"], "192.168.1.70")
        self.assertEqual(self.cmd("setnet", mac, "0", "Start#2024", "192.168.1.71",
                                  "255.255.0.0", "192.168.1.254"), "ok")
        s = self.lan1.wait_state(2, lambda s: s["ip"] == "192.168.1.71" and s["up"])
        self.assertEqual((s["mask"], s["gateway"]), ("255.255.0.0", "192.168.1.254"))

        self.assertEqual(self.cmd("reboot", mac, "Wrong#2024"), "wrong password")
        self.assertEqual(self.cmd("reboot", mac, "Start#2024"), "ok")
        s = self.lan1.wait_state(2, lambda s: s["reboots"] == 1 and s["up"])
        # Two failed logins in a row lock the account (threshold 2); then even the
        # right password is refused.
        locked = "camera is locked after failed logins – wait 30 minutes or reboot it"
        self.assertEqual(self.cmd("reboot", mac, "Wrong#2024"), "wrong password")
        self.assertEqual(self.cmd("reboot", mac, "Wrong#2024"), locked)
        self.assertEqual(self.cmd("reboot", mac, "Start#2024"), locked)
        self.assertTrue(self.lan1.state()[2]["locked"])
        self.assertEqual(self.lan1.state()[2]["reboots"], 1)

    def test_no_adapter_fails_at_once(self):
        bare = self.lab.host("bare")
        for args in (["activate", "58:50:ed:00:00:01", "Start#2024"],
                     ["setnet", "58:50:ed:00:00:01", "0", "x", "1.2.3.4", "255.0.0.0", "1.2.3.1"],
                     ["reboot", "58:50:ed:00:00:01", "x"]):
            with self.subTest(command=args[0]):
                out = json.loads(self.lab.run(bare, [PROBE, *args]).stdout)
                self.assertEqual(out["error"], "no reply from the camera (SADP)")
                self.assertLess(out["wall_ms"], 200)


if __name__ == "__main__":
    unittest.main()

"""orlinde.exe under Wine in the lab: the Windows application finds and configures
simulated cameras exactly as the Linux build does.

One lab (tests/e2e/jobslab.py): the "pc" namespace and camsim (the Linux simulator) on
the camera LAN. The Linux build/orlinde runs first as the reference: one scan and one
apply (activate, new addresses, clock sync, reboot) on a small mixed fleet. Then camsim
starts over with the same fleet and orlinde.exe runs under Wine inside the pc namespace
(its wineserver too, so Winsock sees the lab's adapter) and does the same. The camera
list, the job and what camsim says each camera took must match the Linux run; both runs
are also checked against the plan itself.

Skipped when build-win/orlinde.exe or the Linux build (camsim, orlinde) is absent."""
import os
import sys
import time
import unittest

import winesession
from winesession import WIN_BUILD, WineSession, first_line

winesession.reexec_in_private_netns()

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "e2e"))
from appproc import URL_LINE  # noqa: E402
from jobslab import CameraLab, NsApp  # noqa: E402
from lab import build_path  # noqa: E402
from test_apply import (GATEWAY, PC_TZ, SYNCED_ZONE, find_ids, norm_mac,  # noqa: E402
                        number_ips)

PASSWORD = "Install#2024"
# name -> fleet entry: Hikvision and Dahua cameras factory-new at their factory addresses
# and in service in another subnet (moved by SADP / DHIP), an activated Hikvision that
# also answers WS-Discovery, ONVIF-only cameras new (open) and in service.
CAMS = {
    "hik_new": {"family": "hik", "mac": "58:50:ed:30:00:01", "ip": "192.168.1.64",
                "activated": False},
    "hik": {"family": "hik", "mac": "58:50:ed:30:00:02", "ip": "192.168.1.70"},
    "hik_far": {"family": "hik", "mac": "58:50:ed:30:00:03", "ip": "10.1.1.64",
                "gateway": "10.1.1.1"},
    "dahua_new": {"family": "dahua", "mac": "08:ed:ed:30:00:01", "ip": "192.168.1.108",
                  "activated": False},
    "dahua_far": {"family": "dahua", "mac": "08:ed:ed:30:00:02", "ip": "10.2.2.108",
                  "gateway": "10.2.2.1"},
    "onvif_new": {"family": "onvif", "mac": "48:ea:63:30:00:01", "ip": "192.168.1.30",
                  "activated": False, "onvif_open_uninitialised": True},
    "onvif": {"family": "onvif", "mac": "48:ea:63:30:00:02", "ip": "192.168.1.31"},
}
for _cam in CAMS.values():
    if _cam["family"] == "dahua":  # set up in the PC's zone: the clock sync sends no zone
        _cam["time_zone"] = PC_TZ
FLEET = {"defaults": {"gateway": GATEWAY, "password": PASSWORD, "reply_delay_ms": 0,
                      "clock_offset": -3600, "move_delay_ms": 300, "reboot_seconds": 2},
         "cameras": list(CAMS.values())}

# Discovery results: SADP / DHIP for each vendor camera, WS-Discovery for the activated
# vendor cameras and the ONVIF ones.
SCAN_SUMMARY = "Found 10 camera(s)."
APPLY_SUMMARY = "Done: 7 succeeded, 0 failed."
# What camsim's state may differ in between two equal runs.
SIM_VOLATILE = ("clock_offset", "http_requests", "http_max_active")


class WineApp(NsApp):
    """orlinde.exe started by a Wine session in the session's namespace; requests go
    into that namespace as NsApp's do."""

    def __init__(self, session, env):
        self.ns = session.netns
        self.proc, out = session.start([session.exe("orlinde.exe")], env=env)
        self.line = first_line(out, self.proc, timeout=90)
        m = URL_LINE.match(self.line)
        self.port, self.token = (int(m.group(1)), m.group(2)) if m else (None, None)

    def kill(self):
        if self.proc.poll() is None:
            self.proc.kill()
        self.proc.wait()


def day(cl, app):
    """One scan, then one apply of every listed camera; returns what both left: the scan's
    and the apply's /api/state, the new addresses by camera name and camsim's cameras by
    MAC once every camera is back from its reboot."""
    status, body = app.post("/api/scan", {"clear": True})
    assert (status, body) == (200, {"ok": True}), (status, body)
    scanned = app.wait_job(90)
    rows = scanned["cameras"]
    ids = {r["id"] for r in rows}
    new_ips = number_ips(rows, ids, "192.168.1.101", GATEWAY)
    plan = {"items": [{"id": r["id"], "new_ip": new_ips[r["id"]]} for r in rows],
            "creds": {"user": "admin", "pass": PASSWORD}, "init_user": True,
            "change_pass": False, "new_pass": "", "set_ip": True, "mask": "255.255.255.0",
            "gateway": GATEWAY, "dns": "", "sync_time": True, "tz": PC_TZ, "reboot": True}
    status, body = app.post("/api/apply", plan)
    assert (status, body) == (200, {"ok": True}), (status, body)
    applied = app.wait_job(150)
    new_ips = {name: new_ips[i] for name, i in find_ids(rows, CAMS).items()}
    return {"scan": scanned, "apply": applied, "new_ips": new_ips, "sim": back_up(cl, 30)}


def back_up(cl, seconds):
    """camsim's cameras by MAC once every one is up after a reboot (or the time is up)."""
    end = time.monotonic() + seconds
    while True:
        cams = {norm_mac(c["mac"]): c for c in cl.sim_state()["cameras"]}
        if all(c["up"] and c["reboots"] for c in cams.values()) or time.monotonic() > end:
            return cams
        time.sleep(0.1)


def without_ids(state):
    """The camera list without the list's own ids, and the job."""
    return [{k: v for k, v in r.items() if k != "id"} for r in state["cameras"]], state["job"]


class WineInTheLab(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        if not os.path.exists(os.path.join(WIN_BUILD, "orlinde.exe")):
            raise unittest.SkipTest("no Windows build in %s (run scripts/build-windows)"
                                    % WIN_BUILD)
        for prog in ("camsim", "orlinde"):
            if not os.path.exists(build_path(prog)):
                raise unittest.SkipTest("no %s in %s" % (prog, build_path()))
        cl = CameraLab(FLEET, app_env={"TZ": PC_TZ})
        cls.addClassCleanup(cl.close)
        cls.runs = {"linux": day(cl, cl.app)}
        cl.app.kill()

        cl.start_sim()
        session = WineSession(WIN_BUILD, netns=cl.pc.ns).__enter__()
        cls.addClassCleanup(session.__exit__, None, None, None)
        app = WineApp(session, env={"ORL_NO_BROWSER": "1", "TZ": PC_TZ})
        cls.addClassCleanup(app.kill)
        assert app.port, "orlinde.exe did not start under Wine: %r" % app.line
        cls.runs["windows"] = day(cl, app)

    def test_scan_lists_the_cameras_as_the_linux_build_does(self):
        for build, run in self.runs.items():
            with self.subTest(build=build):
                rows = run["scan"]["cameras"]
                self.assertEqual(run["scan"]["job"]["summary"], SCAN_SUMMARY)
                self.assertEqual(sorted(norm_mac(r["mac"]) for r in rows if r["mac"]),
                                 sorted(norm_mac(c["mac"]) for c in CAMS.values()
                                        if c["family"] != "onvif"))
                self.assertEqual(sorted(r["ip"] for r in rows),
                                 sorted(c["ip"] for c in CAMS.values()))
                self.assertEqual(run["scan"]["pc"], [{"ip": "192.168.1.200",
                                                      "mask": "255.255.255.0"}])
        self.assertEqual(without_ids(self.runs["windows"]["scan"]),
                         without_ids(self.runs["linux"]["scan"]))

    def test_apply_configures_the_cameras_as_the_linux_build_does(self):
        for build, run in self.runs.items():
            with self.subTest(build=build):
                self.assertEqual(run["apply"]["job"]["summary"], APPLY_SUMMARY)
                rows = {r["old_ip"]: r for r in run["apply"]["cameras"]}
                for name, cam in CAMS.items():
                    new_ip = run["new_ips"][name]
                    activated = "" if cam.get("activated", True) else " · activated (user admin)"
                    row = rows[cam["ip"]]
                    self.assertEqual(
                        (row["state"], row["ip"], row["status"]),
                        ("ok", new_ip, "IP changed %s → %s%s · time synced · rebooting"
                         % (cam["ip"], new_ip, activated)), name)
                    s = run["sim"][norm_mac(cam["mac"])]
                    self.assertEqual(
                        (s["ip"], s["mask"], s["gateway"], s["dhcp"], s["activated"], s["user"],
                         s["password"], s["reboots"], s["up"], s["failed_logins"],
                         s["time_zone"]),
                        (new_ip, "255.255.255.0", GATEWAY, False, True, "admin",
                         PASSWORD, 1, True, 0, SYNCED_ZONE[cam["family"]]), name)
                    self.assertLess(abs(s["clock_offset"]), 5, name)
        linux, windows = self.runs["linux"], self.runs["windows"]
        self.assertEqual(without_ids(windows["apply"]), without_ids(linux["apply"]))
        self.assertEqual(windows["new_ips"], linux["new_ips"])
        strip = lambda cams: {m: {k: v for k, v in c.items() if k not in SIM_VOLATILE}
                              for m, c in cams.items()}
        self.assertEqual(strip(windows["sim"]), strip(linux["sim"]))


if __name__ == "__main__":
    unittest.main()

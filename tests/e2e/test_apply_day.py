"""The installer's day: 40 factory-new cameras on one switch — Hikvision-family cameras
all at 192.168.1.64, Dahua-family cameras all at 192.168.1.108, ONVIF-only cameras each at
its own address — scanned, then one apply that activates them, gives each its own address
(from 192.168.1.101 on in list order, skipping addresses in use), sets their clocks and
reboots them. A second apply of
the same plan changes nothing that the first one set."""

import time
import unittest

from test_apply import (GATEWAY, PC_TZ, SYNCED_ZONE, ApplyLab, find_ids, norm_mac,
                        number_ips)

PASSWORD = "Install#2024"


def day_fleet(hik=16, dahua=12, onvif=12):
    """name -> fleet entry for the factory-new cameras, and one camera already in service
    (not selected) whose address the numbering must skip."""
    cams = {}
    for i in range(hik):
        cams["hik%02d" % i] = {"family": "hik", "mac": "58:50:ed:20:%02x:%02x" % (i // 256, i % 256),
                               "ip": "192.168.1.64", "activated": False}
    for i in range(dahua):
        cams["dahua%02d" % i] = {"family": "dahua",
                                 "mac": "08:ed:ed:20:%02x:%02x" % (i // 256, i % 256),
                                 "ip": "192.168.1.108", "activated": False, "time_zone": PC_TZ}
    for i in range(onvif):
        cams["onvif%02d" % i] = {"family": "onvif",
                                 "mac": "48:ea:63:20:%02x:%02x" % (i // 256, i % 256),
                                 "ip": "192.168.1.%d" % (2 + i), "activated": False,
                                 "onvif_open_uninitialised": True}
    in_service = {"family": "onvif", "mac": "48:ea:63:2f:ff:ff", "ip": "192.168.1.103",
                  "password": "Running#2023"}
    fleet = {"defaults": {"gateway": GATEWAY, "mask": "255.255.0.0", "clock_offset": -3600,
                          "move_delay_ms": 300, "reboot_seconds": 2},
             "cameras": list(cams.values()) + [in_service]}
    return cams, in_service, fleet


def day_plan(rows, ids):
    """The plan the page posts with every new camera selected and a Start IP of .101."""
    selected = set(ids.values())
    new_ips = number_ips(rows, selected, "192.168.1.101", GATEWAY)
    items = [{"id": r["id"], "new_ip": new_ips[r["id"]]} for r in rows if r["id"] in selected]
    plan = {"items": items, "creds": {"user": "admin", "pass": PASSWORD}, "init_user": True,
            "change_pass": False, "new_pass": "", "set_ip": True, "mask": "255.255.255.0",
            "gateway": GATEWAY, "dns": "", "sync_time": True, "tz": PC_TZ, "reboot": True}
    return plan, new_ips


class InstallersDay(unittest.TestCase):
    def test_forty_new_cameras(self):
        cams, in_service, fleet = day_fleet()
        env = ApplyLab(fleet)
        self.addCleanup(env.close)
        rows = env.scan()
        ids = find_ids(rows, cams)
        keep_id = find_ids(rows, {"kept": in_service})["kept"]
        plan, new_ips = day_plan(rows, ids)
        self.assertTrue({"192.168.1.103", "192.168.1.108"}.isdisjoint(new_ips.values()))
        self.assertEqual(max(new_ips.values(), key=lambda ip: int(ip.rsplit(".", 1)[1])),
                         "192.168.1.142")

        # Watch the job: never more than 8 cameras are worked on at once, and all 8
        # places are used.
        self.assertEqual(env.post("/api/apply", plan), (200, {"ok": True}))
        most_busy = 0
        deadline = time.monotonic() + 300
        while True:
            state = env.app.state()
            most_busy = max(most_busy, sum(r["state"] == "busy" for r in state["cameras"]))
            if not state["job"]["running"] or time.monotonic() > deadline:
                break
            time.sleep(0.05)
        self.assertEqual(most_busy, 8)
        self.assertEqual(state["job"]["summary"], "Done: 40 succeeded, 0 failed.")
        by_id = {r["id"]: r for r in state["cameras"]}
        for name, cam in cams.items():
            row = by_id[ids[name]]
            with self.subTest(camera=name):
                self.assertEqual((row["state"], row["status"], row["ip"], row["old_ip"]), (
                    "ok", "IP changed %s → %s · activated (user admin) · time synced · rebooting"
                    % (cam["ip"], new_ips[ids[name]]), new_ips[ids[name]], cam["ip"]))
                self.assertEqual(row["activated"], "yes")
        self.assertEqual(by_id[keep_id]["ip"], "192.168.1.103")

        sim = env.wait_sim(lambda c: all(x["up"] and x["reboots"] == 1
                                         for m, x in c.items() if m != norm_mac(in_service["mac"])),
                           30)
        for name, cam in cams.items():
            s = sim[norm_mac(cam["mac"])]
            with self.subTest(sim=name):
                self.assertEqual(
                    (s["ip"], s["mask"], s["gateway"], s["dhcp"], s["activated"], s["user"],
                     s["password"], s["reboots"], s["up"], s["time_zone"]),
                    (new_ips[ids[name]], "255.255.255.0", GATEWAY, False, True, "admin", PASSWORD,
                     1, True, SYNCED_ZONE[cam["family"]]))
                self.assertLess(abs(s["clock_offset"]), 5)
        kept = sim[norm_mac(in_service["mac"])]
        self.assertEqual((kept["ip"], kept["mask"], kept["password"], kept["reboots"]),
                         ("192.168.1.103", "255.255.0.0", "Running#2023", 0))

        # The same plan again: the cameras are where it puts them, with its password;
        # only the clock is set again and the reboot asked for is done again.
        state = env.apply(plan, timeout=300)
        self.assertEqual(state["job"]["summary"], "Done: 40 succeeded, 0 failed.")
        by_id = {r["id"]: r for r in state["cameras"]}
        for name in cams:
            row = by_id[ids[name]]
            with self.subTest(again=name):
                self.assertEqual((row["state"], row["status"], row["ip"]),
                                 ("ok", "Time synced · rebooting", new_ips[ids[name]]))
        again = env.wait_sim(lambda c: all(x["up"] and x["reboots"] == 2
                                           for m, x in c.items()
                                           if m != norm_mac(in_service["mac"])), 30)
        for name, cam in cams.items():
            s = again[norm_mac(cam["mac"])]
            before = sim[norm_mac(cam["mac"])]
            with self.subTest(sim_again=name):
                for key in ("ip", "mask", "gateway", "password", "user", "onvif_users", "time_zone"):
                    self.assertEqual(s[key], before[key], key)
                self.assertEqual((s["reboots"], s["failed_logins"]), (2, 0))


if __name__ == "__main__":
    unittest.main()

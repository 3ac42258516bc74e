"""The apply job end to end: the application in a "pc" namespace, camsim on the camera
LAN, cameras brought into the list by /api/scan, plans posted to /api/apply. Each camera's
final state and status line is checked against what camsim's state file says was done.

ApplyLab is also used by test_apply_day.py, tests/wine/test_wine_lab.py and bench/apply_lab.py."""

import ipaddress
import time
import unittest

from jobslab import GATEWAY, PC_IP, CameraLab

PC_TZ = "IST-5:30"  # the page always asks for this zone; the lab PC lives in it too
# The zone text each family stores after a clock sync in PC_TZ (Dahua takes no zone).
SYNCED_ZONE = {"hik": "CST-5:30:00", "onvif": "IST-5:30", "dahua": "IST-5:30"}


def norm_mac(mac):
    return mac.replace(":", "").replace("-", "").lower()


def number_ips(cameras, selected, start, gateway, pc_addrs=(PC_IP,)):
    """New addresses for the selected cameras, in list order, from `start` on, skipping
    every address in use: the PC's, the gateway and the current address of every listed
    camera. (Skipping only unselected cameras' addresses would hand a selected camera the
    factory address that other new cameras still answer at.)"""
    used = {c["ip"] for c in cameras} | set(pc_addrs) | {gateway}
    n = ipaddress.IPv4Address(start)
    out = {}
    for c in cameras:
        if c["id"] not in selected:
            continue
        while str(n) in used:
            n += 1
        out[c["id"]] = str(n)
        used.add(str(n))
        n += 1
    return out


def find_ids(rows, cams):
    """Camera list ids of fleet entries (name -> entry): by MAC where the list has one
    (SADP, DHIP), else by address (ONVIF cameras announce no MAC)."""
    by_mac = {norm_mac(r["mac"]): r for r in rows if r["mac"]}
    by_ip = {r["ip"]: r for r in rows if not r["mac"]}
    ids = {}
    for name, cam in cams.items():
        row = by_mac.get(norm_mac(cam["mac"])) or by_ip.get(cam["ip"])
        assert row, "the scan did not list %s: %r" % (name, rows)
        ids[name] = row["id"]
    return ids


class ApplyLab(CameraLab):
    """CameraLab (pc at PC_IP/24 with a gateway that does not answer, camsim on the camera
    LAN) whose application lives in PC_TZ, the zone the page sends; with the shortcuts of
    the apply tests."""

    def __init__(self, fleet):
        super().__init__(fleet, app_env={"TZ": PC_TZ})

    def post(self, path, body):
        return self.app.post(path, body)

    def scan(self):
        status, body = self.post("/api/scan", {"clear": True})
        assert status == 200, (status, body)
        return self.app.wait_job(60)["cameras"]

    def apply(self, plan, timeout=180):
        """Posts the plan, waits for the job; returns the final state."""
        status, body = self.post("/api/apply", plan)
        assert (status, body) == (200, {"ok": True}), (status, body)
        return self.app.wait_job(timeout)

    # -- camsim ---------------------------------------------------------------------
    def sim_cameras(self):
        return {norm_mac(c["mac"]): c for c in self.sim_state()["cameras"]}

    def wait_sim(self, pred, seconds=15):
        """Waits until pred(cameras by MAC) holds; returns those cameras."""
        end = time.monotonic() + seconds
        while True:
            cams = self.sim_cameras()
            if pred(cams) or time.monotonic() > end:
                return cams
            time.sleep(0.1)


OLD = "OldPass#2024"
NEW = "NewPass#2024"
OTHER = "Other#2024x"

# MAC -> fleet entry; the keys name the cases of the tests below.
CAMS = {
    "hik": {"family": "hik", "mac": "58:50:ed:10:00:01", "ip": "192.168.1.70", "password": OLD},
    "hik_new_pass_set": {"family": "hik", "mac": "58:50:ed:10:00:02", "ip": "192.168.1.71",
                         "password": NEW},
    "hik_wrong_login": {"family": "hik", "mac": "58:50:ed:10:00:03", "ip": "192.168.1.72",
                        "password": OTHER},
    "hik_status7": {"family": "hik", "mac": "58:50:ed:10:00:04", "ip": "192.168.1.73",
                    "password": OLD, "reboot_needed": True},
    "hik_far": {"family": "hik", "mac": "58:50:ed:10:00:05", "ip": "10.1.1.64",
                "gateway": "10.1.1.1", "password": OLD},
    "hik_far_gone": {"family": "hik", "mac": "58:50:ed:10:00:06", "ip": "10.1.1.65",
                     "gateway": "10.1.1.1", "password": OLD},
    "hik_new": {"family": "hik", "mac": "58:50:ed:10:00:07", "ip": "192.168.1.65",
                "activated": False},
    "dahua_far": {"family": "dahua", "mac": "08:ed:ed:10:00:01", "ip": "10.2.2.108",
                  "gateway": "10.2.2.1", "password": OLD},
    "dahua_far_wrong": {"family": "dahua", "mac": "08:ed:ed:10:00:02", "ip": "10.2.2.109",
                        "gateway": "10.2.2.1", "password": OTHER},
    "dahua_new": {"family": "dahua", "mac": "08:ed:ed:10:00:03", "ip": "192.168.1.108",
                  "activated": False},
    "onvif_lost_reply": {"family": "onvif", "mac": "48:ea:63:10:00:01", "ip": "192.168.1.30",
                         "password": OLD, "onvif_ip_no_reply": True},
    "onvif_far": {"family": "onvif", "mac": "48:ea:63:10:00:02", "ip": "192.168.5.30",
                  "gateway": "192.168.5.1", "password": OLD},
    "onvif_outside": {"family": "onvif", "mac": "48:ea:63:10:00:03", "ip": "192.168.1.31",
                      "password": OLD},
    "onvif_slow": {"family": "onvif", "mac": "48:ea:63:10:00:04", "ip": "192.168.1.32",
                   "password": OLD, "move_delay_ms": 9000},
    "onvif_fault": {"family": "onvif", "mac": "48:ea:63:10:00:05", "ip": "192.168.1.33",
                    "password": OLD},
    "onvif_gateway": {"family": "onvif", "mac": "48:ea:63:10:00:06", "ip": "192.168.1.34",
                      "gateway": "192.168.1.254", "password": OLD},
}

for cam in CAMS.values():
    if cam["family"] == "dahua":  # set up in the PC's zone: the clock sync sends no zone
        cam["time_zone"] = PC_TZ

FLEET = {
    "defaults": {"gateway": GATEWAY, "reply_delay_ms": 0, "reboot_seconds": 1,
                 "move_delay_ms": 300, "clock_offset": -3600},
    "cameras": list(CAMS.values()),
}

WRONG_LOGIN = "Wrong username or password (or camera locked after failed logins)"
NOT_REACHABLE_MOVE = "Not reachable from this PC – put the PC in the camera's network"
OUTSIDE = "new IP is outside this PC's network – change the PC IP to reach it"
NOT_YET = "new IP not answering yet – the camera may be restarting"


class ApplyJob(unittest.TestCase):
    """One lab for all; the tests run in the order of their numbers (the third needs the
    new camera that the fourth activates)."""

    @classmethod
    def setUpClass(cls):
        cls.env = ApplyLab(FLEET)
        try:
            cls.ids = find_ids(cls.env.scan(), CAMS)
        except BaseException:
            cls.env.close()
            raise

    @classmethod
    def tearDownClass(cls):
        cls.env.close()

    def rows(self, state):
        return {r["id"]: r for r in state["cameras"]}

    def sim(self, name):
        return self.env.sim_cameras()[norm_mac(CAMS[name]["mac"])]

    def check_rows(self, state, want):
        """want: camera name -> (state, status)."""
        rows = self.rows(state)
        for name, (st, status) in want.items():
            with self.subTest(camera=name):
                row = rows[self.ids[name]]
                self.assertEqual((row["state"], row["status"]), (st, status))

    def test_1_refused_requests(self):
        for body in ("", "not json", "[1,2]", '{"items":"all"}', '{"creds":{"user":1}}'):
            with self.subTest(body=body):
                self.assertEqual(self.env.post("/api/apply", body),
                                 (400, {"error": "Invalid request."}))
        some = self.ids["hik"]
        for plan, message in [
            ({}, "Select at least one camera."),
            ({"items": [{"id": some}], "creds": {"user": "admin", "pass": OLD},
              "change_pass": True, "new_pass": "short"},
             "New password must be 8 to 16 characters."),
            ({"items": [{"id": some, "new_ip": "192.168.1.1O1"}],
              "creds": {"user": "admin", "pass": OLD}, "set_ip": True, "mask": "24",
              "gateway": GATEWAY}, 'New IP "192.168.1.1O1" is not valid.'),
        ]:
            with self.subTest(message=message):
                self.assertEqual(self.env.post("/api/apply", plan), (400, {"error": message}))
        self.assertFalse(self.env.app.state()["job"]["running"])

    def test_2_plan_for_cameras_no_longer_listed(self):
        state = self.env.apply({"items": [{"id": 9999}], "creds": {"user": "admin", "pass": OLD},
                                "reboot": True})
        self.assertEqual(state["job"], {"kind": "apply", "running": False, "total": 0, "done": 0,
                                        "ok": 0, "failed": 0,
                                        "summary": "Done: 0 succeeded, 0 failed."})

    def test_3_no_activation_fault_and_gateway_only(self):
        before = {n: self.sim(n) for n in ("hik_new", "onvif_fault", "onvif_gateway")}
        # A /0 mask passes validation; the camera refuses the interface change with a fault.
        state = self.env.apply({
            "items": [{"id": self.ids["hik_new"], "new_ip": "192.168.1.140"},
                      {"id": self.ids["onvif_fault"], "new_ip": "192.168.1.141"},
                      {"id": self.ids["onvif_gateway"], "new_ip": CAMS["onvif_gateway"]["ip"]}],
            "creds": {"user": "admin", "pass": OLD}, "set_ip": True, "mask": "0.0.0.0",
            "gateway": GATEWAY})
        self.check_rows(state, {
            "hik_new": ("error",
                        "New camera – tick “Activate new cameras” (it has no password yet)"),
            "onvif_fault": ("error", "IP change failed: Camera error: Invalid IPv4 address"),
            "onvif_gateway": ("ok", "No changes needed"),
        })
        self.assertEqual(state["job"]["summary"], "Done: 1 succeeded, 2 failed.")
        self.assertEqual(self.sim("hik_new"), before["hik_new"])
        self.assertEqual(self.sim("onvif_fault")["ip"], before["onvif_fault"]["ip"])
        gw = self.sim("onvif_gateway")
        self.assertEqual((gw["ip"], gw["gateway"]), (CAMS["onvif_gateway"]["ip"], GATEWAY))

    def test_5_reboot_only(self):
        before = self.sim("onvif_gateway")["reboots"]
        state = self.env.apply({"items": [{"id": self.ids["onvif_gateway"]},
                                          {"id": self.ids["onvif_far"]}],
                                "creds": {"user": "admin", "pass": OLD}, "reboot": True})
        self.check_rows(state, {
            "onvif_gateway": ("ok", "Rebooting"),
            "onvif_far": ("warn", "Reboot not done (camera not reachable)"),
        })
        self.assertEqual(state["job"]["summary"], "Done: 2 succeeded, 0 failed.")
        cams = self.env.wait_sim(lambda c: c[norm_mac(CAMS["onvif_gateway"]["mac"])]["reboots"] > before)
        self.assertEqual(cams[norm_mac(CAMS["onvif_gateway"]["mac"])]["reboots"], before + 1)
        self.assertEqual(self.sim("onvif_far")["reboots"], 0)

    def test_4_every_outcome_of_a_full_plan(self):
        # name -> new address; the slow cases first, so that their waits overlap the rest.
        moves = {
            "hik_far_gone": "192.168.9.9",
            "hik_far": "192.168.1.125",
            "dahua_far": "192.168.1.126",
            "onvif_lost_reply": "192.168.1.128",
            "hik_status7": "192.168.1.124",
            "onvif_slow": "192.168.1.132",
            "hik": "192.168.1.121",
            "hik_new_pass_set": "192.168.1.122",
            "hik_wrong_login": "192.168.1.123",
            "dahua_far_wrong": "192.168.1.127",
            "onvif_far": "192.168.1.129",
            "dahua_new": "192.168.1.130",
            "onvif_outside": "192.168.7.50",
            "hik_new": "192.168.1.131",
        }
        plan = {"items": [{"id": self.ids[n], "new_ip": ip} for n, ip in moves.items()],
                "creds": {"user": "admin", "pass": OLD}, "init_user": True,
                "change_pass": True, "new_pass": NEW, "set_ip": True, "mask": "255.255.255.0",
                "gateway": GATEWAY, "sync_time": True, "tz": PC_TZ}
        wrong_before = self.sim("hik_wrong_login")["failed_logins"]

        status, body = self.env.post("/api/apply", plan)
        self.assertEqual((status, body), (200, {"ok": True}))
        # A second job is refused while this one runs, and leaves it untouched.
        self.assertEqual(self.env.post("/api/apply", plan),
                         (409, {"error": "please wait, another task is still running"}))
        job = self.env.app.state()["job"]
        self.assertEqual((job["kind"], job["running"], job["total"]), ("apply", True, len(moves)))
        state = self.env.app.wait_job(150)

        def changed(name, extra=""):
            return "IP changed %s → %s%s" % (CAMS[name]["ip"], moves[name], extra)

        done = " · time synced · password changed"
        self.check_rows(state, {
            "hik": ("ok", changed("hik", done)),
            "hik_new_pass_set": ("ok", changed("hik_new_pass_set",
                                               " · password was already set · time synced")),
            "hik_wrong_login": ("error", WRONG_LOGIN),
            # status code 7: the change waits for a reboot, which SADP gives
            "hik_status7": ("ok", changed("hik_status7", done + " · rebooting")),
            # another subnet: SADP / DHIP, then the settings at the new address
            "hik_far": ("ok", changed("hik_far", done)),
            "dahua_far": ("ok", changed("dahua_far", done)),
            "dahua_far_wrong": ("error", "IP change failed: Wrong password"),
            "hik_far_gone": ("warn", changed(
                "hik_far_gone",
                " · password NOT changed – camera not reachable from this PC"
                " · time not set – camera not reachable from this PC · " + OUTSIDE)),
            # new cameras get the new password directly
            "dahua_new": ("ok", changed("dahua_new", " · activated (user admin) · time synced")),
            "hik_new": ("ok", changed("hik_new", " · activated (user admin) · time synced")),
            # the reply to the address change never came: done all the same
            "onvif_lost_reply": ("ok", changed("onvif_lost_reply", done)),
            "onvif_far": ("error", NOT_REACHABLE_MOVE),
            "onvif_outside": ("ok", changed("onvif_outside", done + " · " + OUTSIDE)),
            "onvif_slow": ("ok", changed("onvif_slow", done + " · " + NOT_YET)),
        })
        self.assertEqual(state["job"]["summary"], "Done: 11 succeeded, 3 failed.")
        rows = self.rows(state)
        for name, ip in moves.items():
            row = rows[self.ids[name]]
            with self.subTest(camera=name):
                if row["state"] == "error":
                    self.assertEqual((row["ip"], row["old_ip"]), (CAMS[name]["ip"], ""))
                else:
                    self.assertEqual((row["ip"], row["old_ip"]), (ip, CAMS[name]["ip"]))
                    if row["xaddr"]:
                        self.assertIn("//%s" % ip, row["xaddr"])

        # camsim: what each camera took
        slow = norm_mac(CAMS["onvif_slow"]["mac"])
        cams = self.env.wait_sim(lambda c: all(x["up"] for x in c.values()), 20)
        now_synced = {"hik", "hik_new_pass_set", "hik_status7", "hik_far", "dahua_far",
                      "dahua_new", "hik_new", "onvif_lost_reply", "onvif_outside", "onvif_slow"}
        for name, ip in moves.items():
            cam = cams[norm_mac(CAMS[name]["mac"])]
            with self.subTest(sim=name):
                if rows[self.ids[name]]["state"] == "error":
                    self.assertEqual((cam["ip"], cam["password"]),
                                     (CAMS[name]["ip"], CAMS[name].get("password")))
                    self.assertEqual(cam["reboots"], 0)
                    continue
                self.assertEqual((cam["ip"], cam["mask"], cam["gateway"], cam["dhcp"]),
                                 (ip, "255.255.255.0", GATEWAY, False))
                want_pass = OLD if name == "hik_far_gone" else NEW
                self.assertEqual(cam["password"], want_pass)
                self.assertEqual(cam["activated"], True)
                self.assertEqual(cam["reboots"], 1 if name == "hik_status7" else 0)
                if name in now_synced:
                    self.assertLess(abs(cam["clock_offset"]), 5)
                    self.assertEqual(cam["time_zone"], SYNCED_ZONE[cam["family"]])
                else:
                    self.assertAlmostEqual(cam["clock_offset"], -3600, delta=5)
        self.assertIn(slow, cams)
        # the wrong login was tried with the login and the new password, nothing else
        self.assertEqual(cams[norm_mac(CAMS["hik_wrong_login"]["mac"])]["failed_logins"],
                         wrong_before + 2)


if __name__ == "__main__":
    unittest.main()

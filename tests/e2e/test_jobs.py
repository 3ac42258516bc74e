"""Scan, add, probe and login check through the HTTP API, against camsim in the lab.

The application runs in the "pc" namespace (192.168.1.200/24), camsim on the camera LAN.
One lab and one application serve the whole class; the tests run in name order and build
on each other's list (adds, then scans, then checks)."""
import csv
import io
import time
import unittest

from jobslab import CameraLab

RIGHT = "Right2024x"
UNV = "Unv12345x"

FLEET = {
    "defaults": {"mask": "255.255.255.0", "gateway": "192.168.1.1", "reply_delay_ms": 0,
                 "password": RIGHT},
    "cameras": [
        # 0: factory-new Hikvision (rule 1)
        {"family": "hik", "mac": "58:50:ed:00:10:01", "ip": "192.168.1.64", "activated": False},
        # 1, 2: two initialised Dahua cameras on one address (rule 2)
        {"family": "dahua", "mac": "08:ed:ed:00:10:02", "ip": "192.168.1.108"},
        {"family": "dahua", "mac": "08:ed:ed:00:10:03", "ip": "192.168.1.108"},
        # 3, 4: vendor cameras in a subnet the PC has no address in (rule 3)
        {"family": "hik", "mac": "58:50:ed:00:10:04", "ip": "10.1.1.5", "mask": "255.0.0.0",
         "gateway": "10.0.0.1"},
        {"family": "dahua", "mac": "08:ed:ed:00:10:05", "ip": "10.1.1.6", "mask": "255.0.0.0",
         "gateway": "10.0.0.1"},
        # 5: ONVIF-only camera in another subnet (rule 4)
        {"family": "onvif", "mac": "48:ea:63:00:10:06", "ip": "192.168.0.30",
         "gateway": "192.168.0.1"},
        # 6: ONVIF camera that answers GetDeviceInformation without a login (rule 5, open)
        {"family": "onvif", "mac": "48:ea:63:00:10:07", "ip": "192.168.1.30", "activated": False,
         "onvif_open_uninitialised": True},
        # 7: Hikvision seen only by WS-Discovery whose activation query fails (a redirect,
        # as from a web server moved to HTTPS) (rule 6)
        {"family": "hik", "mac": "58:50:ed:00:10:08", "ip": "192.168.1.71", "answers": ["wsd"],
         "hostile": "redirect"},
        # 8, 9, 10: reachable Hikvision, Dahua and ONVIF (rules 6, 6, 5)
        {"family": "hik", "mac": "58:50:ed:00:10:09", "ip": "192.168.1.70"},
        {"family": "dahua", "mac": "08:ed:ed:00:10:0a", "ip": "192.168.1.81"},
        {"family": "onvif", "mac": "48:ea:63:00:10:0b", "ip": "192.168.1.20", "password": UNV},
        # 11: ONVIF camera on port 8080 (added by hand)
        {"family": "onvif", "mac": "48:ea:63:00:10:0c", "ip": "192.168.1.40", "http_port": 8080},
        # 12: Dahua that locks after two failed logins
        {"family": "dahua", "mac": "08:ed:ed:00:10:0d", "ip": "192.168.1.82",
         "lockout_threshold": 2},
        # 13, 14: Dahua and factory-new Hikvision seen only by WS-Discovery, with no maker
        # to go by: told apart by their web servers
        {"family": "dahua", "mac": "08:ed:ed:00:10:0e", "ip": "192.168.1.83", "answers": ["wsd"],
         "model": "NV1", "name": "Lobby"},
        {"family": "hik", "mac": "58:50:ed:00:10:0f", "ip": "192.168.1.72", "answers": ["wsd"],
         "model": "NV2", "name": "Gate", "activated": False, "wsd_scopes": []},
    ],
}
# Discovery results of one scan: SADP/DHIP for every vendor camera, WS-Discovery for every
# activated camera and every ONVIF camera, the two cameras on 192.168.1.108 as one.
SCAN_RESULTS = 21

NOT_ACTIVATED = "New camera – not activated yet (tick “Activate new cameras”)"
SAME_IP = "Same IP as another camera – use “Assign IP addresses”"
OTHER_NET = "On another network – “Assign IP addresses” can move it to this PC’s network"
UNREACHABLE = "Not reachable from this PC – put the PC in the camera’s network"
OPEN = "Ready – no password set yet (new camera)"
LOGIN_NEEDED = "Ready – login needed"
CHECK_NEW = "New camera – no password yet. Tick “Activate new cameras” and Apply"
CHECK_UNREACHABLE = "Not reachable from this PC – assign it an IP in this PC’s network first"
WRONG = "Wrong username or password (or camera locked after failed logins)"
BUSY = "please wait, another task is still running"

# After a scan: (state, status, counted ok) per camera, keyed by IP (and MAC where shared).
AFTER_SCAN = {
    "192.168.1.64": ("open", NOT_ACTIVATED, "no"),
    "192.168.1.108": ("found", SAME_IP, "yes"),
    "10.1.1.5": ("found", OTHER_NET, "yes"),
    "10.1.1.6": ("found", OTHER_NET, "yes"),
    "192.168.0.30": ("unreachable", UNREACHABLE, ""),
    "192.168.1.30": ("open", OPEN, "no"),
    "192.168.1.71": ("reachable", LOGIN_NEEDED, ""),
    "192.168.1.70": ("reachable", LOGIN_NEEDED, "yes"),
    "192.168.1.81": ("reachable", LOGIN_NEEDED, "yes"),
    "192.168.1.20": ("reachable", LOGIN_NEEDED, ""),
    "192.168.1.40": ("reachable", LOGIN_NEEDED, ""),
    "192.168.1.82": ("reachable", LOGIN_NEEDED, "yes"),
    "192.168.1.83": ("reachable", LOGIN_NEEDED, ""),
    "192.168.1.72": ("open", NOT_ACTIVATED, "no"),
    "192.168.1.99": ("unreachable", UNREACHABLE, ""),  # added by hand, nothing there
}


def by_ip(state, ip):
    rows = [c for c in state["cameras"] if c["ip"] == ip]
    assert len(rows) == 1, (ip, rows)
    return rows[0]


class Jobs(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.cl = CameraLab(FLEET)
        cls.app = cls.cl.app

    @classmethod
    def tearDownClass(cls):
        cls.cl.close()

    def wait_merge(self):
        """Waits until the running scan has merged its results (its total is set)."""
        deadline = time.monotonic() + 15
        while time.monotonic() < deadline:
            job = self.app.state()["job"]
            self.assertTrue(job["running"], job)
            if job["total"] > 0:
                return job
            time.sleep(0.05)
        self.fail("scan never merged")

    def assert_scan_result(self, st, rescan=False):
        """rescan: the list was not cleared, so the ONVIF camera found open before is known
        as not activated and the first rule takes it."""
        ips = sorted({c["ip"] for c in st["cameras"]})
        self.assertEqual(ips, sorted(AFTER_SCAN), ips)
        expect = dict(AFTER_SCAN)
        if rescan:
            expect["192.168.1.30"] = ("open", NOT_ACTIVATED, "no")
        for cam in st["cameras"]:
            state, status, activated = expect[cam["ip"]]
            self.assertEqual((cam["state"], cam["status"], cam["activated"]),
                             (state, status, activated), cam)
        self.assertEqual(len([c for c in st["cameras"] if c["ip"] == "192.168.1.108"]), 2)
        # Camera 6 answered its device information without a login.
        open_cam = by_ip(st, "192.168.1.30")
        self.assertEqual((open_cam["maker"], open_cam["model"]), ("Uniview", "IPC2122LB-SF28-A"))
        protos = {c["ip"]: c["proto"] for c in st["cameras"]}
        self.assertEqual([protos[ip] for ip in ("192.168.1.70", "192.168.1.71", "192.168.1.72",
                                                "192.168.1.81", "192.168.1.83", "192.168.1.20",
                                                "192.168.1.30")],
                         ["hik", "hik", "hik", "dahua", "dahua", "onvif", "onvif"])
        # 19 results, the two cameras on .108 listed from three results, plus the manual
        # camera that nothing found: two unreachable (failed), the rest counted OK.
        self.assertEqual(st["job"], {"kind": "scan", "running": False, "total": SCAN_RESULTS + 1,
                                     "done": SCAN_RESULTS + 1, "ok": SCAN_RESULTS - 1,
                                     "failed": 2,
                                     "summary": "Found %d camera(s)." % SCAN_RESULTS})

    def test_1_add_by_address(self):
        for body in ({"ip": "192.168.1", "port": 80}, {"ip": "fe80::1"}, {"ip": "::1"},
                     {"ip": "camera"}, {"ip": ""}, "not json", None):
            self.assertEqual(self.app.post("/api/add", body),
                             (400, {"error": "Enter a valid IP address, e.g. 192.168.1.64"}), body)
        self.assertEqual(self.app.state()["cameras"], [])

        self.assertEqual(self.app.post("/api/add", {"ip": " 192.168.1.40 ", "port": 8080}),
                         (200, {"ok": True}))
        cam = by_ip(self.app.state(), "192.168.1.40")
        self.assertEqual((cam["id"], cam["xaddr"], cam["http_port"], cam["manual"]),
                         (1, "http://192.168.1.40:8080/onvif/device_service", 8080, True))
        st = self.app.wait_job()
        cam = by_ip(st, "192.168.1.40")
        # The unicast discovery of the address filled the maker in.
        self.assertEqual((cam["state"], cam["status"], cam["proto"], cam["xaddr"], cam["maker"]),
                         ("reachable", LOGIN_NEEDED, "onvif",
                          "http://192.168.1.40:8080/onvif/device_service", "Uniview"))
        self.assertEqual(st["job"], {"kind": "scan", "running": False, "total": 1, "done": 1,
                                     "ok": 1, "failed": 0, "summary": ""})

        # An IPv4-mapped IPv6 form counts as IPv4; port 80 is left out of the address.
        self.assertEqual(self.app.post("/api/add", {"ip": "::ffff:192.168.1.99", "port": 80}),
                         (200, {"ok": True}))
        st = self.app.wait_job()
        cam = by_ip(st, "192.168.1.99")
        self.assertEqual((cam["id"], cam["xaddr"], cam["http_port"], cam["manual"], cam["state"],
                          cam["status"]),
                         (2, "http://192.168.1.99/onvif/device_service", 80, True, "unreachable",
                          UNREACHABLE))
        self.assertEqual((st["job"]["ok"], st["job"]["failed"]), (0, 1))
        self.assertEqual([c["ip"] for c in st["cameras"]], ["192.168.1.40", "192.168.1.99"])

    def test_2_scan_probes_every_rule(self):
        self.assertEqual(self.app.post("/api/scan", {"clear": False}), (200, {"ok": True}))
        job = self.app.state()["job"]
        self.assertEqual((job["kind"], job["running"], job["total"]), ("scan", True, 0))
        # Everything that would start a job or change the list is refused meanwhile.
        self.assertEqual(self.app.post("/api/scan", {}), (409, {"error": BUSY}))
        self.assertEqual(self.app.post("/api/check", {"ids": [1], "creds": {}}),
                         (409, {"error": BUSY}))
        self.assertEqual(self.app.post("/api/remove", {"ids": [1]}),
                         (409, {"error": "Please wait for the current task to finish."}))
        st = self.app.wait_job()
        self.assert_scan_result(st)
        # Manual cameras keep their ids; the list is in address order.
        self.assertEqual((by_ip(st, "192.168.1.40")["id"], by_ip(st, "192.168.1.99")["id"]),
                         (1, 2))
        ips = [c["ip"] for c in st["cameras"]]
        self.assertEqual(ips, sorted(ips, key=lambda ip: tuple(map(int, ip.split(".")))))
        # No connection was made to the shared address; the other-subnet ONVIF camera was
        # never reached either.
        sim = self.cl.sim_state()["cameras"]
        self.assertEqual([sim[i]["http_requests"] for i in (1, 2, 5)], [0, 0, 0])
        # Export: BOM, header, one record per row in list order with the status text.
        status, hdrs, body = self.app.request("GET", "/api/export.csv")
        self.assertEqual(status, 200)
        self.assertTrue(body.startswith(b"\xef\xbb\xbf"))
        rows = list(csv.reader(io.StringIO(body[3:].decode("utf-8"))))
        self.assertEqual(rows[0][0], "No")
        self.assertEqual([r[0] for r in rows[1:]], [str(i + 1) for i in range(len(ips))])
        self.assertEqual([(r[1], r[8]) for r in rows[1:]],
                         [(c["ip"], c["status"]) for c in st["cameras"]])

    def test_3_rescan_keeps_ids_and_clear_drops_discovered(self):
        before = self.app.state()["cameras"]
        ids = {(c["ip"], c["mac"]): c["id"] for c in before}
        self.assertEqual(self.app.post("/api/scan", {"clear": False}), (200, {"ok": True}))
        st = self.app.wait_job()
        self.assertEqual({(c["ip"], c["mac"]): c["id"] for c in st["cameras"]}, ids)
        self.assert_scan_result(st, rescan=True)

        top = max(ids.values())
        self.assertEqual(self.app.post("/api/scan", {"clear": True}), (200, {"ok": True}))
        job = self.wait_merge()
        # A new address added while the scan probes: listed, but not probed.
        self.assertEqual(self.app.post("/api/add", {"ip": "192.168.1.98", "port": 0}),
                         (200, {"ok": True}))
        added = by_ip(self.app.state(), "192.168.1.98")
        self.assertEqual((added["state"], added["status"], added["manual"], added["id"]),
                         ("found", "Found", True, top + len(AFTER_SCAN)))
        st = self.app.wait_job()
        added = by_ip(st, "192.168.1.98")
        self.assertEqual((added["state"], added["status"]), ("found", "Found"))
        self.assertEqual(st["job"]["total"], job["total"])
        st["cameras"].remove(added)
        self.assert_scan_result(st)
        for cam in st["cameras"]:
            if cam["manual"]:
                self.assertEqual(cam["id"], ids[(cam["ip"], cam["mac"])], cam)
            else:
                self.assertGreater(cam["id"], top, cam)
        self.assertEqual(len({c["id"] for c in st["cameras"]}), len(st["cameras"]))
        # Removing the extra camera (no job runs now).
        status, _, _ = self.app.request("POST", "/api/remove", body={"ids": [added["id"], 99999]})
        self.assertEqual(status, 204)
        self.assertEqual(len(self.app.state()["cameras"]), len(st["cameras"]))

    def check(self, ips, user, password):
        st = self.app.state()
        ids = [by_ip(st, ip)["id"] if ip != "192.168.1.108" else
               [c["id"] for c in st["cameras"] if c["ip"] == ip] for ip in ips]
        flat = []
        for i in ids:
            flat.extend(i if isinstance(i, list) else [i])
        self.assertEqual(self.app.post("/api/check", {"ids": flat, "creds": {"user": user,
                                                                              "pass": password}}),
                         (200, {"ok": True}))
        return flat

    def test_4_login_check(self):
        for body in ({"ids": [99999], "creds": {"user": "admin", "pass": RIGHT}}, {"ids": []},
                     "junk", None):
            self.assertEqual(self.app.post("/api/check", body),
                             (400, {"error": "Select at least one camera."}), body)

        self.check(["192.168.1.70", "192.168.1.81", "192.168.1.40", "192.168.1.64",
                    "192.168.0.30", "192.168.1.108", "192.168.1.71"], "admin", RIGHT)
        self.assertEqual(self.app.state()["job"]["total"], 8)
        self.assertEqual(self.app.post("/api/scan", {}), (409, {"error": BUSY}))
        st = self.app.wait_job()
        expect = {
            "192.168.1.70": ("ok", "Login OK"),
            "192.168.1.81": ("ok", "Login OK"),
            "192.168.1.40": ("ok", "Login OK"),
            "192.168.1.64": ("open", CHECK_NEW),
            "192.168.0.30": ("error", CHECK_UNREACHABLE),
            "192.168.1.108": ("error", CHECK_UNREACHABLE),
            # Any other failure: the client's message with a capital first letter.
            "192.168.1.71": ("error", "Camera answered HTTP 302"),
        }
        for cam in st["cameras"]:
            if cam["ip"] in expect:
                self.assertEqual((cam["state"], cam["status"]), expect[cam["ip"]], cam)
        self.assertEqual(st["job"], {"kind": "check", "running": False, "total": 8, "done": 8,
                                     "ok": 3, "failed": 5,
                                     "summary": "Login check: 3 OK, 5 failed."})
        # The login read the device information and, where given, the MAC.
        hik, dahua, onvif = (by_ip(st, ip) for ip in ("192.168.1.70", "192.168.1.81",
                                                     "192.168.1.40"))
        self.assertEqual((hik["model"], hik["mac"].lower()), ("DS-2CD2385G1-I", "58:50:ed:00:10:09"))
        self.assertEqual(dahua["model"], "IPC-HDW1431T1-S4")
        self.assertEqual((onvif["maker"], onvif["mac"].lower()), ("Uniview", "48:ea:63:00:10:0c"))
        sim = self.cl.sim_state()["cameras"]
        self.assertEqual([sim[i]["http_requests"] for i in (1, 2)], [0, 0])

        # A password that only the ONVIF camera on .20 has: a refused login over ISAPI,
        # CGI and SOAP gives the one wrong-password sentence.
        ips = ("192.168.1.70", "192.168.1.81", "192.168.1.40", "192.168.1.20")
        self.check(list(ips), "admin", UNV)
        st = self.app.wait_job()
        self.assertEqual([(by_ip(st, ip)["state"], by_ip(st, ip)["status"]) for ip in ips],
                         [("error", WRONG)] * 3 + [("ok", "Login OK")])
        self.assertEqual(st["job"]["summary"], "Login check: 1 OK, 3 failed.")

    def test_5_locked_account(self):
        for _ in range(3):
            self.check(["192.168.1.82"], "admin", "Wrong2024x")
            st = self.app.wait_job()
            self.assertEqual(by_ip(st, "192.168.1.82")["status"], WRONG)
        self.assertTrue(self.cl.sim_state()["cameras"][12]["locked"])
        self.check(["192.168.1.82"], "admin", RIGHT)
        st = self.app.wait_job()
        cam = by_ip(st, "192.168.1.82")
        self.assertEqual((cam["state"], cam["status"]), ("error", WRONG))
        self.assertEqual(st["job"]["summary"], "Login check: 0 OK, 1 failed.")


if __name__ == "__main__":
    unittest.main()

"""The camera clients (web/digest, ONVIF SOAP, Hikvision ISAPI, Dahua CGI) against camsim
in the lab. client_probe runs the client operations in the "pc" namespace; camsim plays
the cameras in their own namespace; camsim's state file confirms what changed on the
camera. One lab and one camsim serve the whole module."""

import json
import os
import socket
import subprocess
import sys
import time
import unittest

from camlan import CamLan
from lab import build_path

PC_IP = "192.168.1.200"
MUTE_IP = "192.168.1.250"  # a host that accepts connections and never answers
NO_REPLY = "no reply (camera not reachable)"
WRONG_LOGIN = "wrong username or password"
NOT_ALLOWED = "not allowed (account locked or no permission)"
WEAK_HIK = ("camera rejected the new password as too weak \u2013 use 8-16 characters with "
            "letters, numbers and a symbol")
MIB = 1 << 20
TIMEOUT_MS = 1500          # the hostile and silent cameras' tests
MARGIN_MS = 700            # what a client may take beyond its time-out
NONCE_LIFE_S = 60          # camsim's digest nonces go stale after this

HIK_PW = "Hik12345!"
DAHUA_PW = "Dahua2024x"
ONVIF_PW = "Unv12345x"

# Cameras by name: (fleet entry). Each test owns the cameras it changes.
CAMS = {
    # digest variants and basic (web client)
    "md5": {"family": "hik", "ip": "192.168.1.10", "password": HIK_PW},
    "sess": {"family": "hik", "ip": "192.168.1.11", "password": HIK_PW, "auth": "digest-md5-sess"},
    "sha": {"family": "hik", "ip": "192.168.1.12", "password": HIK_PW, "auth": "digest-sha256"},
    "noqop": {"family": "hik", "ip": "192.168.1.13", "password": HIK_PW, "auth": "digest-noqop"},
    "basic": {"family": "hik", "ip": "192.168.1.14", "password": HIK_PW, "auth": "basic"},
    "opaque": {"family": "dahua", "ip": "192.168.1.15", "password": DAHUA_PW},
    "stale": {"family": "hik", "ip": "192.168.1.16", "password": HIK_PW},
    # ISAPI
    "hik_new": {"family": "hik", "ip": "192.168.1.64", "activated": False},
    "hik": {"family": "hik", "ip": "192.168.1.70", "password": HIK_PW, "mac": "58:50:ed:00:00:70",
            "vendor": ""},
    "hik_pw": {"family": "hik", "ip": "192.168.1.71", "password": HIK_PW, "auth": "digest-sha256"},
    "hik_ip": {"family": "hik", "ip": "192.168.1.72", "password": HIK_PW, "auth": "digest-md5-sess",
               "dns": ["192.168.1.53"]},
    "hik_staged": {"family": "hik", "ip": "192.168.1.73", "password": HIK_PW, "auth": "digest-noqop",
                   "reboot_needed": True},
    "hik_lock": {"family": "hik", "ip": "192.168.1.74", "password": HIK_PW, "lockout_threshold": 2},
    "hik_basic": {"family": "hik", "ip": "192.168.1.75", "password": HIK_PW, "auth": "basic"},
    # Dahua CGI
    "dahua": {"family": "dahua", "ip": "192.168.1.108", "password": DAHUA_PW},
    "dahua_oem": {"family": "dahua", "ip": "192.168.1.109", "password": "Old #1+x%y",
                  "vendor": "Lorex", "auth": "digest-md5-sess"},
    "dahua_ip": {"family": "dahua", "ip": "192.168.1.110", "password": DAHUA_PW},
    "dahua_ip3": {"family": "dahua", "ip": "192.168.1.111", "password": DAHUA_PW, "auth": "basic"},
    "dahua_boot": {"family": "dahua", "ip": "192.168.1.112", "password": DAHUA_PW},
    # ONVIF
    "onvif_clock": {"family": "onvif", "ip": "192.168.1.20", "password": ONVIF_PW, "clock_offset": 420,
                    "onvif_http_digest": True, "vendor": "Uniview"},
    "onvif_new": {"family": "onvif", "ip": "192.168.1.21", "activated": False,
                  "onvif_open_uninitialised": True},
    "onvif_net": {"family": "onvif", "ip": "192.168.1.22", "password": ONVIF_PW,
                  "mac": "48:ea:63:00:00:22"},
    "onvif_staged": {"family": "onvif", "ip": "192.168.1.23", "password": ONVIF_PW,
                     "reboot_needed": True},
    "onvif_fault": {"family": "onvif", "ip": "192.168.1.24", "password": ONVIF_PW},
    # hostile
    "huge": {"family": "hik", "ip": "192.168.1.90", "password": HIK_PW, "hostile": "huge"},
    "trickle": {"family": "hik", "ip": "192.168.1.91", "password": HIK_PW, "hostile": "trickle"},
    "malformed": {"family": "hik", "ip": "192.168.1.92", "password": HIK_PW, "hostile": "malformed"},
    "redirect": {"family": "hik", "ip": "192.168.1.93", "password": HIK_PW, "hostile": "redirect"},
}
NAMES = list(CAMS)
FLEET = {"defaults": {"gateway": "192.168.1.1", "reboot_seconds": 1, "move_delay_ms": 300},
         "cameras": [CAMS[n] for n in NAMES]}

# A socket that accepts connections (the kernel completes them) and never answers.
MUTE = ("import socket,sys,time;s=socket.socket();s.setsockopt(socket.SOL_SOCKET,socket.SO_REUSEADDR,1);"
        "s.bind((sys.argv[1],80));s.listen(64);print('up',flush=True);time.sleep(3600)")

_lab = None


def setUpModule():
    global _lab
    _lab = CamLab()


def tearDownModule():
    _lab.close()


class CamLab(CamLan):
    """The lab: pc, cams (camsim on eth0) and mute on one switch."""

    def __init__(self):
        super().__init__(FLEET, pc_cidr=PC_IP + "/24")
        mute = self.lab.host("mute")
        self.lab.connect(mute, self.lan, MUTE_IP + "/24")
        m = self.lab.spawn(mute, [sys.executable, "-c", MUTE, MUTE_IP], stdout=subprocess.PIPE, text=True)
        m.stdout.readline()
        # A stale nonce takes camsim's nonce lifetime to appear: started now, read at the end.
        self.stale_run = self.spawn_probe("web", addr("stale"), "admin", HIK_PW, 8000,
                                          ["do", "GET", "/ISAPI/System/deviceInfo"],
                                          ["sleep", str((NONCE_LIFE_S + 2) * 1000)],
                                          ["do", "GET", "/ISAPI/System/deviceInfo"])

    def argv(self, proto, target, user, password, timeout_ms, ops):
        argv = [build_path("tests", "tools", "client_probe"), proto, target, user, password, str(timeout_ms)]
        for i, op in enumerate(ops):
            argv += (["--"] if i else []) + list(op)
        return argv

    def spawn_probe(self, proto, target, user, password, timeout_ms, *ops):
        return self.lab.spawn(self.pc, self.argv(proto, target, user, password, timeout_ms, ops),
                              stdout=subprocess.PIPE, text=True)

    def probe(self, proto, target, user, password, *ops, timeout_ms=8000, tz="UTC0"):
        """Runs the operations with one client; returns one result dict per operation."""
        r = self.lab.run(self.pc, self.argv(proto, target, user, password, timeout_ms, ops),
                         env=dict(os.environ, TZ=tz), timeout=120)
        return [json.loads(line) for line in r.stdout.splitlines()]

    def state(self, name):
        return super().state(NAMES.index(name))

    def wait_state(self, name, pred, seconds=6):
        return super().wait_state(NAMES.index(name), pred, seconds)


def addr(name, port=80):
    return "%s:%d" % (CAMS[name]["ip"], port)


def xaddr(name, ip=None):
    return "http://%s/onvif/device_service" % (ip or CAMS[name]["ip"])


def err(result):
    return result.get("error", {}).get("message")


class Base(unittest.TestCase):
    def setUp(self):
        self.l = _lab

    def probe(self, *a, **kw):
        return self.l.probe(*a, **kw)

    def ok(self, result):
        self.assertTrue(result["ok"], result)
        return result.get("value")

    def fails(self, result, message, **extra):
        self.assertFalse(result["ok"], result)
        self.assertEqual(err(result), message, result)
        for k, v in extra.items():
            self.assertEqual(result["error"].get(k), v, result)
        return result["error"]

    def requests(self, name):
        return self.l.state(name)["http_requests"]


# ---------------------------------------------------------------------------- web client

class WebClientLab(Base):
    def test_digest_variants_and_basic(self):
        # camera, path, expected algorithm as echoed, qop used, opaque sent
        isapi = "/ISAPI/System/deviceInfo"
        cases = [
            ("md5", isapi, "", "auth", False),
            ("sess", isapi, "MD5-sess", "auth", False),
            ("sha", isapi, "SHA-256", "auth", False),
            ("noqop", isapi, "", "", False),
            ("opaque", "/cgi-bin/magicBox.cgi?action=getSystemInfo", "", "auth", True),
        ]
        for name, path, alg, qop, opaque in cases:
            with self.subTest(camera=name):
                before = self.requests(name)
                rs = self.probe("web", addr(name), "admin", CAMS[name]["password"],
                                *[["do", "GET", path]] * 3)
                for r in rs:
                    self.assertEqual(self.ok(r)["status"], 200, r)
                d = rs[-1]["auth"]["digest"]
                self.assertEqual((d["nc"], d["algorithm"], d["qop"], bool(d["opaque"])), (3, alg, qop, opaque))
                # one challenge exchange, then credentials from the first request on
                self.assertEqual(self.requests(name) - before, 4)
                self.assertEqual(self.l.state(name)["failed_logins"], 0)

        before = self.requests("basic")
        rs = self.probe("web", addr("basic"), "admin", HIK_PW, *[["do", "GET", isapi]] * 3)
        self.assertEqual([self.ok(r)["status"] for r in rs], [200] * 3)
        self.assertEqual(rs[-1]["auth"], {"digest": None, "basic": True})
        self.assertEqual(self.requests("basic") - before, 4)

    def test_wrong_login_and_no_user(self):
        r, = self.probe("web", addr("md5"), "admin", "Wrong#pass1", ["do", "GET", "/ISAPI/System/deviceInfo"])
        self.fails(r, WRONG_LOGIN, kind="http", http_status=401)
        self.assertIn("<statusValue>401</statusValue>", r["error"]["http_body"]["text"])
        r, = self.probe("web", addr("md5"), "", "", ["do", "GET", "/ISAPI/System/deviceInfo"])
        self.fails(r, WRONG_LOGIN, http_status=401)
        r, = self.probe("web", addr("md5"), "", "", ["do", "GET", "/SDK/activateStatus"])
        self.assertIn("<Activated>true</Activated>", self.ok(r)["body"]["text"])

    def test_unreachable_ports_and_tcp_open(self):
        cases = [  # target, message, longest time (ms)
            (addr("md5", 81), "connection refused", 500),
            ("10.1.2.3:80", "network unreachable", 500),  # the PC has no route there
            (MUTE_IP + ":80", NO_REPLY, TIMEOUT_MS + MARGIN_MS),
        ]
        for target, message, longest in cases:
            with self.subTest(target=target):
                r, = self.probe("web", target, "admin", "x", ["do", "GET", "/"], timeout_ms=TIMEOUT_MS)
                self.fails(r, message)
                self.assertLess(r["elapsed_ms"], longest)
                if message == NO_REPLY:
                    self.assertGreater(r["elapsed_ms"], TIMEOUT_MS - 100)
        opened = [self.probe("web", t, "", "", ["tcpopen"], timeout_ms=500)[0]["value"]
                  for t in (addr("md5"), addr("md5", 81), addr("md5", 0))]
        self.assertEqual(opened, [True, False, True])  # port 0 means 80

    def test_stale_nonce_is_answered_once(self):
        out, _ = self.l.stale_run.communicate(timeout=NONCE_LIFE_S + 60)
        first, _, second = [json.loads(line) for line in out.splitlines()]
        self.assertEqual((self.ok(first)["status"], self.ok(second)["status"]), (200, 200))
        # the stale re-challenge was adopted: a new nonce, counted from 1 again
        self.assertNotEqual(first["auth"]["digest"]["nonce"], second["auth"]["digest"]["nonce"])
        self.assertEqual(second["auth"]["digest"]["nc"], 1)
        self.assertEqual(self.l.state("stale")["failed_logins"], 0)


# ---------------------------------------------------------------------------- hostile cameras

class HostileLab(Base):
    """Every client against every misbehaving camera: back within its time-out plus a
    margin, memory bounded by the caps, no crash."""

    OPS = {
        "web": ["do", "GET", "/ISAPI/System/deviceInfo"],
        "hik": ["info"],
        "dahua": ["info"],
        "soap": ["info", "auth"],
    }

    CAP_MIB = {"web": 2, "hik": 2, "dahua": 2, "soap": 4}  # the clients' body caps

    def run_op(self, proto, name):
        target = xaddr(name) if proto == "soap" else addr(name)
        return self.probe(proto, target, "admin", HIK_PW, self.OPS[proto], timeout_ms=TIMEOUT_MS)[0]

    def test_hostile_replies(self):
        baseline = max(self.run_op(p, "md5")["max_rss_kb"] for p in self.OPS)
        expected = {  # (mode, client): error message, or None for a reply taken as read
            ("trickle", "web"): NO_REPLY, ("trickle", "hik"): NO_REPLY,
            ("trickle", "dahua"): NO_REPLY, ("trickle", "soap"): NO_REPLY,
            ("redirect", "web"): "camera answered HTTP 302", ("redirect", "hik"): "camera answered HTTP 302",
            ("redirect", "dahua"): "camera answered HTTP 302",
            ("huge", "hik"): None, ("huge", "soap"): None, ("malformed", "web"): None,
        }
        for mode in ("huge", "trickle", "malformed", "redirect"):
            for proto in self.OPS:
                with self.subTest(mode=mode, client=proto):
                    before = self.requests(mode)
                    r = self.run_op(proto, mode)
                    self.assertLess(r["elapsed_ms"], TIMEOUT_MS + MARGIN_MS, r)
                    # the huge reply is 12 MiB; the client holds its cap and a copy or two
                    self.assertLess(r["max_rss_kb"] - baseline, 3 * self.CAP_MIB[proto] * 1024, r)
                    if (mode, proto) in expected:
                        want = expected[(mode, proto)]
                        if want is None:
                            self.assertTrue(r["ok"], r)
                        else:
                            self.fails(r, want)
                        if want == NO_REPLY:  # cut off at the time-out, not before
                            self.assertGreater(r["elapsed_ms"], TIMEOUT_MS - 100, r)
                    if mode == "huge" and proto == "web":
                        self.assertEqual(self.ok(r)["body"]["len"], 2 * MIB)
                    if mode == "redirect":
                        # the web clients stop at the 302; SOAP follows ten redirects
                        self.assertEqual(self.requests(mode) - before, 11 if proto == "soap" else 1)
                        if proto == "soap":
                            self.assertFalse(r["ok"])
                            self.assertIn("10 redirects", err(r))
        self.assertTrue(all(self.l.state(m)["up"] for m in ("huge", "trickle", "malformed", "redirect")))


# ---------------------------------------------------------------------------- ONVIF SOAP

class SoapClientLab(Base):
    def test_clock_offset_and_digest_fallback(self):
        x = xaddr("onvif_clock")
        # without reading the camera's clock the token is 7 minutes off
        r, = self.probe("soap", x, "admin", ONVIF_PW, ["info", "auth"])
        self.fails(r, "The action requested requires authorization and the sender is not authorized",
                   kind="soap")
        self.assertEqual(r["error"]["soap"]["code"], "ter:NotAuthorized")
        self.assertTrue(r["error"]["soap"]["not_authorized"])
        self.assertIsNotNone(r["auth"]["digest"])  # the HTTP digest was learned and used

        sync, info, sync2, setclock, after = self.probe(
            "soap", x, "admin", ONVIF_PW, ["synclock"], ["info", "auth"], ["synclock"], ["setclock", "CET-1"],
            ["info", "auth"])
        self.assertAlmostEqual(sync["auth"]["offset_s"], 420, delta=2)
        v = self.ok(info)
        self.assertEqual((v["maker"], v["model"]), ("Uniview", "IPC2122LB-SF28-A"))
        # the digest learned on the first authenticated call goes with every later one,
        # the unauthenticated clock reading included
        self.assertEqual([r["auth"]["digest"]["nc"] for r in (info, sync2, setclock, after)], [1, 2, 3, 4])
        self.ok(setclock)
        self.assertEqual(setclock["auth"]["offset_s"], 0)
        self.ok(after)
        s = self.l.state("onvif_clock")
        self.assertAlmostEqual(s["clock_offset"], 0, delta=2)
        self.assertEqual(s["time_zone"], "CET-1")

    def test_first_user_and_password(self):
        x = xaddr("onvif_new")
        info, create, again = self.probe("soap", x, "", "", ["info", "noauth"], ["createuser", "admin", "Fresh&1x"],
                                         ["createuser", "admin", "Other&2y"])
        self.assertEqual(self.ok(info)["maker"], "Uniview")
        self.ok(create)
        # once the camera has a user, CreateUsers needs a login like everything else
        self.assertTrue(again["error"]["soap"]["not_authorized"], again)
        s = self.l.state("onvif_new")
        self.assertEqual((s["user"], s["password"]), ("admin", "Fresh&1x"))

        weak, = self.probe("soap", x, "admin", "Fresh&1x", ["setpassword", "admin", ""])
        self.fails(weak, "Password too weak")
        # markup characters in the password: escaped in the body, raw in the token digest
        change, = self.probe("soap", x, "admin", "Fresh&1x", ["setpassword", "admin", "N3w<pw>&"])
        self.ok(change)
        self.assertEqual(self.l.state("onvif_new")["password"], "N3w<pw>&")
        old, _, new = self.probe("soap", x, "admin", "Fresh&1x", ["info", "auth"], ["usepass", "N3w<pw>&"],
                                 ["info", "auth"])
        self.assertTrue(old["error"]["soap"]["not_authorized"])
        self.ok(new)

    def test_network_settings_move_the_camera(self):
        x = xaddr("onvif_net")
        iface, gw, dns, setip = self.probe("soap", x, "admin", ONVIF_PW, ["iface"], ["setgateway", "192.168.1.254"],
                                           ["setdns", "192.168.1.53"], ["setip", "eth0", "192.168.1.122", "24"])
        self.assertEqual(self.ok(iface), {"token": "eth0", "mac": "48:EA:63:00:00:22"})
        self.ok(gw)
        self.ok(dns)
        self.assertIs(self.ok(setip), False)
        s = self.l.wait_state("onvif_net", lambda s: s["ip"] == "192.168.1.122" and s["up"])
        self.assertEqual((s["gateway"], s["dns"]), ("192.168.1.254", ["192.168.1.53"]))
        time.sleep(0.3)
        moved, = self.probe("soap", xaddr("onvif_net", "192.168.1.122"), "admin", ONVIF_PW, ["iface"])
        self.ok(moved)
        gone, = self.probe("soap", x, "admin", ONVIF_PW, ["iface"], timeout_ms=TIMEOUT_MS)
        self.fails(gone, NO_REPLY)

    def test_reboot_needed_then_reboot(self):
        x = xaddr("onvif_staged")
        setip, reboot = self.probe("soap", x, "admin", ONVIF_PW, ["setip", "eth0", "192.168.1.123", "24"], ["reboot"])
        self.assertIs(self.ok(setip), True)
        self.ok(reboot)
        s = self.l.wait_state("onvif_staged", lambda s: s["reboots"] == 1)
        self.assertEqual(s["ip"], "192.168.1.123")

    def test_faults(self):
        x = xaddr("onvif_fault")
        rs = self.probe("soap", x, "admin", ONVIF_PW, ["setip", "wlan9", "192.168.1.124", "24"],
                        ["setgateway", "not-an-ip"], ["call", "GetScopes", "<tds:GetScopes/>", "auth"],
                        ["iface"])
        bad_token, bad_gw, unsupported, _ = rs
        self.fails(bad_token, "Invalid interface token")
        self.assertEqual((bad_token["error"]["soap"]["code"], bad_token["error"]["soap"]["http"]),
                         ("ter:InvalidNetworkInterface", 400))
        self.fails(bad_gw, "Invalid gateway address")
        self.fails(unsupported, "Optional Action Not Implemented")
        self.assertEqual(unsupported["error"]["soap"]["http"], 500)
        self.assertFalse(unsupported["error"]["soap"]["not_authorized"])
        self.assertEqual(self.l.state("onvif_fault")["ip"], CAMS["onvif_fault"]["ip"])
        refused, = self.probe("soap", "http://%s:81/onvif/device_service" % CAMS["onvif_fault"]["ip"],
                              "admin", ONVIF_PW, ["synclock"])
        self.fails(refused, "connection refused")


# ---------------------------------------------------------------------------- Hikvision ISAPI

class HikClientLab(Base):
    def test_activation_round_trip(self):
        before, weak, act, after, again = self.probe(
            "hik", addr("hik_new"), "admin", "", ["activated"], ["activate", "abcdefgh"],
            ["activate", "Fresh#2024"], ["activated"], ["activate", "Other#2024"])
        self.assertIs(self.ok(before), False)
        self.fails(weak, WEAK_HIK)
        self.ok(act)
        self.assertIs(self.ok(after), True)
        self.fails(again, "activation challenge failed: " + NOT_ALLOWED)
        s = self.l.state("hik_new")
        self.assertEqual((s["activated"], s["password"]), (True, "Fresh#2024"))
        info, = self.probe("hik", addr("hik_new"), "admin", "Fresh#2024", ["info"])
        self.assertEqual(self.ok(info)["maker"], "Hikvision")

    def test_reads_time_and_failure_texts(self):
        info, uid, iface, settime, unknown = self.probe(
            "hik", addr("hik"), "admin", HIK_PW, ["info"], ["userid", "ADMIN"], ["ifaceid"],
            ["settime", "IST-5:30"], ["put", "/ISAPI/System/unknown", "<x/>"], tz="IST-5:30")
        v = self.ok(info)
        self.assertEqual((v["maker"], v["model"], v["mac"]), ("Hikvision", "DS-2CD2385G1-I", "58:50:ED:00:00:70"))
        self.assertTrue(v["firmware"] and v["serial"])
        self.assertEqual((uid["value"], iface["value"]), ("1", "1"))
        self.ok(settime)
        s = self.l.state("hik")
        self.assertEqual(s["time_zone"], "CST-5:30:00")
        self.assertAlmostEqual(s["clock_offset"], 0, delta=2)
        self.fails(unknown, "camera answered: notSupport")

        wrong, = self.probe("hik", addr("hik"), "admin", "Wrong#pass1", ["info"])
        self.fails(wrong, WRONG_LOGIN, http_status=401)
        # reading operations fall back to "1" when the camera refuses
        self.assertEqual(self.probe("hik", addr("hik"), "admin", "Wrong#pass1", ["userid", "admin"])[0]["value"], "1")

    def test_basic_only_camera(self):
        info, = self.probe("hik", addr("hik_basic"), "admin", HIK_PW, ["info"])
        self.ok(info)
        self.assertEqual(info["auth"], {"digest": None, "basic": True})

    def test_password_change(self):
        weak, change, after = self.probe("hik", addr("hik_pw"), "admin", HIK_PW,
                                         ["setpassword", "admin", HIK_PW, "password1"],
                                         ["setpassword", "admin", HIK_PW, "N3w<&>pw!"], ["info"])
        self.fails(weak, WEAK_HIK)
        self.ok(change)
        self.ok(after)  # the same client logs in with the new password
        self.assertEqual(self.l.state("hik_pw")["password"], "N3w<&>pw!")
        old, = self.probe("hik", addr("hik_pw"), "admin", HIK_PW, ["info"])
        self.fails(old, WRONG_LOGIN)

    def test_ip_read_modify_write(self):
        path = "/ISAPI/System/Network/interfaces/1/ipAddress"
        get, partial, setip = self.probe(
            "hik", addr("hik_ip"), "admin", HIK_PW, ["get", path],
            ["put", path, "<IPAddress><ipAddress>192.168.1.172</ipAddress></IPAddress>"],
            ["setip", "192.168.1.172", "255.255.0.0", "192.168.1.254", "192.168.1.54"])
        doc = self.ok(get)["body"]["text"]
        # camsim refuses a document that lost elements; the client's edit keeps them all
        self.fails(partial, "camera answered: badXmlContent")
        self.assertIs(self.ok(setip), False)
        s = self.l.wait_state("hik_ip", lambda s: s["ip"] == "192.168.1.172" and s["up"])
        self.assertEqual((s["mask"], s["gateway"], s["dns"], s["dhcp"]),
                         ("255.255.0.0", "192.168.1.254", ["192.168.1.54"], False))
        time.sleep(0.3)
        after, = self.probe("hik", "192.168.1.172:80", "admin", HIK_PW, ["get", path])
        want = (doc.replace(">192.168.1.72<", ">192.168.1.172<").replace(">255.255.255.0<", ">255.255.0.0<")
                .replace(">192.168.1.1<", ">192.168.1.254<").replace(">192.168.1.53<", ">192.168.1.54<"))
        self.assertEqual(self.ok(after)["body"]["text"], want)

    def test_reboot_required_and_reboot(self):
        setip, reboot = self.probe("hik", addr("hik_staged"), "admin", HIK_PW,
                                   ["setip", "192.168.1.173", "255.255.255.0", "", ""], ["reboot"])
        self.assertIs(self.ok(setip), True)
        self.ok(reboot)
        s = self.l.wait_state("hik_staged", lambda s: s["reboots"] == 1)
        self.assertEqual((s["ip"], s["gateway"]), ("192.168.1.173", "192.168.1.1"))

    def test_lockout(self):
        first, = self.probe("hik", addr("hik_lock"), "admin", "Wrong#pass1", ["info"])
        self.fails(first, WRONG_LOGIN)
        second, = self.probe("hik", addr("hik_lock"), "admin", "Wrong#pass2", ["info"])
        locked, = self.probe("hik", addr("hik_lock"), "admin", HIK_PW, ["info"])
        for r in (second, locked):
            self.fails(r, NOT_ALLOWED, http_status=403)
        self.assertIn("<lockStatus>lock</lockStatus>", locked["error"]["http_body"]["text"])
        self.assertTrue(self.l.state("hik_lock")["locked"])


# ---------------------------------------------------------------------------- Dahua CGI

class DahuaClientLab(Base):
    def test_info_time_and_errors(self):
        info, settime, old, bad = self.probe(
            "dahua", addr("dahua"), "admin", DAHUA_PW, ["info"], ["settime"],
            ["setpassword", "admin", "Wrong0ld1", "Brand#new1"], ["get", "/cgi-bin/magicBox.cgi?action=nothing"])
        v = self.ok(info)
        self.assertEqual((v["maker"], v["model"]), ("Dahua", "IPC-HDW1431T1-S4"))
        self.assertTrue(v["firmware"] and v["serial"])
        self.ok(settime)
        self.assertAlmostEqual(self.l.state("dahua")["clock_offset"], 0, delta=2)
        # an "Error" body with status 200, on one line
        self.fails(old, "camera answered: Error Old password is wrong")
        self.fails(bad, "camera answered HTTP 501", http_status=501)
        self.assertEqual(self.l.state("dahua")["password"], DAHUA_PW)
        wrong, = self.probe("dahua", addr("dahua"), "admin", "Wrong0ld1", ["info"])
        self.fails(wrong, WRONG_LOGIN)

    def test_oem_vendor_and_escaped_password(self):
        info, change, after = self.probe("dahua", addr("dahua_oem"), "admin", "Old #1+x%y", ["info"],
                                         ["setpassword", "admin", "Old #1+x%y", "Ab1 #x+%=y"], ["info"])
        self.assertEqual(self.ok(info)["maker"], "Lorex")
        self.ok(change)
        self.ok(after)
        self.assertEqual(self.l.state("dahua_oem")["password"], "Ab1 #x+%=y")

    def test_setip_settings(self):
        # camsim refuses any setting it does not know, so success shows the exact strings
        with_gw, = self.probe("dahua", addr("dahua_ip"), "admin", DAHUA_PW,
                              ["setip", "192.168.1.150", "255.255.0.0", "192.168.1.254"])
        without, = self.probe("dahua", addr("dahua_ip3"), "admin", DAHUA_PW,
                              ["setip", "192.168.1.151", "255.255.255.0", ""])
        self.ok(with_gw)
        self.ok(without)
        a = self.l.wait_state("dahua_ip", lambda s: s["ip"] == "192.168.1.150" and s["up"])
        b = self.l.wait_state("dahua_ip3", lambda s: s["ip"] == "192.168.1.151" and s["up"])
        self.assertEqual((a["mask"], a["gateway"]), ("255.255.0.0", "192.168.1.254"))
        self.assertEqual((b["mask"], b["gateway"]), ("255.255.255.0", "192.168.1.1"))
        time.sleep(0.3)
        there, = self.probe("dahua", "192.168.1.150:80", "admin", DAHUA_PW, ["info"])
        self.ok(there)

    def test_reboot(self):
        r, = self.probe("dahua", addr("dahua_boot"), "admin", DAHUA_PW, ["reboot"])
        self.ok(r)
        self.l.wait_state("dahua_boot", lambda s: s["reboots"] == 1)


if __name__ == "__main__":
    unittest.main()

"""camsim in the lab: the camera LAN namespace runs camsim, the PC namespace talks to it
over raw UDP and http.client. The PC side runs this same file as
`test_camsim.py client <name> <json>`, which prints its result as JSON."""

import base64
import hashlib
import json
import os
import secrets
import socket
import struct
import subprocess
import sys
import tempfile
import time
import unittest

PC_IP = "192.168.1.200"

FLEET = {
    "defaults": {"gateway": "192.168.1.1", "reply_delay_ms": 0, "reboot_seconds": 1,
                 "move_delay_ms": 300},
    "cameras": [
        # 0, 1: two factory-new Hikvision cameras on one address; 0 answers the group
        {"family": "hik", "mac": "58:50:ed:00:00:01", "ip": "192.168.1.64", "activated": False,
         "reply": "group"},
        {"family": "hik", "mac": "58:50:ed:00:00:02", "ip": "192.168.1.64", "activated": False},
        # 2: activated Hikvision, SHA-256 digest, IPv6 XAddr first, locks after 3 failures
        {"family": "hik", "mac": "58:50:ed:00:00:03", "ip": "192.168.1.70", "password": "Kx7pWq2m",
         "auth": "digest-sha256", "xaddr_first": "ipv6", "lockout_threshold": 3},
        # 3, 4: Dahua, one without the DHIP header
        {"family": "dahua", "mac": "08:ed:ed:00:00:04", "ip": "192.168.1.108", "activated": False,
         "reply": "group"},
        {"family": "dahua", "mac": "08:ed:ed:00:00:05", "ip": "192.168.1.81", "password": "Dahua2024x",
         "dhip_header": False, "auth": "digest-md5-sess", "lockout_threshold": 2},
        # 5: ONVIF camera running 7 minutes ahead, needing HTTP digest too
        {"family": "onvif", "mac": "48:ea:63:00:00:06", "ip": "192.168.1.20", "password": "Unv12345x",
         "clock_offset": 420, "onvif_http_digest": True, "auth": "digest-noqop"},
        # 6: uninitialised ONVIF camera in another subnet, basic auth
        {"family": "onvif", "mac": "48:ea:63:00:00:07", "ip": "192.168.0.30", "activated": False,
         "onvif_open_uninitialised": True, "auth": "basic"},
        # 7: factory-new Hikvision for the SADP commands; answers the group, locks after 3
        {"family": "hik", "mac": "58:50:ed:00:00:08", "ip": "192.168.1.65", "activated": False,
         "reply": "group", "lockout_threshold": 3},
    ],
}


# ------------------------------------------------------------------ PC side (client)

def _collect(socks, seconds):
    out = []
    end = time.time() + seconds
    for s in socks:
        s.settimeout(0.05)
    while time.time() < end:
        for s, path in socks.items():
            try:
                data, (ip, port) = s.recvfrom(65535)
            except socket.timeout:
                continue
            out.append({"src": ip, "port": port, "path": path, "data": data.decode("latin-1")})
    return out


def client_udp(a):
    """Sends each datagram of a["send"] ([text, dst, port]) from PC_IP and collects the
    replies on that socket and, with a["group"], on a listener for that group:port."""
    u = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    u.setsockopt(socket.SOL_SOCKET, socket.SO_BROADCAST, 1)
    u.bind((PC_IP, 0))
    socks = {u: "unicast"}
    if a.get("group"):
        grp, port = a["group"]
        g = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        g.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        g.bind(("", port))
        g.setsockopt(socket.IPPROTO_IP, socket.IP_ADD_MEMBERSHIP,
                     socket.inet_aton(grp) + socket.inet_aton(PC_IP))
        socks[g] = "group"
    for text, dst, port in a["send"]:
        u.sendto(text.encode("latin-1"), (dst, port))
    return [r for r in _collect(socks, a.get("wait", 0.6)) if r["src"] != PC_IP]


class Digest:
    """An HTTP digest/basic client written from RFC 7616, independent of camsim."""

    def __init__(self, user, password):
        self.user, self.password, self.chal, self.nc, self.basic = user, password, None, 0, False

    def header(self, method, uri, replay=False):
        if self.basic:
            return "Basic " + base64.b64encode(("%s:%s" % (self.user, self.password)).encode()).decode()
        if not self.chal:
            return None
        c = self.chal
        alg = c.get("algorithm", "MD5")
        h = (lambda s: hashlib.sha256(s.encode()).hexdigest()) if alg.upper().startswith("SHA-256") \
            else (lambda s: hashlib.md5(s.encode()).hexdigest())
        if not replay:
            self.nc += 1
            self.cnonce = secrets.token_hex(8)
        ha1 = h("%s:%s:%s" % (self.user, c["realm"], self.password))
        if alg.upper().endswith("-SESS"):
            ha1 = h("%s:%s:%s" % (ha1, c["nonce"], self.cnonce))
        ha2 = h("%s:%s" % (method, uri))
        nc = "%08x" % self.nc
        v = 'Digest username="%s", realm="%s", nonce="%s", uri="%s"' % (self.user, c["realm"], c["nonce"], uri)
        if "qop" in c:
            v += ', response="%s", qop=auth, nc=%s, cnonce="%s"' % (
                h("%s:%s:%s:%s:auth:%s" % (ha1, c["nonce"], nc, self.cnonce, ha2)), nc, self.cnonce)
        else:
            v += ', response="%s"' % h("%s:%s:%s" % (ha1, c["nonce"], ha2))
        if c.get("opaque"):
            v += ', opaque="%s"' % c["opaque"]
        if "algorithm" in c:
            v += ", algorithm=" + c["algorithm"]
        return v

    def learn(self, www):
        for w in www:
            if w.lower().startswith("digest"):
                import re
                self.chal = {k.lower(): (q or b) for k, q, b in re.findall(r'(\w+)=(?:"([^"]*)"|([^,\s]*))', w[7:])}
                self.nc = 0
                return True
        if www and not self.basic:
            self.basic = True
            return True
        return False


def client_http(a):
    """Runs a["requests"] ([method, host, port, path, body, content_type]) in order with
    one login (a["user"], a["password"]); a request may be [..., "replay"] to resend the
    last Authorization header. Returns status, body, WWW-Authenticate and timing."""
    import http.client
    d = Digest(a.get("user", "admin"), a.get("password", ""))
    out = []
    last = None
    for req in a["requests"]:
        method, host, port, path, body, ctype = req[:6]
        replay = len(req) > 6 and req[6] == "replay"
        for attempt in range(2):
            conn = http.client.HTTPConnection(host, port, timeout=5)
            headers = {"Connection": "close"}
            if ctype:
                headers["Content-Type"] = ctype
            auth = last if replay else (d.header(method, path) if a.get("user") else None)
            if auth:
                headers["Authorization"] = auth
            last = auth
            try:
                conn.request(method, path, body=body.encode() if body is not None else None, headers=headers)
                r = conn.getresponse()
                data = r.read().decode("latin-1")
                www = r.msg.get_all("WWW-Authenticate") or []
            except OSError as e:
                out.append({"status": 0, "error": str(e)})
                break
            finally:
                conn.close()
            if r.status == 401 and attempt == 0 and not replay and a.get("user") and d.learn(www):
                continue
            out.append({"status": r.status, "body": data, "www": www})
            break
    return out


def client_activate(a):
    """Activates a Hikvision camera through ISAPI with a real RSA key (openssl CLI)."""
    import http.client
    with tempfile.TemporaryDirectory() as tmp:
        key = os.path.join(tmp, "k.pem")
        subprocess.run(["openssl", "genrsa", "-out", key, "1024"], check=True, capture_output=True)
        mod = subprocess.run(["openssl", "rsa", "-in", key, "-noout", "-modulus"], check=True,
                             capture_output=True, text=True).stdout.strip().split("=", 1)[1]
        doc = "<PublicKey><key>%s</key></PublicKey>" % base64.b64encode(mod.upper().encode()).decode()

        def call(method, path, body):
            c = http.client.HTTPConnection(a["host"], 80, timeout=5)
            c.request(method, path, body=body, headers={"Content-Type": "application/xml"})
            r = c.getresponse()
            return r.status, r.read().decode()

        st, reply = call("POST", "/ISAPI/Security/challenge", doc)
        import re
        cipher = bytes.fromhex(base64.b64decode(re.search(r"<key>(.*?)</key>", reply).group(1)).decode())
        plain = subprocess.run(["openssl", "pkeyutl", "-decrypt", "-inkey", key, "-pkeyopt",
                                "rsa_padding_mode:pkcs1"], input=cipher, check=True,
                               capture_output=True).stdout.decode()
        data = (plain[:16] + a["password"]).encode()
        data += b"\0" * (-len(data) % 16)
        enc = subprocess.run(["openssl", "enc", "-aes-128-ecb", "-nopad", "-K", plain], input=data,
                             check=True, capture_output=True).stdout
        body = "<ActivateInfo><password>%s</password></ActivateInfo>" % base64.b64encode(
            enc.hex().upper().encode()).decode()
        return [st, call("PUT", "/ISAPI/System/activate", body)]


# ------------------------------------------------------------------ message builders

def sadp(types, mac=None, extra="", uuid="A1B2C3D4-0000-4000-8000-000000000001"):
    m = "<MAC>%s</MAC>" % mac if mac else ""
    return '<?xml version="1.0" encoding="utf-8"?><Probe><Uuid>%s</Uuid>%s<Types>%s</Types>%s</Probe>' % (
        uuid, m, types, extra)


def probe(types):
    t = "<d:Types>%s</d:Types>" % types if types else ""
    return ('<?xml version="1.0" encoding="UTF-8"?><e:Envelope xmlns:e="http://www.w3.org/2003/05/soap-envelope" '
            'xmlns:w="http://schemas.xmlsoap.org/ws/2004/08/addressing" '
            'xmlns:d="http://schemas.xmlsoap.org/ws/2005/04/discovery" '
            'xmlns:dn="http://www.onvif.org/ver10/network/wsdl" xmlns:tds="http://www.onvif.org/ver10/device/wsdl">'
            '<e:Header><w:MessageID>uuid:probe-1</w:MessageID></e:Header><e:Body><d:Probe>%s</d:Probe>'
            '</e:Body></e:Envelope>' % t)


def dhip(body, header=True):
    b = body.encode()
    h = struct.pack("<I4sIIIIII", 32, b"DHIP", 0, 0, len(b), 0, len(b), 0) if header else b""
    return (h + b).decode("latin-1")


def soap(body, user=None, password=None, offset=0):
    sec = ""
    if user:
        nonce = secrets.token_bytes(16)
        created = time.strftime("%Y-%m-%dT%H:%M:%S.000Z", time.gmtime(time.time() + offset))
        digest = base64.b64encode(hashlib.sha1(nonce + created.encode() + password.encode()).digest()).decode()
        sec = ('<s:Header><Security xmlns="http://docs.oasis-open.org/wss/2004/01/oasis-200401-wss-wssecurity-secext'
               '-1.0.xsd"><UsernameToken><Username>%s</Username><Password>%s</Password><Nonce>%s</Nonce>'
               '<Created>%s</Created></UsernameToken></Security></s:Header>') % (
                   user, digest, base64.b64encode(nonce).decode(), created)
    return ('<?xml version="1.0" encoding="UTF-8"?><s:Envelope xmlns:s="http://www.w3.org/2003/05/soap-envelope" '
            'xmlns:tds="http://www.onvif.org/ver10/device/wsdl" xmlns:tt="http://www.onvif.org/ver10/schema">'
            '%s<s:Body>%s</s:Body></s:Envelope>') % (sec, body)


def tag(xml, name):
    import re
    m = re.search(r"<(?:\w+:)?%s(?:\s[^>]*)?>(.*?)</(?:\w+:)?%s>" % (name, name), xml, re.S)
    return m.group(1).strip() if m else ""


# ------------------------------------------------------------------ tests (lab side)

class CamsimLab(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        from lab import CamLan
        cls.net = CamLan(FLEET, pc_cidr=PC_IP + "/24")
        cls.lab, cls.pc, cls.cams = cls.net.lab, cls.net.pc, cls.net.cams
        cls.lab.route(cls.pc, "192.168.0.0/24", dev="eth0")  # a camera in another subnet, on-link

    @classmethod
    def tearDownClass(cls):
        cls.net.close()

    def pc_call(self, name, args):
        r = self.lab.run(self.pc, [sys.executable, os.path.abspath(__file__), "client", name, json.dumps(args)])
        return json.loads(r.stdout)

    # --- discovery -------------------------------------------------------------------

    def test_ws_discovery(self):
        onvif = {self.net.state(i)["ip"] for i in (2, 4, 5, 6)}  # factory-new Hikvision stays silent
        cases = [  # Types, expected sources
            ("dn:NetworkVideoTransmitter", onvif),
            ("", onvif),
            ("dn:NetworkVideoTransmitter tds:Device", onvif),
            ("dn:Printer", set()),
        ]
        for types, want in cases:
            with self.subTest(types=types):
                got = self.pc_call("udp", {"send": [[probe(types), "239.255.255.250", 3702]]})
                self.assertEqual({r["src"] for r in got}, want)
                self.assertTrue(all(r["port"] == 3702 and r["path"] == "unicast" for r in got))
        ip2 = self.net.state(2)["ip"]
        got = self.pc_call("udp", {"send": [[probe(""), ip2, 3702]]})
        self.assertEqual([r["src"] for r in got], [ip2])
        m = got[0]["data"]
        self.assertIn("uuid:probe-1", tag(m, "RelatesTo"))
        self.assertTrue(tag(m, "XAddrs").startswith("http://[fe80::"))
        self.assertIn("http://%s/onvif/device_service" % ip2, tag(m, "XAddrs"))
        self.assertIn("onvif://www.onvif.org/MAC/58:50:ed:00:00:03", tag(m, "Scopes"))
        self.assertIn("/name/HIKVISION%20DS-2CD2385G1-I", tag(m, "Scopes"))

    def test_sadp_inquiry_paths(self):
        got = self.pc_call("udp", {"send": [[sadp("inquiry"), "239.255.255.250", 37020]],
                                   "group": ["239.255.255.250", 37020]})
        by_mac = {tag(r["data"], "MAC"): r for r in got}
        self.assertEqual(set(by_mac), {"58-50-ed-00-00-01", "58-50-ed-00-00-02", "58-50-ed-00-00-03",
                                       "58-50-ed-00-00-08"})
        self.assertEqual(by_mac["58-50-ed-00-00-01"]["path"], "group")
        self.assertEqual(by_mac["58-50-ed-00-00-02"]["path"], "unicast")
        r = by_mac["58-50-ed-00-00-02"]["data"]
        self.assertEqual((tag(r, "Uuid"), tag(r, "Types"), tag(r, "Activated")),
                         ("A1B2C3D4-0000-4000-8000-000000000001", "inquiry", "false"))
        self.assertEqual(tag(r, "HCPlatformEnable"), "flase")
        self.assertEqual(by_mac["58-50-ed-00-00-02"]["src"], "192.168.1.64")
        # unicast to the camera's own address is ignored
        self.assertEqual(self.pc_call("udp", {"send": [[sadp("inquiry_v32"), "192.168.1.65", 37020]]}), [])

    def test_sadp_commands(self):
        def command(types, mac, extra, uuid):
            got = self.pc_call("udp", {"send": [[sadp(types, mac, extra, uuid), "255.255.255.255", 37020]],
                                       "group": ["239.255.255.250", 37020], "wait": 0.4})
            return [r["data"] for r in got]

        mac = "58-50-ED-00-00-08"  # answers on the group
        self.assertEqual([tag(r, "Result") for r in command("activate", mac, "<Password>abc</Password>", "U1")],
                         ["riskPassword"])
        [ok] = command("activate", mac, "<Password>Start#2024</Password>", "U2")
        self.assertEqual((tag(ok, "Result"), tag(ok, "Uuid"), tag(ok, "Types")), ("success", "U2", "activate"))
        self.net.wait_state(7, lambda s: s["activated"] and s["password"] == "Start#2024")
        self.assertEqual(command("reboot", "58-50-ed-99-99-99", "<Password>x</Password>", "U3"), [])

        upd = "<PWErrorParse>true</PWErrorParse><Password>%s</Password><IPv4Address>192.168.1.101</IPv4Address>" \
              "<CommandPort>8000</CommandPort><IPv4SubnetMask>255.255.255.0</IPv4SubnetMask>" \
              "<IPv4Gateway>192.168.1.254</IPv4Gateway><DHCP>false</DHCP>"
        [bad] = command("update", mac, upd % "wrong", "U4")
        self.assertEqual(tag(bad, "Result"), "failed")
        self.assertIn("<PWErrorParse>", bad)
        [good] = command("update", mac, upd % "Start#2024", "U5")
        self.assertEqual(tag(good, "Result"), "success")
        s = self.net.wait_state(7, lambda s: s["ip"] == "192.168.1.101" and s["up"])
        self.assertEqual(s["gateway"], "192.168.1.254")
        addrs = self.lab.run(self.cams, ["ip", "-4", "-o", "addr", "show", "eth0"]).stdout
        self.assertIn("192.168.1.101/24", addrs)
        self.assertNotIn("192.168.1.65/", addrs)  # nobody is left at the old address

        # repeated wrong passwords lock the camera (threshold 3)
        results = [tag(command("reboot", mac, "<Password>nope</Password>", "L%d" % i)[0], "Result") for i in range(3)]
        self.assertEqual(results, ["PasswordError", "PasswordError", "locked"])
        self.assertEqual(tag(command("reboot", mac, "<Password>Start#2024</Password>", "L9")[0], "Result"), "locked")

    def test_dhip_search(self):
        search = '{"method":"DHDiscover.search","params":{"mac":"","uni":1}}'
        got = self.pc_call("udp", {"send": [[dhip(search), "239.255.255.251", 37810]],
                                   "group": ["239.255.255.251", 37810]})
        by_src = {r["src"]: r for r in got}
        self.assertEqual(set(by_src), {"192.168.1.108", "192.168.1.81"})
        self.assertEqual(by_src["192.168.1.108"]["path"], "group")
        framed = by_src["192.168.1.108"]["data"].encode("latin-1")
        self.assertEqual(framed[4:8], b"DHIP")
        size = struct.unpack("<I", framed[24:28])[0]
        self.assertEqual(size, len(framed) - 32)
        self.assertTrue(framed.endswith(b"}\n\0"))
        info = json.loads(framed[32:].rstrip(b"\0"))
        self.assertEqual((info["mac"], info["method"]), ("08:ed:ed:00:00:04", "client.notifyDevInfo"))
        self.assertEqual(info["params"]["deviceInfo"]["Init"] & 3, 1)
        bare = by_src["192.168.1.81"]["data"].encode("latin-1")
        self.assertTrue(bare.startswith(b"{"))
        self.assertEqual(json.loads(bare.rstrip(b"\0"))["params"]["deviceInfo"]["Init"] & 3, 2)
        # straight to one address: only that camera answers
        got = self.pc_call("udp", {"send": [[dhip(search, header=False), "192.168.1.81", 37810]]})
        self.assertEqual([r["src"] for r in got], ["192.168.1.81"])

    # --- HTTP ------------------------------------------------------------------------

    def test_digest_variants_and_lockout(self):
        # SHA-256 (Hikvision), MD5-sess with opaque (Dahua), basic (ONVIF camera)
        for host, user, pw, path, needle in [
                (self.net.state(2)["ip"], "admin", "Kx7pWq2m", "/ISAPI/System/deviceInfo", "<model>DS-2CD2385G1-I</model>"),
                ("192.168.1.81", "admin", "Dahua2024x", "/cgi-bin/magicBox.cgi?action=getSystemInfo",
                 "deviceType=IPC-HDW1431T1-S4")]:
            with self.subTest(host=host):
                [r] = self.pc_call("http", {"user": user, "password": pw,
                                            "requests": [["GET", host, 80, path, None, None]]})
                self.assertEqual(r["status"], 200, r)
                self.assertIn(needle, r["body"])
        # a replayed Authorization (same nc) is refused with a stale challenge
        ip2 = self.net.state(2)["ip"]
        r = self.pc_call("http", {"user": "admin", "password": "Kx7pWq2m", "requests": [
            ["GET", ip2, 80, "/ISAPI/Security/users", None, None],
            ["GET", ip2, 80, "/ISAPI/Security/users", None, None, "replay"]]})
        self.assertEqual(r[0]["status"], 200)
        self.assertEqual(r[1]["status"], 401)
        self.assertIn('stale="TRUE"', r[1]["www"][0])
        self.assertIn("algorithm=SHA-256", r[1]["www"][0])
        # Dahua locks after 2 wrong logins and answers 403 with the lockout JSON
        r = self.pc_call("http", {"user": "admin", "password": "bad", "requests": [
            ["GET", "192.168.1.81", 80, "/cgi-bin/magicBox.cgi?action=getVendor", None, None]] * 2})
        self.assertEqual(r[0]["status"], 401)
        self.assertEqual(r[1]["status"], 403)
        self.assertIn('"ErrorCode":268632081', r[1]["body"])
        self.assertTrue(self.net.state(4)["locked"])

    def test_onvif(self):
        dt = self.pc_call("http", {"requests": [["POST", "192.168.1.20", 80, "/onvif/device_service",
                                                 soap("<tds:GetSystemDateAndTime/>"), "application/soap+xml"]]})
        utc = tag(dt[0]["body"], "UTCDateTime")
        cam = time.mktime(time.strptime("%s-%s-%s %s:%s:%s" % tuple(tag(utc, n) for n in (
            "Year", "Month", "Day", "Hour", "Minute", "Second")), "%Y-%m-%d %H:%M:%S")) - time.timezone
        self.assertAlmostEqual(cam - time.time(), 420, delta=5)

        info = soap("<tds:GetDeviceInformation/>", "admin", "Unv12345x", offset=420)
        late = soap("<tds:GetDeviceInformation/>", "admin", "Unv12345x", offset=0)
        # HTTP digest is demanded first; then the token is checked against the camera clock
        r = self.pc_call("http", {"user": "admin", "password": "Unv12345x", "requests": [
            ["POST", "192.168.1.20", 80, "/onvif/device_service", info, "application/soap+xml"],
            ["POST", "192.168.1.20", 80, "/onvif/device_service", late, "application/soap+xml"]]})
        self.assertEqual(r[0]["status"], 200, r[0])
        self.assertEqual(tag(r[0]["body"], "Manufacturer"), "Uniview")
        self.assertEqual(r[1]["status"], 400)
        self.assertIn("ter:NotAuthorized", r[1]["body"])

        # the uninitialised camera: information without login, then its first user
        cam6 = "192.168.0.30"
        r = self.pc_call("http", {"requests": [
            ["POST", cam6, 80, "/onvif/device_service", soap("<tds:GetDeviceInformation/>"), "application/soap+xml"],
            ["POST", cam6, 80, "/onvif/device_service", soap(
                "<tds:CreateUsers><tds:User><tt:Username>admin</tt:Username><tt:Password>First&amp;1pw"
                "</tt:Password><tt:UserLevel>Administrator</tt:UserLevel></tds:User></tds:CreateUsers>"),
             "application/soap+xml"],
            ["POST", cam6, 80, "/onvif/device_service", soap("<tds:GetNetworkInterfaces/>"), "application/soap+xml"]]})
        self.assertEqual([x["status"] for x in r], [200, 200, 400])
        self.assertEqual(self.net.state(6)["password"], "First&1pw")
        body = ("<tds:SetNetworkInterfaces><tds:InterfaceToken>eth0</tds:InterfaceToken><tds:NetworkInterface>"
                "<tt:Enabled>true</tt:Enabled><tt:IPv4><tt:Enabled>true</tt:Enabled><tt:Manual><tt:Address>"
                "192.168.1.31</tt:Address><tt:PrefixLength>24</tt:PrefixLength></tt:Manual><tt:DHCP>false</tt:DHCP>"
                "</tt:IPv4></tds:NetworkInterface></tds:SetNetworkInterfaces>")
        r = self.pc_call("http", {"requests": [["POST", cam6, 80, "/onvif/device_service",
                                                soap(body, "admin", "First&1pw"), "application/soap+xml"]]})
        self.assertEqual(tag(r[0]["body"], "RebootNeeded"), "false")
        self.net.wait_state(6, lambda s: s["ip"] == "192.168.1.31" and s["up"])
        r = self.pc_call("http", {"requests": [["POST", "192.168.1.31", 80, "/onvif/device_service",
                                                soap("<tds:GetSystemDateAndTime/>"), "application/soap+xml"]]})
        self.assertEqual(r[0]["status"], 200)

    def test_isapi_network_and_password(self):
        host = "192.168.1.70"
        r = self.pc_call("http", {"requests": [["GET", host, 80, "/SDK/activateStatus", None, None]]})
        self.assertEqual(tag(r[0]["body"], "Activated"), "true")
        r = self.pc_call("http", {"user": "admin", "password": "Kx7pWq2m", "requests": [
            ["GET", host, 80, "/ISAPI/System/Network/interfaces/1/ipAddress", None, None]]})
        doc = r[0]["body"]
        trimmed = doc.replace("<ipVersion>dual</ipVersion>", "")
        edited = doc.replace("<ipAddress>192.168.1.70</ipAddress>", "<ipAddress>192.168.1.170</ipAddress>", 1)
        r = self.pc_call("http", {"user": "admin", "password": "Kx7pWq2m", "requests": [
            ["PUT", host, 80, "/ISAPI/System/Network/interfaces/1/ipAddress", trimmed, "application/xml"],
            ["PUT", host, 80, "/ISAPI/Security/users/1",
             "<User><id>1</id><userName>admin</userName><password>12345678</password></User>", "application/xml"],
            ["PUT", host, 80, "/ISAPI/System/Network/interfaces/1/ipAddress", edited, "application/xml"]]})
        self.assertEqual([tag(x["body"], "subStatusCode") for x in r], ["badXmlContent", "riskPassword", "ok"])
        self.net.wait_state(2, lambda s: s["ip"] == "192.168.1.170" and s["up"])

    def test_isapi_activation(self):
        r = self.pc_call("activate", {"host": "192.168.1.64", "password": "Fresh#2024"})
        self.assertEqual(r[0], 200)
        self.assertEqual(tag(r[1][1], "statusCode"), "1", r)
        # two cameras share the address; the first one owns it, the other stays new
        self.assertEqual((self.net.state(0)["password"], self.net.state(1)["activated"]), ("Fresh#2024", False))


def client_main():
    name, args = sys.argv[2], json.loads(sys.argv[3])
    print(json.dumps(globals()["client_" + name](args)))


if __name__ == "__main__":
    if len(sys.argv) > 1 and sys.argv[1] == "client":
        client_main()
    else:
        unittest.main()

"""camsim's DHIP device side in the lab: the encryption info, initialisation envelopes and
network setting with the login challenge. The PC namespace sends DHIP requests as the
application does (to the group and to the broadcast address) through this same file run
as `test_dhip_device.py client <json>`; envelopes are built here with the openssl tool."""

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
IV = b"0" * 16  # sixteen ASCII '0' characters, the envelope's fixed CBC vector

FLEET = {
    "defaults": {"family": "dahua", "gateway": "192.168.1.1", "reply_delay_ms": 0,
                 "move_delay_ms": 200},
    "cameras": [
        # 0, 1, 2: factory-new on the factory address; 1 sends PEM, offers ROAE, answers the group
        {"mac": "08:ed:ed:00:01:01", "ip": "192.168.1.108", "activated": False},
        {"mac": "08:ed:ed:00:01:02", "ip": "192.168.1.108", "activated": False, "reply": "group",
         "dhip_pub": "pem", "dhip_cipher": ["AES", "RPAC", "ROAE"], "dhip_baseline": "V2.1"},
        {"mac": "08:ed:ed:00:01:03", "ip": "192.168.1.108", "activated": False, "dhip_cipher": None},
        # 3: initialised, locks after 5 wrong logins (the default)
        {"mac": "08:ed:ed:00:01:04", "ip": "192.168.1.81", "password": "Dahua2024x"},
        # 4: takes the network change without a login
        {"mac": "08:ed:ed:00:01:05", "ip": "192.168.1.82", "password": "Dahua2024x",
         "dhip_login": "none"},
        # 5: challenge at the reply's top level; locks after 2
        {"mac": "08:ed:ed:00:01:06", "ip": "192.168.1.83", "password": "Dahua2024x",
         "dhip_challenge_at": "top", "lockout_threshold": 2, "lockout_seconds": 600},
    ],
}


# ------------------------------------------------------------------ PC side (client)

def frame(obj):
    body = json.dumps(obj, separators=(",", ":"), sort_keys=True).encode()
    return struct.pack("<I4sIIIIII", 32, b"DHIP", 0, 0, len(body), 0, len(body), 0) + body


def unframe(data):
    if len(data) >= 32 and data[4:8] == b"DHIP":
        data = data[32:32 + struct.unpack("<I", data[24:28])[0]]
    return json.loads(data.rstrip(b"\0"))


def client_main():
    """Sends one request to the group and to the broadcast address from PC_IP and prints
    the decoded replies from other hosts (on the unicast socket and on the group)."""
    req = json.loads(sys.argv[2])
    u = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    u.setsockopt(socket.SOL_SOCKET, socket.SO_BROADCAST, 1)
    u.bind((PC_IP, 0))
    g = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    g.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    g.bind(("", 37810))
    g.setsockopt(socket.IPPROTO_IP, socket.IP_ADD_MEMBERSHIP,
                 socket.inet_aton("239.255.255.251") + socket.inet_aton(PC_IP))
    for dst in ("239.255.255.251", "255.255.255.255"):
        u.sendto(frame(req), (dst, 37810))
    out = []
    end = time.time() + 0.5
    for s in (u, g):
        s.settimeout(0.05)
    while time.time() < end:
        for s in (u, g):
            try:
                data, (ip, _) = s.recvfrom(65535)
            except socket.timeout:
                continue
            if ip != PC_IP:
                out.append({"src": ip, "reply": unframe(data)})
                end = min(end, time.time() + 0.2)  # long enough for a second answer
    print(json.dumps(out))


# ------------------------------------------------------------------ crypto helpers

def _der(tag, content):
    n = len(content)
    if n < 128:
        length = bytes([n])
    else:
        raw = n.to_bytes((n.bit_length() + 7) // 8, "big")
        length = bytes([0x80 | len(raw)]) + raw
    return bytes([tag]) + length + content


def _der_int(x):
    raw = x.to_bytes(x.bit_length() // 8 + 1, "big")
    return _der(0x02, raw)


def spki_der(n, e):
    rsa = _der(0x30, _der_int(n) + _der_int(e))
    alg = _der(0x30, _der(0x06, bytes.fromhex("2a864886f70d010101")) + b"\x05\x00")
    return _der(0x30, alg + _der(0x03, b"\x00" + rsa))


def openssl(args, data):
    return subprocess.run(["openssl"] + args, input=data, check=True, capture_output=True).stdout


def envelope(pub, cipher, payload, key_len, mode, oaep=False):
    """The initialisation envelope, written from the device's documented behaviour."""
    with tempfile.TemporaryDirectory() as tmp:
        path = os.path.join(tmp, "pub")
        if "BEGIN" in pub:
            with open(path, "w") as f:
                f.write(pub)
            form = "PEM"
        else:
            parts = dict(p.split(":", 1) for p in pub.split(","))
            with open(path, "wb") as f:
                f.write(spki_der(int(parts["N"], 16), int(parts["E"], 16)))
            form = "DER"
        key = "".join(str(secrets.randbelow(10)) for _ in range(key_len)).encode()
        salt = openssl(["pkeyutl", "-encrypt", "-pubin", "-keyform", form, "-inkey", path, "-pkeyopt",
                        "rsa_padding_mode:" + ("oaep" if oaep else "pkcs1")], key)
    data = json.dumps(payload, separators=(",", ":"), sort_keys=True).encode()
    data += b"\0" * (-len(data) % 16)
    bits = 8 * key_len
    args = ["enc", "-aes-%d-%s" % (bits, mode), "-nopad", "-K", key.hex()]
    if mode == "cbc":
        args += ["-iv", IV.hex()]
    content = openssl(args, data)
    return {"cipher": cipher, "salt": salt.hex().upper(), "content": base64.b64encode(content).decode()}


def md5u(s):
    return hashlib.md5(s.encode()).hexdigest().upper()


# ------------------------------------------------------------------ tests (lab side)

class DhipDeviceLab(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        from lab import CamLan
        cls.net = CamLan(FLEET, pc_cidr=PC_IP + "/24")
        cls.lab, cls.pc, cls.cams = cls.net.lab, cls.net.pc, cls.net.cams

    @classmethod
    def tearDownClass(cls):
        cls.net.close()

    def call(self, mac, method, params=None):
        """The replies of the camera with `mac` to one request (params get "uni": 1)."""
        p = dict(params or {})
        p["uni"] = 1
        req = {"mac": mac, "method": method, "params": p}
        r = self.lab.run(self.pc, [sys.executable, os.path.abspath(__file__), "client", json.dumps(req)])
        return [dict(x["reply"], _src=x["src"]) for x in json.loads(r.stdout) if x["reply"].get("mac") == mac]

    def call1(self, mac, method, params=None):
        replies = self.call(mac, method, params)
        self.assertEqual(len(replies), 1, replies)  # group and broadcast copies answered once
        return replies[0]

    def search(self, mac):
        """The Init value of the camera's discovery reply and the address it came from
        (search requests are answered once per copy)."""
        r = self.call(mac, "DHDiscover.search", {"mac": ""})[0]
        return r["params"]["deviceInfo"]["Init"], r["_src"]

    def test_encrypt_info(self):
        r = self.call1("08:ed:ed:00:01:01", "Security.getEncryptInfo")
        self.assertEqual(r["method"], "client.notifyEncryptInfo")
        p = r["params"]
        self.assertRegex(p["pub"], r"^N:[0-9A-F]{256},E:010001$")
        self.assertEqual((p["cipher"], p["asymmetric"], p["AESPadding"]), (["AES", "RPAC"], "RSA", ["ZERO", "PKCS7"]))
        self.assertNotIn("SecurityBaselineVersion", p)
        # the key is the camera's own: asked again, the same key
        self.assertEqual(self.call1("08:ed:ed:00:01:01", "Security.getEncryptInfo")["params"]["pub"], p["pub"])

        p = self.call1("08:ed:ed:00:01:02", "Security.getEncryptInfo")["params"]
        self.assertTrue(p["pub"].startswith("-----BEGIN PUBLIC KEY-----"))
        self.assertEqual((p["cipher"], p["SecurityBaselineVersion"]), (["AES", "RPAC", "ROAE"], "V2.1"))
        self.assertNotIn("cipher", self.call1("08:ed:ed:00:01:03", "Security.getEncryptInfo")["params"])

    def test_initialisation(self):
        def init(mac, cipher, pwd, key_len, mode, oaep=False):
            pub = self.call1(mac, "Security.getEncryptInfo")["params"]["pub"]
            env = envelope(pub, cipher, {"CellPhone": "", "Mail": "", "name": "admin", "pwd": pwd},
                           key_len, mode, oaep)
            r = self.call1(mac, "DevInit.account", env)
            self.assertEqual(r["method"], "client.notifyDevInit")
            return r["params"]

        cam0, cam1, cam2 = "08:ed:ed:00:01:01", "08:ed:ed:00:01:02", "08:ed:ed:00:01:03"
        self.assertEqual(self.search(cam0)[0] & 3, 1)
        refused = [  # cipher, password, key length, AES mode, OAEP: each leaves the camera new
            ("RPAC-256", "Good#2024x", 32, "ecb", False),   # RPAC is CBC with the '0' vector
            ("AES-128", "Good#2024x", 16, "cbc", False),    # AES-128 is ECB
            ("RPAC-256", "Good#2024x", 16, "cbc", False),   # RPAC needs a 32-digit key
            ("RPAC-256", "password", 32, "cbc", False),     # weak: one kind of character
        ]
        for case in refused:
            with self.subTest(case=case):
                self.assertIs(init(cam0, *case)["result"], False)
                self.assertFalse(self.net.state(0)["activated"])
        self.assertIs(init(cam0, "RPAC-256", "Good#2024x", 32, "cbc")["result"], True)
        s = self.net.wait_state(0, lambda s: s["activated"])
        self.assertEqual(s["password"], "Good#2024x")
        self.assertEqual(self.search(cam0)[0] & 3, 2)
        # once initialised, a second envelope is refused with a message
        p = init(cam0, "RPAC-256", "Other#2024x", 32, "cbc")
        self.assertIs(p["result"], False)
        self.assertIn("message", p["error"])
        self.assertEqual(self.net.state(0)["password"], "Good#2024x")

        # AES-128 in ECB mode (camera without a cipher list); ROAE with OAEP and AES-256-ECB
        self.assertIs(init(cam2, "AES-128", "Second#24x", 16, "ecb")["result"], True)
        self.assertIs(init(cam1, "ROAE-256", "Third#24xy", 32, "ecb", oaep=True)["result"], True)
        self.assertEqual((self.net.state(2)["password"], self.net.state(1)["password"]), ("Second#24x", "Third#24xy"))

    def set_config(self, mac, ip, password="", user="admin", auth=True):
        p = {"userName": user, "password": password,
             "deviceConfig": {"IPv4Address": {"IPAddress": ip, "SubnetMask": "255.255.0.0",
                                              "DefaultGateway": "192.168.1.254", "DhcpEnable": False}}}
        if password and auth:
            p["authorityType"] = "Default"
        return self.call1(mac, "DHDiscover.setConfig", p)

    def digest(self, challenge, password, user="admin"):
        return md5u("%s:%s:%s" % (user, challenge["random"], md5u("%s:%s:%s" % (user, challenge["realm"], password))))

    def test_set_config_with_login(self):
        mac = "08:ed:ed:00:01:04"
        c = self.set_config(mac, "192.168.1.91")
        self.assertEqual(c["error"]["code"], 268632079)
        self.assertIs(c["params"]["result"], False)
        self.assertTrue(c["params"]["realm"] and c["params"]["random"].isdigit())
        good = self.digest(c["params"], "Dahua2024x")
        for password, user in [(self.digest(c["params"], "wrong"), "admin"),
                               (good.lower(), "admin"),        # the digest is upper case
                               (good, "Admin")]:                # the user name as given
            with self.subTest(password=password, user=user):
                r = self.set_config(mac, "192.168.1.91", password, user)
                self.assertEqual(r["error"]["code"], 268632085)
                self.assertEqual(self.net.state(3)["ip"], "192.168.1.81")
        self.assertEqual(self.net.state(3)["failed_logins"], 3)
        c = self.set_config(mac, "192.168.1.91")
        r = self.set_config(mac, "192.168.1.91", self.digest(c["params"], "Dahua2024x"))
        self.assertIs(r["params"]["result"], True, r)
        s = self.net.wait_state(3, lambda s: s["ip"] == "192.168.1.91" and s["up"])
        self.assertEqual((s["mask"], s["gateway"], s["dhcp"], s["failed_logins"]),
                         ("255.255.0.0", "192.168.1.254", False, 0))
        self.assertEqual(self.search(mac)[1], "192.168.1.91")  # and it answers from there

    def test_set_config_without_login(self):
        r = self.set_config("08:ed:ed:00:01:05", "192.168.1.92")
        self.assertIs(r["params"]["result"], True)
        self.assertNotIn("error", r)
        self.net.wait_state(4, lambda s: s["ip"] == "192.168.1.92")

    def test_challenge_at_top_and_lockout(self):
        mac = "08:ed:ed:00:01:06"
        c = self.set_config(mac, "192.168.1.93")
        self.assertEqual(c["error"]["code"], 268632079)
        self.assertNotIn("realm", c["params"])
        self.assertEqual(self.set_config(mac, "192.168.1.93", self.digest(c, "nope"))["error"]["code"], 268632085)
        c = self.set_config(mac, "192.168.1.93")
        r = self.set_config(mac, "192.168.1.93", self.digest(c, "nope"))
        self.assertEqual(r["error"]["code"], 268632081)
        self.assertGreater(r["params"]["RmLock"], 0)
        self.assertTrue(self.net.state(5)["locked"])
        c = self.set_config(mac, "192.168.1.93")
        r = self.set_config(mac, "192.168.1.93", self.digest(c, "Dahua2024x"))  # right, but locked
        self.assertEqual(r["error"]["code"], 268632081)
        self.assertEqual(self.net.state(5)["ip"], "192.168.1.83")


if __name__ == "__main__":
    if len(sys.argv) > 1 and sys.argv[1] == "client":
        client_main()
    else:
        unittest.main()

"""The application's DHIP initialisation and network setting against camsim in the lab.
tests/tools/dhip_tool runs DhipInitialize / DhipSetNetwork in the PC namespace; camsim's
state file shows what each camera took."""

import time
import unittest

from lab import CamLan, build_path

PC_IP = "192.168.1.200"

FLEET = {
    "defaults": {"family": "dahua", "gateway": "192.168.1.1", "reply_delay_ms": 0,
                 "move_delay_ms": 200},
    "cameras": [
        # 0-2: factory-new on the factory address, the three envelope paths:
        # RPAC-256 from the N/E key; RPAC over ROAE with a PEM key, replies to the group;
        # AES-128 in ECB mode (no cipher list, no baseline version)
        {"mac": "08:ed:ed:00:02:01", "ip": "192.168.1.108", "activated": False},
        {"mac": "08:ed:ed:00:02:02", "ip": "192.168.1.108", "activated": False, "reply": "group",
         "dhip_pub": "pem", "dhip_cipher": ["AES", "RPAC", "ROAE"]},
        {"mac": "08:ed:ed:00:02:03", "ip": "192.168.1.108", "activated": False, "dhip_cipher": None},
        # 3: factory-new, for a refused password
        {"mac": "08:ed:ed:00:02:04", "ip": "192.168.1.108", "activated": False},
        # 4: initialised, login challenge; 5: no login needed; 6: challenge at the top level
        {"mac": "08:ed:ed:00:02:05", "ip": "192.168.1.81", "password": "Dahua2024x"},
        {"mac": "08:ed:ed:00:02:06", "ip": "192.168.1.82", "password": "Dahua2024x", "dhip_login": "none"},
        {"mac": "08:ed:ed:00:02:07", "ip": "192.168.1.83", "password": "Dahua2024x",
         "dhip_challenge_at": "top"},
        # 7: initialised, in a subnet the PC has no address in
        {"mac": "08:ed:ed:00:02:08", "ip": "10.1.1.5", "mask": "255.0.0.0", "gateway": "10.0.0.1",
         "password": "Other2024x"},
    ],
}


class DhipInitLab(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.net = CamLan(FLEET, pc_cidr=PC_IP + "/24")
        cls.lab, cls.pc, cls.cams = cls.net.lab, cls.net.pc, cls.net.cams
        cls.lab.gateway(cls.pc, "192.168.1.1")

    @classmethod
    def tearDownClass(cls):
        cls.net.close()

    def tool(self, *args):
        r = self.lab.run(self.pc, [build_path("tests", "tools", "dhip_tool")] + list(args), check=False)
        return r.stdout.strip()

    def test_initialise_factory_new(self):
        for index, password in [(0, "First#2024"), (1, "Second#2024"), (2, "Third<2024>x")]:
            mac = FLEET["cameras"][index]["mac"]
            with self.subTest(mac=mac):
                self.assertEqual(self.tool("init", mac.upper().replace(":", "-"), password), "ok")
                s = self.net.wait_state(index, lambda s: s["activated"])
                self.assertEqual(s["password"], password)
        # a second initialisation is refused with the camera's own message
        self.assertEqual(self.tool("init", FLEET["cameras"][0]["mac"], "Again#2024"),
                         "error: Device has been initialized")
        self.assertEqual(self.net.state(0)["password"], "First#2024")

    def test_weak_password_refused(self):
        self.assertEqual(self.tool("init", FLEET["cameras"][3]["mac"], "password"),
                         "error: camera refused the new password (use 8-32 characters with letters and numbers)")
        self.assertFalse(self.net.state(3)["activated"])

    def test_set_network(self):
        cases = [  # camera index, password, new address
            (4, "Dahua2024x", "192.168.1.101"),   # login challenge
            (5, "", "192.168.1.102"),             # taken without a login
            (6, "Dahua2024x", "192.168.1.103"),   # challenge at the top level
            (7, "Other2024x", "192.168.1.104"),   # from another subnet
        ]
        for index, password, ip in cases:
            mac = FLEET["cameras"][index]["mac"]
            with self.subTest(mac=mac):
                self.assertEqual(self.tool("setnet", mac, "admin", password, ip, "255.255.255.0", "192.168.1.254"),
                                 "ok")
                s = self.net.wait_state(index, lambda s: s["ip"] == ip and s["up"])
                self.assertEqual((s["mask"], s["gateway"], s["dhcp"]), ("255.255.255.0", "192.168.1.254", False))

    def test_set_network_wrong_password(self):
        mac = FLEET["cameras"][4]["mac"]
        before = self.net.state(4)
        for user, password in [("admin", "Wrong2024x"), ("Admin", "Dahua2024x")]:
            with self.subTest(user=user):
                self.assertEqual(self.tool("setnet", mac, user, password, "192.168.1.120", "255.255.255.0",
                                           "192.168.1.1"), "error: wrong password")
        time.sleep(0.5)
        s = self.net.state(4)
        self.assertEqual((s["ip"], s["failed_logins"]), (before["ip"], before["failed_logins"] + 2))


if __name__ == "__main__":
    unittest.main()

"""The local networks and discovery sockets as the application sees real adapters.

netif_probe runs inside lab namespaces and reports localIPv4s, pcNets and the pairs
opened for the SADP group; a camera namespace on the same LAN then sends to them.
"""

import json
import subprocess
import sys
import unittest

from lab import Lab, build_path

PROBE = build_path("tests", "tools", "netif_probe")

SEND = r"""
import socket, sys
src, group, port, text = sys.argv[1], sys.argv[2], int(sys.argv[3]), sys.argv[4]
s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
s.bind((src, 0))
s.setsockopt(socket.IPPROTO_IP, socket.IP_MULTICAST_IF, socket.inet_aton(src))
s.sendto(text.encode(), (group, port))
"""


def probe(lab, host, *args):
    return json.loads(lab.run(host, [PROBE, *args]).stdout.splitlines()[0])


class NetifTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.lab = Lab()
        lab = cls.lab
        cls.pc = lab.host("pc")
        cls.cam = lab.host("cam")
        cls.alone = lab.host("alone")
        lan = lab.switch("lan")
        # eth0: two IPv4 addresses (and an IPv6 one, which is not listed)
        lab.connect(cls.pc, lan, "192.168.1.200/24", "10.0.5.10/24", "fd00::200/64")
        lab.adapter(cls.pc, "169.254.10.20/16")              # eth1: link-local
        lab.adapter(cls.pc, "10.7.0.1/24", up=False)         # eth2: switched off
        lab.adapter(cls.pc, "10.8.0.1/24", carrier=False)    # eth3: up, no link
        lab.adapter(cls.pc, "10.1.1.5/30")                   # eth4: small network
        lab.connect(cls.cam, lan, "192.168.1.64/24")

    @classmethod
    def tearDownClass(cls):
        cls.lab.close()

    def test_networks_follow_adapter_and_address_order(self):
        out = probe(self.lab, self.pc)
        self.assertEqual(out["nets"], [
            {"ip": "192.168.1.200", "net": "192.168.1.0", "mask": "255.255.255.0",
             "bcast": "192.168.1.255"},
            {"ip": "10.0.5.10", "net": "10.0.5.0", "mask": "255.255.255.0",
             "bcast": "10.0.5.255"},
            {"ip": "169.254.10.20", "net": "169.254.0.0", "mask": "255.255.0.0",
             "bcast": "169.254.255.255"},
            {"ip": "10.1.1.5", "net": "10.1.1.4", "mask": "255.255.255.252",
             "bcast": "10.1.1.7"},
        ])
        self.assertEqual(out["pc"], [{"ip": n["ip"], "mask": n["mask"]} for n in out["nets"]])

    def test_every_address_gets_a_unicast_socket_and_a_listener(self):
        out = probe(self.lab, self.pc)
        self.assertEqual([p["local"] for p in out["pairs"]],
                         ["192.168.1.200", "10.0.5.10", "169.254.10.20", "10.1.1.5"])
        for p in out["pairs"]:
            unicast, listener = p["conns"]
            self.assertEqual(unicast["ip"], p["local"])
            self.assertNotEqual(unicast["port"], 0)
            self.assertEqual(listener, {"ip": "0.0.0.0", "port": 37020})

    def test_loopback_only_gives_nothing(self):
        out = probe(self.lab, self.alone)
        self.assertEqual(out, {"nets": [], "pc": [], "pairs": []})

    def test_group_port_taken_leaves_the_unicast_socket_alone(self):
        # Another program holding the port without address reuse blocks the listeners.
        holder = self.lab.spawn(self.pc, [sys.executable, "-c",
                                          "import socket,time;s=socket.socket(2,2);"
                                          "s.bind(('0.0.0.0',37020));print('ok',flush=True);"
                                          "time.sleep(60)"],
                                stdout=subprocess.PIPE, text=True)
        try:
            self.assertEqual(holder.stdout.readline().strip(), "ok")
            out = probe(self.lab, self.pc)
            self.assertEqual(len(out["pairs"]), 4)
            for p in out["pairs"]:
                self.assertEqual(len(p["conns"]), 1)
                self.assertEqual(p["conns"][0]["ip"], p["local"])
        finally:
            self.lab.stop(holder)

    def test_sockets_receive_multicast_and_unicast_from_the_lan(self):
        p = self.lab.spawn(self.pc, [PROBE, "--listen", "2500"], stdout=subprocess.PIPE,
                           text=True)
        try:
            first = json.loads(p.stdout.readline())
            unicast_port = first["pairs"][0]["conns"][0]["port"]
            self.lab.run(self.cam, [sys.executable, "-c", SEND, "192.168.1.64",
                                    "239.255.255.250", "37020", "hello group"])
            self.lab.run(self.cam, [sys.executable, "-c", SEND, "192.168.1.64",
                                    "192.168.1.200", str(unicast_port), "hello pc"])
            second = json.loads(p.stdout.readline())
            p.wait(10)
        finally:
            self.lab.stop(p)
        got = {(r["pair"], r["conn"], r["data"]) for r in second["received"]}
        # Both addresses of eth0 have their own listener joined on that adapter.
        self.assertIn((0, 1, "hello group"), got)
        self.assertIn((1, 1, "hello group"), got)
        self.assertIn((0, 0, "hello pc"), got)
        self.assertTrue(all(r["from"] == "192.168.1.64" for r in second["received"]))


if __name__ == "__main__":
    unittest.main()

"""The lab helper itself: the networks it builds work, and it leaves nothing behind
whichever way a test ends."""

import os
import signal
import subprocess
import sys
import textwrap
import time
import unittest

from lab import Lab, LabError


def alive(pid):
    try:
        os.kill(pid, 0)
    except ProcessLookupError:
        return False
    # A zombie has ended; only the reaping is missing.
    with open("/proc/%d/stat" % pid) as f:
        return f.read().split(")")[-1].split()[0] != "Z"


ECHO = ("import socket,sys;s=socket.socket(2,2);s.bind(('0.0.0.0',7));print('up',flush=True)\n"
        "while True:\n d,a=s.recvfrom(99);s.sendto(d,a)")
ASK = ("import socket,sys;s=socket.socket(2,2);s.settimeout(2);s.sendto(b'hi',(sys.argv[1],7))\n"
       "try: sys.exit(0 if s.recv(99)==b'hi' else 1)\n"
       "except OSError: sys.exit(1)")


def reaches(lab, src, dst, ip):
    """True when a UDP echo from src to ip (served in dst) comes back."""
    echo = lab.spawn(dst, [sys.executable, "-c", ECHO], stdout=subprocess.PIPE, text=True)
    try:
        echo.stdout.readline()
        return lab.run(src, [sys.executable, "-c", ASK, ip], check=False).returncode == 0
    finally:
        lab.stop(echo)


def ours(tag):
    out = subprocess.run(["ip", "netns", "list"], capture_output=True, text=True).stdout
    return [l.split()[0] for l in out.splitlines() if l.startswith(tag + "-")]


class LabTest(unittest.TestCase):
    def test_switch_joins_hosts_and_links_and_routes_work(self):
        with Lab() as lab:
            a, b, c, r = (lab.host(n) for n in ("a", "b", "c", "r"))
            lan = lab.switch("lan")
            self.assertEqual(lab.connect(a, lan, "192.168.1.1/24", "10.0.5.1/24"), "eth0")
            lab.connect(b, lan, "192.168.1.2/24")
            lab.connect(c, lan, "10.0.5.3/24")
            lab.connect(r, lan, "192.168.1.254/24")
            far = lab.host("far")
            lab.link(r, far, ["172.16.0.1/30"], ["172.16.0.2/30"])
            lab.run(r, ["sysctl", "-qw", "net.ipv4.ip_forward=1"])
            lab.gateway(a, "192.168.1.254")
            lab.gateway(far, "172.16.0.1")
            for src, dst, ip in ((a, b, "192.168.1.2"), (b, a, "192.168.1.1"),
                                 (c, a, "10.0.5.1"), (a, far, "172.16.0.2")):
                self.assertTrue(reaches(lab, src, dst, ip), "%s -> %s" % (src.name, ip))
            # b has no route to the second network
            self.assertFalse(reaches(lab, b, c, "10.0.5.3"))
            addrs = lab.run(a, ["ip", "-4", "-o", "addr", "show", "eth0"]).stdout
            self.assertLess(addrs.index("192.168.1.1/24"), addrs.index("10.0.5.1/24"))

    def test_adapters_down_and_without_link(self):
        with Lab() as lab:
            h = lab.host("h")
            down = lab.adapter(h, "10.7.0.1/24", up=False)
            nolink = lab.adapter(h, "10.8.0.1/24", carrier=False)
            ok = lab.adapter(h, "10.9.0.1/24")
            out = lab.run(h, ["ip", "-br", "link"]).stdout
            state = {l.split()[0].split("@")[0]: l for l in out.splitlines()}
            self.assertIn("DOWN", state[down])
            self.assertIn("NO-CARRIER", state[nolink])
            self.assertIn("UP", state[ok])

    def test_teardown_after_an_exception_ends_processes_and_namespaces(self):
        with self.assertRaises(ZeroDivisionError):
            with Lab() as lab:
                h = lab.host("h")
                p = lab.spawn(h, ["sh", "-c", "sleep 600 & sleep 600"])
                stray = subprocess.Popen(lab.prefix(h) + ["sleep", "600"])  # not spawned
                time.sleep(0.2)
                tag = lab.tag
                self.assertEqual(len(ours(tag)), 1)
                1 / 0
        stray.wait(5)
        self.assertIsNotNone(p.poll())
        self.assertEqual(ours(tag), [])
        lab.close()  # a second close is harmless

    def test_sigterm_and_killed_runs_leave_nothing_behind(self):
        script = textwrap.dedent("""
            import sys, time
            sys.path.insert(0, %r)
            from lab import Lab
            with Lab() as lab:
                h = lab.host("h")
                lab.spawn(h, ["sleep", "600"])
                print(lab.tag, flush=True)
                time.sleep(600)
        """ % os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
        for sig in (signal.SIGTERM, signal.SIGKILL):
            child = subprocess.Popen([sys.executable, "-c", script], stdout=subprocess.PIPE,
                                     text=True)
            tag = child.stdout.readline().strip()
            self.assertEqual(len(ours(tag)), 1)
            child.send_signal(sig)
            child.wait(15)
            child.stdout.close()
            if sig == signal.SIGKILL:
                self.assertEqual(len(ours(tag)), 1)
                with Lab():  # the next lab removes what a killed run left
                    pass
            self.assertEqual(ours(tag), [], "after %s" % sig.name)

    def test_run_reports_failures_with_output(self):
        with Lab() as lab:
            h = lab.host("h")
            with self.assertRaises(LabError) as e:
                lab.run(h, ["sh", "-c", "echo visible >&2; exit 3"])
            self.assertIn("visible", str(e.exception))
            self.assertIn("exited 3", str(e.exception))
            with self.assertRaises(LabError):
                lab.host("h")  # names are unique within a lab


if __name__ == "__main__":
    unittest.main()

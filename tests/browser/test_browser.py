#!/usr/bin/env python3
"""The page in Debian's Chromium, driven by Playwright (flows.js), against the real
application and camsim in the lab. Each test class builds one lab (a LAN switch, the PC at
192.168.1.200/24 and a camera namespace running camsim), starts the application in the PC
namespace and runs one group of flows.js there, so Chromium, the application and the
cameras only ever see the lab's own network.

Screenshots of failures (and the demo screenshot) go to $ORL_BUILD/browser-shots/.
Playwright comes from tests/browser/node_modules (scripts/setup.d/20-browser-tests).
"""

import json
import os
import sys
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "e2e"))

from jobslab import CameraLab  # noqa: E402
from lab import build_path, source_path  # noqa: E402


def shots_dir():
    d = build_path("browser-shots")
    os.makedirs(d, exist_ok=True)
    return d


class FleetLab(CameraLab):
    """A camera LAN with camsim serving `fleet` (a dict or a fleet file) and the
    application in the PC namespace (192.168.1.200/24)."""

    def __init__(self, fleet, app_env=None):
        if not os.path.isdir(os.path.join(HERE, "node_modules", "playwright-core")):
            raise RuntimeError("playwright-core is missing: run scripts/setup.d/20-browser-tests")
        super().__init__(fleet, app_env=app_env)

    def url(self):
        return "http://127.0.0.1:%d/?t=%s" % (self.app.port, self.app.token)

    def flows(self, group, timeout=300):
        """Runs one group of flows.js in the PC namespace; returns its output lines."""
        cfg = {"url": self.url(), "token": self.app.token, "shots": shots_dir()}
        r = self.lab.run(self.pc, ["node", os.path.join(HERE, "flows.js"), group, json.dumps(cfg)],
                         check=False, timeout=timeout, cwd=HERE)
        out = r.stdout + r.stderr
        print(out, end="")
        if r.returncode != 0:
            raise AssertionError("browser flows %r failed:\n%s" % (group, out))
        return out.splitlines()


LIST_FLEET = {
    "defaults": {"gateway": "192.168.1.1", "reply_delay_ms": 0},
    "cameras": [
        {"family": "hik", "mac": "c0:56:e3:00:07:01", "ip": "192.168.1.64", "activated": False},
        {"family": "hik", "mac": "c0:56:e3:00:07:02", "ip": "192.168.1.64", "activated": False},
        {"family": "dahua", "mac": "3c:ef:8c:00:07:03", "ip": "192.168.1.108", "password": "Dahua2024x"},
        {"family": "onvif", "mac": "48:ea:63:00:07:04", "ip": "192.168.1.102", "password": "Onvif2024x"},
        # Found only when added by address.
        {"family": "onvif", "mac": "48:ea:63:00:07:05", "ip": "192.168.1.150", "password": "Onvif2024x",
         "answers": []},
    ],
}

NEW_FLEET = {
    "defaults": {"gateway": "192.168.1.1", "reply_delay_ms": 0, "activated": False,
                 "reboot_seconds": 2, "move_delay_ms": 300},
    "cameras": [
        {"family": "hik", "mac": "c0:56:e3:00:08:01", "ip": "192.168.1.64"},
        {"family": "hik", "mac": "c0:56:e3:00:08:02", "ip": "192.168.1.64"},
        {"family": "dahua", "mac": "3c:ef:8c:00:08:03", "ip": "192.168.1.108"},
    ],
}


class ListFlows(unittest.TestCase):
    """Scan, selection, New IP, Apply's checks, Check Login, Add, Remove and Export."""

    def test_list_flows(self):
        lab = FleetLab(LIST_FLEET)
        try:
            lab.flows("list")
        finally:
            lab.close()


class ApplyFlow(unittest.TestCase):
    """A factory-new fleet activated, renumbered, set to the PC's time and rebooted."""

    def test_apply_flow(self):
        lab = FleetLab(NEW_FLEET)
        try:
            lab.flows("apply")
            cams = sorted(lab.cameras(), key=lambda c: c["ip"])
            self.assertEqual([c["ip"] for c in cams], ["192.168.1.101", "192.168.1.102", "192.168.1.103"])
            for c in cams:
                self.assertTrue(c["activated"], c)
                self.assertEqual(c["password"], "Orl#nde2024", c)
                self.assertGreaterEqual(c["reboots"], 1, c)
                if c["family"] == "hik":  # ISAPI takes the plan's zone, IST-5:30
                    self.assertIn("5:30", c["time_zone"], c)
        finally:
            lab.close()


class Lifetime(unittest.TestCase):
    """The page's pings keep the application alive; closing the page ends it 8 to 13 s
    later (bye). The application runs with its idle watchdog: no ORL_NO_BROWSER, and a
    "browser" that exits at once."""

    def test_ping_and_bye(self):
        lab = FleetLab({"cameras": []}, app_env={"ORL_NO_BROWSER": "", "BROWSER": "true"})
        try:
            out = lab.flows("life")
            closed = [int(line.split()[1]) for line in out if line.startswith("closed-at ")]
            self.assertEqual(len(closed), 1, out)
            proc = lab.app.proc
            self.assertIsNone(proc.poll(), "the application ended before the page closed")
            deadline = time.time() + 20
            while proc.poll() is None and time.time() < deadline:
                time.sleep(0.05)
            ended = time.time()
            self.assertEqual(proc.poll(), 0, "the application did not end within 20 s of the close")
            after = ended - closed[0] / 1000.0
            self.assertTrue(7.5 <= after <= 13.8, "ended %.1f s after the page closed" % after)
        finally:
            lab.close()


class DemoScreenshot(unittest.TestCase):
    """The page after a scan of the demo fleet (camsim/fleets/example.json), saved as
    browser-shots/demo-fleet.png for a look by eye."""

    def test_demo_fleet(self):
        lab = FleetLab(source_path("camsim", "fleets", "example.json"))
        try:
            lab.flows("demo")
        finally:
            lab.close()


if __name__ == "__main__":
    unittest.main()

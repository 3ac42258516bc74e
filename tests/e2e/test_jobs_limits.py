"""How many cameras the probe and the login check talk to at once, read from camsim's own
record of simultaneous HTTP requests (every reply is held back, so workers overlap)."""
import time
import unittest

from jobslab import CameraLab

CAMERAS = 20
FLEET = {
    "defaults": {"reply_delay_ms": 0, "password": "Right2024x", "http_delay_ms": 300},
    "cameras": [{"family": "onvif", "mac": "48:ea:63:00:20:01", "ip": "192.168.1.10",
                 "count": CAMERAS, "ip_step": 1}],
}


class Limits(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.cl = CameraLab(FLEET)
        cls.app = cls.cl.app

    @classmethod
    def tearDownClass(cls):
        cls.cl.close()

    def test_probe_then_check_limits(self):
        self.assertEqual(self.app.post("/api/scan", {}), (200, {"ok": True}))
        st = self.app.wait_job()
        self.assertEqual(st["job"]["summary"], "Found %d camera(s)." % CAMERAS)
        self.assertEqual({(c["state"], c["status"]) for c in st["cameras"]},
                         {("reachable", "Ready – login needed")})
        sim = self.cl.sim_state()
        self.assertEqual(sim["http_max_active"], 16)
        self.assertEqual({c["http_max_active"] for c in sim["cameras"]}, {1})

        self.cl.start_sim()  # fresh record for the check
        ids = [c["id"] for c in st["cameras"]]
        self.assertEqual(self.app.post("/api/check", {"ids": ids, "creds": {
            "user": "admin", "pass": "Right2024x"}}), (200, {"ok": True}))
        seen_busy = 0
        while True:
            st = self.app.state()
            busy = [c for c in st["cameras"] if c["state"] == "busy"]
            self.assertTrue(all(c["status"] == "Checking login…" for c in busy), busy)
            self.assertLessEqual(len(busy), 8)
            seen_busy = max(seen_busy, len(busy))
            if not st["job"]["running"]:
                break
            time.sleep(0.1)
        self.assertEqual(seen_busy, 8)
        self.assertEqual(st["job"]["summary"], "Login check: %d OK, 0 failed." % CAMERAS)
        self.assertEqual(self.cl.sim_state()["http_max_active"], 8)


if __name__ == "__main__":
    unittest.main()

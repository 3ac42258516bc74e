"""One camera LAN in a lab: a switch "lan", the PC namespace "pc" on it, and the camera
namespace "cams" running camsim on its eth0.

    net = CamLan(FLEET)                        # FLEET: a camsim fleet (dict) or its file
    net.lab.gateway(net.pc, "192.168.1.1")     # anything else the test needs, afterwards
    net.lab.run(net.pc, [...])
    net.wait_state(0, lambda cam: cam["reboots"] == 1)
    net.close()                                # or use it as a context manager

state(i) and cameras() read camsim's state file (cameras in fleet order), sim_state() all
of it. start_sim() restarts camsim with a fresh state file, so its records begin at zero.
"""
import json
import os
import tempfile
import time

from lab import Lab

PC_CIDR = "192.168.1.200/24"


class CamLan:
    def __init__(self, fleet, pc_cidr=PC_CIDR, lab=None):
        self.lab = lab or Lab()
        self.tmp = tempfile.TemporaryDirectory()
        self.sim = None
        try:
            if isinstance(fleet, str):
                self.fleet_path = fleet
            else:
                self.fleet_path = os.path.join(self.tmp.name, "fleet.json")
                with open(self.fleet_path, "w") as f:
                    json.dump(fleet, f)
            self.lan = self.lab.switch("lan")
            self.pc = self.lab.host("pc")
            self.cams = self.lab.host("cams")
            self.lab.connect(self.pc, self.lan, pc_cidr)
            self.lab.connect(self.cams, self.lan)
            self.start_sim()
        except BaseException:
            self.close()
            raise

    def start_sim(self):
        if self.sim:
            self.lab.stop(self.sim)
        self.state_path = os.path.join(self.tmp.name, "state-%d.json" % time.monotonic_ns())
        self.sim = self.lab.camsim(self.cams, self.fleet_path, self.state_path)

    def sim_state(self):
        """camsim's whole state file: the cameras and its own records."""
        with open(self.state_path) as f:
            return json.load(f)

    def cameras(self):
        return self.sim_state()["cameras"]

    def state(self, index):
        return self.cameras()[index]

    def wait_state(self, index, pred, seconds=5):
        """Waits until pred(state of camera index) holds; returns that state."""
        end = time.monotonic() + seconds
        while time.monotonic() < end:
            cam = self.cameras()[index]
            if pred(cam):
                return cam
            time.sleep(0.05)
        raise AssertionError("camera %s never reached the state; last %r" % (index, cam))

    def close(self):
        self.lab.close()
        self.tmp.cleanup()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()
        return False

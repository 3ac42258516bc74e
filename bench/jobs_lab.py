#!/usr/bin/env python3
"""The scan and the login check of the application against 250 simulated cameras (all
three families, all reachable, all with a password), in the lab.

Run inside a private network namespace, from the source tree, after building orlinde and
camsim:

    unshare --net sh -c 'ip link set lo up; ORL_BUILD=build PYTHONPATH=tests \\
        python3 bench/jobs_lab.py [--runs N]'

Prints per run:
  scan   wall time from the POST of /api/scan to the job's end, over the 3.5 s discovery
         window (aim: at most window + 1.5 s), and the application's CPU time;
  state  the slowest /api/state reply while the scan runs (aim: 50 ms);
  memory the application's resident memory after the scan, 250 cameras listed
         (aim: under 20 MiB);
  check  wall time of a login check of every camera, per camera (no aim is set; the
         figure is printed for comparison between builds).
"""
import argparse
import json
import os
import sys
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "e2e"))

from jobslab import CameraLab  # noqa: E402
from procstats import cpu_seconds, status_mib  # noqa: E402

PASSWORD = "Bench2024x"
WINDOW_S = 3.5
SCAN_AIM_S = WINDOW_S + 1.5
STATE_AIM_MS = 50.0
RSS_AIM_MIB = 20.0
FLEET = {
    "defaults": {"mask": "255.255.0.0", "gateway": "192.168.1.1", "password": PASSWORD},
    "cameras": [
        {"family": "hik", "mac": "58:50:ed:30:00:01", "ip": "192.168.2.1", "count": 84,
         "ip_step": 1},
        {"family": "dahua", "mac": "08:ed:ed:30:00:01", "ip": "192.168.3.1", "count": 83,
         "ip_step": 1},
        {"family": "onvif", "mac": "48:ea:63:30:00:01", "ip": "192.168.4.1", "count": 83,
         "ip_step": 1},
    ],
}
CAMERAS = 250


def timed_state(app):
    """The state reply and the time of its HTTP exchange alone (decoding not counted)."""
    t = time.monotonic()
    status, _, data = app.request("GET", "/api/state")
    ms = (time.monotonic() - t) * 1000.0
    if status != 200:
        raise RuntimeError("state: %s" % status)
    return json.loads(data), ms


def run_job(app, path, body, poll_s):
    """Posts a job, polls /api/state until it ends; returns (wall s, state reply times in ms,
    final state)."""
    t0 = time.monotonic()
    status, reply = app.post(path, body)
    if status != 200:
        raise RuntimeError("%s: %s %s" % (path, status, reply))
    times = []
    while True:
        st, ms = timed_state(app)
        times.append(ms)
        if not st["job"]["running"]:
            return time.monotonic() - t0, sorted(times), st
        time.sleep(poll_s)


def one_run(cl, run):
    app = cl.app
    pid = app.proc.pid
    cpu0 = cpu_seconds(pid)
    wall, times, st = run_job(app, "/api/scan", {"clear": True}, 0.02)
    cpu = cpu_seconds(pid) - cpu0
    job = st["job"]
    rows = len(st["cameras"])
    print("run %d" % run)
    print("  scan   %.2f s wall (window %.1f s + %.2f s), aim <= %.1f s: ratio %.2f; "
          "CPU %.2f s; %s; %d rows, %d reachable" % (
              wall, WINDOW_S, wall - WINDOW_S, SCAN_AIM_S, wall / SCAN_AIM_S, cpu,
              job["summary"], rows, sum(c["state"] == "reachable" for c in st["cameras"])))
    worst = times[-1]
    print("  state  worst reply %.1f ms during the scan, aim <= %.0f ms: ratio %.2f "
          "(%d replies, median %.1f ms, %d over the aim)" % (
              worst, STATE_AIM_MS, worst / STATE_AIM_MS, len(times), times[len(times) // 2],
              sum(t > STATE_AIM_MS for t in times)))
    rss = status_mib(pid, "VmRSS")
    print("  memory %.1f MiB resident with %d cameras listed, aim < %.0f MiB: ratio %.2f" % (
        rss, rows, RSS_AIM_MIB, rss / RSS_AIM_MIB))
    ids = [c["id"] for c in st["cameras"]]
    cpu0 = cpu_seconds(pid)
    wall, _, st = run_job(app, "/api/check",
                          {"ids": ids, "creds": {"user": "admin", "pass": PASSWORD}}, 0.1)
    cpu = cpu_seconds(pid) - cpu0
    print("  check  %.1f ms wall per camera (%.2f s for %d), CPU %.2f s; %s (no aim set)" % (
        wall * 1000.0 / len(ids), wall, len(ids), cpu, st["job"]["summary"]), flush=True)
    if rows != CAMERAS:
        print("  note: %d rows listed, expected %d" % (rows, CAMERAS))


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--runs", type=int, default=1, help="scan and check this many times")
    args = ap.parse_args()
    print("load average at start: %.2f %.2f %.2f (figures are only comparable on a quiet "
          "machine)" % os.getloadavg())
    with CameraLab(FLEET, pc_cidr="192.168.1.200/16") as cl:
        for run in range(1, args.runs + 1):
            one_run(cl, run)


if __name__ == "__main__":
    main()

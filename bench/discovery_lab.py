#!/usr/bin/env python3
"""DiscoverAll in the lab against 250 simulated cameras that answer all three protocols.

Run inside a private network namespace, from the source tree, after building
discover_probe and camsim:

    unshare --net sh -c 'ip link set lo up; ORL_BUILD=build python3 bench/discovery_lab.py \\
        [--window MS] [--runs N]'

Prints, per run, the wall time over the window (aim: at most 500 ms), the CPU time of
the discovering process, the number of records (each camera answers all three protocols,
so 750 when no reply is lost) and the number of distinct cameras (rows after the
camera-list merge; aim: all 250)."""

import argparse
import os
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "lab"))
from lab import Lab, build_path  # noqa: E402
from topologies import TwoLanPC, dahua, hik, onvif  # noqa: E402

CAMERAS = 250
AIM_OVER_MS = 500


def fleet(first_ip, count, start):
    """count cameras from first_ip on, hik/dahua/onvif in turn, answering every protocol."""
    a, b, c, d = (int(x) for x in first_ip.split("."))
    cams = []
    for i in range(count):
        ip = "%d.%d.%d.%d" % (a, b, c, d + i)
        make = (hik, dahua, onvif)[i % 3]
        cam = make(start + i, ip, answers=["wsd", "sadp", "dhip"], wsd_scopes=["mac"],
                   reply="group" if i % 2 else "unicast")
        cams.append(cam)
    return {"defaults": {}, "cameras": cams}


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--window", type=int, default=3500, help="listen window in ms (scan: 3500)")
    ap.add_argument("--runs", type=int, default=3)
    args = ap.parse_args()

    half = CAMERAS // 2
    with Lab() as lab, tempfile.TemporaryDirectory() as tmp:
        net = TwoLanPC(lab, tmp, [fleet("192.168.1.10", half, 0),
                                  fleet("10.0.5.20", CAMERAS - half, 1000)])
        probe = build_path("tests", "tools", "discover_probe")
        print("DiscoverAll, %d cameras x 3 protocols on two networks, window %d ms"
              % (CAMERAS, args.window))
        print("%-4s %10s %10s %10s %8s %8s" % ("run", "wall ms", "over ms", "cpu ms",
                                               "records", "cameras"))
        worst = 0.0
        all_found = True
        all_records = True
        for run in range(1, args.runs + 1):
            out = net.run_json([probe, "discover", str(args.window), "--merge"])
            over = out["wall_ms"] - args.window
            cameras = len(out["rows"])
            worst = max(worst, over)
            all_found = all_found and cameras == CAMERAS
            all_records = all_records and len(out["found"]) == 3 * CAMERAS
            print("%-4d %10.0f %10.0f %10.0f %8d %8d" % (run, out["wall_ms"], over, out["cpu_ms"],
                                                       len(out["found"]), cameras))
        print("aim: over the window <= %d ms (worst %.0f ms: %s); all %d cameras found: %s; "
              "all %d records: %s"
              % (AIM_OVER_MS, worst, "met" if worst <= AIM_OVER_MS else "MISSED", CAMERAS,
                 "yes" if all_found else "NO", 3 * CAMERAS, "yes" if all_records else "NO"))
    return 0


if __name__ == "__main__":
    sys.exit(main())

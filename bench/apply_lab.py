"""Apply of the installer's day, timed: factory-new cameras (Hikvision-family all at
192.168.1.64, Dahua-family all at 192.168.1.108, ONVIF-only each at its own address) are
scanned, then one plan activates them, gives each its own address, sets their clocks and
reboots them, as in tests/e2e/test_apply_day.py.

For 40 and for 100 cameras it prints the apply's wall time (POST /api/apply to the job's
end) over the lower bound that the fixed waits and the 8 places impose — every camera is
activated, so it waits 3 s, and 8 cameras at most are worked on at once: ceil(n / 8) x 3 s —
with the aim of staying within 10 % of it, and the application's CPU time over the apply
and peak resident memory (VmHWM). A measurement, not a test: nothing fails.

    ninja -C build orlinde camsim
    ORL_BUILD=build python3 bench/apply_lab.py [--sizes 40,100]

It re-runs itself under `unshare --net` (needs root) unless already in a private network
namespace; everything runs in lab namespaces.
"""
import argparse
import math
import os
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path[:0] = [os.path.join(HERE, "..", "tests"), os.path.join(HERE, "..", "tests", "e2e")]

from procstats import cpu_seconds, rerun_in_private_netns, status_mib  # noqa: E402

PLACES = 8
ACTIVATION_WAIT_S = 3.0
AIM = 1.10


def split(n):
    """Hikvision, Dahua and ONVIF counts for n cameras, in the day's 16:12:12 mix."""
    hik = round(n * 0.4)
    dahua = (n - hik) // 2
    return hik, dahua, n - hik - dahua


def run(n, quick):
    from test_apply import ApplyLab, find_ids
    from test_apply_day import day_fleet, day_plan

    cams, _, fleet = day_fleet(*split(n))
    if quick:
        fleet["defaults"].update({"reply_delay_ms": 0, "move_delay_ms": 0})
    env = ApplyLab(fleet)
    try:
        rows = env.scan()
        ids = find_ids(rows, cams)
        plan, _ = day_plan(rows, ids)
        pid = env.app.proc.pid
        cpu0 = cpu_seconds(pid)
        t0 = time.monotonic()
        state = env.apply(plan, timeout=900)
        wall = time.monotonic() - t0
        cpu = cpu_seconds(pid) - cpu0
        rss = status_mib(pid, "VmHWM")
        bound = math.ceil(n / PLACES) * ACTIVATION_WAIT_S
        ok = sum(1 for r in state["cameras"] if r["id"] in ids.values() and r["state"] == "ok")
        print("  %3d cameras  wall %.2f s, bound %.1f s (ceil(%d/%d) x %.0f s): ratio %.3f, "
              "aim <= %.2f; CPU %.2f s; peak RSS %.1f MiB; %s (%d ok)" % (
                  n, wall, bound, n, PLACES, ACTIVATION_WAIT_S, wall / bound, AIM, cpu, rss,
                  state["job"]["summary"], ok), flush=True)
    finally:
        env.close()


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--sizes", default="40,100")
    ap.add_argument("--quick-cameras", action="store_true",
                    help="cameras answer SADP/DHIP at once and move without a pause")
    args = ap.parse_args()
    rerun_in_private_netns()
    os.environ.setdefault("ORL_BUILD", os.path.join(HERE, "..", "build"))
    print("apply of the installer's day (activate, assign IPs, sync time, reboot):", flush=True)
    for n in (int(s) for s in args.sizes.split(",")):
        run(n, args.quick_cameras)


if __name__ == "__main__":
    main()

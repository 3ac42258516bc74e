#!/usr/bin/env python3
"""Start-up time and idle memory of the application.

Starts build/orlinde (ORL_NO_BROWSER=1, BROWSER=true) several times inside a private
network namespace (loopback only), measures the time from the start of the process to its
URL line, then the resident memory after one state request and a second of idling.
Aims: under 20 ms to the URL line, under 8 MiB resident.

    python3 bench/startup.py [--runs N] [--build DIR]
"""
import argparse
import os
import statistics
import subprocess
import time
import urllib.request

from procstats import rerun_in_private_netns, status_mib

AIM_MS = 20.0
AIM_MIB = 8.0


def one_run(exe):
    env = dict(os.environ, ORL_NO_BROWSER="1", BROWSER="true")
    start = time.perf_counter()
    proc = subprocess.Popen([exe], env=env, stdout=subprocess.PIPE, text=True)
    line = proc.stdout.readline().strip()
    elapsed = (time.perf_counter() - start) * 1000.0
    try:
        urllib.request.urlopen(line.replace("/?t=", "/api/state?t="), timeout=5).read()
        time.sleep(1.0)
        return elapsed, status_mib(proc.pid, "VmRSS")
    finally:
        proc.kill()
        proc.wait()


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--runs", type=int, default=10)
    ap.add_argument("--build", default=os.environ.get("ORL_BUILD", "build"))
    args = ap.parse_args()
    rerun_in_private_netns()
    exe = os.path.join(args.build, "orlinde")
    runs = [one_run(exe) for _ in range(args.runs)]
    times = [t for t, _ in runs]
    rss = [m for _, m in runs]
    t_med = statistics.median(times)
    m_max = max(rss)
    print("start to URL line: median %.1f ms, max %.1f ms (aim %.0f ms, ratio %.2f)"
          % (t_med, max(times), AIM_MS, t_med / AIM_MS))
    print("idle resident memory: max %.1f MiB (aim %.0f MiB, ratio %.2f)"
          % (m_max, AIM_MIB, m_max / AIM_MIB))


if __name__ == "__main__":
    main()

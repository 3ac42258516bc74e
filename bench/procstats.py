"""What the benchmarks read about a process and the namespace they run in.

    cpu_seconds(pid)             user + system CPU time so far
    status_mib(pid, "VmRSS")     a memory line of /proc/PID/status in MiB (NaN if absent)
    rerun_in_private_netns()     re-executes this script under `unshare --net` (needs root)
                                 unless it already runs in a private network namespace
"""
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests"))

from lab import in_private_netns  # noqa: E402


def cpu_seconds(pid):
    with open("/proc/%d/stat" % pid) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def status_mib(pid, key):
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith(key + ":"):
                return int(line.split()[1]) / 1024.0
    return float("nan")


def rerun_in_private_netns():
    if not in_private_netns():
        os.execvp("unshare", ["unshare", "--net", "sh", "-c",
                              'ip link set lo up && exec "$0" "$@"', sys.executable,
                              os.path.abspath(sys.argv[0])] + sys.argv[1:])

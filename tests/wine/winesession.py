"""Running the Windows build under Wine, headless, inside the caller's network namespace.

Wine creates sockets in the wineserver, so the server must live in the same private
namespace as the test: `WineSession` ends any server of its prefix first, starts a
persistent one here with its output on /dev/null (Wine's helper services inherit the
output of whoever starts them and would hold a pipe open), and ends it on exit. Output
of the programs goes to files, never pipes, for the same reason. One session per prefix
at a time (a lock file).

`WineSession(netns=...)` runs Wine in a named `ip netns` namespace instead (a lab host,
which has adapters besides loopback): the server, the programs and their helper
services then all live there, while the caller stays in its own namespace.
"""
import fcntl
import os
import socket
import subprocess
import tempfile
import time

SRC = os.environ.get("ORL_SRC", os.path.join(os.path.dirname(__file__), "..", ".."))
WIN_BUILD = os.environ.get("ORL_WIN_BUILD", os.path.join(SRC, "build-win"))


def in_private_netns():
    """True when this process sees no network interface but loopback."""
    return [name for _, name in socket.if_nameindex()] == ["lo"]


def is_machine_netns(netns):
    """True (or cannot tell) when the named `ip netns` namespace is the machine's original
    one: the kernel's initial namespace has a fixed inode number, and kthreadd (pid 2, a
    kernel thread) always lives in it."""
    named = os.stat(os.path.join("/run/netns", netns))
    if named.st_ino == 0xEFFFFFF9:
        return True
    try:
        ref = os.stat("/proc/2/ns/net")
    except OSError:
        return True
    return (named.st_dev, named.st_ino) == (ref.st_dev, ref.st_ino)


class WineSession:
    def __init__(self, build=WIN_BUILD, netns=None):
        self.build = os.path.abspath(build)
        self.netns = netns
        self._in_ns = ["ip", "netns", "exec", netns] if netns else []
        self.prefix = os.path.join(self.build, "wineprefix")
        self.env = dict(os.environ, WINEPREFIX=self.prefix, WINEDEBUG="-all", WINEARCH="win64",
                        WINEDLLOVERRIDES="mscoree,mshtml=")
        self.env.pop("DISPLAY", None)
        self.scratch = tempfile.TemporaryDirectory(prefix="orl-wine-")
        self._lock = None

    def _quiet(self, argv, timeout):
        subprocess.run(self._in_ns + argv, env=self.env, stdin=subprocess.DEVNULL,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=timeout,
                       check=False)

    def __enter__(self):
        private = not is_machine_netns(self.netns) if self.netns else in_private_netns()
        if not private:
            raise RuntimeError("run Wine only inside a private network namespace")
        os.makedirs(self.prefix, exist_ok=True)
        self._lock = open(os.path.join(self.build, "wineprefix.lock"), "w")
        fcntl.flock(self._lock, fcntl.LOCK_EX)
        self._quiet(["wineserver", "-k"], 60)   # a server of this prefix in another namespace
        self._quiet(["wineserver", "-w"], 60)
        self._quiet(["wineserver", "-p"], 60)
        self._quiet(["wine", "wineboot", "--init"], 300)
        return self

    def __exit__(self, *exc):
        self._quiet(["wineserver", "-k"], 60)
        self.scratch.cleanup()
        fcntl.flock(self._lock, fcntl.LOCK_UN)
        self._lock.close()

    def exe(self, name):
        return os.path.join(self.build, name)

    def _files(self):
        fd_out, out = tempfile.mkstemp(dir=self.scratch.name, suffix=".out")
        fd_err, err = tempfile.mkstemp(dir=self.scratch.name, suffix=".err")
        return os.fdopen(fd_out, "w+b"), os.fdopen(fd_err, "w+b"), out, err

    def run(self, argv, env=None, timeout=120):
        """Runs a Windows program to its end; returns (exit code, stdout, stderr) as text."""
        full_env = dict(self.env, **(env or {}))
        out, err, _, _ = self._files()
        with out, err:
            rc = subprocess.run(self._in_ns + ["wine"] + argv, env=full_env,
                                stdin=subprocess.DEVNULL, stdout=out, stderr=err,
                                timeout=timeout).returncode
            out.seek(0)
            err.seek(0)
            return rc, out.read().decode("utf-8", "replace"), err.read().decode("utf-8", "replace")

    def start(self, argv, env=None):
        """Starts a Windows program; returns (process, path of its stdout file)."""
        full_env = dict(self.env, **(env or {}))
        out, err, out_path, _ = self._files()
        proc = subprocess.Popen(self._in_ns + ["wine"] + argv, env=full_env,
                                stdin=subprocess.DEVNULL, stdout=out, stderr=err)
        out.close()
        err.close()
        return proc, out_path

    def windows_path(self, unix_path):
        """The Windows name of a Unix path (Wine's Z: drive)."""
        return "Z:" + os.path.abspath(unix_path).replace("/", "\\")

    def unix_path(self, windows_path):
        """The Unix path of a C: or Z: path."""
        drive, rest = windows_path[:2].upper(), windows_path[2:].replace("\\", "/")
        if drive == "Z:":
            return rest
        assert drive == "C:", windows_path
        return os.path.join(self.prefix, "drive_c") + rest


def first_line(path, proc, timeout=30):
    """The first complete line the program writes to its stdout file."""
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        with open(path, "rb") as f:
            data = f.read()
        if b"\n" in data:
            return data.split(b"\n", 1)[0].decode("utf-8", "replace").rstrip("\r")
        if proc.poll() is not None:
            return data.decode("utf-8", "replace")
        time.sleep(0.05)
    return ""


def reexec_in_private_netns():
    """Re-runs this script in a fresh network namespace with only loopback up."""
    if os.environ.get("ORL_WINE_NETNS") != "1":
        import sys
        os.execvp("unshare", ["unshare", "--net", "--", "env", "ORL_WINE_NETNS=1",
                              sys.executable] + sys.argv)
    subprocess.run(["ip", "link", "set", "lo", "up"], check=True)

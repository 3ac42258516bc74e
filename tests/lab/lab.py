"""A network lab for tests: private namespaces, links, addresses and processes.

The lab builds small networks out of Linux network namespaces so that discovery
traffic, camera simulators and the application never touch this machine's own
interfaces. It runs only inside a private network namespace (scripts/test wraps the
whole suite in `unshare --net`); in the machine's original namespace it refuses to
start (LabError), unless built with `Lab(allow_host=True)`. That opt-in is for the lab
demo, which must be reachable from this machine's loopback: the lab then still only
creates new namespaces and veth pairs between them, and never moves or configures an
interface of the machine's own namespace.

    from lab import Lab, build_path              # PYTHONPATH=tests

    with Lab() as lab:
        pc = lab.host("pc")                      # a namespace with loopback up
        cams = lab.host("cams")
        lan = lab.switch("lan1")                 # a namespace holding bridge br0
        lab.connect(pc, lan, "192.168.1.200/24", "10.0.5.10/24")   # -> "eth0" in pc
        lab.connect(cams, lan, "192.168.1.64/24")
        lab.link(pc, cams, ["10.9.0.1/30"], ["10.9.0.2/30"])       # a direct veth pair
        lab.adapter(pc, "169.254.10.20/16")      # an adapter with a peer in a sink namespace
        lab.adapter(pc, "10.7.0.1/24", up=False) # administratively down
        lab.adapter(pc, "10.8.0.1/24", carrier=False)   # up, but no link (not running)
        lab.gateway(pc, "192.168.1.1")           # default route
        out = lab.run(pc, ["ip", "-br", "addr"]).stdout
        sim = lab.spawn(cams, ["sleep", "60"])   # a subprocess.Popen, ended at teardown
        cam = lab.camsim(cams, "fleet.json", "state.json")   # camsim on eth0, once ready
    # here every spawned process is ended and every namespace is deleted

Names: hosts and switches are namespaces called "orl<pid>-<name>", so labs of
concurrent test runs never collide; interface names are chosen per host ("eth0",
"eth1", ... unless given). Addresses are given in CIDR form.

Teardown (Lab.close, run by the with-statement, by atexit and on SIGTERM/SIGHUP)
ends the spawned processes (their whole process groups), kills anything else still
running in the lab's namespaces and deletes the namespaces. A lab left behind by a
killed test run is removed by the next Lab() (names whose pid is no longer alive).
"""

import atexit
import os
import re
import signal
import subprocess
import time

__all__ = ["Lab", "LabError", "Host", "build_path", "source_path", "in_private_netns", "camsim_ready"]


class LabError(RuntimeError):
    pass


# The kernel gives its initial network namespace this fixed inode number.
_INIT_NET_INO = 0xEFFFFFF9


def in_private_netns():
    """True when this process is not in the machine's original network namespace: the
    namespace of init (pid 1) or, where init cannot be inspected, of kthreadd (pid 2,
    a kernel thread, always in the initial namespace)."""
    try:
        mine = os.stat("/proc/self/ns/net")
    except OSError:
        return False
    if mine.st_ino == _INIT_NET_INO:
        return False
    for pid in (1, 2):
        try:
            ref = os.stat("/proc/%d/ns/net" % pid)
        except OSError:
            continue
        return (mine.st_dev, mine.st_ino) != (ref.st_dev, ref.st_ino)
    return False  # cannot tell: treat as the original namespace


def build_path(*parts):
    """A path inside the build directory (ORL_BUILD, set by CTest)."""
    root = os.environ.get("ORL_BUILD")
    if not root:
        raise LabError("ORL_BUILD is not set (run the test through ctest)")
    return os.path.join(root, *parts)


def source_path(*parts):
    """A path inside the source tree (ORL_SRC, else relative to this file)."""
    root = os.environ.get("ORL_SRC") or os.path.dirname(os.path.dirname(os.path.dirname(
        os.path.abspath(__file__))))
    return os.path.join(root, *parts)


class Host:
    """One namespace of the lab. `ns` is its name for `ip netns`."""

    def __init__(self, name, ns):
        self.name = name
        self.ns = ns
        self._next_if = 0

    def next_ifname(self, stem="eth"):
        name = "%s%d" % (stem, self._next_if)
        self._next_if += 1
        return name

    def __str__(self):
        return self.ns

    def __repr__(self):
        return "Host(%r)" % self.ns


def camsim_ready(proc, where):
    """Waits for camsim's "ready" line (LabError when it says anything else or ends)."""
    line = proc.stdout.readline()
    if "ready" not in line:
        raise LabError("camsim in %s did not start: %r" % (where, line))


class Switch(Host):
    """A namespace holding the bridge "br0"; connect() adds ports to it."""

    bridge = "br0"


_NS_PATTERN = re.compile(r"^orl(\d+)-")


def _ip(*args, check=True):
    return subprocess.run(["ip", *args], check=check, capture_output=True, text=True)


def _netns_names():
    out = _ip("netns", "list", check=False).stdout
    return [line.split()[0] for line in out.splitlines() if line.strip()]


def _kill_netns_pids(ns):
    pids = _ip("netns", "pids", ns, check=False).stdout.split()
    for pid in pids:
        try:
            os.kill(int(pid), signal.SIGKILL)
        except (OSError, ValueError):
            pass


def _sweep_stale():
    """Deletes namespaces of earlier labs whose process is gone."""
    for ns in _netns_names():
        m = _NS_PATTERN.match(ns)
        if m and not os.path.exists("/proc/%s" % m.group(1)):
            _kill_netns_pids(ns)
            _ip("netns", "del", ns, check=False)


class Lab:
    def __init__(self, allow_host=False):
        if not allow_host and not in_private_netns():
            raise LabError("refusing to build a lab in the machine's own network namespace; "
                           "run under `unshare --net` (scripts/test does)")
        self.tag = "orl%d" % os.getpid()
        # In the machine's own namespace nothing may run outside the lab's namespaces.
        self._host_ns = not in_private_netns()
        self._hosts = []
        self._procs = []
        self._closed = False
        self._pid = os.getpid()
        _sweep_stale()
        atexit.register(self.close)
        self._old_handlers = {}
        for sig in (signal.SIGTERM, signal.SIGHUP):
            try:
                self._old_handlers[sig] = signal.signal(sig, self._on_signal)
            except ValueError:  # not the main thread: rely on atexit and the caller
                pass

    # -- context manager -------------------------------------------------------------
    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()
        return False

    def _on_signal(self, signum, frame):
        # Unwinds the stack (with-blocks, finally clauses), then atexit runs close().
        raise SystemExit(128 + signum)

    # -- building --------------------------------------------------------------------
    def _new_ns(self, name, cls):
        if not re.fullmatch(r"[A-Za-z0-9_.-]+", name):
            raise LabError("bad host name %r" % name)
        ns = "%s-%s" % (self.tag, name)
        if any(h.ns == ns for h in self._hosts):
            raise LabError("host %r exists already" % name)
        _ip("netns", "add", ns)
        host = cls(name, ns)
        self._hosts.append(host)
        _ip("-n", ns, "link", "set", "lo", "up")
        return host

    def host(self, name):
        """A new namespace with only loopback (up)."""
        return self._new_ns(name, Host)

    def switch(self, name):
        """A new namespace with a bridge; hosts join it through connect()."""
        sw = self._new_ns(name, Switch)
        _ip("-n", sw.ns, "link", "add", Switch.bridge, "type", "bridge")
        _ip("-n", sw.ns, "link", "set", Switch.bridge, "up")
        return sw

    def _sink(self):
        sink = next((h for h in self._hosts if h.name == "_sink"), None)
        return sink or self.host("_sink")

    def _veth(self, a, a_if, b, b_if):
        _ip("link", "add", a_if, "netns", a.ns, "type", "veth", "peer", "name", b_if,
            "netns", b.ns)

    def addr(self, host, ifname, *addrs):
        """Adds IPv4/IPv6 addresses (CIDR) to an interface, in the given order."""
        for a in addrs:
            _ip("-n", host.ns, "addr", "add", a, "dev", ifname)

    def set_up(self, host, ifname, up=True):
        _ip("-n", host.ns, "link", "set", ifname, "up" if up else "down")

    def link(self, a, b, a_addrs=(), b_addrs=(), a_ifname=None, b_ifname=None):
        """A veth pair between two hosts, both ends up; returns (a_ifname, b_ifname)."""
        a_if = a_ifname or a.next_ifname()
        b_if = b_ifname or b.next_ifname()
        self._veth(a, a_if, b, b_if)
        self.addr(a, a_if, *a_addrs)
        self.addr(b, b_if, *b_addrs)
        self.set_up(a, a_if)
        self.set_up(b, b_if)
        return a_if, b_if

    def connect(self, host, switch, *addrs, ifname=None, up=True):
        """Plugs host into switch with a new adapter holding addrs; returns its name."""
        if not isinstance(switch, Switch):
            raise LabError("%r is not a switch" % switch)
        h_if = ifname or host.next_ifname()
        port = switch.next_ifname("p")
        self._veth(host, h_if, switch, port)
        _ip("-n", switch.ns, "link", "set", port, "master", Switch.bridge)
        self.set_up(switch, port)
        self.addr(host, h_if, *addrs)
        if up:
            self.set_up(host, h_if)
        return h_if

    def adapter(self, host, *addrs, ifname=None, up=True, carrier=True):
        """An adapter whose far end lies in a sink namespace where nothing listens.
        up=False leaves it administratively down; carrier=False sets it up but leaves
        the far end down, so it has no link (not operationally up)."""
        sink = self._sink()
        h_if = ifname or host.next_ifname()
        s_if = sink.next_ifname("s")
        self._veth(host, h_if, sink, s_if)
        if carrier:
            self.set_up(sink, s_if)
        self.addr(host, h_if, *addrs)
        if up:
            self.set_up(host, h_if)
        return h_if

    def route(self, host, dest, via=None, dev=None):
        args = ["-n", host.ns, "route", "add", dest]
        if via:
            args += ["via", via]
        if dev:
            args += ["dev", dev]
        _ip(*args)

    def gateway(self, host, via, dev=None):
        self.route(host, "default", via=via, dev=dev)

    # -- running ---------------------------------------------------------------------
    @staticmethod
    def prefix(host):
        """The argument prefix that runs a command inside host (for own Popen calls)."""
        return ["ip", "netns", "exec", host.ns] if host is not None else []

    def _outside(self, host):
        if host is None and self._host_ns:
            raise LabError("this lab runs in the machine's own namespace: name a lab host")

    def run(self, host, argv, check=True, timeout=120, **kw):
        """Runs argv inside host (None: the current namespace) to its end; returns the
        CompletedProcess with text stdout/stderr. Raises on a non-zero status when
        check is true, with the output in the message."""
        self._outside(host)
        kw.setdefault("capture_output", True)
        kw.setdefault("text", True)
        r = subprocess.run(self.prefix(host) + [str(a) for a in argv], timeout=timeout, **kw)
        if check and r.returncode != 0:
            raise LabError("%s in %s exited %d\nstdout: %s\nstderr: %s" % (
                argv, host, r.returncode, r.stdout, r.stderr))
        return r

    def spawn(self, host, argv, **kw):
        """Starts argv inside host in the background; returns the Popen. The process
        (and its process group) is ended at teardown."""
        self._outside(host)
        kw.setdefault("start_new_session", True)
        p = subprocess.Popen(self.prefix(host) + [str(a) for a in argv], **kw)
        self._procs.append(p)
        return p

    def camsim(self, host, fleet_path, state_path, *args, iface="eth0", wait=True):
        """Starts camsim in host serving the fleet file on iface, its state written to
        state_path; returns the Popen (stdout a text pipe), once camsim says it is ready
        unless wait is false (then call camsim_ready)."""
        proc = self.spawn(host, [build_path("camsim"), "--fleet", fleet_path, "--iface", iface,
                                 "--state", state_path, *args],
                          stdout=subprocess.PIPE, text=True)
        if wait:
            camsim_ready(proc, host)
        return proc

    def stop(self, proc, timeout=3):
        """Ends one spawned process group: SIGTERM, then SIGKILL after timeout."""
        if proc.poll() is None:
            self._signal_group(proc, signal.SIGTERM)
            try:
                proc.wait(timeout)
            except subprocess.TimeoutExpired:
                self._signal_group(proc, signal.SIGKILL)
                proc.wait()
        # Children that outlived their leader still belong to its group.
        self._signal_group(proc, signal.SIGKILL)
        for f in (proc.stdin, proc.stdout, proc.stderr):
            if f:
                try:
                    f.close()
                except OSError:
                    pass

    @staticmethod
    def _signal_group(proc, sig):
        try:
            os.killpg(proc.pid, sig)
        except OSError:
            try:
                proc.send_signal(sig)
            except OSError:
                pass

    # -- teardown --------------------------------------------------------------------
    def close(self):
        """Ends every process and deletes every namespace; safe to call repeatedly."""
        if self._closed or os.getpid() != self._pid:  # not in a forked child
            return
        self._closed = True
        for p in reversed(self._procs):
            try:
                self.stop(p)
            except Exception:  # teardown goes on whatever happens
                pass
        for h in reversed(self._hosts):
            _kill_netns_pids(h.ns)
        deadline = time.monotonic() + 5
        for h in reversed(self._hosts):
            while _ip("netns", "del", h.ns, check=False).returncode != 0:
                if h.ns not in _netns_names() or time.monotonic() > deadline:
                    break
                time.sleep(0.05)
        for sig, old in self._old_handlers.items():
            try:
                if signal.getsignal(sig) == self._on_signal:
                    signal.signal(sig, old)
            except (ValueError, TypeError):
                pass
        try:
            atexit.unregister(self.close)
        except Exception:
            pass

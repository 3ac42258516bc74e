"""The application and camsim in a lab: a "pc" namespace running the application and a
camera-LAN namespace running camsim, joined by a switch.

The application listens on the loopback of the pc namespace, so requests to it are made
over sockets created inside that namespace (`ns_socket`), from any namespace of the
caller. Used by the job tests, the lab demo and the benchmarks.

    with CameraLab(fleet) as cl:          # fleet: a camsim fleet as a dict
        app = cl.app                      # an appproc.App talking into the pc namespace
        app.request("POST", "/api/scan", {"clear": False})
        cl.sim_state()["http_max_active"]
"""
import ctypes
import http.client
import os
import socket

from appproc import App
from lab import CamLan

CLONE_NEWNET = 0x40000000
PC_IP = "192.168.1.200"
GATEWAY = "192.168.1.1"

_libc = ctypes.CDLL(None, use_errno=True)


def _setns(fd):
    if _libc.setns(fd, CLONE_NEWNET) != 0:
        err = ctypes.get_errno()
        raise OSError(err, "setns: " + os.strerror(err))


def ns_socket(ns, family=socket.AF_INET, kind=socket.SOCK_STREAM):
    """A socket that lives in the named network namespace (`ip netns` name). Only the
    calling thread switches namespaces, and only for the socket() call."""
    own = os.open("/proc/thread-self/ns/net", os.O_RDONLY)
    target = os.open(os.path.join("/run/netns", ns), os.O_RDONLY)
    try:
        _setns(target)
        try:
            return socket.socket(family, kind)
        finally:
            _setns(own)
    finally:
        os.close(target)
        os.close(own)


class _NsConnection(http.client.HTTPConnection):
    def __init__(self, ns, *args, **kw):
        super().__init__(*args, **kw)
        self._ns = ns

    def connect(self):
        s = ns_socket(self._ns)
        s.settimeout(self.timeout)
        try:
            s.connect((self.host, self.port))
        except OSError:
            s.close()
            raise
        s.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        self.sock = s


class NsApp(App):
    """The application started in a namespace, with requests sent into that namespace."""

    def __init__(self, ns, env=None):
        self.ns = ns
        super().__init__(env=env, netns=ns)

    def connection(self, timeout):
        return _NsConnection(self.ns, "127.0.0.1", self.port, timeout=timeout)


class CameraLab(CamLan):
    """CamLan (pc at PC_IP/24 unless pc_cidr says otherwise, camsim on the camera LAN) with
    a default route to GATEWAY, where nothing answers, and the application running in pc.
    `lab` may be given to build inside an existing Lab."""

    def __init__(self, fleet, lab=None, app_env=None, pc_cidr=PC_IP + "/24"):
        super().__init__(fleet, pc_cidr=pc_cidr, lab=lab)
        try:
            self.lab.gateway(self.pc, GATEWAY)
            self.app = NsApp(self.pc.ns, env=app_env)
            if not self.app.port:
                raise RuntimeError("application did not start: %r" % self.app.line)
        except BaseException:
            self.close()
            raise

    def close(self):
        app = getattr(self, "app", None)
        if app:
            app.kill()
        super().close()

"""Lab topologies for discovery: a PC with two networks and a camera LAN behind each.

    from lab import Lab
    from topologies import TwoLanPC, hik, dahua, onvif

    with Lab() as lab:
        net = TwoLanPC(lab, workdir, [fleet_for_lan1, fleet_for_lan2])
        out = net.run_pc([build_path("tests", "tools", "discover_probe"), "discover", "1500"])
        net.lans[0].state()          # camsim's state file of the first LAN, as a list

The PC namespace "pc" has one adapter per LAN: eth0 = 192.168.1.200/24 on LAN 1 and
eth1 = 10.0.5.10/24 on LAN 2 (PC_ADDRS). Each LAN is a bridge ("lan1", "lan2") with one
camera namespace ("cams1", "cams2") where one camsim runs with `--iface eth0`, so camsim
itself keeps the camera addresses on that interface. Cameras may sit in the PC's subnet,
in another subnet of the same LAN (192.168.0.64: SADP and DHIP still reach it, camsim
answers from the camera's own address), or share one factory address (several
192.168.1.64 on one LAN, and the same factory address again on the other LAN).

The PC gets on-link routes to the other subnets of each LAN (`routes`), as an installer's
PC reaches them by ARP on the segment, and no reverse-path filter (Windows has none), so
replies from a camera of another subnet are taken on the adapter they arrive on.

The camera constructors (hik, dahua, onvif) write fully explicit fleet entries, so a test
can derive every expected discovery record from the entry alone; keys starting with "_"
are the test's own annotations and are stripped before camsim reads the fleet.
"""

import json
import os
import time

from lab import camsim_ready

PC_ADDRS = ("192.168.1.200", "10.0.5.10")
PC_PREFIX = 24

# Other subnets reachable on each LAN (on-link from the PC).
DEFAULT_ROUTES = (("192.168.0.0/24",), ())


class CameraLan:
    """One camera LAN: its switch, camera namespace, camsim process and state file."""

    def __init__(self, lab, name, switch, host, fleet, workdir, camsim_args=()):
        self.lab = lab
        self.name = name
        self.switch = switch
        self.host = host
        self.fleet = fleet
        self.fleet_path = os.path.join(workdir, "%s-fleet.json" % name)
        self.state_path = os.path.join(workdir, "%s-state.json" % name)
        with open(self.fleet_path, "w") as f:
            json.dump(camsim_fleet(fleet), f)
        lab.connect(host, switch)  # eth0, no addresses: camsim keeps them
        self.sim = lab.camsim(host, self.fleet_path, self.state_path, *camsim_args, wait=False)

    def wait_ready(self):
        camsim_ready(self.sim, self.name)

    def state(self):
        """The cameras of camsim's state file, in fleet order."""
        with open(self.state_path) as f:
            return json.load(f)["cameras"]

    def wait_state(self, index, pred, seconds=5.0):
        """Waits until pred(state of camera index) holds; returns that state."""
        end = time.monotonic() + seconds
        last = None
        while time.monotonic() < end:
            last = self.state()[index]
            if pred(last):
                return last
            time.sleep(0.05)
        raise AssertionError("camera %d of %s never reached the state; last %r"
                             % (index, self.name, last))


class TwoLanPC:
    """The PC with two networks and a camsim LAN behind each (see the module text).

    fleets: one fleet per LAN ({"defaults":..., "cameras": [...]}); None leaves that LAN
    without cameras (the PC's adapter is still up). The camsims start in parallel."""

    def __init__(self, lab, workdir, fleets, routes=DEFAULT_ROUTES, camsim_args=()):
        self.lab = lab
        self.pc = lab.host("pc")
        lab.run(self.pc, ["sysctl", "-qw", "net.ipv4.conf.all.rp_filter=0",
                          "net.ipv4.conf.default.rp_filter=0"])
        self.lans = []
        self.pc_ifs = []
        for i, fleet in enumerate(fleets):
            n = i + 1
            sw = lab.switch("lan%d" % n)
            ifname = lab.connect(self.pc, sw, "%s/%d" % (PC_ADDRS[i], PC_PREFIX))
            self.pc_ifs.append(ifname)
            for dest in (routes[i] if i < len(routes) else ()):
                lab.route(self.pc, dest, dev=ifname)
            if fleet is None:
                self.lans.append(None)
                continue
            host = lab.host("cams%d" % n)
            self.lans.append(CameraLan(lab, "lan%d" % n, sw, host, fleet, workdir, camsim_args))
        for lan in self.lans:
            if lan:
                lan.wait_ready()
        self.wait_links_up()

    def wait_links_up(self, seconds=5.0):
        """Waits until every PC adapter is operationally up: the kernel reports a new
        link's carrier with a delay of up to a second, and discovery skips adapters
        that are not up yet."""
        end = time.monotonic() + seconds
        while True:
            out = self.lab.run(self.pc, ["ip", "-br", "link"]).stdout
            states = {line.split()[0].split("@")[0]: line.split()[1]
                      for line in out.splitlines() if line.strip()}
            if all(states.get(i) == "UP" for i in self.pc_ifs):
                return
            if time.monotonic() > end:
                raise RuntimeError("PC adapters not up: %r" % states)
            time.sleep(0.05)

    def run_pc(self, argv, timeout=120, check=True):
        """Runs argv in the PC namespace; returns the CompletedProcess."""
        return self.lab.run(self.pc, argv, timeout=timeout, check=check)

    def run_json(self, argv, timeout=120):
        """Runs argv in the PC namespace and decodes its standard output as JSON."""
        return json.loads(self.run_pc(argv, timeout=timeout).stdout)


def camsim_fleet(fleet):
    """The fleet as camsim reads it: annotation keys ("_...") removed."""
    cams = [{k: v for k, v in c.items() if not k.startswith("_")} for c in fleet["cameras"]]
    return dict(fleet, cameras=cams)


# -- explicit camera entries -------------------------------------------------------------

def _mac(prefix, n):
    v = int(prefix.replace(":", ""), 16) + n
    h = "%012x" % v
    return ":".join(h[i:i + 2] for i in range(0, 12, 2))


def hik(n, ip, activated=True, **kw):
    """A Hikvision camera; n makes its MAC (58:50:ed:..), serial and name unique."""
    model = kw.pop("model", "DS-2CD2143G0-I")
    e = {"family": "hik", "mac": _mac("58:50:ed:10:00:00", n), "ip": ip,
         "mask": "255.255.255.0", "gateway": _gw(ip), "model": model,
         "serial": "%s20200414AAWR%06d" % (model, n), "firmware": "V5.5.82build 190909",
         "name": "HIKVISION %s" % model, "activated": activated, "http_port": 80,
         "command_port": 8000}
    if activated:
        e["password"] = "Hik%05dpw" % n
    e.update(kw)
    return e


def dahua(n, ip, activated=True, **kw):
    """A Dahua camera; n makes its MAC (08:ed:ed:..), serial and name unique."""
    e = {"family": "dahua", "mac": _mac("08:ed:ed:10:00:00", n), "ip": ip,
         "mask": "255.255.255.0", "gateway": _gw(ip), "model": "IPC-HDW1431T1-S4",
         "serial": "7M0%06dPAZ" % n, "firmware": "2.800.0000000.13.R",
         "name": "DH-CAM-%03d" % n, "vendor": "Private", "activated": activated,
         "http_port": 80, "command_port": 37777}
    if activated:
        e["password"] = "Dahua%05dx" % n
    e.update(kw)
    return e


def onvif(n, ip, **kw):
    """A plain ONVIF camera (Uniview by default); n makes its MAC (48:ea:63:..) unique."""
    e = {"family": "onvif", "mac": _mac("48:ea:63:10:00:00", n), "ip": ip,
         "mask": "255.255.255.0", "gateway": _gw(ip), "model": "IPC2122LB-SF28-A",
         "serial": "210235C%06d" % n, "firmware": "IPC_D1201-B0002P00D1805",
         "name": "UNV-%03d" % n, "vendor": "Uniview", "password": "Unv%05dxx" % n,
         "http_port": 80}
    e.update(kw)
    return e


def _gw(ip):
    return ".".join(ip.split(".")[:3] + ["1"])


# -- the mixed fleet ---------------------------------------------------------------------

def mixed_fleets():
    """Sixty cameras over the two LANs of TwoLanPC, as an installer meets them.

    LAN 1 (36): activated Hikvision in the PC's subnet with OEM texts (Prama, padded,
    HIKVISION in capitals, 12 and 29 letters, 30 letters), one answering SADP only on
    port 8081; five factory-new Hikvision on 192.168.1.64; four factory-new Dahua on
    192.168.1.108 (two without the DHIP header); initialised Dahua with vendor texts
    (Private, GENERAL, Dahua, CP PLUS, padded Lorex, general); plain ONVIF cameras
    (Uniview scope, guessed makers, MAC scope, an unknown maker, a link-local or IPv6
    XAddr first, port 8080); one camera of each family in 192.168.0.0/24; two cameras
    answering all three protocols.
    LAN 2 (24): activated Hikvision, four factory-new Hikvision on 192.168.1.64 again,
    three factory-new Dahua on 192.168.1.108 again, initialised Dahua, ONVIF cameras, two
    answering all three protocols.
    Replies alternate between "group" and "unicast" within every kind.

    Annotations: "_sadp_maker", "_dhip_maker", "_wsd_maker" are the makers the records
    of that protocol must carry where they differ from the family's plain one."""
    lan1, lan2 = [], []
    # Activated Hikvision, 192.168.1.10-17.
    oems = [None, "Prama", "  Prama  ", "HIKVISION", "Hi-Focus Ltd", "A" * 29, "B" * 30, None]
    for i, oem in enumerate(oems):
        e = hik(i, "192.168.1.%d" % (10 + i))
        if oem is not None:
            e["vendor"] = oem
            trimmed = oem.strip()
            if trimmed.lower() != "hikvision" and len(trimmed) < 30:
                e["_sadp_maker"] = trimmed
        lan1.append(e)
    lan1[1]["http_port"] = 8080
    lan1.append(hik(8, "192.168.1.18", answers=["sadp"], http_port=8081, command_port=8200))
    # Factory-new Hikvision on one address.
    for i in range(5):
        lan1.append(hik(20 + i, "192.168.1.64", activated=False))
    # Factory-new Dahua on one address; two of them send bare JSON.
    for i in range(4):
        lan1.append(dahua(i, "192.168.1.108", activated=False, dhip_header=i % 2 == 0))
    # Initialised Dahua with vendor texts.
    vendors = [("Private", None), ("GENERAL", None), ("Dahua", None), ("CP PLUS", "CP Plus"),
               (" Lorex ", None), ("general", None)]
    for i, (vendor, wsd_maker) in enumerate(vendors):
        e = dahua(10 + i, "192.168.1.%d" % (30 + i), vendor=vendor)
        if vendor.strip().lower() not in ("general", "private", "dahua"):
            e["_dhip_maker"] = vendor.strip()
        if wsd_maker:
            e["model"] = "CP-UNC-TA21L3-0360"
            e["_wsd_maker"] = wsd_maker
        lan1.append(e)
    # Plain ONVIF cameras.
    lan1 += [
        onvif(0, "192.168.1.40"),
        onvif(1, "192.168.1.41", wsd_scopes=[], _wsd_maker="Uniview"),          # "ipc2"
        onvif(2, "192.168.1.42", wsd_scopes=[], model="VIGI C340", name="Yard",
              _wsd_maker="TP-Link"),
        onvif(3, "192.168.1.43", wsd_scopes=[], model="NC-100", name="Gate",
              _wsd_maker=""),                                                   # unknown
        onvif(4, "192.168.1.44", wsd_scopes=["mac", "manufacturer"], vendor="Honeywell"),
        onvif(5, "192.168.1.45", xaddr_first="169.254.7.7"),
        onvif(6, "192.168.1.46", xaddr_first="ipv6", http_port=8080),
        onvif(7, "192.168.1.9"),  # before .10 in numeric order, after it in text order
    ]
    # Another subnet of the same LAN.
    lan1 += [
        hik(30, "192.168.0.64"),
        dahua(30, "192.168.0.108"),
        onvif(30, "192.168.0.30"),
    ]
    # Answering all three protocols.
    lan1 += [
        dahua(40, "192.168.1.50", vendor="General", answers=["wsd", "sadp", "dhip"],
              _sadp_maker="General"),
        hik(40, "192.168.1.51", answers=["wsd", "sadp", "dhip"]),  # no vendor: DHIP says Dahua
    ]

    # LAN 2.
    for i in range(6):
        lan2.append(hik(100 + i, "10.0.5.%d" % (20 + i)))
    for i in range(4):
        lan2.append(hik(120 + i, "192.168.1.64", activated=False))
    for i in range(3):
        lan2.append(dahua(120 + i, "192.168.1.108", activated=False))
    for i in range(3):
        lan2.append(dahua(100 + i, "10.0.5.%d" % (30 + i)))
    for i in range(5):
        lan2.append(onvif(100 + i, "10.0.5.%d" % (40 + i)))
    lan2 += [
        dahua(140, "10.0.5.50", vendor="Imou", answers=["wsd", "sadp", "dhip"],
              _sadp_maker="Imou", _dhip_maker="Imou"),
        hik(140, "10.0.5.51", vendor="HiLook", answers=["wsd", "sadp", "dhip"],
            _sadp_maker="HiLook", _dhip_maker="HiLook"),
    ]

    for cams in (lan1, lan2):
        for i, e in enumerate(cams):
            e.setdefault("reply", "group" if i % 2 else "unicast")
    return ({"defaults": {}, "cameras": lan1}, {"defaults": {}, "cameras": lan2})

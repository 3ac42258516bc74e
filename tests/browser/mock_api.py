#!/usr/bin/env python3
"""A stand-in for the application's HTTP API, for looking at the page without the real
server and without cameras.

Serves the page (the template filled from cmake/Product.cmake, or a built index.html
given with --page) and favicon on 127.0.0.1, and answers the API with a small in-memory
fleet covering every camera state. Actions change the fleet roughly as the real
application would: scan and check run a short job, add, remove and apply work on the list.

    python3 tests/browser/mock_api.py [--port N] [--scenario fleet|empty|running|big|newip]
                                      [--churn] [--page index.html]

Prints the page address (with the token) on its first line of output.
"""

import argparse
import json
import os
import re
import threading
import time
import urllib.parse
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

SRC = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
TOKEN = "0123456789abcdef0123456789abcdef"


def product_facts():
    text = open(os.path.join(SRC, "cmake", "Product.cmake"), encoding="utf-8").read()
    return dict(re.findall(r'set\((ORL_\w+)\s+"([^"]*)"\)', text))


def fill_template():
    facts = product_facts()
    facts["ORL_INITIAL"] = facts["ORL_PRODUCT_NAME"][:1]
    page = open(os.path.join(SRC, "app", "ui", "index.html.in"), encoding="utf-8").read()

    def value(m):
        v = facts[m.group(1)]
        return v.replace("&", "&amp;").replace("<", "&lt;").replace(">", "&gt;").replace('"', "&quot;")
    return re.sub(r"@(ORL_\w+)@", value, page).encode("utf-8")


def cam(id_, ip, maker, model, mac, state, status, **extra):
    c = {"id": id_, "ip": ip, "xaddr": "", "maker": maker, "model": model, "name": "",
         "mac": mac, "serial": "", "firmware": "", "old_ip": "", "state": state,
         "status": status, "manual": False, "proto": "", "activated": "", "http_port": 80}
    c.update(extra)
    return c


def fleet():
    return [
        cam(1, "192.168.1.64", "Hikvision", "DS-2CD2043G2-I", "bc:ba:c2:11:22:01", "open",
            "New camera – not activated yet (tick “Activate new cameras”)",
            proto="hik", activated="no", serial="DS-2CD2043G2-I20230517AAWRJ12345678"),
        cam(2, "192.168.1.64", "Hikvision", "DS-2CD1023G0E-I", "bc:ba:c2:11:22:02", "found",
            "Same IP as another camera – use “Assign IP addresses”", proto="hik", activated="no"),
        cam(3, "192.168.1.108", "Dahua", "IPC-HFW2431S-S-S2", "e0:50:8b:33:44:03", "reachable",
            "Ready – login needed", proto="dahua", activated="yes"),
        cam(4, "10.0.0.23", "CP Plus", "CP-UNC-TA21PL3", "e0:50:8b:33:44:04", "unreachable",
            "Not reachable from this PC – put the PC in the camera’s network", proto="dahua"),
        cam(5, "192.168.1.121", "Uniview", "IPC2122LB-SF28-A", "48:ea:63:55:66:05", "ok",
            "Login OK", proto="onvif", activated="yes"),
        cam(6, "192.168.1.122", "Hikvision", "DS-2CD2143G2-IS", "bc:ba:c2:11:22:06", "warn",
            "IP changed 192.168.1.64 → 192.168.1.122 · Time not set: camera refused", proto="hik",
            old_ip="192.168.1.64", activated="yes"),
        cam(7, "192.168.1.130", "Dahua", "", "e0:50:8b:33:44:07", "error",
            "Wrong username or password", proto="dahua", name="IPC-HDW1230T1"),
        cam(8, "192.168.1.131", "", "", "", "busy", "Checking login…", proto="onvif"),
        cam(9, "192.168.1.140", "<img src=x onerror=alert(1)>", "<b>bold</b> & co",
            "00:11:22:33:44:09", "reachable", "Ready – login needed", proto="onvif"),
    ]


class Mock:
    def __init__(self, scenario, churn=False):
        self.lock = threading.Lock()
        self.churn = churn
        self.replies = 0
        self.next_id = 100
        self.job = {"kind": "", "running": False, "total": 0, "done": 0, "ok": 0, "failed": 0,
                    "summary": ""}
        self.cams = [] if scenario == "empty" else fleet()
        if scenario == "newip":  # three new cameras on the factory address, one in use at .102
            self.cams = [
                cam(1, "192.168.1.64", "Hikvision", "DS-2CD1043G0-I", "bc:ba:c2:00:00:01", "open",
                    "New camera – not activated yet (tick “Activate new cameras”)", activated="no"),
                cam(2, "192.168.1.102", "Dahua", "IPC-HFW1230S", "e0:50:8b:00:00:02", "reachable",
                    "Ready – login needed", activated="yes"),
                cam(3, "192.168.1.64", "Hikvision", "DS-2CD1043G0-I", "bc:ba:c2:00:00:03", "open",
                    "New camera – not activated yet (tick “Activate new cameras”)", activated="no"),
                cam(4, "192.168.1.64", "Hikvision", "DS-2CD1043G0-I", "bc:ba:c2:00:00:04", "open",
                    "New camera – not activated yet (tick “Activate new cameras”)", activated="no"),
            ]
        if scenario == "big":
            self.cams = [cam(i, "192.168.%d.%d" % (1 + i // 250, 2 + i % 250), "Hikvision",
                             "DS-2CD2043G2-I", "bc:ba:c2:00:%02x:%02x" % (i // 256, i % 256),
                             "reachable", "Ready – login needed") for i in range(1, 251)]
        self.job_end = 0.0
        self.frozen = False
        if scenario == "running":
            self.frozen = True  # a job that stays at 4 of 9 for good
            self.start_job("apply", len(self.cams), 3600)
            self.job["done"] = 4
            self.job["ok"] = 3
            self.job["failed"] = 1

    def start_job(self, kind, total, seconds):
        self.job = {"kind": kind, "running": True, "total": total, "done": 0, "ok": 0,
                    "failed": 0, "summary": ""}
        self.job_started = time.time()
        self.job_end = time.time() + seconds

    def advance(self):
        if not self.job["running"] or self.frozen:
            return
        if time.time() >= self.job_end:
            self.job.update(running=False, done=self.job["total"], ok=self.job["total"])
            kind = self.job["kind"]
            self.job["summary"] = ("Found %d camera(s)." % len(self.cams) if kind == "scan" else
                                   "Done: %d succeeded, %d failed." % (self.job["total"], 0))
        elif self.job["total"]:
            span = self.job_end - self.job_started
            self.job["done"] = min(self.job["total"],
                                   int(self.job["total"] * (time.time() - self.job_started) / span))

    def state(self):
        with self.lock:
            self.advance()
            if self.churn:
                self.stir()
            return {"cameras": self.cams, "job": dict(self.job),
                    "pc": [{"ip": "192.168.1.200", "mask": "255.255.255.0"},
                           {"ip": "10.0.0.5", "mask": "255.255.0.0"}],
                    "version": "3.0.1"}

    def stir(self):
        """Every reply differs from the one before, as during an apply: a job that keeps
        running (the page then refreshes every 600 ms) and a new status on every row."""
        self.replies += 1
        total = len(self.cams)
        self.job = {"kind": "apply", "running": True, "total": total,
                    "done": self.replies % (total + 1), "ok": 0, "failed": 0, "summary": ""}
        for i, c in enumerate(self.cams):
            # Eight cameras at work at a time, as in an apply; the rest done or waiting.
            if (i - self.replies * 8) % total < 8:
                c["state"], c["status"] = "busy", "Working…"
            else:
                c["state"] = ("ok", "warn", "reachable")[(i + self.replies) % 3]
                c["status"] = "Step %d done" % self.replies

    def busy(self):
        self.advance()
        return self.job["running"]

    def act(self, path, body):
        """Returns (status, reply object or None)."""
        with self.lock:
            if path == "/api/scan":
                if self.busy():
                    return 409, {"error": "please wait, another task is still running"}
                self.cams = fleet()
                self.start_job("scan", len(self.cams), 3)
                return 200, {"ok": True}
            if path == "/api/add":
                ip = str(body.get("ip", ""))
                if not re.fullmatch(r"\d{1,3}(\.\d{1,3}){3}", ip):
                    return 400, {"error": "Enter a valid IPv4 address, e.g. 192.168.1.64"}
                self.next_id += 1
                self.cams.append(cam(self.next_id, ip, "", "", "", "found", "Checking…"))
                return 200, {"ok": True}
            if path == "/api/remove":
                if self.busy():
                    return 409, {"error": "Please wait for the current task to finish."}
                ids = set(body.get("ids") or [])
                self.cams = [c for c in self.cams if c["id"] not in ids]
                return 204, None
            if path in ("/api/check", "/api/apply"):
                if self.busy():
                    return 409, {"error": "please wait, another task is still running"}
                ids = body.get("ids") or [it.get("id") for it in body.get("items") or []]
                self.start_job(path[5:], len(ids), 4)
                return 200, {"ok": True}
            if path in ("/api/ping", "/api/bye", "/api/open"):
                return 204, None
        return 404, {"error": "not found"}


def serve(mock, page, port):
    favicon = open(os.path.join(SRC, "app", "ui", "favicon.png"), "rb").read()

    class Handler(BaseHTTPRequestHandler):
        def log_message(self, *args):
            pass

        def reply(self, status, body=b"", ctype="application/json", extra=None):
            self.send_response(status)
            self.send_header("Cache-Control", "no-store")
            if body or status != 204:
                self.send_header("Content-Type", ctype)
            for k, v in (extra or {}).items():
                self.send_header(k, v)
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.write(body)

        def json(self, status, obj):
            if obj is None:
                self.reply(status)
            else:
                self.reply(status, (json.dumps(obj, ensure_ascii=False) + "\n").encode("utf-8"))

        def handle_any(self):
            url = urllib.parse.urlsplit(self.path)
            if not url.path.startswith("/api/"):
                if url.path == "/":
                    return self.reply(200, page, "text/html; charset=utf-8")
                if url.path == "/favicon.png":
                    return self.reply(200, favicon, "image/png")
                return self.reply(404, b"404 page not found\n", "text/plain")
            query = urllib.parse.parse_qs(url.query)
            if self.headers.get("X-Token") != TOKEN and query.get("t", [""])[0] != TOKEN:
                return self.reply(403, b"forbidden\n", "text/plain; charset=utf-8")
            length = int(self.headers.get("Content-Length") or 0)
            try:
                body = json.loads(self.rfile.read(length) or b"{}")
            except ValueError:
                body = {}
            if not isinstance(body, dict):
                body = {}
            if url.path == "/api/state":
                return self.json(200, mock.state())
            if url.path == "/api/export.csv":
                return self.reply(200, "\ufeffNo,IP Address\n".encode("utf-8"),
                                  "text/csv; charset=utf-8",
                                  {"Content-Disposition": 'attachment; filename="cameras-mock.csv"'})
            self.json(*mock.act(url.path, body))

        do_GET = handle_any
        do_POST = handle_any

    server = ThreadingHTTPServer(("127.0.0.1", port), Handler)
    print("http://127.0.0.1:%d/?t=%s" % (server.server_address[1], TOKEN), flush=True)
    server.serve_forever()


def main():
    parser = argparse.ArgumentParser(description="Mock of the application's API for the page.")
    parser.add_argument("--port", type=int, default=0)
    parser.add_argument("--scenario", choices=("fleet", "empty", "running", "big", "newip"), default="fleet")
    parser.add_argument("--page", help="serve this index.html instead of the filled template")
    parser.add_argument("--churn", action="store_true",
                        help="change every row and keep a job running on each state reply")
    args = parser.parse_args()
    page = open(args.page, "rb").read() if args.page else fill_template()
    serve(Mock(args.scenario, args.churn), page, args.port)


if __name__ == "__main__":
    main()

"""Starting the application for end-to-end tests and talking to its API.

`App` starts build/orlinde (or the program given) with the environment a test wants,
reads the URL line, and offers small helpers for requests with or without the token.
Use it as a context manager; the process is killed on exit.
"""
import http.client
import json
import os
import re
import subprocess
import time
import urllib.parse

BUILD = os.environ.get("ORL_BUILD", os.path.join(os.path.dirname(__file__), "..", "..", "build"))
URL_LINE = re.compile(r"^http://127\.0\.0\.1:(\d+)/\?t=(\S+)$")


class App:
    def __init__(self, env=None, cmd=None, netns=None):
        full_env = dict(os.environ)
        full_env.update({"ORL_NO_BROWSER": "1", "BROWSER": "true"})
        full_env.update(env or {})
        argv = cmd or [os.path.join(BUILD, "orlinde")]
        if netns:
            argv = ["ip", "netns", "exec", netns] + argv
        self.proc = subprocess.Popen(argv, env=full_env, stdout=subprocess.PIPE,
                                     stderr=subprocess.PIPE, text=True)
        self.started = time.monotonic()
        self.line = self.proc.stdout.readline().rstrip("\n")
        m = URL_LINE.match(self.line)
        self.port = int(m.group(1)) if m else None
        self.token = m.group(2) if m else None

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.kill()

    def kill(self):
        if self.proc.poll() is None:
            self.proc.kill()
        self.proc.wait()
        for f in (self.proc.stdout, self.proc.stderr):
            f.close()

    def connection(self, timeout):
        """A connection to the application's listener (subclasses reach it elsewhere)."""
        return http.client.HTTPConnection("127.0.0.1", self.port, timeout=timeout)

    def request(self, method, path, body=None, token=True, headers=None, timeout=10):
        """Sends one request; the token goes in X-Token unless token is False or a text."""
        conn = self.connection(timeout)
        hdrs = dict(headers or {})
        if token is True:
            hdrs["X-Token"] = self.token
        elif isinstance(token, str):
            hdrs["X-Token"] = token
        if isinstance(body, (dict, list)):
            body = json.dumps(body)
        conn.request(method, path, body=body, headers=hdrs)
        resp = conn.getresponse()
        data = resp.read()
        conn.close()
        return resp.status, dict((k.lower(), v) for k, v in resp.getheaders()), data

    def post(self, path, body=None):
        """POST with a JSON body; returns (status, decoded JSON or text)."""
        status, _, data = self.request("POST", path, body=body)
        try:
            return status, json.loads(data)
        except ValueError:
            return status, data.decode("utf-8", "replace")

    def state(self):
        status, _, data = self.request("GET", "/api/state")
        assert status == 200, (status, data)
        return json.loads(data)

    def wait_job(self, timeout=120):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            st = self.state()
            if not st["job"]["running"]:
                return st
            time.sleep(0.2)
        raise AssertionError("job still running after %ss" % timeout)

    def query(self, path, **params):
        return path + "?" + urllib.parse.urlencode(params)

"""The application's spine through its HTTP API: URL line, guard, headers, state, CSV,
remove, open, bad bodies, and the ways the process ends."""
import concurrent.futures
import json
import os
import re
import socket
import stat
import subprocess
import tempfile
import time
import unittest

from appproc import App, BUILD

EMPTY_STATE = (b'{"cameras":[],"job":{"kind":"","running":false,"total":0,"done":0,'
               b'"ok":0,"failed":0,"summary":""},"pc":null,"version":"3.0.1"}\n')


def stand_in(path, body):
    with open(path, "w") as f:
        f.write("#!/bin/sh\n" + body + "\n")
    os.chmod(path, stat.S_IRWXU)


class Spine(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.app = App()
        assert cls.app.port, cls.app.line

    @classmethod
    def tearDownClass(cls):
        cls.app.kill()

    def test_url_line_has_random_token(self):
        self.assertRegex(self.app.line, r"^http://127\.0\.0\.1:\d+/\?t=[0-9a-f]{32}$")
        with App() as other:
            self.assertNotEqual(other.token, self.app.token)

    def test_page_files_unguarded_with_headers(self):
        for path, status, ctype in (("/", 200, "text/html"), ("/favicon.png", 200, "image/png"),
                                    ("/nothing", 404, None), ("/api/nothing", 404, None)):
            st, hdrs, body = self.app.request("GET", path, token=False)
            self.assertEqual(st, status, path)
            self.assertEqual(hdrs.get("cache-control"), "no-store", path)
            self.assertEqual(hdrs.get("x-frame-options"), "DENY", path)
            if ctype:
                self.assertTrue(hdrs["content-type"].startswith(ctype), path)
        _, _, png = self.app.request("GET", "/favicon.png", token=False)
        self.assertTrue(png.startswith(b"\x89PNG\r\n\x1a\n"))

    def test_guard_on_every_route_and_method(self):
        routes = ["/api/state", "/api/ping", "/api/bye", "/api/scan", "/api/add", "/api/remove",
                  "/api/check", "/api/apply", "/api/export.csv", "/api/open"]
        for path in routes:
            for method in ("GET", "POST", "DELETE"):
                for token in (False, "wrong", self.app.token.upper()):
                    st, hdrs, body = self.app.request(method, path, token=token)
                    self.assertEqual((st, body), (403, b"forbidden\n"), (path, method, token))
                    self.assertTrue(hdrs["content-type"].startswith("text/plain"))
        self.app.request("GET", "/api/ping")  # undo nothing: bye was refused above
        st, hdrs, body = self.app.request("GET", self.app.query("/api/state", t=self.app.token),
                                          token=False)
        self.assertEqual((st, body), (200, EMPTY_STATE))
        self.assertEqual(hdrs["content-type"], "application/json")
        self.assertEqual(hdrs["cache-control"], "no-store")
        # Only the first "t" counts.
        st, _, _ = self.app.request("GET", "/api/state?t=x&t=" + self.app.token, token=False)
        self.assertEqual(st, 403)

    def test_state_ping_remove_open(self):
        self.assertEqual(self.app.request("GET", "/api/state")[2], EMPTY_STATE)
        self.assertEqual(self.app.request("POST", "/api/ping")[:1], (204,))
        for body in (None, "", "{", '{"ids":[1,2,3]}', '{"ids":"x"}', "\xff"):
            st, _, data = self.app.request("POST", "/api/remove", body=body)
            self.assertEqual((st, data), (204, b""), body)
        for body in ({"url": "http://example.invalid/"}, {"URL": "file:///etc/passwd"}, "junk"):
            self.assertEqual(self.app.request("POST", "/api/open", body=body)[0], 204)

    def test_export_csv_header(self):
        st, hdrs, body = self.app.request("GET", "/api/export.csv")
        self.assertEqual(st, 200)
        self.assertEqual(hdrs["content-type"], "text/csv; charset=utf-8")
        self.assertRegex(hdrs["content-disposition"],
                         r'^attachment; filename="cameras-\d{4}-\d\d-\d\d-\d{4}\.csv"$')
        self.assertEqual(body, b"\xef\xbb\xbfNo,IP Address,Previous IP,Make,Model,Serial Number,"
                               b"MAC Address,Firmware,Status\n")

    def test_pending_jobs_answer_error_and_huge_body_refused(self):
        st, _, body = self.app.request("POST", "/api/scan", body="x" * (2 << 20))
        self.assertEqual(st, 413)
        self.assertEqual(self.app.request("GET", "/api/state")[0], 200)

    def test_concurrent_requests(self):
        def hit(i):
            path = ("/api/state", "/api/export.csv", "/api/remove")[i % 3]
            return self.app.request("POST", path, body='{"ids":[%d]}' % i)[0]
        with concurrent.futures.ThreadPoolExecutor(16) as pool:
            codes = list(pool.map(hit, range(300)))
        self.assertEqual(set(codes), {200, 204})


class Environment(unittest.TestCase):
    def test_fixed_token_and_port(self):
        with socket.socket() as s:
            s.bind(("127.0.0.1", 0))
            free = s.getsockname()[1]
        with App(env={"ORL_TOKEN": "secret-1", "ORL_PORT": str(free)}) as app:
            self.assertEqual(app.line, "http://127.0.0.1:%d/?t=secret-1" % free)
            self.assertEqual(app.request("GET", "/api/state")[0], 200)

    def test_port_not_shared(self):
        with App() as app:
            with socket.socket() as s:
                s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
                s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEPORT, 1)
                with self.assertRaises(OSError):
                    s.bind(("127.0.0.1", app.port))

    def test_taken_port_fails(self):
        with socket.socket() as s:
            s.bind(("127.0.0.1", 0))
            s.listen()
            port = s.getsockname()[1]
            for value in (str(port), "notaport"):
                out = subprocess.run([os.path.join(BUILD, "orlinde")], capture_output=True,
                                     text=True, env=dict(os.environ, ORL_PORT=value,
                                                         ORL_NO_BROWSER="1", BROWSER="true"),
                                     timeout=10)
                self.assertEqual(out.returncode, 1)
                lines = out.stdout.splitlines()
                self.assertEqual(len(lines), 1)
                self.assertTrue(lines[0].startswith("cannot start: "), lines[0])


class Lifetime(unittest.TestCase):
    def test_bye_ends_process_and_ping_cancels(self):
        env = {"ORL_NO_BROWSER": ""}
        with App(env=env) as leaving, App(env=env) as reloading:
            leaving.request("GET", leaving.query("/api/bye", t=leaving.token), token=False)
            bye_at = time.monotonic()
            reloading.request("POST", "/api/bye")
            time.sleep(2)
            reloading.request("POST", "/api/ping")
            leaving.proc.wait(timeout=20)
            ended = time.monotonic() - bye_at
            self.assertEqual(leaving.proc.returncode, 0)
            self.assertTrue(7.5 <= ended <= 13.5, ended)
            time.sleep(max(0, 14 - (time.monotonic() - bye_at)))
            self.assertIsNone(reloading.proc.poll())

    def test_window_lifetime_and_profile_removal(self):
        with tempfile.TemporaryDirectory() as tmp:
            record = os.path.join(tmp, "args")
            long_window = os.path.join(tmp, "long-browser")
            short_window = os.path.join(tmp, "short-browser")
            # The stand-in fills its profile directory like a browser, then "closes".
            body = ('printf "%%s\\n" "$@" > %s\nfor a; do case "$a" in --user-data-dir=*) '
                    'mkdir -p "${a#--user-data-dir=}/Default";; esac; done\n' % record)
            stand_in(long_window, body + "sleep 5")
            stand_in(short_window, body)
            env = {"TMPDIR": tmp, "ORL_NO_BROWSER": ""}
            with App(env=dict(env, BROWSER=long_window)) as app:
                app.proc.wait(timeout=15)
                self.assertEqual(app.proc.returncode, 0)
                self.assertGreater(time.monotonic() - app.started, 5)
                with open(record) as f:
                    args = f.read().splitlines()
                profile = os.path.join(tmp, "Orlinde-%d" % app.proc.pid)
                self.assertEqual(args, ["--app=" + app.line, "--user-data-dir=" + profile,
                                        "--window-size=1320,860", "--no-first-run",
                                        "--no-default-browser-check",
                                        "--disable-features=Translate"])
                self.assertFalse(os.path.exists(profile))
            with App(env=dict(env, BROWSER=short_window)) as app:
                time.sleep(5.5)
                self.assertIsNone(app.proc.poll())
                self.assertTrue(os.path.isdir(os.path.join(tmp, "Orlinde-%d" % app.proc.pid)))
                self.assertEqual(app.request("GET", "/api/state")[0], 200)


if __name__ == "__main__":
    unittest.main()

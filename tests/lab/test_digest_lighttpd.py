"""The web client's digest and basic authentication against an independent server:
lighttpd's mod_auth with an htdigest user file (MD5 and SHA-256 digests), started in a
lab namespace with a configuration written here. client_probe runs in the "pc"
namespace."""

import hashlib
import json
import os
import shutil
import subprocess
import tempfile
import time
import unittest

from lab import Lab, build_path

PC_IP = "10.20.0.1"
WEB_IP = "10.20.0.2"
USER, PASSWORD = "admin", "Cam#Pass1"
# location, method, algorithm (digest only), realm
AREAS = [
    ("md5", "digest", "MD5", "Camera MD5"),
    ("sha", "digest", "SHA-256", "Camera SHA"),
    ("basic", "basic", None, "Camera MD5"),
]


def htdigest_lines():
    lines = []
    for _, method, alg, realm in AREAS:
        if method != "digest":
            continue
        h = hashlib.sha256 if alg == "SHA-256" else hashlib.md5
        lines.append("%s:%s:%s" % (USER, realm, h(("%s:%s:%s" % (USER, realm, PASSWORD)).encode()).hexdigest()))
    return "\n".join(lines) + "\n"


def config(root):
    rules = []
    for area, method, alg, realm in AREAS:
        rule = '"method" => "%s", "realm" => "%s", "require" => "valid-user"' % (method, realm)
        if alg:
            rule += ', "algorithm" => "%s"' % alg
        rules.append('  "/%s/" => ( %s )' % (area, rule))
    return "\n".join([
        'server.modules = ( "mod_auth", "mod_authn_file" )',
        'server.document-root = "%s/www"' % root,
        'server.bind = "%s"' % WEB_IP,
        "server.port = 80",
        'server.errorlog = "%s/error.log"' % root,
        'auth.backend = "htdigest"',
        'auth.backend.htdigest.userfile = "%s/htdigest"' % root,
        "auth.require = (",
        ",\n".join(rules),
        ")",
    ]) + "\n"


@unittest.skipUnless(shutil.which("lighttpd"), "lighttpd is not installed")
class LighttpdDigest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.lab = Lab()
        cls.tmp = tempfile.TemporaryDirectory()
        root = cls.tmp.name
        for area, *_ in AREAS:
            os.makedirs(os.path.join(root, "www", area))
            with open(os.path.join(root, "www", area, "page.txt"), "w") as f:
                f.write("page of " + area)
        with open(os.path.join(root, "htdigest"), "w") as f:
            f.write(htdigest_lines())
        conf = os.path.join(root, "lighttpd.conf")
        with open(conf, "w") as f:
            f.write(config(root))
        cls.pc = cls.lab.host("pc")
        web = cls.lab.host("web")
        cls.lab.link(cls.pc, web, [PC_IP + "/24"], [WEB_IP + "/24"])
        cls.server = cls.lab.spawn(web, ["lighttpd", "-D", "-f", conf], stderr=subprocess.PIPE, text=True)
        end = time.time() + 10
        while not cls.probe(PASSWORD, [["tcpopen"]], timeout_ms=300)[0]["value"]:
            if cls.server.poll() is not None or time.time() > end:
                raise RuntimeError("lighttpd did not start: %s" % cls.server.stderr.read())
            time.sleep(0.1)

    @classmethod
    def tearDownClass(cls):
        cls.lab.close()
        cls.tmp.cleanup()

    @classmethod
    def probe(cls, password, ops, timeout_ms=5000):
        argv = [build_path("tests", "tools", "client_probe"), "web", WEB_IP + ":80", USER, password,
                str(timeout_ms)]
        for i, op in enumerate(ops):
            argv += (["--"] if i else []) + op
        r = cls.lab.run(cls.pc, argv)
        return [json.loads(line) for line in r.stdout.splitlines()]

    def test_logins_and_nonce_count(self):
        for area, method, alg, _ in AREAS:
            with self.subTest(area=area):
                path = "/%s/page.txt" % area
                rs = self.probe(PASSWORD, [["do", "GET", path]] * 3)
                for r in rs:
                    self.assertTrue(r["ok"], r)
                    self.assertEqual((r["value"]["status"], r["value"]["body"]["text"]), (200, "page of " + area))
                auth = rs[-1]["auth"]
                if method == "basic":
                    self.assertEqual(auth, {"digest": None, "basic": True})
                else:
                    self.assertEqual((auth["digest"]["algorithm"], auth["digest"]["nc"]), (alg, 3))
                    self.assertEqual(auth["digest"]["qop"], "auth")

    def test_wrong_password(self):
        for area, *_ in AREAS:
            with self.subTest(area=area):
                r, = self.probe("Wrong#1x", [["do", "GET", "/%s/page.txt" % area]])
                self.assertFalse(r["ok"])
                self.assertEqual((r["error"]["message"], r["error"]["http_status"]),
                                 ("wrong username or password", 401))

    def test_empty_password_and_missing_page(self):
        r, = self.probe("", [["do", "GET", "/md5/page.txt"]])
        self.assertEqual(r["error"]["http_status"], 401)
        r, = self.probe(PASSWORD, [["do", "GET", "/md5/none.txt"]])
        self.assertEqual((r["error"]["message"], r["error"]["http_status"]),
                         ("not supported by this camera", 404))


if __name__ == "__main__":
    unittest.main()

#!/usr/bin/env python3
"""Checks the page's own logic in headless Chromium against mock_api.py: selection and the
automatic "Activate new cameras" tick across refreshes, the New IP numbering with an
override, the order of Apply's local checks and its confirmation, the list actions'
messages, the add dialog, and that camera texts never become markup. Saves a screenshot
of each scenario (and of any failure) under --shots.

    python3 tests/browser/test_page_logic.py [--shots DIR]

Chromium only ever runs in a private network namespace: outside the test suite's own
namespace the script re-runs itself under `unshare --net` with loopback up. With ORL_BUILD
set it checks the page generated in that build tree, otherwise the template itself.
"""

import argparse
import os
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from cdp import Browser  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))


class Page:
    """The page under test with small helpers named after what a user does."""

    def __init__(self, browser):
        self.b = browser

    def js(self, expr):
        return self.b.eval(expr)

    def click(self, id_):
        self.js("document.getElementById(%r).click()" % id_)

    def type(self, id_, text):
        self.js("(() => { const e = document.getElementById(%r); e.focus(); e.value = %r;"
                " e.dispatchEvent(new Event('input', {bubbles: true})); })()" % (id_, text))

    def tick(self, id_, on):
        if self.js("document.getElementById(%r).checked" % id_) != on:
            self.click(id_)

    def row_box(self, cam_id):
        self.js("document.querySelector('tr[data-id=\"%d\"] input.rowsel').click()" % cam_id)

    def msg(self):
        return self.js("document.getElementById('msg').hidden ? '' : "
                       "document.getElementById('msg').textContent")

    def new_ips(self):
        return self.js("[...document.querySelectorAll('#camRows tr')].map(r => {"
                       " const i = r.querySelector('input.newip'); return i ? i.value : null; })")

    def selected(self):
        return self.js("[...document.querySelectorAll('#camRows tr')]"
                       ".filter(r => r.querySelector('input.rowsel').checked)"
                       ".map(r => Number(r.dataset.id))")

    def wait_refresh(self):
        # The idle refresh period is 2.5 s; wait for one full cycle to pass.
        time.sleep(2.8)


def expect(what, got, want):
    if got != want:
        raise AssertionError("%s: got %r, want %r" % (what, got, want))


def check_refresh_and_markup(p):
    p.b.wait_for("document.querySelectorAll('#camRows tr').length === 9")
    expect("new cameras arrive ticked", p.selected(), list(range(1, 10)))
    expect("Activate box ticked automatically", p.js("optInit.checked"), True)
    p.row_box(3)
    p.click("optInit")  # the user's own choice wins from now on
    p.wait_refresh()
    expect("unticked camera stays unticked", p.selected(), [1, 2, 4, 5, 6, 7, 8, 9])
    expect("Activate box stays as the user left it", p.js("optInit.checked"), False)
    expect("footer count", p.js("selCount.textContent"), "8 of 9 selected")
    expect("apply label", p.js("btnApply.textContent"), "Apply to 8 selected cameras")
    expect("select-all mixed", p.js("selAll.indeterminate"), True)
    expect("camera text stays text",
           p.js("document.querySelector('tr[data-id=\"9\"] td.c-make').textContent"),
           "<img src=x onerror=alert(1)>")
    expect("no markup from cameras", p.js("document.querySelectorAll('#camRows img, #camRows b').length"), 0)
    expect("network line", p.js("netLine.textContent"),
           "This PC: 192.168.1.200 / 255.255.255.0,  10.0.0.5 / 255.255.0.0  ·  Cameras found: 9")
    expect("start placeholder from the first network", p.js("startIP.placeholder"), "192.168.1.101")
    expect("old address line", p.js("document.querySelector('tr[data-id=\"6\"] td.c-ip .sub').textContent"),
           "was 192.168.1.64")
    expect("status colour follows state",
           p.js("getComputedStyle(document.querySelector('tr[data-id=\"7\"] .stext')).color"),
           "rgb(192, 38, 26)")


def check_new_ip(p):
    p.b.wait_for("document.querySelectorAll('#camRows tr').length === 4")
    p.row_box(2)
    p.tick("optIP", True)
    p.type("startIP", "192.168.1.101")
    p.type("gateway", "192.168.1.103")
    p.js("document.activeElement.blur()")
    expect("numbering skips used addresses", p.new_ips(),
           ["192.168.1.101", None, "192.168.1.104", "192.168.1.105"])
    # The factory address the three new cameras still share is never handed out.
    p.type("startIP", "192.168.1.63")
    p.js("document.activeElement.blur()")
    expect("addresses held by selected cameras are skipped", p.new_ips(),
           ["192.168.1.63", None, "192.168.1.65", "192.168.1.66"])
    p.type("startIP", "192.168.1.101")
    p.js("document.activeElement.blur()")
    # An override is taken as typed and never handed to another camera.
    p.js("(() => { const i = document.querySelector('tr[data-id=\"1\"] input.newip'); i.focus();"
         " i.value = '192.168.1.104'; i.dispatchEvent(new Event('input', {bubbles: true})); i.blur(); })()")
    time.sleep(0.1)
    expect("override respected", p.new_ips(),
           ["192.168.1.104", None, "192.168.1.101", "192.168.1.105"])
    p.wait_refresh()
    expect("override survives refresh", p.new_ips(),
           ["192.168.1.104", None, "192.168.1.101", "192.168.1.105"])
    p.js("(() => { const i = document.querySelector('tr[data-id=\"3\"] input.newip'); i.focus();"
         " i.value = '192.168.1.300'; i.dispatchEvent(new Event('input', {bubbles: true})); })()")
    expect("invalid override marked", p.js("document.activeElement.classList.contains('bad')"), True)
    p.js("document.activeElement.blur()")
    p.type("pass", "Abcd1234")
    p.click("btnApply")
    expect("bad New IP stops Apply", p.msg(), "Enter a valid Start IP (or fix the New IP column).")


def check_apply_order(p):
    p.b.wait_for("document.querySelectorAll('#camRows tr').length === 4")
    p.click("selAll")  # all ticked -> none
    # (what the user does, the message Apply then shows, the field it focuses or None)
    steps = [
        ("nothing selected", lambda: None, "Select at least one camera.", None),
        ("no password", lambda: p.click("selAll"), "Enter the camera password.", "pass"),
        ("new passwords differ",
         lambda: (p.type("pass", "Abcd1234"), p.tick("optPass", True),
                  p.type("newPass", "Xyzw98765"), p.type("newPass2", "Xyzw98766")),
         "New passwords do not match.", None),
        ("bad start address",
         lambda: (p.tick("optPass", False), p.tick("optIP", True), p.type("startIP", "192.168.1")),
         "Enter a valid Start IP (or fix the New IP column).", None),
        ("bad gateway",
         lambda: (p.type("startIP", ""), p.type("gateway", "192.168.1.x")),
         "Enter the gateway (router) IP, e.g. 192.168.1.1", "gateway"),
        ("no action",
         lambda: (p.tick("optIP", False), p.tick("optInit", False)),
         'Tick at least one action under "What to do".', None),
    ]
    for what, act, want, focused in steps:
        act()
        p.js("document.activeElement.blur()")
        p.click("btnApply")
        expect(what, p.msg(), want)
        if focused:
            expect(what + ": focus", p.js("document.activeElement.id"), focused)
    p.tick("optTime", True)
    p.tick("optReboot", True)
    p.b.accept_dialogs = False
    p.click("btnApply")
    p.b.wait_for("true")
    expect("confirmation text", p.b.dialogs[-1:], ["Apply to 4 camera(s): sync time, reboot?"])
    time.sleep(0.3)
    expect("refused confirmation posts nothing", p.js("btnApply.disabled"), False)
    p.b.accept_dialogs = True
    p.click("btnApply")
    p.b.wait_for("summary.textContent.startsWith('Applying… ')")
    expect("buttons disabled while running", p.js("[btnScan, btnAdd, btnCheck, btnRemove, btnApply]"
                                                  ".every(b => b.disabled)"), True)
    p.b.wait_for("summary.textContent === 'Done: 4 succeeded, 0 failed.'", timeout=20)


def check_list_actions(p):
    p.b.wait_for("document.querySelectorAll('#camRows tr').length === 9")
    p.click("btnCheck")
    expect("check needs the password", p.msg(), "Enter the camera password first.")
    expect("password focused", p.js("document.activeElement.id"), "pass")
    p.click("selAll")
    p.click("btnRemove")
    expect("remove needs a selection", p.msg(), "Select the cameras to remove from the list.")
    p.click("btnCheck")
    expect("check needs a selection", p.msg(), "Select at least one camera.")
    p.click("btnAdd")
    expect("add dialog open, address focused", p.js("!dlgAdd.hidden && document.activeElement.id"), "addIP")
    p.type("addIP", "not-an-ip")
    p.js("addIP.dispatchEvent(new KeyboardEvent('keydown', {key: 'Enter', bubbles: true}))")
    p.b.wait_for("addMsg.textContent !== ''")
    expect("add error in the dialog", p.js("addMsg.textContent"),
           "Enter a valid IPv4 address, e.g. 192.168.1.64")
    p.js("document.dispatchEvent(new KeyboardEvent('keydown', {key: 'Escape'}))")
    expect("Escape closes the dialog", p.js("dlgAdd.hidden"), True)
    p.click("selAll")
    p.click("btnRemove")
    p.b.wait_for("document.querySelectorAll('#camRows tr').length === 0")
    expect("empty state shown", p.js("!emptyState.hidden"), True)
    p.click("btnExport")
    expect("export needs cameras", p.msg(), "Nothing to export yet. Scan first.")


CHECKS = [
    ("fleet", check_refresh_and_markup),
    ("newip", check_new_ip),
    ("newip", check_apply_order),
    ("fleet", check_list_actions),
]


def main():
    if os.environ.get("ORL_IN_TEST_NETNS") != "1":
        os.execvp("unshare", ["unshare", "--net", "env", "ORL_IN_TEST_NETNS=1", "sh", "-c",
                              'ip link set lo up && exec "$0" "$@"', sys.executable, *sys.argv])
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--shots", default="/tmp/orlinde-page-check")
    args = parser.parse_args()
    os.makedirs(args.shots, exist_ok=True)
    page = []
    built = os.path.join(os.environ.get("ORL_BUILD", ""), "app", "ui", "index.html")
    if os.environ.get("ORL_BUILD") and os.path.exists(built):
        page = ["--page", built]
    failed = 0
    for scenario, check in CHECKS:
        mock = subprocess.Popen([sys.executable, os.path.join(HERE, "mock_api.py"),
                                 "--scenario", scenario, *page], stdout=subprocess.PIPE, text=True)
        url = mock.stdout.readline().strip()
        browser = Browser()
        name = check.__name__
        try:
            browser.open(url)
            check(Page(browser))
            browser.screenshot(os.path.join(args.shots, name + ".png"))
            print("ok    ", name)
        except Exception as e:  # report every check, keep going
            failed += 1
            browser.screenshot(os.path.join(args.shots, name + "-failed.png"))
            print("FAIL  ", name, "-", e)
        finally:
            browser.close()
            mock.terminate()
            mock.wait()
    sys.exit(1 if failed else 0)


if __name__ == "__main__":
    main()

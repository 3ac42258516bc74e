// A small test runner for the page in Debian's Chromium through playwright-core: one
// browser per group of tests, a fresh page per test, a screenshot of the page whenever a
// test fails, and helpers that read the page the way a user sees it.
//
// The caller must already run inside a private network namespace (the lab's PC host or an
// `unshare --net`): Chromium is started with every background service switched off, but
// it must still never see the machine's own network.
"use strict";

const fs = require("fs");
const os = require("os");
const path = require("path");
const { chromium } = require("playwright-core");

const CHROMIUM = process.env.ORL_CHROMIUM || "/usr/bin/chromium";
const CHROMIUM_ARGS = [
  "--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run",
  "--disable-background-networking", "--disable-component-update", "--disable-sync",
];

// Starts Chromium with a new, empty profile; `close` also removes the profile.
async function launch({ width = 1320, height = 860 } = {}) {
  const profile = fs.mkdtempSync(path.join(os.tmpdir(), "orl-browser-"));
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: CHROMIUM,
    headless: true,
    args: CHROMIUM_ARGS,
    viewport: { width, height },
    acceptDownloads: true,
  });
  return {
    context,
    async close() {
      await context.close().catch(() => {});
      fs.rmSync(profile, { recursive: true, force: true });
    },
  };
}

class Failure extends Error {}

function same(a, b) { return JSON.stringify(a) === JSON.stringify(b); }

function expectEq(what, got, want) {
  if (!same(got, want)) {
    throw new Failure(`${what}: got ${JSON.stringify(got)}, want ${JSON.stringify(want)}`);
  }
}

function expectThat(what, ok, detail) {
  if (!ok) throw new Failure(`${what}${detail === undefined ? "" : ": " + JSON.stringify(detail)}`);
}

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// Polls probe() until pred(value) holds; fails with the last value after timeoutMs.
async function until(what, probe, pred, timeoutMs = 10000, everyMs = 100) {
  const end = Date.now() + timeoutMs;
  let last;
  for (;;) {
    last = await probe();
    if (pred(last)) return last;
    if (Date.now() > end) throw new Failure(`timed out waiting for ${what}; last seen ${JSON.stringify(last)}`);
    await sleep(everyMs);
  }
}

// What the table shows, row by row.
async function rows(page) {
  return page.$$eval("#camRows tr", (trs) => trs.map((tr) => {
    const cell = (cls) => tr.querySelector("td." + cls);
    const ipCell = cell("c-ip");
    const newip = tr.querySelector("input.newip");
    return {
      id: Number(tr.dataset.id),
      num: cell("c-num").textContent,
      ip: ipCell.firstChild ? ipCell.firstChild.textContent : "",
      was: ipCell.querySelector(".sub") ? ipCell.querySelector(".sub").textContent : "",
      sel: tr.querySelector("input.rowsel").checked,
      newip: newip ? newip.value : null,
      make: cell("c-make").textContent,
      mac: cell("c-mac").textContent,
      state: cell("c-status").dataset.state,
      status: cell("c-status").querySelector(".stext").textContent,
    };
  }));
}

async function text(page, sel) { return page.locator(sel).textContent(); }

// The message box as the user sees it: "" when hidden.
async function message(page) {
  return page.$eval("#msg", (m) => (m.hidden ? "" : m.textContent));
}

async function jobRunning(page, api) {
  const st = await api("GET", "/api/state");
  return st.job.running;
}

// Runs the tests of one group in order; each gets a fresh page at the application's
// address. Returns the number of failures.
async function runGroup(group, tests, { url, shots, viewport }) {
  const browser = await launch(viewport);
  let failed = 0;
  try {
    for (const [name, fn] of tests) {
      const page = await browser.context.newPage();
      const started = Date.now();
      try {
        await page.goto(url);
        await fn(page, browser);
        console.log(`ok - ${group}: ${name} (${Date.now() - started} ms)`);
      } catch (e) {
        failed++;
        const shot = path.join(shots, `${group}-${name.replace(/[^A-Za-z0-9]+/g, "-")}.png`);
        await page.screenshot({ path: shot }).catch(() => {});
        console.log(`not ok - ${group}: ${name}\n  ${String(e && e.stack || e).replace(/\n/g, "\n  ")}\n  screenshot: ${shot}`);
      } finally {
        if (!page.isClosed()) await page.close().catch(() => {});
      }
    }
  } finally {
    await browser.close();
  }
  return failed;
}

module.exports = {
  launch, runGroup, expectEq, expectThat, until, sleep, rows, text, message, jobRunning, Failure,
};

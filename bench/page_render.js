#!/usr/bin/env node
// How long the page takes to redraw a refresh with 250 camera rows, in headless Chromium.
//
//   node bench/page_render.js [--samples N] [--page build/app/ui/index.html]
//
// The page is served by tests/browser/mock_api.py ("big" scenario: 250 cameras) with
// --churn, so every state reply changes every row and keeps a job running: each refresh
// (every 600 ms) rebuilds the whole table, the page's worst case. For each refresh the page
// itself records, with performance.now():
//   script+layout  from the moment the state reply's body was read to the end of a forced style
//                  and layout pass after the rows were replaced;
//   to frame       from the same moment to the next animation frame after that.
// The first render (empty table to 250 rows) is reported on its own.
//
// Chromium runs only inside a private network namespace: the script re-runs itself under
// `unshare --net` (as root) with loopback up. Needs tests/browser/node_modules
// (scripts/setup.d/20-browser-tests).
"use strict";

const { spawn, spawnSync } = require("child_process");
const fs = require("fs");
const path = require("path");

const SRC = path.resolve(__dirname, "..");

// True when this process is not in the machine's own network namespace: the one of init
// (pid 1) or, where init cannot be inspected, of kthreadd (pid 2, a kernel thread).
function inPrivateNetns() {
  let mine;
  try {
    mine = fs.statSync("/proc/self/ns/net");
  } catch (e) {
    return false;
  }
  if (mine.ino === 0xEFFFFFF9) return false;  // the kernel's initial namespace
  for (const pid of [1, 2]) {
    try {
      const ref = fs.statSync(`/proc/${pid}/ns/net`);
      return ref.ino !== mine.ino || ref.dev !== mine.dev;
    } catch (e) { /* not visible: try the next */ }
  }
  return false;
}

if (!inPrivateNetns()) {
  if (process.env.ORL_BENCH_NETNS) throw new Error("still in the machine's network namespace");
  const r = spawnSync("unshare", ["--net", "sh", "-c", 'ip link set lo up && exec "$0" "$@"',
    process.execPath, __filename, ...process.argv.slice(2)],
  { stdio: "inherit", env: { ...process.env, ORL_BENCH_NETNS: "1" } });
  process.exit(r.status === null ? 1 : r.status);
}

const H = require(path.join(SRC, "tests", "browser", "harness.js"));

function arg(name, def) {
  const i = process.argv.indexOf(name);
  return i > 0 && i + 1 < process.argv.length ? process.argv[i + 1] : def;
}

// Runs in the page before its own script: notes when each state reply arrives and when
// the table's rows are replaced after it.
function recorder() {
  const rec = { samples: [], pending: null };
  window.__render = rec;
  // The page reads every reply with text(); the clock starts once the body is in.
  const realText = Response.prototype.text;
  Response.prototype.text = async function () {
    const body = await realText.call(this);
    if (new URL(this.url).pathname === "/api/state") rec.pending = performance.now();
    return body;
  };
  document.addEventListener("DOMContentLoaded", () => {
    new MutationObserver(() => {
      if (rec.pending === null) return;
      const t0 = rec.pending;
      rec.pending = null;
      // Callbacks run after the page's own code for this refresh has finished its task.
      setTimeout(() => {
        void document.body.offsetHeight;  // style and layout of the new rows
        const layout = performance.now();
        const rows = document.querySelectorAll("#camRows tr").length;
        requestAnimationFrame(() => {
          rec.samples.push({ rows, layout: layout - t0, frame: performance.now() - t0 });
        });
      }, 0);
    }).observe(document.getElementById("camRows"), { childList: true });
  });
}

function stats(xs) {
  const s = [...xs].sort((a, b) => a - b);
  const q = (p) => s[Math.min(s.length - 1, Math.floor(p * s.length))];
  return `median ${q(0.5).toFixed(1)} ms, p95 ${q(0.95).toFixed(1)} ms, max ${s[s.length - 1].toFixed(1)} ms`;
}

(async () => {
  const samples = Number(arg("--samples", "30"));
  const mockArgs = [path.join(SRC, "tests", "browser", "mock_api.py"), "--scenario", "big", "--churn"];
  if (arg("--page")) mockArgs.push("--page", arg("--page"));
  const mock = spawn("python3", mockArgs, { stdio: ["ignore", "pipe", "inherit"] });
  const url = await new Promise((resolve, reject) => {
    let buf = "";
    mock.stdout.on("data", (d) => {
      buf += d;
      if (buf.includes("\n")) resolve(buf.split("\n")[0]);
    });
    mock.on("exit", () => reject(new Error("mock_api.py ended")));
  });
  const browser = await H.launch({ width: 1320, height: 860 });
  try {
    const page = await browser.context.newPage();
    await page.addInitScript(recorder);
    await page.goto(url);
    await H.until(`${samples + 1} refreshes`, () => page.evaluate(() => window.__render.samples.length),
      (n) => n >= samples + 1, 120000, 250);
    const got = await page.evaluate(() => window.__render.samples);
    const [first, ...rest] = got;
    const bad = got.filter((s) => s.rows !== 250);
    if (bad.length) throw new Error("a refresh did not show 250 rows: " + JSON.stringify(bad[0]));
    console.log(`Chromium ${browser.context.browser() ? browser.context.browser().version() : ""}, 1320 x 860, 250 rows`);
    console.log(`first render     script+layout ${first.layout.toFixed(1)} ms, to frame ${first.frame.toFixed(1)} ms`);
    console.log(`refresh (${rest.length})     script+layout: ${stats(rest.map((s) => s.layout))}`);
    console.log(`                 to frame:      ${stats(rest.map((s) => s.frame))}`);
  } finally {
    await browser.close();
    mock.kill();
  }
})().catch((e) => { console.error(e); process.exit(1); });

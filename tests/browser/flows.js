// The page against the real application and camsim: what a user does, group by group.
// Started by test_browser.py inside the lab's PC namespace, which has built the fleet that
// each group expects (see the fleets there):
//
//   node flows.js <group> '<json: {"url": ..., "token": ..., "shots": DIR}>'
//
// Groups: list (scan, selection, New IP, Apply's checks, Check Login, Add, Remove,
// Export), apply (a factory-new fleet brought into service), life (ping and bye),
// demo (a screenshot of the demo fleet after a scan).
"use strict";

const fs = require("fs");
const path = require("path");
const H = require("./harness");
const { expectEq, expectThat, until, sleep, rows, text, message } = H;

const [group, cfgText] = process.argv.slice(2);
const cfg = JSON.parse(cfgText || "{}");
const origin = new URL(cfg.url).origin;

async function api(method, p, body) {
  const r = await fetch(origin + p, {
    method, headers: { "X-Token": cfg.token, "Content-Type": "application/json" },
    body: body === undefined ? undefined : JSON.stringify(body),
  });
  const t = await r.text();
  return t ? JSON.parse(t) : {};
}

async function waitJobDone(page, timeoutMs = 60000) {
  await until("the job to end", () => api("GET", "/api/state"), (s) => !s.job.running, timeoutMs, 200);
  // The page shows the end on its next refresh (at most 600 ms later while it polls fast).
  await until("the page to show the job's end", () => page.$eval("#btnScan", (b) => b.disabled),
    (d) => !d, 5000);
}

// Clicks and waits for the application's answer to the request that the click sends, so
// that a job the click starts is already running when this returns.
async function clickPosting(page, sel, apiPath) {
  const [resp] = await Promise.all([
    page.waitForResponse((r) => new URL(r.url()).pathname === apiPath, { timeout: 10000 }),
    page.click(sel),
  ]);
  return resp;
}

const byIP = (rs, ip) => rs.filter((r) => r.ip === ip);
const oneRow = (rs, ip) => {
  const m = byIP(rs, ip);
  if (m.length !== 1) throw new H.Failure(`expected one row with ${ip}, found ${m.length}`);
  return m[0];
};
const rowBox = (page, id) => page.locator(`tr[data-id="${id}"] input.rowsel`);
const RED = "rgb(192, 38, 26)";
const NEW_HIK = "New camera – not activated yet (tick “Activate new cameras”)";

// One idle refresh cycle of the page (2.5 s) and a little more.
const refreshCycle = () => sleep(2900);

// ---- list: one fleet, one application, tests in order --------------------------------
// Fleet: two factory-new Hikvision cameras sharing 192.168.1.64, an initialised Dahua at
// .108, an ONVIF camera at .102, and an ONVIF camera at .150 that answers no discovery.
const list = [
  ["a scan fills the table and new cameras arrive ticked", async (page) => {
    await page.waitForSelector("#emptyState:not([hidden])");
    expectEq("empty list text", await text(page, "#emptyState .title"), "No cameras yet");
    await page.click("#btnScan");
    // The discovery window lasts 3.5 s: the running scan shows on the page.
    await until("the scan to show as running",
      () => page.evaluate(() => [scanLabel.textContent, btnScan.disabled, btnApply.disabled]),
      (v) => v[0] === "Scanning…" && v[1] && v[2], 3000, 50);
    expectEq("summary while discovering", await text(page, "#summary"), "Scanning the network…");
    await waitJobDone(page);
    expectThat("scan summary", /^Found \d+ camera\(s\)\.$/.test(await text(page, "#summary")),
      await text(page, "#summary"));
    const rs = await rows(page);
    expectEq("rows in list order", rs.map((r) => r.num), ["1", "2", "3", "4"]);
    expectEq("addresses", rs.map((r) => r.ip).sort(),
      ["192.168.1.102", "192.168.1.108", "192.168.1.64", "192.168.1.64"]);
    expectEq("every new camera ticked", rs.map((r) => r.sel), [true, true, true, true]);
    for (const r of byIP(rs, "192.168.1.64")) {
      expectEq("new Hikvision camera", [r.state, r.status, r.make], ["open", NEW_HIK, "Hikvision"]);
    }
    expectEq("Dahua camera", [oneRow(rs, "192.168.1.108").state, oneRow(rs, "192.168.1.108").status],
      ["reachable", "Ready – login needed"]);
    expectEq("Activate new cameras ticked for the new ones",
      await page.evaluate(() => [optInit.checked, boxInit.classList.contains("on")]), [true, true]);
    expectEq("network line", await text(page, "#netLine"),
      "This PC: 192.168.1.200 / 255.255.255.0  ·  Cameras found: 4");
    expectEq("footer", await text(page, "#selCount"), "4 of 4 selected");
    expectEq("Apply label", await text(page, "#btnApply"), "Apply to 4 selected cameras");
    expectEq("Start IP placeholder", await page.getAttribute("#startIP", "placeholder"), "192.168.1.101");
  }],

  ["Add by IP with Enter, its error, and a newcomer ticked beside an unticked row", async (page) => {
    await page.waitForSelector("#camRows tr");
    const onvif = oneRow(await rows(page), "192.168.1.102");
    await rowBox(page, onvif.id).click();
    await page.click("#btnAdd");
    expectEq("dialog open with the address focused",
      await page.evaluate(() => [dlgAdd.hidden, document.activeElement.id]), [false, "addIP"]);
    await page.fill("#addIP", "192.168.1");
    await page.press("#addIP", "Enter");
    await until("the error in the dialog", () => text(page, "#addMsg"),
      (t) => t === "Enter a valid IP address, e.g. 192.168.1.64");
    expectEq("dialog stays open", await page.evaluate(() => dlgAdd.hidden), false);
    expectEq("message box untouched", await message(page), "");
    await page.fill("#addIP", " 192.168.1.150 ");
    await Promise.all([
      page.waitForResponse((r) => new URL(r.url()).pathname === "/api/add"),
      page.press("#addIP", "Enter"),
    ]);
    await until("the dialog to close", () => page.evaluate(() => dlgAdd.hidden), (h) => h);
    expectEq("address field cleared", await page.inputValue("#addIP"), "");
    const added = await until("the added camera", () => rows(page),
      (rs) => byIP(rs, "192.168.1.150").length === 1);
    expectEq("added camera ticked", oneRow(added, "192.168.1.150").sel, true);
    await waitJobDone(page);
    await refreshCycle();
    const rs = await rows(page);
    expectEq("unticked row stays unticked", oneRow(rs, "192.168.1.102").sel, false);
    expectEq("added camera probed", [oneRow(rs, "192.168.1.150").state, oneRow(rs, "192.168.1.150").status],
      ["reachable", "Ready – login needed"]);
    expectEq("footer", await text(page, "#selCount"), "4 of 5 selected");
    expectEq("select-all mixed", await page.evaluate(() => [selAll.checked, selAll.indeterminate]), [false, true]);
    // Escape closes a dialog.
    await page.click("#btnAdd");
    await page.keyboard.press("Escape");
    expectEq("Escape closes the dialog", await page.evaluate(() => dlgAdd.hidden), true);
  }],

  ["a rescan brings found cameras back ticked; an unticked manual camera stays unticked", async (page) => {
    await page.waitForSelector("#camRows tr");
    const before = oneRow(await rows(page), "192.168.1.150");
    await rowBox(page, before.id).click();
    await clickPosting(page, "#btnScan", "/api/scan");
    await waitJobDone(page);
    const rs = await rows(page);
    const manual = oneRow(rs, "192.168.1.150");
    expectEq("manual camera keeps its id and stays unticked", [manual.id, manual.sel], [before.id, false]);
    expectEq("rediscovered cameras arrive ticked (new ids)",
      rs.filter((r) => r.ip !== "192.168.1.150").map((r) => r.sel), [true, true, true, true]);
    await refreshCycle();
    expectEq("after a refresh", (await rows(page)).map((r) => r.sel), rs.map((r) => r.sel));
  }],

  ["New IP numbering skips used addresses; an override is never reused", async (page) => {
    await page.waitForSelector("#camRows tr");
    // Select the three cameras that are not at .102 or .150.
    for (const r of await rows(page)) {
      const want = r.ip !== "192.168.1.102" && r.ip !== "192.168.1.150";
      if (r.sel !== want) await rowBox(page, r.id).click();
    }
    expectEq("New IP column hidden", await page.isVisible("th.c-new"), false);
    await page.check("#optIP");
    expectEq("New IP column shown", await page.isVisible("th.c-new"), true);
    await page.fill("#startIP", "192.168.1.101");
    await page.fill("#gateway", "192.168.1.103");
    const sel = (rs) => rs.filter((r) => r.sel).map((r) => r.newip);
    let rs = await rows(page);
    expectEq("numbering", sel(rs), ["192.168.1.101", "192.168.1.104", "192.168.1.105"]);
    expectEq("unselected rows have no input", rs.filter((r) => !r.sel).map((r) => r.newip), [null, null]);
    const first = rs.find((r) => r.sel);
    const input = page.locator(`tr[data-id="${first.id}"] input.newip`);
    await input.fill("192.168.1.104");
    // Moving straight into the next row's New IP: that row already shows the renumbering.
    const second = rs.filter((r) => r.sel)[1];
    await page.locator(`tr[data-id="${second.id}"] input.newip`).click();
    expectEq("focus in the next New IP", await page.evaluate(() => document.activeElement.className), "newip");
    rs = await until("the renumbering", () => rows(page), (v) => sel(v)[1] === "192.168.1.101");
    expectEq("override kept, others renumbered", sel(rs), ["192.168.1.104", "192.168.1.101", "192.168.1.105"]);
    await page.locator("#btnScan").focus();
    await refreshCycle();
    expectEq("override survives a refresh", sel(await rows(page)), ["192.168.1.104", "192.168.1.101", "192.168.1.105"]);
    await input.fill("192.168.1.999");
    expectEq("an invalid override is marked", await input.evaluate((i) => i.classList.contains("bad")), true);
    await input.fill("");
    await input.press("Tab");
    rs = await until("the redraw", () => rows(page), (v) => sel(v)[0] === "192.168.1.101");
    expectEq("cleared override", sel(rs), ["192.168.1.101", "192.168.1.104", "192.168.1.105"]);
  }],

  ["Apply checks its inputs in order and asks before it starts", async (page) => {
    await page.waitForSelector("#camRows tr");
    await page.click("#selAll");  // all ticked -> none
    expectEq("nothing selected", await text(page, "#btnApply"), "Apply to selected cameras");
    const steps = [
      ["nothing selected", async () => {}, "Select at least one camera.", null],
      ["no password", () => page.click("#selAll"), "Enter the camera password.", "pass"],
      ["new passwords differ", async () => {
        await page.fill("#pass", "abcdefgh");
        await page.check("#optPass");
        await page.fill("#newPass", "Xyzw98765");
        await page.fill("#newPass2", "Xyzw98766");
      }, "New passwords do not match.", null],
      ["bad start address", async () => {
        await page.uncheck("#optPass");
        await page.check("#optIP");
        await page.fill("#startIP", "192.168.1");
      }, "Enter a valid Start IP (or fix the New IP column).", null],
      ["bad gateway", async () => {
        await page.fill("#startIP", "");
        await page.fill("#gateway", "192.168.1.x");
      }, "Enter the gateway (router) IP, e.g. 192.168.1.1", "gateway"],
      ["no action", async () => {
        await page.uncheck("#optIP");
        await page.uncheck("#optInit");
      }, 'Tick at least one action under "What to do".', null],
    ];
    for (const [what, act, want, focused] of steps) {
      await act();
      await page.locator("#btnScan").focus();
      await page.click("#btnApply");
      expectEq(what, await message(page), want);
      expectEq(what + " (red)", await page.getAttribute("#msg", "class"), "msg err");
      if (focused) expectEq(what + " (focus)", await page.evaluate(() => document.activeElement.id), focused);
    }
    // Every check passes: the confirmation names the count and the actions; refusing stops.
    await page.check("#optInit");
    await page.check("#optTime");
    let asked = null;
    page.once("dialog", (d) => { asked = d.message(); d.dismiss(); });
    await page.click("#btnApply");
    expectEq("confirmation", asked, "Apply to 5 camera(s): activate new cameras, sync time?");
    expectEq("message cleared", await message(page), "");
    await sleep(300);
    expectEq("refused: no job", (await api("GET", "/api/state")).job.kind, "scan");
    // Accepted: the application refuses the weak first password and the page says so.
    page.once("dialog", (d) => d.accept());
    await page.click("#btnApply");
    const m = await until("the application's refusal", () => message(page), (t) => t !== "");
    expectThat("server message shown", m.startsWith("New cameras get the password typed under Camera login. "), m);
  }],

  ["Check Login with a wrong password", async (page) => {
    await page.waitForSelector("#camRows tr");
    await page.click("#selAll");
    await page.click("#btnCheck");
    expectEq("nothing selected", await message(page), "Select at least one camera.");
    const dahua = oneRow(await rows(page), "192.168.1.108");
    await rowBox(page, dahua.id).click();
    await page.click("#btnCheck");
    expectEq("no password", await message(page), "Enter the camera password first.");
    expectEq("password focused", await page.evaluate(() => document.activeElement.id), "pass");
    await page.fill("#pass", "Wrong999x");
    await clickPosting(page, "#btnCheck", "/api/check");
    expectEq("message cleared", await message(page), "");
    const rs = await until("the check's result", () => rows(page),
      (v) => !["reachable", "busy"].includes(oneRow(v, "192.168.1.108").state), 30000, 200);
    const r = oneRow(rs, "192.168.1.108");
    expectEq("row", [r.state, r.status],
      ["error", "Wrong username or password (or camera locked after failed logins)"]);
    expectEq("red status", await page.$eval(`tr[data-id="${r.id}"] .stext`, (e) => getComputedStyle(e).color), RED);
    await until("the check's summary", () => text(page, "#summary"), (t) => t === "Login check: 0 OK, 1 failed.", 5000);
    expectEq("Show/Hide", await page.evaluate(() => { btnShowPass.click(); return [pass.type, btnShowPass.textContent]; }),
      ["text", "Hide"]);
  }],

  ["Export CSV downloads the file with the token", async (page) => {
    await page.waitForSelector("#camRows tr");
    const rs = await rows(page);
    const [dl] = await Promise.all([page.waitForEvent("download"), page.click("#btnExport")]);
    expectEq("download address", new URL(dl.url()).pathname + new URL(dl.url()).search,
      "/api/export.csv?t=" + encodeURIComponent(cfg.token));
    expectThat("file name", /^cameras-\d{4}-\d\d-\d\d-\d{4}\.csv$/.test(dl.suggestedFilename()), dl.suggestedFilename());
    const body = fs.readFileSync(await dl.path(), "utf8");
    const lines = body.split("\n");
    expectEq("header", lines[0], "\ufeffNo,IP Address,Previous IP,Make,Model,Serial Number,MAC Address,Firmware,Status");
    expectEq("one record per row", lines.length - 2, rs.length);
    expectEq("ends with a line feed", lines[lines.length - 1], "");
    expectThat("records follow the list", lines[1].startsWith("1," + rs[0].ip + ","), lines[1]);
  }],

  ["Remove, and the empty list's messages", async (page) => {
    await page.waitForSelector("#camRows tr");
    await page.click("#selAll");
    await page.click("#btnRemove");
    expectEq("nothing selected", await message(page), "Select the cameras to remove from the list.");
    const rs = await rows(page);
    const manual = oneRow(rs, "192.168.1.150");
    await rowBox(page, manual.id).click();
    await page.click("#btnRemove");
    await until("the row to go", () => rows(page), (v) => v.length === rs.length - 1);
    expectEq("removed the selected row only", (await rows(page)).map((r) => r.id),
      rs.filter((r) => r.id !== manual.id).map((r) => r.id));
    expectThat("network line counts", (await text(page, "#netLine")).endsWith("Cameras found: " + (rs.length - 1)));
    await page.click("#selAll");
    await page.click("#btnRemove");
    await page.waitForSelector("#emptyState:not([hidden])");
    await page.click("#btnExport");
    expectEq("export of an empty list", await message(page), "Nothing to export yet. Scan first.");
    expectEq("footer", await text(page, "#selCount"), "0 of 0 selected");
  }],
];

// ---- apply: three factory-new cameras, brought into service in one go -----------------
const PASS = "Orl#nde2024";
const apply = [
  ["activate, assign IPs, sync time and reboot a new fleet", async (page) => {
    await clickPosting(page, "#btnScan", "/api/scan");
    await waitJobDone(page);
    const found = await rows(page);
    expectEq("three new cameras", found.map((r) => [r.state, r.sel]), [["open", true], ["open", true], ["open", true]]);
    expectEq("Activate new cameras ticked by itself", await page.isChecked("#optInit"), true);
    await page.fill("#pass", PASS);
    await page.check("#optIP");
    await page.fill("#startIP", "192.168.1.101");
    await page.fill("#gateway", "192.168.1.1");
    await page.check("#optTime");
    await page.check("#optReboot");
    const planned = (await rows(page)).map((r) => r.newip);
    expectEq("new IPs", planned, ["192.168.1.101", "192.168.1.102", "192.168.1.103"]);
    let asked = null;
    page.once("dialog", (d) => { asked = d.message(); d.accept(); });
    await page.click("#btnApply");
    expectEq("confirmation", asked,
      "Apply to 3 camera(s): activate new cameras, assign new IPs, sync time, reboot?");
    // Progress while it runs.
    const seen = await until("the apply to show as running",
      () => page.evaluate(() => [summary.textContent, !progress.hidden, btnApply.disabled, btnScan.disabled]),
      (v) => /^Applying… \d \/ 3$/.test(v[0]), 5000, 50);
    expectEq("progress bar and disabled buttons", seen.slice(1), [true, true, true]);
    await until("a camera at work", () => rows(page), (rs) => rs.some((r) => r.state === "busy"), 5000, 50);
    await waitJobDone(page, 150000);
    expectEq("summary", await text(page, "#summary"), "Done: 3 succeeded, 0 failed.");
    expectEq("progress hidden", await page.isHidden("#progress"), true);
    const rs = await rows(page);
    rs.forEach((r, i) => {
      const old = found[i].ip;
      expectEq(`row ${i + 1} address`, [r.ip, r.was], [planned[i], "was " + old]);
      expectEq(`row ${i + 1} state (${r.status})`, [r.state, r.status.split(" · ")[0]],
        ["ok", `IP changed ${old} → ${planned[i]}`]);
      for (const note of ["time synced", "rebooting"]) {
        expectThat(`row ${i + 1} notes ${note}`, r.status.includes(note), r.status);
      }
      expectThat(`row ${i + 1} activation note`, /ctivated \(user admin\)/.test(r.status), r.status);
    });
    const greens = await page.$$eval("#camRows .stext", (es) => es.map((e) => getComputedStyle(e).color));
    expectEq("green statuses", greens, ["rgb(18, 128, 74)", "rgb(18, 128, 74)", "rgb(18, 128, 74)"]);
    fs.writeFileSync(path.join(cfg.shots, "apply-result.json"), JSON.stringify(rs));
  }],
];

// ---- life: the page keeps the application alive and its close ends it -----------------
const life = [
  ["ping at load, 3 s later and every 15 s; a reload's pings cancel its late bye; closing says bye", async (page) => {
    const pings = [];
    const byes = [];
    const watch = (p) => p.on("request", (r) => {
      const u = new URL(r.url());
      if (u.pathname === "/api/ping") pings.push(Date.now());
      if (u.pathname === "/api/bye") byes.push(Date.now());
    });
    watch(page);
    await page.reload();  // pagehide sends bye; the new page pings at load
    const t0 = Date.now();
    await until("the reload's ping", () => pings.length, (n) => n >= 1, 3000, 50);
    // The old page's bye and the new page's first ping travel on separate connections and
    // can reach the application in either order: a bye after that ping, the order that
    // would end the application if nothing followed, must be cancelled too.
    await api("POST", "/api/bye");
    await sleep(16500);
    // More than 13 s after the bye of the reload the application still answers.
    const st = await api("GET", "/api/state").catch((e) => {
      throw new Error(`${e.message}; pings at ${pings.map((t) => t - t0)} ms, byes at ` +
        `${byes.map((t) => t - t0)} ms after the reload's ping was awaited`);
    });
    expectEq("alive after the reload", st.version, "3.0.1");
    expectThat("a second ping about 3 s after load", pings.some((t) => t - t0 > 2000 && t - t0 < 4500),
      pings.map((t) => t - t0));
    expectThat("a timer ping about 15 s after load", pings.some((t) => t - t0 > 13000 && t - t0 < 16500),
      pings.map((t) => t - t0));
    await page.close();
    console.log("closed-at " + Date.now());
  }],
];

// ---- demo: the acceptance screenshot ---------------------------------------------------
const demo = [
  ["scan of the demo fleet at 1320 x 860", async (page) => {
    await clickPosting(page, "#btnScan", "/api/scan");
    await waitJobDone(page);
    await refreshCycle();
    const rs = await rows(page);
    expectThat("cameras listed", rs.length >= 8, rs.length);
    await page.screenshot({ path: path.join(cfg.shots, "demo-fleet.png") });
    fs.writeFileSync(path.join(cfg.shots, "demo-fleet.json"), JSON.stringify(rs, null, 1));
  }],
];

const groups = { list, apply, life, demo };

(async () => {
  if (!groups[group]) throw new Error("unknown group " + group);
  fs.mkdirSync(cfg.shots, { recursive: true });
  const failed = await H.runGroup(group, groups[group], { url: cfg.url, shots: cfg.shots });
  process.exit(failed ? 1 : 0);
})().catch((e) => { console.error(e); process.exit(2); });

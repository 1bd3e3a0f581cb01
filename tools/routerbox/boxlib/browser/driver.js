// A headless Chromium driven over stdin/stdout, one JSON command per line, so that the
// Python tests inside the router box can steer a real browser against the real panel.
// Answers: {"ok": true, "value": ...} or {"ok": false, "error": "..."}.
"use strict";

const fs = require("node:fs");
const readline = require("node:readline");
const { chromium } = require("playwright-core");

const CHROMIUM = process.env.ZV_CHROMIUM || "/usr/lib/chromium/chromium";

// Keeps the browser from reaching anything but the pages it is sent to.
const ARGS = [
  "--no-sandbox", // root inside the box
  "--disable-background-networking",
  "--disable-component-update",
  "--disable-default-apps",
  "--disable-domain-reliability",
  "--disable-sync",
  "--disable-breakpad",
  "--disable-client-side-phishing-detection",
  "--no-first-run",
  "--disable-gpu",
  "--disable-dev-shm-usage",
  "--no-pings",
  "--dns-prefetch-disable",
  // Names go through the system resolver, which reads /etc/hosts on every lookup; the
  // built-in one watches the file and can miss a change a test makes just before a load.
  "--disable-features=AsyncDns,Translate,OptimizationHints,MediaRouter,DialMediaRouteProvider,AutofillServerCommunication,CertificateTransparencyComponentUpdater",
];

let browser;
let context;
let page;
let events = [];
let cpuRate = 1;

// Slows the page's CPU as page-speed tools do to stand for a phone; kept for later pages.
async function applyCpuRate() {
  if (cpuRate === 1 && !page.__zvCdp) return;
  // The session stays open: the browser drops its emulation when the session goes.
  page.__zvCdp = page.__zvCdp || (await context.newCDPSession(page));
  await page.__zvCdp.send("Emulation.setCPUThrottlingRate", { rate: cpuRate });
}

// Content-Security-Policy violations of every page since the last "violations" call; kept
// apart from the events so that no test can clear them by accident.
let violations = [];

// Runs in every document before its own scripts; the binding is the browser's own, so the
// policy under test cannot block it.
const VIOLATION_LISTENER = `
  document.addEventListener("securitypolicyviolation", (e) => {
    window.__zvViolation({ directive: e.effectiveDirective, blocked: e.blockedURI, sample: e.sample,
                           source: e.sourceFile, line: e.lineNumber, page: document.location.href });
  });`;

function record(kind, text, extra) {
  events.push(Object.assign({ kind, text }, extra || {}));
}

async function newPage(options) {
  if (context) await context.close();
  context = await browser.newContext(Object.assign({ viewport: { width: 1280, height: 800 } }, options || {}));
  await context.exposeBinding("__zvViolation", (source, v) => violations.push(Object.assign({ kind: "event" }, v)));
  await context.addInitScript(VIOLATION_LISTENER);
  page = await context.newPage();
  events = [];
  page.on("console", (msg) => {
    // The panel sends Cross-Origin-Opener-Policy for when it is reached over HTTPS (the
    // router's remote access); over plain HTTP the browser notes once per page that it
    // ignores it. That note is no fault of the page.
    if (/^The Cross-Origin-Opener-Policy header has been ignored, because the URL's origin was untrustworthy/.test(msg.text())) return;
    record("console", msg.text(), { type: msg.type() });
    if (/Content[- ]Security[- ]Policy/i.test(msg.text())) violations.push({ kind: "console", text: msg.text() });
  });
  page.on("pageerror", (err) => record("pageerror", String(err && err.message)));
  page.on("response", (resp) => record("response", resp.url(), { status: resp.status() }));
  page.on("requestfailed", (req) => record("requestfailed", req.url(), { failure: req.failure() && req.failure().errorText }));
  page.on("dialog", (dialog) => {
    record("dialog", dialog.message(), { type: dialog.type() });
    dialog.dismiss().catch(() => {});
  });
  page.on("request", (req) => record("request", req.url(), { method: req.method() }));
  await applyCpuRate();
  return true;
}

const OPS = {
  async start(cmd) {
    browser = await chromium.launch({ executablePath: CHROMIUM, headless: true, args: ARGS });
    return newPage(cmd.context);
  },
  newPage: (cmd) => newPage(cmd.context),
  // Ends the page and its timers, so nothing of one test reaches the panel of the next.
  async closePage() {
    if (context) await context.close();
    context = null;
    page = null;
    return true;
  },
  async goto(cmd) {
    const resp = await page.goto(cmd.url, { waitUntil: cmd.waitUntil || "load" });
    return { status: resp ? resp.status() : null, url: page.url() };
  },
  async reload() {
    const resp = await page.reload({ waitUntil: "load" });
    return { status: resp ? resp.status() : null, url: page.url() };
  },
  url: async () => page.url(),
  async cpuSlowdown(cmd) {
    cpuRate = cmd.rate;
    await applyCpuRate();
    return true;
  },
  // A script run in every document of the page before its own scripts (benchmarks use it
  // to timestamp what the page does from the start of a navigation).
  async addInitScript(cmd) {
    await context.addInitScript(cmd.script);
    return true;
  },
  // expr: the body of a function run in the page; its (awaited) result comes back as JSON.
  evaluate: async (cmd) => page.evaluate(`(async () => { ${cmd.expr} })()`),
  // Polled from here: a predicate the page compiles itself would need 'unsafe-eval', which
  // the panel's content policy refuses.
  async waitFor(cmd) {
    const timeout = cmd.timeout || 30000;
    const until = Date.now() + timeout;
    for (;;) {
      try {
        if (await page.evaluate(`(() => { ${cmd.expr} })()`)) return true;
      } catch (err) {
        // A navigation under way destroys the context; the next round asks the new page.
        if (!/context was destroyed|navigation/i.test(String(err && err.message))) throw err;
      }
      if (Date.now() >= until) throw new Error(`waitFor: timeout ${timeout}ms exceeded`);
      await new Promise((resolve) => setTimeout(resolve, 50));
    }
  },
  async waitURL(cmd) {
    await page.waitForURL((u) => new URL(u).pathname === cmd.path, { timeout: cmd.timeout || 30000 });
    return page.url();
  },
  async click(cmd) {
    await page.click(cmd.selector, { timeout: cmd.timeout || 15000 });
    return true;
  },
  async fill(cmd) {
    await page.fill(cmd.selector, cmd.value, { timeout: cmd.timeout || 15000 });
    return true;
  },
  async press(cmd) {
    await page.keyboard.press(cmd.key);
    return true;
  },
  // Real pointer input, as a person makes it. cmd.steps: ["move", x, y, steps?], ["down"], ["up"],
  // ["wheel", dx, dy] (at the pointer).
  async mouse(cmd) {
    for (const [what, x, y, steps] of cmd.steps) {
      if (what === "move") await page.mouse.move(x, y, { steps: steps || 1 });
      else if (what === "wheel") await page.mouse.wheel(x, y);
      else if (what === "down") await page.mouse.down();
      else if (what === "up") await page.mouse.up();
      else throw new Error("unknown mouse step " + what);
    }
    return true;
  },
  // One finger through the browser's input pipeline (CDP), not events made by script.
  // cmd.steps: ["start", x, y], ["move", x, y], ["end"], ["wait", ms].
  async touch(cmd) {
    const cdp = await context.newCDPSession(page);
    try {
      for (const [what, x, y] of cmd.steps) {
        if (what === "wait") await new Promise((done) => setTimeout(done, x));
        else if (what === "end") await cdp.send("Input.dispatchTouchEvent", { type: "touchEnd", touchPoints: [] });
        else await cdp.send("Input.dispatchTouchEvent", { type: what === "start" ? "touchStart" : "touchMove", touchPoints: [{ x, y }] });
      }
    } finally {
      await cdp.detach().catch(() => {});
    }
    return true;
  },
  // Typed key by key, as a person types.
  async type(cmd) {
    await page.keyboard.type(cmd.text);
    return true;
  },
  // Put in at once, the way a paste arrives (one input event).
  async insertText(cmd) {
    await page.keyboard.insertText(cmd.text);
    return true;
  },
  // axe-core's serious and critical findings on the page as it is now. The engine goes in
  // through the debugging protocol, which a strict Content-Security-Policy does not block.
  async axe(cmd) {
    if (!(await page.evaluate("typeof window.axe === 'object'"))) {
      await page.evaluate(fs.readFileSync(require.resolve("axe-core/axe.min.js"), "utf8"));
    }
    return page.evaluate(async () => {
      const result = await window.axe.run(document, { resultTypes: ["violations"] });
      return result.violations.filter((v) => v.impact === "serious" || v.impact === "critical").map((v) => ({
        id: v.id,
        impact: v.impact,
        help: v.help,
        nodes: v.nodes.slice(0, 6).map((n) => n.target.join(" ") + " :: " + String(n.failureSummary).replace(/\s+/g, " ")),
      }));
    });
  },
  async viewport(cmd) {
    await page.setViewportSize({ width: cmd.width, height: cmd.height || 800 });
    return true;
  },
  // cmd.clip ({x, y, width, height} in page coordinates) keeps only that part.
  async screenshot(cmd) {
    // cmd.selector: that element alone; otherwise the viewport, the whole page or cmd.clip.
    if (cmd.selector) await page.locator(cmd.selector).screenshot({ path: cmd.path });
    else await page.screenshot({ path: cmd.path, fullPage: !!cmd.fullPage || !!cmd.clip, clip: cmd.clip });
    return cmd.path;
  },
  // The next request of the page for cmd.path gets cmd.status from the browser itself (a
  // server failure the panel cannot be made to give); later ones reach the panel again.
  async answerOnce(cmd) {
    await page.route((url) => url.pathname === cmd.path,
      (route) => route.fulfill({ status: cmd.status, contentType: "application/json", body: cmd.body || "{}" }),
      { times: 1 });
    return true;
  },
  // The next request of the page for cmd.path reaches the panel cmd.ms late (a slow router).
  async delayOnce(cmd) {
    await page.route((url) => url.pathname === cmd.path, async (route) => {
      await new Promise((done) => setTimeout(done, cmd.ms));
      await route.continue();
    }, { times: 1 });
    return true;
  },
  cookies: async () => context.cookies(),
  // The violations since the last call; the list starts afresh.
  violations: async () => {
    const seen = violations;
    violations = [];
    return seen;
  },
  events: async () => events,
  clearEvents: async () => {
    events = [];
    return true;
  },
  async close() {
    if (browser) await browser.close();
    browser = null;
    return true;
  },
};

async function main() {
  const lines = readline.createInterface({ input: process.stdin });
  for await (const line of lines) {
    if (!line.trim()) continue;
    let answer;
    try {
      const cmd = JSON.parse(line);
      const op = OPS[cmd.op];
      if (!op) throw new Error("unknown op " + cmd.op);
      answer = { ok: true, value: (await op(cmd)) ?? null };
    } catch (err) {
      answer = { ok: false, error: String((err && err.message) || err) };
    }
    process.stdout.write(JSON.stringify(answer) + "\n");
  }
  if (browser) await browser.close();
}

main().catch((err) => {
  process.stderr.write(String((err && err.stack) || err) + "\n");
  process.exit(1);
});

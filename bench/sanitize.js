// `sanitizeInput` over 100,000 and 10,000 tokens in node (target: at most 300 ms for 100,000).
//   node bench/sanitize.js            prints the figures as JSON lines and a summary
// The tokens are what a pasted list holds: names with and without subdomains, addresses with
// a scheme, a path and a query, geosite tags, junk words, separated by line feeds, commas and
// semicolons. Every run starts with empty caches.
"use strict";

const fs = require("node:fs");
const path = require("node:path");
const vm = require("node:vm");

const PUBLIC = path.join(__dirname, "..", "public");
const RUNS = 9;
const LIMIT_MS = 300;

// The page's scripts run as functions of this realm with `this` as their window: a vm context
// would route every global lookup through its sandbox and measure that instead.
function load() {
  // As in the validation worker, the validators run without the page's state and dialogs.
  const page = { Date, setInterval: () => 0, pageScript() {} };
  page.window = page;
  for (const file of ["domain-validator.js", "validation-cache.js"]) {
    const name = path.join(PUBLIC, "js/shared/validators", file);
    vm.runInThisContext("(function () {" + fs.readFileSync(name, "utf8") + "\n})", { filename: name }).call(page);
  }
  return page;
}

function tokens(count) {
  let seed = 42;
  const rnd = (n) => {  // mulberry32
    seed = (seed + 0x6d2b79f5) | 0;
    let t = Math.imul(seed ^ (seed >>> 15), 1 | seed);
    t = (t + Math.imul(t ^ (t >>> 7), 61 | t)) ^ t;
    return ((t ^ (t >>> 14)) >>> 0) % n;
  };
  const tld = ["com", "net", "org", "ru", "io", "co.uk", "de"];
  const out = [];
  for (let i = 0; i < count; i++) {
    const site = "site" + rnd(count) + "." + tld[rnd(tld.length)];
    switch (rnd(10)) {
      case 0: out.push("https://www." + site + "/page/" + i + "?ref=" + rnd(99)); break;
      case 1: out.push("geosite:tag" + rnd(50)); break;
      case 2: out.push("junk_" + i); break;
      case 3: out.push(site.toUpperCase()); break;
      case 4: out.push("cdn" + rnd(9) + ".edge." + site); break;
      default: out.push((rnd(2) ? "api." : "") + site);
    }
  }
  const seps = ["\n", ",", "; ", "\r\n"];
  return out.map((t, i) => t + seps[i % seps.length]).join("");
}

function measure(page, input) {
  const times = [];
  const cpus = [];  // process CPU time: steadier than the clock on a shared machine
  let output = "";
  for (let run = 0; run <= RUNS; run++) {
    page.ValidationCache.clearAllCaches();
    const cpu = process.cpuUsage();
    const start = process.hrtime.bigint();
    output = page.ValidationUtils.sanitizeInput(input, false);
    const ms = Number(process.hrtime.bigint() - start) / 1e6;
    const used = process.cpuUsage(cpu);
    if (run > 0) {  // the first run warms the compiler up
      times.push(ms);
      cpus.push((used.user + used.system) / 1000);
    }
  }
  times.sort((a, b) => a - b);
  cpus.sort((a, b) => a - b);
  return { median: times[times.length >> 1], worst: times[times.length - 1], cpu: cpus[cpus.length >> 1],
    names: output.split(",").length, reference: reference(input) };
}

// What any cleaning must do at least: split the text into tokens and lower-case each.
function reference(input) {
  const times = [];
  for (let run = 0; run <= RUNS; run++) {
    const start = process.hrtime.bigint();
    const seen = new Set();
    for (const token of input.split(/[\n\r,;\s]+/)) if (token) seen.add(token.toLowerCase());
    if (run > 0) times.push(Number(process.hrtime.bigint() - start) / 1e6);
  }
  return times.sort((a, b) => a - b)[times.length >> 1];
}

function main() {
  const page = load();
  const results = {};
  for (const count of [10000, 100000]) {
    const input = tokens(count);
    results[count] = measure(page, input);
    console.log(JSON.stringify({ tokens: count, bytes: input.length, ...results[count] }));
  }
  const big = results[100000];
  const small = results[10000];
  console.log(`sanitizeInput: 100,000 tokens median ${big.median.toFixed(1)} ms (worst ${big.worst.toFixed(1)}), ` +
    `(CPU time ${big.cpu.toFixed(1)} ms), 10,000 tokens ${small.median.toFixed(1)} ms (CPU ${small.cpu.toFixed(1)} ms); growth x${(big.median / small.median).toFixed(1)} for x10 tokens; ` +
    `reference split + lower-case ${big.reference.toFixed(1)} / ${small.reference.toFixed(1)} ms; ` +
    `target <= ${LIMIT_MS} ms: ${big.median <= LIMIT_MS ? "met" : "MISSED"}`);
}

main();

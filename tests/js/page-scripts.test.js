// The page's scripts as a whole: each names, in its header, the globals it takes from the
// others, in an order the page satisfies; a gap fails the load loudly; shared code never
// reaches into a section module.
"use strict";

const test = require("node:test");
const assert = require("node:assert/strict");
const fs = require("node:fs");
const path = require("node:path");
const { loadPage, PAGE_SCRIPTS, header } = require("./support/page");

const PUBLIC = path.join(__dirname, "../../public");
const HEADS = PAGE_SCRIPTS.map((file) => ({ file, ...header(file), text: fs.readFileSync(path.join(PUBLIC, file), "utf8") }));
const PROVIDER = new Map(HEADS.flatMap((h, i) => h.provides.map((name) => [name, i])));
const names = (list) => list.map((need) => need.split(".")[0]);

test("the whole page loads in its order without an error", () => {
  const p = loadPage();
  assert.deepEqual(p.logs.error, []);
  for (const h of HEADS) for (const name of h.provides) assert.notEqual(p.window[name], undefined, `${h.file}: ${name}`);
});

test("headers: what a script takes comes from an earlier script, or from a later one when it says so", () => {
  HEADS.forEach((h, i) => {
    for (const name of names(h.needs)) assert.ok(PROVIDER.get(name) < i, `${h.file} takes ${name} from an earlier script`);
    for (const name of names(h.later)) assert.ok(PROVIDER.get(name) > i, `${h.file} takes ${name} from a later script`);
  });
});

test("headers: every other script's global a script uses is named in its header", () => {
  for (const h of HEADS) {
    const named = new Set([...h.provides, ...names(h.needs), ...names(h.later)]);
    for (const name of PROVIDER.keys()) {
      if (new RegExp(`\\broot\\.${name}\\b`).test(h.text)) assert.ok(named.has(name), `${h.file} uses ${name} without naming it`);
    }
  }
});

test("shared scripts take nothing from the section modules or the shell", () => {
  const modules = new Set(HEADS.filter((h) => /^js\/(modules\/|core\/app\.js)/.test(h.file)).flatMap((h) => h.provides));
  for (const h of HEADS.filter((x) => x.file.startsWith("js/shared/"))) {
    for (const name of modules) assert.doesNotMatch(h.text, new RegExp(`\\b${name}\\b`), `${h.file} refers to ${name}`);
  }
});

test("the check: a missing global or member stops the script; later ones and what was provided at the end", () => {
  const cases = [
    ["no such global", () => ({}), (w) => w.pageScript("X", "A B.f"), "page script X: missing A, B"],
    ["a member missing", (w) => ({ A: {}, B: { f() {}, g: null } }), (w) => w.pageScript("X", "A B.f.g.h"), "page script X: missing B.g, B.h"],
    ["all there", (w) => ({ A: 0, B: { f() {} } }), (w) => w.pageScript("X", "A B.f"), null],
    ["a later global missing at the end", () => ({ X: {} }), (w) => { w.pageScript("X", "", "Later.f"); w.pageScript.finish(); },
      "page script X: missing Later"],
    ["a provided global missing at the end", () => ({}), (w) => { w.pageScript("X Y", ""); w.pageScript.finish(); },
      "page script X Y: missing X, Y"],
  ];
  for (const [name, globals, run, error] of cases) {
    const { window } = loadPage({ scripts: [] });
    Object.assign(window, globals(window));
    if (error === null) assert.doesNotThrow(() => run(window), name);
    else assert.throws(() => run(window), { message: error }, name);
  }
});

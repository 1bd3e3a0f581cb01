// The save-time check over all policies, its dialogs with strike-outs, and the clean-up of
// malformed ranges after loading.
"use strict";

const test = require("node:test");
const assert = require("node:assert/strict");
const { local, response } = require("./support/page");
const { loadValidators } = require("./support/validators");

const same = (actual, expected, message) => assert.deepEqual(local(actual), local(expected), message);
const HOSTILE = "<img src=x onerror=alert(1)>";
const QUOTED = '"><script>alert(1)</script>';

function entry(domains, active = true, description = "") {
  return { domains, active, description };
}
function set(cidrs, active = true, description = "") {
  return { cidrs, active, description };
}

// A page with the validators, a spy for the unchecked save and the open policy view.
function page({ domains = {}, cidrs = {}, disableChecks = false, active = null, extra = {} } = {}) {
  const saves = [];
  const loads = [];
  const p = loadValidators({ disableChecks, extra });
  // What the shell hands the check: the unchecked save, and the open policy's view redrawn.
  const after = { save: () => saves.push("save"), reload: (name) => loads.push(name) };
  p.validate = () => p.V.data.validateAll(after);
  const S = p.window.StateManager;
  S.set("data.domains", domains);
  S.set("data.cidrs", cidrs);
  S.set("activePolicy", active);
  return { p, S, saves, loads };
}

function addFields(p, texts) {
  const area = p.document.getElementById("domain-fields");
  for (const text of texts) {
    const field = p.document.createElement("div");
    field.className = "domain-field";
    const box = p.document.createElement("textarea");
    box.value = text;
    field.appendChild(box);
    area.appendChild(field);
  }
}

function table(p) {
  const t = p.document.querySelector("#modal-message table");
  const rows = t.querySelectorAll("tbody tr").map((tr) => tr.children.map((td) => td.textContent));
  return { head: t.querySelectorAll("thead th").map((th) => th.textContent), rows, el: t };
}

// The table's items as the user sees them: text, struck out, button state.
function items(p) {
  return p.document.querySelectorAll("#modal-message .conflict-item").map((node) => ({
    text: node.querySelector(".conflict-value").textContent,
    pending: node.classList.contains("conflict-item--pending"),
    button: node.querySelector("button"),
  }));
}

function press(p, className) {
  p.document.querySelector("#modal-message ." + className).click();
}

test("cleanInvalidData drops malformed members of sets in force only", () => {
  const { p, S } = page({
    cidrs: {
      A: [set(["1.2.3.0/24", "1.2.3.4", " 10.0.0.0/8 ", "geoip:ru", "bad range"]), set(["x"], false)],
      B: [set(["::/0"])],
    },
  });
  assert.equal(p.V.data.cleanInvalidData(), true);
  same(S.get("data.cidrs"), {
    A: [set(["1.2.3.0/24", " 10.0.0.0/8 ", "geoip:ru"]), set(["x"], false)],
    B: [set(["::/0"])],
  });
  assert.equal(p.V.data.cleanInvalidData(), false, "nothing left to drop");
  const off = page({ cidrs: { A: [set(["x"])] }, disableChecks: true });
  assert.equal(off.p.V.data.cleanInvalidData(), false);
  same(off.S.get("data.cidrs"), { A: [set(["x"])] });
});

test("cleanRanges: the same clean-up of a map not stored yet, in slices, names such as __proto__ kept", async () => {
  const { p, S } = page();
  let pauses = 0;
  const slices = { due: () => true, pause: async () => { pauses++; } };
  const many = Array.from({ length: 1200 }, (_, i) => (i % 400 === 7 ? "bad" + i : `10.${i >> 8}.${i & 255}.0/24`));
  const cidrs = JSON.parse('{"__proto__": [{"cidrs": ["1.2.3.4", "1.2.3.0/24"], "active": true, "description": ""}]}');
  cidrs.Big = [set(many), set(["x"], false)];
  const cleaned = await p.V.data.cleanRanges(cidrs, slices);
  assert.ok(pauses >= 2, "long lists give the page its turns");
  assert.deepEqual(Object.keys(cleaned), ["__proto__", "Big"]);
  same(cleaned.__proto__, [set(["1.2.3.0/24"])]);
  same(cleaned.Big, [set(many.filter((r) => !r.startsWith("bad"))), set(["x"], false)]);
  assert.equal(cleaned.Big[1], cidrs.Big[1], "sets left alone are the same objects");
  same(cidrs.Big[0].cidrs, many, "the given map is not changed");
  same(S.get("data.cidrs"), {}, "nor the store");
  assert.equal(await p.V.data.cleanRanges({ A: [set(["10.0.0.0/8"])] }, slices), null, "nothing to drop");
});

test("no overlaps: the save goes on", async () => {
  const { p } = page({
    domains: { A: [entry("a.com,b.org")], B: [entry("a.net"), entry("a.com", false)] },
    cidrs: { A: [set(["10.0.0.0/8"])], B: [set(["11.0.0.0/8", "geoip:ru"]), set(["10.1.0.0/16"], false)] },
  });
  assert.equal(await p.validate(), true);
  assert.equal(p.modal().open, false);
});

test("a mixed field of the open policy stops the save", async (t) => {
  await t.test("few fields", async () => {
    const { p, saves } = page({ domains: { A: [entry("a.com")] } });
    addFields(p, ["a.com", "b.com\n1.2.3.0/24"]);
    assert.equal(await p.validate(), false);
    same([p.modal().title, p.modal().text], ["Ошибка валидации", "В одном поле не могут одновременно находиться домены и CIDR. Разделите их на разные поля."]);
    same(saves, []);
  });
  await t.test("more than 100 fields show the check running first", async () => {
    const { p } = page();
    addFields(p, [...Array(100).fill("a.com"), "1.2.3.0/24\nb.com"]);
    const result = p.validate();
    same([p.modal().title, p.modal().text], ["Валидация", "Проверка данных..."]);
    await p.clock.advance(0);
    assert.equal(await result, false);
    assert.equal(p.modal().title, "Ошибка валидации");
  });
});

test("malformed ranges: the invalid-range dialog", async (t) => {
  const cidrs = {
    [HOSTILE]: [set(["1.2.3.0/24", "1.2.3.4", "300.0.0.0/8"], true, QUOTED), set(["bad"], false, "off")],
    B: [set(["x y"]), set([])],
  };
  async function open() {
    const ctx = page({ cidrs, domains: { B: [entry("a.com")], [HOSTILE]: [entry("a.com")] } });
    assert.equal(await ctx.p.validate(), false);
    return ctx;
  }
  await t.test("rows hold every name, description and member as text", async () => {
    const { p } = await open();
    assert.equal(p.modal().title, "Ошибка валидации CIDR");
    assert.match(p.modal().text, /Обнаружены невалидные CIDR записи\. Проверьте формат\./);
    const tb = table(p);
    same(tb.head, ["Политика", "Описание набора", "Невалидные CIDR"]);
    same(tb.rows, [[HOSTILE, QUOTED, "1.2.3.4300.0.0.0/8"], ["B", "Набор без описания", "x y"]]);
    assert.equal(tb.el.querySelectorAll("img").length + tb.el.querySelectorAll("script").length, 0, "no markup from the names");
    assert.equal(p.modal().button.hidden, true, "only the dialog's two buttons");
  });
  await t.test("continue saves without checking again; cancel saves nothing", async () => {
    let ctx = await open();
    press(ctx.p, "validation-continue-btn");
    same([ctx.p.modal().open, ctx.saves], [false, ["save"]]);
    ctx = await open();
    press(ctx.p, "validation-cancel-btn");
    same([ctx.p.modal().open, ctx.saves], [false, []]);
  });
});

const OVERLAPS = {
  domains: {
    A: [entry("a.example.com,x.org", true, "first"), entry("only.example.com")],
    [HOSTILE]: [entry("b.example.com,geosite:ru")],
    C: [entry("geosite:ru"), entry("example.com", false)],
  },
  cidrs: {
    A: [set(["10.0.0.0/8", "192.168.0.0/16"]), set(["10.1.0.0/16"])],
    [HOSTILE]: [set(["10.1.0.0/16", "172.16.0.0/12"])],
    C: [set(["192.168.1.0/24"])],
  },
};

test("the overlap dialog", async (t) => {
  async function open(extra = {}) {
    const ctx = page({ ...structuredClone(OVERLAPS), active: "A", ...extra });
    assert.equal(await ctx.p.validate(), false);
    assert.equal(ctx.p.modal().title, "Предупреждение о пересечении");
    return ctx;
  }
  await t.test("columns, sections and rows", async () => {
    const { p } = await open();
    const tb = table(p);
    same(tb.head, ["A", HOSTILE, "C"]);
    same(tb.rows, [
      ["Домены:"],
      ["a.example.comonly.example.com", "b.example.com", ""],
      ["", "geosite:ru", "geosite:ru"],
      [""],
      ["CIDR:"],
      ["10.0.0.0/8", "10.1.0.0/16", ""],
      ["10.1.0.0/16", "10.1.0.0/16", ""],
      ["192.168.0.0/16", "", "192.168.1.0/24"],
    ]);
    assert.match(p.modal().text, /Обнаружены пересекающиеся данные\.\s*Это может привести к непредсказуемому поведению маршрутизации\./);
    assert.equal(tb.el.querySelectorAll("img").filter((i) => i.getAttribute("src") !== "/assets/sprite/delete.svg").length, 0);
    assert.ok(items(p).every((i) => i.button.getAttribute("title") === "Удалить"));
  });
  await t.test("a strike-out marks every showing of the item; cancel leaves the lists as they were", async () => {
    const { p, S, saves } = await open();
    const before = JSON.stringify(S.get("data"));
    items(p).find((i) => i.text === "10.1.0.0/16").button.click();
    same(items(p).filter((i) => i.pending).map((i) => [i.text, i.button.disabled]), [["10.1.0.0/16", true], ["10.1.0.0/16", true]]);
    assert.equal(p.V.ui.pendingDeletions().length, 1);
    press(p, "validation-cancel-btn");
    same([p.modal().open, saves, p.V.ui.pendingDeletions()], [false, [], []]);
    assert.equal(JSON.stringify(S.get("data")), before);
  });
  await t.test("continue removes the struck-out items, reloads the open policy and saves", async () => {
    const { p, S, saves, loads } = await open();
    const pick = (text) => items(p).find((i) => i.text === text).button.click();
    pick("only.example.com");   // the only domain of its entry: the entry goes
    pick("a.example.com");      // one of two: the other stays
    items(p).filter((i) => i.text === "geosite:ru")[1].button.click();  // C's tag: C's entry goes
    pick("10.1.0.0/16");        // A's and HOSTILE's 10.1.0.0/16 are two items
    items(p).filter((i) => i.text === "10.1.0.0/16")[1].button.click();
    press(p, "validation-continue-btn");
    same(S.get("data.domains"), {
      A: [entry("x.org", true, "first")],
      [HOSTILE]: [entry("b.example.com,geosite:ru")],
      C: [entry("example.com", false)],
    });
    same(S.get("data.cidrs"), {
      A: [set(["10.0.0.0/8", "192.168.0.0/16"])],
      [HOSTILE]: [set(["172.16.0.0/12"])],
      C: [set(["192.168.1.0/24"])],
    });
    same([loads, saves, p.modal().open, p.V.ui.pendingDeletions()], [["A"], ["save"], false, []]);
  });
  await t.test("a second opening starts with nothing struck out", async () => {
    const { p } = await open();
    items(p)[0].button.click();
    p.window.ModalManager.close();  // Escape
    await p.validate();
    same([items(p).some((i) => i.pending), p.V.ui.pendingDeletions()], [false, []]);
  });
});

// A clock that moves 10 ms at every reading: every piece of the check uses up its slice.
function slowClock() {
  let now = 0;
  return { now: () => (now += 10) };
}

test("on a slow device the check gives the page its turns and shows the same dialog", async () => {
  for (const disableChecks of [false, true]) {
    const plain = page({ ...structuredClone(OVERLAPS), active: "A", disableChecks });
    assert.equal(await plain.p.validate(), false);
    const slow = page({ ...structuredClone(OVERLAPS), active: "A", disableChecks, extra: { performance: slowClock() } });
    const timers = slow.p.clock.seq;
    let answer;
    slow.p.validate().then((value) => { answer = value; });
    assert.equal(answer, undefined);
    await slow.p.clock.advance(0);
    assert.equal(answer, false);
    const turns = slow.p.clock.seq - timers;  // each turn of the page is a timer here
    assert.ok(turns > 3, `the page got ${turns} turns`);
    same([slow.p.modal().title, table(slow.p).head, table(slow.p).rows], [plain.p.modal().title, table(plain.p).head, table(plain.p).rows]);
    items(slow.p)[0].button.click();
    press(slow.p, "validation-continue-btn");
    items(plain.p)[0].button.click();
    press(plain.p, "validation-continue-btn");
    same([slow.S.get("data.domains"), slow.saves], [plain.S.get("data.domains"), plain.saves]);
  }
});

test("checks disabled: overlaps are still searched on a normalised copy", async () => {
  const { p, S, saves } = page({
    disableChecks: true,
    domains: { A: [entry("WWW.Example.com,a.com"), entry("no dot")], B: [entry("https://shop.example.com/path,b.com")] },
    cidrs: { A: [set(["1.2.3.4", "10.0.0.0/8", " garbage "])], B: [set(["10.2.0.0/16", "1.2.3.4"])] },
  });
  addFields(p, ["a.com\n1.2.3.0/24"]);  // mixed: not a stop with checks off
  assert.equal(await p.validate(), false);
  assert.equal(p.modal().title, "Предупреждение о пересечении");
  same(table(p).rows, [["Домены:"], ["WWW.Example.com", "https://shop.example.com/path"], [""], ["CIDR:"], ["10.0.0.0/8", "10.2.0.0/16"]]);
  items(p).find((i) => i.text === "https://shop.example.com/path").button.click();
  press(p, "validation-continue-btn");
  same(S.get("data.domains").B, [entry("b.com")], "the raw item as it stands is removed");
  same(saves, ["save"]);
  const clean = page({ disableChecks: true, domains: { A: [entry("a.com")] }, cidrs: { A: [set(["x"])], B: [set(["x"])] } });
  assert.equal(await clean.p.validate(), true);
});

test("all policies at once give what merging every pair in key order gives", () => {
  let seed = 11;
  const rnd = (n) => ((seed = (seed * 1103515245 + 12345) % 2147483648) % n);
  const names = ["P", "B", "Z", "A", "Q"];
  const { p } = page();
  const D = p.V.data;
  const C = p.V.cidrs;
  for (let round = 0; round < 20; round++) {
    const domains = {};
    const cidrs = {};
    for (const name of names) {
      domains[name] = [entry(Array.from({ length: 1 + rnd(6) }, () => `${"abc"[rnd(3)]}.${"xyz"[rnd(3)]}${rnd(4)}.com`).join(","))];
      cidrs[name] = [set(Array.from({ length: 1 + rnd(6) }, () => `${[10, 11, 12][rnd(3)]}.${rnd(3)}.0.0/${[8, 16, 24][rnd(3)]}`))];
    }
    const merged = { domains: new Map(), cidrs: new Map() };
    const add = (target, found) => found.forEach((byPolicy, key) => {
      if (!target.has(key)) target.set(key, new Map());
      byPolicy.forEach((values, policy) => {
        if (!target.get(key).has(policy)) target.get(key).set(policy, new Set());
        values.forEach((v) => target.get(key).get(policy).add(v));
      });
    });
    for (let i = 0; i < names.length; i++) {
      for (let j = i + 1; j < names.length; j++) {
        add(merged.domains, D.findDomainConflicts(domains[names[i]][0].domains.split(","), domains[names[j]][0].domains.split(","), names[i], names[j]));
        add(merged.cidrs, C.findConflicts(cidrs[names[i]][0].cidrs, cidrs[names[j]][0].cidrs, names[i], names[j]));
      }
    }
    const all = D.findAllConflicts(domains, cidrs, false);
    const shape = (m) => [...m].map(([k, inner]) => [k, [...inner].map(([pol, s]) => [pol, [...s].sort()])]);
    same(shape(all.domains), shape(merged.domains), "domains " + round);
    same(shape(all.cidrs), shape(merged.cidrs), "ranges " + round);
  }
});

// The shell with its save button over the given lists; `posted`: the /save bodies.
async function shell(domains, editor = {}) {
  const posted = [];
  const p = loadValidators({
    withShell: true,
    cookie: "disableDnsCheck=true",
    extra: {
      DomainManager: { buildDomainFile: (d) => JSON.stringify(d), buildCIDRFile: (c) => JSON.stringify(c), ...editor },
      PolicyManager: { save() {}, load() {} },
      DataLoader: { isLoaded: () => true },
    },
    routes: (url, init) => {
      if (url === "/save") posted.push(JSON.parse(init.body));
      return url === "/save" ? response(200, { success: true, message: "ok" }) : response(404, null, { text: "" });
    },
  });
  await p.clock.advance(0);
  p.window.StateManager.set("data.domains", domains);
  p.window.StateManager.set("data.cidrs", {});
  return { p, posted };
}

test("the shell's save button: overlap dialog, strike-out, continue, /save", async () => {
  const { p, posted } = await shell({ A: [entry("a.example.com")], B: [entry("b.example.com,c.org")] });
  p.document.getElementById("save-button").click();
  await p.clock.advance(0);
  same(posted, []);
  items(p).find((i) => i.text === "a.example.com").button.click();
  press(p, "validation-continue-btn");
  await p.clock.advance(0);
  same(posted.map((b) => JSON.parse(b.domainFile)), [{ A: [], B: [entry("b.example.com,c.org")] }]);
  same([p.modal().title, p.modal().text], ["Zelvora", "ok"]);
});

test("the shell's save button pressed again while the check runs: one check, one /save", async () => {
  let checks = 0;
  const { p, posted } = await shell({ A: [entry("a.example.com")], B: [entry("b.org")] }, { finishDrawing: () => checks++ });
  // Enough open fields that the check shows its progress and gives the page a turn first.
  addFields(p, Array.from({ length: 101 }, (_, i) => `site${i}.com`));
  const button = p.document.getElementById("save-button");
  button.click();
  button.click();
  await p.clock.advance(0);
  assert.equal(checks, 1, "the second press started no check of its own");
  same(posted.map((b) => JSON.parse(b.domainFile)), [{ A: [entry("a.example.com")], B: [entry("b.org")] }]);
});

// Promise jobs and immediate callbacks only: the page's timers stay where they are.
async function settle() {
  for (let i = 0; i < 20; i++) await new Promise((resolve) => setImmediate(resolve));
}

test("a long overlap table: the dialog opens with its first rows, the rest follow", async (t) => {
  const many = Array.from({ length: 130 }, (_, i) => `10.0.${i}.0/24`);
  const whole = [["CIDR:"], ...many.map((r) => ["10.0.0.0/8", r])];
  const lists = () => ({ cidrs: { A: [set(["10.0.0.0/8"])], B: [set(many)] } });

  await t.test("every row in order; a strike-out reaches the rows drawn later; continue saves once", async () => {
    const { p, S, saves } = page(lists());
    let answer;
    p.validate().then((value) => { answer = value; });
    await settle();
    assert.equal(p.modal().title, "Предупреждение о пересечении");
    const first = table(p).rows;
    assert.ok(first.length < whole.length, `${first.length} rows at once`);
    same(first, whole.slice(0, first.length));
    assert.equal(answer, undefined, "the check waits for its table");
    items(p)[0].button.click();  // A's 10.0.0.0/8, shown in every row
    await p.clock.advance(0);
    same([answer, table(p).rows], [false, whole]);
    const shown = items(p).filter((i) => i.text === "10.0.0.0/8");
    same([shown.length, shown.every((i) => i.pending && i.button.disabled)], [130, true]);
    press(p, "validation-continue-btn");
    same([S.get("data.cidrs"), saves], [{ A: [], B: [set(many)] }, ["save"]]);
  });

  await t.test("closed while rows are still coming: no more rows, the check settles", async () => {
    const { p, saves } = page(lists());
    let answer;
    p.validate().then((value) => { answer = value; });
    await settle();
    const shown = table(p).rows.length;
    press(p, "validation-cancel-btn");
    await p.clock.advance(0);
    same([answer, table(p).rows.length, p.modal().open, saves], [false, shown, false, []]);
  });
});

test("the shell's save button, continue pressed while a long table is drawn: one /save", async () => {
  const roots = Array.from({ length: 130 }, (_, i) => `site${i}.com`);
  const { p, posted } = await shell({ A: [entry(roots.join(","))], B: [entry(roots.map((r) => "www." + r).join(","))] });
  p.document.getElementById("save-button").click();
  await settle();
  assert.ok(table(p).rows.length < 132, "rows still to come");
  press(p, "validation-continue-btn");
  await p.clock.advance(0);
  same([posted.length, p.modal().title, p.modal().text], [1, "Zelvora", "ok"]);
});

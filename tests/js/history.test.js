// The change view of the history block: what a revision changed against the one before.
"use strict";

const test = require("node:test");
const assert = require("node:assert/strict");
const fs = require("node:fs");
const path = require("node:path");
const vm = require("node:vm");
const { loadPage } = require("./support/page");

const SCRIPT = path.join(__dirname, "../../public/js/modules/settings/history-manager.js");

function manager() {
  return loadPage({ scripts: ["history-manager"], standIns: true }).window.HistoryManager;
}

test("change view: items per target for the lists, lines per file for the rest", () => {
  const { changeText } = manager();
  const cases = [
    ["lists", { domains: "a.com/A" }, { domains: "a.com/A" }, "Без изменений"],
    ["lists", { domains: "##d\na.com,b.com/A" }, { domains: "#a.com,b.com/A" }, "Без изменений"],
    ["lists", { domains: "a.com/A", cidr: "/W\n10.0.0.0/8" }, { domains: "a.com,c.com/A\nx.com/B", cidr: "/W\n10.1.0.0/16" },
      "A:\n  + домен c.com\nB:\n  + домен x.com\nW:\n  + диапазон 10.1.0.0/16\n  − диапазон 10.0.0.0/8"],
    ["lists", { domains: "a.com/A" }, {}, "A:\n  − домен a.com"],
    // Repeated and moved lines count as often as they stand.
    ["lists", { domains: "a.com/A\na.com/A\nb.com/B" }, { domains: "b.com/B\n a.com/A" }, "A:\n  − домен a.com"],
    ["lists", { domains: "a.com,b.com/A\n#c.com/B" }, { domains: "#c.com/B\nb.com,a.com/A\nb.com/A" }, "A:\n  + домен b.com"],
    ["daemon", { settings: "a=1\nb=2" }, { settings: "a=1\nb=3" }, "settings:\n  + b=3\n  − b=2"],
    ["xray:p", { document: "<b>x</b>" }, { document: "<b>y</b>" }, "document:\n  + <b>y</b>\n  − <b>x</b>"],
  ];
  for (const [area, before, after, expected] of cases) {
    assert.equal(changeText(area, before, after), expected, JSON.stringify([area, before, after]));
  }
});

// A page with just what the restart follow-up touches: timers run at once, the panel's
// answers come from a list, and the dialogs are recorded.
function followPage(answers) {
  const calls = { get: [], post: [], dialogs: [] };
  function node(tag) {
    return {
      tag, children: [], className: "", textContent: "", listeners: {},
      appendChild(child) { this.children.push(child); return child; },
      addEventListener(type, listener) { this.listeners[type] = listener; },
      get text() { return [this.textContent].concat(this.children.map((c) => c.text)).join(""); },
    };
  }
  const context = vm.createContext({
    pageScript: () => {},  // the stand-ins below are all the script takes
    setTimeout: (run) => { run(); return 0; },
    document: { createElement: node, getElementById: () => null, querySelector: () => null },
    APIClient: {
      get: async (url) => { calls.get.push(url); return answers.shift(); },
      post: async (url, body, options) => { calls.post.push([url, body, options]); return { success: true, message: "ok" }; },
    },
    ModalManager: {
      show: (options) => calls.dialogs.push(["show", options.title, options.content]),
      result: (title, text, ok) => calls.dialogs.push(["result", title, String(text), ok]),
      loading: () => {},
      contentButtonsOnly: () => {},
      close: () => {},
    },
  });
  vm.runInContext(fs.readFileSync(SCRIPT, "utf8"), context, { filename: SCRIPT });
  return { manager: context.HistoryManager, calls };
}

function findButton(content, className) {
  if (content.className && content.className.split(" ").includes(className)) return content;
  for (const child of content.children || []) {
    const found = findButton(child, className);
    if (found) return found;
  }
  return null;
}

test("restart follow-up: asks until the outcome is known and shows only a failure", async () => {
  const failed = { pending: false, outcome: "failed", outcomeText: "Xray не запущен: service did not restart" };
  const cases = [
    ["worked after a wait", [{ pending: true, outcome: "" }, { pending: false, outcome: "worked" }], 2, null],
    ["unknown (the panel was restarted)", [{ pending: false, outcome: "" }], 1, null],
    ["failed, nothing to offer", [failed], 1, ["result", "Сохранение", failed.outcomeText, false]],
    ["failed, put back by the panel", [{ ...failed, autoRestored: { id: 4, time: 0, success: true, message: "Xray запущен" } }], 1,
      ["result", "Сохранение", null, true]],
  ];
  for (const [name, answers, asked, dialog] of cases) {
    const { manager, calls } = followPage(answers.slice());
    await manager.followRestart(7, "Сохранение", undefined);
    assert.deepEqual(calls.get, Array(asked).fill("/history/outcome?id=7"), name);
    if (dialog === null) {
      assert.deepEqual(calls.dialogs, [], name);
      continue;
    }
    assert.equal(calls.dialogs.length, 1, name);
    const [kind, title, text, ok] = calls.dialogs[0];
    assert.deepEqual([kind, title, ok], [dialog[0], dialog[1], dialog[3]], name);
    if (dialog[2] !== null) assert.equal(text, dialog[2], name);
    else assert.match(text, /Последняя рабочая версия #4 от .* возвращена автоматически, потому что служба не запустилась с новой\. Xray запущен/, name);
  }
});

test("restart follow-up: a failure offers the last working version, restored once by a click", async () => {
  const { manager, calls } = followPage([
    { pending: false, outcome: "failed", outcomeText: "Xray не запущен: x", lastWorking: { id: 3, time: 0 } },
    { pending: false, outcome: "worked" },
  ]);
  let reloaded = 0;
  await manager.followRestart(9, "Удаление интерфейса", async () => { reloaded++; });
  assert.equal(calls.dialogs.length, 1);
  const [kind, title, content] = calls.dialogs[0];
  assert.deepEqual([kind, title], ["show", "Удаление интерфейса"]);
  assert.match(content.text, /Xray не запущен: x/);
  assert.match(content.text, /Версия #3 от /);
  const back = findButton(content, "history-last-working");
  assert.equal(back.textContent, "Вернуть последнюю рабочую версию");
  back.listeners.click();
  await new Promise((resolve) => setImmediate(resolve));
  assert.deepEqual(JSON.parse(JSON.stringify(calls.post)), [["/history/restore", { id: 3 }, { retry: false }]]);
  assert.equal(reloaded, 1);
});

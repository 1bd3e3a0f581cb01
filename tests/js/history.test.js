// The change view of the history block: what a revision changed against the one before.
"use strict";

const test = require("node:test");
const assert = require("node:assert/strict");
const { loadPage } = require("./support/page");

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
    ["daemon", { settings: "a=1\nb=2" }, { settings: "a=1\nb=3" }, "settings:\n  + b=3\n  − b=2"],
    ["xray:p", { document: "<b>x</b>" }, { document: "<b>y</b>" }, "document:\n  + <b>y</b>\n  − <b>x</b>"],
  ];
  for (const [area, before, after, expected] of cases) {
    assert.equal(changeText(area, before, after), expected, JSON.stringify([area, before, after]));
  }
});

// The shared list picker, exercised through a small picker of fruit.
"use strict";

const test = require("node:test");
const assert = require("node:assert/strict");
const { loadDashboard, local } = require("./support/dashboard");
const { makeEvent } = require("./support/page");

const FRUIT = [{ id: "apple", name: "Apple" }, { id: "pear", name: "Pear" }, { id: "plum", name: "<b>Plum</b>" }];

function setup({ load = async () => FRUIT } = {}) {
  const p = loadDashboard();
  const { document: doc, window: w } = p;
  // The fruit picker's template, built like the page's picker templates.
  const template = doc.createElement("template");
  template.setAttribute("id", "fruit-template");
  const box = doc.createElement("div");
  box.className = "picker";
  for (const [tag, id] of [["input", "fruit-search"], ["div", "fruit-list"], ["span", "fruit-count"], ["button", "fruit-ok"], ["button", "fruit-cancel"]]) {
    const el = doc.createElement(tag);
    el.setAttribute("id", id);
    box.appendChild(el);
  }
  template.content.appendChild(box);
  doc.body.appendChild(template);
  const confirmed = [];
  let loads = 0;
  const picker = w.createPickerManager({
    stateKey: "pickers.fruit",
    templateId: "fruit-template", listId: "fruit-list", counterId: "fruit-count", searchId: "fruit-search",
    confirmId: "fruit-ok", cancelId: "fruit-cancel",
    title: "Фрукты", loadingText: "Загрузка фруктов...",
    loadItems: () => { loads++; return load(loads); },
    renderItem: (item, selected) => {
      const label = doc.createElement("label");
      const check = doc.createElement("input");
      check.type = "checkbox";
      check.checked = selected;
      label.appendChild(check);
      label.appendChild(doc.createTextNode(item.name));
      return label;
    },
    filterItems: (items, query) => items.filter((i) => i.id.includes(query)),
    getItemId: (item) => item.id,
    onConfirm: (ids, items) => confirmed.push({ ids: local(ids), count: items.length }),
  });
  const byId = (id) => doc.getElementById(id);
  const shownIds = () => byId("fruit-list").children.map((c) => c.getAttribute("data-picker-id"));
  const tick = (id, on = true) => {
    const item = byId("fruit-list").children.find((c) => c.getAttribute("data-picker-id") === id);
    const check = item.querySelector("input");
    check.checked = on;
    check.dispatchEvent(makeEvent("change", { target: check }));
  };
  return { p, w, doc, picker, confirmed, byId, shownIds, tick, loads: () => loads };
}

test("picker: no target, loading, ticking, filtering, confirming, reopening", async () => {
  const t = setup();
  const { p, w, picker, byId } = t;
  assert.equal(picker.show(), false);
  assert.equal(p.modal().title, "Ошибка");
  assert.equal(p.modal().text, "Выберите или создайте политику перед загрузкой данных.");

  w.StateManager.set("activePolicy", "VPN");
  assert.equal(picker.show(), true);
  assert.equal(p.modal().title, "Фрукты");
  assert.ok(p.modal().className.includes("modal-form"));
  assert.equal(t.loads(), 0, "loading starts after the controls are wired");
  await p.clock.advance(100);
  assert.equal(t.loads(), 1);
  assert.deepEqual(t.shownIds(), ["apple", "pear", "plum"]);
  assert.equal(byId("fruit-list").children[2].textContent, "<b>Plum</b>", "item text is the renderer's");
  assert.equal(p.document.activeElement, byId("fruit-search"));

  t.tick("pear");
  t.tick("plum");
  t.tick("plum", false);
  assert.equal(byId("fruit-count").textContent, "1");
  assert.deepEqual(local(w.StateManager.get("pickers.fruit.selected")), ["pear"]);

  // Filtering waits for the typing to pause and keeps the selection.
  byId("fruit-search").value = "p";
  byId("fruit-search").dispatchEvent(makeEvent("input"));
  await p.clock.advance(299);
  assert.equal(t.shownIds().length, 3);
  await p.clock.advance(1);
  assert.deepEqual(t.shownIds(), ["apple", "pear", "plum"].filter((id) => id.includes("p")));
  byId("fruit-search").value = "lu";
  byId("fruit-search").dispatchEvent(makeEvent("input"));
  await p.clock.advance(300);
  assert.deepEqual(t.shownIds(), ["plum"]);
  byId("fruit-search").value = "zzz";
  byId("fruit-search").dispatchEvent(makeEvent("input"));
  await p.clock.advance(300);
  assert.equal(byId("fruit-list").textContent, "Ничего не найдено");
  byId("fruit-search").value = "";
  byId("fruit-search").dispatchEvent(makeEvent("input"));
  await p.clock.advance(300);
  assert.equal(byId("fruit-list").children[1].querySelector("input").checked, true, "pear stays ticked");

  // Enter confirms with the selection and every loaded item.
  byId("fruit-search").dispatchEvent(makeEvent("keydown", { key: "Enter" }));
  assert.deepEqual(t.confirmed, [{ ids: ["pear"], count: 3 }]);

  // Reopening starts empty and loads again; confirming nothing is refused.
  picker.show();
  await p.clock.advance(100);
  assert.equal(t.loads(), 2);
  assert.equal(byId("fruit-count").textContent, "0");
  byId("fruit-search").value = "typed";
  byId("fruit-ok").click();
  assert.equal(p.modal().text, "Выберите хотя бы один элемент.");
  assert.equal(t.confirmed.length, 1);
  // Closing the error returns to the same picker, search text and list kept.
  p.modal().button.click();
  assert.equal(p.modal().open, true);
  assert.equal(byId("fruit-search").value, "typed");
  assert.ok(byId("fruit-list").children.length > 0);

  // Escape in the search box and the cancel button close the dialog.
  picker.show();
  await p.clock.advance(100);
  byId("fruit-search").dispatchEvent(makeEvent("keydown", { key: "Escape" }));
  assert.equal(p.modal().open, false);
  picker.show();
  await p.clock.advance(100);
  byId("fruit-cancel").click();
  assert.equal(p.modal().open, false);
});

test("picker: a failed load shows its message and a retry; a closed picker ignores late answers", async () => {
  let fail = true;
  const t = setup({ load: async () => { if (fail) throw new Error("HTTP 502 <i>"); return FRUIT; } });
  const { p, w, picker, byId } = t;
  w.StateManager.set("activePolicy", "VPN");
  picker.show();
  await p.clock.advance(100);
  const list = byId("fruit-list");
  assert.ok(list.textContent.startsWith("HTTP 502 <i>"));
  const retry = list.querySelector(".picker-retry");
  assert.equal(retry.textContent, "Повторить попытку");
  fail = false;
  retry.click();
  await p.clock.advance(0);
  assert.deepEqual(t.shownIds(), ["apple", "pear", "plum"]);

  // An error without a message falls back to the shared text.
  const bare = setup({ load: async () => { throw {}; } });
  bare.w.StateManager.set("activePolicy", "VPN");
  bare.picker.show();
  await bare.p.clock.advance(100);
  assert.ok(bare.byId("fruit-list").textContent.startsWith("Ошибка загрузки"));

  // Closed before the delay: nothing is wired or loaded.
  const late = setup();
  late.w.StateManager.set("activePolicy", "VPN");
  late.picker.show();
  late.picker.close();
  await late.p.clock.advance(500);
  assert.equal(late.loads(), 0);
});

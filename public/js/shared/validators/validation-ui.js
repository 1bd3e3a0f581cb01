// Dialogs of the save-time check: a plain validation error, the table of malformed ranges, and
// the overlap warning whose items can be struck out before saving. Every name, description and
// list member is inserted as text.
(function (root) {
"use strict";

root.pageScript("ValidationUI", "StateManager ModalManager.appendByFrames TemplateManager DOMHelpers UIHelpers CIDRValidator PerformanceUtils.slices.finish.run");

var CONTINUE_TEXT = "Продолжить сохранение";
var CANCEL_TEXT = "Отмена";
var DELETE_TEXT = "Удалить";

function el(tag, options) { return root.DOMHelpers.create(tag, options); }
function store() { return root.StateManager; }
function modal() { return root.ModalManager; }

function names(values) { return Array.isArray(values) ? values : Array.from(values || []); }
function entriesOf(map) { return map instanceof Map ? Array.from(map.entries()) : Object.keys(map || {}).map(function (k) { return [k, map[k]]; }); }

// The dialog's own button gives way to the buttons of the content.
function showWithOwnButtons(title, content) {
  modal().show({ title: title, content: content, type: "warning", addSpacing: true });
  modal().contentButtonsOnly();
}

function actionButtons(onContinue, onCancel) {
  return el("div", { className: "modal-actions", children: [
    el("button", { className: "btn btn-danger validation-continue-btn", attrs: { type: "button" }, text: CONTINUE_TEXT, on: { click: onContinue } }),
    el("button", { className: "btn btn-secondary validation-cancel-btn", attrs: { type: "button" }, text: CANCEL_TEXT, on: { click: onCancel } })
  ] });
}

function lines(values) {
  return names(values).map(function (v) { return el("div", { className: "validation-value", text: v }); });
}

// --- struck-out items ------------------------------------------------------------------

// key -> {kind, policy, value}; the key is unambiguous whatever the names hold.
var pending = new Map();
var itemNodes = new Map();  // key -> the table's items showing it

function pendingKey(kind, policy, value) { return JSON.stringify([kind, policy, value]); }

function strikeOut(key) {
  var item = itemNodes.get(key);
  if (!item) return;
  pending.set(key, item.what);
  item.nodes.forEach(function (node) {
    node.classList.add("conflict-item--pending");
    var button = node.querySelector("button");
    if (button) button.disabled = true;
  });
}

function conflictItem(kind, policy, value) {
  var shown = String(value).trim();
  var key = pendingKey(kind, policy, shown);
  var node = el("div", { className: "conflict-item", children: [
    el("span", { className: "conflict-value", text: shown }),
    el("button", {
      className: "conflict-delete",
      attrs: { type: "button", title: DELETE_TEXT, "aria-label": DELETE_TEXT },
      children: [el("img", { attrs: { src: "/assets/sprite/delete.svg", alt: DELETE_TEXT, width: 14, height: 14 } })],
      on: { click: function () { strikeOut(key); } }
    })
  ] });
  if (!itemNodes.has(key)) itemNodes.set(key, { what: { kind: kind, policy: policy, value: shown }, nodes: [] });
  itemNodes.get(key).nodes.push(node);
  return node;
}

function removeFromDomains(entries, value) {
  var out = [];
  (entries || []).forEach(function (entry) {
    var items = String(entry.domains || "").split(",");
    var kept = items.filter(function (item) { return item.trim() !== value; });
    if (kept.length === items.length) out.push(entry);
    else if (kept.some(function (item) { return item.trim() !== ""; })) out.push(Object.assign({}, entry, { domains: kept.join(",") }));
  });
  return out;
}

function removeFromSets(sets, value) {
  var out = [];
  (sets || []).forEach(function (set) {
    var members = Array.isArray(set.cidrs) ? set.cidrs : [];
    var kept = members.filter(function (member) { return String(member).trim() !== value; });
    if (kept.length === members.length) out.push(set);
    else if (kept.length > 0) out.push(Object.assign({}, set, { cidrs: kept }));
  });
  return out;
}

// Takes the struck-out items out of the page state; entries and sets left empty go too.
// `reload(policy)` shows the open policy again from the page state.
function applyPendingDeletions(reload) {
  if (pending.size === 0) return false;
  var domains = Object.assign({}, store().get("data.domains") || {});
  var cidrs = Object.assign({}, store().get("data.cidrs") || {});
  pending.forEach(function (what) {
    if (what.kind === "domain" && domains[what.policy]) domains[what.policy] = removeFromDomains(domains[what.policy], what.value);
    if (what.kind === "cidr" && cidrs[what.policy]) cidrs[what.policy] = removeFromSets(cidrs[what.policy], what.value);
  });
  store().set("data.domains", domains);
  store().set("data.cidrs", cidrs);
  var open = store().get("activePolicy");
  if (open !== null && open !== undefined) reload(open);
  pending.clear();
  return true;
}

// --- tables ------------------------------------------------------------------------------

function headerRow(columns) {
  return el("tr", { children: columns.map(function (c) { return el("th", { text: c }); }) });
}

function sectionRow(title, width, className) {
  return el("tr", { className: className, children: [el("td", { attrs: { colspan: width }, text: title })] });
}

function generateCIDRErrorTable(list) {
  var body = el("tbody");
  (list || []).forEach(function (row) {
    body.appendChild(el("tr", { children: [
      el("td", { text: row.policy }),
      el("td", { text: row.description }),
      el("td", { className: "validation-values", children: lines(row.invalidCIDRs) })
    ] }));
  });
  return el("table", { className: "validation-table", children: [
    el("thead", { children: [headerRow(["Политика", "Описание набора", "Невалидные CIDR"])] }), body
  ] });
}

function policyColumns(domainConflicts, cidrConflicts) {
  var order = [];
  [domainConflicts, cidrConflicts].forEach(function (map) {
    root.UIHelpers.extractPoliciesFromConflictMap(map || new Map()).forEach(function (p) {
      if (order.indexOf(p) < 0) order.push(p);
    });
  });
  return order;
}

function conflictRow(columns, kind, cells) {
  return el("tr", { className: "conflict-row", children: columns.map(function (policy) {
    var values = cells.get(policy);
    return el("td", { children: values ? names(values).map(function (v) { return conflictItem(kind, policy, v); }) : [] });
  }) });
}

function overlaps(a, b) {
  var v = root.CIDRValidator;
  return a === b || v.checkInclusion(a, b) || v.checkInclusion(b, a);
}

// One row per two ranges that meet, merged when the same two ranges meet in other policies.
// Only ranges that really meet are paired: pairing every member of one side with every
// member of the other would list unrelated ranges and can grow to millions of rows.
// A range of one policy against those of another at a time.
function* rangeRows(cidrConflicts) {
  var rows = new Map();
  function pair(policy1, r1, policy2, r2) {
    if (!overlaps(String(r1).trim(), String(r2).trim())) return;
    var key = JSON.stringify([r1, r2].sort());
    if (!rows.has(key)) rows.set(key, new Map());
    var cells = rows.get(key);
    [[policy1, r1], [policy2, r2]].forEach(function (cell) {
      if (!cells.has(cell[0])) cells.set(cell[0], []);
      if (cells.get(cell[0]).indexOf(cell[1]) < 0) cells.get(cell[0]).push(cell[1]);
    });
  }
  var groups = entriesOf(cidrConflicts);
  for (var g = 0; g < groups.length; g++) {
    var byPolicy = entriesOf(groups[g][1]);
    for (var i = 0; i < byPolicy.length; i++) {
      for (var j = i + 1; j < byPolicy.length; j++) {
        var first = names(byPolicy[i][1]);
        var second = names(byPolicy[j][1]);
        for (var a = 0; a < first.length; a++) {
          for (var b = 0; b < second.length; b++) pair(byPolicy[i][0], first[a], byPolicy[j][0], second[b]);
          yield;
        }
      }
    }
  }
  return Array.from(rows.values());
}

// The table a row at a time: the overlaps of big lists can run to thousands of rows. Gives
// the table with an empty body and the body's rows, to be put in as the caller sees fit.
function* combinedTableWork(domainConflicts, cidrConflicts) {
  itemNodes.clear();
  var columns = policyColumns(domainConflicts, cidrConflicts);
  var rows = [];
  var domainRows = entriesOf(domainConflicts);
  if (domainRows.length > 0) {
    rows.push(sectionRow("Домены:", columns.length, "conflict-section"));
    for (var d = 0; d < domainRows.length; d++) {
      rows.push(conflictRow(columns, "domain", new Map(entriesOf(domainRows[d][1]))));
      yield;
    }
  }
  var cidrRows = yield* rangeRows(cidrConflicts);
  if (cidrRows.length > 0) {
    if (domainRows.length > 0) rows.push(sectionRow("", columns.length, "conflict-gap"));
    rows.push(sectionRow("CIDR:", columns.length, "conflict-section"));
    for (var c = 0; c < cidrRows.length; c++) {
      rows.push(conflictRow(columns, "cidr", cidrRows[c]));
      yield;
    }
  }
  var body = el("tbody");
  var table = el("table", { className: "validation-table conflict-table", children: [
    el("thead", { children: [headerRow(columns)] }), body
  ] });
  return { table: table, body: body, rows: rows };
}

function fillBody(built, from, to) {
  built.rows.slice(from, to).forEach(function (row) { built.body.appendChild(row); });
}

function generateCombinedConflictTable(domainConflicts, cidrConflicts) {
  var built = root.PerformanceUtils.finish(combinedTableWork(domainConflicts, cidrConflicts));
  fillBody(built, 0, built.rows.length);
  return built.table;
}

// The dialog opens with a screenful of rows or more; the rest follow a few per frame, as
// many as the browser lays out in a short while (ModalManager.appendByFrames).
var FIRST_ROWS = 50;
var NEXT_ROWS = 40;

// --- dialogs -----------------------------------------------------------------------------

var ValidationUI = {
  showError: function (error) {
    var message = error && error.message !== undefined ? error.message : error;
    modal().error("Ошибка валидации", String(message === undefined || message === null ? "" : message));
  },

  // `after`, from the caller: save(), which saves without the check (the user has seen the
  // warning), and reload(policy) of the open policy's view.
  showCIDRError: function (list, after) {
    var box = el("div", { className: "validation-warning", children: [
      el("p", { className: "validation-text", text: "Обнаружены невалидные CIDR записи. Проверьте формат." }),
      el("div", { className: "validation-table-container", children: [generateCIDRErrorTable(list)] }),
      actionButtons(function () {
        modal().close();
        after.save();
      }, function () { modal().close(); })
    ] });
    showWithOwnButtons("Ошибка валидации CIDR", box);
  },

  // Built in `slices` when given (the save-time check's), else at once; shown when built,
  // and settled when its rows are all in.
  showCombinedConflicts: async function (domainConflicts, cidrConflicts, after, slices) {
    pending.clear();
    var build = combinedTableWork(domainConflicts, cidrConflicts);
    var built = slices ? await root.PerformanceUtils.run(build, slices) : root.PerformanceUtils.finish(build);
    if (slices && slices.due()) await slices.pause();  // the last rows may have used up the slice
    fillBody(built, 0, FIRST_ROWS);
    var form = root.TemplateManager.validationWarning(built.table);
    if (!form) return;
    var go = form.querySelector(".validation-continue-btn");
    var stop = form.querySelector(".validation-cancel-btn");
    if (go) {
      go.addEventListener("click", function () {
        applyPendingDeletions(after.reload);
        modal().close();
        after.save();
      });
    }
    if (stop) {
      stop.addEventListener("click", function () {
        pending.clear();
        modal().close();
      });
    }
    showWithOwnButtons("Предупреждение о пересечении", form);
    await modal().appendByFrames(built.body, built.rows.slice(FIRST_ROWS), NEXT_ROWS);
  },

  generateCIDRErrorTable: generateCIDRErrorTable,
  generateCombinedConflictTable: generateCombinedConflictTable,
  applyPendingDeletions: applyPendingDeletions,
  pendingDeletions: function () { return Array.from(pending.values()); }
};

root.ValidationUI = ValidationUI;
})(this);

// The "История изменений" block of the settings section: the panel's recorded changes,
// newest first, each with what it changed and a way to put it back. Everything shown
// comes from files and is set as text.
(function (root) {
"use strict";

root.pageScript("HistoryManager", "APIClient ModalManager Toast");

var PAGE = 20;
var AREAS = [
  ["", "Все"], ["lists", "Списки"], ["daemon", "Настройки Zelvora"], ["xray", "Конфигурации Xray"],
  ["routing", "Маршрутизация Xray"], ["panel", "Настройки панели"]
];
var OUTCOMES = { worked: "работает", failed: "ошибка запуска" };

var state = { area: "", offset: 0, total: 0, busy: false };

function api() { return root.APIClient; }
function doc() { return root.document; }

function el(tag, className, text) {
  var node = doc().createElement(tag);
  if (className) node.className = className;
  if (text !== undefined && text !== null) node.textContent = String(text);
  return node;
}

function areaName(area) {
  if (area.indexOf("xray:") === 0) return "Xray: " + area.slice(5);
  for (var i = 0; i < AREAS.length; i++) if (AREAS[i][0] === area) return AREAS[i][1];
  return area;
}

function timeText(seconds) {
  var d = new Date(seconds * 1000);
  function two(n) { return (n < 10 ? "0" : "") + n; }
  return two(d.getDate()) + "." + two(d.getMonth() + 1) + "." + d.getFullYear() + " " +
    two(d.getHours()) + ":" + two(d.getMinutes()) + ":" + two(d.getSeconds());
}

function causeText(cause) {
  if (cause === "initial") return "исходное состояние";
  if (cause.indexOf("restore of #") === 0) return "возврат версии #" + cause.slice(12);
  return cause;
}

// Items per target of the two list files: "target\u0000item" keys with their counts.
// `domainLines`: the domain file's lines (those both revisions hold may be left out).
function listItems(domainLines, cidrText) {
  var items = new Map();
  function add(key) { items.set(key, (items.get(key) || 0) + 1); }
  domainLines.forEach(function (raw) {
    var line = raw.trim();
    if (line === "" || line.indexOf("##") === 0) return;
    if (line.charAt(0) === "#") line = line.slice(1);
    var slash = line.lastIndexOf("/");
    if (slash < 0) return;
    var target = line.slice(slash + 1).trim();
    if (target === "") return;
    line.slice(0, slash).split(",").forEach(function (item) {
      item = item.trim();
      if (item !== "") add(target + "\u0000домен " + item);
    });
  });
  var target = null;
  String(cidrText || "").split("\n").forEach(function (raw) {
    var line = raw.trim();
    if (line === "") return;
    if (line.indexOf("##") === 0) target = null;
    else if (line.charAt(0) === "/") target = line.slice(1);
    else if (line.indexOf("#/") === 0) target = line.slice(2);
    else if (target !== null) add(target + "\u0000диапазон " + line);
  });
  return items;
}

function lineItems(files) {
  var items = new Map();
  Object.keys(files).sort().forEach(function (name) {
    String(files[name]).split("\n").forEach(function (raw) {
      var line = raw.trim();
      if (line === "") return;
      var key = name + "\u0000" + line;
      items.set(key, (items.get(key) || 0) + 1);
    });
  });
  return items;
}

// The lines of `a` and of `b` that the other does not hold, counting repeats.
function unmatchedLines(a, b) {
  var left = new Map();
  a.forEach(function (line) { left.set(line, (left.get(line) || 0) + 1); });
  var onlyB = b.filter(function (line) {
    var n = left.get(line) || 0;
    if (n > 0) left.set(line, n - 1);
    return n === 0;
  });
  var onlyA = a.filter(function (line) {
    var n = left.get(line) || 0;
    if (n > 0) left.set(line, n - 1);
    return n > 0;
  });
  return [onlyA, onlyB];
}

function domainLines(files) {
  return String(files.domains || "").split("\n").map(function (line) { return line.trim(); });
}

// "+ item" and "- item" lines grouped by target (lists) or file (the rest).
function changeText(area, before, after) {
  var old, now;
  if (area === "lists") {
    // A domain line names its own target, so lines both revisions hold add and remove the
    // same items: left out, a save of 50,000 domains compares only the lines it changed.
    // Range lines take their target from the lines above them and are compared whole.
    var lines = unmatchedLines(domainLines(before), domainLines(after));
    old = listItems(lines[0], before.cidr);
    now = listItems(lines[1], after.cidr);
  } else {
    old = lineItems(before);
    now = lineItems(after);
  }
  var groups = new Map();
  function note(key, sign, count) {
    var cut = key.indexOf("\u0000");
    var group = key.slice(0, cut);
    if (!groups.has(group)) groups.set(group, []);
    for (var i = 0; i < count; i++) groups.get(group).push(sign + " " + key.slice(cut + 1));
  }
  now.forEach(function (n, key) { var o = old.get(key) || 0; if (n > o) note(key, "+", n - o); });
  old.forEach(function (o, key) { var n = now.get(key) || 0; if (o > n) note(key, "−", o - n); });
  if (groups.size === 0) return "Без изменений";
  var out = [];
  Array.from(groups.keys()).sort().forEach(function (group) {
    out.push(group + ":");
    groups.get(group).forEach(function (line) { out.push("  " + line); });
  });
  return out.join("\n");
}

async function showChanges(revision) {
  var reply;
  try {
    reply = await api().get("/history/" + revision.id);
  } catch (err) {
    root.ModalManager.error("Изменения", "Не удалось загрузить версию");
    return;
  }
  if (!reply) return;
  if (!reply.usable) {
    root.ModalManager.error("Изменения", "Версия повреждена: " + (reply.error || ""));
    return;
  }
  var pre = el("pre", "history-changes", changeText(revision.area, reply.previousFiles || {}, reply.files || {}));
  root.ModalManager.show({ title: "Изменения #" + revision.id + " (" + areaName(revision.area) + ")", content: pre });
}

// Puts revision `id` back (sent once: a restore restarts services and must not run
// twice), shows the outcome, then runs `after` (the lists are read again, say).
async function restoreNow(id, title, after) {
  root.ModalManager.loading(title, "Восстановление...");
  var reply = null;
  try {
    reply = await api().post("/history/restore", { id: id }, { retry: false });
  } catch (err) {
    reply = { success: false, message: "Не удалось вернуть версию" };
  }
  if (!reply) return;
  var text = String(reply.message || "");
  if (reply.details) text += "\n" + reply.details;
  if (reply.historyError) text += "\n" + reply.historyError;
  if (typeof after === "function") await after();
  showResult(title, text, !!reply.success, reply, after);
  load();
  if (reply.success) followRestart(reply.restartRevision, title, after);
}

var FOLLOW_INTERVAL = 1000;
var FOLLOW_TRIES = 180;  // two restarts of up to a minute each, with the document's test

// An Xray change restarts Xray after its reply, so how that went is asked for by the
// change's revision; a failure is shown like a failed save: the last working version
// offered, or what the panel put back by itself.
async function followRestart(id, title, after) {
  if (typeof id !== "number") return;
  for (var i = 0; i < FOLLOW_TRIES; i++) {
    await new Promise(function (resolve) { root.setTimeout(resolve, FOLLOW_INTERVAL); });
    var reply = null;
    try {
      reply = await api().get("/history/outcome?id=" + id);
    } catch (err) {
      return;
    }
    if (!reply) return;
    if (reply.pending === true) continue;
    if (reply.outcome === "failed") showResult(title, String(reply.outcomeText || ""), false, reply, after);
    return;
  }
}

function restore(revision) {
  var what = areaName(revision.area);
  var message = "Текущее содержимое «" + what + "» будет заменено версией #" + revision.id + " от " +
    timeText(revision.time) + ".";
  root.ModalManager.confirm("Вернуть версию", message, function () { restoreNow(revision.id, "Вернуть версию"); });
}

// The outcome of a change. After a failed restart the reply names the newest revision of
// the area that worked: offered in one click, or already put back by the panel itself.
function showResult(title, text, ok, reply, after) {
  var auto = reply && reply.autoRestored;
  if (auto && typeof auto.id === "number") {
    text += "\n\nПоследняя рабочая версия #" + auto.id + " от " + timeText(auto.time) +
      " возвращена автоматически, потому что служба не запустилась с новой. " + String(auto.message || "");
    root.ModalManager.result(title, text, !!auto.success, false);
    if (typeof after === "function") after();
    load();
    return;
  }
  var last = reply && reply.lastWorking;
  if (ok || !last || typeof last.id !== "number") {
    root.ModalManager.result(title, text, ok, false);
    return;
  }
  var box = el("div", "history-failed-restart");
  box.appendChild(el("p", null, text));
  var actions = el("div", "modal-actions");
  var back = el("button", "btn btn-primary history-last-working", "Вернуть последнюю рабочую версию");
  back.type = "button";
  back.addEventListener("click", function () { restoreNow(last.id, title, after); });
  actions.appendChild(back);
  var close = el("button", "btn btn-secondary modal-cancel-btn", "Закрыть");
  close.type = "button";
  close.addEventListener("click", function () { root.ModalManager.close(); });
  actions.appendChild(close);
  box.appendChild(el("p", "history-last-working-time", "Версия #" + last.id + " от " + timeText(last.time)));
  box.appendChild(actions);
  root.ModalManager.show({ title: title, content: box, type: "error" });
  root.ModalManager.contentButtonsOnly();
}

function row(revision) {
  var item = el("li", "history-row");
  var head = el("div", "history-head");
  head.appendChild(el("span", "history-time", timeText(revision.time)));
  head.appendChild(el("span", "history-area", areaName(revision.area)));
  head.appendChild(el("span", "history-cause", causeText(revision.cause)));
  if (OUTCOMES[revision.outcome]) {
    var outcome = el("span", "history-outcome history-" + revision.outcome, OUTCOMES[revision.outcome]);
    if (revision.outcomeText) outcome.title = revision.outcomeText;
    head.appendChild(outcome);
  }
  if (!revision.usable) head.appendChild(el("span", "history-outcome history-failed", "повреждена"));
  item.appendChild(head);
  item.appendChild(el("div", "history-summary", revision.summary));
  var actions = el("div", "button-row");
  var changes = el("button", "btn btn-secondary btn-small history-changes-button", "Изменения");
  changes.type = "button";
  changes.addEventListener("click", function () { showChanges(revision); });
  actions.appendChild(changes);
  if (revision.usable && !revision.deleted) {
    var back = el("button", "btn btn-primary btn-small history-restore-button", "Вернуть");
    back.type = "button";
    back.addEventListener("click", function () { restore(revision); });
    actions.appendChild(back);
  }
  item.appendChild(actions);
  return item;
}

async function load() {
  var list = doc().getElementById("history-list");
  if (!list || state.busy) return;
  state.busy = true;
  try {
    var query = "?limit=" + PAGE + "&offset=" + state.offset + (state.area ? "&area=" + encodeURIComponent(state.area) : "");
    var reply = await api().get("/history" + query);
    if (!reply) return;
    state.total = reply.total;
    list.textContent = "";
    reply.revisions.forEach(function (revision) { list.appendChild(row(revision)); });
    if (reply.revisions.length === 0) list.appendChild(el("li", "history-empty", "Изменений пока нет"));
    var pages = Math.max(1, Math.ceil(state.total / PAGE));
    doc().getElementById("history-page").textContent = (Math.floor(state.offset / PAGE) + 1) + " / " + pages;
    doc().getElementById("history-prev").disabled = state.offset === 0;
    doc().getElementById("history-next").disabled = state.offset + PAGE >= state.total;
  } catch (err) {
    list.textContent = "";
    list.appendChild(el("li", "history-empty", "Не удалось загрузить историю"));
  } finally {
    state.busy = false;
  }
}

// The panel setting of the automatic restore after a failed restart.
async function loadAutoRestore() {
  var box = doc().getElementById("history-auto-restore");
  if (!box) return;
  var reply = null;
  try {
    reply = await api().getZvWebConfig();
  } catch (err) {
    reply = null;
  }
  if (reply && reply.success === true && reply.config) box.checked = reply.config.restoreLastWorking === true;
}

async function saveAutoRestore(box) {
  var wanted = box.checked;
  var reply = null;
  try {
    var current = await api().getZvWebConfig();
    if (current && current.success === true && current.config) {
      reply = await api().saveZvWebConfig(Object.assign({}, current.config, { restoreLastWorking: wanted }));
    }
  } catch (err) {
    reply = null;
  }
  if (reply && reply.success === true) {
    root.Toast.success(wanted ? "Последняя рабочая версия будет возвращаться автоматически"
      : "Последняя рабочая версия будет предлагаться", 2000);
    return;
  }
  box.checked = !wanted;
  root.Toast.error(reply && reply.message ? String(reply.message) : "Ошибка сохранения", 3000);
}

function init() {
  var filter = doc().getElementById("history-area");
  if (!filter) return;
  var auto = doc().getElementById("history-auto-restore");
  if (auto) auto.addEventListener("change", function () { saveAutoRestore(auto); });
  AREAS.forEach(function (pair) {
    var option = el("option", null, pair[1]);
    option.value = pair[0];
    filter.appendChild(option);
  });
  filter.addEventListener("change", function () { state.area = filter.value; state.offset = 0; load(); });
  doc().getElementById("history-prev").addEventListener("click", function () {
    state.offset = Math.max(0, state.offset - PAGE);
    load();
  });
  doc().getElementById("history-next").addEventListener("click", function () {
    state.offset += PAGE;
    load();
  });
  doc().getElementById("history-refresh").addEventListener("click", function () { load(); });
  // Read when the settings section is opened, not with every page load.
  var nav = doc().querySelector('[data-target="settings-content"]');
  if (nav) nav.addEventListener("click", function () { load(); loadAutoRestore(); });
  var section = doc().getElementById("settings-content");
  if (section && !section.hidden) {
    load();
    loadAutoRestore();
  }
}

root.HistoryManager = {
  init: init, load: load, changeText: changeText, restoreNow: restoreNow, showResult: showResult, followRestart: followRestart
};
})(this);

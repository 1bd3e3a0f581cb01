// The part of an interface tile made from subscriptions: where the servers come from, how
// many the document has, the last refresh, the refresh button and the schedule. Hosts and
// outcomes come from the router and the subscription: text only.
(function (root) {
"use strict";

root.pageScript("SubscriptionTiles", "APIClient.guarded APIClient.refreshSubscription APIClient.getSubscriptions APIClient.setSubscriptionSchedule DOMHelpers.create ModalManager.confirm Toast.error");

var SCHEDULES = [[0, "Не обновлять"], [6, "Каждые 6 ч"], [12, "Каждые 12 ч"], [24, "Каждые 24 ч"]];
var UNCHANGED = "без изменений";
var REFRESH = "Обновить";
var RUNNING = "Обновление…";
var TITLE = "Обновление из подписки";

function api() { return root.APIClient; }
function h(tag, options) { return root.DOMHelpers.create(tag, options); }

// A reply of the panel, or {success: false, message} for a failure; null when the API
// client has already told the user (session or server dialog).
function ask(fn) {
  return api().guarded(fn, null, function (err) {
    return { success: false, message: err && err.message !== undefined ? String(err.message) : String(err) };
  });
}

// "3 ч назад" for Unix seconds `time` seen at `now` (ms); a router clock ahead of the
// browser's reads as "только что".
function ago(time, now) {
  var s = Math.max(0, Math.floor(now / 1000) - time);
  if (s < 60) return "только что";
  if (s < 3600) return Math.floor(s / 60) + " мин назад";
  if (s < 86400) return Math.floor(s / 3600) + " ч назад";
  return Math.floor(s / 86400) + " д назад";
}

// The last refresh as the tile says it: when, and what came of it ("" after a change).
function lastRefresh(last, now) {
  if (!last || !(last.time > 0)) return { when: "не обновлялось", outcome: "", failed: false };
  var failed = last.failed === true;
  var outcome = typeof last.outcome === "string" ? last.outcome : "";
  return { when: (failed ? "" : "обновлено ") + ago(last.time, now),
    outcome: failed || outcome === UNCHANGED ? outcome : "", failed: failed };
}

function hostsOf(entry) {
  var hosts = [];
  (Array.isArray(entry.hosts) ? entry.hosts : []).forEach(function (host) {
    if (typeof host === "string" && hosts.indexOf(host) < 0) hosts.push(host);
  });
  return hosts.join(", ");
}

// entry: one item of /proxy/subscriptions. changed(name) runs after a refresh rewrote the
// document.
function Source(entry, changed) {
  var self = this;
  this.name = entry.name;
  this.changed = changed;
  this.hours = 0;
  this.saving = Promise.resolve();
  this.host = h("p", { className: "proxy-tile-host" });
  this.count = h("p", { className: "proxy-tile-count" });
  this.when = h("span", { className: "proxy-tile-refreshed" });
  this.outcome = h("span", { className: "proxy-tile-outcome" });
  this.button = h("button", { className: "btn btn-outline proxy-tile-update", text: REFRESH,
    attrs: { type: "button" }, on: { click: function () { self.refresh(false); } } });
  this.schedule = h("select", { className: "proxy-tile-schedule", attrs: { "aria-label": "Автообновление" },
    on: { change: function () { self.choose(); } },
    children: SCHEDULES.map(function (s) { return h("option", { attrs: { value: s[0] }, text: s[1] }); }) });
  this.node = h("div", { className: "proxy-tile-source", children: [this.host, this.count,
    h("p", { className: "proxy-tile-last", attrs: { "aria-live": "polite" }, children: [this.when, this.outcome] }),
    h("div", { className: "proxy-tile-actions", children: [this.button, this.schedule] })] });
  this.show(entry);
}

Source.prototype.show = function (entry) {
  var hosts = hostsOf(entry);
  this.host.textContent = hosts;
  this.host.setAttribute("title", hosts);
  this.count.textContent = "Серверов: " + (typeof entry.servers === "number" ? entry.servers : 0);
  this.showLast(entry.last);
  this.hours = typeof entry.schedule === "number" ? entry.schedule : 0;
  this.schedule.value = String(this.hours);
};

Source.prototype.showLast = function (last) {
  var said = lastRefresh(last, Date.now());
  this.when.textContent = said.when;
  this.outcome.textContent = said.outcome;
  this.outcome.classList.toggle("is-failed", said.failed);
};

// One request at a time, sent once; the button says it runs. `force` overwrites hand edits.
Source.prototype.refresh = async function (force) {
  if (this.button.disabled) return;
  var self = this;
  this.button.disabled = true;
  this.button.textContent = RUNNING;
  this.button.setAttribute("aria-busy", "true");
  var reply;
  try {
    reply = await ask(function () { return api().refreshSubscription(self.name, force); });
  } finally {
    this.button.disabled = false;
    this.button.textContent = REFRESH;
    this.button.removeAttribute("aria-busy");
  }
  if (!reply) return;
  var message = typeof reply.message === "string" ? reply.message : "";
  this.showLast({ time: Math.floor(Date.now() / 1000), outcome: message, failed: reply.success !== true });
  if (reply.edited === true && !force) {
    root.ModalManager.confirm(TITLE, message + ". Обновить всё равно? Правки в документе будут потеряны.",
      function () { self.refresh(true); });
    return;
  }
  if (reply.changed !== true) return;
  var listing = await ask(function () { return api().getSubscriptions(); });
  var list = listing && Array.isArray(listing.subscriptions) ? listing.subscriptions : [];
  list.forEach(function (entry) { if (entry && entry.name === self.name) self.show(entry); });
  this.changed(this.name);
};

// Choices are stored in the order made; the list stays usable meanwhile (a keyboard user
// steps through it). A refused one puts back the stored choice unless another came since.
Source.prototype.choose = function () {
  var self = this;
  var hours = Number(this.schedule.value);
  this.saving = this.saving.then(async function () {
    var reply = await ask(function () { return api().setSubscriptionSchedule(self.name, hours); });
    if (reply && reply.success === true) {
      self.hours = hours;
      return;
    }
    if (Number(self.schedule.value) === hours) self.schedule.value = String(self.hours);
    if (reply) root.Toast.error("Расписание не сохранено: " + (reply.message || "ошибка"), 4000);
  });
  return this.saving;
};

root.SubscriptionTiles = { Source: Source, lastRefresh: lastRefresh };
})(this);

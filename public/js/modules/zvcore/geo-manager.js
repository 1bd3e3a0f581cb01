// The geo files block of the daemon section: the offered files with their state, the
// update buttons (one update at a time, each sent once) and the daily auto-update controls.
(function (root) {
"use strict";

root.pageScript("GeoManager", "APIClient Toast PerformanceUtils DOMHelpers ZvCoreConfigManager.loadConfig");

var KIB = 1024;
var MIB = 1048576;
var SETTLE_MS = 600;
var DEFAULT_TIME = "03:00";
var ALL_LABEL = "Обновить все";
var BUSY_LABEL = "Обновление...";

// --- pure parts -------------------------------------------------------------------------

function formatSize(bytes) {
  var n = Number(bytes) || 0;
  if (n <= 0) return "";
  if (n < MIB) return (n / KIB).toFixed(1) + " KB";
  return (n / MIB).toFixed(1) + " MB";
}

function signed(n) { return (n < 0 ? "-" : "+") + Math.abs(n); }

// Whole-hour offsets -12..+14 as the zone selector offers them.
function zoneOptions() {
  var out = [];
  for (var n = -12; n <= 14; n++) out.push({ value: n, label: "GMT" + signed(n) });
  return out;
}

function systemTimeText(time, offset) {
  var n = Number(offset);
  return "сейчас " + String(time === undefined || time === null ? "" : time) + " (UTC" + signed(isFinite(n) ? n : 0) + ")";
}

// The record posted back: the one last received with the three controls' values.
function autoUpdateRecord(remembered, enabled, time, zone) {
  return Object.assign({}, remembered, {
    geoAutoUpdate: !!enabled,
    geoUpdateTime: String(time),
    geoUpdateTimezone: parseInt(zone, 10) || 0
  });
}

// --- the page module --------------------------------------------------------------------

function byId(id) { return root.document.getElementById(id); }

function sessionStopped() {
  return root.APIClient.SessionManager.isStopped();
}

var GeoManager = {
  formatSize: formatSize,
  zoneOptions: zoneOptions,
  systemTimeText: systemTimeText,
  autoUpdateRecord: autoUpdateRecord,

  config: { keeneticWebPort: 0, geoAutoUpdate: false, geoUpdateTime: "", geoUpdateTimezone: 0 },
  updating: false,
  scheduleSave: null,
  started: false,

  init: function () {
    if (this.started) return;
    this.started = true;
    var self = this;
    var zone = byId("geo-timezone");
    if (zone && zone.children.length === 0) {
      zoneOptions().forEach(function (o) {
        zone.appendChild(root.DOMHelpers.create("option", { attrs: { value: o.value }, text: o.label }));
      });
      zone.value = "0";
    }
    this.scheduleSave = root.PerformanceUtils.debounce(function () { self.saveAutoUpdate(); }, SETTLE_MS);
    var all = byId("geo-update-all");
    if (all) all.addEventListener("click", function () { self.update(["all"]); });
    var toggle = byId("geo-auto-update");
    if (toggle) {
      toggle.addEventListener("change", function () {
        self.showTimeRow(toggle.checked);
        self.scheduleSave();
      });
    }
    var time = byId("geo-update-time");
    if (time) time.addEventListener("change", function () { self.scheduleSave(); });
    if (zone) zone.addEventListener("change", function () { self.scheduleSave(); });
  },

  // --- file list ---

  showListMessage: function (text) {
    var list = byId("geo-files-list");
    if (!list) return;
    list.textContent = "";
    list.appendChild(root.DOMHelpers.create("div", { className: "geo-files-message", text: text }));
  },

  renderRow: function (file) {
    var D = root.DOMHelpers;
    var self = this;
    var exists = file.exists === true;
    var name = String(file.filename === undefined || file.filename === null ? "" : file.filename);
    var details = [];
    if (exists) {
      if (file.modTime) details.push(String(file.modTime));
      var size = formatSize(file.size);
      if (size) details.push(size);
    }
    var button = D.create("button", { className: "btn btn-outline geo-file-update", text: "Обновить",
      attrs: { type: "button" }, on: { click: function () { self.update([name]); } } });
    button.disabled = this.updating;  // a list drawn during an update keeps it blocked
    return D.create("div", { className: "geo-file-row", data: { file: name }, children: [
      D.create("span", { className: "geo-file-mark " + (exists ? "geo-file-mark--ok" : "geo-file-mark--missing"),
        text: exists ? "✓" : "✕", attrs: { title: exists ? "Файл загружен" : "Файла нет" } }),
      D.create("span", { className: "geo-file-name", text: name }),
      D.create("span", { className: "geo-file-details", text: details.join(" · ") }),
      button
    ] });
  },

  renderFiles: function (files) {
    var list = byId("geo-files-list");
    if (!list) return;
    if (files.length === 0) {
      this.showListMessage("Нет файлов");
      return;
    }
    var self = this;
    list.textContent = "";
    files.forEach(function (file) {
      if (file && typeof file === "object") list.appendChild(self.renderRow(file));
    });
  },

  loadFiles: async function () {
    this.showListMessage("Загрузка...");
    var reply = null;
    try {
      reply = await root.APIClient.getGeoFiles();
    } catch (err) {
      reply = null;
    }
    if (reply && reply.success === true) this.renderFiles(Array.isArray(reply.files) ? reply.files : []);
    else this.showListMessage("Ошибка загрузки данных");
  },

  load: async function () {
    await this.loadFiles();
    await this.loadAutoUpdate();
  },

  // --- updates ---

  setBusy: function (busy) {
    this.updating = busy;
    var all = byId("geo-update-all");
    if (all) {
      all.disabled = busy;
      all.textContent = busy ? BUSY_LABEL : ALL_LABEL;
    }
    Array.from(root.document.querySelectorAll("#geo-files-list .geo-file-update")).forEach(function (b) {
      b.disabled = busy;
    });
  },

  update: async function (files) {
    if (this.updating) return;
    var one = !(files.length === 1 && files[0] === "all");
    this.setBusy(true);
    try {
      var reply = await root.APIClient.updateGeoFiles(files);
      if (!sessionStopped()) this.showResult(reply);
    } catch (err) {
      root.Toast.error(one ? "Ошибка обновления файла" : "Ошибка обновления файлов", 3000);
    } finally {
      this.setBusy(false);
    }
    await this.loadFiles();
  },

  showResult: function (reply) {
    var message = reply && typeof reply.message === "string" && reply.message !== "" ? reply.message : null;
    if (reply && reply.success === true) {
      root.Toast.success(message || "Готово", 3000);
      root.ZvCoreConfigManager.loadConfig();
    } else {
      root.Toast.error(message || "Ошибка обновления", 4000);
    }
  },

  // --- auto-update settings ---

  showTimeRow: function (visible) {
    var row = byId("geo-time-row");
    if (row) row.hidden = !visible;
  },

  loadAutoUpdate: async function () {
    var reply = null;
    try {
      reply = await root.APIClient.getZvWebConfig();
    } catch (err) {
      reply = null;
    }
    if (!reply || reply.success !== true || !reply.config || typeof reply.config !== "object") return;
    var c = reply.config;
    this.config = Object.assign({}, c);
    // The history block saves its own choice; left out here, the panel keeps what it has.
    delete this.config.restoreLastWorking;
    var toggle = byId("geo-auto-update");
    var time = byId("geo-update-time");
    var zone = byId("geo-timezone");
    if (toggle) toggle.checked = c.geoAutoUpdate === true;
    if (time) time.value = typeof c.geoUpdateTime === "string" && c.geoUpdateTime !== "" ? c.geoUpdateTime : DEFAULT_TIME;
    if (zone) zone.value = String(typeof c.geoUpdateTimezone === "number" ? c.geoUpdateTimezone : 0);
    this.showTimeRow(c.geoAutoUpdate === true);
    var now = byId("geo-system-time");
    if (now) now.textContent = systemTimeText(reply.systemTime, reply.systemTzOffset);
  },

  saveAutoUpdate: async function () {
    var toggle = byId("geo-auto-update");
    var time = byId("geo-update-time");
    var zone = byId("geo-timezone");
    var record = autoUpdateRecord(this.config, toggle && toggle.checked, time ? time.value : DEFAULT_TIME, zone ? zone.value : 0);
    var reply;
    try {
      reply = await root.APIClient.saveZvWebConfig(record);
    } catch (err) {
      return false;  // a failed request is not reported
    }
    if (sessionStopped()) return false;
    if (reply && reply.success === true) {
      this.config = record;
      root.Toast.success("Настройки обновления сохранены", 2000);
      return true;
    }
    root.Toast.error(reply && typeof reply.message === "string" && reply.message !== "" ? reply.message : "Ошибка сохранения", 3000);
    return false;
  }
};

root.GeoManager = GeoManager;
})(this);

// The daemon section: the status line with its start/stop button, the DANGER ZONE form over
// the daemon's settings (built from FIELDS), the tile editor of the rule order, and the
// three settings the policies section reads from the page state.
(function (root) {
"use strict";

root.pageScript("ZvCoreConfigManager", "StateManager APIClient AppConstants ModalManager DOMHelpers DescriptionLoader.loadTooltips PolicyManager.buildPolicyButtons", "HistoryManager.showResult");

var ON_RECOMMENDED = [["true", "включить (рекомендуется)"], ["false", "выключить"]];
var ON_DEFAULT = [["true", "включить (по умолчанию)"], ["false", "выключить"]];

// The form in page order. shownWhen: [key of a choice, the value that shows this row].
var FIELDS = [
  { key: "watchlistPath", label: "Список доменов:", kind: "text", fallback: "/opt/etc/Zelvora/domain.conf" },
  { key: "clearIPSet", label: "Очищать ipset при запуске/перезапуске:", kind: "choice", options: ON_RECOMMENDED, fallback: true },
  { key: "ipsetEnableTimeout", label: "Не копить IP-адреса бесконечно:", kind: "choice", options: ON_RECOMMENDED, fallback: true },
  { key: "ipsetTimeout", label: "Время жизни IP-адресов (секунды):", kind: "number", fallback: 21600,
    shownWhen: ["ipsetEnableTimeout", "true"] },
  { key: "CIDR", label: "Добавлять IP-адреса и подсети:", kind: "choice", options: ON_DEFAULT, fallback: true },
  { key: "CIDRfile", label: "Список IP-адресов и подсетей:", kind: "text", fallback: "/opt/etc/Zelvora/ip.list",
    shownWhen: ["CIDR", "true"] },
  { key: "directRouteEnabled", label: "Маршрутизация трафика напрямую на интерфейсы:", kind: "choice", options: ON_DEFAULT, fallback: true },
  { key: "globalRouting", label: "Глобальная маршрутизация:", kind: "choice",
    options: [["false", "выключить (по умолчанию)"], ["true", "включить"]], fallback: false },
  { key: "interfaceFwMarkStart", label: "Начальный fwmark для интерфейсов:", kind: "number", fallback: 12289,
    zeroFallback: true, shownWhen: ["directRouteEnabled", "true"] },
  { key: "interfaceTableStart", label: "Начальный номер таблицы маршрутизации:", kind: "number", fallback: 301,
    zeroFallback: true, shownWhen: ["directRouteEnabled", "true"] },
  { key: "conntrackFlush", label: "Сброс conntrack при добавлении IP:", kind: "choice", options: ON_RECOMMENDED, fallback: true },
  { key: "policyOrder", label: "Порядок правил iptables для политик:", kind: "order" },
  { key: "geoIPFiles", label: "GeoIP файлы:", kind: "paths", placeholder: "/opt/etc/x-ui/bin/geoip.dat" },
  { key: "geoSiteFiles", label: "GeoSite файлы:", kind: "paths", placeholder: "/opt/etc/x-ui/bin/geosite.dat" },
  { key: "autoStart", label: "Запуск Zelvora:", kind: "choice",
    options: [["true", "разрешить (рекомендуется)"], ["false", "запретить"]], fallback: true },
  { key: "log", label: "Логирование:", kind: "choice",
    options: [["off", "выключить (рекомендуется)"], ["console", "в консоль"], ["file", "в файл"]], fallback: "off" },
  { key: "logfile", label: "Лог-файл:", kind: "text", fallback: "/opt/var/log/LOGzvcore.log", shownWhen: ["log", "file"] }
];

var ABSOLUTE = " должен быть абсолютным (начинаться с \"/\")";
var NO_TARGETS = "Нет политик";
var ORDER_HINT = "Перетащите плитку мышью или пальцем, или выберите её и двигайте стрелками ← →";
var ORDER_HINT_ID = "zv-order-hint";

function fieldByKey(key) {
  for (var i = 0; i < FIELDS.length; i++) if (FIELDS[i].key === key) return FIELDS[i];
  return null;
}

function present(value) { return value !== undefined && value !== null; }

// --- pure parts -------------------------------------------------------------------------

// What each control shows for a settings record from the server.
function formValues(config) {
  var c = config && typeof config === "object" ? config : {};
  var out = {};
  FIELDS.forEach(function (f) {
    var v = c[f.key];
    if (f.kind === "text") out[f.key] = present(v) && String(v) !== "" ? String(v) : f.fallback;
    else if (f.kind === "number") out[f.key] = String(present(v) ? v : f.fallback);
    else if (f.key === "log") out[f.key] = v === "console" || v === "file" ? v : "off";
    else if (f.kind === "choice") out[f.key] = String(present(v) ? v === true || v === "true" : f.fallback);
    else if (f.kind === "paths") out[f.key] = Array.isArray(v) ? v.map(function (p) { return String(p); }) : [];
    else if (f.kind === "order") out[f.key] = typeof v === "string" ? v : "";
  });
  return out;
}

// The integer at the start of a text (after blanks), 0 when there is none.
function leadingInteger(text) {
  var n = parseInt(String(text === undefined || text === null ? "" : text).trim(), 10);
  return isFinite(n) ? n : 0;
}

// values: the controls' raw values by key (path lists and the order as arrays of texts).
function collectRecord(values) {
  var record = {};
  FIELDS.forEach(function (f) {
    var v = values[f.key];
    if (f.kind === "text") record[f.key] = String(v === undefined || v === null ? "" : v).trim();
    else if (f.key === "log") record[f.key] = String(v);
    else if (f.kind === "choice") record[f.key] = v === "true" || v === true;
    else if (f.kind === "number") {
      var n = leadingInteger(v);
      record[f.key] = f.zeroFallback && n === 0 ? f.fallback : n;
    } else if (f.kind === "paths") {
      record[f.key] = (v || []).map(function (p) { return String(p).trim(); }).filter(function (p) { return p !== ""; });
    } else if (f.kind === "order") record[f.key] = (v || []).join(",");
  });
  return record;
}

// The first page rule the record breaks, as the text to show; null when it passes.
function checkRecord(r) {
  function absolute(p) { return String(p).charAt(0) === "/"; }
  if (r.watchlistPath === "") return "Поле \"Путь к файлу доменов\" обязательно для заполнения";
  if (!absolute(r.watchlistPath)) return "Путь к файлу доменов" + ABSOLUTE;
  if (r.log === "file" && r.logfile === "") return "При выборе логирования в файл необходимо указать путь к лог-файлу";
  if (r.log === "file" && !absolute(r.logfile)) return "Путь к лог-файлу" + ABSOLUTE;
  if (r.CIDR && r.CIDRfile === "") return "При включении CIDR необходимо указать путь к файлу IP-адресов";
  if (r.CIDR && !absolute(r.CIDRfile)) return "Путь к файлу IP-адресов" + ABSOLUTE;
  if (r.ipsetEnableTimeout && r.ipsetTimeout <= 0) return "Время жизни IP-адресов должно быть больше 0";
  if (r.interfaceFwMarkStart <= 0) return "InterfaceFwMarkStart должен быть положительным числом";
  if (r.interfaceTableStart <= 0) return "InterfaceTableStart должен быть положительным числом";
  if (!r.geoIPFiles.every(absolute)) return "Пути к GeoIP файлам должны быть абсолютными (начинаться с \"/\")";
  if (!r.geoSiteFiles.every(absolute)) return "Пути к GeoSite файлам должны быть абсолютными (начинаться с \"/\")";
  return null;
}

// Tiles: the stored order's names that are targets, in stored order, then the other targets sorted.
function orderedTargets(orderText, targets) {
  var known = {};
  (targets || []).forEach(function (t) { known[t] = true; });
  var placed = {};
  var out = [];
  String(orderText || "").split(",").forEach(function (part) {
    var name = part.trim();
    if (name !== "" && known[name] === true && placed[name] !== true) {
      placed[name] = true;
      out.push(name);
    }
  });
  var rest = (targets || []).filter(function (t) { return placed[t] !== true; }).slice().sort();
  rest.forEach(function (t) {
    if (placed[t] !== true) {
      placed[t] = true;
      out.push(t);
    }
  });
  return out;
}

// The list with `name` moved next to `target`: before it, or after it when `after`.
function moveTile(list, name, target, after) {
  if (name === target || list.indexOf(name) < 0 || list.indexOf(target) < 0) return list.slice();
  var out = list.filter(function (n) { return n !== name; });
  var at = out.indexOf(target) + (after ? 1 : 0);
  out.splice(at, 0, name);
  return out;
}

// One step to the left (-1) or right (+1); the ends stay put.
function stepTile(list, name, step) {
  var i = list.indexOf(name);
  var j = i + step;
  if (i < 0 || j < 0 || j >= list.length) return list.slice();
  return moveTile(list, name, list[j], step > 0);
}

// --- the order editor -------------------------------------------------------------------

function OrderEditor(container, onChange) {
  this.container = container;
  this.onChange = onChange;
  this.names = [];
  this.dragged = null;
  this.touch = null;
  this.wire();
}

OrderEditor.prototype.tileAt = function (node) {
  while (node && node !== this.container) {
    if (node.classList && node.classList.contains("zv-tile")) return node;
    node = node.parentNode;
  }
  return null;
};

OrderEditor.prototype.render = function (names, focusName) {
  var D = root.DOMHelpers;
  var box = this.container;
  this.names = names.slice();
  box.textContent = "";
  if (names.length === 0) {
    // Kept an item of the list, so the list role stays whole while it is empty.
    box.appendChild(D.create("span", { className: "zv-order-empty", text: NO_TARGETS, attrs: { role: "listitem" } }));
    return;
  }
  var focus = null;
  names.forEach(function (name) {
    var tile = D.create("div", {
      className: "zv-tile",
      text: name,
      attrs: { draggable: "true", tabindex: "0", role: "listitem", title: name, "aria-describedby": ORDER_HINT_ID },
      data: { name: name }
    });
    if (name === focusName) focus = tile;
    box.appendChild(tile);
  });
  if (focus) focus.focus();
};

OrderEditor.prototype.move = function (name, target, after) {
  var next = moveTile(this.names, name, target, after);
  if (next.join("\u0000") === this.names.join("\u0000")) return;
  this.render(next, name);
  this.onChange(next);
};

OrderEditor.prototype.clearMarks = function () {
  Array.from(this.container.querySelectorAll(".zv-tile")).forEach(function (t) {
    t.classList.remove("dragging");
    t.classList.remove("drop-before");
    t.classList.remove("drop-after");
  });
};

// Marks the tile under the pointer and which side of it the dragged tile would land on.
OrderEditor.prototype.markTarget = function (tile, clientX) {
  var after = false;
  if (tile && typeof tile.getBoundingClientRect === "function") {
    var rect = tile.getBoundingClientRect();
    after = clientX > rect.left + rect.width / 2;
  }
  Array.from(this.container.querySelectorAll(".zv-tile")).forEach(function (t) {
    t.classList.toggle("drop-before", t === tile && !after);
    t.classList.toggle("drop-after", t === tile && after);
  });
  return after;
};

OrderEditor.prototype.finish = function (tile, clientX) {
  var name = this.dragged;
  this.dragged = null;
  var after = tile ? this.markTarget(tile, clientX) : false;
  this.clearMarks();
  if (name !== null && tile) this.move(name, tile.getAttribute("data-name"), after);
};

OrderEditor.prototype.wire = function () {
  var self = this;
  var box = this.container;
  // Mouse: the browser's own drag and drop.
  box.addEventListener("dragstart", function (event) {
    var tile = self.tileAt(event.target);
    if (!tile) return;
    self.dragged = tile.getAttribute("data-name");
    tile.classList.add("dragging");
    if (event.dataTransfer) {
      event.dataTransfer.effectAllowed = "move";
      event.dataTransfer.setData("text/plain", self.dragged);
    }
  });
  box.addEventListener("dragover", function (event) {
    var tile = self.tileAt(event.target);
    if (self.dragged === null || !tile || tile.getAttribute("data-name") === self.dragged) return;
    event.preventDefault();
    if (event.dataTransfer) event.dataTransfer.dropEffect = "move";
    self.markTarget(tile, event.clientX);
  });
  box.addEventListener("drop", function (event) {
    if (self.dragged === null) return;
    event.preventDefault();
    var tile = self.tileAt(event.target);
    self.finish(tile && tile.getAttribute("data-name") !== self.dragged ? tile : null, event.clientX);
  });
  box.addEventListener("dragend", function () {
    self.dragged = null;
    self.clearMarks();
  });
  // Touch: the browser gives no drag and drop for fingers, so pointer events stand in.
  box.addEventListener("pointerdown", function (event) {
    var tile = self.tileAt(event.target);
    if (event.pointerType !== "touch" || !tile) return;
    self.dragged = tile.getAttribute("data-name");
    self.touch = event.pointerId;
    tile.classList.add("dragging");
    if (typeof tile.setPointerCapture === "function") tile.setPointerCapture(event.pointerId);
  });
  function under(event) {
    var hit = root.document.elementFromPoint ? root.document.elementFromPoint(event.clientX, event.clientY) : null;
    var tile = self.tileAt(hit);
    return tile && tile.getAttribute("data-name") !== self.dragged ? tile : null;
  }
  box.addEventListener("pointermove", function (event) {
    if (self.touch === null || event.pointerId !== self.touch) return;
    event.preventDefault();
    var tile = under(event);
    if (tile) self.markTarget(tile, event.clientX);
    else self.markTarget(null, 0);
  });
  box.addEventListener("pointerup", function (event) {
    if (self.touch === null || event.pointerId !== self.touch) return;
    self.touch = null;
    self.finish(under(event), event.clientX);
  });
  // Only the finger's own cancel ends its drag: Chromium cancels the mouse pointer as soon as
  // a native drag starts, and that drag must go on to its drop.
  box.addEventListener("pointercancel", function (event) {
    if (self.touch === null || event.pointerId !== self.touch) return;
    self.touch = null;
    self.dragged = null;
    self.clearMarks();
  });
  // Keyboard: a focused tile moves one place with the arrow keys.
  box.addEventListener("keydown", function (event) {
    var tile = self.tileAt(event.target);
    if (!tile) return;
    var step = { ArrowLeft: -1, ArrowUp: -1, ArrowRight: 1, ArrowDown: 1 }[event.key];
    if (!step) return;
    event.preventDefault();
    var name = tile.getAttribute("data-name");
    var next = stepTile(self.names, name, step);
    if (next.join("\u0000") === self.names.join("\u0000")) return;
    self.render(next, name);
    self.onChange(next);
  });
};

// --- the page module --------------------------------------------------------------------

function store() { return root.StateManager; }
function modal() { return root.ModalManager; }
function byId(id) { return root.document.getElementById(id); }
function controlId(key) { return "zv-" + key; }

function errorText(err) {
  return err && err.message !== undefined ? String(err.message) : String(err);
}

function sessionStopped() {
  return root.APIClient.SessionManager.isStopped();
}

var ZvCoreConfigManager = {
  FIELDS: FIELDS,
  formValues: formValues,
  collectRecord: collectRecord,
  checkRecord: checkRecord,
  orderedTargets: orderedTargets,
  moveTile: moveTile,
  stepTile: stepTile,

  storedOrder: "",
  tiles: [],
  orderTouched: false,
  orderEditor: null,
  toggling: false,
  started: false,

  // --- building the form ---

  buildRow: function (field) {
    var D = root.DOMHelpers;
    var id = controlId(field.key);
    var labelled = field.kind === "text" || field.kind === "number" || field.kind === "choice";
    var head = D.create("div", { className: "zv-row-head", children: [
      D.create(labelled ? "label" : "span", { className: "zv-label", text: field.label, attrs: labelled ? { "for": id } : {} }),
      D.create("img", { className: "config-info-icon", attrs: { src: "/assets/sprite/info.svg", alt: "", width: 16, height: 16 },
        data: { config: field.key } })
    ] });
    var row = D.create("div", { className: "zv-row", attrs: { id: "zv-row-" + field.key }, children: [head] });
    var self = this;
    if (field.kind === "text" || field.kind === "number") {
      row.appendChild(D.create("input", { className: "form-input", attrs: {
        type: "text", id: id, autocomplete: "off", spellcheck: "false", inputmode: field.kind === "number" ? "numeric" : null
      } }));
    } else if (field.kind === "choice") {
      var select = D.create("select", { className: "form-input", attrs: { id: id }, children: field.options.map(function (o) {
        return D.create("option", { attrs: { value: o[0] }, text: o[1] });
      }) });
      select.addEventListener("change", function () { self.applyVisibility(); });
      row.appendChild(select);
    } else if (field.kind === "order") {
      row.appendChild(D.create("div", { className: "zv-order", attrs: { id: id, role: "list", "aria-label": field.label } }));
      row.appendChild(D.create("p", { className: "zv-order-hint", attrs: { id: ORDER_HINT_ID }, text: ORDER_HINT }));
    } else if (field.kind === "paths") {
      row.appendChild(D.create("div", { className: "zv-paths", attrs: { id: id } }));
      row.appendChild(D.create("button", { className: "btn btn-outline zv-path-add", text: "+ добавить файл",
        attrs: { type: "button", id: id + "-add" }, on: { click: function () { self.addPathRow(field.key, ""); } } }));
    }
    return row;
  },

  buildForm: function () {
    var form = byId("zvcore-form");
    if (!form || form.children.length > 0) return form;
    var self = this;
    FIELDS.forEach(function (f) { form.appendChild(self.buildRow(f)); });
    root.DescriptionLoader.loadTooltips(form);
    var order = byId(controlId("policyOrder"));
    this.orderEditor = new OrderEditor(order, function (names) {
      self.tiles = names;
      self.orderTouched = true;
    });
    return form;
  },

  addPathRow: function (key, value) {
    var list = byId(controlId(key));
    var field = fieldByKey(key);
    if (!list || !field) return null;
    var D = root.DOMHelpers;
    var input = D.create("input", { className: "form-input zv-path-input",
      attrs: { type: "text", placeholder: field.placeholder, autocomplete: "off", spellcheck: "false" } });
    input.value = value === undefined || value === null ? "" : String(value);
    var row = D.create("div", { className: "zv-path-row", children: [input] });
    row.appendChild(D.create("button", { className: "btn btn-secondary zv-path-remove", text: "−",
      attrs: { type: "button", title: "Удалить", "aria-label": "Удалить" }, on: { click: function () { row.remove(); } } }));
    list.appendChild(row);
    return input;
  },

  addGeoIPFile: function (path) { return this.addPathRow("geoIPFiles", path); },
  addGeoSiteFile: function (path) { return this.addPathRow("geoSiteFiles", path); },

  // --- reading and writing the controls ---

  control: function (key) { return byId(controlId(key)); },

  readValues: function () {
    var self = this;
    var values = {};
    FIELDS.forEach(function (f) {
      if (f.kind === "paths") {
        var list = self.control(f.key);
        values[f.key] = list ? Array.from(list.querySelectorAll("input")).map(function (i) { return i.value; }) : [];
      } else if (f.kind === "order") {
        values[f.key] = self.tiles.slice();
      } else {
        var node = self.control(f.key);
        values[f.key] = node ? node.value : "";
      }
    });
    return values;
  },

  fill: function (config) {
    var values = formValues(config);
    var self = this;
    FIELDS.forEach(function (f) {
      if (f.kind === "paths") {
        var list = self.control(f.key);
        if (list) list.textContent = "";
        values[f.key].forEach(function (p) { self.addPathRow(f.key, p); });
      } else if (f.kind !== "order") {
        var node = self.control(f.key);
        if (node) node.value = values[f.key];
      }
    });
    this.storedOrder = values.policyOrder;
    this.orderTouched = false;
    this.drawTiles();
    return values;
  },

  drawTiles: function () {
    var targets = store().get("policies") || [];
    // A drag not saved yet survives a change of the target list.
    var base = this.orderTouched ? this.tiles.join(",") : this.storedOrder;
    this.tiles = orderedTargets(base, targets);
    if (this.orderEditor) this.orderEditor.render(this.tiles);
  },

  // --- visibility rules ---

  showRow: function (key, visible) {
    var row = byId("zv-row-" + key);
    if (row) row.hidden = !visible;
  },

  applyRule: function (controlling) {
    var self = this;
    var value = this.control(controlling) ? this.control(controlling).value : "";
    FIELDS.forEach(function (f) {
      if (f.shownWhen && f.shownWhen[0] === controlling) self.showRow(f.key, value === f.shownWhen[1]);
    });
  },

  toggleLogFile: function () { this.applyRule("log"); },
  toggleCIDRFile: function () { this.applyRule("CIDR"); },
  toggleIpsetTimeout: function () { this.applyRule("ipsetEnableTimeout"); },
  toggleDirectRouteFields: function () { this.applyRule("directRouteEnabled"); },

  applyVisibility: function () {
    this.toggleLogFile();
    this.toggleCIDRFile();
    this.toggleIpsetTimeout();
    this.toggleDirectRouteFields();
  },

  // --- lifecycle ---

  init: function () {
    if (this.started) return;
    this.started = true;
    var self = this;
    this.buildForm();
    this.showStatusLine("Статус: неизвестно");
    var toggle = byId("zvcore-toggle");
    if (toggle) toggle.addEventListener("click", function () { self.toggle(); });
    var save = byId("zvcore-save");
    if (save) save.addEventListener("click", function () { self.saveConfig(); });
    store().subscribe("policies", function () { self.drawTiles(); });
    store().subscribe("zvcore.status", function () { self.drawToggle(); });
    this.drawToggle();
    this.drawTiles();
  },

  loadConfig: async function () {
    var reply;
    try {
      reply = await root.APIClient.getZvCoreConfig();
    } catch (err) {
      if (!sessionStopped()) modal().error("Ошибка", "Не удалось загрузить настройки ZvCore");
      return null;
    }
    if (reply === null || reply === undefined) return null;
    var config = reply && typeof reply === "object" && reply.config && typeof reply.config === "object" ? reply.config : {};
    var values = this.fill(config);
    store().set("settings.directRouteEnabled", values.directRouteEnabled === "true");
    this.applyVisibility();
    store().set("settings.cidrEnabled", values.CIDR === "true");
    store().set("settings.geoFilesConfigured", values.geoIPFiles.concat(values.geoSiteFiles).some(function (p) {
      return p.trim() !== "";
    }));
    return config;
  },

  saveConfig: async function () {
    var record = collectRecord(this.readValues());
    var problem = checkRecord(record);
    if (problem !== null) {
      modal().error("Ошибка", problem);
      return false;
    }
    try {
      modal().loading("Zelvora", "Сохранение настроек...");
      var reply = await root.APIClient.saveZvCoreConfig(record);
      if (sessionStopped()) return false;
      var ok = !!(reply && reply.success === true);
      var message = reply && typeof reply.message === "string" && reply.message !== ""
        ? reply.message : (ok ? "Настройки ZvCore успешно сохранены" : "Ошибка сохранения настроек");
      var self = this;
      if (!ok) {
        // After a failed restart: the last working settings, one click away.
        root.HistoryManager.showResult("Zelvora", message, ok, reply || {}, function () { return self.loadConfig(); });
      } else {
        modal().result("Zelvora", message, ok);
      }
      if (!ok) return false;
      store().set("settings.cidrEnabled", record.CIDR);
      store().set("settings.directRouteEnabled", record.directRouteEnabled);
      await this.loadConfig();
      try {
        root.PolicyManager.buildPolicyButtons();
      } catch (err) {
        root.console.error("redrawing the targets failed:", err);
      }
      return true;
    } catch (err) {
      modal().result("Zelvora", "Ошибка сохранения настроек: " + errorText(err), false);
      return false;
    }
  },

  // --- status and start/stop ---

  showStatusLine: function (text) {
    var line = byId("zvcore-status");
    if (line) line.textContent = text;
    store().set("zvcore.statusMessage", text);
  },

  drawToggle: function () {
    var button = byId("zvcore-toggle");
    if (!button) return;
    var alive = store().get("zvcore.status") === root.AppConstants.SERVICE_STATUS.ALIVE;
    button.textContent = alive ? "Остановить" : "Запустить";
    button.classList.toggle("btn-secondary", alive);
    button.classList.toggle("btn-primary", !alive);
    button.disabled = this.toggling;
  },

  updateStatus: async function () {
    var reply = await root.APIClient.getZvCoreStatus();
    var ok = reply && typeof reply === "object" && typeof reply.status === "string";
    store().set("zvcore.status", ok ? reply.status : "error");
    this.showStatusLine("Статус: " + (ok && typeof reply.message === "string" ? reply.message : "Ошибка получения статуса"));
    return ok ? reply.status : "error";
  },

  // A start waits two seconds on the server; the button stays off meanwhile, so a second
  // click cannot stop what the first one started.
  toggle: async function () {
    if (this.toggling) return;
    this.toggling = true;
    this.drawToggle();
    try {
      await root.APIClient.toggleZvCore();
    } catch (err) {
      root.console.error("zvcore toggle failed:", err);
    }
    try {
      await this.updateStatus();
    } catch (err) {
      root.console.error("zvcore status failed:", err);
    } finally {
      this.toggling = false;
      this.drawToggle();
    }
  }
};

root.ZvCoreConfigManager = ZvCoreConfigManager;
})(this);

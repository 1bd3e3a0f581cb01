// The proxy section: Xray installation, start and stop, the stored configurations as JSON,
// the interface tiles with their latency, and new interfaces from links and subscriptions.
// Names, remarks and messages from the router or a subscription are shown as text only.
(function (root) {
"use strict";

root.pageScript("ProxyManager", "StateManager APIClient ModalManager Toast UIBindings DOMHelpers CodeMirrorEditor PROXY_DESCRIPTIONS ProxyLinks ServerSelectionModal SubscriptionTiles InterfaceManager.loadInterfaces", "App.copyText HistoryManager.followRestart");

var TEXT = root.PROXY_DESCRIPTIONS;
var STATUS_REFRESH_DELAY = 10000;
var LATENCY_GROUP = 4;
var ROUTING = "routing";
var TILES_LOADING = "Загрузка интерфейсов...";
var TILES_NONE = "Интерфейсов пока нет. Создайте первый кнопкой «+ Интерфейс».";
var TILES_FAILED = "Не удалось получить список интерфейсов с роутера.";
var STATE_UNKNOWN = "Состояние неизвестно";
var ICONS = {
  remove: "/assets/sprite/delete.svg",
  ping: "/assets/sprite/ping.svg",
  online: "/assets/sprite/online.svg",
  offline: "/assets/sprite/offline.svg"
};

function api() { return root.APIClient; }
function modal() { return root.ModalManager; }
function store() { return root.StateManager; }
function toast() { return root.Toast; }

function h(tag, options) { return root.DOMHelpers.create(tag, options); }
function textBlock(text) { return root.DOMHelpers.textBlock(String(text)); }

function errorText(err) {
  return err && err.message !== undefined ? String(err.message) : String(err);
}

function sessionStopped() {
  return root.APIClient.SessionManager.isStopped();
}

// A tab shows its state to the eye and to assistive technology alike.
function markTab(tab, selected) {
  tab.classList.toggle("active", selected);
  tab.setAttribute("aria-selected", selected ? "true" : "false");
}

function messageOf(reply, fallback) {
  return reply && typeof reply.message === "string" && reply.message !== "" ? reply.message : fallback;
}

function show(node, visible) {
  if (node) node.hidden = !visible;
}

// Runs a route call: {reply} with the decoded answer, {none: true} when the API client
// already told the user (session or server dialog), or {error}.
async function call(fn) {
  try {
    var reply = await fn();
    if (reply === null || reply === undefined) return { none: true };
    return { reply: reply };
  } catch (err) {
    return { error: err };
  }
}

// Xray restarts after a change's reply; a failure comes later as a dialog of its own.
function followRestart(reply, title, manager) {
  if (!reply || typeof reply.restartRevision !== "number") return;
  root.HistoryManager.followRestart(reply.restartRevision, title, function () {
    var selected = manager.selected;
    reloadRouterInterfaces();
    manager.scheduleStatusRefresh();
    // The document put back shows where the administrator was.
    var configs = manager.loadConfigs().then(function () { if (selected) manager.selectConfig(selected); });
    return Promise.all([configs, manager.loadTiles()]);
  });
}

// The policies section's interface list.
function reloadRouterInterfaces() {
  try {
    Promise.resolve(root.InterfaceManager.loadInterfaces(true)).catch(function (err) {
      root.console.error("reloading the router interfaces failed:", err);
    });
  } catch (err) {
    root.console.error("reloading the router interfaces failed:", err);
  }
}

function statusText(status) {
  if (status === "alive" || status === "stopped" || status === "error") return TEXT.status[status];
  return TEXT.status.unknown;
}

// Configurations by name in the page's language, "routing" always last.
function sortConfigs(list) {
  return list.slice().sort(function (a, b) {
    if (a.name === ROUTING) return b.name === ROUTING ? 0 : 1;
    if (b.name === ROUTING) return -1;
    return a.name.localeCompare(b.name);
  });
}

// Runs worker over items, `size` at a time; the next group starts when the whole group
// has finished. The worker must not reject.
async function inGroups(items, size, worker, stillWanted) {
  for (var i = 0; i < items.length; i += size) {
    if (stillWanted && !stillWanted()) return;
    await Promise.all(items.slice(i, i + size).map(worker));
  }
}

function serverPingClass(ms) {
  if (ms < 100) return "latency-good";
  if (ms < 300) return "latency-fair";
  return "latency-bad";
}

function copyText(text) { return root.App.copyText(text); }

var ProxyManager = {
  el: null,
  configs: [],
  editors: {},
  selected: null,
  status: "stopped",
  statusKnown: false,
  tab: "json",
  tabLoaded: false,
  seq: { check: 0, configs: 0, tiles: 0 },
  busy: { toggle: false, install: false, create: false },
  statusTimer: null,

  init: function () {
    if (this.el) return;
    var host = root.document.getElementById("proxy-root");
    if (!host) return;
    this.defineState();
    this.el = this.build(host);
    this.bindState();
  },

  defineState: function () {
    var s = store();
    if (s.get("proxy.status") === undefined) s.set("proxy.status", "stopped");
    s.computed("proxy.buttonText", ["proxy.status"], function (st) {
      return st.get("proxy.status") === "alive" ? TEXT.buttons.stop : TEXT.buttons.start;
    });
    s.computed("proxy.buttonStyle", ["proxy.status"], function (st) {
      return st.get("proxy.status") === "alive" ? "btn btn-secondary" : "btn btn-primary";
    });
    s.computed("proxy.statusText", ["proxy.status"], function (st) {
      return statusText(st.get("proxy.status"));
    });
  },

  bindState: function () {
    var self = this;
    var b = root.UIBindings;
    b.bindText(this.el.toggle, "$computed:proxy.buttonText");
    b.bind(this.el.toggle, "$computed:proxy.buttonStyle", {
      property: "class",
      transform: function (cls) { return cls + " proxy-toggle"; }
    });
    b.bindText(this.el.status, "$computed:proxy.statusText", function (text) {
      return self.statusKnown ? text : TEXT.status.initial;
    });
    b.bind(this.el.status, "proxy.status", {
      property: "data-status",
      transform: function (status) { return self.statusKnown ? status : "unknown"; }
    });
  },

  // --- layout ----------------------------------------------------------------------------

  build: function (host) {
    var self = this;
    var el = {};
    function button(text, className, onClick, attrs) {
      return h("button", { className: className, text: text, attrs: Object.assign({ type: "button" }, attrs || {}),
        on: { click: onClick } });
    }

    el.xrayTab = button("XRay", "proxy-type-tab active", function () { self.selectType("xray"); },
      { "data-type": "xray", role: "tab", "aria-selected": "true" });
    el.singboxTab = button("Singbox", "proxy-type-tab", function () { self.selectType("singbox"); },
      { "data-type": "singbox", role: "tab", "aria-selected": "false" });
    var typeTabs = h("div", { className: "proxy-type-tabs", attrs: { role: "tablist" }, children: [el.xrayTab, el.singboxTab] });

    el.installButton = button(TEXT.install.button, "btn btn-primary proxy-install", function () { self.install(); });
    el.notInstalled = h("div", { className: "card proxy-not-installed", children: [
      h("p", { className: "proxy-not-installed-text", text: TEXT.install.notInstalled }), el.installButton] });
    el.notInstalled.hidden = true;

    el.status = h("span", { className: "proxy-status", text: TEXT.status.initial });
    el.toggle = button(TEXT.buttons.start, "btn btn-primary proxy-toggle", function () { self.toggle(); });
    var service = h("div", { className: "proxy-service", children: [el.status, el.toggle] });

    el.jsonTab = button("JSON", "proxy-tab active", function () { self.selectTab("json"); },
      { "data-tab": "json", role: "tab", "aria-selected": "true" });
    el.ifaceTab = button("Интерфейсы", "proxy-tab", function () { self.selectTab("interfaces"); },
      { "data-tab": "interfaces", role: "tab", "aria-selected": "false" });
    el.saveButton = button("Сохранить", "btn btn-primary proxy-save", function () { self.saveSelected(); });
    el.deleteButton = button("Удалить", "btn btn-danger proxy-delete", function () { self.deleteSelected(); });
    el.addButton = button("+ Интерфейс", "btn btn-outline proxy-add", function () { self.addCard(); });
    el.createButton = button("Сохранить", "btn btn-primary proxy-create", function () { self.createFromCard(); });
    [el.saveButton, el.deleteButton, el.addButton, el.createButton].forEach(function (b) { b.hidden = true; });
    var tabs = h("div", { className: "proxy-tabs", children: [
      h("div", { className: "proxy-tab-buttons", attrs: { role: "tablist" }, children: [el.jsonTab, el.ifaceTab] }),
      h("div", { className: "proxy-actions", children: [el.saveButton, el.deleteButton, el.addButton, el.createButton] })] });

    el.configTabs = h("div", { className: "proxy-config-tabs" });
    el.editorArea = h("div", { className: "proxy-editor-area" });
    el.jsonPane = h("div", { className: "proxy-json-pane", children: [el.configTabs, el.editorArea] });
    el.cards = h("div", { className: "proxy-cards" });
    el.tiles = h("div", { className: "proxy-tiles" });
    el.ifacePane = h("div", { className: "proxy-interfaces-pane", children: [el.cards, el.tiles] });
    el.ifacePane.hidden = true;

    el.installed = h("div", { className: "proxy-installed", children: [service, tabs, el.jsonPane, el.ifacePane] });
    el.installed.hidden = true;
    el.xrayPane = h("div", { className: "proxy-pane proxy-pane-xray", children: [el.notInstalled, el.installed] });
    el.singboxPane = h("div", { className: "proxy-pane proxy-pane-singbox card", children: [h("h3", { text: "Under construct" })] });
    el.singboxPane.hidden = true;

    host.textContent = "";
    host.appendChild(typeTabs);
    host.appendChild(el.xrayPane);
    host.appendChild(el.singboxPane);
    return el;
  },

  selectType: function (type) {
    var xray = type === "xray";
    markTab(this.el.xrayTab, xray);
    markTab(this.el.singboxTab, !xray);
    show(this.el.xrayPane, xray);
    show(this.el.singboxPane, !xray);
  },

  selectTab: function (tab) {
    var json = tab === "json";
    this.tab = tab;
    markTab(this.el.jsonTab, json);
    markTab(this.el.ifaceTab, !json);
    show(this.el.jsonPane, json);
    show(this.el.ifacePane, !json);
    show(this.el.addButton, !json);
    show(this.el.createButton, !json && this.el.cards.children.length > 0);
    if (json) {
      show(this.el.saveButton, true);
      show(this.el.deleteButton, true);
      return this.loadConfigs();
    }
    show(this.el.saveButton, false);
    show(this.el.deleteButton, false);
    return this.loadTiles();
  },

  // --- installation and service ----------------------------------------------------------

  checkInstallation: async function () {
    if (!this.el) return;
    var seq = ++this.seq.check;
    var result = await call(function () { return api().checkProxy(); });
    if (seq !== this.seq.check || result.none) return;
    if (result.error) {
      toast().error("Не удалось проверить установку xRay: " + errorText(result.error), 4000);
      return;
    }
    if (result.reply.installed === true) {
      var first = this.showInstalled();
      await this.refreshStatus();
      await first;
    } else {
      show(this.el.installed, false);
      show(this.el.notInstalled, true);
    }
  },

  // The tab shown as selected gets its content the first time the view appears, not only
  // on a click of its button. Returns that first load, or nothing.
  showInstalled: function () {
    show(this.el.notInstalled, false);
    show(this.el.installed, true);
    if (this.tabLoaded) return undefined;
    this.tabLoaded = true;
    return this.selectTab(this.tab);
  },

  refreshStatus: async function () {
    var result = await call(function () { return api().getProxyStatus(); });
    if (result.none) return;
    var reply = result.reply;
    var status = reply && typeof reply.status === "string" ? reply.status : "error";
    this.status = status;
    this.statusKnown = true;
    store().set("proxy.status", status);
    // The first answer may equal the initial value, which notifies nobody.
    this.el.status.textContent = statusText(status);
    this.el.status.setAttribute("data-status", status);
  },

  scheduleStatusRefresh: function () {
    var self = this;
    if (this.statusTimer !== null) root.clearTimeout(this.statusTimer);
    this.statusTimer = root.setTimeout(function () {
      self.statusTimer = null;
      self.refreshStatus();
    }, STATUS_REFRESH_DELAY);
  },

  toggle: async function () {
    if (this.busy.toggle) return;
    this.busy.toggle = true;
    this.el.toggle.disabled = true;
    var stop = this.status === "alive";
    try {
      // The operation's own answer is not shown: the status route tells what happened.
      await call(function () { return stop ? api().stopProxy() : api().startProxy(); });
      if (!sessionStopped()) await this.refreshStatus();
    } finally {
      this.busy.toggle = false;
      this.el.toggle.disabled = false;
    }
  },

  install: async function () {
    if (this.busy.install) return;
    this.busy.install = true;
    try {
      var check = await call(function () { return api().checkProxyRequirements(); });
      if (check.none) return;
      if (check.error) {
        this.showInstallFailure();
        return;
      }
      if (check.reply.canInstall !== true) {
        modal().info(TEXT.install.impossible, textBlock(messageOf({ message: check.reply.errorMessage }, "")));
        return;
      }
      modal().loading(TEXT.install.running, TEXT.install.running);
      var done = await call(function () { return api().installProxy(); });
      if (done.none) return;
      if (done.reply && done.reply.installed === true) {
        modal().close();
        var first = this.showInstalled();
        await this.refreshStatus();
        await first;
      } else {
        this.showInstallFailure();
      }
    } finally {
      this.busy.install = false;
    }
  },

  showInstallFailure: function () {
    var command = h("code", { className: "command proxy-install-command", text: TEXT.install.command,
      attrs: { role: "button", tabindex: "0", title: "Скопировать" } });
    function copy() {
      copyText(TEXT.install.command).then(function (ok) {
        if (ok) toast().success(TEXT.install.copied, 2000);
        else toast().error(TEXT.install.copyFailed, 2000);
      });
    }
    command.addEventListener("click", copy);
    command.addEventListener("keydown", function (event) {
      if (event.key === "Enter" || event.key === " ") {
        event.preventDefault();
        copy();
      }
    });
    modal().error(TEXT.install.failed, h("div", { children: [h("p", { text: TEXT.install.hint }), command] }));
  },

  // --- JSON tab --------------------------------------------------------------------------

  // Called by the shell when the show-all setting changes.
  reloadConfigs: function () {
    if (!this.el) return undefined;
    return this.loadConfigs();
  },

  fetchConfigs: function () {
    var all = store().get("settings.showAllXrayConfigs") === true;
    return call(function () { return all ? api().getProxyAllConfigs() : api().getProxyConfigs(); });
  },

  loadConfigs: async function () {
    var seq = ++this.seq.configs;
    var result = await this.fetchConfigs();
    if (seq !== this.seq.configs || result.none) return;
    if (result.error) {
      this.renderConfigs([], "Не удалось загрузить конфигурации: " + errorText(result.error));
      return;
    }
    var list = Array.isArray(result.reply.configs) ? result.reply.configs : [];
    list = list.filter(function (c) { return c && typeof c.name === "string" && typeof c.json === "string"; });
    this.renderConfigs(sortConfigs(list), "Нет доступных конфигураций");
  },

  renderConfigs: function (list, emptyText) {
    var self = this;
    // An editor whose document is unchanged on the router stays: coming back to the tab
    // neither loses edits not saved yet nor lays out a big text anew.
    var stored = {};
    this.configs.forEach(function (c) { stored[c.name] = c.json; });
    var kept = {};
    list.forEach(function (c) {
      if (self.editors[c.name] && stored[c.name] === c.json) kept[c.name] = self.editors[c.name];
    });
    Object.keys(this.editors).forEach(function (name) {
      if (kept[name]) return;
      self.editors[name].editor.destroy();
      self.editors[name].box.remove();
    });
    this.editors = kept;
    this.configs = list;
    this.selected = null;
    this.el.configTabs.textContent = "";
    Array.from(this.el.editorArea.children).forEach(function (node) {
      if (!node.classList.contains("proxy-editor")) node.remove();
    });
    var json = this.tab === "json";
    if (list.length === 0) {
      this.el.editorArea.appendChild(h("div", { className: "empty-message", text: emptyText }));
      show(this.el.saveButton, false);
      show(this.el.deleteButton, false);
      return;
    }
    list.forEach(function (config) {
      self.el.configTabs.appendChild(h("button", {
        className: "proxy-config-tab", text: config.name, attrs: { type: "button", title: config.name },
        on: { click: function () { self.selectConfig(config.name); } }
      }));
    });
    show(this.el.saveButton, json);
    this.selectConfig(list[0].name);
  },

  selectConfig: function (name) {
    var self = this;
    var config = null;
    this.configs.forEach(function (c) { if (c.name === name) config = c; });
    if (!config) return;
    this.selected = name;
    Array.from(this.el.configTabs.children).forEach(function (tab, i) {
      tab.classList.toggle("active", self.configs[i].name === name);
    });
    Object.keys(this.editors).forEach(function (other) { show(self.editors[other].box, other === name); });
    // One editor per configuration, made when it is first shown.
    if (!this.editors[name]) {
      var box = h("div", { className: "proxy-editor" });
      this.el.editorArea.appendChild(box);
      this.editors[name] = { box: box, editor: new root.CodeMirrorEditor(box, { value: config.json }) };
    } else if (typeof this.editors[name].editor.refresh === "function") {
      this.editors[name].editor.refresh();
    }
    show(this.el.deleteButton, this.tab === "json" && name !== ROUTING);
  },

  // A refresh from the subscription rewrote `name`: the JSON tab takes the new text, unless
  // its editor holds edits not saved yet, which are never thrown away.
  documentChanged: async function (name) {
    var config = this.configs.filter(function (c) { return c.name === name; })[0];
    if (!config) return;
    var seq = this.seq.configs;
    var result = await this.fetchConfigs();
    if (seq !== this.seq.configs || !result.reply || !Array.isArray(result.reply.configs)) return;
    var fresh = result.reply.configs.filter(function (c) { return c && c.name === name && typeof c.json === "string"; })[0];
    var open = this.editors[name];
    if (!fresh || fresh.json === config.json) return;
    if (open && open.editor.getValue() !== config.json) {
      toast().warning("Документ " + name + " обновлён из подписки, но в редакторе есть несохранённые правки: он не перезагружен", 6000);
      return;
    }
    config.json = fresh.json;
    if (open) open.editor.setValue(fresh.json);
  },

  saveSelected: async function () {
    var name = this.selected;
    if (!name || !this.editors[name]) return;
    var text = this.editors[name].editor.getValue();
    modal().loading("Сохранение…", "Сохранение…");
    var result = await call(function () { return api().saveProxyJSON(name, text); });
    if (result.none) return;
    if (result.error) {
      modal().error("Сохранение", textBlock("Ошибка сохранения"));
      return;
    }
    var ok = result.reply.success === true;
    modal().result("Сохранение", textBlock(messageOf(result.reply, ok ? TEXT.saved : "Ошибка сохранения")), ok);
    if (!ok) return;
    // What is saved is no longer an unsaved edit.
    this.configs.forEach(function (c) { if (c.name === name) c.json = text; });
    reloadRouterInterfaces();
    followRestart(result.reply, "Сохранение", this);
  },

  deleteSelected: function () {
    if (!this.selected) {
      modal().error("Удаление интерфейса", textBlock("Не выбрана конфигурация для удаления"));
      return;
    }
    if (this.selected === ROUTING) {
      modal().error("Удаление интерфейса", textBlock(TEXT.routingProtected));
      return;
    }
    this.confirmDelete(this.selected);
  },

  confirmDelete: function (name) {
    var self = this;
    if (!name) {
      modal().error("Удаление интерфейса", textBlock("Не указано имя интерфейса для удаления"));
      return;
    }
    modal().confirm("Удаление интерфейса",
      "Вы уверены что хотите удалить интерфейс \"" + name + "\"? Это действие нельзя отменить.",
      function () { self.deleteInterface(name); });
  },

  deleteInterface: async function (name) {
    modal().loading("Удаление…", "Удаление…");
    var result = await call(function () { return api().deleteProxyInterface(name); });
    if (result.none) return;
    if (result.error) {
      modal().error("Удаление интерфейса", textBlock("Ошибка удаления"));
      return;
    }
    var ok = result.reply.success === true;
    modal().result("Удаление интерфейса", textBlock(messageOf(result.reply, "Интерфейс удалён")), ok);
    if (!ok) return;
    this.loadConfigs();
    this.loadTiles();
    reloadRouterInterfaces();
    this.scheduleStatusRefresh();
    followRestart(result.reply, "Удаление интерфейса", this);
  },

  // --- interface tiles and latency ---------------------------------------------------------

  loadTiles: async function () {
    var seq = ++this.seq.tiles;
    if (this.el.tiles.querySelector(".proxy-tile") === null) this.tilesMessage(TILES_LOADING);
    // The subscription sources come beside the list and join the tiles when they arrive.
    var sources = call(function () { return api().getSubscriptions(); });
    var result = await call(function () { return api().getProxyInterfaces(); });
    if (seq !== this.seq.tiles) return;
    var list = result.reply && Array.isArray(result.reply.interfaces) ? result.reply.interfaces : [];
    list = list.filter(function (i) { return i && typeof i.name === "string"; });
    var tiles = this.renderTiles(list);
    if (tiles.length === 0) this.tilesMessage(result.reply ? TILES_NONE : TILES_FAILED);
    var self = this;
    var enabled = tiles.filter(function (t) { return t.enabled && t.name !== ROUTING; });
    await Promise.all([sources.then(function (listing) {
      if (seq === self.seq.tiles) self.addSources(tiles, listing.reply);
    }), inGroups(enabled, LATENCY_GROUP, function (tile) {
      return Promise.all([self.measure(tile, "server"), self.measure(tile, "interface")]);
    }, function () { return seq === self.seq.tiles; })]);
  },

  // Tiles of interfaces made from subscriptions show their source, refresh and schedule.
  addSources: function (tiles, listing) {
    var self = this;
    var records = listing && Array.isArray(listing.subscriptions) ? listing.subscriptions : [];
    tiles.forEach(function (tile) {
      var entry = records.filter(function (r) { return r && r.name === tile.name; })[0];
      if (!entry || tile.name === ROUTING) return;
      tile.node.appendChild(new root.SubscriptionTiles.Source(entry, function (name) { self.documentChanged(name); }).node);
    });
  },

  tilesMessage: function (text) {
    this.el.tiles.textContent = "";
    this.el.tiles.appendChild(h("p", { className: "empty-message proxy-tiles-message", text: text }));
  },

  renderTiles: function (list) {
    var self = this;
    var grid = this.el.tiles;
    grid.textContent = "";
    return list.map(function (info) {
      // A state the router did not report is unknown, not off: such a tile is measured too,
      // which tells whether it works.
      var known = typeof info.enabled === "boolean";
      var tile = { name: info.name, enabled: info.enabled !== false, node: null, server: null, iface: null };
      var header = h("div", { className: "proxy-tile-header", children: [
        h("span", { className: "proxy-tile-name", text: info.name, attrs: { title: info.name } })] });
      var state = h("span", {
        className: "proxy-tile-state " + (!known ? "is-unknown" : tile.enabled ? "is-on" : "is-off"),
        text: !known ? STATE_UNKNOWN : tile.enabled ? "Включен" : "Выключен"
      });
      var children = [header, state];
      if (info.name !== ROUTING) {
        header.appendChild(h("img", {
          className: "proxy-tile-delete", attrs: { src: ICONS.remove, alt: "Удалить", title: "Удалить", role: "button", tabindex: "0" },
          on: { click: function () { self.confirmDelete(info.name); } }
        }));
        tile.server = self.indicator("latency-server", "Время отклика до VPN сервера", tile, "server");
        tile.iface = self.indicator("latency-interface", "Время передачи пакета данных", tile, "interface");
        children.push(h("div", { className: "proxy-tile-latency", children: [tile.server, tile.iface] }));
      }
      tile.node = h("div", { className: "proxy-tile", data: { name: info.name }, children: children });
      grid.appendChild(tile.node);
      return tile;
    });
  },

  indicator: function (className, tooltip, tile, kind) {
    var self = this;
    var node = h("button", { className: "latency " + className, attrs: { type: "button", title: tooltip }, text: "-" });
    if (tile.enabled) node.addEventListener("click", function () { self.measure(tile, kind); });
    else node.disabled = true;
    return node;
  },

  // One measurement of one indicator; never rejects. A click while it runs is ignored.
  measure: async function (tile, kind) {
    var node = kind === "server" ? tile.server : tile.iface;
    if (!node || node.getAttribute("data-measuring") === "true") return;
    node.setAttribute("data-measuring", "true");
    node.className = node.className.replace(/\s*latency-(good|fair|bad|online|offline)\b/g, "");
    node.textContent = "...";
    var result = await call(function () {
      return kind === "server" ? api().getProxyServerPing(tile.name) : api().getProxyPing(tile.name);
    });
    var reply = result.reply;
    var ok = !!reply && reply.success === true && typeof reply.ping === "number";
    node.textContent = "";
    if (kind === "server") {
      node.appendChild(h("img", { className: "latency-icon", attrs: { src: ICONS.ping, alt: "" } }));
      node.appendChild(h("span", { className: "latency-value", text: ok ? reply.ping + " ms" : "unknown" }));
      node.classList.add(ok ? serverPingClass(reply.ping) : "latency-bad");
    } else {
      node.appendChild(h("img", { className: "latency-icon", attrs: { src: ok ? ICONS.online : ICONS.offline, alt: ok ? "online" : "offline" } }));
      node.classList.add(ok ? "latency-online" : "latency-offline");
      node.setAttribute("title", ok ? reply.ping + " ms" : "offline");
    }
    node.setAttribute("data-measuring", "false");
  },

  // --- new interface card ------------------------------------------------------------------

  addCard: async function () {
    var check = await call(function () { return api().checkProxyRequirements(); });
    if (check.none) return;
    if (check.error) {
      modal().error("Добавление интерфейса", textBlock("Не удалось проверить компоненты роутера: " + errorText(check.error)));
      return;
    }
    if (check.reply.proxyComponent !== true) {
      modal().info("Добавление интерфейса", textBlock("Необходим \"Клиент прокси\" - установите его в компонентах системы"));
      return;
    }
    this.el.cards.textContent = "";
    this.el.cards.appendChild(this.buildCard());
    show(this.el.createButton, this.tab === "interfaces");
    var name = this.el.cards.querySelector(".proxy-card-name");
    if (name) name.focus();
  },

  buildCard: function () {
    // No maxlength: it would cut a pasted name before the dropped characters are removed.
    var name = h("input", { className: "form-input proxy-card-name", attrs: {
      type: "text", id: "proxy-card-name", placeholder: "xRay-ProxyName", autocomplete: "off",
      spellcheck: "false", "aria-describedby": "proxy-card-name-hint" } });
    var nameHint = h("p", { className: "form-hint proxy-card-name-hint", text: TEXT.card.nameHint,
      attrs: { id: "proxy-card-name-hint", "aria-live": "polite" } });
    nameHint.hidden = true;
    name.addEventListener("input", function () {
      var clean = root.ProxyLinks.sanitizeName(name.value);
      if (clean === name.value) return;
      var caret = Math.min(clean.length, Math.max(0, (name.selectionStart || 0) - (name.value.length - clean.length)));
      name.value = clean;
      if (typeof name.setSelectionRange === "function") name.setSelectionRange(caret, caret);
      nameHint.hidden = false;
    });
    var links = h("textarea", { className: "form-input proxy-card-links", attrs: {
      id: "proxy-card-links", rows: "6", spellcheck: "false",
      placeholder: "vless://…\ntrojan://…\nhttps://example.com/subscription" } });
    var choices = TEXT.strategies.map(function (s, i) {
      var radio = h("input", { attrs: { type: "radio", name: "proxy-strategy", value: s.value } });
      radio.value = s.value;
      radio.checked = i === 0;
      return h("label", { className: "proxy-strategy-choice", children: [
        radio, h("span", { className: "proxy-strategy-name", text: s.value }),
        h("span", { className: "proxy-strategy-hint", text: s.hint })] });
    });
    var strategy = h("fieldset", { className: "proxy-strategy", children: [h("legend", { text: "Стратегия балансировки" })].concat(choices) });
    strategy.hidden = true;
    links.addEventListener("input", function () {
      strategy.hidden = !root.ProxyLinks.needsStrategy(links.value);
    });
    var missing = h("p", { className: "form-error proxy-card-missing", attrs: { role: "alert" } });
    missing.hidden = true;
    return h("div", { className: "card proxy-card", children: [
      h("h3", { text: "Новый интерфейс" }),
      h("label", { className: "form-label", text: "Имя", attrs: { for: "proxy-card-name" } }), name, nameHint,
      h("label", { className: "form-label", text: "Ссылки или адреса подписок, по одной в строке", attrs: { for: "proxy-card-links" } }), links,
      strategy, missing] });
  },

  // Says in the card which of its fields are still empty; true when none is.
  reportMissing: function (card, name, text) {
    var gaps = [];
    if (name === "") gaps.push({ field: card.querySelector(".proxy-card-name"), text: TEXT.card.noName });
    if (text.trim() === "") gaps.push({ field: card.querySelector(".proxy-card-links"), text: TEXT.card.noLinks });
    [card.querySelector(".proxy-card-name"), card.querySelector(".proxy-card-links")].forEach(function (field) {
      field.removeAttribute("aria-invalid");
    });
    var box = card.querySelector(".proxy-card-missing");
    box.textContent = gaps.map(function (gap) { return gap.text; }).join(" ");
    box.hidden = gaps.length === 0;
    gaps.forEach(function (gap) { gap.field.setAttribute("aria-invalid", "true"); });
    if (gaps.length > 0) gaps[0].field.focus();
    return gaps.length === 0;
  },

  createFromCard: async function () {
    if (this.busy.create) return;
    var card = this.el.cards.querySelector(".proxy-card");
    if (!card) return;
    var name = card.querySelector(".proxy-card-name").value.trim();
    var text = card.querySelector(".proxy-card-links").value;
    if (!this.reportMissing(card, name, text)) return;
    if (!root.ProxyLinks.validName(name)) {
      modal().error("Создание интерфейса", textBlock("Имя может содержать только латинские буквы и цифры и быть не длиннее 12 символов."));
      return;
    }
    var checked = Array.from(card.querySelectorAll("input[name=\"proxy-strategy\"]")).filter(function (r) { return r.checked; })[0];
    this.busy.create = true;
    try {
      await this.create(card, name, text, checked ? checked.value : "leastPing");
    } finally {
      this.busy.create = false;
    }
  },

  create: async function (card, name, text, strategy) {
    var sorted = root.ProxyLinks.sortLines(text);
    if (sorted.invalid.length > 0) toast().warning("Пропущено невалидных строк: " + sorted.invalid.length, 4000);

    var fromSubscriptions = [];
    // Only those that answered are remembered: one that fails now would fail every refresh.
    var loadedSubscriptions = [];
    var subscriptions = sorted.subscriptions;
    if (subscriptions.length > 0) {
      var loading = "Загрузка " + subscriptions.length + " подписок…";
      modal().loading(loading, loading);
      var results = await Promise.all(subscriptions.map(function (url) {
        return call(function () { return api().fetchSubscription(url); });
      }));
      if (sessionStopped()) return;
      var loaded = 0;
      results.forEach(function (r, i) {
        if (!r.reply || r.reply.success !== true) return;
        loaded++;
        loadedSubscriptions.push(subscriptions[i]);
        if (Array.isArray(r.reply.links)) {
          r.reply.links.forEach(function (link) { if (typeof link === "string") fromSubscriptions.push(link); });
        }
      });
      modal().close();
      if (loaded > 0) toast().success("Загружено подписок: " + loaded + " из " + subscriptions.length, 3000);
      if (loaded < subscriptions.length) toast().error("Не удалось загрузить подписок: " + (subscriptions.length - loaded), 4000);
    }

    var unique = root.ProxyLinks.dedupe(sorted.direct.concat(fromSubscriptions));
    if (unique.removed > 0) toast().info("Удалено дубликатов: " + unique.removed, 3000);
    var links = unique.links;
    if (links.length === 0) {
      modal().error("Создание интерфейса", textBlock("Нет валидных ссылок для создания интерфейса"));
      return;
    }
    if (subscriptions.length > 0 || links.length > 1) {
      var chosen = await root.ServerSelectionModal.show(links);
      if (chosen === null) return;
      if (chosen.length === 0) {
        modal().error("Создание интерфейса", textBlock("Не выбрано ни одного сервера"));
        return;
      }
      links = chosen;
    }
    // Remembered on the router so the interface can be refreshed from its subscriptions.
    var source = null;
    if (loadedSubscriptions.length > 0) {
      var pasted = sorted.direct.filter(function (link) { return links.indexOf(link) >= 0; });
      source = { subscriptions: loadedSubscriptions, extraLinks: pasted, servers: links.length === unique.links.length ? "all" : "picked" };
    }
    toast().info("Серверов для создания: " + links.length, 3000);
    var balancer = links.length > 1;
    var title = "Создание " + (balancer ? "балансера" : "интерфейса") + "…";
    modal().loading(title, title);
    var result = await call(function () {
      return api().createProxyInterface(name, links, balancer ? strategy : undefined, source);
    });
    if (result.none) return;
    if (result.error) {
      modal().error("Создание интерфейса", textBlock("Ошибка создания: " + errorText(result.error)));
      return;
    }
    var reply = result.reply;
    var ok = reply.success === true;
    var fallback = reply.mode === "balancer" ? "Балансировщик создан с " + links.length + " серверами" : "Интерфейс создан";
    modal().result("Создание интерфейса", textBlock(messageOf(reply, fallback)), ok);
    if (!ok) return;
    if (card.parentNode) card.parentNode.removeChild(card);
    show(this.el.createButton, this.el.cards.children.length > 0 && this.tab === "interfaces");
    this.loadTiles();
    reloadRouterInterfaces();
    this.scheduleStatusRefresh();
    followRestart(reply, "Создание интерфейса", this);
  }
};

ProxyManager.sortConfigs = sortConfigs;
ProxyManager.inGroups = inGroups;
ProxyManager.statusText = statusText;
ProxyManager.serverPingClass = serverPingClass;

root.ProxyManager = ProxyManager;
})(this);

// The page shell: start-up, navigation, the information and settings sections, saving the
// lists, loading a list by link, keyboard rules and the DNS reachability check.
(function (root) {
"use strict";

root.pageScript("App SaveManager forceSave logout openModal", "StateManager APIClient AppConstants ModalManager TemplateManager Toast " +
  "UIBindings DOMHelpers DescriptionLoader.init ValidationUtils.sanitizeInput DataValidator.validateAll PolicyManager.init.load.save " +
  "DataLoader.isLoaded.loadAllData.resetAllChanges DomainManager.init.finishDrawing.buildDomainFile.buildCIDRFile.loadFromGithub.addFromLoadedData " +
  "InterfaceManager.loadInterfaces QuarnetManager.show GeoTagsManager.show IplistManager.show ZvCoreConfigManager.init.loadConfig.updateStatus " +
  "GeoManager.init.load ProxyManager.init.checkInstallation.reloadConfigs ImportExportManager.init HistoryManager.init.showResult.changeText.restoreNow");

var SECTIONS = root.AppConstants.CONTENT_IDS;
var MESSAGES = root.AppConstants.MESSAGES;
var SETTINGS = [
  { cookie: "disableChecks", input: "disable-checks" },
  { cookie: "disableDnsCheck", input: "disable-dns-check" },
  { cookie: "showAllXrayConfigs", input: "show-all-xray-configs" }
];
var UNSAVED_TEXT = "У вас есть несохраненные изменения. Вы уверены, что хотите покинуть страницу?";
var LOGOUT_TITLE = "Выход";
var LOGOUT_LOST = "После выхода несохраненные изменения будут потеряны.";
// Sending lists that were never read from the router would overwrite its files with them.
var NOT_LOADED_TEXT = "списки не были загружены с роутера, поэтому не сохранены (иначе файлы на роутере " +
  "были бы перезаписаны). Обновите страницу.";
var ROUTER_LINK_TITLE = "Открыть веб-интерфейс роутера";
var DNS_CHECK_HOST = "zvweb-dns-check.home.arpa";  // the panel adds the same name on the router
var DNS_CHECK_PORT = 2000;
var DNS_CHECK_ANSWER = "zvweb-dns-ok";
var DNS_SETTLE_MS = 1000;
var DNS_VERIFY_TIMEOUT_MS = 5000;
var DNS_HELP_URL = "https://github.com/zelvora/zvweb/issues/1";
// Fields of the editor; the text areas of domain fields are cleaned when checks are switched back on.
var FIELD_SELECTOR = "#domain-fields .domain-field";
var UNDO_TIME = 10000;

function store() { return root.StateManager; }
function modal() { return root.ModalManager; }

// Runs a section module's entry point; a failure is logged and does not stop the caller.
async function runModule(name, method) {
  try {
    return await root[name][method]();
  } catch (err) {
    root.console.error(name + "." + method + " failed:", err);
    return undefined;
  }
}

function sleep(ms) {
  return new Promise(function (resolve) { root.setTimeout(resolve, ms); });
}

function errorText(err) {
  return err && err.message !== undefined ? String(err.message) : String(err);
}

function textNode(text) {
  return root.DOMHelpers.textBlock(text === undefined || text === null ? "" : String(text));
}

function sessionStopped() {
  return root.APIClient.SessionManager.isStopped();
}

// --- browser-side settings ----------------------------------------------------------------

function readCookie(name, fallback) {
  var pieces = String(root.document.cookie || "").split(";");
  for (var i = 0; i < pieces.length; i++) {
    var piece = pieces[i].trim();
    var eq = piece.indexOf("=");
    var key = eq < 0 ? piece : piece.slice(0, eq);
    if (key === name) return (eq < 0 ? "" : piece.slice(eq + 1)) === "true";
  }
  return fallback;
}

function writeCookie(name, value) {
  var expires = new Date(Date.now());
  expires.setFullYear(expires.getFullYear() + 1);
  root.document.cookie = name + "=" + (value ? "true" : "false") + "; expires=" + expires.toUTCString() + "; path=/";
}

function loadSettings() {
  SETTINGS.forEach(function (s) {
    var value = readCookie(s.cookie, false);
    store().set("settings." + s.cookie, value);
    var input = root.document.getElementById(s.input);
    if (!input) return;
    input.checked = value;
    input.addEventListener("change", function () { changeSetting(s.cookie, !!input.checked); });
  });
}

function changeSetting(name, value) {
  var previous = store().get("settings." + name);
  writeCookie(name, value);
  store().set("settings." + name, value);
  if (name === "disableChecks" && previous === true && value === false) sanitizeAllPolicies();
  if (name === "showAllXrayConfigs") runModule("ProxyManager", "reloadConfigs");
}

// Checks switched back on: every stored domain field goes through the cleaner once.
function sanitizeAllPolicies() {
  var utils = root.ValidationUtils;
  var policyManager = root.PolicyManager;
  var previous = store().get("activePolicy");
  try {
    (store().get("policies") || []).slice().forEach(function (policy) {
      store().set("activePolicy", policy);
      policyManager.load(policy);
      root.DomainManager.finishDrawing();  // a long target draws in slices
      Array.from(root.document.querySelectorAll(FIELD_SELECTOR)).forEach(function (field) {
        if (field.getAttribute("data-type") === "cidr") return;
        var area = field.querySelector("textarea");
        var text = area ? root.DOMHelpers.areaText(area) : "";
        if (text.trim() !== "") root.DOMHelpers.setAreaText(area, utils.sanitizeInput(text, true));
      });
      policyManager.save();
    });
  } catch (err) {
    root.console.error("cleaning the domain fields failed:", err);
  }
  store().set("activePolicy", previous);
  if (previous !== null && previous !== undefined) policyManager.load(previous);
}

// --- derived values -----------------------------------------------------------------------

function defineComputed() {
  var s = store();
  s.computed("stats.policiesCount", ["policies"], function (st) {
    var list = st.get("policies");
    return Array.isArray(list) ? list.length : 0;
  });
  // Worked out when asked (leaving the page, logging out): after every change of the lists
  // it compared all of them with their snapshot, tens of milliseconds on a phone with big lists.
  s.computed("ui.hasUnsavedChanges",
    ["policies", "data.domains", "data.cidrs", "snapshots.policies", "snapshots.domains", "snapshots.cidrs"],
    function (st) { return st.hasChanges(); }, { lazy: true });
}

// --- navigation ---------------------------------------------------------------------------

function navKey(id) {
  var key = id.replace(/-content$/, "");
  return key === "zvcore" ? "zelvoracore" : key;
}

var starting = true;        // until start-up has shown its first section
var chosenDuringStart = false;

function show(id) {
  if (SECTIONS.indexOf(id) < 0) return;
  if (starting) chosenDuringStart = true;
  SECTIONS.forEach(function (other) {
    var section = root.document.getElementById(other);
    if (section) section.hidden = other !== id;
  });
  var items = Array.from(root.document.querySelectorAll("#sidebar .nav-item"));
  items.forEach(function (item) { item.classList.remove("active"); });
  var key = navKey(id);
  for (var i = 0; i < items.length; i++) {
    var img = items[i].querySelector("img");
    if (img && String(img.getAttribute("alt") || "").toLowerCase().indexOf(key) >= 0) {
      items[i].classList.add("active");
      break;
    }
  }
  store().set("ui.currentContent", id);
  if (id === "zvcore-content") {
    runModule("ZvCoreConfigManager", "loadConfig");
    runModule("GeoManager", "load");
  } else if (id === "proxy-content") {
    runModule("ProxyManager", "checkInstallation");
  }
}

function wireSidebar() {
  Array.from(root.document.querySelectorAll("#sidebar .nav-item[data-target]")).forEach(function (item) {
    item.addEventListener("click", function () { show(item.getAttribute("data-target")); });
  });
  var exit = root.document.getElementById("logout-button");
  if (exit) exit.addEventListener("click", function () { logout(); });
}

function wireDescriptions() {
  Array.from(root.document.querySelectorAll(".section-description")).forEach(function (block) {
    var header = block.querySelector(".description-header");
    var body = block.querySelector(".description-content");
    var toggle = block.querySelector(".description-toggle");
    if (!header || !body) return;
    header.addEventListener("click", function () {
      var open = body.classList.toggle("expanded");
      if (toggle) {
        toggle.classList.toggle("rotated", open);
        toggle.setAttribute("aria-expanded", open ? "true" : "false");
      }
    });
  });
}

// --- saving the lists ---------------------------------------------------------------------

var SaveManager = {
  busy: false,
  checking: false,  // the check runs in slices: a second press meanwhile starts nothing

  save: async function () {
    if (this.busy || this.checking) return;
    this.checking = true;
    try {
      this.requireLoadedLists();
      root.PolicyManager.save();
      var valid = await root.DataValidator.validateAll({
        settle: function () { root.DomainManager.finishDrawing(); },  // a long target draws in slices
        save: forceSave,  // the administrator has seen the dialog: no second check
        reload: function (policy) { root.PolicyManager.load(policy); }
      });
      if (!valid) return;
    } catch (err) {
      modal().result("Zelvora", textNode(MESSAGES.SAVE_ERROR_PREFIX + errorText(err)), false);
      return;
    } finally {
      this.checking = false;
    }
    return this.forceSave();
  },

  requireLoadedLists: function () {
    if (!root.DataLoader.isLoaded()) throw new Error(NOT_LOADED_TEXT);
  },

  buildBody: function () {
    var editor = root.DomainManager;
    this.requireLoadedLists();
    var cidrEnabled = store().get("settings.cidrEnabled") === true;
    return {
      domainFile: editor.buildDomainFile(store().get("data.domains") || {}),
      cidrFile: cidrEnabled ? editor.buildCIDRFile(store().get("data.cidrs") || {}) : ""
    };
  },

  // `overwrite`: saved without the base revision, over whatever another page saved.
  forceSave: async function (overwrite) {
    if (this.busy) return;
    this.busy = true;
    try {
      var body = this.buildBody();
      var base = store().get("data.revision");
      if (overwrite !== true && typeof base === "number") body.baseRevision = base;
      modal().loading("Zelvora", "Сохранение конфигурации...");
      var reply = await root.APIClient.saveConfig(body);
      if (sessionStopped()) return;  // the session or server dialog is already up
      if (reply && reply.conflict === true) {
        this.showConflict(reply, body);
        return;
      }
      var ok = !!(reply && reply.success === true);
      var message = reply && typeof reply.message === "string" && reply.message !== ""
        ? reply.message : (ok ? MESSAGES.SAVED : "Ошибка сохранения");
      if (reply && typeof reply.revision === "number") store().set("data.revision", reply.revision);
      this.showResult(message, ok, reply || {});
      if (ok) store().createSnapshot();
      if (ok && typeof reply.undo === "number") this.offerUndo(reply.undo);
    } catch (err) {
      modal().result("Zelvora", textNode(MESSAGES.SAVE_ERROR_PREFIX + errorText(err)), false);
    } finally {
      this.busy = false;
    }
  },

  showResult: function (message, ok, reply) {
    var text = reply.historyError ? message + "\n" + reply.historyError : message;
    root.HistoryManager.showResult("Zelvora", text, ok, reply, reloadLists);
  },

  // Another page (or a restore) saved since this copy was read: reload and drop this
  // page's changes, or save over the other one.
  showConflict: function (reply, body) {
    var self = this;
    var d = root.document;
    var box = d.createElement("div");
    var text = d.createElement("p");
    text.textContent = String(reply.message || "");
    box.appendChild(text);
    var actions = d.createElement("div");
    actions.className = "modal-actions";
    function button(label, className, action) {
      var b = d.createElement("button");
      b.type = "button";
      b.className = "btn " + className;
      b.textContent = label;
      b.addEventListener("click", action);
      actions.appendChild(b);
    }
    button("Загрузить списки заново", "btn-primary save-conflict-reload", async function () {
      modal().loading("Zelvora", "Загрузка списков...");
      if (!(await reloadLists())) {
        modal().result("Zelvora", textNode("Не удалось загрузить списки"), false);
        return;
      }
      var now = self.buildBody();
      var lost = root.HistoryManager.changeText("lists", { domains: now.domainFile, cidr: now.cidrFile },
        { domains: body.domainFile, cidr: body.cidrFile });
      modal().info("Zelvora", textNode("Списки загружены заново. Изменения этой страницы потеряны:\n" + lost));
    });
    button("Сохранить поверх", "btn-secondary save-conflict-overwrite", function () {
      modal().close();
      self.forceSave(true);
    });
    box.appendChild(actions);
    modal().show({ title: "Списки изменены", content: box, type: "warning" });
    modal().contentButtonsOnly();
  },

  // For a few seconds the save can be undone: the revision before it is put back.
  offerUndo: function (id) {
    root.Toast.action("Сохранение можно отменить", "Отменить", function () {
      root.HistoryManager.restoreNow(id, "Отмена сохранения", reloadLists);
    }, UNDO_TIME, "success");
  }
};

// Reads the lists from the router again, replacing the page's copy.
function reloadLists() {
  return root.DataLoader.loadAllData();
}

function forceSave() { return SaveManager.forceSave(); }

// --- loading a list by link ---------------------------------------------------------------

function showURLLoading() {
  var form = root.TemplateManager.clone(root.AppConstants.TEMPLATE_IDS.URL_LOADING);
  if (!form) return;
  modal().show({ title: "Загрузка по ссылке", content: form, type: "form" });
  var input = form.querySelector(".url-input");
  var load = form.querySelector(".url-load-btn");
  var close = form.querySelector(".url-close-btn");
  if (close) close.addEventListener("click", function () { modal().close(); });
  if (load) load.addEventListener("click", function () { loadFromURL(input ? input.value : ""); });
  if (input) {
    input.addEventListener("keydown", function (event) {
      if (event.key === "Enter") {
        event.preventDefault();
        loadFromURL(input.value);
      }
    });
    input.focus();
  }
}

// "address: reason" for each address that could not be loaded, one per line.
function failedText(failed) {
  return (Array.isArray(failed) ? failed : []).map(function (f) {
    return "Не удалось загрузить " + f.url + ": " + f.reason;
  }).join("\n");
}

async function loadFromURL(raw) {
  var url = String(raw || "").trim();
  if (url.indexOf("http") !== 0) {
    modal().errorOver("Ошибка", MESSAGES.INVALID_LINK);
    return;
  }
  try {
    var editor = root.DomainManager;
    var loaded = (await editor.loadFromGithub([url])) || {};
    var domains = Array.isArray(loaded.domains) ? loaded.domains : [];
    var cidrs = Array.isArray(loaded.cidrs) ? loaded.cidrs : [];
    var cidrEnabled = store().get("settings.cidrEnabled") === true;
    if (sessionStopped()) return;
    var failures = failedText(loaded.failed);
    if ((domains.length === 0 && cidrs.length === 0) || (domains.length === 0 && !cidrEnabled)) {
      // A download that failed is not "nothing new": say which address and why.
      if (failures !== "") modal().error("Ошибка", textNode(MESSAGES.NOTHING_NEW + "\n" + failures));
      else modal().info("Информация", MESSAGES.NOTHING_NEW);
      return;
    }
    editor.addFromLoadedData(domains, cidrs, "Загружено по ссылке");
    modal().close();
    var text = "Загружено: " + domains.length + " доменов";
    if (cidrEnabled && cidrs.length > 0) text += ", " + cidrs.length + " CIDR";
    root.Toast.success(text, 3000);
  } catch (err) {
    root.console.error("loading by link failed:", err);
    modal().error("Ошибка", "Не удалось загрузить домены по указанной ссылке.");
  }
}

function wireDashboard() {
  function on(id, fn) {
    var node = root.document.getElementById(id);
    if (node) node.addEventListener("click", fn);
    return node;
  }
  on("save-button", function () { SaveManager.save(); });
  on("cancel-button", function () { runModule("DataLoader", "resetAllChanges"); });
  on("load-quarnet-button", function () { runModule("QuarnetManager", "show"); });
  var geo = on("load-geo-button", function () { runModule("GeoTagsManager", "show"); });
  on("load-iplist-button", function () { runModule("IplistManager", "show"); });
  on("load-url-button", showURLLoading);
  if (geo) {
    geo.hidden = false;  // hidden until bound; the binding decides from here on
    root.UIBindings.bindVisibility(geo, "settings.geoFilesConfigured");
  }
}

// --- information and footer ---------------------------------------------------------------

function fallbackCopy(text) {
  var d = root.document;
  var area = d.createElement("textarea");
  area.value = text;
  area.setAttribute("readonly", "");
  area.style.position = "fixed";
  area.style.opacity = "0";
  d.body.appendChild(area);
  area.select();
  var ok = false;
  try {
    ok = d.execCommand("copy") === true;
  } catch (err) {
    ok = false;
  }
  d.body.removeChild(area);
  return ok;
}

async function copyText(text) {
  var clipboard = root.navigator && root.navigator.clipboard;
  if (clipboard && typeof clipboard.writeText === "function") {
    try {
      await clipboard.writeText(text);
      return true;
    } catch (err) {
      // permission refused or not a secure context: try the old way
    }
  }
  return fallbackCopy(text);
}

async function copyDiagnosticCommand() {
  var node = root.document.getElementById("diagnostic-command");
  if (!node) return;
  var ok = await copyText(node.textContent.trim());
  if (ok) {
    root.Toast.success("Команда скопирована в буфер обмена", 2000);
    node.style.color = "#4CAF50";
    root.setTimeout(function () { node.style.color = ""; }, 500);
  } else {
    root.Toast.error("Не удалось скопировать команду", 2000);
  }
}

function wireInfoAndFooter() {
  var command = root.document.getElementById("diagnostic-command");
  if (command) {
    command.addEventListener("click", copyDiagnosticCommand);
    command.addEventListener("keydown", function (event) {
      if (event.key === "Enter" || event.key === " ") {
        event.preventDefault();
        copyDiagnosticCommand();
      }
    });
  }
  var version = root.document.getElementById("version-button");
  if (version) {
    version.addEventListener("click", function () {
      var D = root.DOMHelpers;
      modal().info("Обновления", D.create("div", { children: [
        D.create("p", { text: "Пакеты обновляются в терминале роутера командой:" }),
        D.create("code", { className: "command", text: "opkg update && opkg upgrade" })
      ] }));
    });
  }
  var link = root.document.getElementById("router-link");
  if (link) {
    link.addEventListener("click", function (event) {
      if (link.getAttribute("href") === "#") event.preventDefault();
    });
  }
}

async function loadRouterLink() {
  var link = root.document.getElementById("router-link");
  if (!link) return;
  var ip = await root.APIClient.getBr0IP();
  if (!ip) return;
  link.setAttribute("href", "http://" + ip);
  link.setAttribute("title", ROUTER_LINK_TITLE + " (" + ip + ")");
}

// --- page-wide handlers -------------------------------------------------------------------

function onKeyDown(event) {
  var key = event.key;
  var mod = event.ctrlKey || event.metaKey;
  if (key === "Escape") {
    // The session and server dialogs stay: the page behind them no longer works.
    if (modal().isOpen() && !sessionStopped()) modal().close();
    return;
  }
  if (mod && (key === "s" || key === "S" || key === "ы" || key === "Ы")) {
    event.preventDefault();
    if (store().get("ui.currentContent") === "dashboard-content" && !modal().isOpen()) SaveManager.save();
    return;
  }
  if (mod && key === "Enter" && modal().isOpen()) {
    var confirm = root.document.querySelector("#modal .modal-confirm-btn");
    if (confirm && !confirm.hidden) {
      event.preventDefault();
      confirm.click();
      return;
    }
    var own = root.document.getElementById("modal-button");
    if (own && !own.hidden) {
      event.preventDefault();
      own.click();
    }
  }
}

function installPageHandlers() {
  root.addEventListener("unhandledrejection", function (event) {
    var reason = event.reason;
    var message = reason && reason.message !== undefined ? String(reason.message) : String(reason);
    if (message === "Unauthorized") {
      event.preventDefault();
      root.location.href = "/login";
    }
  });
  root.addEventListener("beforeunload", function (event) {
    if (leaving || !hasUnsavedChanges()) return undefined;
    event.preventDefault();
    event.returnValue = UNSAVED_TEXT;
    return UNSAVED_TEXT;
  });
  root.document.addEventListener("keydown", onKeyDown);
}

var leaving = false;  // the administrator already agreed to leave: no second question

function hasUnsavedChanges() {
  // Compared afresh: an edit made in place never notified the derived value.
  return store().getComputed("ui.hasUnsavedChanges") === true || store().hasChanges();
}

async function endSession() {
  leaving = true;
  try {
    await root.fetch("/logout", { method: "GET", credentials: "same-origin", redirect: "follow" });
  } catch (err) {
    // the browser leaves for the login page either way
  }
  root.location.href = "/login";
}

// Ending the session first would leave a page that can no longer save, whatever the
// administrator answers to the browser's leave-page question; so the page asks first.
function logout() {
  if (!sessionStopped() && root.DataLoader.isLoaded()) {
    try {
      root.PolicyManager.save();  // what is typed in the open target counts too
    } catch (err) {
      root.console.error("storing the open fields failed:", err);
    }
  }
  if (sessionStopped() || !hasUnsavedChanges()) return endSession();
  modal().confirm(LOGOUT_TITLE, UNSAVED_TEXT + " " + LOGOUT_LOST, function () { endSession(); });
  return Promise.resolve();
}

function openModal(message) {
  modal().info("Информация", message);
}

// --- DNS reachability check -----------------------------------------------------------------

var DNS_WARNING =
  "<p><strong>Ваше устройство не использует DNS сервер роутера.</strong></p>" +
  "<p>Поэтому маршрутизация Zelvora <strong>не будет работать</strong> или <strong>будет работать со сбоями</strong>.</p>" +
  "<p><strong>Что можно сделать?</strong></p>" +
  "<p>Проверьте следующие настройки:</p>" +
  "<ul>" +
  "<li>в браузере отключите безопасный, защищённый или фильтрующий DNS (Secure DNS, DNS over HTTPS);</li>" +
  "<li>на компьютере (Windows, macOS) получайте DNS автоматически и удалите вручную добавленные DNS серверы;</li>" +
  "<li>на смартфоне (Android, iOS) отключите частный или персональный DNS, Private Relay или защищённый DNS;</li>" +
  "<li>прокси и VPN на устройстве должны быть выключены.</li>" +
  "</ul>" +
  "<p><a href=\"" + DNS_HELP_URL + "\" target=\"_blank\" rel=\"noopener noreferrer\">Подсказки: где найти и отключить эти настройки.</a></p>" +
  "<p>Для работы Zelvora устройство и браузер не должны использовать сторонние DNS-сервисы.</p>" +
  "<p class=\"dns-note\">Эту проверку можно отключить в разделе Настройки.</p>";

var DNSCheck = {
  host: DNS_CHECK_HOST,
  settleDelay: DNS_SETTLE_MS,
  verifyTimeout: DNS_VERIFY_TIMEOUT_MS,
  last: null,

  verify: async function () {
    var controller = typeof root.AbortController === "function" ? new root.AbortController() : null;
    var timer = controller ? root.setTimeout(function () { controller.abort(); }, this.verifyTimeout) : null;
    try {
      var response = await root.fetch("http://" + this.host + ":" + DNS_CHECK_PORT + "/dns-verify", {
        method: "GET",
        cache: "no-store",
        credentials: "omit",
        signal: controller ? controller.signal : undefined
      });
      if (response.status < 200 || response.status > 299) return false;
      return (await response.text()) === DNS_CHECK_ANSWER;
    } catch (err) {
      return false;
    } finally {
      if (timer !== null) root.clearTimeout(timer);
    }
  },

  run: async function () {
    if (store().get("settings.disableDnsCheck") === true) return;
    var api = root.APIClient;
    try {
      var added = await api.dnsCheckAdd();
      if (!added || added.success !== true) return;
      await sleep(this.settleDelay);
      var working = await this.verify();
      await api.dnsCheckRemove();
      if (!working && !sessionStopped()) {
        modal().show({ title: "Проблема с DNS", content: DNS_WARNING, html: true, type: "warning", addSpacing: true });
      }
    } catch (err) {
      try {
        await api.dnsCheckRemove();
      } catch (ignored) {
        // nothing to tell the user: the entry goes with the next remove or router restart
      }
    }
  }
};

// --- start-up -----------------------------------------------------------------------------

async function startModules() {
  await runModule("ModalManager", "init");
  await runModule("DomainManager", "init");
  await runModule("ZvCoreConfigManager", "init");
  await runModule("GeoManager", "init");
  await runModule("ProxyManager", "init");
  await runModule("ZvCoreConfigManager", "loadConfig");
  try {
    await root.InterfaceManager.loadInterfaces();
  } catch (err) {
    root.console.error("loading the interfaces failed:", err);
  }
  await runModule("PolicyManager", "init");
  await runModule("DataLoader", "loadAllData");
  await runModule("ZvCoreConfigManager", "updateStatus");
}

var started = null;

function init() {
  if (started) return started;
  started = (async function () {
    loadSettings();
    await runModule("ImportExportManager", "init");
    await runModule("HistoryManager", "init");
    defineComputed();
    root.DescriptionLoader.init();
    installPageHandlers();
    wireSidebar();
    wireDashboard();
    wireDescriptions();
    wireInfoAndFooter();
    await startModules();
    loadRouterLink();
    // A section the administrator opened while the modules were starting stays open.
    var chosen = chosenDuringStart;
    starting = false;
    if (!chosen) show(SECTIONS[0]);
    DNSCheck.last = DNSCheck.run();  // not awaited; kept so a caller can tell when it is over
  })();
  return started;
}

root.App = {
  init: init,
  show: show,
  readCookie: readCookie,
  writeCookie: writeCookie,
  copyText: copyText,
  loadFromURL: loadFromURL,
  showURLLoading: showURLLoading,
  DNSCheck: DNSCheck,
  sections: SECTIONS
};
root.SaveManager = SaveManager;
root.forceSave = forceSave;
root.logout = logout;
root.openModal = openModal;
root.pageScript.finish();  // the last script: what each provides and takes from later ones is here now

if (root.document) {
  if (root.document.readyState === "loading") root.document.addEventListener("DOMContentLoaded", function () { init(); });
  else init();
}
})(this);

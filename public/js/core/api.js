// The page's one way to the panel: every route, retries with back-off, the session and
// server dialogs, the keep-alive and the interface cache.
(function (root) {
"use strict";

// The session and server dialogs and the retry notices use the widgets loaded after this.
root.pageScript("APIClient", "", "ModalManager Toast PerformanceUtils.slices.inWorker");

var CONFIG = {
  attempts: 3,
  backoffBase: 1000,
  backoffMax: 5000,
  keepAliveInterval: 20000,
  keepAliveTimeout: 5000,
  keepAliveFailureLimit: 2,
  interfaceCacheTTL: 300000,
  reloadDelay: 5000,
  retryToastDuration: 1500
};

var NO_REPLY = "Нет ответа от сервера";
// Every outside address the page asks the panel to fetch; the router box's outside world
// serves the same names in tests.
var OUTSIDE = Object.freeze({
  RAW_HOST: "https://raw.githubusercontent.com/",
  IPLIST_TREE: "https://api.github.com/repos/rekryt/iplist/git/trees/master?recursive=1",
  IPLIST_RAW_BASE: "https://raw.githubusercontent.com/rekryt/iplist/master/"
});
var CODE_HOST = /^https?:\/\/(www\.)?github\.com\//i;
var IPLIST_PATH = /^config\/([^/]+)\/([^/]+)\.json$/;
var IPLIST_LISTS = ["domains", "cidr4", "cidr6", "ip4", "ip6"];

function isNetworkFailure(err) {
  var text = err && err.message ? String(err.message) : String(err);
  return text.indexOf("Failed to fetch") >= 0 || text.indexOf("NetworkError") >= 0 ||
    text.indexOf("Network request failed") >= 0;
}

function errorText(err) {
  return err && err.message !== undefined ? String(err.message) : String(err);
}

function sleep(ms) {
  return new Promise(function (resolve) { root.setTimeout(resolve, ms); });
}

function toast(message, type, duration) {
  root.Toast.show(message, type, duration);
}

// Address of a list on the code host's web pages -> the same file on its raw-file host.
function rewriteExternalURL(address) {
  var url = String(address);
  if (!CODE_HOST.test(url)) return url;
  url = url.replace(CODE_HOST, OUTSIDE.RAW_HOST);
  url = url.replace("/raw/refs/heads/", "/");
  url = url.replace("/raw/", "/");
  return url;
}

function isText(value) { return typeof value === "string"; }

// "news_portal" -> "News Portal". Runs for each of tens of thousands of portals, so in one
// pass without splitting.
function formatWords(text) {
  text = String(text);
  var out = "";
  var start = -1;
  for (var i = 0; i <= text.length; i++) {
    var c = i < text.length ? text.charCodeAt(i) : 45;
    if (c === 45 || c === 95) {  // "-", "_"
      if (start >= 0) out += (out === "" ? "" : " ") + text.charAt(start).toUpperCase() + text.slice(start + 1, i);
      start = -1;
    } else if (start < 0) {
      start = i;
    }
  }
  return out;
}

// The /fetch-proxy reply's data, or the failure it reports.
function replyData(reply) {
  if (reply === null || reply === undefined) throw new Error(NO_REPLY);
  if (reply.success === false) throw new Error(reply.error || "Ошибка загрузки");
  return reply.data;
}

// The blob paths of the code host's tree listing, or null when it is not {"tree": [{type,
// path}, ...]}.
function listingPaths(text) {
  var listing = JSON.parse(String(text));
  if (!listing || typeof listing !== "object" || !Array.isArray(listing.tree)) return null;
  var paths = [];
  for (var i = 0; i < listing.tree.length; i++) {
    var entry = listing.tree[i];
    if (!entry || typeof entry !== "object" || !isText(entry.type) || !isText(entry.path)) return null;
    if (entry.type === "blob") paths.push(entry.path);
  }
  return paths;
}

// The portal a listing path names, or null; `categories` keeps each group's words, a few
// hundred groups for tens of thousands of portals.
function portalAt(path, categories) {
  var match = IPLIST_PATH.exec(path);
  if (!match) return null;
  var category = categories.get(match[1]);
  if (category === undefined) categories.set(match[1], category = formatWords(match[1]));
  return { site: match[2], name: formatWords(match[2]), category: category, group: match[1] };
}

// Portals by group, then name, in the collator's order, ties in the listing's order: the
// groups sorted once and each group's names apart, a fraction of the comparisons of one
// sort of all. Groups the collator holds equal are sorted together. Returns the runs of
// portal indexes to sort one by one (sortRun), in their final order.
function portalRuns(portals, compare) {
  var groups = new Map();
  portals.forEach(function (portal, i) {
    var members = groups.get(portal.group);
    if (members === undefined) groups.set(portal.group, members = []);
    members.push(i);
  });
  var names = Array.from(groups.keys()).sort(compare);
  var runs = [];
  for (var g = 0; g < names.length; ) {
    var members = groups.get(names[g]);
    for (g++; g < names.length && compare(names[g - 1], names[g]) === 0; g++) members = members.concat(groups.get(names[g]));
    runs.push(members);
  }
  return runs;
}

function sortRun(portals, members, compare) {
  return members.sort(function (a, b) { return compare(portals[a].name, portals[b].name) || a - b; });
}

// Pauses between groups when the slice is used up.
async function sortPortals(portals, slices) {
  var compare = new Intl.Collator().compare;
  var runs = portalRuns(portals, compare);
  var out = [];
  for (var r = 0; r < runs.length; r++) {
    sortRun(portals, runs[r], compare).forEach(function (i) { out.push(portals[i]); });
    if (slices.due()) await slices.pause();
  }
  return out;
}

// The listing runs to tens of thousands of entries: its reading, wording and sorting are
// cut into slices so a phone's page stays responsive meanwhile.
var PORTAL_SLICE_MS = 30;

function portalSlices() {
  return root.PerformanceUtils.slices(PORTAL_SLICE_MS);
}

// The listing's paths from the /fetch-proxy reply's text; a listing that is not {"tree":
// [{type, path}, ...]} is a failure, not an empty list.
function replyPaths(replyText) {
  var paths = listingPaths(replyData(JSON.parse(String(replyText))));
  if (paths === null) throw new Error("неверный формат списка");
  return paths;
}

async function portalsHere(replyText, slices) {
  var paths = replyPaths(replyText);
  var portals = [];
  var categories = new Map();
  if (slices.due()) await slices.pause();
  for (var i = 0; i < paths.length; i++) {
    var portal = portalAt(paths[i], categories);
    if (portal !== null) portals.push(portal);
    if ((i & 127) === 127 && slices.due()) await slices.pause();
  }
  return sortPortals(portals, slices);
}

// The whole way from the /fetch-proxy reply's text to the sorted portals, in one go, for the
// page's worker. Tens of thousands of objects would take one long task to arrive on the page,
// so they travel packed: the sites and names end to end in one text and, three numbers per
// portal in `fields`, the lengths of its site and name and its index into `groups` and
// `categories`.
function packPortals(replyText) {
  var portals = [];
  var categories = new Map();
  replyPaths(replyText).forEach(function (path) {
    var portal = portalAt(path, categories);
    if (portal !== null) portals.push(portal);
  });
  var compare = new Intl.Collator().compare;
  var packed = { count: portals.length, text: "", fields: new Int32Array(3 * portals.length), groups: [], categories: [] };
  var groupIndex = new Map();
  var parts = [];
  var at = 0;
  portalRuns(portals, compare).forEach(function (run) {
    sortRun(portals, run, compare).forEach(function (i) {
      var portal = portals[i];
      var g = groupIndex.get(portal.group);
      if (g === undefined) {
        groupIndex.set(portal.group, g = packed.groups.length);
        packed.groups.push(portal.group);
        packed.categories.push(portal.category);
      }
      parts.push(portal.site, portal.name);
      packed.fields[at++] = portal.site.length;
      packed.fields[at++] = portal.name.length;
      packed.fields[at++] = g;
    });
  });
  packed.text = parts.join("");
  return packed;
}

// The packed portals back into objects, in slices.
async function unpackPortals(packed, slices) {
  var text = String(packed.text);
  var fields = packed.fields;
  var portals = new Array(packed.count);
  var at = 0;
  for (var i = 0; i < portals.length; i++) {
    var siteEnd = at + fields[3 * i];
    var nameEnd = siteEnd + fields[3 * i + 1];
    var g = fields[3 * i + 2];
    portals[i] = { site: text.slice(at, siteEnd), name: text.slice(siteEnd, nameEnd), category: packed.categories[g], group: packed.groups[g] };
    at = nameEnd;
    if ((i & 255) === 255 && slices.due()) await slices.pause();
  }
  return portals;
}

// The listing's JSON text runs to megabytes and its portals to tens of thousands: reading,
// wording and sorting them is long work for a phone's main thread, so the page's worker does
// it where one starts (validation-worker.js loads this script for packPortals); here
// otherwise, in slices. As a Blob, the reply's megabytes stay with the browser until the worker reads them; as
// text or JSON they would be taken in on the page's thread in long tasks.
async function portalsFromReply(response, slices) {
  if (typeof root.Worker !== "function") return portalsHere(await response.text(), slices);
  var reply = typeof response.blob === "function" ? await response.blob() : await response.text();
  var answer = await root.PerformanceUtils.inWorker("iplistPortals", { reply: reply });
  if (!answer) return portalsHere(typeof reply === "string" ? reply : await reply.text(), slices);  // no worker after all
  if (answer.error !== undefined) throw new Error(answer.error);
  return unpackPortals(answer.result, slices);
}

var SessionManager = {
  stopped: false,
  sessionDialogShown: false,
  serverDialogShown: false,
  isStopped: function () { return this.stopped; },

  // Either dialog is shown once per page, and never after the other one.
  showOnce: function (flag, title, content, button) {
    if (this.sessionDialogShown || this.serverDialogShown) return false;
    this[flag] = true;
    this.stop();
    root.ModalManager.show({ title: title, content: content, html: true, type: "warning", buttons: button, keepOpen: true });
    return true;
  },

  showSessionExpired: function () {
    this.showOnce("sessionDialogShown", "Сессия истекла",
      "Ваша сессия истекла или сервер был перезапущен.<br>Пожалуйста, войдите в систему снова.",
      { text: "Войти", action: function () { root.location.href = "/login"; }, close: false });
  },

  showServerUnavailable: function () {
    var shown = this.showOnce("serverDialogShown", "Сервер недоступен",
      "Сервер недоступен или перезапускается.<br>Страница будет автоматически перезагружена через 5 секунд.",
      { text: "Перезагрузить сейчас", action: function () { root.location.reload(); }, close: false });
    if (shown) root.setTimeout(function () { root.location.reload(); }, CONFIG.reloadDelay);
  },

  stop: function () {
    this.stopped = true;
    var body = root.document && root.document.body;
    if (body) body.classList.add("session-expired");
    APIClient.stopKeepAlive();
  }
};

var APIClient = {
  config: CONFIG,
  packPortals: packPortals,
  listingPaths: listingPaths,
  OUTSIDE: OUTSIDE,
  SessionManager: SessionManager,
  rewriteExternalURL: rewriteExternalURL,
  interfaceCache: null,
  keepAliveTimer: null,
  keepAliveFailures: 0,

  backoff: function (retry) {
    return Math.min(CONFIG.backoffBase * Math.pow(2, retry), CONFIG.backoffMax);
  },

  // One attempt. Resolves with the response (2xx, or a status listed in options.accept),
  // null after a 401 (session dialog shown), or rejects with the failure.
  attempt: async function (url, options) {
    var opts = options || {};
    var headers = { "X-Requested-With": "XMLHttpRequest" };
    var init = { method: opts.method || "GET", credentials: "same-origin", headers: headers };
    if (opts.body !== undefined) {
      headers["Content-Type"] = "application/json";
      init.body = JSON.stringify(opts.body);
    }
    var response = await root.fetch(url, init);
    if (response.status === 401) {
      SessionManager.showSessionExpired();
      return null;
    }
    var accepted = Array.isArray(opts.accept) && opts.accept.indexOf(response.status) >= 0;
    if (!accepted && (response.status < 200 || response.status > 299)) throw new Error("HTTP " + response.status);
    return response;
  },

  // Resolves with the response or null (nothing sent, or a dialog already shown); rejects
  // with the last failure when no attempt reached the network's end.
  request: async function (url, options) {
    var opts = options || {};
    if (SessionManager.isStopped()) return null;
    if (opts.retry === false) return this.attempt(url, opts);
    var total = CONFIG.attempts;
    var lastError = null;
    var sawNetworkFailure = false;
    for (var attempt = 0; attempt < total; attempt++) {
      if (SessionManager.isStopped()) return null;
      try {
        return await this.attempt(url, opts);
      } catch (err) {
        lastError = err;
        if (isNetworkFailure(err)) sawNetworkFailure = true;
      }
      if (attempt + 1 < total) {
        toast("Попытка " + (attempt + 2) + " из " + total + "...", "warning", CONFIG.retryToastDuration);
        await sleep(this.backoff(attempt));
      }
    }
    if (sawNetworkFailure) {
      SessionManager.showServerUnavailable();
      return null;
    }
    throw lastError;
  },

  // Decoded JSON, or null when the request gave no reply.
  requestJSON: async function (url, options) {
    var response = await this.request(url, options);
    if (response === null) return null;
    return response.json();
  },

  get: function (url) { return this.requestJSON(url); },
  post: function (url, body, options) {
    var opts = Object.assign({ method: "POST" }, options || {});
    if (body !== undefined) opts.body = body;
    return this.requestJSON(url, opts);
  },

  // Runs call; null gives onNone, a failure gives onError(err) (rethrown without one).
  guarded: async function (call, onNone, onError) {
    try {
      var reply = await call();
      if (reply === null || reply === undefined) return typeof onNone === "function" ? onNone() : onNone;
      return reply;
    } catch (err) {
      if (onError === undefined) throw err;
      return typeof onError === "function" ? onError(err) : onError;
    }
  },

  getPolicies: function () {
    var self = this;
    return this.guarded(function () { return self.get("/policies"); }, function () { return []; }, function () { return []; });
  },
  getInterfaces: function () {
    var self = this;
    return this.guarded(function () { return self.get("/interfaces"); }, function () { return []; }, function () { return []; });
  },
  loadConfig: function () { return this.get("/config"); },
  saveConfig: function (data) {
    var self = this;
    // Sent once: a repeat after a lost reply would meet its own first save as a conflict.
    // The conflict (409) is an answer with a body, not a failure.
    return this.guarded(function () { return self.post("/save", data, { retry: false, accept: [409] }); },
      function () { return { success: false }; });
  },
  getZvCoreStatus: function () {
    var self = this;
    function fallback() { return { status: "error", message: "Ошибка получения статуса" }; }
    return this.guarded(function () { return self.get("/zvcore-status"); }, fallback, fallback);
  },
  toggleZvCore: function () {
    var self = this;
    // Sent once: a repeat after a lost reply would undo the first toggle.
    return this.guarded(function () { return self.post("/zvcore-toggle", undefined, { retry: false }); },
      function () { return { success: false }; });
  },
  getZvCoreConfig: function () {
    var self = this;
    return this.guarded(function () { return self.get("/zvcore-config"); }, null, function (err) {
      if (SessionManager.isStopped()) return null;
      throw err;
    });
  },
  saveZvCoreConfig: function (config) {
    var self = this;
    return this.guarded(function () { return self.post("/zvcore-config", config); }, function () { return { success: false }; });
  },
  getBr0IP: async function () {
    var self = this;
    var reply = await this.guarded(function () { return self.get("/br0ip"); }, null, null);
    return reply && typeof reply === "object" && typeof reply.ip === "string" && reply.ip ? reply.ip : null;
  },
  dnsCheckAdd: function () { return this.dnsCheckCall("/dns-check-add"); },
  dnsCheckRemove: function () { return this.dnsCheckCall("/dns-check-remove"); },
  dnsCheckCall: function (path) {
    var self = this;
    return this.guarded(function () { return self.post(path); }, function () { return { success: false }; },
      function (err) { return { success: false, message: errorText(err) }; });
  },

  getSystemInterfaces: async function (forceRefresh) {
    var cache = this.interfaceCache;
    if (!forceRefresh && cache && Date.now() - cache.time < CONFIG.interfaceCacheTTL) return cache.data;
    var self = this;
    function fallback() { return { success: false, interfaces: [] }; }
    var reply = await this.guarded(function () { return self.get("/system-interfaces"); }, fallback, fallback);
    if (reply && reply.success === true) this.interfaceCache = { data: reply, time: Date.now() };
    return reply;
  },
  refreshInterfaces: async function () {
    this.interfaceCache = null;
    var self = this;
    var reply = await this.guarded(function () { return self.post("/refresh-interfaces"); },
      function () { return { success: false, message: NO_REPLY }; },
      function (err) { return { success: false, message: errorText(err) }; });
    if (reply && reply.success === true) this.interfaceCache = { data: reply, time: Date.now() };
    return reply;
  },
  getQuarnetDB: function () {
    var self = this;
    return this.guarded(function () { return self.get("/quarnet-db"); }, function () { return { success: false, error: NO_REPLY }; });
  },
  fetchExternal: async function (address, asJSON) {
    var data = replyData(await this.post("/fetch-proxy", { url: rewriteExternalURL(address) }));
    return asJSON ? JSON.parse(data) : data;
  },
  fetchDomains: function (address) { return this.fetchExternal(address, false); },

  // `slices` (optional): the caller's, to go on with the same slice after the portals arrive.
  fetchIplistPortals: async function (slices) {
    try {
      // Counted from before the fetch, so the task that read the reply ends the first slice.
      slices = slices || portalSlices();
      var response = await this.request("/fetch-proxy", { method: "POST", body: { url: rewriteExternalURL(OUTSIDE.IPLIST_TREE) } });
      if (response === null) throw new Error(NO_REPLY);
      return await portalsFromReply(response, slices);
    } catch (err) {
      throw new Error("Не удалось загрузить список порталов: " + errorText(err));
    }
  },
  // Each list present must be a list of texts; anything else fails the portal.
  fetchIplistConfig: async function (group, site) {
    try {
      var config = await this.fetchExternal(OUTSIDE.IPLIST_RAW_BASE + "config/" + encodeURIComponent(group) + "/" +
        encodeURIComponent(site) + ".json", true);
      if (!config || typeof config !== "object" || Array.isArray(config)) throw new Error("неверный формат файла");
      var out = {};
      IPLIST_LISTS.forEach(function (key) {
        var list = config[key];
        if (list === undefined || list === null) list = [];
        if (!Array.isArray(list) || !list.every(isText)) throw new Error("неверный формат списка " + key);
        out[key] = list;
      });
      return out;
    } catch (err) {
      throw new Error("Не удалось загрузить данные для " + site + ": " + errorText(err));
    }
  },

  getGeoFiles: function () {
    var self = this;
    return this.guarded(function () { return self.get("/geo-files"); }, null, null);
  },
  updateGeoFiles: function (files) {
    var self = this;
    return this.guarded(function () { return self.post("/geo-files", { files: files }, { retry: false }); },
      function () { return { success: false }; });
  },
  getGeoTags: function () {
    var self = this;
    return this.guarded(function () { return self.get("/geo-tags"); },
      function () { return { success: false, message: NO_REPLY, tags: [] }; });
  },
  getZvWebConfig: function () {
    var self = this;
    return this.guarded(function () { return self.get("/zvweb-config"); }, null, null);
  },
  saveZvWebConfig: function (config) {
    var self = this;
    return this.guarded(function () { return self.post("/zvweb-config", config); }, function () { return { success: false }; });
  },

  checkProxy: function () { return this.get("/proxy/check"); },
  getProxyStatus: function () { return this.get("/proxy/status"); },
  // Toggles and creations are sent once: a repeat could undo or duplicate the first.
  startProxy: function () { return this.post("/proxy/start", undefined, { retry: false }); },
  stopProxy: function () { return this.post("/proxy/stop", undefined, { retry: false }); },
  installProxy: function () { return this.post("/proxy/install", undefined, { retry: false }); },
  checkProxyRequirements: function () { return this.get("/proxy/check-requirements"); },
  getProxyConfigs: function () { return this.get("/proxy/configs"); },
  getProxyAllConfigs: function () { return this.get("/proxy/all-configs"); },
  saveProxyJSON: function (name, json) { return this.post("/proxy/save-json", { name: name, json: json }); },
  // `source` (optional), for an interface made from subscriptions, so the router can refresh
  // it: { subscriptions: [address], extraLinks: [pasted link], servers: "all" | "picked" }.
  createProxyInterface: function (name, links, strategy, source) {
    var body = { name: name };
    if (Array.isArray(links)) body.links = links;
    else if (typeof links === "string") body.link = links;
    if (strategy !== undefined && strategy !== null && strategy !== "") body.strategy = strategy;
    if (source && Array.isArray(source.subscriptions) && source.subscriptions.length > 0) {
      body.subscriptions = source.subscriptions;
      body.extraLinks = source.extraLinks || [];
      body.servers = source.servers === "picked" ? "picked" : "all";
    }
    return this.post("/proxy/create-interface", body, { retry: false });
  },
  getSubscriptions: function () { return this.get("/proxy/subscriptions"); },
  refreshSubscription: function (name, force) {
    return this.post("/proxy/subscription-refresh", { name: name, force: force === true }, { retry: false });
  },
  setSubscriptionSchedule: function (name, hours) {
    return this.post("/proxy/subscription-schedule", { name: name, hours: hours }, { retry: false });
  },
  fetchSubscription: function (url) { return this.post("/proxy/fetch-subscription", { url: url }); },
  deleteProxyInterface: function (name) { return this.post("/proxy/delete-interface", { name: name }, { retry: false }); },
  getProxyInterfaces: function () { return this.get("/proxy/interfaces"); },
  getProxyPing: function (name) { return this.post("/proxy/ping", { name: name }); },
  getProxyServerPing: function (name) { return this.post("/proxy/server-ping", { name: name }); },

  keepAliveTick: async function () {
    if (SessionManager.isStopped()) {
      this.stopKeepAlive();
      return;
    }
    if (root.location && root.location.pathname === "/login") return;
    var controller = typeof root.AbortController === "function" ? new root.AbortController() : null;
    var timer = controller ? root.setTimeout(function () { controller.abort(); }, CONFIG.keepAliveTimeout) : null;
    try {
      var response = await root.fetch("/ping", {
        method: "GET",
        credentials: "same-origin",
        headers: { "X-Requested-With": "XMLHttpRequest" },
        signal: controller ? controller.signal : undefined
      });
      if (response.status === 401) {
        SessionManager.showSessionExpired();
      } else if (response.status >= 200 && response.status <= 299) {
        this.keepAliveFailures = 0;
      }
    } catch (err) {
      this.keepAliveFailures++;
      if (this.keepAliveFailures >= CONFIG.keepAliveFailureLimit) {
        if (root.console) root.console.warn("Сервер не отвечает на проверку сессии");
        SessionManager.showServerUnavailable();
      }
    } finally {
      if (timer !== null) root.clearTimeout(timer);
    }
  },

  startKeepAlive: function () {
    if (this.keepAliveTimer !== null || SessionManager.isStopped()) return;
    var self = this;
    this.keepAliveTimer = root.setInterval(function () { self.keepAliveTick(); }, CONFIG.keepAliveInterval);
  },

  stopKeepAlive: function () {
    if (this.keepAliveTimer !== null) root.clearInterval(this.keepAliveTimer);
    this.keepAliveTimer = null;
  },

  // Page-wide: a script error naming 401 or an unhandled "Unauthorized" failure ends the session.
  installGlobalHandlers: function () {
    root.addEventListener("error", function (event) {
      var message = event && event.message ? String(event.message) : "";
      if (message.indexOf("401") >= 0) SessionManager.showSessionExpired();
    });
    root.addEventListener("unhandledrejection", function (event) {
      if (event.defaultPrevented) return;  // the shell already took it
      var reason = event.reason;
      var message = reason && reason.message !== undefined ? String(reason.message) : String(reason);
      if (message.indexOf("Unauthorized") >= 0) SessionManager.showSessionExpired();
    });
  },

  start: function () {
    this.installGlobalHandlers();
    this.startKeepAlive();
  }
};

root.APIClient = APIClient;
if (typeof root.addEventListener === "function") {
  root.addEventListener("load", function () { APIClient.start(); });
}
})(this);

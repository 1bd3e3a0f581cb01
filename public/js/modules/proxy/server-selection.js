// Share links on the proxy page: sorting typed lines, duplicates, display names, the name
// rule (`ProxyLinks`), and the server picker (`ServerSelectionModal`). Remarks and hosts
// come from links anyone can publish: they are only ever shown as text.
(function (root) {
"use strict";

// ProxyLinks, the rules for typed share links, lives here with the picker that shows them: the
// page's script list has no file of its own for it.
root.pageScript("ServerSelectionModal ProxyLinks", "AppConstants ModalManager TemplateManager Toast PerformanceUtils.slices");

var DIRECT_SCHEMES = ["vless://", "vmess://", "trojan://", "ss://", "socks4://", "socks5://", "socks://"];
var NAMED_SCHEMES = ["vless://", "vmess://", "trojan://", "ss://", "socks5://", "socks4://", "http://"];
var SUBSCRIPTION = /^https?:\/\//i;
var NAME_LIMIT = root.AppConstants.MAX_FIELD_NAME_LENGTH;
var NAME_RULE = new RegExp("^[A-Za-z0-9]{1," + NAME_LIMIT + "}$");
var HOST_END = /[:/?#]/;

function startsWithAny(lower, schemes) {
  for (var i = 0; i < schemes.length; i++) {
    if (lower.indexOf(schemes[i]) === 0) return schemes[i];
  }
  return null;
}

// A server's name and search text are worked out when first asked for: the rows drawn
// later and the first search, rather than all of them in the task that opens the picker.
function Server(link, index) {
  this.link = link;
  this.index = index;
  this.known = null;
  this.text = null;
}

Object.defineProperties(Server.prototype, {
  name: { get: function () {
    if (this.known === null) this.known = ProxyLinks.displayName(this.link, this.index);
    return this.known;
  } },
  haystack: { get: function () {
    if (this.text === null) this.text = (this.name + "\n" + this.link).toLowerCase();
    return this.text;
  } }
});

var ProxyLinks = {
  NAME_LIMIT: NAME_LIMIT,

  classify: function (line) {
    if (SUBSCRIPTION.test(line)) return "subscription";
    return startsWithAny(line.toLowerCase(), DIRECT_SCHEMES) ? "direct" : "invalid";
  },

  // The links area, one item per line: trimmed, empty lines dropped, sorted by kind.
  sortLines: function (text) {
    var out = { subscriptions: [], direct: [], invalid: [] };
    String(text || "").split("\n").forEach(function (raw) {
      var line = raw.trim();
      if (line === "") return;
      var kind = ProxyLinks.classify(line);
      out[kind === "subscription" ? "subscriptions" : kind].push(line);
    });
    return out;
  },

  // The strategy matters for a balancer: two direct links, or any subscription.
  needsStrategy: function (text) {
    var sorted = ProxyLinks.sortLines(text);
    return sorted.direct.length > 1 || sorted.subscriptions.length > 0;
  },

  // Two links are one server when they differ only in the remark after "#".
  linkKey: function (link) {
    var hash = link.indexOf("#");
    return hash > 0 ? link.slice(0, hash) : link;
  },

  dedupe: function (links) {
    var seen = new Set();
    var kept = [];
    links.forEach(function (link) {
      var key = ProxyLinks.linkKey(link);
      if (seen.has(key)) return;
      seen.add(key);
      kept.push(link);
    });
    return { links: kept, removed: links.length - kept.length };
  },

  sanitizeName: function (text) {
    return String(text || "").replace(/[^A-Za-z0-9]/g, "").slice(0, NAME_LIMIT);
  },

  validName: function (name) {
    return NAME_RULE.test(name);
  },

  remark: function (link) {
    var hash = link.indexOf("#");
    if (hash < 0) return "";
    var raw = link.slice(hash + 1);
    try {
      return decodeURIComponent(raw);
    } catch (err) {
      return raw;  // a broken escape is shown as written
    }
  },

  displayName: function (link, index) {
    var remark = ProxyLinks.remark(link).trim();
    if (remark !== "") return remark;
    var scheme = startsWithAny(link.toLowerCase(), NAMED_SCHEMES);
    if (scheme) {
      var rest = link.slice(scheme.length);
      var at = rest.indexOf("@", 1);
      if (at > 0) {
        var host = rest.slice(at + 1);
        var end = host.search(HOST_END);
        if (end >= 0) host = host.slice(0, end);
        return scheme.slice(0, -3).toUpperCase() + ": " + host;
      }
    }
    return "Сервер #" + (index + 1);
  },

  // Servers for the picker, each with the lower-cased text the search looks in.
  servers: function (links) {
    return links.map(function (link, index) { return new Server(link, index); });
  },

  // Indices of the servers whose name or link holds the query, letter case ignored.
  filter: function (servers, query) {
    var q = String(query || "").toLowerCase();
    var out = [];
    for (var i = 0; i < servers.length; i++) {
      if (q === "" || servers[i].haystack.indexOf(q) >= 0) out.push(i);
    }
    return out;
  }
};

var TITLE = "Выбор серверов для интерфейса";
var NOT_FOUND = "Серверы не найдены";
var NOTHING_SELECTED = "Выберите хотя бы один сервер";
var FIRST_CHUNK = 60;   // a few screenfuls in the opening task; the rest in later ones
var RENDER_CHUNK = 100; // rows per later task at most: the frame after it styles only these
var SLICE_MS = 30;      // and no more script than this per task on a slow phone

// One picker at a time: show() resolves with the chosen links in the order given, or with
// null when cancelled.
var ServerSelectionModal = {
  state: null,

  show: function (links) {
    var self = this;
    if (this.state) this.finish(null);
    return new Promise(function (resolve) {
      self.open(links, resolve);
    });
  },

  open: function (links, resolve) {
    var form = root.TemplateManager.clone("server-selection-template");
    var servers = ProxyLinks.servers(links);
    var s = {
      resolve: resolve,
      servers: servers,
      selected: new Uint8Array(servers.length).fill(1),
      count: servers.length,
      shown: ProxyLinks.filter(servers, ""),
      timer: null,
      form: form,
      search: form.querySelector("#server-search"),
      all: form.querySelector("#server-select-all"),
      list: form.querySelector("#server-list"),
      selectedCount: form.querySelector("#server-selected-count"),
      totalCount: form.querySelector("#server-total-count"),
      keys: null
    };
    this.state = s;
    var self = this;

    s.list.addEventListener("change", function (event) {
      var box = event.target;
      var index = Number(box.getAttribute("data-index"));
      if (!(index >= 0)) return;
      self.setSelected(index, box.checked);
      self.updateCounters();
    });
    s.all.addEventListener("change", function () {
      var on = s.all.checked;
      s.shown.forEach(function (index) { self.setSelected(index, on); });
      Array.from(s.list.querySelectorAll("input[data-index]")).forEach(function (box) { box.checked = on; });
      self.updateCounters();
    });
    s.search.addEventListener("input", function () {
      if (s.timer !== null) root.clearTimeout(s.timer);
      s.timer = root.setTimeout(function () {
        s.timer = null;
        if (self.state !== s) return;
        s.shown = ProxyLinks.filter(s.servers, s.search.value);
        self.renderList();
      }, root.AppConstants.DEBOUNCE_DELAY);
    });
    form.querySelector("#server-confirm").addEventListener("click", function () { self.confirm(); });
    form.querySelector("#server-cancel").addEventListener("click", function () { self.finish(null); });
    // Captured before the page's own keys, which would close the dialog without an answer.
    s.keys = function (event) {
      if (self.state !== s) return;
      if (event.key === "Escape") {
        event.preventDefault();
        event.stopPropagation();
        self.finish(null);
      } else if (event.key === "Enter" && !event.isComposing && !(event.target && event.target.tagName === "BUTTON")) {
        event.preventDefault();
        event.stopPropagation();
        self.confirm();
      }
    };
    root.document.addEventListener("keydown", s.keys, true);

    // The dialog takes the focus before the rows go in: finding its first control would
    // otherwise make the browser lay out every row drawn so far, one by one.
    root.ModalManager.show({ title: TITLE, content: form, type: "form" });
    if (typeof s.search.focus === "function") s.search.focus();
    this.renderList();
  },

  setSelected: function (index, on) {
    var s = this.state;
    var value = on ? 1 : 0;
    if (s.selected[index] === value) return;
    s.selected[index] = value;
    s.count += on ? 1 : -1;
  },

  // The rows go in by chunks, each in a task of its own, so a list of thousands never
  // holds the page; a newer search drops the rest of an older one.
  renderList: function () {
    var s = this.state;
    var d = root.document;
    var shown = s.shown;
    var render = s.render = {};
    s.list.textContent = "";
    s.totalCount.textContent = String(shown.length);
    this.updateCounters();
    if (shown.length === 0) {
      var empty = d.createElement("div");
      empty.className = "empty-message";
      empty.textContent = NOT_FOUND;
      s.list.appendChild(empty);
      return;
    }
    var self = this;
    var next = 0;
    (function chunk() {
      if (self.state !== s || s.render !== render) return;
      var fragment = d.createDocumentFragment();
      var slices = root.PerformanceUtils.slices(SLICE_MS);
      var from = next;
      var end = Math.min(shown.length, next + (next === 0 ? FIRST_CHUNK : RENDER_CHUNK));
      for (; next < end && !(next > from && slices.due()); next++) fragment.appendChild(self.row(shown[next]));
      s.list.appendChild(fragment);
      if (next < shown.length) root.setTimeout(chunk, 0);
    })();
  },

  row: function (index) {
    var s = this.state;
    var d = root.document;
    var row = d.createElement("label");
    row.className = "checkbox-label picker-item server-item";
    var box = d.createElement("input");
    box.type = "checkbox";
    box.setAttribute("data-index", String(index));
    box.checked = s.selected[index] === 1;
    var name = d.createElement("span");
    name.className = "server-name";
    name.textContent = s.servers[index].name;
    row.appendChild(box);
    row.appendChild(name);
    return row;
  },

  updateCounters: function () {
    var s = this.state;
    s.selectedCount.textContent = String(s.count);
    var allShown = s.shown.length > 0;
    for (var i = 0; i < s.shown.length && allShown; i++) allShown = s.selected[s.shown[i]] === 1;
    s.all.checked = allShown;
  },

  confirm: function () {
    var s = this.state;
    if (!s) return;
    if (s.count === 0) {
      root.Toast.error(NOTHING_SELECTED);
      return;
    }
    this.finish(s.servers.filter(function (server, index) { return s.selected[index] === 1; })
      .map(function (server) { return server.link; }));
  },

  finish: function (result) {
    var s = this.state;
    if (!s) return;
    this.state = null;
    if (s.timer !== null) root.clearTimeout(s.timer);
    root.document.removeEventListener("keydown", s.keys, true);
    root.ModalManager.close();
    s.resolve(result);
  }
};

root.ProxyLinks = ProxyLinks;
root.ServerSelectionModal = ServerSelectionModal;
})(this);

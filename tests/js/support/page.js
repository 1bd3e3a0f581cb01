// A minimal window for running the main page's scripts in a vm context: a small DOM with
// simple selectors, virtual timers and clock, cookies, a fake fetch and captured console.
"use strict";

const fs = require("node:fs");
const path = require("node:path");
const vm = require("node:vm");

const PUBLIC = path.join(__dirname, "../../../public");
const INDEX = fs.readFileSync(path.join(PUBLIC, "index.html"), "utf8");

class Node {
  constructor(doc, type) {
    this.ownerDocument = doc;
    this.nodeType = type;
    this.parentNode = null;
    this.childNodes = [];
  }
  get isConnected() {
    let n = this;
    while (n.parentNode) n = n.parentNode;
    return n === this.ownerDocument;
  }
  get children() {
    return this.childNodes.filter((c) => c.nodeType === 1);
  }
  get firstElementChild() {
    return this.children[0] || null;
  }
  get nextSibling() {
    if (!this.parentNode) return null;
    const list = this.parentNode.childNodes;
    return list[list.indexOf(this) + 1] || null;
  }
  get nextElementSibling() {
    if (!this.parentNode) return null;
    const list = this.parentNode.children;
    return list[list.indexOf(this) + 1] || null;
  }
  appendChild(child) {
    return this.insertBefore(child, null);
  }
  insertBefore(child, ref) {
    if (child.nodeType === 11) {
      for (const c of [...child.childNodes]) this.insertBefore(c, ref);
      return child;
    }
    if (child.parentNode) child.parentNode.removeChild(child);
    const i = ref ? this.childNodes.indexOf(ref) : -1;
    if (i < 0) this.childNodes.push(child);
    else this.childNodes.splice(i, 0, child);
    child.parentNode = this;
    return child;
  }
  removeChild(child) {
    const i = this.childNodes.indexOf(child);
    if (i < 0) throw new Error("not a child");
    this.childNodes.splice(i, 1);
    child.parentNode = null;
    return child;
  }
  remove() {
    if (this.parentNode) this.parentNode.removeChild(this);
  }
  get textContent() {
    if (this.nodeType === 3 || this.nodeType === 8) return this.data;
    return this.childNodes.map((c) => c.textContent).join("");
  }
  set textContent(value) {
    if (this.nodeType === 3 || this.nodeType === 8) {
      this.data = String(value);
      return;
    }
    for (const c of this.childNodes) c.parentNode = null;
    this.childNodes = [];
    if (value !== "" && value !== null && value !== undefined) this.appendChild(this.ownerDocument.createTextNode(String(value)));
  }
  querySelectorAll(selector) {
    const groups = selector.split(",").map((s) => s.trim().split(/\s+/).map(parseCompound));
    const out = [];
    const walk = (node) => {
      for (const c of node.children) {
        if (groups.some((g) => matchChain(c, g, this))) out.push(c);
        walk(c);
      }
    };
    walk(this);
    return out;
  }
  querySelector(selector) {
    return this.querySelectorAll(selector)[0] || null;
  }
}

function parseCompound(text) {
  const c = { tag: null, id: null, classes: [], attrs: [] };
  const re = /([a-zA-Z][\w-]*)|#([\w-]+)|\.([\w-]+)|\[([\w-]+)(?:="([^"]*)")?\]/g;
  let m;
  let consumed = 0;
  while ((m = re.exec(text))) {
    if (m.index !== consumed) throw new Error("unsupported selector " + text);
    consumed = re.lastIndex;
    if (m[1]) c.tag = m[1].toLowerCase();
    else if (m[2]) c.id = m[2];
    else if (m[3]) c.classes.push(m[3]);
    else c.attrs.push([m[4], m[5]]);
  }
  if (consumed !== text.length) throw new Error("unsupported selector " + text);
  return c;
}

function matchOne(el, c) {
  if (c.tag && el.tagName.toLowerCase() !== c.tag) return false;
  if (c.id && el.id !== c.id) return false;
  if (c.classes.some((k) => !el.classList.contains(k))) return false;
  return c.attrs.every(([name, value]) => el.hasAttribute(name) && (value === undefined || el.getAttribute(name) === value));
}

function matchChain(el, chain, scope) {
  if (!matchOne(el, chain[chain.length - 1])) return false;
  let i = chain.length - 2;
  let n = el.parentNode;
  while (i >= 0 && n && n !== scope.parentNode) {
    if (n.nodeType === 1 && matchOne(n, chain[i])) i--;
    n = n.parentNode;
  }
  return i < 0;
}

class ClassList {
  constructor(el) {
    this.el = el;
  }
  get items() {
    return this.el.className.split(/\s+/).filter(Boolean);
  }
  set items(list) {
    this.el.className = list.join(" ");
  }
  add(...names) {
    const set = this.items;
    for (const n of names) if (!set.includes(n)) set.push(n);
    this.items = set;
  }
  remove(...names) {
    this.items = this.items.filter((n) => !names.includes(n));
  }
  contains(name) {
    return this.items.includes(name);
  }
  toggle(name, force) {
    const on = force === undefined ? !this.contains(name) : !!force;
    if (on) this.add(name);
    else this.remove(name);
    return on;
  }
}

class Element extends Node {
  constructor(doc, tag) {
    super(doc, 1);
    this.tagName = tag.toUpperCase();
    this.attributes = new Map();
    this.listeners = {};
    this.classList = new ClassList(this);
    this.style = makeStyle();
    this.hidden = false;
    this.value = "";
    this.checked = false;
    this.disabled = false;
    this.markup = null;
    if (this.tagName === "TEMPLATE") this.content = new Fragment(doc);
  }
  get id() {
    return this.getAttribute("id") || "";
  }
  set id(v) {
    this.setAttribute("id", v);
  }
  get className() {
    return this.getAttribute("class") || "";
  }
  set className(v) {
    this.setAttribute("class", v);
  }
  get type() {
    return this.getAttribute("type") || "";
  }
  set type(v) {
    this.setAttribute("type", v);
  }
  setAttribute(name, value) {
    this.attributes.set(name, String(value));
  }
  getAttribute(name) {
    return this.attributes.has(name) ? this.attributes.get(name) : null;
  }
  hasAttribute(name) {
    return this.attributes.has(name);
  }
  removeAttribute(name) {
    this.attributes.delete(name);
  }
  // Markup is kept as written; tests read it back through innerHTML.
  get innerHTML() {
    return this.markup !== null ? this.markup : this.childNodes.map((c) => (c.nodeType === 3 ? c.data : `<${c.tagName.toLowerCase()}>`)).join("");
  }
  set innerHTML(value) {
    this.textContent = "";
    this.markup = String(value);
  }
  get textContent() {
    return this.markup !== null ? this.markup.replace(/<[^>]*>/g, "") : super.textContent;
  }
  set textContent(value) {
    this.markup = null;
    super.textContent = value;
  }
  appendChild(child) {
    this.markup = null;
    return super.appendChild(child);
  }
  addEventListener(type, fn) {
    (this.listeners[type] ||= []).push(fn);
  }
  removeEventListener(type, fn) {
    this.listeners[type] = (this.listeners[type] || []).filter((f) => f !== fn);
  }
  dispatchEvent(event) {
    event.target ||= this;
    let n = this;
    while (n) {
      event.currentTarget = n;
      for (const fn of [...((n.listeners && n.listeners[event.type]) || [])]) fn.call(n, event);
      if (n["on" + event.type] && n === this) n["on" + event.type](event);
      if (event.bubbles === false || event.stopped) break;
      n = n.parentNode;
    }
    return !event.defaultPrevented;
  }
  click() {
    this.dispatchEvent(makeEvent("click"));
  }
  focus() {
    this.ownerDocument.activeElement = this;
  }
  select() {}
  cloneNode(deep) {
    const copy = new Element(this.ownerDocument, this.tagName);
    for (const [k, v] of this.attributes) copy.attributes.set(k, v);
    copy.hidden = this.hidden;
    copy.markup = this.markup;
    if (deep) for (const c of this.childNodes) copy.appendChild(c.cloneNode(true));
    return copy;
  }
}

class Text extends Node {
  constructor(doc, data, type = 3) {
    super(doc, type);
    this.data = data;
  }
  cloneNode() {
    return new Text(this.ownerDocument, this.data, this.nodeType);
  }
}

class Fragment extends Node {
  constructor(doc) {
    super(doc, 11);
  }
  cloneNode(deep) {
    const copy = new Fragment(this.ownerDocument);
    if (deep) for (const c of this.childNodes) copy.appendChild(c.cloneNode(true));
    return copy;
  }
}

function makeStyle() {
  const style = {};
  Object.defineProperty(style, "cssText", {
    get() {
      return Object.keys(style).map((k) => `${k}: ${style[k]}`).join("; ");
    },
    set(v) {
      for (const k of Object.keys(style)) delete style[k];
      for (const part of String(v).split(";")) {
        const [k, val] = part.split(":").map((s) => s && s.trim());
        if (k) style[k] = val;
      }
    },
  });
  return style;
}

function makeEvent(type, props = {}) {
  return Object.assign(
    {
      type,
      defaultPrevented: false,
      preventDefault() {
        this.defaultPrevented = true;
      },
      stopPropagation() {
        this.stopped = true;
      },
    },
    props
  );
}

class Document extends Node {
  constructor() {
    super(null, 9);
    this.ownerDocument = this;
    this.readyState = "complete";
    this.listeners = {};
    this.cookieJar = new Map();
    this.cookieWrites = [];
    this.copyResult = true;
    this.documentElement = this.createElement("html");
    this.appendChild(this.documentElement);
    this.body = this.createElement("body");
    this.documentElement.appendChild(this.body);
  }
  createElement(tag) {
    return new Element(this, tag);
  }
  createTextNode(text) {
    return new Text(this, String(text));
  }
  createComment(text) {
    return new Text(this, String(text), 8);
  }
  createDocumentFragment() {
    return new Fragment(this);
  }
  getElementById(id) {
    return this.querySelector("#" + id);
  }
  addEventListener(type, fn) {
    (this.listeners[type] ||= []).push(fn);
  }
  removeEventListener(type, fn) {
    this.listeners[type] = (this.listeners[type] || []).filter((f) => f !== fn);
  }
  dispatchEvent(event) {
    for (const fn of [...(this.listeners[event.type] || [])]) fn.call(this, event);
    return !event.defaultPrevented;
  }
  get cookie() {
    return [...this.cookieJar].map(([k, v]) => `${k}=${v}`).join("; ");
  }
  set cookie(text) {
    this.cookieWrites.push(text);
    const first = text.split(";")[0];
    const eq = first.indexOf("=");
    this.cookieJar.set(first.slice(0, eq).trim(), first.slice(eq + 1));
  }
  execCommand(command) {
    this.copied = command === "copy" ? this.body.querySelector("textarea")?.value : undefined;
    return this.copyResult;
  }
}

// Builds elements from a small markup subset: tags with quoted attributes, text, <template>.
function parseInto(doc, parent, html) {
  const re = /<!--[\s\S]*?-->|<\/([a-zA-Z0-9]+)\s*>|<([a-zA-Z0-9]+)((?:\s+[\w:-]+(?:="[^"]*")?)*)\s*(\/?)>|([^<]+)/g;
  const stack = [parent];
  const VOID = new Set(["img", "input", "br", "meta", "link", "hr"]);
  let m;
  const top = () => {
    const t = stack[stack.length - 1];
    return t.tagName === "TEMPLATE" ? t.content : t;
  };
  while ((m = re.exec(html))) {
    if (m[1]) {
      stack.pop();
    } else if (m[2]) {
      const el = doc.createElement(m[2]);
      for (const a of m[3].matchAll(/([\w:-]+)(?:="([^"]*)")?/g)) {
        const value = a[2] === undefined ? "" : a[2].replace(/&amp;/g, "&").replace(/&quot;/g, '"');
        if (a[1] === "hidden") el.hidden = true;
        else if (a[1] === "checked") el.checked = true;
        else el.setAttribute(a[1], value);
      }
      top().appendChild(el);
      if (!VOID.has(m[2].toLowerCase()) && !m[4]) stack.push(el);
    } else if (m[5] !== undefined && m[0].trim() !== "") {
      top().appendChild(doc.createTextNode(m[5].replace(/&amp;/g, "&")));
    }
  }
}

function bodyMarkup() {
  const body = /<body>([\s\S]*)<\/body>/.exec(INDEX)[1];
  return body.replace(/<script\b[\s\S]*?<\/script>/g, "");
}

class Clock {
  constructor(start = Date.UTC(2026, 0, 1)) {
    this.now = start;
    this.timers = [];
    this.seq = 0;
  }
  setTimeout(fn, ms = 0) {
    const t = { id: ++this.seq, at: this.now + Math.max(0, Number(ms) || 0), fn, every: null };
    this.timers.push(t);
    return t.id;
  }
  setInterval(fn, ms) {
    const id = this.setTimeout(fn, ms);
    this.timers.find((t) => t.id === id).every = ms;
    return id;
  }
  clear(id) {
    this.timers = this.timers.filter((t) => t.id !== id);
  }
  pending() {
    return this.timers.map((t) => t.at - this.now);
  }
  // Moves virtual time forward, running due timers and the promise jobs between them.
  async advance(ms) {
    const end = this.now + ms;
    for (;;) {
      await flush();
      const due = this.timers.filter((t) => t.at <= end).sort((a, b) => a.at - b.at || a.id - b.id)[0];
      if (!due) break;
      this.now = due.at;
      if (due.every) due.at += due.every;
      else this.clear(due.id);
      due.fn();
    }
    this.now = end;
    await flush();
  }
}

async function flush() {
  for (let i = 0; i < 5; i++) await new Promise((r) => setImmediate(r));
}

function response(status, body, { text } = {}) {
  return {
    status,
    ok: status >= 200 && status < 300,
    json: async () => {
      if (text !== undefined) return JSON.parse(text);
      return JSON.parse(JSON.stringify(body));
    },
    text: async () => (text !== undefined ? text : JSON.stringify(body)),
  };
}

// The page's scripts in their order, as index.html loads them, and the check every one
// of them starts with (the page's inline script).
const PAGE_SCRIPTS = [...INDEX.matchAll(/<script src="\/js\/([^"]+\.js)"><\/script>/g)].map((m) => "js/" + m[1]);
const CHECK_SCRIPT = /<script>([\s\S]*?)<\/script>/.exec(INDEX)[1];

// Page scripts named by path under js/ or by file name without ".js", in the page's order.
function pageScripts(names) {
  const wanted = new Set(names.map((name) => {
    const file = PAGE_SCRIPTS.find((f) => f === name || f === "js/" + name || path.basename(f, ".js") === name);
    if (!file) throw new Error("not a script of the page: " + name);
    return file;
  }));
  return PAGE_SCRIPTS.filter((f) => wanted.has(f));
}

// The header of a page script: {provides, needs, later}, each a list of names (members after dots).
function header(file) {
  const text = fs.readFileSync(path.join(PUBLIC, file), "utf8");
  const m = /root\.pageScript\(([\s\S]*?)\);\n/.exec(text);
  if (!m) throw new Error(file + " has no pageScript header");
  const args = vm.runInNewContext(`[${m[1]}]`);
  const list = (s) => (s || "").split(" ").filter(Boolean);
  return { provides: list(args[0]), needs: list(args[1]), later: list(args[2]) };
}

// Objects for the globals the given scripts name in their headers that they do not provide;
// each named member is a function that does nothing. A test's own fake in `given` keeps its
// members and gets the missing ones.
function standIns(files, given) {
  const heads = files.map(header);
  const provided = new Set(heads.flatMap((h) => h.provides));
  const out = {};
  for (const need of heads.flatMap((h) => [...h.needs, ...h.later])) {
    const [name, ...members] = need.split(".");
    if (provided.has(name)) continue;
    const target = (out[name] ||= given[name] && typeof given[name] === "object" ? given[name] : {});
    for (const m of members) if (!(m in target)) target[m] = () => undefined;
  }
  return out;
}

// routes: function (url, init) -> response(...) | Error to throw | Promise of either.
// scripts: the page scripts to run (default all), in the page's order. `extra` globals are
// set first; with `standIns`, every other global the scripts name is a stand-in that does
// nothing. Like the page, the load fails when a script misses a global its header names.
function loadPage({ scripts = PAGE_SCRIPTS, routes = () => response(200, {}), cookie = "", extra = {}, standIns: stand = false } = {}) {
  const files = pageScripts(scripts);
  if (stand) extra = { ...standIns(files, extra), ...extra };
  const doc = new Document();
  parseInto(doc, doc.body, bodyMarkup());
  for (const piece of cookie.split(";").map((s) => s.trim()).filter(Boolean)) doc.cookie = piece;
  doc.cookieWrites = [];
  const clock = new Clock();
  const requests = [];
  const logs = { error: [], warn: [] };
  const location = {
    href: "http://192.168.1.1:2000/",
    pathname: "/",
    reloads: 0,
    reload() {
      this.reloads++;
    },
  };
  const winListeners = {};
  const RealDate = Date;
  class FakeDate extends RealDate {
    constructor(...args) {
      super(...(args.length ? args : [clock.now]));
    }
    static now() {
      return clock.now;
    }
  }
  const context = {
    document: doc,
    location,
    navigator: {},
    Date: FakeDate,
    console: {
      error: (...a) => logs.error.push(a),
      warn: (...a) => logs.warn.push(a),
      log() {},
    },
    setTimeout: (fn, ms) => clock.setTimeout(fn, ms),
    clearTimeout: (id) => clock.clear(id),
    setInterval: (fn, ms) => clock.setInterval(fn, ms),
    clearInterval: (id) => clock.clear(id),
    AbortController,
    URL,
    addEventListener: (type, fn) => (winListeners[type] ||= []).push(fn),
    fetch: async (url, init = {}) => {
      requests.push({ url, method: init.method || "GET", headers: { ...(init.headers || {}) }, body: init.body, init });
      const answer = await routes(url, init);
      if (answer instanceof Error) throw answer;
      return answer;
    },
    ...extra,
  };
  context.window = context;
  vm.createContext(context);
  vm.runInContext(CHECK_SCRIPT, context, { filename: "index.html" });
  for (const file of files) {
    vm.runInContext(fs.readFileSync(path.join(PUBLIC, file), "utf8"), context, { filename: file });
  }
  context.pageScript.finish();
  const shown = [];
  if (context.Toast) {
    const original = context.Toast.show;
    context.Toast.show = function (message, type, duration) {
      shown.push({ message, type, duration });
      return original.call(this, message, type, duration);
    };
  }
  return {
    window: context,
    document: doc,
    shown,
    clock,
    requests,
    logs,
    location,
    fire(type, props = {}) {
      const event = makeEvent(type, props);
      for (const fn of winListeners[type] || []) fn(event);
      return event;
    },
    key(key, props = {}) {
      const event = makeEvent("keydown", { key, ...props });
      doc.dispatchEvent(event);
      return event;
    },
    modal() {
      const m = doc.getElementById("modal");
      return {
        open: !m.hidden,
        title: doc.getElementById("modal-title").textContent,
        text: doc.getElementById("modal-message").textContent,
        html: doc.getElementById("modal-message").innerHTML,
        className: m.className,
        button: doc.getElementById("modal-button"),
      };
    },
    toasts() {
      return doc.getElementById("toast-container").children.map((t) => ({
        text: t.querySelector(".toast-message").textContent,
        className: t.className,
        el: t,
      }));
    },
  };
}

// Values from the page's realm rebuilt in this one, so strict deep comparison sees plain data.
function local(value) {
  if (value === null || typeof value !== "object") return value;
  if (Array.isArray(value)) return Array.from(value, local);
  const out = {};
  for (const key of Object.keys(value)) out[key] = local(value[key]);
  return out;
}

module.exports = { loadPage, response, flush, makeEvent, local, PAGE_SCRIPTS, header };

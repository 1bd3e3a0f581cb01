// The page-wide state store: one tree of values addressed by dot paths, shared by the
// section modules, with listeners, interceptors, derived values and snapshots.
(function (root) {
"use strict";

root.pageScript("StateManager createStateStore", "");

var COMPUTED_PREFIX = "$computed:";
var HISTORY_LIMIT = 50;

function same(a, b) {
  return a === b || (a !== a && b !== b);  // NaN equals NaN here
}

function deepClone(value) {
  if (value === null || typeof value !== "object") return value;
  if (Array.isArray(value)) return value.map(deepClone);
  var copy = {};
  Object.keys(value).forEach(function (key) { putOwn(copy, key, deepClone(value[key])); });
  return copy;
}

// Keys come from files and the router: "__proto__" must stay a key, which `map[key] =` would
// turn into a change of the object's prototype.
function putOwn(map, key, value) {
  if (key === "__proto__") Object.defineProperty(map, key, { value: value, writable: true, enumerable: true, configurable: true });
  else map[key] = value;
}

// The kind of a value whose JSON text follows from its parts alone; null for anything
// else (undefined, NaN, dates, objects with toJSON...). Plain objects of any realm count.
function plainKind(value) {
  if (value === null) return "null";
  var type = typeof value;
  if (type === "string" || type === "boolean") return type;
  if (type === "number") return isFinite(value) ? type : null;
  if (type !== "object" || typeof value.toJSON === "function") return null;
  if (Array.isArray(value)) return "array";
  var proto = Object.getPrototypeOf(value);
  return proto === null || Object.getPrototypeOf(proto) === null ? "object" : null;
}

// Whether every part of an array or plain object is plain: only then do its keys and
// length alone tell its text apart from another's.
function plainParts(value, keys) {
  var count = keys === null ? value.length : keys.length;
  for (var i = 0; i < count; i++) {
    if (plainKind(value[keys === null ? i : keys[i]]) === null) return false;
  }
  return true;
}

// Whether a and b have the same JSON text, found without writing either: the unsaved-changes
// value compares all lists with their snapshot after every change, and the two texts of big
// lists took hundreds of milliseconds. Containers holding anything unusual are compared by
// their texts.
function sameJson(a, b) {
  if (a === b) return true;
  var kind = plainKind(a);
  if (kind === null || plainKind(b) === null) return JSON.stringify(a) === JSON.stringify(b);
  if (kind !== plainKind(b) || (kind !== "array" && kind !== "object")) return false;
  var keys = kind === "array" ? null : Object.keys(a);
  var otherKeys = kind === "array" ? null : Object.keys(b);
  if (!plainParts(a, keys) || !plainParts(b, otherKeys)) return JSON.stringify(a) === JSON.stringify(b);
  var count = keys === null ? a.length : keys.length;
  if (count !== (keys === null ? b.length : otherKeys.length)) return false;
  for (var i = 0; i < count; i++) {
    if (keys !== null && keys[i] !== otherKeys[i]) return false;
    if (!sameJson(a[keys === null ? i : keys[i]], b[keys === null ? i : keys[i]])) return false;
  }
  return true;
}

function splitPath(path) {
  return String(path).split(".").filter(function (step) { return step !== ""; });
}

function initialTree() {
  return {
    policies: [],
    activePolicy: null,
    interfaces: [],
    systemInterfaces: [],
    policyInterfaces: {},
    data: { domains: {}, cidrs: {} },
    snapshots: { policies: null, domains: null, cidrs: null },
    settings: { disableChecks: false, cidrEnabled: true, directRouteEnabled: true },
    zvcore: { status: "unknown" },
    ui: { currentContent: "dashboard-content" }
  };
}

function createStore(scheduler) {
  var defer = scheduler || function (fn) { Promise.resolve().then(fn); };
  var state = initialTree();
  var listeners = new Map();      // path -> Set of functions
  var computeds = new Map();      // name -> {deps, fn, value, unsubscribe}
  var middlewares = [];
  var queue = new Map();          // path -> first old value, while notifications wait
  var flushScheduled = false;
  var batchDepth = 0;
  var debug = false;
  var history = [];

  function get(path) {
    if (path === undefined || path === null || path === "") return state;
    path = String(path);
    if (path.indexOf(COMPUTED_PREFIX) === 0) return getComputed(path.slice(COMPUTED_PREFIX.length));
    var node = state;
    var steps = splitPath(path);
    for (var i = 0; i < steps.length; i++) {
      if (node === null || typeof node !== "object" || !(steps[i] in node)) return undefined;
      node = node[steps[i]];
    }
    return node;
  }

  function call(path, a, b) {
    var set = listeners.get(path);
    if (!set) return;
    Array.from(set).forEach(function (listener) {
      try {
        listener(a, b);
      } catch (err) {
        if (root.console) root.console.error("state listener for " + path + " failed:", err);
      }
    });
  }

  function ancestors(path) {
    var steps = splitPath(path);
    var out = [];
    for (var i = steps.length - 1; i >= 1; i--) out.push(steps.slice(0, i).join("."));
    return out;
  }

  function recompute(paths) {
    computeds.forEach(function (entry, name) {
      var hit = entry.deps.some(function (dep) { return paths.has(dep); });
      if (!hit) return;
      if (entry.lazy) entry.dirty = true;
      else refreshComputed(name, entry);
    });
  }

  // Listeners of the path get (new, old); each ancestor's listeners get its current value twice.
  function notify(changes) {
    var touched = new Set();
    var ancestorPaths = [];
    changes.forEach(function (oldValue, path) {
      touched.add(path);
      call(path, get(path), oldValue);
      ancestors(path).forEach(function (parent) {
        if (ancestorPaths.indexOf(parent) < 0) ancestorPaths.push(parent);
      });
    });
    ancestorPaths.forEach(function (parent) {
      touched.add(parent);
      var value = get(parent);
      call(parent, value, value);
    });
    recompute(touched);
  }

  function flush() {
    flushScheduled = false;
    if (queue.size === 0) return;
    var changes = queue;
    queue = new Map();
    notify(changes);
  }

  function set(path, value, batched) {
    path = String(path);
    var steps = splitPath(path);
    if (steps.length === 0) return false;
    var oldValue = get(path);
    if (same(oldValue, value)) return false;
    for (var i = 0; i < middlewares.length; i++) {
      if (middlewares[i](path, value, oldValue) === false) return false;
    }
    var node = state;
    for (var j = 0; j < steps.length - 1; j++) {
      if (node[steps[j]] === null || typeof node[steps[j]] !== "object") node[steps[j]] = {};
      node = node[steps[j]];
    }
    node[steps[steps.length - 1]] = value;
    if (debug) {
      history.push({ path: path, value: value, oldValue: oldValue, timestamp: Date.now() });
      if (history.length > HISTORY_LIMIT) history.splice(0, history.length - HISTORY_LIMIT);
    }
    if (batched || batchDepth > 0) {
      if (!queue.has(path)) queue.set(path, oldValue);
      if (batchDepth === 0 && !flushScheduled) {
        flushScheduled = true;
        defer(flush);
      }
    } else {
      var single = new Map();
      single.set(path, oldValue);
      notify(single);
    }
    return true;
  }

  function update(path, fn) {
    return set(path, fn(get(path)));
  }

  function subscribe(path, listener) {
    path = String(path);
    if (!listeners.has(path)) listeners.set(path, new Set());
    listeners.get(path).add(listener);
    return function () {
      var set = listeners.get(path);
      if (set) set.delete(listener);
    };
  }

  function refreshComputed(name, entry) {
    var next;
    try {
      next = entry.fn(store);
    } catch (err) {
      if (root.console) root.console.error("computed " + name + " failed:", err);
      return;
    }
    if (same(next, entry.value)) return;
    var previous = entry.value;
    entry.value = next;
    call(COMPUTED_PREFIX + name, next, previous);
  }

  // With {lazy: true} the value is worked out when read after a change of its dependencies,
  // not at every change; its listeners hear of a new value only then.
  function computed(name, deps, fn, options) {
    var entry = { deps: deps.map(String), fn: fn, value: undefined, lazy: !!(options && options.lazy), dirty: false };
    computeds.set(name, entry);
    entry.value = fn(store);
    return entry.value;
  }

  function getComputed(name) {
    var entry = computeds.get(name);
    if (!entry) return undefined;
    if (entry.dirty) {
      entry.dirty = false;
      refreshComputed(name, entry);
    }
    return entry.value;
  }

  function subscribeComputed(name, listener) {
    return subscribe(COMPUTED_PREFIX + name, listener);
  }

  function addMiddleware(fn) {
    middlewares.push(fn);
    return function () {
      var i = middlewares.indexOf(fn);
      if (i >= 0) middlewares.splice(i, 1);
    };
  }

  function batch(fn) {
    batchDepth++;
    try {
      return fn();
    } finally {
      batchDepth--;
      if (batchDepth === 0) flush();
    }
  }

  function createSnapshot() {
    batch(function () {
      set("snapshots.policies", (get("policies") || []).slice());
      set("snapshots.domains", deepClone(get("data.domains") || {}));
      set("snapshots.cidrs", deepClone(get("data.cidrs") || {}));
    });
  }

  function restoreSnapshot() {
    if (get("snapshots.policies") === null || get("snapshots.policies") === undefined) return;
    batch(function () {
      set("policies", get("snapshots.policies").slice());
      set("data.domains", deepClone(get("snapshots.domains") || {}));
      set("data.cidrs", deepClone(get("snapshots.cidrs") || {}));
    });
  }

  function hasChanges() {
    var snapshot = get("snapshots.policies");
    if (snapshot === null || snapshot === undefined) return false;
    return !sameJson([get("policies"), get("data.domains"), get("data.cidrs")],
      [snapshot, get("snapshots.domains"), get("snapshots.cidrs")]);
  }

  function setSystemInterfaces(list) {
    var items = Array.isArray(list) ? list : [];
    var map = {};
    items.forEach(function (item) {
      if (item && typeof item.systemName === "string") putOwn(map, item.systemName, item);
    });
    batch(function () {
      set("systemInterfaces", items);
      set("policyInterfaces", map);
    });
  }

  function getInterfaceInfo(name) {
    var map = get("policyInterfaces") || {};
    return Object.prototype.hasOwnProperty.call(map, name) ? map[name] : undefined;
  }

  function getPolicyType(name) {
    return getInterfaceInfo(name) !== undefined ? "interface" : "policy";
  }

  var store = {
    get: get,
    set: set,
    update: update,
    subscribe: subscribe,
    computed: computed,
    getComputed: getComputed,
    subscribeComputed: subscribeComputed,
    addMiddleware: addMiddleware,
    batch: batch,
    createSnapshot: createSnapshot,
    restoreSnapshot: restoreSnapshot,
    hasChanges: hasChanges,
    setSystemInterfaces: setSystemInterfaces,
    getInterfaceInfo: getInterfaceInfo,
    getAllInterfaces: function () { return get("systemInterfaces") || []; },
    getPolicyType: getPolicyType,
    enableDebug: function (flag) { debug = flag !== false; },
    getHistory: function () { return history.slice(); },
    clearHistory: function () { history = []; },
    getState: function () { return deepClone(state); },
    reset: function () {
      listeners.clear();
      computeds.clear();
      middlewares.length = 0;
      queue.clear();
      history = [];
    },
    deepClone: deepClone
  };
  return store;
}

root.createStateStore = createStore;
root.StateManager = createStore();
})(this);

// Small time-limited caches for results that depend on the text alone (range format tests,
// normalised domain text). Entries sit in a doubly linked list from oldest (or least recently
// used) to newest, so eviction and moving a key to the recent end cost the same for any size.
(function (root) {
"use strict";

root.pageScript("ValidationCache", "");

var CLEANUP_EVERY_MS = 60000;
var caches = new Map();

function createCache(name, options) {
  var opts = options || {};
  var maxSize = opts.maxSize > 0 ? opts.maxSize : 1000;
  var ttl = opts.ttl === undefined ? 300000 : Math.max(0, Number(opts.ttl) || 0);
  var strategy = opts.strategy === "fifo" ? "fifo" : "lru";
  var now = typeof opts.now === "function" ? opts.now : function () { return root.Date.now(); };
  var entries = new Map();  // key -> {key, value, at, prev, next}
  var oldest = null;
  var newest = null;

  function unlink(node) {
    if (node.prev) node.prev.next = node.next;
    else oldest = node.next;
    if (node.next) node.next.prev = node.prev;
    else newest = node.prev;
    node.prev = node.next = null;
  }

  function append(node) {
    node.prev = newest;
    node.next = null;
    if (newest) newest.next = node;
    else oldest = node;
    newest = node;
  }

  function remove(node) {
    unlink(node);
    entries.delete(node.key);
  }

  function expired(node, at) { return ttl > 0 && at - node.at > ttl; }

  var cache = {
    name: name,
    get: function (key) {
      var node = entries.get(key);
      if (node === undefined) return undefined;
      if (expired(node, now())) {
        remove(node);
        return undefined;
      }
      if (strategy === "lru" && node !== newest) {
        unlink(node);
        append(node);
      }
      return node.value;
    },
    has: function (key) { return cache.get(key) !== undefined; },
    set: function (key, value) {
      // Full: one entry goes first, even when the key itself is already held.
      if (entries.size >= maxSize && oldest) remove(oldest);
      var node = entries.get(key);
      if (node) unlink(node);
      else entries.set(key, node = { key: key, value: value, at: 0, prev: null, next: null });
      node.value = value;
      node.at = now();
      append(node);
      return cache;
    },
    clear: function () {
      entries.clear();
      oldest = newest = null;
    },
    size: function () { return entries.size; },
    cleanup: function () {
      var at = now();
      var removed = 0;
      for (var node = oldest; node !== null;) {
        var next = node.next;
        if (expired(node, at)) {
          remove(node);
          removed++;
        }
        node = next;
      }
      return removed;
    },
    stats: function () {
      var at = now();
      var stale = 0;
      entries.forEach(function (node) { if (expired(node, at)) stale++; });
      return { total: entries.size, valid: entries.size - stale, expired: stale, maxSize: maxSize, ttl: ttl, strategy: strategy };
    }
  };
  caches.set(name, cache);
  return cache;
}

function getCache(name, options) {
  return caches.get(name) || createCache(name, options);
}

var cidrResults = createCache("cidr", { maxSize: 2000, ttl: 600000, strategy: "lru" });
var sanitized = createCache("sanitize", { maxSize: 1000, ttl: 300000, strategy: "lru" });

var ValidationCache = {
  createCache: createCache,
  getCache: getCache,
  cacheCIDRValidation: function (text, result) { cidrResults.set(text, result); },
  getCachedCIDRValidation: function (text) { return cidrResults.get(text); },
  cacheSanitization: function (input, result) { sanitized.set("sanitize:" + input, result); },
  getCachedSanitization: function (input) { return sanitized.get("sanitize:" + input); },
  clearAllCaches: function () { caches.forEach(function (c) { c.clear(); }); },
  getAllStats: function () {
    var out = {};
    caches.forEach(function (c, name) { out[name] = c.stats(); });
    return out;
  },
  runCleanup: function () {
    var removed = 0;
    caches.forEach(function (c) { removed += c.cleanup(); });
    return removed;
  }
};

if (typeof root.setInterval === "function") root.setInterval(ValidationCache.runCleanup, CLEANUP_EVERY_MS);
root.ValidationCache = ValidationCache;
})(this);

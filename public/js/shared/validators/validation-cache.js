// Small time-limited caches for results that depend on the text alone (range format tests,
// normalised domain text). A Map keeps the use order (LRU) or the store order (FIFO), so
// moving a key to the recent end is a delete and a re-insert.
(function (root) {
  "use strict";

  var CLEANUP_EVERY_MS = 60000;
  var caches = new Map();

  function createCache(name, options) {
    var opts = options || {};
    var maxSize = opts.maxSize > 0 ? opts.maxSize : 1000;
    var ttl = opts.ttl === undefined ? 300000 : Math.max(0, Number(opts.ttl) || 0);
    var strategy = opts.strategy === "fifo" ? "fifo" : "lru";
    var now = typeof opts.now === "function" ? opts.now : function () { return root.Date.now(); };
    var entries = new Map();  // key -> {value, at}, oldest (or least recently used) first

    function expired(entry, at) { return ttl > 0 && at - entry.at > ttl; }

    var cache = {
      name: name,
      get: function (key) {
        var entry = entries.get(key);
        if (entry === undefined) return undefined;
        if (expired(entry, now())) {
          entries.delete(key);
          return undefined;
        }
        if (strategy === "lru") {
          entries.delete(key);
          entries.set(key, entry);
        }
        return entry.value;
      },
      has: function (key) { return cache.get(key) !== undefined; },
      set: function (key, value) {
        // Full: one entry goes first, even when the key itself is already held.
        if (entries.size >= maxSize) entries.delete(entries.keys().next().value);
        entries.delete(key);
        entries.set(key, { value: value, at: now() });
        return cache;
      },
      clear: function () { entries.clear(); },
      size: function () { return entries.size; },
      cleanup: function () {
        var at = now();
        var removed = 0;
        entries.forEach(function (entry, key) {
          if (expired(entry, at)) {
            entries.delete(key);
            removed++;
          }
        });
        return removed;
      },
      stats: function () {
        var at = now();
        var stale = 0;
        entries.forEach(function (entry) { if (expired(entry, at)) stale++; });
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

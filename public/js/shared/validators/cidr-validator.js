// Address ranges: the format test, containment, and the overlap search between policies.
// Ranges are compared only within a group (IPv4: first octet, IPv6: first group as written).
// Masked blocks are either nested or disjoint, so inside a group "equal or containing" is the
// same as "the blocks intersect", which a sort and a stack of enclosing blocks find in
// O(n log n) instead of comparing every pair.
(function (root) {
"use strict";

root.pageScript("CIDRValidator", "ValidationUtils", "ValidationCache");

var GEOIP = /^geoip:[A-Za-z0-9_-]+$/;
var IPV4 = /^(\d{1,3})\.(\d{1,3})\.(\d{1,3})\.(\d{1,3})\/(\d{1,2})$/;
var HEX_GROUP = /^[0-9A-Fa-f]{1,4}$/;
var PREFIX6 = /^\d{1,3}$/;

function text(value) { return String(value === undefined || value === null ? "" : value).trim(); }
function utils() { return root.ValidationUtils; }
function cache() { return root.ValidationCache || null; }

function isIPv4CIDR(t) {
  var m = IPV4.exec(t);
  if (!m) return false;
  for (var i = 1; i <= 4; i++) if (Number(m[i]) > 255) return false;
  return Number(m[5]) <= 32;
}

// Eight groups of hex text, or null; "::" stands for the missing zero groups (once).
function expandIPv6(address) {
  if (address.indexOf(".") >= 0 || address.indexOf("%") >= 0) return null;
  var halves = address.split("::");
  if (halves.length > 2) return null;
  var head = halves[0] === "" ? [] : halves[0].split(":");
  var tail = halves.length === 2 && halves[1] !== "" ? halves[1].split(":") : [];
  var groups = head.concat(tail);
  for (var i = 0; i < groups.length; i++) if (!HEX_GROUP.test(groups[i])) return null;
  if (halves.length === 1) return groups.length === 8 ? groups : null;
  if (groups.length > 7) return null;
  var zeros = [];
  for (var z = groups.length; z < 8; z++) zeros.push("0");
  return head.concat(zeros, tail);
}

function isIPv6CIDR(t) {
  var slash = t.indexOf("/");
  if (slash < 0 || t.indexOf("/", slash + 1) >= 0) return false;
  var prefix = t.slice(slash + 1);
  if (!PREFIX6.test(prefix) || Number(prefix) > 128) return false;
  return expandIPv6(t.slice(0, slash)) !== null;
}

function pureFormat(t) {
  if (GEOIP.test(t)) return true;
  if (t.indexOf(" ") >= 0) return false;
  return isIPv4CIDR(t) || isIPv6CIDR(t);
}

function isCIDRFormat(value) {
  var t = text(value);
  var c = cache();
  var known = c ? c.getCachedCIDRValidation(t) : undefined;
  if (known !== undefined) return known;
  var result = pureFormat(t);
  if (c) c.cacheCIDRValidation(t, result);
  return result;
}

function checksDisabled() { return utils().checksDisabled(); }

function validate(value) {
  return checksDisabled() || isCIDRFormat(value);
}

function parseCIDR(value) {
  var parts = text(value).split("/");
  if (parts.length !== 2) return null;
  var address = parts[0];
  var family = null;
  if (address.indexOf(":") >= 0) family = "ipv6";
  else if (address.indexOf(".") >= 0) family = "ipv4";
  return { address: address, prefix: parseInt(parts[1], 10), family: family };
}

// The numbers of a parsed range (four bytes or eight 16-bit groups) when it is well formed.
function unitsOf(parsed) {
  if (!parsed || !isFinite(parsed.prefix) || parsed.prefix < 0) return null;
  if (parsed.family === "ipv4") {
    var bytes = parsed.address.split(".");
    if (bytes.length !== 4 || parsed.prefix > 32) return null;
    var out = [];
    for (var i = 0; i < 4; i++) {
      if (!/^\d{1,3}$/.test(bytes[i]) || Number(bytes[i]) > 255) return null;
      out.push(Number(bytes[i]));
    }
    return { bits: 8, values: out };
  }
  if (parsed.family === "ipv6") {
    var groups = expandIPv6(parsed.address);
    if (!groups || parsed.prefix > 128) return null;
    return { bits: 16, values: groups.map(function (g) { return parseInt(g, 16); }) };
  }
  return null;
}

function toParsed(value) {
  return value && typeof value === "object" ? value : parseCIDR(value);
}

// Does a contain b: same family, a's prefix not longer, and b's leading bits equal a's.
function checkInclusion(a, b) {
  var pa = toParsed(a);
  var pb = toParsed(b);
  if (!pa || !pb || pa.family === null || pa.family !== pb.family || pa.prefix > pb.prefix) return false;
  var ua = unitsOf(pa);
  var ub = unitsOf(pb);
  if (!ua || !ub) return false;
  var full = Math.floor(pa.prefix / ua.bits);
  for (var i = 0; i < full; i++) if (ua.values[i] !== ub.values[i]) return false;
  var rest = pa.prefix % ua.bits;
  if (rest === 0) return true;
  var mask = ((1 << ua.bits) - 1) ^ ((1 << (ua.bits - rest)) - 1);
  return (ua.values[full] & mask) === (ub.values[full] & mask);
}

function groupKey(parsed) {
  if (parsed.family === "ipv4") return "ipv4-" + parseInt(parsed.address.split(".")[0], 10);
  return "ipv6-" + parsed.address.split(":")[0];
}

function hex(n, width) {
  var s = n.toString(16);
  while (s.length < width) s = "0" + s;
  return s;
}

// First and last address of the masked block as fixed-width hex, so text order is address order.
function blockOf(units, prefix) {
  var lo = "";
  var hi = "";
  var left = prefix;
  var width = units.bits / 4;
  var all = (1 << units.bits) - 1;
  for (var i = 0; i < units.values.length; i++) {
    var keep = left >= units.bits ? units.bits : Math.max(left, 0);
    var mask = keep === 0 ? 0 : all ^ ((1 << (units.bits - keep)) - 1);
    lo += hex(units.values[i] & mask, width);
    hi += hex((units.values[i] & mask) | (all ^ mask), width);
    left -= units.bits;
  }
  return { lo: lo, hi: hi };
}

var V4_KEYS = [];
for (var octet = 0; octet < 256; octet++) V4_KEYS.push("ipv4-" + octet);

// Where a range goes in the search: its group, and the block it covers (numbers for
// well-formed IPv4, hex text otherwise) or, when not well formed, only its text.
function placeOf(value) {
  var m = IPV4.exec(value);
  if (m) {
    var a = +m[1], b = +m[2], c = +m[3], d = +m[4], prefix = +m[5];
    if (a <= 255 && b <= 255 && c <= 255 && d <= 255 && prefix <= 32) {
      var mask = prefix === 0 ? 0 : (0xFFFFFFFF << (32 - prefix)) >>> 0;
      var lo = ((((a << 24) | (b << 16) | (c << 8) | d) >>> 0) & mask) >>> 0;
      return { key: V4_KEYS[a], id: lo * 64 + prefix, lo: lo, hi: (lo | (~mask >>> 0)) >>> 0 };
    }
  }
  var parsed = parseCIDR(value);
  if (!parsed || parsed.family === null) return null;
  var units = unitsOf(parsed);
  if (!units) return { key: groupKey(parsed), id: "text:" + value, lo: null, hi: null };
  var block = blockOf(units, parsed.prefix);
  return { key: groupKey(parsed), id: block.lo + "/" + block.hi, lo: block.lo, hi: block.hi };
}

// A block with the sides that hold it (most blocks have one) and each side's texts for it.
function addMember(node, side, value) {
  var i = node.sides.indexOf(side);
  if (i < 0) {
    node.sides.push(side);
    node.values.push([value]);
  } else {
    node.values[i].push(value);
  }
}

// The overlap search, fed a list of range texts at a time (already trimmed by the caller
// where needed), sides in ascending order, a side in one list or several; each group is then
// met on its own, so a long search can pause between lists and between groups.
function RangeSearch() {
  this.groups = new Map();  // group key -> {blocks: id -> block}, in order of first appearance
  this.places = [];         // side -> group key -> its order of first appearance in that side
}

RangeSearch.prototype.add = function (side, ranges) {
  var groups = this.groups;
  var place = this.places[side] || (this.places[side] = new Map());
  for (var i = 0; i < ranges.length; i++) {
    var at = placeOf(ranges[i]);
    if (at === null) continue;
    if (!place.has(at.key)) place.set(at.key, place.size);
    var group = groups.get(at.key);
    if (!group) groups.set(at.key, group = { blocks: new Map() });
    var node = group.blocks.get(at.id);
    if (!node) group.blocks.set(at.id, node = { lo: at.lo, hi: at.hi, sides: [], values: [] });
    addMember(node, side, ranges[i]);
  }
};

RangeSearch.prototype.keys = function () { return Array.from(this.groups.keys()); };

// Where a group first appears among a side's ranges (0 for its first group).
RangeSearch.prototype.placeIn = function (side, key) { return this.places[side].get(key); };

// For one group: every side that holds a range meeting a range of another side, with the set
// of those ranges, and the pairs of sides that met; null when no two sides meet there.
RangeSearch.prototype.meet = function (key) {
  var group = this.groups.get(key);
  var hits = new Map();  // side -> Set of ranges
  var pairs = new Set();
  function meet(x, y) {
    for (var i = 0; i < x.sides.length; i++) {
      for (var j = x === y ? i + 1 : 0; j < y.sides.length; j++) {
        var sx = x.sides[i];
        var sy = y.sides[j];
        if (sx === sy) continue;
        addAll(hits, sx, x.values[i]);
        addAll(hits, sy, y.values[j]);
        pairs.add(Math.min(sx, sy) + ":" + Math.max(sx, sy));
      }
    }
  }
  var nodes = [];
  group.blocks.forEach(function (node) {
    if (node.lo === null) {
      if (node.sides.length > 1) meet(node, node);  // not well formed: only an equal text meets it
    } else {
      nodes.push(node);
    }
  });
  nodes.sort(function (a, b) { return a.lo < b.lo ? -1 : a.lo > b.lo ? 1 : (a.hi > b.hi ? -1 : a.hi < b.hi ? 1 : 0); });
  var open = [];
  for (var n = 0; n < nodes.length; n++) {
    var node = nodes[n];
    while (open.length > 0 && open[open.length - 1].hi < node.lo) open.pop();
    if (node.sides.length > 1) meet(node, node);
    for (var o = 0; o < open.length; o++) {
      if (open[o].sides.length > 1 || node.sides.length > 1 || open[o].sides[0] !== node.sides[0]) meet(open[o], node);
    }
    open.push(node);
  }
  return hits.size > 0 ? { hits: hits, pairs: pairs } : null;
};

// sides: list of lists of range texts. Returns, per group key in order of first appearance,
// what RangeSearch.meet finds there, for the groups where two sides meet.
function searchConflicts(sides) {
  var search = new RangeSearch();
  sides.forEach(function (ranges, side) { search.add(side, ranges); });
  var result = new Map();
  search.keys().forEach(function (key) {
    var found = search.meet(key);
    if (found !== null) result.set(key, found);
  });
  return result;
}

function addAll(map, key, values) {
  var set = map.get(key);
  if (!set) map.set(key, set = new Set());
  for (var i = 0; i < values.length; i++) set.add(values[i]);
}

// Group key -> policy name -> Set of ranges, for two policies.
function findConflicts(list1, list2, name1, name2, force) {
  var out = new Map();
  if (!force && checksDisabled()) return out;
  var names = [name1, name2];
  var sides = [(list1 || []).map(text), (list2 || []).map(text)];
  searchConflicts(sides).forEach(function (found, key) {
    var byPolicy = new Map();
    [0, 1].forEach(function (side) {
      var hit = found.hits.get(side);
      if (!hit) return;
      if (!byPolicy.has(names[side])) byPolicy.set(names[side], new Set());
      // In the list's own order.
      sides[side].forEach(function (r) { if (hit.has(r)) byPolicy.get(names[side]).add(r); });
    });
    out.set(key, byPolicy);
  });
  return out;
}

var CIDRValidator = {
  isCIDRFormat: isCIDRFormat,
  isIPv4CIDR: function (value) { return isIPv4CIDR(text(value)); },
  isIPv6CIDR: function (value) { return isIPv6CIDR(text(value)); },
  validate: validate,

  getInvalid: function (list) {
    if (checksDisabled()) return [];
    return (list || []).filter(function (value) { return !isCIDRFormat(value); });
  },

  // Slices of `size` entries with a turn of the event loop between them.
  validateBatch: async function (list, size) {
    var items = list || [];
    var step = size > 0 ? size : 100;
    var out = [];
    for (var start = 0; start < items.length; start += step) {
      if (start > 0) await new Promise(function (resolve) { root.setTimeout(resolve, 0); });
      for (var i = start; i < Math.min(items.length, start + step); i++) out.push({ cidr: items[i], valid: validate(items[i]) });
    }
    return out;
  },

  parseCIDR: parseCIDR,
  checkInclusion: checkInclusion,
  findConflicts: findConflicts,
  groupKey: groupKey,
  searchConflicts: searchConflicts,
  RangeSearch: RangeSearch,

  clearCache: function () {
    var c = cache();
    if (c) c.getCache("cidr").clear();
  }
};

root.CIDRValidator = CIDRValidator;
})(this);

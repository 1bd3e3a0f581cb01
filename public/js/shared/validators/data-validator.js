// The save-time check over all policies, and the clean-up of malformed ranges after loading.
(function (root) {
"use strict";

root.pageScript("DataValidator", "StateManager AppConstants ModalManager ValidationUtils DomainValidator CIDRValidator.RangeSearch ValidationUI PerformanceUtils.slices.finish.run");

var MANY_FIELDS = 100;
var FIELD_SELECTOR = "#domain-fields .domain-field";

function store() { return root.StateManager; }
function utils() { return root.ValidationUtils; }
function ranges() { return root.CIDRValidator; }
function isActive(record) { return !!record && record.active !== false; }
function listOf(map, name) { return Array.isArray(map[name]) ? map[name] : []; }

function splitItems(text) {
  return String(text === undefined || text === null ? "" : text).split(",")
    .map(function (s) { return s.trim(); }).filter(function (s) { return s !== ""; });
}

function work() { return root.PerformanceUtils; }

function toList(values) {
  if (!values) return [];
  return Array.isArray(values) ? values : Array.from(values);
}

// Sides (per policy, lists of items: a name, or {value, names} for an item whose root
// domains come from other names, the normalised copy) are added in ascending order, a side
// in one list or several; found() gives, for every root held by two or more sides, the sides
// in ascending order and each side's values under that root. Added a list at a time, so a
// long search can pause in between.
function DomainSearch() {
  this.byRoot = new Map();
  this.hits = [];
}

DomainSearch.prototype.add = function (side, items) {
  var byRoot = this.byRoot;
  var created = 0;
  for (var i = 0; i < items.length; i++) {
    var item = items[i];
    var value = typeof item === "string" ? item : item.value;
    var names = typeof item === "string" ? null : item.names;
    for (var k = 0; k < (names ? names.length : 1); k++) {
      var r = utils().getRootDomain(names ? names[k] : value);
      var rec = byRoot.get(r);
      if (!rec) {
        byRoot.set(r, { root: r, sides: [side], values: [[value]], place: created++ });
        continue;
      }
      var last = rec.sides.length - 1;
      if (rec.sides[last] === side) {
        rec.values[last].push(value);
      } else {
        rec.sides.push(side);
        rec.values.push([value]);
        if (rec.sides.length === 2) this.hits.push(rec);
      }
    }
  }
};

// The order in which a pair-by-pair search in key order would first meet each root.
DomainSearch.prototype.found = function () {
  return this.hits.slice().sort(function (a, b) { return a.sides[0] - b.sides[0] || a.sides[1] - b.sides[1] || a.place - b.place; });
};

function* domainConflictWork(found, names) {
  var out = new Map();
  for (var k = 0; k < found.length; k++) {
    var f = found[k];
    var byPolicy = new Map();
    for (var i = 0; i < f.sides.length; i++) byPolicy.set(names[f.sides[i]], new Set(f.values[i]));
    out.set(f.root, byPolicy);
    yield;
  }
  return out;
}

function plainItems(values) {
  return toList(values).map(function (v) { return String(v).trim(); }).filter(function (v) { return v !== ""; });
}

function findDomainConflicts(set1, set2, name1, name2) {
  var search = new DomainSearch();
  search.add(0, plainItems(set1));
  search.add(1, plainItems(set2));
  return work().finish(domainConflictWork(search.found(), [name1, name2]));
}

// Range conflicts of all policies at once (`sides`: each policy's ranges as given to the
// search), ordered as a pair-by-pair merge would order them; a group at a time.
function* rangeConflictWork(search, sides, names) {
  var entries = [];
  var keys = search.keys();
  for (var k = 0; k < keys.length; k++) {
    var f = search.meet(keys[k]);
    if (f !== null) {
      var pairs = Array.from(f.pairs).map(function (p) { return p.split(":").map(Number); })
        .sort(function (a, b) { return a[0] - b[0] || a[1] - b[1]; });
      var order = [];
      pairs.forEach(function (p) { p.forEach(function (side) { if (order.indexOf(side) < 0) order.push(side); }); });
      entries.push({ key: keys[k], order: order, hits: f.hits, rank: [pairs[0][0], pairs[0][1], search.placeIn(pairs[0][0], keys[k])] });
    }
    yield;
  }
  entries.sort(function (a, b) { return a.rank[0] - b.rank[0] || a.rank[1] - b.rank[1] || a.rank[2] - b.rank[2]; });
  var out = new Map();
  for (var e = 0; e < entries.length; e++) {
    var byPolicy = new Map();
    for (var s = 0; s < entries[e].order.length; s++) {
      // Within a set, the policy's own list order.
      var side = entries[e].order[s];
      var hit = entries[e].hits.get(side);
      byPolicy.set(names[side], new Set(sides[side].filter(function (v) { return hit.has(v); })));
      yield;
    }
    out.set(entries[e].key, byPolicy);
  }
  return out;
}

// The domain items of an entry; with checks off the raw items are matched through their
// normalised names (the shadow copy), but reported as they stand.
function entryItems(entry, shadow) {
  return splitItems(entry.domains).map(function (value) {
    return shadow ? { value: value, names: utils().extractNames(value) } : value;
  });
}

function setRanges(set, shadow) {
  var out = [];
  set.cidrs.forEach(function (value) {
    var t = String(value === undefined || value === null ? "" : value).trim();
    if (t === "" || (shadow && !ranges().isCIDRFormat(t))) return;
    out.push(t);
  });
  return out;
}

// Both kinds of overlap over every policy, an entry or a set at a time: what policy held
// them, in force only; with checks off on a normalised copy.
function* conflictWork(domains, cidrs, shadow) {
  var domainNames = Object.keys(domains);
  var byRoot = new DomainSearch();
  for (var d = 0; d < domainNames.length; d++) {
    var entries = listOf(domains, domainNames[d]);
    for (var e = 0; e < entries.length; e++) {
      if (!isActive(entries[e])) continue;
      byRoot.add(d, entryItems(entries[e], shadow));
      yield;
    }
  }
  var domainConflicts = yield* domainConflictWork(byRoot.found(), domainNames);
  var cidrNames = Object.keys(cidrs);
  var search = new (ranges().RangeSearch)();
  var sides = [];
  for (var c = 0; c < cidrNames.length; c++) {
    var side = [];
    sides.push(side);
    var sets = listOf(cidrs, cidrNames[c]);
    for (var s = 0; s < sets.length; s++) {
      if (!isActive(sets[s]) || !Array.isArray(sets[s].cidrs)) continue;
      var members = setRanges(sets[s], shadow);
      search.add(c, members);
      for (var m = 0; m < members.length; m++) side.push(members[m]);
      yield;
    }
  }
  var cidrConflicts = yield* rangeConflictWork(search, sides, cidrNames);
  return { domains: domainConflicts, cidrs: cidrConflicts };
}

// The malformed ranges of each set in force, policy by policy; pauses between policies
// when the slice is used up.
async function collectInvalidRanges(cidrs, slices) {
  var invalid = [];
  var names = Object.keys(cidrs);
  for (var i = 0; i < names.length; i++) {
    var policy = names[i];
    listOf(cidrs, policy).forEach(function (set) {
      if (!isActive(set) || !Array.isArray(set.cidrs) || set.cidrs.length === 0) return;
      var bad = ranges().getInvalid(set.cidrs);
      if (bad.length > 0) {
        var description = String(set.description || "").trim();
        invalid.push({ policy: policy, description: description || "Набор без описания", invalidCIDRs: bad });
      }
    });
    if (slices.due()) await slices.pause();
  }
  return invalid;
}

var CHECK_SLICE_MS = 30;

function checkSlices() {
  return root.PerformanceUtils.slices(CHECK_SLICE_MS);
}

function nextTurn() {
  return new Promise(function (resolve) { root.setTimeout(resolve, 0); });
}

// The open policy's fields: a field holding both domains and ranges stops the save.
async function checkOpenFields(after, slices) {
  if (after && after.settle) after.settle();  // every field drawn before they are read
  var fields = root.document ? Array.from(root.document.querySelectorAll(FIELD_SELECTOR)) : [];
  var modal = root.ModalManager;
  var waiting = fields.length > MANY_FIELDS;
  if (waiting) {
    modal.loading("Валидация", "Проверка данных...");
    await nextTurn();  // let the dialog show before the work
  }
  for (var i = 0; i < fields.length; i++) {
    if (i > 0 && slices.due()) await slices.pause();
    var result = root.DomainValidator.validateField(fields[i], true);
    if (result.type === "mixed" && !result.valid) {
      if (waiting) modal.close();
      root.ValidationUI.showError({ message: root.AppConstants.MESSAGES.MIXED_FIELD });
      return false;
    }
  }
  if (waiting) modal.close();
  return true;
}

// Searches both kinds of overlap over every policy at once; with checks off on a normalised copy.
function findAllConflicts(domains, cidrs, shadow) {
  return work().finish(conflictWork(domains, cidrs, shadow));
}

// The clean-up's walk over a map of range sets, stopping (yield) every CLEAN_STEP ranges so
// that a caller can give the page its turn: tens of thousands of ranges are a long task on a
// phone. Its result: the map with the cleaned sets (a copy), or null when nothing was dropped.
var CLEAN_STEP = 500;

function* cleaning(cidrs) {
  var next = {};
  var changed = false;
  var tested = 0;
  var names = Object.keys(cidrs);
  for (var p = 0; p < names.length; p++) {
    var list = listOf(cidrs, names[p]).slice();
    for (var s = 0; s < list.length; s++) {
      var set = list[s];
      if (!isActive(set) || !Array.isArray(set.cidrs)) continue;
      var kept = [];
      for (var i = 0; i < set.cidrs.length; i++) {
        if (ranges().validate(set.cidrs[i])) kept.push(set.cidrs[i]);
        if (++tested % CLEAN_STEP === 0) yield;
      }
      if (kept.length === set.cidrs.length) continue;
      changed = true;
      list[s] = Object.assign({}, set, { cidrs: kept });
    }
    // A target may be called "__proto__": it stays a key of its own.
    Object.defineProperty(next, names[p], { value: list, writable: true, enumerable: true, configurable: true });
  }
  return changed ? next : null;
}

var DataValidator = {
  // The same search as findAllConflicts, with the page given its turns in between on big
  // lists (a phone's CPU takes several times as long).
  // `after`: settle() before the open fields are read; what the dialogs do once the user
  // goes on (ValidationUI.showCIDRError).
  validateAll: async function (after) {
    var domains = store().get("data.domains") || {};
    var cidrs = store().get("data.cidrs") || {};
    var disabled = utils().checksDisabled();
    var slices = checkSlices();
    if (!disabled) {
      if (!(await checkOpenFields(after, slices))) return false;
      if (slices.due()) await slices.pause();
      var invalid = await collectInvalidRanges(cidrs, slices);
      if (invalid.length > 0) {
        root.ValidationUI.showCIDRError(invalid, after);
        return false;
      }
    }
    if (slices.due()) await slices.pause();
    var conflicts = await work().run(conflictWork(domains, cidrs, disabled), slices);
    if (conflicts.domains.size > 0 || conflicts.cidrs.size > 0) {
      await root.ValidationUI.showCombinedConflicts(conflicts.domains, conflicts.cidrs, after, slices);
      return false;
    }
    return true;
  },

  findDomainConflicts: findDomainConflicts,
  findAllConflicts: findAllConflicts,

  // Sets in force lose their malformed ranges (the daemon would refuse them); true when any went.
  cleanInvalidData: function () {
    var cleaned = work().finish(cleaning(store().get("data.cidrs") || {}));
    if (cleaned !== null) store().set("data.cidrs", cleaned);
    return cleaned !== null;
  },

  // The same clean-up of a map not stored yet, the page given its turns on long lists: the
  // cleaned copy, or null when nothing was dropped.
  cleanRanges: async function (cidrs, slices) {
    return work().run(cleaning(cidrs || {}), slices);
  }
};

root.DataValidator = DataValidator;
})(this);

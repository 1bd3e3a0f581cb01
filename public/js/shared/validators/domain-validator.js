// Domain text: normalising typed or loaded lists, root domains, ordering, and the domain and
// field tests. Also loaded by the validation worker, where there is no page state, cache or dialog.
(function (root) {
"use strict";

// ValidationUtils lives here: the page's script list has no file of its own for it.
root.pageScript("DomainValidator ValidationUtils", "StateManager AppConstants DOMHelpers.areaText", "CIDRValidator ValidationCache ValidationUI");

var TOP_LEVEL = toSet(
  "com org net info biz pro edu gov mil int de uk cn br fr it es ca jp in pl ch se no dk be us au lu to pm gd ac is " +
  "fi su io ai co me tv gg fm xyz online site top club shop app store blog tech aero wtf sky uno media vip day live " +
  "design dev gift gifts new tools team guru ru ua by md am az ge kz nl cz mx ar kr tw tr za sg hk my th id ph vn nz " +
  "ie at pt gr ro hu sk bg hr si lt lv ee cy mt rs ba mk al kg tj tm uz mn af pk bd lk np bt mm kh la bn mv fo gl ax " +
  "aw an cw sx bq tc vg ky bm ag bb bs dm jm kn lc vc tt ht cu do pr vi as gu mp pw mh ki nr ws tk nu pn ck fj sb vu " +
  "nc pf wf tf yt re mu sc km mg mw zm zw bw na sz ls ao mz tz ke ug rw bi dj so et er sd ss gw gm sn mr ml ne td cf " +
  "cg cd ga gq cm st cv bf ci gh tg bj ng sl lr bz gt sv hn ni cr pa ve gy sr gf ec pe bo py cl uy fk eg ly tn dz ma " +
  "eh sy lb jo ps il iq sa ye om ae qa bh kw ir website space link news email wiki cloud host world name mobi tel " +
  "asia xxx jobs travel museum coop post directory academy agency center city company computer digital domains " +
  "download energy events expert finance fitness gallery global graphics house land legal limited lol market money " +
  "network partners photography photos plus press solutions support systems today university video zone eus cat " +
  "gal scot cymru wales bzh alsace corsica paris tokyo nagoya yokohama london berlin hamburg bayern");
var SECOND_LEVEL = toSet("co com net org gov edu ac sch mil go ne or gr lg nm nsw nt qld sa tas vic wa act asn id conf szkola");

// Scheme prefixes, then punctuation, then "::", "//", "||" and "..." become blanks. One pass
// does all three: a blank put in never joins characters into a later match.
var NOT_PART_OF_NAMES = /(?:https?|sftp|ftps?|ssh|telnet|file):\/\/|[%@#^?!+=[\]{}()<>|\\~*`'"$&]|::|\/\/|\.\.\./gi;
var TOKEN_SPLIT = /[\n\r,;\s]+/;
var GEOSITE_TOKEN = /^geosite:[a-z0-9_-]+$/;
// Two or more labels of letters, digits and inner hyphens, the last one letters only. Written
// so that no text can make it backtrack: each label is letter-digit runs joined by hyphens.
var NAME = /^(?:[a-z0-9]+(?:-+[a-z0-9]+)*\.)+[a-z]{2,}$/;
var GEOSITE = /^geosite:[A-Za-z0-9_-]+$/;
var DOMAIN = /^(?:[A-Za-z0-9](?:[A-Za-z0-9-]{0,61}[A-Za-z0-9])?\.)+[A-Za-z]{2,}$/;

function toSet(words) {
  var set = Object.create(null);
  words.split(" ").forEach(function (w) { set[w] = true; });
  return set;
}

function checksDisabled() {
  var store = root.StateManager;
  return !!(store && typeof store.get === "function" && store.get("settings.disableChecks") === true);
}

function cache() { return root.ValidationCache || null; }

function stripDots(text) {
  var start = 0;
  var end = text.length;
  while (start < end && text.charCodeAt(start) === 46) start++;
  while (end > start && text.charCodeAt(end - 1) === 46) end--;
  return start === 0 && end === text.length ? text : text.slice(start, end);
}

// One token through the name rules; the token is already lower case. Returns the accepted
// name or null.
function acceptToken(token, options) {
  var cut = token.indexOf("/");
  if (cut >= 0) token = token.slice(0, cut);
  cut = token.indexOf("?");
  if (cut >= 0) token = token.slice(0, cut);
  token = stripDots(token);
  if (token === "") return null;
  if (options.geosite && GEOSITE_TOKEN.test(token)) return token;
  if (token.indexOf(".") < 0) return options.bareTopLevel && TOP_LEVEL[token] === true ? token : null;
  return NAME.test(token) ? token : null;
}

var ALL_NAMES = { geosite: true, bareTopLevel: true };

// Calls `take` with each accepted name of a text, repeats included. The text is lower-cased
// whole: one string instead of one per token, and the names stay slices of it, close together
// in memory, which the later sort of a long paste feels.
function eachName(input, options, take) {
  var tokens = String(input === undefined || input === null ? "" : input)
    .replace(NOT_PART_OF_NAMES, " ").toLowerCase().split(TOKEN_SPLIT);
  for (var i = 0; i < tokens.length; i++) {
    if (tokens[i] === "") continue;
    var name = acceptToken(tokens[i], options);
    if (name !== null) take(name);
  }
}

// The accepted names of a text, duplicates removed, in first-occurrence order.
function extractNames(input, options) {
  var seen = new Set();
  var out = [];
  eachName(input, options || ALL_NAMES, function (name) {
    if (!seen.has(name)) {
      seen.add(name);
      out.push(name);
    }
  });
  return out;
}

// The lines in which the cleaner finds no name at all: what cleaning drops whole.
function linesWithoutNames(lines) {
  return (lines || []).filter(function (line) {
    var found = false;
    eachName(line, ALL_NAMES, function () { found = true; });
    return !found;
  });
}

// Strings in code unit order, as sort() without a comparator leaves them, in time linear in
// the characters that tell them apart: a comparison sort of a long paste's names spends most
// of its time fetching strings from all over the heap. Most-significant-first radix over the
// ASCII code units; short runs and non-ASCII tails go to the comparison sort.
var RADIX_MIN = 48;
var BUCKETS = 130;  // end of string, 128 ASCII units, anything above

function bucketOf(s, depth) {
  if (depth >= s.length) return 0;
  var c = s.charCodeAt(depth);
  return c < 128 ? c + 1 : BUCKETS - 1;
}

function sortSlice(a, lo, hi) {
  var part = a.slice(lo, hi).sort();
  for (var i = 0; i < part.length; i++) a[lo + i] = part[i];
}

function radixRange(a, tmp, lo, hi, depth) {
  if (hi - lo < RADIX_MIN) {
    if (hi - lo > 1) sortSlice(a, lo, hi);
    return;
  }
  var ends = new Int32Array(BUCKETS + 1);
  var i;
  for (i = lo; i < hi; i++) ends[bucketOf(a[i], depth) + 1]++;
  for (var b = 1; b <= BUCKETS; b++) ends[b] += ends[b - 1];
  var starts = ends.slice();
  for (i = lo; i < hi; i++) tmp[lo + ends[bucketOf(a[i], depth)]++] = a[i];
  for (i = lo; i < hi; i++) a[i] = tmp[i];
  // Bucket 0 holds equal strings; the last one shares only the prefix so far.
  for (b = 1; b < BUCKETS - 1; b++) {
    if (starts[b + 1] - starts[b] > 1) radixRange(a, tmp, lo + starts[b], lo + starts[b + 1], depth + 1);
  }
  if (hi - (lo + starts[BUCKETS - 1]) > 1) sortSlice(a, lo + starts[BUCKETS - 1], hi);
}

function sortStrings(list) {
  radixRange(list, new Array(list.length), 0, list.length, 0);
  return list;
}

// Collapse and ordering in one pass over the names: after the collapse every root holds one
// name, so the order is the order of the roots. A root maps to its only name, or to itself
// once a second, different name shares it. A text may come in parts, in order, split at
// line breaks (no name spans one).
function collectNames(groups, input) {
  eachName(input, ALL_NAMES, function (name) {
    var r = rootOfName(name);
    var held = groups.get(r);
    if (held === undefined) groups.set(r, name);
    else if (held !== name && held !== r) groups.set(r, r);
  });
}

function sortedNames(groups) {
  var roots = sortStrings(Array.from(groups.keys()));
  for (var k = 0; k < roots.length; k++) roots[k] = groups.get(roots[k]);
  return roots;
}

// The normalised display text (one name per line), whatever the disable-checks setting says.
function normalise(input) {
  var work = normaliseLines([String(input === undefined || input === null ? "" : input)], 1);
  for (var step = work.next(); !step.done; step = work.next());
  return step.value;
}

// normalise() of the given lines joined by line breaks, `step` lines at a time (a pasted list
// runs to tens of thousands): a generator for PerformanceUtils.
function* normaliseLines(lines, step) {
  var raw = lines.join("\n");
  var c = cache();
  var cached = c ? c.getCachedSanitization(raw) : undefined;
  if (cached !== undefined) return cached;
  var groups = new Map();
  for (var i = 0; i < lines.length; i += step) {
    collectNames(groups, lines.slice(i, i + step).join("\n"));
    yield;
  }
  var result = sortedNames(groups).join("\n");
  if (c) c.cacheSanitization(raw, result);
  return result;
}

function sanitizeInput(input, forDisplay) {
  var raw = String(input === undefined || input === null ? "" : input);
  if (checksDisabled()) return raw.trim();
  var display = normalise(raw);
  return forDisplay ? display : display.split("\n").join(",");
}

function labelsOf(name) {
  return stripDots(String(name).trim()).split(".").filter(function (l) { return l !== ""; });
}

function getRootDomain(name) {
  var cleaned = stripDots(String(name === undefined || name === null ? "" : name).trim());
  if (cleaned.indexOf("..") >= 0) {
    // Empty labels do not count: rebuild the name from its labels.
    var labels = cleaned.split(".").filter(function (l) { return l !== ""; });
    var n = labels.length;
    if (n <= 2) return cleaned;
    return labels.slice(SECOND_LEVEL[labels[n - 2]] === true ? n - 3 : n - 2).join(".");
  }
  return rootOfName(cleaned);
}

// The root of a name with no empty labels and no blanks or dots around it.
function rootOfName(name) {
  var last = name.lastIndexOf(".");
  var second = last > 0 ? name.lastIndexOf(".", last - 1) : -1;
  if (second < 0) return name;  // two labels or fewer
  if (SECOND_LEVEL[name.slice(second + 1, last)] !== true) return name.slice(second + 1);
  var third = name.lastIndexOf(".", second - 1);
  return third < 0 ? name : name.slice(third + 1);
}

// Groups in order of their first member; a group of two or more becomes its root alone.
function groupByRoot(list) {
  var groups = new Map();
  for (var i = 0; i < list.length; i++) {
    var r = getRootDomain(list[i]);
    var group = groups.get(r);
    if (group) group.push(list[i]);
    else groups.set(r, [list[i]]);
  }
  return groups;
}

function removeRedundantSubdomains(list) {
  var out = [];
  groupByRoot(list || []).forEach(function (names, r) { out.push(names.length === 1 ? names[0] : r); });
  return out;
}

var collator = null;
function localeCompare(a, b) {
  if (collator === null) collator = typeof Intl === "object" ? new Intl.Collator() : { compare: function (x, y) { return x.localeCompare(y); } };
  return collator.compare(a, b);
}

// Label by label from the right; a name whose labels are a suffix of the other's comes first.
function compareFromRight(a, b) {
  var la = labelsOf(a);
  var lb = labelsOf(b);
  var i = la.length - 1;
  var j = lb.length - 1;
  for (; i >= 0 && j >= 0; i--, j--) {
    if (la[i] !== lb[j]) return localeCompare(la[i], lb[j]);
  }
  return la.length - lb.length;
}

function sortDomains(list) {
  var groups = groupByRoot(list || []);
  var roots = Array.from(groups.keys()).sort();
  var out = [];
  for (var i = 0; i < roots.length; i++) {
    var names = groups.get(roots[i]);
    if (names.length > 1) names.sort(compareFromRight);
    for (var k = 0; k < names.length; k++) out.push(names[k]);
  }
  return out;
}

var ValidationUtils = {
  TOP_LEVEL_DOMAINS: TOP_LEVEL,
  SECOND_LEVEL_LABELS: SECOND_LEVEL,
  checksDisabled: checksDisabled,
  extractNames: extractNames,
  linesWithoutNames: linesWithoutNames,
  normalise: normalise,
  normaliseLines: normaliseLines,
  sanitizeInput: sanitizeInput,
  getRootDomain: getRootDomain,
  removeRedundantSubdomains: removeRedundantSubdomains,
  sortDomains: sortDomains
};

function isDomain(text) {
  return DOMAIN.test(String(text === undefined || text === null ? "" : text).trim());
}

function nonEmptyLines(text) {
  return String(text === undefined || text === null ? "" : text).split(/\r?\n|\r/)
    .map(function (l) { return l.trim(); }).filter(function (l) { return l !== ""; });
}

// A field may be given as its text, its text area or the field element that holds one.
function fieldParts(field) {
  if (field === undefined || field === null) return { text: "", area: null, box: null };
  if (typeof field !== "object") return { text: String(field), area: null, box: null };
  var isArea = field.tagName === "TEXTAREA" || field.tagName === "INPUT";
  var area = isArea ? field : (field.querySelector ? field.querySelector("textarea") : null);
  var box = field;
  while (box && !(box.classList && box.classList.contains("domain-field"))) box = box.parentNode;
  return { text: area ? root.DOMHelpers.areaText(area) : String(field.textContent || ""), area: area, box: box };
}

// The field's kind stays the editor's to set; the check only marks what it found wrong.
function mark(parts, result) {
  var target = parts.area || parts.box;
  if (!target || !target.classList) return;
  target.classList.toggle("field-invalid", !result.valid);
  if (result.valid) target.removeAttribute("title");
  else if (result.type === "mixed") target.setAttribute("title", root.AppConstants.MESSAGES.MIXED_FIELD);
  else target.setAttribute("title", "Невалидные CIDR: " + result.invalidCIDRs.join(", "));
}

var DomainValidator = {

  validate: function (text) {
    var t = String(text === undefined || text === null ? "" : text).trim();
    return GEOSITE.test(t) || DOMAIN.test(t);
  },

  isDomain: isDomain,

  detectContentType: function (text) {
    var lines = nonEmptyLines(text);
    if (lines.length === 0) return "empty";
    var ranges = false;
    var domains = false;
    for (var i = 0; i < lines.length && !(ranges && domains); i++) {
      if (root.CIDRValidator.isCIDRFormat(lines[i])) ranges = true;
      else if (this.validate(lines[i])) domains = true;
    }
    if (ranges && domains) return "mixed";
    if (ranges) return "cidr";
    return domains ? "domain" : "unknown";
  },

  validateField: function (field, silent) {
    var parts = fieldParts(field);
    var text = parts.text.trim();
    var result = { valid: true, type: "empty" };
    if (text !== "") {
      var disabled = checksDisabled();
      result.type = this.detectContentType(text);
      if (result.type === "mixed" && !disabled) {
        result.valid = false;
        if (!silent) root.ValidationUI.showError({ message: root.AppConstants.MESSAGES.MIXED_FIELD });
      } else if (result.type === "cidr") {
        result.invalidCIDRs = disabled ? [] : root.CIDRValidator.getInvalid(nonEmptyLines(text));
        result.valid = result.invalidCIDRs.length === 0;
      }
    }
    mark(parts, result);
    return result;
  }
};

root.ValidationUtils = ValidationUtils;
root.DomainValidator = DomainValidator;
})(this);

// The field editor of the policies section: the domain and CIDR list file grammar, the
// fields of the selected target (create, read, split a paste into domains and ranges), and
// the two operations every list source ends in (loadFromGithub, addFromLoadedData).
(function (root) {
"use strict";

// ListFiles, the grammar of the two list files, lives here with the editor that reads and writes them.
root.pageScript("DomainManager ListFiles", "StateManager APIClient AppConstants Toast DOMHelpers.create.areaText.setAreaText.watchLongText ValidationUtils.sanitizeInput.normaliseLines.getRootDomain.sortDomains CIDRValidator.isCIDRFormat DomainValidator.validateField PerformanceUtils.slices.finish.run");

// --- list file grammar ---------------------------------------------------------------------
// Lines are trimmed of the same white space as the server's scanner trims (ASCII only), so the
// page and the server agree on every target name.

var EDGE_SPACE = /^[ \t\n\v\f\r]+|[ \t\n\v\f\r]+$/g;
var LINE_BREAKS = /[\r\n]+/g;

function trimLine(text) { return String(text).replace(EDGE_SPACE, ""); }

function hasOwn(map, key) { return Object.prototype.hasOwnProperty.call(map, key); }

// Own properties even for names such as "__proto__", which plain assignment would not store.
function putList(map, key, list) {
  Object.defineProperty(map, key, { value: list, writable: true, enumerable: true, configurable: true });
  return list;
}

function listOf(map, key) {
  return hasOwn(map, key) ? map[key] : putList(map, key, []);
}

// A copy of a target map (the lists are shared), with `key` replaced or, with no list, dropped.
function withList(map, key, list) {
  var copy = {};
  Object.keys(map || {}).forEach(function (name) { if (name !== key) putList(copy, name, map[name]); });
  if (list !== undefined) putList(copy, key, list);
  return copy;
}

function parseDomainFile(text) {
  var map = {};
  var pending = "";
  var lines = String(text === undefined || text === null ? "" : text).split("\n");
  for (var i = 0; i < lines.length; i++) {
    var line = trimLine(lines[i]);
    if (line === "") continue;
    if (line.charAt(0) === "#" && line.charAt(1) === "#") {
      pending = trimLine(line.slice(2));
      continue;
    }
    var active = true;
    if (line.charAt(0) === "#") {
      active = false;
      line = line.slice(1);
    }
    var slash = line.lastIndexOf("/");
    if (slash < 0) continue;
    var target = trimLine(line.slice(slash + 1));
    if (target === "") continue;
    listOf(map, target).push({ domains: trimLine(line.slice(0, slash)), active: active, description: pending });
    pending = "";
  }
  return map;
}

function parseCIDRFile(text) {
  var map = {};
  var target = null;
  var active = true;
  var description = "";
  var members = [];
  function closeSection() {
    if (target === null) return;
    listOf(map, target).push({ cidrs: members, active: active, description: description });
    description = "";
    members = [];
  }
  var lines = String(text === undefined || text === null ? "" : text).split("\n");
  for (var i = 0; i < lines.length; i++) {
    var line = trimLine(lines[i]);
    if (line === "") continue;
    var first = line.charAt(0);
    if (first === "#" && line.charAt(1) === "#") {
      closeSection();
      target = null;
      description = trimLine(line.slice(2));
    } else if (first === "/") {
      closeSection();
      active = true;
      target = line.slice(1);
    } else if (first === "#" && line.charAt(1) === "/") {
      closeSection();
      active = false;
      target = line.slice(2);
    } else if (target !== null) {
      members.push(line);
    }
  }
  closeSection();
  return map;
}

// A line break inside a value would start a new line of its own in the file; it becomes a blank.
function oneLine(value) {
  return String(value === undefined || value === null ? "" : value).replace(LINE_BREAKS, " ");
}

function describe(lines, description) {
  var text = oneLine(description);
  if (trimLine(text) !== "") lines.push("##" + text);
}

function buildDomainFile(domains) {
  var map = domains || {};
  var lines = [];
  Object.keys(map).sort().forEach(function (target) {
    var name = oneLine(target);
    (map[target] || []).forEach(function (entry) {
      describe(lines, entry.description);
      lines.push((entry.active === false ? "#" : "") + oneLine(entry.domains) + "/" + name);
    });
  });
  return lines.join("\n");
}

function buildCIDRFile(cidrs) {
  var map = cidrs || {};
  var lines = [];
  Object.keys(map).sort().forEach(function (target) {
    var name = oneLine(target);
    (map[target] || []).forEach(function (set) {
      describe(lines, set.description);
      lines.push((set.active === false ? "#/" : "/") + name);
      (set.cidrs || []).forEach(function (member) { lines.push(oneLine(member)); });
    });
  });
  return lines.join("\n");
}

root.ListFiles = {
  trimLine: trimLine,
  putList: putList,
  withList: withList,
  parseDomainFile: parseDomainFile,
  parseCIDRFile: parseCIDRFile,
  buildDomainFile: buildDomainFile,
  buildCIDRFile: buildCIDRFile
};
})(this);

(function (root) {
"use strict";

var TYPES = root.AppConstants.FIELD_TYPES;
var FIELD_SELECTOR = ".domain-field";

function store() { return root.StateManager; }
function create(tag, options) { return root.DOMHelpers.create(tag, options); }
// A field's text area: a long one holds only part of its text (DOMHelpers.setAreaText).
function areaText(area) { return root.DOMHelpers.areaText(area); }
function setAreaText(area, text) { root.DOMHelpers.setAreaText(area, text); }
function container() { return root.document.getElementById("domain-fields"); }


function checksOn() { return store().get("settings.disableChecks") !== true; }

// Every range has a "/" (address/prefix) or a ":" (geoip:); other lines skip the test.
function isRange(line) {
  if (line.indexOf("/") < 0 && line.indexOf(":") < 0) return false;
  return root.CIDRValidator.isCIDRFormat(line) === true;
}

function cidrEnabled() { return store().get("settings.cidrEnabled") === true; }

function nonEmptyLines(text) {
  var out = [];
  String(text).split("\n").forEach(function (line) {
    var trimmed = line.trim();
    if (trimmed !== "") out.push(trimmed);
  });
  return out;
}

// A split goes SPLIT_STEP lines at a time: a paste can be tens of thousands of lines.
var SPLIT_STEP = 500;
var SPLIT_SLICE_MS = 30;

// Domain items shown one per line; cleaned when checks are on.
function* displayDomains(lines) {
  if (!checksOn()) return lines.join("\n");
  return yield* root.ValidationUtils.normaliseLines(lines, SPLIT_STEP);
}

// What each text area showed when it was filled from an entry with checks on: left as it
// was, its cleaned comma form is the same lines joined (cleaning is idempotent), so
// switching targets does not clean every untouched field again.
var cleanShown = new WeakMap();

// The items of a domain field as stored in an entry (comma form).
function storedDomains(text, area) {
  if (!checksOn()) return nonEmptyLines(text).join(",");
  if (area && cleanShown.get(area) === text) return text.split("\n").join(",");
  return root.ValidationUtils.sanitizeInput(text, false);
}

// Cleaned display texts of entries seen since the lists were loaded, so that coming back
// to a target does not clean its entries again (the cleaner's own cache is smaller than
// the lists can be).
var DISPLAY_CACHE_LIMIT = 20000;
var displayCache = new Map();

// An entry's items for its text area.
function entryText(items) {
  var text = String(items === undefined || items === null ? "" : items);
  if (!checksOn()) return text.split(",").filter(function (item) { return item.trim() !== ""; }).join("\n");
  var shown = displayCache.get(text);
  if (shown === undefined) {
    shown = root.ValidationUtils.sanitizeInput(text, true);
    if (displayCache.size >= DISPLAY_CACHE_LIMIT) displayCache.clear();
    displayCache.set(text, shown);
  }
  return shown;
}

// Cleaning and a disabled CIDR list drop pasted lines; the administrator is told which, as
// text, so nothing disappears unnoticed.
var DROPPED_SHOWN = 5;
var DROPPED_LINE_MAX = 60;
var DROPPED_NOTICE_MS = 8000;
var DROPPED_INVALID = "Удалены строки, которые не являются ни доменом, ни CIDR";
var DROPPED_RANGES = "Список CIDR выключен, удалены CIDR";

function droppedNotice(prefix, lines) {
  if (!lines || lines.length === 0) return null;
  var shown = lines.slice(0, DROPPED_SHOWN).map(function (line) {
    return line.length > DROPPED_LINE_MAX ? line.slice(0, DROPPED_LINE_MAX - 1) + "…" : line;
  });
  var text = prefix + " (" + lines.length + "): " + shown.join(", ");
  if (lines.length > DROPPED_SHOWN) text += " и ещё " + (lines.length - DROPPED_SHOWN);
  return text;
}

function tellDropped(invalid, ranges) {
  [droppedNotice(DROPPED_INVALID, invalid), droppedNotice(DROPPED_RANGES, ranges)].forEach(function (text) {
    if (text !== null && root.Toast) root.Toast.warning(text, DROPPED_NOTICE_MS);
  });
}

function* splitLines(lines) {
  var domains = [];
  var cidrs = [];
  for (var i = 0; i < lines.length; i++) {
    (isRange(lines[i]) ? cidrs : domains).push(lines[i]);
    if ((i + 1) % SPLIT_STEP === 0) yield;
  }
  return { domains: domains, cidrs: cidrs };
}

function* withoutNames(lines) {
  var out = [];
  for (var i = 0; i < lines.length; i += SPLIT_STEP) {
    var found = root.ValidationUtils.linesWithoutNames(lines.slice(i, i + SPLIT_STEP));
    for (var k = 0; k < found.length; k++) out.push(found[k]);
    yield;
  }
  return out;
}

// --- fields ------------------------------------------------------------------------------------

// field -> timer of its debounced split after leaving the text area, or the split itself
// while it runs in slices
var pending = new Map();

function stopPending(entry) {
  if (entry !== null && typeof entry === "object") entry.return();
  else root.clearTimeout(entry);
}

function fieldType(field) {
  return field.getAttribute("data-type") === TYPES.CIDR ? TYPES.CIDR : TYPES.DOMAIN;
}

// The kind lives in one attribute (the checks mark it too); the style sheet draws it.
function setFieldType(field, type) {
  var cidr = type === TYPES.CIDR;
  field.setAttribute("data-type", cidr ? TYPES.CIDR : TYPES.DOMAIN);
  var area = field.querySelector("textarea");
  if (area) area.setAttribute("aria-label", cidr ? "CIDR" : "Домены");
}

var MIN_ROWS = 3;
var MAX_ROWS = 12;

// Short lists show whole; long ones scroll inside a box of at most MAX_ROWS lines.
function fitRows(area) {
  var rows = 1;
  var at = -1;
  while (rows < MAX_ROWS && (at = area.value.indexOf("\n", at + 1)) >= 0) rows++;
  area.setAttribute("rows", String(Math.max(MIN_ROWS, rows)));
}

function parts(field) {
  return {
    area: field.querySelector("textarea"),
    active: field.querySelector(".field-active"),
    description: field.querySelector(".field-description")
  };
}

function createField(text, active, description, type) {
  var check = create("input", { className: "field-active", attrs: { type: "checkbox", title: "Поле включено", "aria-label": "Поле включено" } });
  check.checked = active !== false;
  var label = create("input", {
    className: "form-input field-description",
    attrs: { type: "text", placeholder: "Описание", "aria-label": "Описание", autocomplete: "off", spellcheck: "false" }
  });
  label.value = description === undefined || description === null ? "" : String(description);
  var remove = create("button", {
    className: "field-delete",
    attrs: { type: "button", title: "Удалить" },
    children: [create("img", { attrs: { src: "/assets/sprite/delete.svg", alt: "Удалить", width: 16, height: 16 } })]
  });
  var area = create("textarea", {
    className: "field-text",
    attrs: { spellcheck: "false", autocomplete: "off", autocapitalize: "off" }
  });
  setAreaText(area, text === undefined || text === null ? "" : String(text));
  fitRows(area);
  var field = create("div", {
    className: "domain-field",
    children: [
      create("div", { className: "field-header", children: [check, create("span", { className: "field-type", attrs: { "aria-hidden": "true" } }), label, remove] }),
      area
    ]
  });
  setFieldType(field, type);
  markActive(field, check.checked);
  return field;
}

function markActive(field, active) {
  field.setAttribute("data-active", active ? "true" : "false");
}

// A target's fields go on the page a slice of about DRAW_SLICE_MS at a time (at least
// DRAW_FIRST at once): a target of a hundred big fields is several short tasks on a phone
// instead of one long one. A newer render drops the slices still waiting.
var DRAW_SLICE_MS = 30;
var DRAW_FIRST = 20;
var drawing = null;  // {box, list, at, button, clean} while fields wait to be drawn

function drawSlices() {
  return root.PerformanceUtils.slices(DRAW_SLICE_MS);
}

function drawSlice(job, slices, least) {
  var fragment = root.document.createDocumentFragment();
  var drawn = 0;
  while (job.at < job.list.length) {
    var f = job.list[job.at++];
    var field = createField(f.text, f.active, f.description, f.type);
    if (job.clean && f.type !== TYPES.CIDR) cleanShown.set(field.querySelector("textarea"), f.text);
    fragment.appendChild(field);
    if (++drawn >= least && slices !== null && slices.due()) break;
  }
  job.box.insertBefore(fragment, job.button);
}

function drawLater(job) {
  drawing = job;
  var slices = drawSlices();
  slices.pause().then(function () {
    if (drawing !== job) return;
    if (!job.box.isConnected) {
      drawing = null;
      return;
    }
    drawSlice(job, slices, 1);
    if (job.at < job.list.length) drawLater(job);
    else drawing = null;
  });
}

function addButton() {
  return create("button", {
    className: "btn btn-outline field-add",
    attrs: { type: "button", title: "+ поле", "aria-label": "+ поле" },
    children: [create("img", { attrs: { src: "/assets/sprite/plus.svg", alt: "", width: 16, height: 16 } })]
  });
}

function validate(field) {
  try {
    root.DomainValidator.validateField(field, false);
  } catch (err) {
    root.console.error("checking the field failed:", err);
  }
}

// Leaving a text area: ranges and domains go to fields of their own kind. Worked out a piece
// at a time; the field is written at the end, and only if it still holds the text read.
function* splitWork(field) {
  if (!field.parentNode) return;
  var p = parts(field);
  var text = p.area ? areaText(p.area) : "";
  if (text.trim() === "") return;
  var split = yield* splitLines(nonEmptyLines(text));
  var type = fieldType(field);
  // Domain items are cleaned below unless a range field keeps them as typed; a field left as
  // it was filled has nothing to drop.
  var cleaned = checksOn() && (type === TYPES.DOMAIN || split.cidrs.length > 0) && cleanShown.get(p.area) !== text;
  var invalid = cleaned ? yield* withoutNames(split.domains) : [];
  var ranges = split.domains.length > 0 && split.cidrs.length > 0 && !cidrEnabled() ? split.cidrs : [];
  var shown = split.domains.length > 0 && (split.cidrs.length > 0 || type === TYPES.DOMAIN) ? yield* displayDomains(split.domains) : null;
  if (!field.parentNode || areaText(p.area) !== text) return;
  var description = p.description.value.trim();
  var added = null;
  if (split.domains.length === 0) {
    setFieldType(field, TYPES.CIDR);
    setAreaText(p.area, split.cidrs.join("\n"));
  } else if (split.cidrs.length === 0) {
    // A range field holding other text is left as typed: the check marks what is wrong.
    if (type === TYPES.DOMAIN) setAreaText(p.area, shown);
  } else if (!cidrEnabled()) {
    setFieldType(field, TYPES.DOMAIN);
    setAreaText(p.area, shown);
  } else if (type === TYPES.CIDR) {
    setAreaText(p.area, split.cidrs.join("\n"));
    added = createField(shown, p.active.checked, description ? "Домены из: " + description : "Домены", TYPES.DOMAIN);
  } else {
    setAreaText(p.area, shown);
    added = createField(split.cidrs.join("\n"), p.active.checked, description ? "CIDR из: " + description : "CIDR", TYPES.CIDR);
  }
  fitRows(p.area);
  if (added) field.parentNode.insertBefore(added, field.nextSibling);
  tellDropped(invalid, ranges);
  // Each marked in a task of its own: after a long paste the split and the checks each take a while.
  [field, added].forEach(function (marked) {
    if (marked) root.setTimeout(function () { if (marked.parentNode) validate(marked); }, 0);
  });
}

// At once: the rest of a split under way, else the whole split.
function splitField(field) {
  var running = pending.get(field);
  if (running !== null && typeof running === "object") {
    pending.delete(field);
    root.PerformanceUtils.finish(running);
    return;
  }
  cancelPending(field);
  root.PerformanceUtils.finish(splitWork(field));
}

function splitInSlices(field) {
  var work = splitWork(field);
  pending.set(field, work);
  function done() {
    if (pending.get(field) === work) pending.delete(field);
  }
  root.PerformanceUtils.run(work, root.PerformanceUtils.slices(SPLIT_SLICE_MS)).then(done, function (err) {
    done();
    root.console.error("splitting the field failed:", err);
  });
}

function cancelPending(field) {
  if (!pending.has(field)) return;
  stopPending(pending.get(field));
  pending.delete(field);
}

function scheduleSplit(field) {
  cancelPending(field);
  pending.set(field, root.setTimeout(function () {
    pending.delete(field);
    splitInSlices(field);
  }, root.AppConstants.DEBOUNCE_DELAY));
}

function closestField(node) {
  while (node && node.nodeType === 1) {
    if (node.classList.contains("domain-field")) return node;
    node = node.parentNode;
  }
  return null;
}

function onFocusIn(event) {
  var area = event.target;
  if (!area || area.tagName !== "TEXTAREA") return;
  var field = closestField(area);
  if (!field || fieldType(field) !== TYPES.DOMAIN) return;
  cancelPending(field);
  var text = areaText(area);
  if (/\n[ \t\r]*\n|^[ \t\r]*\n|\n[ \t\r]*$/.test(text)) setAreaText(area, nonEmptyLines(text).join("\n"));
}

function onFocusOut(event) {
  var area = event.target;
  if (!area || area.tagName !== "TEXTAREA") return;
  var field = closestField(area);
  if (field) scheduleSplit(field);
}

function onChange(event) {
  var box = event.target;
  if (!box || !box.classList || !box.classList.contains("field-active")) return;
  var field = closestField(box);
  if (field) markActive(field, box.checked);
}

function onClick(event) {
  var node = event.target;
  while (node && node !== event.currentTarget) {
    if (node.classList && node.classList.contains("field-delete")) {
      var field = closestField(node);
      if (field) {
        cancelPending(field);
        field.remove();
      }
      return;
    }
    if (node.classList && node.classList.contains("field-add")) {
      DomainManager.addField("", true, "", TYPES.DOMAIN);
      return;
    }
    node = node.parentNode;
  }
}

// --- list sources ------------------------------------------------------------------------------

function existingRoots() {
  var roots = new Set();
  var getRoot = root.ValidationUtils.getRootDomain;
  var domains = store().get("data.domains") || {};
  Object.keys(domains).forEach(function (target) {
    (domains[target] || []).forEach(function (entry) {
      String(entry.domains || "").split(",").forEach(function (item) {
        var name = item.trim();
        if (name !== "") roots.add(getRoot(name));
      });
    });
  });
  return roots;
}

var DomainManager = {
  TYPES: TYPES,
  parseDomainFile: function (text) { return root.ListFiles.parseDomainFile(text); },
  parseCIDRFile: function (text) { return root.ListFiles.parseCIDRFile(text); },
  buildDomainFile: function (domains) { return root.ListFiles.buildDomainFile(domains); },
  buildCIDRFile: function (cidrs) { return root.ListFiles.buildCIDRFile(cidrs); },

  init: function () {
    var box = container();
    if (!box || box.getAttribute("data-wired") === "true") return;
    box.setAttribute("data-wired", "true");
    box.addEventListener("focusin", onFocusIn);
    box.addEventListener("focusout", onFocusOut);
    box.addEventListener("click", onClick);
    box.addEventListener("change", onChange);
    root.DOMHelpers.watchLongText(box);
  },

  fields: function () {
    var box = container();
    return box ? Array.from(box.querySelectorAll(FIELD_SELECTOR)) : [];
  },

  // One field's content as the user left it.
  readField: function (field) {
    var p = parts(field);
    return {
      text: p.area ? areaText(p.area) : "",
      active: !!(p.active && p.active.checked),
      description: p.description ? p.description.value : "",
      type: fieldType(field)
    };
  },

  createField: createField,

  // Appends a field before the add-field button.
  addField: function (text, active, description, type) {
    var box = container();
    if (!box) return null;
    this.finishDrawing();
    var field = createField(text, active, description, type);
    var button = box.querySelector(".field-add");
    box.insertBefore(field, button);
    return field;
  },

  // Replaces the field area: the given fields, then the add-field button. A long list goes
  // on in slices (see drawSlice); what is not drawn yet is still read by readFields.
  renderFields: function (list) {
    var box = container();
    if (!box) return;
    pending.forEach(stopPending);
    pending.clear();
    drawing = null;
    box.textContent = "";
    var job = { box: box, list: list || [], at: 0, button: addButton(), clean: checksOn() };
    if (job.clean) {
      job.list.forEach(function (f) { if (f.type !== TYPES.CIDR) cleanShown.set(f, f.text); });
    }
    box.appendChild(job.button);
    drawSlice(job, drawSlices(), DRAW_FIRST);
    if (job.at < job.list.length) drawLater(job);
  },

  // Every field as stored: those on the page, then those still waiting to be drawn, each
  // {text, active, description, type, area} (area: the key storedDomains knows it by).
  readFields: function () {
    var out = this.fields().map(function (field) {
      var f = DomainManager.readField(field);
      f.area = field.querySelector("textarea");
      return f;
    });
    if (drawing === null) return out;
    return out.concat(drawing.list.slice(drawing.at).map(function (f) {
      return {
        text: f.text === undefined || f.text === null ? "" : String(f.text),
        active: f.active !== false,
        description: f.description === undefined || f.description === null ? "" : String(f.description),
        type: f.type === TYPES.CIDR ? TYPES.CIDR : TYPES.DOMAIN,
        area: f
      };
    }));
  },

  // Draws the fields still waiting at once, for code that reads or adds fields on the page.
  finishDrawing: function () {
    var job = drawing;
    drawing = null;
    if (job !== null && job.box.isConnected) drawSlice(job, null, 0);
  },

  clearFields: function () {
    var box = container();
    if (!box) return;
    pending.forEach(stopPending);
    pending.clear();
    drawing = null;
    box.textContent = "";
  },

  // Runs the splits still waiting for their delay, so a store sees what the user sees.
  flushPending: function () {
    Array.from(pending.keys()).forEach(splitField);
  },

  // True once no split waits for its delay and every field is drawn.
  isSettled: function () { return pending.size === 0 && drawing === null; },

  splitField: splitField,
  droppedNotice: droppedNotice,
  entryText: entryText,
  storedDomains: storedDomains,
  clearDisplayCache: function () { displayCache.clear(); },

  loadFromGithub: async function (urls) {
    var list = Array.isArray(urls) ? urls : [];
    var domains = [];
    var cidrs = [];
    var failed = [];  // { url, reason } of each address that could not be loaded
    if (list.length === 0) return { domains: domains, cidrs: cidrs, failed: failed };
    var lines = [];
    for (var i = 0; i < list.length; i++) {
      var text;
      try {
        text = await root.APIClient.fetchDomains(list[i]);
      } catch (err) {
        failed.push({ url: String(list[i]), reason: err && err.message ? String(err.message) : String(err) });
        continue;
      }
      if (typeof text !== "string" || text === "") continue;
      text.replace(/\uFEFF/g, "").split("\n").forEach(function (line) {
        var trimmed = line.trim();
        if (trimmed === "") return;
        if (isRange(trimmed)) cidrs.push(trimmed);
        else lines.push(trimmed);
      });
    }
    if (!checksOn()) {
      lines.forEach(function (line) {
        line.split(",").forEach(function (part) {
          var item = part.trim();
          if (item !== "") domains.push(item);
        });
      });
      return { domains: domains, cidrs: cidrs, failed: failed };
    }
    var cleaned = root.ValidationUtils.sanitizeInput(lines.join("\n"), false);
    var known = existingRoots();
    cleaned.split(",").forEach(function (name) {
      if (name !== "" && !(known.size > 0 && known.has(root.ValidationUtils.getRootDomain(name)))) domains.push(name);
    });
    return { domains: domains, cidrs: cidrs, failed: failed };
  },

  // New fields in force for the selected target: the domains, then (with the CIDR list on) the ranges.
  addFromLoadedData: function (domains, cidrs, source) {
    var names = Array.isArray(domains) ? domains : [];
    var ranges = Array.isArray(cidrs) ? cidrs : [];
    var label = source === undefined || source === null ? "" : String(source);
    var added = { domains: null, cidrs: null };
    if (names.length > 0) {
      var ordered = checksOn() ? root.ValidationUtils.sortDomains(names.slice()) : names;
      added.domains = this.addField(ordered.join("\n"), true, label, TYPES.DOMAIN);
    }
    if (ranges.length > 0 && cidrEnabled()) {
      added.cidrs = this.addField(ranges.join("\n"), true, "CIDR: " + label, TYPES.CIDR);
    }
    return added;
  }
};

root.DomainManager = DomainManager;
})(this);

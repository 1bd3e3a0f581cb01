// The "Импорт и Экспорт" block of the settings section: every policy's domain entries and
// range sets written to a CSV backup, and such a backup read back and merged into the page
// state. Nothing reaches the router until the lists are saved on the policies page.
(function (root) {
"use strict";

root.pageScript("ImportExportManager", "StateManager ModalManager Toast CSVParser DomainValidator.validate CIDRValidator.validate ListFiles PolicyManager.save.load.buildPolicyButtons");

var COLUMNS = ["Policy", "Type", "Active", "Description", "Values"];
var MAX_FILE_SIZE = 10 * 1024 * 1024;
var PROGRESS_FILE_SIZE = 5 * 1024 * 1024;
var ERROR_TOAST_MS = 3000;
var EXPORT_TOAST_MS = 3000;
var IMPORT_TOAST_MS = 4000;
var SLICE_MS = 40;            // longest run of import work between two turns of the page
var ROWS_PER_READ = 50;       // rows of up to a few kilobytes each: a few milliseconds of reading
var ROWS_PER_WRITE = 50;       // rows of up to a few kilobytes: the Blob of a part is encoded at once
var DECODE_BYTES = 1024 * 1024;
var MEMBERS_PER_CHECK = 2000;
var REVOKE_DELAY_MS = 10000;  // the download has started long before the address goes
var MESSAGES = {
  TOO_LARGE: "Файл слишком большой. Максимальный размер: 10 MB",
  NO_DATA: "Файл не содержит данных для импорта",
  BAD_COLUMNS: "Неверный формат CSV. Ожидаемые колонки: Policy,Type,Active,Description,Values",
  NO_VALID_ROWS: "Не найдено валидных записей для импорта",
  READ_ERROR: "Ошибка чтения файла. Проверьте формат и кодировку",
  EXPORT_ERROR: "Не удалось выполнить экспорт"
};
// Characters that have no place in a name, a description or a member: line breaks would
// split the lists' file lines, the rest are not text.
var CONTROL = /[\u0000-\u0008\u000a-\u001f\u007f]/;
var ACTIVE_WORDS = ["true", "1", "yes"];

function store() { return root.StateManager; }

// Stores the open policy's fields, so text typed there is not thrown away when an import
// reloads the view.
function storeOpenFields() {
  root.PolicyManager.save();
}

function own(map, key) {
  return Object.prototype.hasOwnProperty.call(map, key);
}

function splitMembers(text) {
  var out = [];
  String(text).split(",").forEach(function (part) {
    var member = part.trim();
    if (member !== "") out.push(member);
  });
  return out;
}

function descriptionOf(entry) {
  return entry && entry.description !== undefined && entry.description !== null ? String(entry.description) : "";
}

// The members of a domain entry (its comma-joined text) or of a range set (its list).
function entryMembers(entry, field) {
  var value = entry ? entry[field] : undefined;
  if (field === "cidrs") {
    return Array.isArray(value) ? value.map(function (m) { return String(m).trim(); }).filter(Boolean) : [];
  }
  return value === undefined || value === null ? [] : splitMembers(value);
}

function now() {
  return root.performance && typeof root.performance.now === "function" ? root.performance.now() : Date.now();
}

// Gives the page a turn between slices of work. With `paint`, waits for a frame (or a
// short timer where frames do not come, as in a hidden tab) so the progress bar shows.
function yieldToPage(paint) {
  return new Promise(function (resolve) {
    if (paint && typeof root.requestAnimationFrame === "function") {
      var done = false;
      var finish = function () {
        if (done) return;
        done = true;
        resolve();
      };
      root.requestAnimationFrame(function () { root.setTimeout(finish, 0); });
      root.setTimeout(finish, 100);
    } else if (typeof root.MessageChannel === "function") {
      var channel = new root.MessageChannel();
      channel.port1.onmessage = function () {
        channel.port1.close();
        resolve();
      };
      channel.port2.postMessage(null);
    } else {
      root.setTimeout(resolve, 0);
    }
  });
}

// --- export -------------------------------------------------------------------------------

function pad(n) {
  return (n < 10 ? "0" : "") + n;
}

function backupFileName(date) {
  return "zvweb_backup_" + date.getFullYear() + "-" + pad(date.getMonth() + 1) + "-" + pad(date.getDate()) +
    "_" + pad(date.getHours()) + "-" + pad(date.getMinutes()) + "-" + pad(date.getSeconds()) + ".csv";
}

// The backup records of the listed policies, with the counts the export notice tells.
function exportRecords(policies, domains, cidrs) {
  var records = newRecords();
  (policies || []).forEach(function (policy) { addRecords(records, policy, domains, cidrs); });
  return finishRecords(records);
}

function newRecords() {
  return { rows: [], named: new Set(), domains: 0, cidrs: 0 };
}

function addRecords(records, policy, domains, cidrs) {
  function add(type, entry, values) {
    records.named.add(policy);
    records.rows.push({
      Policy: policy,
      Type: type,
      Active: entry.active ? "true" : "false",
      Description: descriptionOf(entry),
      Values: values
    });
  }
  listOf(domains, policy).forEach(function (entry) {
    var members = entryMembers(entry, "domains");
    if (members.length === 0) return;
    records.domains += members.length;
    add("domain", entry, String(entry.domains));
  });
  listOf(cidrs, policy).forEach(function (entry) {
    var members = entryMembers(entry, "cidrs");
    if (members.length === 0) return;
    records.cidrs += members.length;
    add("cidr", entry, entry.cidrs.join(","));
  });
}

function finishRecords(records) {
  return { rows: records.rows, policies: records.named.size, domains: records.domains, cidrs: records.cidrs };
}

// File content: a byte-order mark, then the records; only the mark when nothing is exported.
// The mark is a part of its own: joined to the text it would turn all of it into a string
// of two-byte characters, twice the memory and slower to encode. The records follow as
// parts of ROWS_PER_WRITE rows each, so big lists are written a slice at a time.
function headerPart() {
  return root.CSVParser.stringify([], COLUMNS);
}

function rowsPart(rows, from, header) {
  return root.CSVParser.stringify(rows.slice(from, from + ROWS_PER_WRITE), COLUMNS).slice(header.length);
}

function download(parts, name) {
  var d = root.document;
  var blob = new root.Blob(parts, { type: "text/csv;charset=utf-8;" });
  var url = root.URL.createObjectURL(blob);
  var link = d.createElement("a");
  link.href = url;
  link.download = name;
  link.style.display = "none";
  d.body.appendChild(link);
  link.click();
  d.body.removeChild(link);
  root.setTimeout(function () { root.URL.revokeObjectURL(url); }, REVOKE_DELAY_MS);
}

// Runs in slices on big lists: its promise tells the records (null after a failure).
async function exportAll() {
  try {
    var s = store();
    var policies = s.get("policies") || [];
    var domains = s.get("data.domains") || {};
    var cidrs = s.get("data.cidrs") || {};
    var pacer = new Pacer(function () {});
    var gathered = newRecords();
    for (var i = 0; i < policies.length; i++) {
      addRecords(gathered, policies[i], domains, cidrs);
      if (pacer.due()) await pacer.pause();
    }
    var records = finishRecords(gathered);
    var parts = ["\uFEFF"];
    if (records.rows.length > 0) {
      var header = headerPart();
      parts.push(header);
      for (var from = 0; from < records.rows.length; from += ROWS_PER_WRITE) {
        // Encoded here, slice by slice: one Blob made of all the texts at the end took a
        // long task of its own (a third of a second for 10 MiB); joining Blobs copies nothing.
        parts.push(new root.Blob([rowsPart(records.rows, from, header)]));
        if (pacer.due()) await pacer.pause();
      }
    }
    download(parts, backupFileName(new Date()));
    root.Toast.success("Экспорт завершен: " + records.policies + " политик, " + records.domains + " доменов, " +
      records.cidrs + " CIDR", EXPORT_TOAST_MS);
    return records;
  } catch (err) {
    if (root.console) root.console.error("export failed:", err);
    root.Toast.error(MESSAGES.EXPORT_ERROR, ERROR_TOAST_MS);
    return null;
  }
}

// --- import: reading and checking -----------------------------------------------------------

function ImportError(message) {
  this.name = "ImportError";
  this.message = message;
}
ImportError.prototype = Object.create(Error.prototype);
ImportError.prototype.constructor = ImportError;

function readBytes(file) {
  if (typeof file.arrayBuffer === "function") return file.arrayBuffer();
  return new Promise(function (resolve, reject) {
    var reader = new root.FileReader();
    reader.onload = function () { resolve(reader.result); };
    reader.onerror = function () { reject(reader.error || new Error("file read failed")); };
    reader.readAsArrayBuffer(file);
  });
}

// UTF-8 only, the byte-order mark dropped. Bytes that are no UTF-8, and NUL characters,
// mean the file is no text backup: taking it would put garbled names into the lists.
// A megabyte at a time, the page given its turns between: 10 MiB at once was a long task.
// The parts are kept apart (the reader takes them in turn): joining them was another long
// task, most of it the collection of the garbage a 10 MiB copy makes.
async function decodeText(bytes, pacer) {
  var decoder = new root.TextDecoder("utf-8", { fatal: true });
  var view = new Uint8Array(bytes);
  var pieces = [];
  function add(piece) {
    if (piece.indexOf("\u0000") >= 0) throw new Error("the file holds NUL characters");
    pieces.push(piece);
  }
  for (var at = 0; at < view.length; at += DECODE_BYTES) {
    add(decoder.decode(view.subarray(at, at + DECODE_BYTES), { stream: true }));
    if (pacer.due()) await pacer.pause(at / view.length);
  }
  add(decoder.decode());
  return pieces;
}

function hasColumns(columns) {
  return COLUMNS.every(function (name) { return columns.indexOf(name) >= 0; });
}

// The member tests: domain rows by the domain test, which never depends on the
// disable-checks setting; range rows by the range test, which does.
function memberTests() {
  var domain = root.DomainValidator;
  var cidr = root.CIDRValidator;
  return {
    domain: function (member) { return domain.validate(member) === true; },
    cidr: function (member) { return cidr.validate(member) === true; }
  };
}

function field(row, name) {
  return row[name] === undefined || row[name] === null ? "" : String(row[name]);
}

// The checks of a data row before its members: the record to fill, or null when invalid.
function rowHead(row) {
  var policy = field(row, "Policy").trim();
  if (policy === "" || CONTROL.test(policy) || policy.indexOf("/") >= 0) return null;
  var type = field(row, "Type").toLowerCase();
  if (type !== "domain" && type !== "cidr") return null;
  var description = field(row, "Description").trim();
  if (CONTROL.test(description)) return null;
  return {
    policy: policy,
    type: type,
    active: ACTIVE_WORDS.indexOf(field(row, "Active").trim().toLowerCase()) >= 0,
    description: description,
    members: []
  };
}

// Keeps members[from, to) that pass; failing members are dropped silently.
function keepMembers(record, members, from, to, tests) {
  var test = tests[record.type];
  for (var i = from; i < to; i++) {
    if (!CONTROL.test(members[i]) && test(members[i])) record.members.push(members[i]);
  }
}

// One data row of the file as a record to merge, or null when it is invalid.
function checkRow(row, tests) {
  var record = rowHead(row);
  if (!record) return null;
  var members = splitMembers(field(row, "Values"));
  keepMembers(record, members, 0, members.length, tests);
  return record.members.length > 0 ? record : null;
}

// Work in slices of at most about SLICE_MS: due() says when to give the page a turn,
// pause(share) reports the share done and gives it.
function Pacer(onPause) {
  this.onPause = onPause;
  this.deadline = now() + SLICE_MS;
}

Pacer.prototype.due = function () {
  return now() >= this.deadline;
};

Pacer.prototype.pause = async function (share) {
  this.onPause(share);
  await yieldToPage(false);
  this.deadline = now() + SLICE_MS;
};

// Reads and checks the whole text (its decoded parts), so even a row of a million members
// leaves the page its turns; the share reported is that of the text read.
async function readRecords(parts, pacer) {
  var reader = new root.CSVParser.Reader(parts);
  var tests = memberTests();
  var rows = reader.read(ROWS_PER_READ);
  if (rows.length === 0) throw new ImportError(MESSAGES.NO_DATA);
  if (!hasColumns(reader.columns)) throw new ImportError(MESSAGES.BAD_COLUMNS);
  var records = [];
  var invalid = 0;
  for (;;) {
    for (var i = 0; i < rows.length; i++) {
      var record = rowHead(rows[i]);
      if (record) {
        var members = splitMembers(field(rows[i], "Values"));
        for (var from = 0; from < members.length; from += MEMBERS_PER_CHECK) {
          keepMembers(record, members, from, Math.min(members.length, from + MEMBERS_PER_CHECK), tests);
          if (pacer.due()) await pacer.pause(reader.progress());
        }
      }
      if (record && record.members.length > 0) records.push(record);
      else invalid++;
    }
    if (reader.done) break;
    if (pacer.due()) await pacer.pause(reader.progress());
    rows = reader.read(ROWS_PER_READ);
  }
  if (records.length === 0) throw new ImportError(MESSAGES.NO_VALID_ROWS);
  return { records: records, invalid: invalid };
}

// --- import: merging ------------------------------------------------------------------------

var NO_LIST = Object.freeze([]);  // one object for every missing list, so it compares equal

function listOf(map, key) {
  return map && own(map, key) && Array.isArray(map[key]) ? map[key] : NO_LIST;
}

// The rows of each policy and kind, groups in order of first appearance, rows in file order.
function groupRecords(records) {
  var groups = new Map();
  records.forEach(function (record) {
    var key = record.type + "\u0000" + record.policy;
    var group = groups.get(key);
    if (!group) {
      group = { policy: record.policy, field: record.type === "domain" ? "domains" : "cidrs", records: [] };
      groups.set(key, group);
    }
    group.records.push(record);
  });
  return Array.from(groups.values());
}

// Members in first-seen order, letter case ignored for repeats; add() tells whether any
// member was new.
function Collector() {
  this.seen = new Set();
  this.members = [];
}

Collector.prototype.add = function (members) {
  var added = false;
  for (var i = 0; i < members.length; i++) {
    var key = members[i].toLowerCase();
    if (this.seen.has(key)) continue;
    this.seen.add(key);
    this.members.push(members[i]);
    added = true;
  }
  return added;
};

function stored(field, members) {
  return field === "cidrs" ? members : members.join(",");
}

function memberKeys(members) {
  return new Set(members.map(function (m) { return m.toLowerCase(); }));
}

// The entry a row of the file restores: an entry with the row's description that nothing
// claimed yet and that already holds every member of the row, one with exactly the row's
// members first. -1 when there is none.
function ownEntry(entries, candidates, claimed, field, record) {
  var wanted = memberKeys(record.members);
  var holder = -1;
  for (var k = 0; k < candidates.length; k++) {
    var i = candidates[k];
    if (claimed.has(i)) continue;
    var keys = memberKeys(entryMembers(entries[i], field));
    var all = true;
    wanted.forEach(function (key) { if (!keys.has(key)) all = false; });
    if (!all) continue;
    if (keys.size === wanted.size) return i;
    if (holder < 0) holder = i;
  }
  return holder;
}

// One policy's entries of one kind with its rows merged in. A row that brings nothing new
// to an unclaimed entry with its description restores that entry (its flag included), so a
// backup of several entries sharing one description, often none, comes back entry by entry
// and importing one's own export changes nothing. Any other row merges into the first
// entry with its description, or becomes a new entry that later rows with that description
// merge into. An entry that gains no member keeps its text exactly as it was. The given
// list is not changed.
function mergeList(list, field, records) {
  var entries = list.slice();
  var byDescription = new Map();
  function remember(description, i) {
    if (!byDescription.has(description)) byDescription.set(description, []);
    byDescription.get(description).push(i);
  }
  for (var i = 0; i < entries.length; i++) remember(descriptionOf(entries[i]), i);
  var claimed = new Set();
  records.forEach(function (record) {
    var candidates = byDescription.get(record.description) || [];
    var slot = ownEntry(entries, candidates, claimed, field, record);
    if (slot >= 0) claimed.add(slot);
    else if (candidates.length > 0) slot = candidates[0];
    var collector = new Collector();
    if (slot < 0) {
      collector.add(record.members);
      var fresh = {};
      fresh[field] = stored(field, collector.members);  // the page's own field order
      fresh.active = record.active;
      fresh.description = record.description;
      entries.push(fresh);
      remember(record.description, entries.length - 1);
      claimed.add(entries.length - 1);
      return;
    }
    var old = entries[slot];
    var entry = {};
    Object.keys(old).forEach(function (key) { entry[key] = old[key]; });
    entry.active = record.active;
    collector.add(entryMembers(old, field));
    if (collector.add(record.members)) entry[field] = stored(field, collector.members);
    entries[slot] = entry;
  });
  return entries;
}

// The page's lists with each group's merged list in place; new policies are appended to
// the policy list with empty lists of the other kind. The given lists are not changed.
function combine(current, groups, merged) {
  var lists = root.ListFiles;  // keeps names such as __proto__ plain keys
  var policies = (current.policies || []).slice();
  var known = new Set(policies);
  var added = [];
  var domains = lists.withList(current.domains || {});
  var cidrs = lists.withList(current.cidrs || {});
  groups.forEach(function (group, i) {
    if (!known.has(group.policy)) {
      known.add(group.policy);
      policies.push(group.policy);
      added.push(group.policy);
    }
    lists.putList(group.field === "domains" ? domains : cidrs, group.policy, merged[i]);
  });
  added.forEach(function (policy) {
    if (!own(domains, policy)) lists.putList(domains, policy, []);
    if (!own(cidrs, policy)) lists.putList(cidrs, policy, []);
  });
  return { policies: policies, domains: domains, cidrs: cidrs };
}

function mapFor(lists, group) {
  return group.field === "domains" ? lists.domains : lists.cidrs;
}

// The page's lists with the records merged in.
function mergeImport(current, records) {
  var groups = groupRecords(records);
  return combine(current, groups, groups.map(function (group) {
    return mergeList(listOf(mapFor(current, group), group.policy), group.field, group.records);
  }));
}

function stateLists() {
  var s = store();
  return { policies: s.get("policies") || [], domains: s.get("data.domains") || {}, cidrs: s.get("data.cidrs") || {} };
}

// The merge worked out ahead, group by group in slices, against the lists as they are now.
async function prepareMerge(groups, pacer) {
  var base = stateLists();
  var prepared = [];
  for (var i = 0; i < groups.length; i++) {
    var from = listOf(mapFor(base, groups[i]), groups[i].policy);
    prepared.push({ from: from, list: mergeList(from, groups[i].field, groups[i].records) });
    if (pacer.due()) await pacer.pause(i / groups.length);
  }
  return prepared;
}

// Stores the open fields and merges the records into the page state in one step. A group
// whose list changed since it was prepared (the open policy's fields just stored, or an
// edit meanwhile) is merged again here. One batch around it all: the derived values that
// compare the whole lists with their snapshots are worked out once. The policy list is
// replaced only when it grew: each replacement redraws the policy buttons and the daemon
// section's tiles. Until redrawPolicies, no policy is open, so the fields on the policies
// page, drawn from the lists before, cannot be stored into the merged ones. Returns the
// merged lists and the policy to open.
function storeImport(records, groups, prepared) {
  var s = store();
  var parts = groups || groupRecords(records);
  var merged = null;
  var open = null;
  s.batch(function () {
    storeOpenFields();
    var current = stateLists();
    merged = combine(current, parts, parts.map(function (group, i) {
      var list = listOf(mapFor(current, group), group.policy);
      return prepared && prepared[i].from === list ? prepared[i].list : mergeList(list, group.field, group.records);
    }));
    if (merged.policies.length !== current.policies.length) s.set("policies", merged.policies);
    s.set("data.domains", merged.domains);
    s.set("data.cidrs", merged.cidrs);
    open = s.get("activePolicy");
    if ((open === null || open === undefined) && merged.policies.length > 0) open = merged.policies[0];
    s.set("activePolicy", null);
  });
  return { merged: merged, open: open === undefined ? null : open };
}

// The policies page drawn from the merged lists: the policy to open (unless another was
// chosen meanwhile) and the buttons.
function redrawPolicies(open) {
  var s = store();
  if (s.get("activePolicy") === null) s.set("activePolicy", open);
  var now = s.get("activePolicy");
  if (now !== null && now !== undefined) root.PolicyManager.load(now);
  root.PolicyManager.buildPolicyButtons();
}

function applyImport(records, groups, prepared) {
  var stored = storeImport(records, groups, prepared);
  redrawPolicies(stored.open);
  return stored.merged;
}

function importSummary(records, invalid) {
  var domains = 0;
  var cidrs = 0;
  var policies = new Set();
  records.forEach(function (record) {
    policies.add(record.policy);
    if (record.type === "domain") domains += record.members.length;
    else cidrs += record.members.length;
  });
  var text = "Импорт завершен: добавлено " + domains + " доменов, " + cidrs + " CIDR в " + policies.size + " политик";
  if (invalid > 0) text += ". Пропущено " + invalid + " невалидных записей";
  return text;
}

var busy = false;

async function importFile(file) {
  if (!file || busy) return false;
  busy = true;
  var progress = null;
  function step(percent) {
    if (progress) progress.setProgress(percent);
  }
  try {
    if (file.size > MAX_FILE_SIZE) throw new ImportError(MESSAGES.TOO_LARGE);
    if (file.size > PROGRESS_FILE_SIZE) {
      progress = root.ModalManager.progress("Импорт", "Обработка файла...");
      step(0);
      await yieldToPage(true);
    }
    var text = await decodeText(await readBytes(file), new Pacer(function () {}));
    step(30);
    if (progress) await yieldToPage(true);
    var checking = new Pacer(function (share) { step(30 + Math.floor(40 * share)); });
    var checked = await readRecords(text, checking);
    step(70);
    if (progress) await yieldToPage(true);
    var groups = groupRecords(checked.records);
    var merging = new Pacer(function (share) { step(70 + Math.floor(25 * share)); });
    var prepared = await prepareMerge(groups, merging);
    // Storing and drawing big merged lists each take a fair part of a phone's slice: each
    // gets a task of its own.
    if (progress) await yieldToPage(false);
    var stored = storeImport(checked.records, groups, prepared);
    if (progress) await yieldToPage(false);
    redrawPolicies(stored.open);
    if (progress) {
      progress.complete();
      progress = null;
    }
    root.Toast.success(importSummary(checked.records, checked.invalid), IMPORT_TOAST_MS);
    return true;
  } catch (err) {
    if (progress) root.ModalManager.close();
    if (err instanceof ImportError) {
      root.Toast.error(err.message, ERROR_TOAST_MS);
    } else {
      if (root.console) root.console.error("import failed:", err);
      root.Toast.error(MESSAGES.READ_ERROR, ERROR_TOAST_MS);
    }
    return false;
  } finally {
    busy = false;
  }
}

function init() {
  var d = root.document;
  var exportButton = d.getElementById("export-button");
  var importButton = d.getElementById("import-button");
  var chooser = d.getElementById("import-file");
  if (exportButton) exportButton.addEventListener("click", function () { exportAll(); });
  if (!importButton || !chooser) return;
  importButton.addEventListener("click", function () { chooser.click(); });
  chooser.addEventListener("change", function () {
    var file = chooser.files && chooser.files[0];
    chooser.value = "";  // the same file can be chosen again
    if (file) importFile(file);
  });
}

root.ImportExportManager = {
  init: init,
  exportAll: exportAll,
  importFile: importFile,
  applyImport: applyImport,
  mergeImport: mergeImport,
  exportRecords: exportRecords,
  checkRow: checkRow,
  backupFileName: backupFileName,
  columns: COLUMNS
};
})(this);

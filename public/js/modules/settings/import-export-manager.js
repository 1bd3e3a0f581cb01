// The "Импорт и Экспорт" block of the settings section: every policy's domain entries and
// range sets written to a CSV backup, and such a backup read back and merged into the page
// state. Nothing reaches the router until the lists are saved on the policies page.
(function (root) {
  "use strict";

  var COLUMNS = ["Policy", "Type", "Active", "Description", "Values"];
  var MAX_FILE_SIZE = 10 * 1024 * 1024;
  var PROGRESS_FILE_SIZE = 5 * 1024 * 1024;
  var ERROR_TOAST_MS = 3000;
  var EXPORT_TOAST_MS = 3000;
  var IMPORT_TOAST_MS = 4000;
  var SLICE_MS = 40;            // longest run of import work between two turns of the page
  var ROWS_PER_READ = 500;
  var MEMBERS_PER_CHECK = 5000;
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

  function policyManager(method) {
    var pm = root.PolicyManager;
    return pm && typeof pm[method] === "function" ? pm : null;
  }

  // Stores the open policy's fields first, so text typed there is neither missed by an
  // export nor thrown away when an import reloads the view.
  function storeOpenFields() {
    var pm = policyManager("save");
    if (pm) pm.save();
  }

  function own(map, key) {
    return Object.prototype.hasOwnProperty.call(map, key);
  }

  function listOf(map, key) {
    return map && own(map, key) && Array.isArray(map[key]) ? map[key] : [];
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
    var rows = [];
    var named = new Set();
    var domainCount = 0;
    var cidrCount = 0;
    (policies || []).forEach(function (policy) {
      function add(type, entry, values) {
        named.add(policy);
        rows.push({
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
        domainCount += members.length;
        add("domain", entry, String(entry.domains));
      });
      listOf(cidrs, policy).forEach(function (entry) {
        var members = entryMembers(entry, "cidrs");
        if (members.length === 0) return;
        cidrCount += members.length;
        add("cidr", entry, entry.cidrs.join(","));
      });
    });
    return { rows: rows, policies: named.size, domains: domainCount, cidrs: cidrCount };
  }

  // File content: a byte-order mark, then the records; only the mark when nothing is exported.
  function backupText(records) {
    return "\uFEFF" + (records.rows.length === 0 ? "" : root.CSVParser.stringify(records.rows, COLUMNS));
  }

  function download(content, name) {
    var d = root.document;
    var blob = new root.Blob([content], { type: "text/csv;charset=utf-8;" });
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

  function exportAll() {
    try {
      storeOpenFields();
      var s = store();
      var records = exportRecords(s.get("policies"), s.get("data.domains") || {}, s.get("data.cidrs") || {});
      download(backupText(records), backupFileName(new Date()));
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
  function decodeText(bytes) {
    var text = new root.TextDecoder("utf-8", { fatal: true }).decode(bytes);
    if (text.indexOf("\u0000") >= 0) throw new Error("the file holds NUL characters");
    return text;
  }

  function hasColumns(columns) {
    return COLUMNS.every(function (name) { return columns.indexOf(name) >= 0; });
  }

  // The member tests: domain rows by the domain test, which never depends on the
  // disable-checks setting; range rows by the range test, which does.
  function memberTests() {
    var domain = root.DomainValidator;
    var cidr = root.CIDRValidator;
    if (!domain || typeof domain.validate !== "function" || !cidr || typeof cidr.validate !== "function") {
      throw new Error("the domain and CIDR validators are not loaded");
    }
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

  // Reads and checks the whole text in slices of at most about SLICE_MS, so even a row of
  // a million members leaves the page its turns; reports the share of the text done.
  async function readRecords(text, onProgress) {
    var reader = new root.CSVParser.Reader(text);
    var tests = memberTests();
    var rows = reader.read(ROWS_PER_READ);
    if (rows.length === 0) throw new ImportError(MESSAGES.NO_DATA);
    if (!hasColumns(reader.columns)) throw new ImportError(MESSAGES.BAD_COLUMNS);
    var records = [];
    var invalid = 0;
    var deadline = now() + SLICE_MS;
    async function pace() {
      if (now() < deadline) return;
      onProgress(reader.progress());
      await yieldToPage(false);
      deadline = now() + SLICE_MS;
    }
    for (;;) {
      for (var i = 0; i < rows.length; i++) {
        var record = rowHead(rows[i]);
        if (record) {
          var members = splitMembers(field(rows[i], "Values"));
          for (var from = 0; from < members.length; from += MEMBERS_PER_CHECK) {
            keepMembers(record, members, from, Math.min(members.length, from + MEMBERS_PER_CHECK), tests);
            if (now() >= deadline) await pace();
          }
        }
        if (record && record.members.length > 0) records.push(record);
        else invalid++;
      }
      if (reader.done) break;
      if (now() >= deadline) await pace();
      rows = reader.read(ROWS_PER_READ);
    }
    if (records.length === 0) throw new ImportError(MESSAGES.NO_VALID_ROWS);
    return { records: records, invalid: invalid };
  }

  // --- import: merging ------------------------------------------------------------------------

  // Entries of one policy and kind as they are merged. The n-th row with a description
  // merges into the n-th entry with that description that has members (the ones an export
  // writes), so a backup of several entries with one description, often none, is restored
  // entry by entry with their own flags; rows beyond those entries become new entries.
  // Untouched entries stay the same objects; a touched one gets a new object.
  function ListMerger(list, field) {
    this.field = field;
    this.entries = list.slice();
    this.work = new Map();   // index -> {seen, members, added, active, description}
    this.slots = new Map();  // description -> indices of its entries with members
    this.used = new Map();   // description -> rows merged so far
    for (var i = 0; i < this.entries.length; i++) {
      if (entryMembers(this.entries[i], field).length === 0) continue;
      var description = descriptionOf(this.entries[i]);
      if (!this.slots.has(description)) this.slots.set(description, []);
      this.slots.get(description).push(i);
    }
  }

  // Members in first-seen order, letter case ignored for repeats.
  function addMembers(work, members) {
    for (var i = 0; i < members.length; i++) {
      var key = members[i].toLowerCase();
      if (work.seen.has(key)) continue;
      work.seen.add(key);
      work.members.push(members[i]);
      work.added = true;
    }
  }

  ListMerger.prototype.merge = function (record) {
    var n = this.used.get(record.description) || 0;
    this.used.set(record.description, n + 1);
    var slots = this.slots.get(record.description) || [];
    var index;
    if (n < slots.length) {
      index = slots[n];
      var start = { seen: new Set(), members: [], added: false, description: record.description };
      addMembers(start, entryMembers(this.entries[index], this.field));
      start.added = false;
      this.work.set(index, start);
    } else {
      index = this.entries.length;
      this.entries.push(null);
      this.work.set(index, { seen: new Set(), members: [], added: false, description: record.description });
    }
    var work = this.work.get(index);
    work.active = record.active;
    addMembers(work, record.members);
  };

  // The merged list. An entry that gained no member keeps its text exactly as it was, so
  // importing a file exported from the same lists changes nothing.
  ListMerger.prototype.result = function () {
    var self = this;
    this.work.forEach(function (work, index) {
      var old = self.entries[index];
      var entry = {};
      if (old) Object.keys(old).forEach(function (key) { entry[key] = old[key]; });
      else entry[self.field] = null;  // the members, the flag, the description: the page's field order
      if (!old || work.added) entry[self.field] = self.field === "cidrs" ? work.members : work.members.join(",");
      entry.active = work.active;
      if (!old) entry.description = work.description;
      self.entries[index] = entry;
    });
    return this.entries;
  };

  // The page's lists with the records merged in; the given lists are left as they are.
  function mergeImport(current, records) {
    var policies = (current.policies || []).slice();
    var known = new Set(policies);
    var added = [];
    var lists = root.ListFiles;  // keeps names such as __proto__ plain keys
    var domains = lists.withList(current.domains || {});
    var cidrs = lists.withList(current.cidrs || {});
    var mergers = new Map();
    records.forEach(function (record) {
      if (!known.has(record.policy)) {
        known.add(record.policy);
        policies.push(record.policy);
        added.push(record.policy);
      }
      var key = record.type + "\u0000" + record.policy;
      var merger = mergers.get(key);
      if (!merger) {
        merger = record.type === "domain"
          ? new ListMerger(listOf(domains, record.policy), "domains")
          : new ListMerger(listOf(cidrs, record.policy), "cidrs");
        mergers.set(key, merger);
      }
      merger.merge(record);
    });
    added.forEach(function (policy) {
      if (!own(domains, policy)) lists.putList(domains, policy, []);
      if (!own(cidrs, policy)) lists.putList(cidrs, policy, []);
    });
    mergers.forEach(function (merger, key) {
      var split = key.indexOf("\u0000");
      var policy = key.slice(split + 1);
      lists.putList(key.slice(0, split) === "domain" ? domains : cidrs, policy, merger.result());
    });
    return { policies: policies, domains: domains, cidrs: cidrs };
  }

  // Merges the records into the page state in one step and redraws the policies page.
  function applyImport(records) {
    storeOpenFields();
    var s = store();
    var merged = mergeImport({
      policies: s.get("policies") || [],
      domains: s.get("data.domains") || {},
      cidrs: s.get("data.cidrs") || {}
    }, records);
    s.batch(function () {
      s.set("policies", merged.policies);
      s.set("data.domains", merged.domains);
      s.set("data.cidrs", merged.cidrs);
      var active = s.get("activePolicy");
      if ((active === null || active === undefined) && merged.policies.length > 0) s.set("activePolicy", merged.policies[0]);
    });
    var open = s.get("activePolicy");
    var loader = policyManager("load");
    if (loader && open !== null && open !== undefined) loader.load(open);
    var buttons = policyManager("buildPolicyButtons");
    if (buttons) buttons.buildPolicyButtons();
    return merged;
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
      var text = decodeText(await readBytes(file));
      step(30);
      if (progress) await yieldToPage(true);
      var checked = await readRecords(text, function (share) { step(30 + Math.floor(40 * share)); });
      step(70);
      if (progress) await yieldToPage(true);
      applyImport(checked.records);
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

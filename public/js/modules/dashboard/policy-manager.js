// The target list of the policies section (buttons, switching, create, rename, convert,
// delete), storing and loading the fields of the selected target, and the first load and
// reset of the lists (DataLoader).
(function (root) {
"use strict";

// DataLoader lives here: the page's script list has no file of its own for it.
root.pageScript("PolicyManager DataLoader", "StateManager APIClient AppConstants ModalManager TemplateManager Toast DOMHelpers UIHelpers PerformanceUtils.slices DataValidator.cleanRanges",
  "InterfaceManager.getButtonName.showCreateDialog.refreshInterfaces.showRenameDialog ListFiles DomainManager");

var CREATED = "Политика создана. Добавьте домены и CIDR блоки для маршрутизации.";
var EMPTY_NAME_NOTICE = "Имя политики не может быть пустым";
var EXISTS_NOTICE = "Политика с таким именем уже существует";
var REFRESH_TITLE = "Обновить список интерфейсов";
var UNDO_LABEL = "Вернуть";
var UNDO_MS = 8000;
var TYPES = root.AppConstants.FIELD_TYPES;

function store() { return root.StateManager; }
function modal() { return root.ModalManager; }
function files() { return root.ListFiles; }
function editor() { return root.DomainManager; }
function interfaces() { return root.InterfaceManager; }
function create(tag, options) { return root.DOMHelpers.create(tag, options); }
function listBox() { return root.document.getElementById("policy-list"); }
function hasOwn(map, key) { return !!map && Object.prototype.hasOwnProperty.call(map, key); }

function messages() {
  var m = root.AppConstants.MESSAGES;
  return { empty: m.EMPTY_POLICY_NAME, exists: m.POLICY_EXISTS };
}

function policies() { return (store().get("policies") || []).slice(); }
function exists(name) { return policies().indexOf(name) >= 0; }
function cidrEnabled() { return store().get("settings.cidrEnabled") === true; }
function directRouteEnabled() { return store().get("settings.directRouteEnabled") !== false; }

function isInterface(name) { return store().getPolicyType(name) === "interface"; }
function visible(name) { return !isInterface(name) || directRouteEnabled(); }

var labels = {};          // target -> connection label, by position in the /policies reply
var loadedTarget = null;  // the target whose fields the field area shows
var wired = false;

function nonEmptyLines(text) {
  return String(text).split("\n").map(function (line) { return line.trim(); })
    .filter(function (line) { return line !== ""; });
}

function sameLists(a, b) { return JSON.stringify(a || []) === JSON.stringify(b || []); }

// Replaces one target's list in a map of the store, unless nothing changed.
function replaceList(path, target, list) {
  var map = store().get(path) || {};
  var old = hasOwn(map, target) ? map[target] : undefined;
  if (sameLists(old, list)) return;
  store().set(path, files().withList(map, target, list));
}

// Where a target's list sits in a map (key order counts when changes are compared), or null.
function placeOf(map, name) {
  if (!hasOwn(map, name)) return null;
  return { index: Object.keys(map).indexOf(name), list: map[name] };
}

function withListAt(map, name, place) {
  var copy = {};
  var keys = Object.keys(map || {}).filter(function (key) { return key !== name; });
  keys.splice(Math.min(place.index, keys.length), 0, name);
  keys.forEach(function (key) { files().putList(copy, key, key === name ? place.list : map[key]); });
  return copy;
}


function buttonFor(name) {
  var box = listBox();
  if (!box) return null;
  var buttons = box.querySelectorAll(".dashboard-policy-btn");
  for (var i = 0; i < buttons.length; i++) {
    if (buttons[i].getAttribute("data-policy") === name) return buttons[i];
  }
  return null;
}

function firstVisible(names) {
  for (var i = 0; i < names.length; i++) if (visible(names[i])) return names[i];
  return null;
}

function askName(templateId, title, inputId, confirmId, cancelId, onName) {
  var form = root.TemplateManager.clone(templateId);
  if (!form) return;
  var input = form.querySelector("#" + inputId);
  function submit() {
    var name = String(input.value || "").trim();
    var text = messages();
    if (name === "") return modal().errorOver("Ошибка", text.empty);
    if (exists(name)) return modal().errorOver("Ошибка", text.exists);
    onName(name);
  }
  form.querySelector("#" + confirmId).addEventListener("click", submit);
  form.querySelector("#" + cancelId).addEventListener("click", function () { modal().close(); });
  input.addEventListener("keydown", function (event) {
    if (event.key === "Enter") {
      event.preventDefault();
      submit();
    }
  });
  modal().show({ title: title, content: form, type: "form" });
  input.focus();
}

var PolicyManager = {
  init: async function () {
    this.wire();
    DataLoader.prefetch();  // the lists load while the labels are asked for
    var names = await root.APIClient.getPolicies();
    var links = await root.APIClient.getInterfaces();
    names = Array.isArray(names) ? names.filter(function (n) { return typeof n === "string"; }) : [];
    links = Array.isArray(links) ? links : [];
    this.setLabels(names, links);
    store().batch(function () {
      store().set("interfaces", links);
      store().set("policies", names.slice());
      var active = store().get("activePolicy");
      if ((active === null || active === undefined) && names.length > 0) store().set("activePolicy", names[0]);
    });
    this.buildPolicyButtons();
  },

  // Redrawn whenever the list, direct routing or the interfaces change.
  wire: function () {
    if (wired) return;
    wired = true;
    var self = this;
    var redraw = function () { self.buildPolicyButtons(); };
    store().subscribe("policies", redraw);
    store().subscribe("settings.directRouteEnabled", redraw);
    store().subscribe("policyInterfaces", redraw);
  },

  setLabels: function (names, links) {
    labels = {};
    names.forEach(function (name, i) {
      if (!hasOwn(labels, name)) files().putList(labels, name, typeof links[i] === "string" ? links[i] : "");
    });
  },

  labelOf: function (name) {
    return root.UIHelpers.formatInterfaceName(hasOwn(labels, name) ? labels[name] : "");
  },

  buildPolicyButtons: function () {
    var box = listBox();
    if (!box) return;
    var self = this;
    var active = store().get("activePolicy");
    var fragment = root.document.createDocumentFragment();
    policies().forEach(function (name) {
      if (!visible(name)) return;
      var kind = isInterface(name) ? "interface" : "policy";
      var first = kind === "interface" ? interfaces().getButtonName(name) : name;
      var second = kind === "interface" ? name : self.labelOf(name);
      fragment.appendChild(root.UIHelpers.createPolicyButton(first, second, {
        type: kind,
        actualPolicyName: name,
        active: name === active,
        onClick: function (target) { self.switchPolicy(target); },
        onDelete: function (target, event) {
          var notice = self.deleteTarget(target);
          // Pressed from the keyboard (no pointer, so no click count): the undo takes the
          // focus, which the removed tile had.
          if (event && event.detail === 0 && notice) notice.querySelector(".toast-action").focus();
        },
        onRename: function (target) { self.startRename(target); }
      }));
    });
    var row = create("div", { className: "policy-add-row" });
    row.appendChild(create("button", {
      className: "btn btn-outline " + root.AppConstants.POLICY_BUTTON.ADD, attrs: { type: "button" }, text: "+ политика",
      on: { click: function () { self.showCreateDialog(); } }
    }));
    if (directRouteEnabled()) {
      row.appendChild(create("button", {
        className: "btn btn-outline " + root.AppConstants.POLICY_BUTTON.ADD + " add-interface-btn", attrs: { type: "button" }, text: "+ интерфейс",
        on: { click: function () { interfaces().showCreateDialog(); } }
      }));
      row.appendChild(create("button", {
        className: "btn btn-outline refresh-interfaces-btn",
        attrs: { type: "button", title: REFRESH_TITLE, "aria-label": REFRESH_TITLE },
        children: [create("img", { attrs: { src: "/assets/sprite/refresh.svg", alt: "", width: 16, height: 16 } })],
        on: { click: function (event) { self.refreshInterfaces(event.currentTarget); } }
      }));
    }
    fragment.appendChild(row);
    box.textContent = "";
    box.appendChild(fragment);
  },

  refreshInterfaces: async function (button) {
    if (button) {
      button.disabled = true;
      button.classList.add("spinning");
    }
    try {
      await interfaces().refreshInterfaces();
    } finally {
      if (button) {
        button.disabled = false;
        button.classList.remove("spinning");
      }
    }
  },

  switchPolicy: function (name) {
    var active = store().get("activePolicy");
    if (name === active && loadedTarget === name) return;
    if (active !== null && active !== undefined) this.save();
    store().set("activePolicy", name);
    this.load(name);
    root.UIHelpers.setActiveButton(listBox(), buttonFor(name));
  },

  // The fields on screen into the selected target's lists.
  save: function () {
    editor().flushPending();
    var target = store().get("activePolicy");
    if (target === null || target === undefined || target !== loadedTarget) return;
    var domains = [];
    var cidrs = [];
    editor().readFields().forEach(function (f) {
      var text = f.text.trim();
      if (text === "") return;
      var description = f.description.trim();
      if (f.type === TYPES.CIDR) {
        var members = nonEmptyLines(text);
        if (members.length > 0) cidrs.push({ cidrs: members, active: f.active, description: description });
        return;
      }
      var items = editor().storedDomains(f.text, f.area);
      if (items !== "") domains.push({ domains: items, active: f.active, description: description });
    });
    store().batch(function () {
      replaceList("data.domains", target, domains);
      // With the CIDR list off its sets are not on screen; they stay as they are.
      if (cidrEnabled() || cidrs.length > 0) replaceList("data.cidrs", target, cidrs);
    });
  },

  load: function (target) {
    loadedTarget = target === undefined ? null : target;
    var fields = [];
    if (loadedTarget !== null) {
      var domains = store().get("data.domains") || {};
      var cidrs = store().get("data.cidrs") || {};
      (hasOwn(domains, loadedTarget) ? domains[loadedTarget] : []).forEach(function (entry) {
        fields.push({ text: editor().entryText(entry.domains), active: entry.active !== false, description: entry.description || "", type: TYPES.DOMAIN });
      });
      if (cidrEnabled()) {
        (hasOwn(cidrs, loadedTarget) ? cidrs[loadedTarget] : []).forEach(function (set) {
          fields.push({ text: (set.cidrs || []).join("\n"), active: set.active !== false, description: set.description || "", type: TYPES.CIDR });
        });
      }
    }
    editor().renderFields(fields);
  },

  // A new target with empty lists, selected at once.
  addTarget: function (name) {
    store().batch(function () {
      store().set("policies", policies().concat([name]));
      store().set("data.domains", files().withList(store().get("data.domains") || {}, name, []));
      store().set("data.cidrs", files().withList(store().get("data.cidrs") || {}, name, []));
    });
    this.switchPolicy(name);
  },

  renameTarget: function (oldName, newName) {
    var names = policies();
    var at = names.indexOf(oldName);
    if (at < 0) return;
    names[at] = newName;
    function move(path) {
      var map = store().get(path) || {};
      if (!hasOwn(map, oldName)) return;
      store().set(path, files().withList(files().withList(map, oldName), newName, map[oldName]));
    }
    var wasActive = store().get("activePolicy") === oldName;
    if (loadedTarget === oldName) loadedTarget = newName;
    store().batch(function () {
      move("data.domains");
      move("data.cidrs");
      if (wasActive) store().set("activePolicy", newName);
      store().set("policies", names);
    });
    this.buildPolicyButtons();
  },

  // No question is asked; a notice offers the target back for a few seconds instead.
  deleteTarget: function (name) {
    var wasActive = store().get("activePolicy") === name;
    if (wasActive) this.save();  // what was typed into it comes back with it
    var kept = {
      at: policies().indexOf(name),
      wasActive: wasActive,
      domains: placeOf(store().get("data.domains"), name),
      cidrs: placeOf(store().get("data.cidrs"), name)
    };
    var rest = policies().filter(function (other) { return other !== name; });
    store().batch(function () {
      store().set("policies", rest);
      store().set("data.domains", files().withList(store().get("data.domains") || {}, name));
      store().set("data.cidrs", files().withList(store().get("data.cidrs") || {}, name));
    });
    var notice = this.offerUndo(name, kept);
    if (!wasActive) return notice;
    loadedTarget = null;
    var next = firstVisible(rest);
    store().set("activePolicy", next);
    this.load(next);
    root.UIHelpers.setActiveButton(listBox(), next === null ? null : buttonFor(next));
    return notice;
  },

  offerUndo: function (name, kept) {
    var self = this;
    return root.Toast.action("Политика " + name + " удалена", UNDO_LABEL, function () { self.restoreTarget(name, kept); }, UNDO_MS);
  },

  // Puts a deleted target back where it was, so that undoing the only change leaves nothing unsaved.
  restoreTarget: function (name, kept) {
    if (exists(name)) {
      root.Toast.error(EXISTS_NOTICE, 2000);
      return false;
    }
    var names = policies();
    names.splice(Math.max(0, Math.min(kept.at, names.length)), 0, name);
    store().batch(function () {
      store().set("policies", names);
      if (kept.domains) store().set("data.domains", withListAt(store().get("data.domains"), name, kept.domains));
      if (kept.cidrs) store().set("data.cidrs", withListAt(store().get("data.cidrs"), name, kept.cidrs));
    });
    if (kept.wasActive) this.switchPolicy(name);
    return true;
  },

  showCreateDialog: function () {
    var self = this;
    askName(root.AppConstants.TEMPLATE_IDS.NEW_POLICY, "Новая политика", "new-policy-name", "create-policy-btn", "cancel-policy-btn", function (name) {
      self.addTarget(name);
      modal().close();
      root.Toast.success(CREATED, 3000);
    });
  },

  showConvertDialog: function (oldName) {
    var self = this;
    askName("convert-policy-template", "Преобразовать в политику доступа", "convert-policy-name", "convert-policy-btn",
      "cancel-convert-policy-btn", function (name) {
        self.renameTarget(oldName, name);
        modal().close();
        root.Toast.success("Политика преобразована: " + oldName + " → " + name, 2000);
      });
  },

  // Interface targets pick another interface; policies are renamed in place.
  startRename: function (name) {
    if (isInterface(name)) {
      interfaces().showRenameDialog(name);
      return;
    }
    var self = this;
    var button = buttonFor(name);
    if (!button || !button.parentNode) return;
    var input = create("input", { className: "form-input policy-rename-input", attrs: { type: "text", autocomplete: "off", "aria-label": "Новое имя" } });
    input.value = name;
    var finished = false;
    function finish(apply) {
      if (finished) return;
      finished = true;
      var next = String(input.value || "").trim();
      if (!apply || next === name) return self.buildPolicyButtons();
      if (next === "") {
        root.Toast.error(EMPTY_NAME_NOTICE, 2000);
        return self.buildPolicyButtons();
      }
      if (exists(next)) {
        root.Toast.error(EXISTS_NOTICE, 2000);
        return self.buildPolicyButtons();
      }
      self.renameTarget(name, next);
      root.Toast.success("Политика переименована: " + name + " → " + next, 2000);
    }
    input.addEventListener("keydown", function (event) {
      if (event.key === "Enter") {
        event.preventDefault();
        finish(true);
      } else if (event.key === "Escape") {
        event.preventDefault();
        event.stopPropagation();
        finish(false);
      }
    });
    input.addEventListener("blur", function () { finish(true); });
    button.parentNode.insertBefore(input, button);
    button.hidden = true;
    input.focus();
    input.select();
  }
};

// --- first load and reset --------------------------------------------------------------------

var loaded = false;
var early = null;  // a /config request started before loadAllData: {reply} or {error}

// The lists' arrival is cut into slices (parsing, clean-up, storing, drawing): in one
// piece it was a long task on a phone with big lists.
var LOAD_SLICE_MS = 30;
var loads = 0;  // loads answered so far: an older one gives way to a newer one

// Every target of either file, in name order.
function targetNames(domains, cidrs) {
  var seen = {};
  var names = [];
  Object.keys(domains).concat(Object.keys(cidrs)).forEach(function (name) {
    if (hasOwn(seen, name)) return;
    files().putList(seen, name, true);
    names.push(name);
  });
  return names.sort();
}

// The lists as read become the snapshot, then the clean-up's copy (if any) the page's lists,
// so that what it dropped counts as a change to save; the target to open is chosen alike.
// One step: the page never holds the new lists with the old snapshot.
function storeLoaded(config, cidrOn, domains, cidrs, cleaned, names) {
  var active = store().get("activePolicy");
  store().batch(function () {
    store().set("settings.cidrEnabled", cidrOn);
    store().set("data.domains", domains);
    store().set("data.cidrs", cidrs);
    store().set("policies", names);
    // The lists revision this copy was read at, sent back with /save.
    store().set("data.revision", typeof config.revision === "number" ? config.revision : null);
    store().set("activePolicy", names.indexOf(active) >= 0 ? active : (names.length > 0 ? names[0] : null));
  });
  store().createSnapshot();
  if (cleaned) store().set("data.cidrs", cleaned);
  // The fields on the page are from before: nothing stores them into the new lists.
  loadedTarget = null;
  loaded = true;
  editor().clearDisplayCache();
}

var DataLoader = {
  // False until /config answered: without the lists a save would wipe the router's files.
  isLoaded: function () { return loaded; },

  // Starts reading the lists ahead of loadAllData, which takes the answer over.
  prefetch: function () {
    if (early) return;
    early = root.APIClient.loadConfig().then(function (reply) { return { reply: reply }; },
      function (err) { return { error: err }; });
  },

  loadAllData: async function () {
    var config;
    try {
      if (early) {
        var answer = await early;
        early = null;
        if (answer.error) throw answer.error;
        config = answer.reply;
      } else {
        config = await root.APIClient.loadConfig();
      }
    } catch (err) {
      root.console.error("loading the lists failed:", err);
      return false;
    }
    if (!config || typeof config !== "object") {
      root.console.error("loading the lists failed: no answer");
      return false;
    }
    var generation = ++loads;
    var slices = root.PerformanceUtils.slices(LOAD_SLICE_MS);
    await slices.pause();  // the task that brought the reply (the start-up's other work too) ends here
    var cidrOn = config.cidrEnabled === true;
    var domains = files().parseDomainFile(typeof config.domainFile === "string" ? config.domainFile : "");
    if (slices.due()) await slices.pause();
    var cidrs = cidrOn ? files().parseCIDRFile(typeof config.cidrFile === "string" ? config.cidrFile : "") : {};
    var cleaned = null;
    try {
      cleaned = await root.DataValidator.cleanRanges(cidrs, slices);
    } catch (err) {
      root.console.error("cleaning the loaded ranges failed:", err);
    }
    var names = targetNames(domains, cidrs);
    await slices.pause();
    if (generation !== loads) return true;  // a newer answer came meanwhile: its lists are the ones to keep
    storeLoaded(config, cidrOn, domains, cidrs, cleaned, names);
    // The open target's cleaned texts are made ahead, in slices: drawing it then takes them as they are.
    var target = store().get("activePolicy");
    var entries = target !== null && hasOwn(domains, target) ? domains[target] : [];
    for (var i = 0; i < entries.length; i++) {
      if (slices.due()) await slices.pause();
      editor().entryText(entries[i].domains);
    }
    await slices.pause();
    target = store().get("activePolicy");
    PolicyManager.buildPolicyButtons();
    // Selected meanwhile, the target is drawn already.
    if (target !== null && target !== undefined && target === loadedTarget) return true;
    if (target !== null && target !== undefined) PolicyManager.load(target);
    else editor().clearFields();
    return true;
  },

  resetAllChanges: function () {
    store().restoreSnapshot();
    var names = policies();
    var first = names.length > 0 ? names[0] : null;
    store().set("activePolicy", first);
    PolicyManager.buildPolicyButtons();
    if (first !== null) {
      PolicyManager.load(first);
      root.UIHelpers.setActiveButton(listBox(), buttonFor(first));
    } else {
      PolicyManager.load(null);
      editor().clearFields();
    }
  }
};

root.PolicyManager = PolicyManager;
root.DataLoader = DataLoader;
})(this);

// The machine's network interfaces as direct-route targets: loading and refreshing them,
// their display names, and the two dialogs that pick one (a new interface target, and
// changing the interface of an existing one).
(function (root) {
"use strict";

root.pageScript("InterfaceManager", "StateManager APIClient ModalManager TemplateManager Toast PolicyManager.addTarget.renameTarget.showConvertDialog");

var VPN_PREFIXES = ["ppp", "nwg", "tun", "tap", "t2s", "l2tp", "pptp", "opkgtun"];
var VPN_WORDS = ["wireguard", "pptp", "l2tp", "openvpn", "openconnect", "proxy", "tunnel", "vpn"];
var CHOOSE = "Необходимо выбрать интерфейс";
var NOT_LOADED_TITLE = "Интерфейсы не загружены";
var NOT_LOADED_TEXT = "Системные интерфейсы еще не загружены.<br><br>" +
  "Попробуйте обновить страницу или подождите завершения инициализации приложения.";
var REFRESHED = "Карта интерфейсов обновлена";
var REFRESH_FAILED = "Ошибка обновления интерфейсов";

function store() { return root.StateManager; }
function modal() { return root.ModalManager; }
function text(value) { return value === undefined || value === null ? "" : String(value); }

function exists(name) {
  return (store().get("policies") || []).indexOf(name) >= 0;
}

var InterfaceManager = {
  loadInterfaces: async function (force) {
    var list = [];
    try {
      var reply = await root.APIClient.getSystemInterfaces(!!force);
      if (reply && reply.success === true && Array.isArray(reply.interfaces)) list = reply.interfaces;
    } catch (err) {
      root.console.error("loading the interfaces failed:", err);
    }
    store().setSystemInterfaces(list);
    return list;
  },

  refreshInterfaces: async function () {
    var reply;
    try {
      reply = await root.APIClient.refreshInterfaces();
    } catch (err) {
      reply = { success: false, message: err && err.message };
    }
    if (reply && reply.success === true) {
      store().setSystemInterfaces(Array.isArray(reply.interfaces) ? reply.interfaces : []);
      root.Toast.success(REFRESHED, 2000);
      return true;
    }
    var message = reply && typeof reply.message === "string" && reply.message !== "" ? reply.message : REFRESH_FAILED;
    root.Toast.error(message, 3000);
    return false;
  },

  getDisplayName: function (name) {
    var info = store().getInterfaceInfo(name);
    if (!info) return text(name);
    var system = text(info.systemName);
    var description = text(info.description);
    var id = text(info.interfaceName);
    if (description.trim() !== "") return description + " (" + system + ")";
    if (id !== "" && id !== system) return id + " (" + system + ")";
    return system + " (нет описания)";
  },

  // The first line of an interface target's button.
  getButtonName: function (name) {
    var info = store().getInterfaceInfo(name) || {};
    return text(info.description) || text(info.interfaceName) || text(name);
  },

  isVPNInterface: function (info) {
    if (!info) return false;
    var system = text(info.systemName);
    for (var i = 0; i < VPN_PREFIXES.length; i++) {
      if (system.indexOf(VPN_PREFIXES[i]) === 0) return true;
    }
    var words = (text(info.interfaceName) + "\n" + text(info.description)).toLowerCase();
    return VPN_WORDS.some(function (word) { return words.indexOf(word) >= 0; });
  },

  // Fills a selector with the interfaces (VPN-like only unless asked); with no VPN-like
  // interface at all every one is listed and the box is ticked. Returns the listed records.
  fillSelect: function (select, showAll, allBox, selected) {
    var self = this;
    var all = store().getAllInterfaces().slice().sort(function (a, b) {
      return text(a.systemName) < text(b.systemName) ? -1 : text(a.systemName) > text(b.systemName) ? 1 : 0;
    });
    var list = showAll ? all : all.filter(function (info) { return self.isVPNInterface(info); });
    if (list.length === 0 && !showAll) {
      list = all;
      if (allBox) allBox.checked = true;
    }
    while (select.children.length > 1) select.removeChild(select.children[select.children.length - 1]);
    list.forEach(function (info) {
      var option = root.document.createElement("option");
      option.value = text(info.systemName);
      option.textContent = self.getDisplayName(info.systemName);
      select.appendChild(option);
    });
    select.value = selected && list.some(function (info) { return info.systemName === selected; }) ? selected : "";
    return list;
  },

  showInfo: function (box, systemNode, descriptionNode, name) {
    var info = name ? store().getInterfaceInfo(name) : null;
    if (!box) return;
    box.hidden = !info;
    if (!info) return;
    if (systemNode) systemNode.textContent = text(info.systemName);
    if (descriptionNode) descriptionNode.textContent = text(info.description) || text(info.interfaceName);
  },

  // Wires a cloned selector form: the show-all box, the selector and its information block.
  wireSelector: function (form, ids, selected) {
    var self = this;
    var find = function (id) { return form.querySelector("#" + id); };
    var select = find(ids.select);
    var allBox = find(ids.showAll);
    var info = find(ids.info);
    var system = find(ids.system);
    var description = find(ids.description);
    function refill(keep) {
      self.fillSelect(select, !!(allBox && allBox.checked), allBox, keep);
      self.showInfo(info, system, description, select.value);
    }
    if (allBox) allBox.addEventListener("change", function () { refill(select.value); });
    select.addEventListener("change", function () { self.showInfo(info, system, description, select.value); });
    if (selected && store().getInterfaceInfo(selected) && !self.isVPNInterface(store().getInterfaceInfo(selected)) && allBox) {
      allBox.checked = true;
    }
    refill(selected);
    return select;
  },

  interfacesLoaded: function () {
    if (store().getAllInterfaces().length > 0) return true;
    modal().error(NOT_LOADED_TITLE, NOT_LOADED_TEXT, { html: true });
    return false;
  },

  // "+ интерфейс": a new target named after a kernel interface.
  showCreateDialog: function () {
    if (!this.interfacesLoaded()) return;
    var self = this;
    var form = root.TemplateManager.clone("interface-policy-template");
    if (!form) return;
    var select = this.wireSelector(form, {
      select: "interface-select", showAll: "show-all-interfaces", info: "interface-info",
      system: "interface-system-name", description: "interface-description"
    });
    form.querySelector("#create-interface-policy-btn").addEventListener("click", function () {
      var name = select.value;
      if (!name) return modal().errorOver("Ошибка", CHOOSE);
      if (exists(name)) return modal().errorOver("Ошибка", "Политика для интерфейса " + name + " уже существует");
      root.PolicyManager.addTarget(name);
      modal().close();
      root.Toast.success("Политика для интерфейса " + self.getDisplayName(name) + " создана. Добавьте домены и CIDR блоки.", 3000);
    });
    form.querySelector("#cancel-interface-policy-btn").addEventListener("click", function () { modal().close(); });
    modal().show({ title: "Новая политика для интерфейса", content: form, type: "form" });
    select.focus();
  },

  // The rename dialog of an interface target: another interface, or a policy of its own.
  showRenameDialog: function (current) {
    if (!this.interfacesLoaded()) return;
    var form = root.TemplateManager.clone("rename-interface-policy-template");
    if (!form) return;
    var select = this.wireSelector(form, {
      select: "rename-interface-select", showAll: "rename-show-all-interfaces", info: "rename-interface-info",
      system: "rename-interface-system-name", description: "rename-interface-description"
    }, current);
    form.querySelector("#save-interface-rename-btn").addEventListener("click", function () {
      var name = select.value;
      if (!name) return modal().errorOver("Ошибка", CHOOSE);
      if (name === current) return modal().close();
      if (exists(name)) return modal().errorOver("Ошибка", "Политика для интерфейса " + name + " уже существует");
      root.PolicyManager.renameTarget(current, name);
      modal().close();
      root.Toast.success("Политика интерфейса переименована", 2000);
    });
    form.querySelector("#cancel-interface-rename-btn").addEventListener("click", function () { modal().close(); });
    form.querySelector("#convert-to-policy-btn").addEventListener("click", function () {
      modal().close();
      root.PolicyManager.showConvertDialog(current);
    });
    modal().show({ title: "Переименовать политику интерфейса", content: form, type: "form" });
    select.focus();
  }
};

root.InterfaceManager = InterfaceManager;
})(this);

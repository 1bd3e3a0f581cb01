// The "+ GitHub-QN" picker: categories of the Quarnet rules database, whose lists are loaded
// through the panel and added to the selected target.
(function (root) {
"use strict";

root.pageScript("QuarnetManager", "StateManager APIClient AppConstants ModalManager Toast DOMHelpers createPickerManager DomainManager.addFromLoadedData.loadFromGithub");

function categoryName(item) { return item.name; }

function compareNames(a, b) { return a.name.localeCompare(b.name); }

// One item per member of the database object: its name and its list address.
function categoriesOf(data) {
  if (!data || typeof data !== "object" || Array.isArray(data)) throw new Error("Ошибка загрузки базы данных");
  return Object.keys(data).map(function (name) { return { name: name, url: String(data[name]) }; }).sort(compareNames);
}

function filterCategories(items, query) {
  var term = String(query).trim().toLowerCase();
  return items.filter(function (item) { return item.name.toLowerCase().indexOf(term) >= 0; });
}

function loadedText(domains, cidrs, cidrEnabled) {
  var text = "Загружено: " + domains + " доменов";
  if (cidrEnabled && cidrs > 0) text += ", " + cidrs + " CIDR";
  return text;
}

function renderCategory(item) {
  var D = root.DOMHelpers;
  return D.create("label", { className: "picker-item", children: [
    D.create("input", { attrs: { type: "checkbox" } }),
    D.create("span", { className: "picker-item-name", text: item.name })
  ] });
}

async function loadCategories() {
  var reply = await root.APIClient.getQuarnetDB();
  if (!reply || reply.success !== true) {
    throw new Error(reply && typeof reply.error === "string" && reply.error !== "" ? reply.error : "Ошибка загрузки базы данных");
  }
  return categoriesOf(reply.data);
}

var picker = null;

var QuarnetManager = {
  categoriesOf: categoriesOf,
  filterCategories: filterCategories,
  loadedText: loadedText,

  picker: function () {
    if (picker === null) {
      picker = root.createPickerManager({
        stateKey: "pickers.quarnet",
        templateId: root.AppConstants.TEMPLATE_IDS.QUARNET,
        listId: "quarnet-list",
        counterId: "quarnet-count",
        searchId: "quarnet-search",
        confirmId: "quarnet-confirm",
        cancelId: "quarnet-cancel",
        title: "Загрузить из GitHub Quarnet",
        loadingText: "Загрузка базы данных...",
        loadItems: loadCategories,
        renderItem: renderCategory,
        filterItems: filterCategories,
        getItemId: categoryName,
        onConfirm: function (names, items) { return QuarnetManager.confirm(names, items); }
      });
    }
    return picker;
  },

  show: function () { return this.picker().show(); },

  confirm: async function (names, items) {
    var modal = root.ModalManager;
    var urls = {};
    items.forEach(function (item) { urls[item.name] = item.url; });
    this.picker().close();
    modal.loading("Загрузка данных", "Загрузка " + names.length + " категорий...");
    try {
      var loaded = await root.DomainManager.loadFromGithub(names.map(function (n) { return urls[n]; }).filter(Boolean));
      var domains = loaded && Array.isArray(loaded.domains) ? loaded.domains : [];
      var cidrs = loaded && Array.isArray(loaded.cidrs) ? loaded.cidrs : [];
      if (domains.length === 0 && cidrs.length === 0) {
        modal.info("Информация", "Домены не найдены.");
        return;
      }
      modal.close();
      root.DomainManager.addFromLoadedData(domains, cidrs, "GitHub-QN: " + names.join(", "));
      root.Toast.success(loadedText(domains.length, cidrs.length, root.StateManager.get("settings.cidrEnabled") === true), 3000);
    } catch (err) {
      modal.close();
      modal.error("Ошибка", err && err.message ? String(err.message) : "Ошибка загрузки данных.");
    }
  }
};

root.QuarnetManager = QuarnetManager;
})(this);

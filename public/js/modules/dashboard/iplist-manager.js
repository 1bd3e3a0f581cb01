// The "+ iplist" picker: portals of the iplist repository; the ticked portals' files are
// fetched one by one through the panel and their domains and ranges added to the target.
(function (root) {
"use strict";

root.pageScript("IplistManager", "StateManager APIClient AppConstants ModalManager Toast DOMHelpers createPickerManager DomainManager.addFromLoadedData PerformanceUtils.slices");

// The complete list runs to tens of thousands: it is drawn a page at a time, as the user
// scrolls, and a search finds the rest.
var PAGE_SIZE = 500;
var SLICE_MS = 30;
// The portals' lower-cased search texts, made once per load and kept by list, index for
// index: one weak entry per portal made every collection of the page's memory wade through
// tens of thousands of them.
var haystacks = new WeakMap();  // list of portals -> their search texts

function searchTexts(portals) {
  var texts = haystacks.get(portals);
  if (texts === undefined) {
    texts = new Array(portals.length);
    haystacks.set(portals, texts);
  }
  return texts;
}

function searchText(portals, texts, i) {
  var text = texts[i];
  if (text === undefined) {
    var portal = portals[i];
    text = texts[i] = [portal.name, portal.site, portal.category, portal.group].join("\u0000").toLowerCase();
  }
  return text;
}

// At most the first `limit` matches, also for an empty search.
function filterPortals(portals, query) {
  var term = String(query).trim().toLowerCase();
  var out = [];
  var max = root.AppConstants.IPLIST_RESULTS_LIMIT;
  var texts = searchTexts(portals);
  for (var i = 0; i < portals.length && out.length < max; i++) {
    if (term === "" || searchText(portals, texts, i).indexOf(term) >= 0) out.push(portals[i]);
  }
  return out;
}

function portalSite(portal) { return portal.site; }

function uniqueNames(portals) {
  var seen = new Set();
  return portals.map(function (p) { return p.name; }).filter(function (name) {
    if (seen.has(name)) return false;
    seen.add(name);
    return true;
  });
}

// A site may sit in several groups; its items share one id, so their boxes tick together.
function tickSameSite(event) {
  var item = event.target.parentNode;
  var list = item && item.parentNode;
  var id = item && item.getAttribute("data-picker-id");
  if (!list || id === null) return;
  Array.prototype.forEach.call(list.children, function (other) {
    if (other !== item && other.getAttribute("data-picker-id") === id) {
      var box = other.querySelector("input");
      if (box) box.checked = event.target.checked;
    }
  });
}

function renderPortal(portal) {
  var D = root.DOMHelpers;
  return D.create("label", { className: "picker-item", children: [
    D.create("input", { attrs: { type: "checkbox" }, on: { change: tickSameSite } }),
    D.create("span", { className: "picker-item-name", text: portal.name }),
    D.create("span", { className: "picker-item-note", text: portal.category })
  ] });
}

// The search texts are made ahead, in slices, so the first search does not make them all.
// The listing's slices run on into these: the task that brings the portals starts no fresh one.
async function loadPortals() {
  var slices = root.PerformanceUtils.slices(SLICE_MS);
  var portals = await root.APIClient.fetchIplistPortals(slices);
  var texts = searchTexts(portals);
  for (var i = 0; i < portals.length; i++) {
    searchText(portals, texts, i);
    if ((i & 127) === 127 && slices.due()) await slices.pause();
  }
  if (slices.due()) await slices.pause();
  return portals;
}

// Gathers the portals' lists in order; a failing portal is remembered and skipped.
async function gather(portals, cidrEnabled, progress) {
  var result = { domains: [], cidrs: [], failed: [] };
  var total = portals.length;
  for (var i = 0; i < total; i++) {
    var portal = portals[i];
    progress.setProgress(i / total * 100);
    progress.setMessage("Загрузка " + (i + 1) + " из " + total + ": " + portal.name + "...");
    var lists;
    try {
      lists = await root.APIClient.fetchIplistConfig(portal.group, portal.site);
    } catch (err) {
      result.failed.push(portal.name);
      continue;
    }
    if (lists.domains.length === 0 && lists.cidr4.length === 0 && lists.cidr6.length === 0) continue;
    Array.prototype.push.apply(result.domains, lists.domains);
    if (cidrEnabled) {
      Array.prototype.push.apply(result.cidrs, lists.cidr4);
      Array.prototype.push.apply(result.cidrs, lists.cidr6);
    }
  }
  return result;
}

var picker = null;

var IplistManager = {
  filterPortals: filterPortals,
  gather: gather,

  picker: function () {
    if (picker === null) {
      picker = root.createPickerManager({
        stateKey: "pickers.iplist",
        templateId: root.AppConstants.TEMPLATE_IDS.IPLIST_LOADING,
        listId: "iplist-list",
        counterId: "iplist-count",
        searchId: "iplist-search",
        confirmId: "iplist-confirm",
        cancelId: "iplist-cancel",
        title: "Загрузить из iplist",
        loadingText: "Загрузка списка порталов...",
        loadItems: loadPortals,
        renderItem: renderPortal,
        filterItems: filterPortals,
        getItemId: portalSite,
        pageSize: PAGE_SIZE,
        onConfirm: function (sites, portals) { return IplistManager.confirm(sites, portals); }
      });
    }
    return picker;
  },

  show: function () { return this.picker().show(); },

  confirm: async function (sites, portals) {
    var modal = root.ModalManager;
    var messages = root.AppConstants.MESSAGES;
    var ticked = new Set(sites);
    var chosen = portals.filter(function (p) { return ticked.has(p.site); });
    var cidrEnabled = root.StateManager.get("settings.cidrEnabled") === true;
    this.picker().close();
    var progress = modal.progress("Загрузка данных", "Загрузка 0 из " + chosen.length + "...");
    var result = await gather(chosen, cidrEnabled, progress);
    progress.setProgress(100);
    modal.close();
    var D = root.DOMHelpers;
    if (result.domains.length === 0 && result.cidrs.length === 0) {
      if (result.failed.length > 0) {
        modal.error("Ошибка", D.textBlock(messages.IPLIST_LOAD_ERROR + "\nНе удалось загрузить: " + result.failed.join(", ")));
      } else {
        modal.info("Информация", messages.IPLIST_NOTHING_FOUND);
      }
      return;
    }
    root.DomainManager.addFromLoadedData(result.domains, result.cidrs, "iplist: " + uniqueNames(chosen).join(", "));
    var text = "Загружено: " + result.domains.length + " доменов";
    if (cidrEnabled && result.cidrs.length > 0) text += ", " + result.cidrs.length + " CIDR";
    if (result.failed.length > 0) root.Toast.warning(text + "\nОшибки: " + result.failed.join(", "), 5000);
    else root.Toast.success(text, 3000);
  }
};

root.IplistManager = IplistManager;
})(this);

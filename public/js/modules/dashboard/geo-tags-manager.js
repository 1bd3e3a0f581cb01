// The "+ geo" picker: tags of the configured geo files, added to the selected target as
// geosite:/geoip: entries.
(function (root) {
"use strict";

root.pageScript("GeoTagsManager", "APIClient AppConstants Toast DOMHelpers createPickerManager DomainManager.addFromLoadedData", "App.show");

var KINDS = {
  both: { text: "SITE+IP", className: "picker-badge--warning" },
  ip: { text: "IP", className: "picker-badge--info" },
  site: { text: "SITE", className: "picker-badge--success" }
};

function kindOf(tag) {
  if (tag.in_ip === true && tag.in_site === true) return KINDS.both;
  return tag.in_ip === true ? KINDS.ip : KINDS.site;
}

function tagName(tag) { return String(tag && tag.name !== undefined && tag.name !== null ? tag.name : ""); }

// The entries and the field description for the ticked names, in the order they were ticked.
function buildEntries(names, tags) {
  var byName = new Map();
  tags.forEach(function (tag) { byName.set(tagName(tag), tag); });
  var domains = [];
  var cidrs = [];
  var siteNames = [];
  var ipNames = [];
  names.forEach(function (name) {
    var tag = byName.get(name);
    if (!tag) return;
    if (tag.in_ip === true) {
      cidrs.push("geoip:" + name.toLowerCase());
      ipNames.push(name);
    }
    if (tag.in_site === true) {
      domains.push("geosite:" + name.toLowerCase());
      siteNames.push(name);
    }
  });
  var parts = [];
  if (siteNames.length > 0) parts.push("geosite: " + siteNames.join(", "));
  if (ipNames.length > 0) parts.push("geoip: " + ipNames.join(", "));
  return { domains: domains, cidrs: cidrs, source: parts.join(" / ") };
}

function filterTags(tags, query) {
  var term = String(query).trim().toLowerCase();
  return tags.filter(function (tag) { return tagName(tag).toLowerCase().indexOf(term) >= 0; });
}

function renderTag(tag) {
  var D = root.DOMHelpers;
  var kind = kindOf(tag);
  return D.create("label", { className: "picker-item", children: [
    D.create("input", { attrs: { type: "checkbox" } }),
    D.create("span", { className: "picker-item-name", text: tagName(tag) }),
    D.create("span", { className: "picker-badge " + kind.className, text: kind.text })
  ] });
}

async function loadTags() {
  var reply = await root.APIClient.getGeoTags();
  if (!reply || reply.success !== true) {
    throw new Error(reply && typeof reply.message === "string" && reply.message !== "" ? reply.message : "Ошибка загрузки тегов");
  }
  return Array.isArray(reply.tags) ? reply.tags.filter(function (t) { return t && typeof t === "object"; }) : [];
}

// The button is shown only while geo files are configured, so no tags means they are not
// downloaded yet (or the tag list was not rebuilt since): say so and lead to the update button.
var NO_TAGS = "Тегов нет: geo-файлы указаны в настройках, но ещё не скачаны. " +
  "Скачайте их кнопкой «Обновить все» в блоке «GeoIP / GeoSite файлы» раздела Zelvora.";
var TO_UPDATE = "Перейти к обновлению";

function renderNoTags() {
  var D = root.DOMHelpers;
  var go = D.create("button", { className: "btn btn-primary geo-tags-to-update", attrs: { type: "button" }, text: TO_UPDATE });
  go.addEventListener("click", function () { GeoTagsManager.goToUpdate(); });
  return D.create("div", { className: "picker-message picker-empty geo-tags-none", children: [D.create("p", { text: NO_TAGS }), go] });
}

var picker = null;

var GeoTagsManager = {
  buildEntries: buildEntries,
  filterTags: filterTags,
  kindOf: kindOf,

  picker: function () {
    if (picker === null) {
      picker = root.createPickerManager({
        stateKey: "pickers.geoTags",
        templateId: root.AppConstants.TEMPLATE_IDS.GEO_TAGS,
        listId: "geo-tags-list",
        counterId: "geo-tags-count",
        searchId: "geo-tags-search",
        confirmId: "geo-tags-confirm",
        cancelId: "geo-tags-cancel",
        title: "Загрузить geo теги",
        loadingText: "Загрузка тегов...",
        loadItems: loadTags,
        renderItem: renderTag,
        filterItems: filterTags,
        getItemId: tagName,
        renderEmpty: renderNoTags,
        onConfirm: function (names, tags) { GeoTagsManager.confirm(names, tags); }
      });
    }
    return picker;
  },

  show: function () { return this.picker().show(); },

  goToUpdate: function () {
    this.picker().close();
    root.App.show("zvcore-content");
    var update = root.document.getElementById("geo-update-all");
    if (!update) return;
    if (typeof update.scrollIntoView === "function") update.scrollIntoView({ block: "center" });
    update.focus();
  },

  confirm: function (names, tags) {
    var entries = buildEntries(names, tags);
    this.picker().close();
    root.DomainManager.addFromLoadedData(entries.domains, entries.cidrs, entries.source);
    root.Toast.success("Добавлено: " + names.length + " тег(ов)", 3000);
  }
};

root.GeoTagsManager = GeoTagsManager;
})(this);

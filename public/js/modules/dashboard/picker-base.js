// The list pickers of the policies section (geo tags, Quarnet categories, iplist portals)
// share one dialog behaviour: load the items, show them with a search box, let the user
// tick some and hand the ticked ids to the picker's own action.
//
// createPickerManager({
//   stateKey,                        // store path the picker mirrors its items and selection under
//   templateId, listId, counterId, searchId, confirmId, cancelId,   // element ids of the template
//   title, loadingText,
//   loadItems(),                     // -> items (or a promise of them); throws on failure
//   renderItem(item, selected),      // -> element; a checkbox inside it ticks the item
//   filterItems(items, query),       // -> the items to show for a search text
//   getItemId(item),                 // -> the item's id (text)
//   onConfirm(selectedIds, items),   // the picker's action; it closes the dialog itself
//   pageSize,                        // optional: rows drawn before the list waits for the user
//                                    // to scroll to its end (or press "Показать ещё")
//   renderEmpty()                    // optional: -> element telling why a load brought no items
// })
// returns { show, close, load, render, getSelected, setSelected, isOpen }.
(function (root) {
"use strict";

root.pageScript("createPickerManager", "StateManager AppConstants ModalManager TemplateManager DOMHelpers PerformanceUtils.slices");

var WIRE_DELAY = 100;
var FIRST_SLICE = 60;    // rows drawn at once: a few screenfuls; the rest follow in slices
var SLICE = 250;         // rows per later task at most, well under a frame's worth of work
var SLICE_MS = 30;       // and no longer than this on a slow phone
var MORE_AHEAD = "300px";  // the next page is drawn when the list's end comes this close
var MORE = "Показать ещё";
var NO_TARGET = "Выберите или создайте политику перед загрузкой данных.";
var NOTHING_SELECTED = "Выберите хотя бы один элемент.";
var LOAD_ERROR = "Ошибка загрузки";
var RETRY = "Повторить попытку";
var NOTHING_FOUND = "Ничего не найдено";
var ID_ATTR = "data-picker-id";

function store() { return root.StateManager; }
function modal() { return root.ModalManager; }
function byId(id) { return id ? root.document.getElementById(id) : null; }
function create(tag, options) { return root.DOMHelpers.create(tag, options); }

function noTargetSelected() {
  var active = store().get("activePolicy");
  return active === null || active === undefined;
}

function createPickerManager(config) {
  var cfg = config || {};
  var items = [];
  var selected = new Set();
  var query = "";
  var searched = false;    // once the box was used, an empty text goes through the filter too
  var generation = 0;      // a newer show() or close() makes older timers and loads stale
  var renders = 0;         // a newer render makes the slices of an older one stale
  var unwatch = null;      // stops the current render's watch on the list's end
  var searchTimer = null;

  function mirror() {
    if (!cfg.stateKey) return;
    store().batch(function () {
      store().set(cfg.stateKey + ".items", items);
      store().set(cfg.stateKey + ".selected", Array.from(selected));
    });
  }

  function itemId(item) { return String(cfg.getItemId(item)); }

  function updateCounter() {
    var counter = byId(cfg.counterId);
    if (counter) counter.textContent = String(selected.size);
  }

  function listElement() { return byId(cfg.listId); }

  function showMessage(className, text, extra) {
    var list = listElement();
    if (!list) return;
    list.textContent = "";
    var box = create("div", { className: "picker-message " + className, children: [create("p", { text: text })].concat(extra || []) });
    list.appendChild(box);
  }

  function showLoading() {
    var list = listElement();
    if (!list) return;
    list.textContent = "";
    var spinner = root.TemplateManager.loading(cfg.loadingText);
    list.appendChild(spinner || create("p", { className: "loading-text", text: cfg.loadingText || "Загрузка..." }));
  }

  function visibleItems() {
    if ((query === "" && !searched) || typeof cfg.filterItems !== "function") return items;
    return cfg.filterItems(items, query) || [];
  }

  // Draws shown[from..to) and returns where it stopped: early once `slices` says the slice
  // is used up (a slow phone), after at least one row.
  function drawItems(list, shown, from, to, before, slices) {
    var fragment = root.document.createDocumentFragment();
    var i = from;
    for (; i < to; i++) {
      if (i > from && slices && slices.due()) break;
      var item = shown[i];
      var id = itemId(item);
      var node = cfg.renderItem(item, selected.has(id));
      if (!node) continue;
      node.setAttribute(ID_ATTR, id);
      var box = node.querySelector('input[type="checkbox"]') || (node.tagName === "INPUT" ? node : null);
      if (box) box.checked = selected.has(id);
      fragment.appendChild(node);
    }
    list.insertBefore(fragment, before || null);
    return i;
  }

  function drawSlices() {
    var utils = root.PerformanceUtils;
    return utils.slices(SLICE_MS);
  }

  // Calls `reached` whenever the element comes near the visible part of the list.
  function watchNear(list, element, reached) {
    if (typeof root.IntersectionObserver !== "function") return null;
    var observer = new root.IntersectionObserver(function (seen) {
      if (seen.some(function (entry) { return entry.isIntersecting; })) reached();
    }, { root: list, rootMargin: MORE_AHEAD });
    observer.observe(element);
    return function () { observer.disconnect(); };
  }

  function stopWatching() {
    if (unwatch !== null) unwatch();
    unwatch = null;
  }

  // A list goes on the page a few screenfuls at once and the rest in slices, one short task
  // each, so opening stays quick and the page responsive. With a page size, drawing stops
  // after each page until the user scrolls near the end or presses the button: a list of
  // tens of thousands never sits on the page whole, so clearing it for a search stays cheap.
  // A newer render or a close drops the slices still waiting.
  function render() {
    var list = listElement();
    if (!list) return;
    var mine = ++renders;
    stopWatching();
    var shown = visibleItems();
    list.textContent = "";
    if (shown.length === 0) {
      var why = items.length === 0 && typeof cfg.renderEmpty === "function" ? cfg.renderEmpty() : null;
      list.appendChild(why || create("div", { className: "picker-empty", text: NOTHING_FOUND }));
      return;
    }
    var page = cfg.pageSize > 0 ? cfg.pageSize : shown.length;
    var limit = Math.min(shown.length, page);
    var drawn = 0;
    var waiting = false;
    var more = null;

    function stale() { return mine !== renders || !list.isConnected; }

    function draw(count) {
      drawn = drawItems(list, shown, drawn, Math.min(limit, drawn + count), more, drawSlices());
      if (drawn < limit) next();
      else if (drawn < shown.length) offerMore();
      else if (more) {
        stopWatching();
        more.remove();
        more = null;
      }
    }

    function next() {
      if (waiting) return;
      waiting = true;
      root.setTimeout(function () {
        waiting = false;
        if (!stale()) draw(SLICE);
      }, 0);
    }

    function showMore() {
      if (stale() || drawn < limit) return;  // gone, or the current page is still being drawn
      limit = Math.min(shown.length, limit + page);
      draw(SLICE);
    }

    function offerMore() {
      if (more === null) {
        more = create("button", { className: "btn btn-secondary picker-more", attrs: { type: "button" } });
        more.addEventListener("click", showMore);
        list.appendChild(more);
        unwatch = watchNear(list, more, showMore);
      }
      more.textContent = MORE + " (" + (shown.length - drawn) + ")";
    }

    draw(FIRST_SLICE);
  }

  // Ticks come from any checkbox inside a rendered item; the item root carries the id.
  function onListChange(event) {
    var box = event.target;
    if (!box || box.type !== "checkbox") return;
    var node = box;
    while (node && node !== event.currentTarget && !(node.getAttribute && node.getAttribute(ID_ATTR) !== null)) node = node.parentNode;
    if (!node || node === event.currentTarget) return;
    var id = node.getAttribute(ID_ATTR);
    if (box.checked) selected.add(id);
    else selected.delete(id);
    updateCounter();
    mirror();
  }

  async function load() {
    var mine = generation;
    showLoading();
    try {
      var loaded = await cfg.loadItems();
      if (mine !== generation) return;
      items = Array.isArray(loaded) ? loaded : [];
      mirror();
      render();
    } catch (err) {
      if (mine !== generation) return;
      var message = err && err.message ? String(err.message) : LOAD_ERROR;
      var retry = create("button", { className: "btn btn-secondary picker-retry", attrs: { type: "button" }, text: RETRY });
      retry.addEventListener("click", function () { load(); });
      showMessage("picker-error", message, [retry]);
    }
  }

  function confirm() {
    if (selected.size === 0) {
      modal().errorOver("Ошибка", NOTHING_SELECTED);
      return undefined;
    }
    return cfg.onConfirm(Array.from(selected), items);
  }

  function close() {
    generation++;
    renders++;
    stopWatching();
    if (searchTimer !== null) root.clearTimeout(searchTimer);
    searchTimer = null;
    modal().close();
  }

  function wire() {
    var list = listElement();
    if (list) list.addEventListener("change", onListChange);
    var search = byId(cfg.searchId);
    if (search) {
      search.addEventListener("input", function () {
        if (searchTimer !== null) root.clearTimeout(searchTimer);
        var mine = generation;
        searchTimer = root.setTimeout(function () {
          searchTimer = null;
          if (mine !== generation) return;
          query = String(search.value || "").trim();
          searched = true;
          render();
        }, root.AppConstants.DEBOUNCE_DELAY);
      });
      search.addEventListener("keydown", function (event) {
        if (event.key === "Enter") {
          event.preventDefault();
          confirm();
        } else if (event.key === "Escape") {
          event.preventDefault();
          close();
        }
      });
      search.focus();
    }
    var ok = byId(cfg.confirmId);
    if (ok) ok.addEventListener("click", function () { confirm(); });
    var cancel = byId(cfg.cancelId);
    if (cancel) cancel.addEventListener("click", close);
  }

  function show() {
    if (noTargetSelected()) {
      modal().error("Ошибка", NO_TARGET);
      return false;
    }
    generation++;
    var mine = generation;
    items = [];
    selected = new Set();
    query = "";
    searched = false;
    mirror();
    var form = root.TemplateManager.clone(cfg.templateId);
    if (!form) return false;
    modal().show({ title: cfg.title, content: form, type: "form" });
    var list = listElement();
    if (list) list.textContent = "";
    updateCounter();
    root.setTimeout(function () {
      if (mine !== generation) return;
      wire();
      load();
    }, WIRE_DELAY);
    return true;
  }

  return {
    show: show,
    close: close,
    load: load,
    render: render,
    confirm: confirm,
    isOpen: function () { return modal().isOpen() && !!listElement(); },
    getItems: function () { return items; },
    getSelected: function () { return Array.from(selected); },
    setSelected: function (ids) {
      selected = new Set((ids || []).map(String));
      updateCounter();
      mirror();
      render();
    }
  };
}

root.createPickerManager = createPickerManager;
})(this);

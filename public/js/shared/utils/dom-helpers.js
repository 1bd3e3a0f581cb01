// Small element builders and lookups behind the page widgets, and long text areas.
(function (root) {
"use strict";

root.pageScript("DOMHelpers", "JSONEditor.lineStarts.lineAt.editedRange.updateStarts");

// --- long text areas ----------------------------------------------------------------------
// A text area given more than WHOLE_LINES lines holds only the lines around its view (MARGIN
// either side, its window), the rest in memory: the browser then lays out a few hundred lines
// instead of tens of thousands, which on a phone is seconds for every paste or write. Its
// lines do not wrap, so each is one line high and a scroll position is a line number. The
// scroll range is the window's: as the view nears one of its ends the window moves and the
// view stays on the same lines. A big paste is put in by the page, not by the browser.
var WHOLE_LINES = 2000;
var MARGIN = 300;
var EDGE = 100;
var PASTES = ["insertFromPaste", "insertFromDrop", "insertText", "insertReplacementText", "insertFromYank"];
var MODIFIERS = ["Control", "Shift", "Alt", "AltGraph", "Meta", "CapsLock"];
var windows = new WeakMap();  // text area -> {text, starts, first, last, shown, parked, lineHeight}
var dragging = false;         // a mouse selection under way: moving the window would drop its anchor
var watchingMouse = false;

function lines() { return root.JSONEditor; }
function lineOf(win, pos) { return lines().lineAt(win.starts, pos); }

// More than `limit` lines: at least `limit` line breaks.
function linesOver(text, limit) {
  for (var at = -1, n = 0; n < limit; n++) {
    at = text.indexOf("\n", at + 1);
    if (at < 0) return false;
  }
  return true;
}

// An edit the browser made in the window, carried into the whole text.
function syncWindow(area, win) {
  var value = area.value;
  if (value === win.shown) return;
  var base = win.starts[win.first];
  var caret = area.selectionEnd;
  var edit = lines().editedRange(win.shown, value, typeof caret === "number" ? caret : value.length);
  win.text = win.text.slice(0, base) + value + win.text.slice(base + win.shown.length);
  win.shown = value;
  win.starts = lines().updateStarts(win.starts, win.text, { start: base + edit.start, oldEnd: base + edit.oldEnd, newEnd: base + edit.newEnd });
  win.last = lineOf(win, base + value.length);
  win.parked = null;
}

// The selection in offsets of the whole text; one left outside the window is kept aside.
function selectionOf(area, win) {
  if (win.parked) return win.parked;
  var base = win.starts[win.first];
  return { start: base + area.selectionStart, end: base + area.selectionEnd, dir: area.selectionDirection || "none" };
}

// The window becomes lines from..to (clipped); the selection `keep` is put back if inside it.
function placeWindow(area, win, from, to, keep) {
  var count = win.starts.length;
  var first = Math.max(0, Math.min(from, count - 1));
  var last = Math.max(first, Math.min(to, count - 1));
  var start = win.starts[first];
  var end = last + 1 < count ? win.starts[last + 1] - 1 : win.text.length;
  win.first = first;
  win.last = last;
  win.shown = win.text.slice(start, end);
  area.value = win.shown;
  if (keep.start >= start && keep.end <= end) {
    win.parked = null;
    if (area.setSelectionRange) area.setSelectionRange(keep.start - start, keep.end - start, keep.dir);
  } else {
    win.parked = keep;
  }
}

function lineHeight(area, win) {
  if (!win.lineHeight) {
    var height = root.getComputedStyle ? parseFloat(root.getComputedStyle(area).lineHeight) : NaN;
    win.lineHeight = height > 0 ? height : 20;
  }
  return win.lineHeight;
}

// Scrolls so that the view starts at line `top` (fractions kept).
function scrollToLine(area, win, top) {
  area.scrollTop = Math.max(0, (top - win.first) * lineHeight(area, win));
}

function viewTop(area, win) {
  return win.first + area.scrollTop / lineHeight(area, win);
}

function nearEdge(win, first, last) {
  return (win.first > 0 && first - EDGE < win.first) || (win.last < win.starts.length - 1 && last + EDGE > win.last);
}

// The window around lines from..to, the view kept on the lines it showed.
function moveWindow(area, win, from, to, sel) {
  var top = viewTop(area, win);
  placeWindow(area, win, from, to, sel);
  scrollToLine(area, win, top);
}

function onScroll(event) {
  var area = event.target;
  var win = windows.get(area);
  if (!win || dragging) return;
  syncWindow(area, win);
  var top = viewTop(area, win);
  var first = Math.floor(top);
  var last = Math.ceil(top + area.clientHeight / lineHeight(area, win));
  var sel = selectionOf(area, win);
  var from = first - MARGIN;
  var to = last + MARGIN;
  if (sel.start !== sel.end && !win.parked) {  // a selection stays whole
    from = Math.min(from, lineOf(win, sel.start));
    to = Math.max(to, lineOf(win, sel.end));
  }
  if (nearEdge(win, first, last) || win.last - win.first > 2 * (to - from + 1)) moveWindow(area, win, from, to, sel);
}

// Before a key acts, the window holds what it acts on: the caret (a parked one put back) and
// lines around it, the whole text for select-all, the way to an end for Ctrl+Home/End.
function onKeyDown(event) {
  var area = event.target;
  var win = windows.get(area);
  if (!win || MODIFIERS.indexOf(event.key) >= 0) return;
  dragging = false;
  syncWindow(area, win);
  var count = win.starts.length;
  var sel = selectionOf(area, win);
  var from = lineOf(win, sel.start);
  var to = lineOf(win, sel.end);
  var mod = (event.ctrlKey || event.metaKey) && !event.altKey;
  var key = event.key;
  if (mod && !event.shiftKey && "aAфФ".indexOf(key) >= 0) {
    moveWindow(area, win, 0, count, sel);
  } else if (mod && (key === "Home" || key === "End")) {
    var end = key === "End";
    if (!event.shiftKey) {
      var at = end ? win.text.length : 0;
      sel = { start: at, end: at, dir: "none" };
      from = to = end ? count - 1 : 0;
    }
    placeWindow(area, win, end ? from - MARGIN : 0, end ? count : to + MARGIN, sel);
    // The browser scrolls only when the caret moves, and it may be there already.
    area.scrollTop = end ? area.scrollHeight : 0;
  } else if (win.parked) {
    placeWindow(area, win, from - MARGIN, to + MARGIN, sel);
    scrollToLine(area, win, Math.max(0, to - 2));
  } else if (nearEdge(win, from, to)) {
    moveWindow(area, win, from - MARGIN, to + MARGIN, sel);
  }
}

// A paste that would take the text area past WHOLE_LINES lines (or add more than a window's
// margin to a long one) is put in here, so the browser never lays out all of it.
function onBeforeInput(event) {
  var area = event.target;
  if (!area || area.tagName !== "TEXTAREA" || PASTES.indexOf(event.inputType) < 0) return;
  var data = typeof event.data === "string" ? event.data : (event.dataTransfer ? event.dataTransfer.getData("text/plain") : "");
  if (!data) return;
  var win = windows.get(area);
  var big = win ? linesOver(data, MARGIN) : linesOver(area.value + "\n" + data, WHOLE_LINES);
  if (!big) return;
  event.preventDefault();
  var text = areaText(area);
  var sel = win ? selectionOf(area, win) : { start: area.selectionStart, end: area.selectionEnd };
  var added = data.replace(/\r\n?/g, "\n");
  setAreaText(area, text.slice(0, sel.start) + added + text.slice(sel.end), sel.start + added.length);
}

// The whole text of a text area, long or not.
function areaText(area) {
  var win = windows.get(area);
  if (!win) return area.value;
  syncWindow(area, win);
  return win.text;
}

// A new text; `caret`, if given, is put there and shown (else the view goes to the start).
function setAreaText(area, text, caret) {
  text = String(text);
  if (!linesOver(text, WHOLE_LINES)) {
    if (windows.delete(area)) area.removeAttribute("wrap");
    area.value = text;
    if (caret !== undefined && area.setSelectionRange) area.setSelectionRange(caret, caret);
    return;
  }
  var win = windows.get(area) || { lineHeight: 0 };
  windows.set(area, win);
  area.setAttribute("wrap", "off");
  win.text = text;
  win.starts = lines().lineStarts(text);
  win.first = win.last = 0;
  var at = Math.min(text.length, caret || 0);
  var line = lineOf(win, at);
  placeWindow(area, win, line - MARGIN, line + 2 * MARGIN, { start: at, end: at, dir: "none" });
  if (caret !== undefined && area.isConnected) scrollToLine(area, win, Math.max(0, line + 2 - area.clientHeight / lineHeight(area, win)));
}

// Long text areas inside `box` (call once per box): its text areas are read and written
// through areaText and setAreaText.
function watchLongText(box) {
  box.addEventListener("scroll", onScroll, true);  // scroll does not bubble
  box.addEventListener("keydown", onKeyDown);
  box.addEventListener("beforeinput", onBeforeInput);
  box.addEventListener("mousedown", function (event) {
    var win = windows.get(event.target);
    if (!win) return;
    win.parked = null;
    dragging = true;
  });
  if (watchingMouse) return;
  watchingMouse = true;
  root.document.addEventListener("mouseup", function () { dragging = false; });
}

var DOMHelpers = {
  // options: className | classes, attrs, data, text, styles, on (event -> handler), children
  create: function (tag, options) {
    var opts = options || {};
    var node = root.document.createElement(tag);
    if (opts.className) node.className = opts.className;
    (opts.classes || []).forEach(function (name) { if (name) node.classList.add(name); });
    Object.keys(opts.attrs || {}).forEach(function (name) {
      var value = opts.attrs[name];
      if (value !== undefined && value !== null && value !== false) node.setAttribute(name, value === true ? "" : String(value));
    });
    Object.keys(opts.data || {}).forEach(function (name) {
      node.setAttribute("data-" + name.replace(/[A-Z]/g, function (c) { return "-" + c.toLowerCase(); }),
        String(opts.data[name]));
    });
    if (opts.text !== undefined && opts.text !== null) node.textContent = String(opts.text);
    Object.keys(opts.styles || {}).forEach(function (name) { node.style[name] = opts.styles[name]; });
    Object.keys(opts.on || {}).forEach(function (event) { node.addEventListener(event, opts.on[event]); });
    (opts.children || []).forEach(function (child) {
      if (child === null || child === undefined || child === false) return;
      node.appendChild(typeof child === "string" ? root.document.createTextNode(child) : child);
    });
    return node;
  },

  query: function (selector, scope) { return (scope || root.document).querySelector(selector); },
  show: function (node) { if (node) node.style.display = ""; },
  hide: function (node) { if (node) node.style.display = "none"; },
  toggle: function (node, visible) {
    if (!node) return;
    var on = visible === undefined ? node.style.display === "none" : !!visible;
    node.style.display = on ? "" : "none";
  },

  // A block of plain text for a dialog; line breaks are kept by the style sheet.
  textBlock: function (text, className) {
    return DOMHelpers.create("p", { className: className || "modal-text", text: text });
  },

  areaText: areaText,
  setAreaText: setAreaText,
  watchLongText: watchLongText
};

root.DOMHelpers = DOMHelpers;
})(this);

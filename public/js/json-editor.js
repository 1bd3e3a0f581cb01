// A small JSON editor: a text area laid over a highlighted copy of its text, with line
// numbers and a height that follows the content. Only the lines in view are highlighted,
// and a keystroke updates the line table around the edit only. A long text's text area
// holds only the lines around the view (its window), so the browser lays out a few hundred
// lines, not a megabyte. Every character of the text reaches the highlighted copy escaped:
// it is shown, never interpreted.
(function (root) {
"use strict";

root.pageScript("JSONEditor", "", "PerformanceUtils.finish.run.slices.inWorker");

var INDENT = "  ";
var DEFAULT_LINE_HEIGHT = 18;
var OVERSCAN = 20;  // lines drawn above and below the visible ones
// Up to WHOLE_LINES lines the text area holds all (and the browser's undo all of it); a
// window has MARGIN lines either side of the view and moves when the view or the caret
// comes within EDGE lines (more than a page) of its end.
var WHOLE_LINES = 2000;
var MARGIN = 300;
var EDGE = 100;
// Characters from which Ctrl+D reindents in the page's worker: a phone parses and writes out
// this much JSON in about a frame's worth of time.
var WORKER_TEXT = 128 * 1024;
var OPEN = "{[";
var CLOSE = "}]";

// One token per match; the text between matches is plain. A string followed by ":" is a
// member name. JSON strings cannot hold a line break, so a line is tokenized on its own.
var TOKEN = /"(?:[^"\\]|\\.)*"?|-?\d+(?:\.\d+)?(?:[eE][+-]?\d+)?|\btrue\b|\bfalse\b|\bnull\b|[{}[\]]/g;
var AFTER_KEY = /\s*:/y;

function tokenizeLine(line) {
  var tokens = [];
  var last = 0;
  var match;
  TOKEN.lastIndex = 0;
  while ((match = TOKEN.exec(line)) !== null) {
    var text = match[0];
    if (match.index > last) tokens.push({ type: "plain", text: line.slice(last, match.index), start: last });
    var type;
    var c = text.charAt(0);
    if (c === "\"") {
      AFTER_KEY.lastIndex = TOKEN.lastIndex;
      type = AFTER_KEY.test(line) ? "key" : "string";
    } else if (c === "t" || c === "f") {
      type = "boolean";
    } else if (c === "n") {
      type = "null";
    } else if (OPEN.indexOf(c) >= 0 || CLOSE.indexOf(c) >= 0) {
      type = "bracket";
    } else {
      type = "number";
    }
    tokens.push({ type: type, text: text, start: match.index });
    last = TOKEN.lastIndex;
  }
  if (last < line.length) tokens.push({ type: "plain", text: line.slice(last), start: last });
  return tokens;
}

function escapeHTML(text) {
  return text.replace(/&/g, "&amp;").replace(/</g, "&lt;").replace(/>/g, "&gt;")
    .replace(/"/g, "&quot;").replace(/'/g, "&#39;");
}

// Markup for one line; `marked` lists the columns of brackets to show as a pair.
function highlightLine(line, marked) {
  var out = "";
  tokenizeLine(line).forEach(function (token) {
    var text = escapeHTML(token.text);
    if (token.type === "plain") {
      out += text;
      return;
    }
    var cls = "tok-" + token.type;
    if (token.type === "bracket" && marked && marked.indexOf(token.start) >= 0) cls += " bracket-match";
    out += "<span class=\"" + cls + "\">" + text + "</span>";
  });
  return out;
}

function highlight(text) {
  return String(text).split("\n").map(function (line) { return highlightLine(line); }).join("\n");
}

// Positions of the brackets outside strings in text[start, end), in order.
function bracketsIn(text, start, end) {
  var found = [];
  var inString = false;
  for (var i = start; i < end; i++) {
    var c = text.charCodeAt(i);
    if (inString) {
      if (c === 92) i++;               // backslash: skip the escaped character
      else if (c === 34) inString = false;
    } else if (c === 34) {
      inString = true;
    } else if (c === 123 || c === 125 || c === 91 || c === 93) {
      found.push(i);
    }
  }
  return found;
}

function lineStart(text, pos) {
  return text.lastIndexOf("\n", pos - 1) + 1;
}

function lineEnd(text, pos) {
  var end = text.indexOf("\n", pos);
  return end < 0 ? text.length : end;
}

function pairs(open, close) {
  return OPEN.indexOf(open) >= 0 && OPEN.indexOf(open) === CLOSE.indexOf(close);
}

// Index of the bracket that pairs with the one at pos, or -1. The scan goes line by line,
// so a bracket inside a string (which never spans lines) is never counted; it may stop for
// a while every SCAN_LINES lines (a generator: the pair of an outer brace is a scan of the
// whole text).
var SCAN_LINES = 2000;
var SCAN_SLICE_MS = 20;

function* matchScan(text, pos) {
  var c = text.charAt(pos);
  var forward = OPEN.indexOf(c) >= 0;
  if (!forward && CLOSE.indexOf(c) < 0) return -1;
  var start = lineStart(text, pos);
  var own = bracketsIn(text, start, lineEnd(text, pos));
  if (own.indexOf(pos) < 0) return -1;  // inside a string
  var depth = 0;
  var lines = 0;
  var i;
  var at;
  if (forward) {
    var list = own.slice(own.indexOf(pos) + 1);
    var next = lineEnd(text, pos) + 1;
    for (;;) {
      for (i = 0; i < list.length; i++) {
        at = text.charAt(list[i]);
        if (OPEN.indexOf(at) >= 0) depth++;
        else if (depth > 0) depth--;
        else return pairs(c, at) ? list[i] : -1;
      }
      if (next > text.length) return -1;
      if (++lines % SCAN_LINES === 0) yield;
      list = bracketsIn(text, next, lineEnd(text, next));
      next = lineEnd(text, next) + 1;
    }
  }
  var back = own.slice(0, own.indexOf(pos));
  var prev = start - 1;
  for (;;) {
    for (i = back.length - 1; i >= 0; i--) {
      at = text.charAt(back[i]);
      if (CLOSE.indexOf(at) >= 0) depth++;
      else if (depth > 0) depth--;
      else return pairs(at, c) ? back[i] : -1;
    }
    if (prev < 0) return -1;
    if (++lines % SCAN_LINES === 0) yield;
    var s = lineStart(text, prev);
    back = bracketsIn(text, s, prev);
    prev = s - 1;
  }
}

function findMatchingBracket(text, pos) {
  return root.PerformanceUtils.finish(matchScan(text, pos));
}

// The bracket next to the caret: the one just before it, else the one just after it.
function* pairScan(text, caret) {
  var candidates = [caret - 1, caret];
  for (var i = 0; i < candidates.length; i++) {
    var pos = candidates[i];
    if (pos < 0 || pos >= text.length) continue;
    var other = yield* matchScan(text, pos);
    if (other >= 0) return [pos, other];
  }
  return null;
}

function bracketPairAt(text, caret) {
  return root.PerformanceUtils.finish(pairScan(text, caret));
}

// Offsets at which the lines of text start.
function lineStarts(text) {
  var starts = [0];
  for (var at = text.indexOf("\n"); at >= 0; at = text.indexOf("\n", at + 1)) starts.push(at + 1);
  return starts;
}

// Index of the line holding pos.
function lineAt(starts, pos) {
  var lo = 0;
  var hi = starts.length - 1;
  while (lo < hi) {
    var mid = (lo + hi + 1) >> 1;
    if (starts[mid] <= pos) lo = mid;
    else hi = mid - 1;
  }
  return lo;
}

function longestLine(starts, length) {
  var longest = 0;
  for (var i = 0; i < starts.length; i++) {
    var len = (i + 1 < starts.length ? starts[i + 1] - 1 : length) - starts[i];
    if (len > longest) longest = len;
  }
  return longest;
}

function samePrefix(a, b, n) {
  return n === 0 || a.slice(0, n) === b.slice(0, n);
}

// What an edit changed: before[start, oldEnd) became after[start, newEnd), or null when
// the texts are equal. `caret` (where the edit left the caret) says where to look first:
// an edit usually ends there, so a keystroke compares the two texts once, natively,
// instead of character by character; a wrong guess only costs a plain scan.
function editedRange(before, after, caret) {
  if (before === after) return null;
  var shorter = Math.min(before.length, after.length);
  var grown = Math.max(0, after.length - before.length);
  var start = Math.max(0, Math.min(shorter, caret - grown) - 64);
  if (!samePrefix(before, after, start)) start = 0;
  while (start < shorter && before.charCodeAt(start) === after.charCodeAt(start)) start++;
  var room = shorter - start;  // the common tail may not reach into the common head
  var tail = Math.min(room, after.length - Math.max(caret, start));
  if (tail < 0 || before.slice(before.length - tail) !== after.slice(after.length - tail)) tail = 0;
  while (tail < room && before.charCodeAt(before.length - tail - 1) === after.charCodeAt(after.length - tail - 1)) tail++;
  return { start: start, oldEnd: before.length - tail, newEnd: after.length - tail };
}

// The line table of the text after an edit (see editedRange), from the one before it:
// the starts inside the replaced part are made again, those behind it move.
function updateStarts(starts, text, range) {
  var first = lineAt(starts, range.start) + 1;
  var last = first;
  while (last < starts.length && starts[last] <= range.oldEnd) last++;
  var added = [];
  for (var at = text.indexOf("\n", range.start); at >= 0 && at < range.newEnd; at = text.indexOf("\n", at + 1)) {
    added.push(at + 1);
  }
  var shift = range.newEnd - range.oldEnd;
  var out = starts.slice(0, first).concat(added);
  for (var i = last; i < starts.length; i++) out.push(starts[i] + shift);
  return out;
}

// Shift+Tab: the current line loses up to two leading blanks.
function outdent(text, caret) {
  var start = lineStart(text, caret);
  var n = 0;
  while (n < INDENT.length && (text.charAt(start + n) === " " || text.charAt(start + n) === "\t")) n++;
  return { start: start, end: start + n };
}

// Ctrl+D: the whole text indented by two spaces, or null when it is not JSON.
function reformat(text) {
  try {
    return JSON.stringify(JSON.parse(text), null, 2);
  } catch (err) {
    return null;
  }
}

function el(tag, className) {
  var node = root.document.createElement(tag);
  if (className) node.className = className;
  return node;
}

function JSONEditor(container, options) {
  var opts = options || {};
  this.container = container;
  this.text = "";
  this.starts = [0];
  this.first = 0;          // the window: lines first..last
  this.last = 0;
  this.shownText = "";     // what the text area holds, as last seen
  this.parked = null;      // {start, end, dir}: a selection left outside the window
  this.viewFirst = 0;
  this.marked = null;      // [position, position] of the bracket pair at the caret
  this.drawn = null;       // key of what the overlay shows
  this.lineHeight = DEFAULT_LINE_HEIGHT;
  this.charWidth = 0;
  this.styles = {};        // sizes and places last written
  this.onChange = typeof opts.onChange === "function" ? opts.onChange : null;
  this.build();
  // Measured while the text area is still empty: measuring reads the layout, which with a
  // big text in it would be the browser laying out all of that text at once, there and then.
  this.measure();
  this.setValue(opts.value === undefined || opts.value === null ? "" : String(opts.value));
}

JSONEditor.prototype.build = function () {
  var self = this;
  this.scroller = el("div", "json-editor");
  var inner = el("div", "json-editor-inner");
  this.gutter = el("div", "json-editor-gutter");
  this.numbers = el("div", "json-editor-numbers");
  this.gutter.appendChild(this.numbers);
  this.body = el("div", "json-editor-body");
  this.overlay = el("pre", "json-editor-highlight");
  this.overlay.setAttribute("aria-hidden", "true");
  this.input = el("textarea", "json-editor-input");
  this.input.setAttribute("wrap", "off");
  this.input.setAttribute("spellcheck", "false");
  this.input.setAttribute("autocapitalize", "off");
  this.input.setAttribute("autocomplete", "off");
  this.input.setAttribute("aria-label", "JSON");
  this.body.appendChild(this.overlay);
  this.body.appendChild(this.input);
  inner.appendChild(this.gutter);
  inner.appendChild(this.body);
  this.scroller.appendChild(inner);
  this.container.appendChild(this.scroller);

  this.input.addEventListener("input", function () { self.changed(); });
  this.input.addEventListener("keydown", function (event) { self.onKeyDown(event); });
  // A drag selects inside the window as it is: moving it would drop the drag's anchor.
  this.input.addEventListener("mousedown", function () {
    self.parked = null;
    self.dragging = true;
  });
  this.dragEnd = function () {
    if (!self.dragging) return;
    self.dragging = false;
    self.schedule();
  };
  root.document.addEventListener("mouseup", this.dragEnd);
  ["keyup", "mouseup", "focus", "select"].forEach(function (type) {
    self.input.addEventListener(type, function () { self.caretMoved(); });
  });
  this.scroller.addEventListener("scroll", function () { self.schedule(); }, { passive: true });
  // Nothing to draw while out of sight (a hidden tab): reading the scroll position then
  // would only make the browser redo the page's layout for nothing, the big text's included.
  this.shown = true;
  if (typeof root.IntersectionObserver === "function") {
    this.observer = new root.IntersectionObserver(function (entries) {
      self.shown = entries[entries.length - 1].isIntersecting;
      if (self.shown) self.schedule();
    });
    this.observer.observe(this.scroller);
  }
};

// Drawing waits for the next frame: keys typed within one frame are drawn once, and the
// layout that reading the scroll position needs is the one the frame does anyway.
JSONEditor.prototype.schedule = function () {
  var self = this;
  if (typeof root.requestAnimationFrame !== "function") {
    this.draw();
    return;
  }
  if (this.frame) return;
  this.frame = root.requestAnimationFrame(function () {
    self.frame = 0;
    self.draw();
  });
};

// Line height and character width, once the editor is in the page.
JSONEditor.prototype.measure = function () {
  if (this.measured || !this.scroller.isConnected) return;
  var style = root.getComputedStyle ? root.getComputedStyle(this.input) : null;
  var lh = style ? parseFloat(style.lineHeight) : NaN;
  if (lh > 0) this.lineHeight = lh;
  if (!this.charWidth && root.document.body) {
    var probe = el("span", "json-editor-probe");
    probe.textContent = "0000000000";
    this.overlay.appendChild(probe);
    var width = probe.getBoundingClientRect ? probe.getBoundingClientRect().width : 0;
    this.overlay.removeChild(probe);
    if (width > 0) this.charWidth = width / 10;
  }
  this.measured = this.charWidth > 0;  // not while hidden
};

JSONEditor.prototype.getValue = function () {
  var base = this.starts[this.first];
  return this.text.slice(0, base) + this.input.value + this.text.slice(base + this.shownText.length);
};

// A new text, the caret at `caret` (the start by default).
JSONEditor.prototype.setValue = function (text, caret) {
  this.text = String(text);
  this.starts = lineStarts(this.text);
  this.longest = longestLine(this.starts, this.text.length);
  var at = Math.min(this.text.length, caret || 0);
  var line = caret ? this.lineOf(at) : this.viewFirst;
  this.placeWindow(line - MARGIN, line + 2 * MARGIN, { start: at, end: at, dir: "none" });
  this.resize();
  this.caretMoved(true, true);
  if (this.onChange) this.onChange(this.text);
};

JSONEditor.prototype.focus = function () { this.input.focus(); };

JSONEditor.prototype.destroy = function () {
  if (this.observer) this.observer.disconnect();
  root.document.removeEventListener("mouseup", this.dragEnd);
  if (this.scroller.parentNode) this.scroller.parentNode.removeChild(this.scroller);
};

// The selection in offsets of the whole text.
JSONEditor.prototype.selection = function () {
  var base = this.starts[this.first];
  var input = this.input;
  return this.parked || { start: base + (input.selectionStart || 0), end: base + (input.selectionEnd || 0), dir: input.selectionDirection };
};

// The window becomes lines from..to (clipped), keeping the selection `keep` if inside it;
// else it is parked until a key is pressed.
JSONEditor.prototype.placeWindow = function (from, to, keep) {
  var count = this.starts.length;
  var first = count <= WHOLE_LINES ? 0 : Math.max(0, Math.min(from, count - 1));
  var last = count <= WHOLE_LINES ? count - 1 : Math.max(first, Math.min(to, count - 1));
  var start = this.starts[first];
  var end = last + 1 < count ? this.starts[last + 1] - 1 : this.text.length;
  this.first = first;
  this.last = last;
  this.shownText = this.text.slice(start, end);
  this.input.value = this.shownText;
  if (keep.start >= start && keep.end <= end) {
    this.parked = null;
    if (this.input.setSelectionRange) this.input.setSelectionRange(keep.start - start, keep.end - start, keep.dir);
  } else {
    this.parked = keep;
  }
  this.placeInput();
};

// A size or place, written only when it changes.
JSONEditor.prototype.setStyle = function (key, node, name, value) {
  if (this.styles[key] === value) return;
  this.styles[key] = value;
  node.style[name] = value;
};

JSONEditor.prototype.placeInput = function () {
  this.setStyle("inputTop", this.input, "top", this.first * this.lineHeight + "px");
  this.setStyle("inputHeight", this.input, "height", (this.last - this.first + 1) * this.lineHeight + "px");
};

// Lines first..last are about to show: the window moves when they near its ends, keeps a
// selection whole, and shrinks back after a wide one. Not during a mouse drag, which would
// lose its anchor.
JSONEditor.prototype.fitWindow = function (first, last) {
  var count = this.starts.length;
  if (count <= WHOLE_LINES || this.dragging) return;
  var from = first - MARGIN;
  var to = last + MARGIN;
  var sel = this.selection();
  if (sel.start !== sel.end && !this.parked) {
    from = Math.min(from, this.lineOf(sel.start));
    to = Math.max(to, this.lineOf(sel.end));
  }
  if (this.nearEdge(first, last) || this.last - this.first > 2 * (to - from + 1)) this.placeWindow(from, to, sel);
};

// Lines first..last come within EDGE lines of a window's end that is not the text's.
JSONEditor.prototype.nearEdge = function (first, last) {
  return (this.first > 0 && first - EDGE < this.first) || (this.last < this.starts.length - 1 && last + EDGE > this.last);
};

// Shown again, or for the first time after being created hidden: measure if that could
// not be done yet (the font and its size are fixed, so a measure once made holds), then
// size and draw again.
JSONEditor.prototype.refresh = function () {
  this.styles = {};
  this.changed();
};

// An edit in the text area: the whole text, line table, size, then the lines in view.
JSONEditor.prototype.changed = function () {
  var value = this.input.value;
  var base = this.starts[this.first];
  var caret = this.input.selectionEnd;
  var edit = editedRange(this.shownText, value, typeof caret === "number" ? caret : value.length);
  if (edit !== null) {
    var range = { start: base + edit.start, oldEnd: base + edit.oldEnd, newEnd: base + edit.newEnd };
    this.text = this.text.slice(0, base) + value + this.text.slice(base + this.shownText.length);
    this.shownText = value;
    // A big paste is as quickly gone through afresh.
    this.starts = range.newEnd - range.start > 65536 ? lineStarts(this.text) : updateStarts(this.starts, this.text, range);
    this.longest = longestLine(this.starts, this.text.length);
    this.last = this.lineOf(base + value.length);
    this.parked = null;
  }
  this.resize();
  this.caretMoved(true);
  if (edit !== null && this.onChange) this.onChange(this.text);
};

JSONEditor.prototype.resize = function () {
  this.measure();
  this.setStyle("height", this.body, "height", this.starts.length * this.lineHeight + "px");
  // Wide enough for the longest line (plus room for the caret), so lines never wrap.
  this.setStyle("width", this.body, "minWidth", this.charWidth ? Math.ceil((this.longest + 2) * this.charWidth) + 16 + "px" : "");
  this.placeInput();
  this.drawn = null;
};

// The bracket pair at the caret, looked for in slices; `force`: the text changed; `later`:
// a new text, whose showing the search need not hold up.
JSONEditor.prototype.caretMoved = function (force, later) {
  var self = this;
  var sel = this.selection();
  var work = sel.start === sel.end ? pairScan(this.text, sel.start) : null;
  if (force) {
    this.marked = null;  // its places may be gone
    this.drawn = null;
  }
  if (this.scan) this.scan.return();
  this.scan = work;
  this.schedule();
  var slices = root.PerformanceUtils.slices(SCAN_SLICE_MS);
  var found = (later ? slices.pause() : Promise.resolve()).then(function () {
    return work && root.PerformanceUtils.run(work, slices);
  });
  found.then(function (pair) {
    if (self.scan !== work) return;
    self.scan = null;
    if (String(self.marked) === String(pair)) return;
    self.marked = pair;
    self.drawn = null;
    self.schedule();
  });
};

JSONEditor.prototype.lineOf = function (pos) {
  return lineAt(this.starts, pos);
};

JSONEditor.prototype.lineText = function (i) {
  var end = i + 1 < this.starts.length ? this.starts[i + 1] - 1 : this.text.length;
  return this.text.slice(this.starts[i], end);
};

// Draws the highlighted copy and the numbers of the lines in view (and a margin).
JSONEditor.prototype.draw = function () {
  if (!this.shown) return;
  var lh = this.lineHeight;
  var top = this.scroller.scrollTop || 0;
  var view = this.scroller.clientHeight || 0;
  var viewFirst = Math.floor(top / lh);
  var viewLast = Math.ceil((top + (view > 0 ? view : 40 * lh)) / lh);
  this.viewFirst = viewFirst;
  this.fitWindow(viewFirst, viewLast);
  var first = Math.max(0, viewFirst - OVERSCAN);
  var last = Math.min(this.starts.length - 1, viewLast + OVERSCAN);
  var key = first + ":" + last;
  if (this.drawn === key) return;
  this.drawn = key;

  var marks = {};
  if (this.marked) {
    for (var m = 0; m < 2; m++) {
      var line = this.lineOf(this.marked[m]);
      (marks[line] = marks[line] || []).push(this.marked[m] - this.starts[line]);
    }
  }
  var html = [];
  var numbers = [];
  for (var i = first; i <= last; i++) {
    html.push(highlightLine(this.lineText(i), marks[i]));
    numbers.push(i + 1);
  }
  this.overlay.innerHTML = html.join("\n") + "\n";
  this.numbers.textContent = numbers.join("\n");
  var offset = first * lh + "px";
  this.overlay.style.top = offset;
  this.numbers.style.top = offset;
};

JSONEditor.prototype.replaceRange = function (text, start, end, mode) {
  var input = this.input;
  input.setSelectionRange(start, end);
  // insertText keeps the browser's undo history; the fallback does not.
  var done = false;
  try {
    done = root.document.execCommand && root.document.execCommand(text === "" ? "delete" : "insertText", false, text);
  } catch (err) {
    done = false;
  }
  if (!done) {
    input.setRangeText(text, start, end, mode || "end");
    this.changed();
  }
};

var MODIFIERS = ["Control", "Shift", "Alt", "AltGraph", "Meta", "CapsLock"];

// Before a key acts, the window holds what it acts on: the caret (a parked one put back)
// and lines around it, the whole text for select-all, the way to an end for Ctrl+Home/End.
JSONEditor.prototype.windowForKey = function (event, mod) {
  var count = this.starts.length;
  this.dragging = false;
  if (count <= WHOLE_LINES || MODIFIERS.indexOf(event.key) >= 0) return;
  var sel = this.selection();
  var key = event.key;
  var from = this.lineOf(sel.start);
  var to = this.lineOf(sel.end);
  mod = mod && !event.altKey;
  if (mod && !event.shiftKey && "aAфФ".indexOf(key) >= 0) {
    this.placeWindow(0, count, sel);
  } else if (mod && (key === "Home" || key === "End")) {
    var end = key === "End";
    if (!event.shiftKey) {
      var at = end ? this.text.length : 0;
      sel = { start: at, end: at };
      from = to = end ? count - 1 : 0;
    }
    this.placeWindow(end ? from - MARGIN : 0, end ? count : to + MARGIN, sel);
  } else if (this.nearEdge(from, to)) {
    this.placeWindow(from - MARGIN, to + MARGIN, sel);
  }
  this.schedule();
};

JSONEditor.prototype.onKeyDown = function (event) {
  var input = this.input;
  var mod = event.ctrlKey || event.metaKey;
  this.windowForKey(event, mod);
  if (event.key === "Tab" && !mod && !event.altKey) {
    event.preventDefault();
    if (event.shiftKey) {
      var caret = input.selectionStart;
      var range = outdent(input.value, caret);
      if (range.end > range.start) {
        var end = input.selectionEnd;
        var removed = range.end - range.start;
        this.replaceRange("", range.start, range.end);
        input.setSelectionRange(Math.max(range.start, caret - removed), Math.max(range.start, end - removed));
        this.caretMoved();
      }
    } else {
      this.replaceRange(INDENT, input.selectionStart, input.selectionEnd);
    }
    return;
  }
  if (mod && !event.altKey && !event.shiftKey && (event.key === "d" || event.key === "D" || event.key === "в" || event.key === "В")) {
    event.preventDefault();  // the browser's bookmark dialog
    this.reformatAll();
  }
};

// Reindenting is a parse and a stringify of the whole text, megabytes in one task for a long
// one: the page's worker does that where one starts, and its result is taken only if the
// text has not changed meanwhile.
JSONEditor.prototype.reformatAll = function () {
  var self = this;
  var text = this.getValue();
  function take(formatted) {
    if (formatted !== null && formatted !== text && self.getValue() === text) self.setValue(formatted, self.selection().start);
  }
  if (text.length < WORKER_TEXT || typeof root.Worker !== "function") {
    take(reformat(text));
    return;
  }
  root.PerformanceUtils.inWorker("reformat", { text: text }).then(function (answer) {
    if (!answer) take(self.getValue() === text ? reformat(text) : null);
    else take(answer.error === undefined ? answer.result : null);
  });
};

JSONEditor.tokenizeLine = tokenizeLine;
JSONEditor.highlightLine = highlightLine;
JSONEditor.highlight = highlight;
JSONEditor.findMatchingBracket = findMatchingBracket;
JSONEditor.bracketPairAt = bracketPairAt;
JSONEditor.outdent = outdent;
JSONEditor.reformat = reformat;
JSONEditor.lineStarts = lineStarts;
JSONEditor.lineAt = lineAt;
JSONEditor.editedRange = editedRange;
JSONEditor.updateStarts = updateStarts;

root.JSONEditor = JSONEditor;
})(this);

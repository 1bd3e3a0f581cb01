// CSV text of the policies backup: records end at CR, LF or CRLF outside double quotes,
// fields at commas outside double quotes; a field with a quote, comma or line break is
// written quoted with its quotes doubled. Reading is resumable, so a large file can be
// read in slices between which the page stays responsive.
(function (root) {
"use strict";

root.pageScript("CSVParser", "");

var QUOTE = 34;
var COMMA = 44;
var LF = 10;
var CR = 13;
var NEEDS_QUOTES = /[",\r\n]/;
var BLANK = /^\s*$/;

function text(value) {
  return value === undefined || value === null ? "" : String(value);
}

function escapeValue(value) {
  var s = text(value);
  return NEEDS_QUOTES.test(s) ? '"' + s.replace(/"/g, '""') + '"' : s;
}

// A field of a data row: trimmed, then one pair of surrounding quotes removed and the
// doubled quotes inside made single.
function unescapeValue(field) {
  var s = text(field).trim();
  if (s.length >= 2 && s.charCodeAt(0) === QUOTE && s.charCodeAt(s.length - 1) === QUOTE) {
    return s.slice(1, -1).replace(/""/g, '"');
  }
  return s;
}

function stringify(rows, headers) {
  var columns = Array.isArray(headers) ? headers : [];
  var lines = [columns.map(escapeValue).join(",")];
  (rows || []).forEach(function (row) {
    lines.push(columns.map(function (name) { return escapeValue(row ? row[name] : ""); }).join(","));
  });
  return lines.join("\r\n");
}

// The fields of one record as they stand, quotes kept.
function splitFields(record) {
  if (record.indexOf('"') < 0) return record.split(",");
  var fields = [];
  var start = 0;
  var quoted = false;
  for (var i = 0; i < record.length; i++) {
    var c = record.charCodeAt(i);
    if (c === QUOTE) quoted = !quoted;
    else if (c === COMMA && !quoted) {
      fields.push(record.slice(start, i));
      start = i + 1;
    }
  }
  fields.push(record.slice(start));
  return fields;
}

function UnclosedQuoteError(position) {
  this.name = "UnclosedQuoteError";
  this.message = "unclosed double quote at character " + position;
  this.position = position;
}
UnclosedQuoteError.prototype = Object.create(Error.prototype);
UnclosedQuoteError.prototype.constructor = UnclosedQuoteError;

// Reads `source` record by record: a text, or a list of texts that follow one another (a
// big file decoded in parts, so that no copy of its whole text is ever made; a record may
// run across parts). The first non-blank record names the columns; read(n) returns up to n
// further rows. A quote still open at the end of the text is an error: taking the rest of
// the file as one field would lose it silently.
function Reader(source) {
  var parts = Array.isArray(source) ? source.map(text) : [text(source)];
  this.parts = parts;
  this.taken = 1;       // parts joined into this.text so far
  this.text = parts.length > 0 ? parts[0] : "";
  this.before = 0;      // characters of the parts already read past and dropped
  this.total = parts.reduce(function (sum, part) { return sum + part.length; }, 0);
  this.pos = 0;
  this.columns = null;
  this.done = false;
}

// The next part goes after the unread end of the current text (from `start` on); false when
// there is none.
Reader.prototype.takePart = function (start) {
  if (this.taken >= this.parts.length) return false;
  var rest = this.text.slice(start);
  var part = this.parts[this.taken];
  this.parts[this.taken++] = null;  // read parts are not kept
  this.before += start;
  this.text = rest === "" ? part : rest + part;
  this.pos = 0;
  return true;
};

Reader.prototype.nextRecord = function () {
  for (;;) {
    var s = this.text;
    var n = s.length;
    var start = this.pos;
    if (start >= n) {
      if (this.takePart(start)) continue;
      break;
    }
    var quoted = false;
    var i = start;
    for (; i < n; i++) {
      var c = s.charCodeAt(i);
      if (c === QUOTE) quoted = !quoted;
      else if ((c === LF || c === CR) && !quoted) break;
    }
    // The record may go on in the next part: read it again with that part joined on.
    if (i === n && this.takePart(start)) continue;
    if (quoted) throw new UnclosedQuoteError(this.before + start);
    var next = i + 1;
    if (i < n && s.charCodeAt(i) === CR && s.charCodeAt(next) === LF) next++;
    this.pos = Math.min(next, n);
    var record = s.slice(start, i);
    if (!BLANK.test(record)) return record;
  }
  this.done = true;
  return null;
};

Reader.prototype.readColumns = function () {
  if (this.columns === null) {
    var header = this.nextRecord();
    this.columns = header === null ? [] : splitFields(header);
  }
  return this.columns;
};

Reader.prototype.read = function (limit) {
  var columns = this.readColumns();
  var rows = [];
  var max = limit === undefined ? Infinity : limit;
  while (rows.length < max) {
    var record = this.nextRecord();
    if (record === null) break;
    var fields = splitFields(record);
    var row = {};
    for (var i = 0; i < columns.length; i++) row[columns[i]] = i < fields.length ? unescapeValue(fields[i]) : "";
    rows.push(row);
  }
  return rows;
};

// Share of the text read so far, 0 to 1.
Reader.prototype.progress = function () {
  return this.total === 0 ? 1 : (this.before + this.pos) / this.total;
};

function parse(source) {
  return new Reader(source).read();
}

root.CSVParser = {
  stringify: stringify,
  parse: parse,
  escapeValue: escapeValue,
  unescapeValue: unescapeValue,
  splitFields: splitFields,
  Reader: Reader,
  UnclosedQuoteError: UnclosedQuoteError
};
})(this);

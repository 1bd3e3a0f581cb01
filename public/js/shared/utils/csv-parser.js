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

// Reads `text` record by record. The first non-blank record names the columns; read(n)
// returns up to n further rows. A quote still open at the end of the text is an error:
// taking the rest of the file as one field would lose it silently.
function Reader(source) {
  this.text = text(source);
  this.pos = 0;
  this.columns = null;
  this.done = false;
}

Reader.prototype.nextRecord = function () {
  var s = this.text;
  var n = s.length;
  while (this.pos < n) {
    var start = this.pos;
    var quoted = false;
    var i = start;
    for (; i < n; i++) {
      var c = s.charCodeAt(i);
      if (c === QUOTE) quoted = !quoted;
      else if ((c === LF || c === CR) && !quoted) break;
    }
    if (quoted) throw new UnclosedQuoteError(start);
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
  return this.text.length === 0 ? 1 : this.pos / this.text.length;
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

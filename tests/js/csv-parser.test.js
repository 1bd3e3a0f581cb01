// The CSV grammar of the policies backup: records, fields, quoting, and writing it back.
"use strict";

const test = require("node:test");
const assert = require("node:assert/strict");
const { loadPage } = require("./support/page");

const CSV = loadPage({ scripts: ["csv-parser"] }).window.CSVParser;
const plain = (value) => JSON.parse(JSON.stringify(value));

test("parse: records, fields and their decoding", () => {
  const cases = [
    ["empty text", "", []],
    ["blank text", "  \r\n\t\n \r", []],
    ["header only", "A,B\r\n", []],
    ["CRLF records", "A,B\r\n1,2\r\n3,4", [{ A: "1", B: "2" }, { A: "3", B: "4" }]],
    ["LF records", "A,B\n1,2\n3,4\n", [{ A: "1", B: "2" }, { A: "3", B: "4" }]],
    ["CR records", "A,B\r1,2\r3,4", [{ A: "1", B: "2" }, { A: "3", B: "4" }]],
    ["mixed separators", "A\r\n1\n2\r3", [{ A: "1" }, { A: "2" }, { A: "3" }]],
    ["blank records skipped", "A\n\n  \n1\r\n\r\n \t \n2", [{ A: "1" }, { A: "2" }]],
    ["comma inside quotes", 'A,B\n"x,y",z', [{ A: "x,y", B: "z" }]],
    ["doubled quotes", 'A\n"say ""hi"", ok"', [{ A: 'say "hi", ok' }]],
    ["only a doubled quote", 'A\n""""', [{ A: '"' }]],
    ["empty quoted field", 'A,B\n"",x', [{ A: "", B: "x" }]],
    ["LF inside quotes", 'A,B\n"l1\nl2",x', [{ A: "l1\nl2", B: "x" }]],
    ["CRLF inside quotes", 'A\n"l1\r\nl2"\n2', [{ A: "l1\r\nl2" }, { A: "2" }]],
    ["CR inside quotes", 'A\n"l1\rl2"', [{ A: "l1\rl2" }]],
    ["a quoted record that is only line breaks is no blank record", 'A\n"\n"', [{ A: "\n" }]],
    ["missing fields are empty", "A,B,C\n1", [{ A: "1", B: "", C: "" }]],
    ["extra fields ignored", "A\n1,2,3", [{ A: "1" }]],
    ["fields trimmed, then unquoted", 'A,B\n  x  ,  " y "  ', [{ A: "x", B: " y " }]],
    ["a quote inside a bare field", 'A,B\na"b,c"d,e', [{ A: 'a"b,c"d', B: "e" }]],
    ["a lone quote mark is no quoted field", 'A,B\nx"",y', [{ A: 'x""', B: "y" }]],
  ];
  for (const [name, text, want] of cases) assert.deepEqual(plain(CSV.parse(text)), want, name);
});

test("parse: header names are taken exactly as they stand", () => {
  const rows = plain(CSV.parse(' Policy,"Type", Active \nP,domain,x'));
  assert.deepEqual(rows, [{ " Policy": "P", '"Type"': "domain", " Active ": "x" }]);
});

test("parse: a quote that never closes is an error, not a swallowed rest of the file", () => {
  for (const text of ['A\n"open', 'A,B\n1,2\n"x,y\n3,4\n5,6', 'A"\n1']) {
    assert.throws(() => CSV.parse(text), (err) => err.name === "UnclosedQuoteError", JSON.stringify(text));
  }
});

test("escapeValue quotes exactly the fields that need it; unescapeValue reverses it", () => {
  const cases = [
    ["plain", "plain"],
    ["", ""],
    ["a b", "a b"],
    ["a,b", '"a,b"'],
    ['say "hi"', '"say ""hi"""'],
    ["l1\nl2", '"l1\nl2"'],
    ["l1\rl2", '"l1\rl2"'],
    ["l1\r\nl2", '"l1\r\nl2"'],
    ['"', '""""'],
  ];
  for (const [value, written] of cases) {
    assert.equal(CSV.escapeValue(value), written, JSON.stringify(value));
    assert.equal(CSV.unescapeValue(written), value, JSON.stringify(written));
  }
  assert.equal(CSV.escapeValue(null), "");
  assert.equal(CSV.escapeValue(12), "12");
});

test("stringify writes CRLF between records, none after the last, and parse reads it back", () => {
  const headers = ["Policy", "Description", "Values"];
  const rows = [
    { Policy: "VPN", Description: 'Видео, "YouTube"', Values: "youtube.com,googlevideo.com" },
    { Policy: "P2", Description: "two\r\nlines\rand\nmore", Values: "a.com" },
    { Policy: "P3", Description: "", Values: "" },
  ];
  const text = CSV.stringify(rows, headers);
  assert.equal(text,
    'Policy,Description,Values\r\nVPN,"Видео, ""YouTube""","youtube.com,googlevideo.com"\r\n' +
    'P2,"two\r\nlines\rand\nmore",a.com\r\nP3,,');
  assert.deepEqual(plain(CSV.parse(text)), rows);
  assert.equal(CSV.stringify([], headers), "Policy,Description,Values");
});

test("the reader hands out rows in slices and tells how far it got", () => {
  const reader = new CSV.Reader("A\n1\n2\n3\n\n");
  assert.deepEqual(plain(reader.read(2)), [{ A: "1" }, { A: "2" }]);
  assert.deepEqual(plain(reader.columns), ["A"]);
  assert.equal(reader.done, false);
  assert.ok(reader.progress() > 0 && reader.progress() < 1);
  assert.deepEqual(plain(reader.read(2)), [{ A: "3" }]);
  assert.equal(reader.done, true);
  assert.equal(reader.progress(), 1);
});

test("a text given in parts reads as the whole text, wherever the parts are cut", () => {
  const text = 'A,B\r\n1,"x\r\ny"\r\n\r\n2,"q ""z"", w"\n3,\r\n';
  const whole = plain(CSV.parse(text));
  assert.deepEqual(whole, [{ A: "1", B: "x\r\ny" }, { A: "2", B: 'q "z", w' }, { A: "3", B: "" }]);
  for (let a = 0; a <= text.length; a++) {
    for (const b of [a, Math.min(text.length, a + 1), Math.min(text.length, a + 7)]) {
      const parts = [text.slice(0, a), text.slice(a, b), "", text.slice(b)];
      const reader = new CSV.Reader(parts);
      const rows = [];
      let last = 0;
      while (!reader.done) {
        rows.push(...reader.read(1));
        assert.ok(reader.progress() >= last, "progress only grows");
        last = reader.progress();
      }
      assert.deepEqual(plain(rows), whole, `cut at ${a} and ${b}`);
      assert.equal(reader.progress(), 1);
    }
  }
  assert.throws(() => new CSV.Reader(["A\n1,\"op", "en\n2"]).read(), (err) => err instanceof CSV.UnclosedQuoteError && err.position === 2);
  assert.deepEqual(plain(new CSV.Reader(["", ""]).read()), []);
});

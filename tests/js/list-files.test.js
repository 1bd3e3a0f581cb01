// The domain and CIDR list file grammar of the page: reading both files into the page's maps
// and writing them back.
"use strict";

const test = require("node:test");
const assert = require("node:assert/strict");
const { loadDashboard, local } = require("./support/dashboard");

const { window } = loadDashboard();
const L = window.ListFiles;
const same = (actual, expected, message) => assert.deepEqual(local(actual), local(expected), message);
const entry = (domains, active, description = "") => ({ domains, active, description });
const set = (cidrs, active, description = "") => ({ cidrs, active, description });

// The cases both readers of the files check: this reader's records, and the server scan's
// targets, which these records must name too unless the case says why they differ.
const GRAMMAR = require("../tables/list_files.json");

function checkGrammar(cases, parse, inForce) {
  for (const c of cases) {
    const parsed = parse(c.text);
    same(Object.keys(parsed), Object.keys(c.page), c.name);
    for (const key of Object.keys(c.page)) same(parsed[key], c.page[key], c.name + ": " + key);
    if (c.readersDiffer) continue;
    const byCodeUnit = (names) => [...names].sort((a, b) => (a < b ? -1 : a > b ? 1 : 0));
    same(byCodeUnit(Object.keys(parsed)), c.named, c.name + ": the server's targets");
    same(byCodeUnit(Object.keys(parsed).filter((t) => parsed[t].some(inForce))), c.inForce, c.name + ": in force");
  }
}

test("domain file: entries, descriptions, switched-off lines and what every reader drops", () => {
  checkGrammar(GRAMMAR.domain, L.parseDomainFile, (e) => e.active);
  same(L.parseDomainFile(undefined), {});
});

test("CIDR file: sections, headers without members, members before any header", () => {
  checkGrammar(GRAMMAR.cidr, L.parseCIDRFile, (s) => s.active);
});

test("writing: targets sorted, entries in order, descriptions only when not blank", () => {
  const domains = { B: [entry("b.com", true, "  ")], A: [entry("a.com", false, "First"), entry("c.com", true)] };
  assert.equal(L.buildDomainFile(domains), "##First\n#a.com/A\nc.com/A\nb.com/B");
  const cidrs = { Work: [set(["192.168.1.0/24", "geoip:ru"], true, "Office"), set([], false)], Home: [set(["10.0.0.0/8"], false)] };
  assert.equal(L.buildCIDRFile(cidrs), "#/Home\n10.0.0.0/8\n##Office\n/Work\n192.168.1.0/24\ngeoip:ru\n#/Work");
  assert.equal(L.buildDomainFile({}), "");
  assert.equal(L.buildCIDRFile({}), "");
  // Code-unit order, as the server sorts: upper case before lower case.
  assert.equal(L.buildDomainFile({ b: [entry("x.com", true)], B: [entry("y.com", true)], a: [entry("z.com", true)] }),
    "y.com/B\nz.com/a\nx.com/b");
});

test("writing never lets a value start a line of its own", () => {
  const text = L.buildDomainFile({ T: [entry("a.com", true, "line one\n#evil.com/X\r\nend")] });
  assert.equal(text, "##line one #evil.com/X end\na.com/T");
  same(Object.keys(L.parseDomainFile(text)), ["T"]);
  const cidr = L.buildCIDRFile({ "W\nX": [set(["1.2.3.0/24\n/Other"], true, "d")] });
  same(Object.keys(L.parseCIDRFile(cidr)), ["W X"]);
});

test("round trip: read, write, read again gives the same records", () => {
  const domainText = [
    "##Video", "youtube.com,googlevideo.com/VPN", "#example.org/VPN", "geosite:google/nwg0",
    "##Кириллица и <b>теги</b>", "#geosite:youtube,ya.ru/Zelvora", "/Empty",
  ].join("\n");
  const cidrText = ["##Office", "/Work", "192.168.1.0/24", "geoip:ru", "#/nwg0", "2001:db8::/32", "/OnlyCIDR"].join("\n");
  const d = L.parseDomainFile(domainText);
  const c = L.parseCIDRFile(cidrText);
  same(L.parseDomainFile(L.buildDomainFile(d)), d);
  same(L.parseCIDRFile(L.buildCIDRFile(c)), c);
  // Written back sorted; lines otherwise as they were.
  assert.equal(L.buildCIDRFile(c), ["/OnlyCIDR", "##Office", "/Work", "192.168.1.0/24", "geoip:ru", "#/nwg0", "2001:db8::/32"].join("\n"));
});

test("map helpers keep every name as an own entry", () => {
  const map = L.withList({ A: [1], B: [2] }, "__proto__", [3]);
  same(Object.keys(map), ["A", "B", "__proto__"]);
  assert.equal(typeof map.hasOwnProperty, "function", "the copy is an ordinary object");
  same(Object.keys(L.withList(map, "A")), ["B", "__proto__"]);
});

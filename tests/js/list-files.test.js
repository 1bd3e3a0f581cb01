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

test("domain file: entries, descriptions, switched-off lines and what every reader drops", () => {
  const cases = [
    ["description, entry in force, entry switched off",
      "##Video\nyoutube.com,googlevideo.com/VPN\n#example.org/VPN",
      { VPN: [entry("youtube.com,googlevideo.com", true, "Video"), entry("example.org", false)] }],
    ["a description waits over lines without a slash",
      "##Stray\nno slash here\na.com/P", { P: [entry("a.com", true, "Stray")] }],
    ["empty target and plain text are dropped, the description stays pending",
      "##Kept\na.com/\njust text\nb.com/Q", { Q: [entry("b.com", true, "Kept")] }],
    ["empty items still make an entry", "/P", { P: [entry("", true)] }],
    ["the last slash splits; items may hold slashes", "a.com/path/x/T", { T: [entry("a.com/path/x", true)] }],
    ["blanks, indentation and carriage returns", "\r\n  ##  Spaced  \r\n\t a.com , b.com / T \r\n\n",
      { T: [entry("a.com , b.com", true, "Spaced")] }],
    ["a later description replaces a pending one", "##one\n##two\nx.com/T", { T: [entry("x.com", true, "two")] }],
    ["one # only is removed", "#  x.com/T", { T: [entry("x.com", false)] }],
    ["trimming is the server's: a no-break space is part of the name", "x.com/\u00a0T", { "\u00a0T": [entry("x.com", true)] }],
    ["a target named like an object property is an ordinary target", "x.com/__proto__\ny.com/constructor",
      { ["__proto__"]: [entry("x.com", true)], constructor: [entry("y.com", true)] }],
  ];
  for (const [name, text, expected] of cases) {
    const parsed = L.parseDomainFile(text);
    same(Object.keys(parsed), Object.keys(expected), name);
    for (const key of Object.keys(expected)) same(parsed[key], expected[key], name + ": " + key);
  }
  same(L.parseDomainFile(""), {});
  same(L.parseDomainFile(undefined), {});
});

test("CIDR file: sections, headers without members, members before any header", () => {
  const parsed = L.parseCIDRFile("10.0.0.0/8\n##Office\n/Work\n192.168.1.0/24\ngeoip:ru\n#/Home\n172.16.0.0/12");
  same(parsed, { Work: [set(["192.168.1.0/24", "geoip:ru"], true, "Office")], Home: [set(["172.16.0.0/12"], false)] });
  same(L.parseCIDRFile("/Work\n/Home"), { Work: [set([], true)], Home: [set([], true)] });
  // A description line closes the open section; the next header takes it.
  same(L.parseCIDRFile("/A\n1.0.0.0/8\n##For B\n2.0.0.0/8\n/B\n3.0.0.0/8\n/A\n4.0.0.0/8"),
    { A: [set(["1.0.0.0/8"], true), set(["4.0.0.0/8"], true)], B: [set(["3.0.0.0/8"], true, "For B")] });
  // The header's target is everything after "/" (the line itself is trimmed).
  same(L.parseCIDRFile("  #/My VPN \r\n 1.2.3.0/24 \r"), { "My VPN": [set(["1.2.3.0/24"], false)] });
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

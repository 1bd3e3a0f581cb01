// Domain and range validators: normalisation, the domain and range tests, root domains and
// ordering, containment and the two overlap searches, the caches and the worker protocol.
"use strict";

const test = require("node:test");
const assert = require("node:assert/strict");
const { local } = require("./support/page");
const { loadValidators, loadWorker } = require("./support/validators");

const same = (actual, expected, message) => assert.deepEqual(local(actual), local(expected), message);
// Map policy -> Set, Map key -> Map policy -> Set: as plain nested arrays, order kept.
const plain = (map) => [...map].map(([k, inner]) => [k, [...inner].map(([p, set]) => [p, [...set]])]);

test("domain normalisation", async (t) => {
  const rows = [
    ["scheme, path and query, subdomains collapse to their root, in order",
      "https://Shop.Example.com/path?q=1, sub.example.com; other.org", "example.com,other.org"],
    ["a bare top-level name survives", "ru", "ru"],
    ["a bare word that is no top-level name is dropped", "localhost", ""],
    ["hyphens at the ends, underscores, numeric top level, empty labels", "-bad.com bad-.com bad_label.com example.123 a..b.com", ""],
    ["geosite tags are lower-cased; geoip tags are no domains", "geosite:Google\ngeoip:ru", "geosite:google"],
    ["dots at the ends, duplicates, other separators", ".a.com. A.COM\tb.org\r\nb.org", "a.com,b.org"],
    ["markup and filter-list punctuation is not part of a name", "<img src=x onerror=alert(1)>.com ||ads.example.net^ \"q.org\"", "com,ads.example.net,q.org"],
    ["a single name keeps its subdomain", "www.example.com", "www.example.com"],
    ["two subdomains become the root even when it was not listed", "mail.example.com shop.example.com", "example.com"],
    ["second-level labels keep three labels for the root", "news.bbc.co.uk sport.bbc.co.uk itv.co.uk", "bbc.co.uk,itv.co.uk"],
    ["no length limit on labels here", "a".repeat(70) + ".com", "a".repeat(70) + ".com"],
    ["blank input", "  \n ", ""],
  ];
  const p = loadValidators();
  for (const [name, input, expected] of rows) {
    await t.test(name, () => {
      assert.equal(p.V.utils.sanitizeInput(input), expected);
      assert.equal(p.V.utils.sanitizeInput(input, true), expected.split(",").join("\n"));
      assert.equal(p.V.utils.sanitizeInput(input), expected, "a cached result gives the same");
    });
  }
  await t.test("a long paste comes out in plain string order, collapsed", () => {
    // Enough names that share long prefixes and differ by digits, hyphens, dots and length.
    const names = [];
    for (let i = 599; i >= 0; i--) {
      names.push("site" + i + ".com", "site" + i + "-x.net", "s" + (i % 37) + ".co.uk", "geosite:t" + i);
      if (i % 5 === 0) names.push("a.site" + i + ".com", "b.site" + i + ".com");
    }
    const expected = [...new Set(names.map((n) => n.replace(/^[ab]\./, "")))].sort();
    assert.equal(p.V.utils.sanitizeInput(names.join("\n").toUpperCase()), expected.join(","));
  });
  await t.test("checks disabled: the input trimmed, nothing else", () => {
    const off = loadValidators({ disableChecks: true });
    assert.equal(off.V.utils.sanitizeInput("  Shop.Example.com/x ,bad_label  \n"), "Shop.Example.com/x ,bad_label");
  });
  await t.test("the cache never answers for the disabled mode", () => {
    const q = loadValidators();
    assert.equal(q.V.utils.sanitizeInput(" A.com "), "a.com");
    q.window.StateManager.set("settings.disableChecks", true);
    assert.equal(q.V.utils.sanitizeInput(" A.com "), "A.com");
  });
});

test("domain test, content type and field check", async (t) => {
  const p = loadValidators();
  const D = p.V.domains;
  await t.test("validate", () => {
    const rows = [
      ["example.com", true], [" Sub.Example.COM ", true], ["geosite:Google", true], ["geosite:ru-blocked_1", true],
      ["ru", false], ["-a.com", false], ["a-.com", false], ["a_b.com", false], ["example.123", false], ["a..b.com", false],
      ["пример.рф", false], ["a".repeat(63) + ".com", true], ["a".repeat(64) + ".com", false], ["geosite:", false],
      ["1.2.3.0/24", false], ["", false],
    ];
    for (const [text, valid] of rows) assert.equal(D.validate(text), valid, text);
  });
  await t.test("detectContentType", () => {
    const rows = [
      ["", "empty"], [" \n \n", "empty"], ["a.com\nb.org", "domain"], ["1.2.3.0/24\n::/0\ngeoip:ru", "cidr"],
      ["a.com\n1.2.3.0/24", "mixed"], ["???\n!!!", "unknown"], ["1.2.3.0/24\nnot a range", "cidr"], ["a.com\nnot a domain", "domain"],
    ];
    for (const [text, type] of rows) assert.equal(D.detectContentType(text), type, JSON.stringify(text));
  });
  await t.test("validateField: mixed and malformed ranges, marks on the text area", () => {
    const box = p.document.createElement("div");
    box.className = "domain-field";
    const area = p.document.createElement("textarea");
    box.appendChild(area);
    area.value = "a.com\n1.2.3.0/24";
    same(D.validateField(area, true), { valid: false, type: "mixed" });
    assert.equal(p.modal().open, false, "silent: no dialog");
    assert.ok(area.classList.contains("field-invalid"));
    D.validateField(box, false);
    assert.equal(p.modal().title, "Ошибка валидации");
    assert.equal(p.modal().text, "В одном поле не могут одновременно находиться домены и CIDR. Разделите их на разные поля.");
    area.value = "1.2.3.0/24\n1.2.3.4\n 300.1.1.1/8 ";
    same(D.validateField(box, true), { valid: false, type: "cidr", invalidCIDRs: ["1.2.3.4", "300.1.1.1/8"] });
    assert.ok(area.classList.contains("field-invalid"));
    assert.match(area.getAttribute("title"), /1\.2\.3\.4, 300\.1\.1\.1\/8/);
    area.value = "a.com\nb.org";
    same(D.validateField(area, true), { valid: true, type: "domain" });
    assert.equal(area.classList.contains("field-invalid"), false);
    same(D.validateField("   ", true), { valid: true, type: "empty" });
  });
  await t.test("validateField with checks disabled", () => {
    const off = loadValidators({ disableChecks: true });
    same(off.V.domains.validateField("a.com\n1.2.3.0/24", false), { valid: true, type: "mixed" });
    same(off.V.domains.validateField("1.2.3.0/24\n1.2.3.4", true), { valid: true, type: "cidr", invalidCIDRs: [] });
    assert.equal(off.modal().open, false);
  });
});

test("range format test", async (t) => {
  const p = loadValidators();
  const C = p.V.cidrs;
  const rows = [
    ["10.0.0.0/8", true], ["10.0.0.1/8", true], ["1.2.3.4/0", true], ["1.2.3.4/32", true], ["001.002.003.004/24", true],
    ["1.2.3.4/33", false], ["256.1.1.1/24", false], ["1.2.3.4", false], ["1.2.3/24", false], ["1.2.3.4/024", false], ["1.2.3.4/", false],
    ["::/0", true], ["::1/128", true], ["2001:DB8::/32", true], ["fe80:0:0:0:0:0:0:1/64", true], ["1:2:3:4:5:6:7::/128", true],
    ["::1/129", false], ["1:2:3:4:5:6:7:8:9/64", false], ["1::2::3/64", false], ["::ffff:1.2.3.4/128", false], ["fe80::1%eth0/64", false],
    ["12345::/16", false], ["2001:db8::", false], ["1:2:3:4:5:6:7/64", false],
    ["geoip:ru", true], ["geoip:RU", true], ["geoip:private-1_x", true], ["geoip:", false], ["geoip:r u", false],
    [" 10.0.0.0/8 ", true], ["10.0.0.0 /8", false], ["", false], ["example.com", false],
  ];
  await t.test("isCIDRFormat", () => {
    for (const [text, valid] of rows) assert.equal(C.isCIDRFormat(text), valid, text);
    for (const [text, valid] of rows) assert.equal(C.isCIDRFormat(text), valid, text + " (cached)");
  });
  await t.test("validate, getInvalid and validateBatch follow the setting; isCIDRFormat does not", async () => {
    assert.equal(C.validate("1.2.3.4"), false);
    same(C.getInvalid(["1.2.3.0/24", "x", "1.2.3.4"]), ["x", "1.2.3.4"]);
    const list = Array.from({ length: 250 }, (_, i) => (i % 50 === 7 ? "bad" : `10.${i}.0.0/16`));
    const batch = C.validateBatch(list, 100);
    await p.clock.advance(0);
    const results = await batch;
    assert.equal(results.length, 250);
    same(results.filter((r) => !r.valid).map((r) => r.cidr), ["bad", "bad", "bad", "bad", "bad"]);
    same(results[8], { cidr: "10.8.0.0/16", valid: true });
    p.window.StateManager.set("settings.disableChecks", true);
    assert.equal(C.validate("anything at all"), true);
    same(C.getInvalid(["x"]), []);
    assert.equal(C.isCIDRFormat("1.2.3.4"), false);
    p.window.StateManager.set("settings.disableChecks", false);
  });
  await t.test("parseCIDR", () => {
    same(C.parseCIDR(" 10.1.2.3/8 "), { address: "10.1.2.3", prefix: 8, family: "ipv4" });
    same(C.parseCIDR("::1/128"), { address: "::1", prefix: 128, family: "ipv6" });
    same(C.parseCIDR("geoip:ru/1"), { address: "geoip:ru", prefix: 1, family: "ipv6" });
    same(C.parseCIDR("abc/1"), { address: "abc", prefix: 1, family: null });
    assert.equal(C.parseCIDR("1.2.3.4"), null);
    assert.equal(C.parseCIDR("1/2/3"), null);
  });
});

test("containment", () => {
  const p = loadValidators();
  const C = p.V.cidrs;
  const rows = [
    ["10.0.0.0/8", "10.1.2.0/24", true], ["10.1.2.0/24", "10.0.0.0/8", false], ["10.0.0.1/8", "10.200.0.0/16", true],
    ["10.0.0.0/7", "11.1.0.0/16", true], ["10.0.0.0/7", "12.0.0.0/16", false], ["192.168.1.0/25", "192.168.1.127/32", true],
    ["192.168.1.0/25", "192.168.1.128/32", false], ["0.0.0.0/0", "203.0.113.9/32", true], ["1.2.3.4/32", "1.2.3.4/32", true],
    ["::/0", "::1/128", true], ["2001:db8::/32", "2001:db8:1::/48", true], ["2001:db8::/32", "2001:db9::/48", false],
    ["2001:db8::/31", "2001:db9::/48", true], ["::1/128", "::2/128", false], ["::/0", "0.0.0.0/0", false],
    ["0.0.0.0/0", "::/0", false], ["geoip:ru", "geoip:ru", false], ["1.2.3.0/24", "x", false], ["1.2.3.0/33", "1.2.3.0/33", false],
  ];
  for (const [a, b, inside] of rows) assert.equal(C.checkInclusion(a, b), inside, `${a} contains ${b}`);
});

test("range overlap search", async (t) => {
  const p = loadValidators();
  const C = p.V.cidrs;
  await t.test("rows", () => {
    const rows = [
      ["equal and nested ranges in one group", ["1.2.3.0/24", "8.8.8.8/32"], ["1.2.3.128/25", "8.8.4.4/32", "1.2.3.0/24"],
        [["ipv4-1", [["A", ["1.2.3.0/24"]], ["B", ["1.2.3.128/25", "1.2.3.0/24"]]]]]],
      ["groups are never compared with each other", ["10.0.0.0/7"], ["11.1.0.0/16"], []],
      ["IPv6 addresses expand to their own eight groups", ["::1/128"], ["::2/128"], []],
      ["IPv6 nesting within the first group", ["2001:db8::/32"], ["2001:db8:1::/48"],
        [["ipv6-2001", [["A", ["2001:db8::/32"]], ["B", ["2001:db8:1::/48"]]]]]],
      ["geo tags, garbage and one policy's own overlaps are ignored", ["geoip:ru", "bad", "5.0.0.0/8", "5.1.0.0/16"], ["geoip:ru", "bad"], []],
      ["leading zeros are the same octet", ["010.0.0.0/8"], ["10.9.0.0/16"], [["ipv4-10", [["A", ["010.0.0.0/8"]], ["B", ["10.9.0.0/16"]]]]]],
    ];
    for (const [name, a, b, expected] of rows) same(plain(C.findConflicts(a, b, "A", "B")), expected, name);
  });
  await t.test("checks disabled: nothing", () => {
    p.window.StateManager.set("settings.disableChecks", true);
    assert.equal(C.findConflicts(["1.2.3.0/24"], ["1.2.3.0/24"], "A", "B").size, 0);
    p.window.StateManager.set("settings.disableChecks", false);
  });
  await t.test("the same answers as comparing every pair in a group", () => {
    // Random ranges packed into a few groups, so nesting, equality and near misses abound.
    let seed = 7;
    const rnd = (n) => ((seed = (seed * 1103515245 + 12345) % 2147483648) % n);
    const v4 = () => `${[10, 11][rnd(2)]}.${rnd(4)}.${rnd(4) * 64}.${rnd(256)}/${[7, 8, 16, 20, 24, 26, 32][rnd(7)]}`;
    const v6 = () => `${["2001", "::"][rnd(2)]}${rnd(2) ? ":db8" : ""}::${rnd(3).toString(16)}/${[16, 32, 48, 127, 128][rnd(5)]}`
      .replace(/^::::/, "::").replace(/^::(:db8)?::/, "::");
    const pairKey = (parsed) => (parsed.family === "ipv4" ? "ipv4-" + parseInt(parsed.address, 10) : "ipv6-" + parsed.address.split(":")[0]);
    for (let round = 0; round < 30; round++) {
      const make = () => Array.from({ length: 1 + rnd(25) }, () => (rnd(3) ? v4() : v6())).filter((r) => C.isCIDRFormat(r));
      const a = make();
      const b = make();
      const expected = new Map();
      for (const x of a) {
        for (const y of b) {
          const px = C.parseCIDR(x);
          const py = C.parseCIDR(y);
          if (px.family !== py.family || pairKey(px) !== pairKey(py)) continue;
          if (x === y || C.checkInclusion(x, y) || C.checkInclusion(y, x)) {
            const k = pairKey(px);
            if (!expected.has(k)) expected.set(k, { A: new Set(), B: new Set() });
            expected.get(k).A.add(x);
            expected.get(k).B.add(y);
          }
        }
      }
      const found = C.findConflicts(a, b, "A", "B");
      const norm = (m) => [...m.keys()].sort().map((k) => [k, ["A", "B"].map((side) => [...(m.get(k).get ? m.get(k).get(side) : m.get(k)[side])].sort())]);
      same(norm(found), norm(expected), JSON.stringify({ a, b }));
    }
  });
});

test("root domains, collapse and ordering", async (t) => {
  const p = loadValidators();
  const U = p.V.utils;
  await t.test("getRootDomain", () => {
    const rows = [
      ["a.b.example.com", "example.com"], ["news.bbc.co.uk", "bbc.co.uk"], ["co.uk", "co.uk"], ["example.com", "example.com"],
      [" .www.example.org. ", "example.org"], ["ru", "ru"], ["geosite:google", "geosite:google"], ["x.com.ru", "x.com.ru"],
      ["a..b.example.net", "example.net"], ["shop.city.nsw.au", "city.nsw.au"],
    ];
    for (const [name, root] of rows) assert.equal(U.getRootDomain(name), root, name);
  });
  await t.test("removeRedundantSubdomains keeps the order of each group's first member", () => {
    same(U.removeRedundantSubdomains(["b.org", "mail.example.com", "x.net", "shop.example.com", "example.com"]), ["b.org", "example.com", "x.net"]);
  });
  await t.test("sortDomains", () => {
    same(U.sortDomains(["b.example.com", "zeta.org", "example.com", "a.b.example.com", "a.example.com", "Alpha.net", "geosite:ru"]),
      ["Alpha.net", "example.com", "a.example.com", "b.example.com", "a.b.example.com", "geosite:ru", "zeta.org"]);
    // Roots in character-code order, labels in the locale's order.
    same(U.sortDomains(["b.Z.com", "a.z.com", "a.Z.com"]).slice(0, 1), ["a.Z.com"]);
    same(U.sortDomains(["B.x.com", "a.x.com", "c.x.com"]), ["a.x.com", "B.x.com", "c.x.com"]);
  });
});

test("domain overlap search", () => {
  const p = loadValidators();
  const found = p.V.data.findDomainConflicts(new Set(["a.example.com", "x.org", "geosite:ru"]), ["b.example.com", "geosite:ru", "y.org"], "A", "B");
  same(plain(found), [
    ["example.com", [["A", ["a.example.com"]], ["B", ["b.example.com"]]]],
    ["geosite:ru", [["A", ["geosite:ru"]], ["B", ["geosite:ru"]]]],
  ]);
  assert.equal(p.V.data.findDomainConflicts(["a.com"], ["a.org"], "A", "B").size, 0);
});

test("validation caches", async (t) => {
  await t.test("a range result expires after ten minutes and a millisecond", async () => {
    const p = loadValidators();
    const cache = p.V.cache;
    cache.cacheCIDRValidation("1.2.3.0/24", true);
    await p.clock.advance(600000);
    assert.equal(cache.getCachedCIDRValidation("1.2.3.0/24"), true);
    cache.cacheCIDRValidation("1.2.3.0/24", true);
    await p.clock.advance(600001);
    assert.equal(cache.getCache("cidr").size(), 1);
    assert.equal(cache.getCachedCIDRValidation("1.2.3.0/24"), undefined);
    assert.equal(cache.getCache("cidr").size(), 0, "removed when read");
  });
  await t.test("false results are kept as results", () => {
    const p = loadValidators();
    p.V.cache.cacheCIDRValidation("x", false);
    assert.equal(p.V.cache.getCachedCIDRValidation("x"), false);
  });
  await t.test("LRU: the 2001st range evicts the least recently used", () => {
    const p = loadValidators();
    const cache = p.V.cache;
    for (let i = 0; i < 2000; i++) cache.cacheCIDRValidation("r" + i, true);
    assert.equal(cache.getCachedCIDRValidation("r0"), true);  // now the most recent
    cache.cacheCIDRValidation("r2000", true);
    assert.equal(cache.getCachedCIDRValidation("r0"), true);
    assert.equal(cache.getCachedCIDRValidation("r1"), undefined);
    assert.equal(cache.getCache("cidr").size(), 2000);
  });
  await t.test("FIFO, eviction on a full set of a present key, stats and cleanup", async () => {
    const p = loadValidators();
    let now = 0;
    const c = p.V.cache.createCache("test", { maxSize: 3, ttl: 100, strategy: "fifo", now: () => now });
    c.set("a", 1).set("b", 2).set("c", 3);
    assert.equal(c.get("a"), 1);  // reading does not protect under FIFO
    c.set("d", 4);
    same([c.has("a"), c.has("b"), c.has("c"), c.has("d")], [false, true, true, true]);
    c.set("d", 5);  // full: the oldest goes first even though "d" is held
    same([c.has("b"), c.get("d"), c.size()], [false, 5, 2]);
    now = 50;
    c.set("e", 6);
    now = 120;
    same(c.stats(), { total: 3, valid: 1, expired: 2, maxSize: 3, ttl: 100, strategy: "fifo" });
    assert.equal(c.cleanup(), 2);
    same([c.size(), c.get("e")], [1, 6]);
    const forever = p.V.cache.createCache("forever", { ttl: 0, now: () => now });
    forever.set("k", "v");
    now = 1e12;
    assert.equal(forever.get("k"), "v");
    assert.equal(p.V.cache.getCache("forever"), forever, "one cache per name");
  });
  await t.test("the module cleans all caches every minute", async () => {
    const p = loadValidators();
    p.V.cache.cacheSanitization("a.com", "a.com");
    p.V.cache.cacheCIDRValidation("1.2.3.0/24", true);
    await p.clock.advance(300001 + 60000);
    same([p.V.cache.getCache("sanitize").size(), p.V.cache.getCache("cidr").size()], [0, 1]);
    same(Object.keys(local(p.V.cache.getAllStats())).slice(0, 2), ["cidr", "sanitize"]);
    p.V.cache.clearAllCaches();
    assert.equal(p.V.cache.getCache("cidr").size(), 0);
  });
});

test("worker protocol", () => {
  const w = loadWorker();
  const ask = (id, type, data) => {
    w.send({ id, type, data });
    return local(w.posted.pop());
  };
  same(ask(1, "validateDomains", { domains: ["example.com", " A.org ", "geosite:ru", "ru", "-x.com"] }),
    { id: 1, result: [{ domain: "example.com", valid: true }, { domain: " A.org ", valid: true }, { domain: "geosite:ru", valid: false },
      { domain: "ru", valid: false }, { domain: "-x.com", valid: false }] });
  same(ask(2, "validateCIDRs", { cidrs: ["1.2.3.0/24", "::/0", "geoip:ru", "1.2.3.4"] }),
    { id: 2, result: [{ cidr: "1.2.3.0/24", valid: true }, { cidr: "::/0", valid: true }, { cidr: "geoip:ru", valid: false }, { cidr: "1.2.3.4", valid: false }] });
  same(ask(3, "sanitizeDomains", { input: "https://Sub.Example.com/x, example.com; ru geosite:google b.example.com sub.example.com" }),
    { id: 3, result: ["sub.example.com", "example.com", "b.example.com"] });
  same(ask(4, "findDomainConflicts", { policies: [{ name: "A", domains: ["a.x.com", "q.org"] }, { name: "B", domains: ["b.x.com"] }, { name: "C", domains: ["x.com", "bbc.co.uk"] }] }),
    { id: 4, result: [
      { root: "x.com", policy1: "A", policy2: "B", domains1: ["a.x.com"], domains2: ["b.x.com"] },
      { root: "x.com", policy1: "A", policy2: "C", domains1: ["a.x.com"], domains2: ["x.com"] },
      { root: "x.com", policy1: "B", policy2: "C", domains1: ["b.x.com"], domains2: ["x.com"] },
    ] });
  same(ask(5, "findCIDRConflicts", { policies: [{ name: "A", cidrs: ["10.0.0.0/7", "::/0"] }, { name: "B", cidrs: ["11.1.0.0/16", "::1/128", "9.0.0.0/8"] }] }),
    { id: 5, result: [{ policy1: "A", policy2: "B", cidr1: "10.0.0.0/7", cidr2: "11.1.0.0/16" }] });
  const listing = (tree) => JSON.stringify({ sha: "0", tree });
  same(ask(8, "listingPaths", { text: listing([{ type: "tree", path: "config/a" }, { type: "blob", path: "config/a/b.json", size: 1 }, { type: "blob", path: "README.md" }]) }),
    { id: 8, result: ["config/a/b.json", "README.md"] });
  for (const text of [JSON.stringify({ tree: {} }), "[]", "null", listing([{ type: "blob" }]), listing([null]), listing([{ type: 1, path: "x" }])]) {
    same(ask(9, "listingPaths", { text }), { id: 9, result: null }, text);
  }
  assert.match(ask(10, "listingPaths", { text: "not json" }).error, /JSON/);
  // Ctrl+D of a long text, by the JSON editor's own rule.
  same(ask(11, "reformat", { text: '{"a":[1]}' }), { id: 11, result: '{\n  "a": [\n    1\n  ]\n}' });
  same(ask(12, "reformat", { text: '{"a":' }), { id: 12, result: null });
  same(ask(6, "compile", {}), { id: 6, error: "Unknown task type: compile" });
  same(ask(7, "validateDomains", undefined), { id: 7, result: [] });
});

// The CSV backup of the policies page: export file, row checks, merge rules, and the ways
// an import can fail without touching the page state.
"use strict";

const test = require("node:test");
const assert = require("node:assert/strict");
const { resolveObjectURL } = require("node:buffer");
const { loadPage, local, makeEvent } = require("./support/page");

const PAGE_SCRIPTS = ["csv-parser", "domain-validator", "cidr-validator", "validation-cache", "domain-manager", "import-export-manager"];
const HEADER = "Policy,Type,Active,Description,Values";
const MESSAGES = {
  tooLarge: "Файл слишком большой. Максимальный размер: 10 MB",
  noData: "Файл не содержит данных для импорта",
  columns: "Неверный формат CSV. Ожидаемые колонки: Policy,Type,Active,Description,Values",
  noValid: "Не найдено валидных записей для импорта",
  read: "Ошибка чтения файла. Проверьте формат и кодировку",
};
const same = (actual, expected, message) => assert.deepEqual(local(actual), local(expected), message);

// The page with the backup block, the validators and a recording stand-in for the policies
// page (its fields are not part of this module).
function page({ policies = [], domains = {}, cidrs = {}, active = null, disableChecks = false } = {}) {
  const downloads = [];
  const url = {
    createObjectURL(blob) {
      const address = URL.createObjectURL(blob);
      downloads.push({ blob, address });
      return address;
    },
    revokeObjectURL(address) {
      URL.revokeObjectURL(address);
    },
  };
  const p = loadPage({
    scripts: ["json-editor", "state", "constants", "modal", "toast", "dom-helpers", ...PAGE_SCRIPTS],
    extra: { Blob, TextDecoder, URL: url },
    standIns: true,
  });
  const calls = [];
  p.window.PolicyManager = {
    save: () => calls.push(["save"]),
    load: (name) => calls.push(["load", name, p.window.StateManager.get("data.domains")]),
    buildPolicyButtons: () => calls.push(["buttons"]),
  };
  const s = p.window.StateManager;
  s.set("policies", p.window.StateManager.deepClone(policies));
  s.set("data.domains", s.deepClone(domains));
  s.set("data.cidrs", s.deepClone(cidrs));
  s.set("activePolicy", active);
  s.set("settings.disableChecks", disableChecks);
  s.createSnapshot();
  p.window.ImportExportManager.init();
  p.calls = calls;
  p.downloads = downloads;
  p.lists = () => local({ policies: s.get("policies"), domains: s.get("data.domains"), cidrs: s.get("data.cidrs") });
  p.manager = p.window.ImportExportManager;
  // Chooses a file the way the browser does: through the hidden chooser.
  p.choose = async (file) => {
    const chooser = p.document.getElementById("import-file");
    chooser.files = [file];
    chooser.value = "C:\\fakepath\\" + file.name;
    chooser.dispatchEvent(makeEvent("change"));
    assert.equal(chooser.value, "", "the chooser is reset at once");
    await p.clock.advance(2000);
  };
  return p;
}

function csvFile(text, name = "backup.csv") {
  return new File([text], name, { type: "text/csv" });
}

function rows(...lines) {
  return csvFile([HEADER, ...lines].join("\r\n"));
}

async function exported(p) {
  const body = p.document.body;
  let link = null;
  const grab = (event) => { link = { name: event.target.download, href: event.target.href }; };
  body.addEventListener("click", grab);
  p.manager.exportAll();
  body.removeEventListener("click", grab);
  assert.ok(link, "a download link was clicked");
  const blob = resolveObjectURL(link.href);
  assert.ok(blob, "the download's address is still valid right after the click");
  return { name: link.name, type: blob.type, bytes: Buffer.from(await blob.arrayBuffer()) };
}

const LISTS = {
  policies: ["VPN", "Empty", "Work"],
  domains: {
    VPN: [
      { domains: "youtube.com,googlevideo.com", active: true, description: 'Видео, "YouTube"' },
      { domains: "", active: true, description: "blank entry" },
      { domains: "example.org", active: false, description: "" },
    ],
    Empty: [],
    Ghost: [{ domains: "ghost.com", active: true, description: "not in the policy list" }],
  },
  cidrs: {
    VPN: [{ cidrs: [], active: true, description: "no ranges" }],
    Work: [{ cidrs: ["10.0.0.0/8", "geoip:ru"], active: true, description: "Office" }],
  },
};

test("export: file name, type, byte-order mark, records and notice", async () => {
  const p = page(LISTS);
  const file = await exported(p);
  const at = new Date(p.clock.now);
  const two = (n) => String(n).padStart(2, "0");
  assert.equal(file.name, `zvweb_backup_${at.getFullYear()}-${two(at.getMonth() + 1)}-${two(at.getDate())}_` +
    `${two(at.getHours())}-${two(at.getMinutes())}-${two(at.getSeconds())}.csv`);
  assert.equal(file.type, "text/csv;charset=utf-8;");
  assert.deepEqual([...file.bytes.subarray(0, 3)], [0xef, 0xbb, 0xbf]);
  assert.equal(file.bytes.subarray(3).toString("utf8"), [
    HEADER,
    'VPN,domain,true,"Видео, ""YouTube""","youtube.com,googlevideo.com"',
    "VPN,domain,false,,example.org",
    'Work,cidr,true,Office,"10.0.0.0/8,geoip:ru"',
  ].join("\r\n"));
  same(p.shown, [{ message: "Экспорт завершен: 2 политик, 3 доменов, 2 CIDR", type: "success", duration: 3000 }]);
  same(p.calls, [], "the page state is read as it stands");
  assert.equal(p.window.StateManager.hasChanges(), false, "exporting changes nothing");
});

test("export: with nothing to export the file is the byte-order mark alone", async () => {
  const p = page({ policies: ["A"], domains: { A: [{ domains: "", active: true, description: "" }] } });
  const file = await exported(p);
  assert.deepEqual([...file.bytes], [0xef, 0xbb, 0xbf]);
  assert.equal(p.shown[0].message, "Экспорт завершен: 0 политик, 0 доменов, 0 CIDR");
});

test("row checks", () => {
  const checks = (disableChecks) => {
    const p = page({ disableChecks });
    const tests = {
      domain: (m) => p.window.DomainValidator.validate(m),
      cidr: (m) => p.window.CIDRValidator.validate(m),
    };
    return (row) => local(p.manager.checkRow(row, tests));
  };
  const row = (over) => ({ Policy: "P", Type: "domain", Active: "true", Description: "", Values: "a.com", ...over });
  const rec = (over) => ({ policy: "P", type: "domain", active: true, description: "", members: ["a.com"], ...over });
  const on = checks(false);
  const cases = [
    ["plain row", row({}), rec({})],
    ["policy and description trimmed", row({ Policy: "  P ", Description: " d " }), rec({ description: "d" })],
    ["type lower-cased", row({ Type: "Domain" }), rec({})],
    ["type ip", row({ Type: "ip" }), null],
    ["empty policy", row({ Policy: "  " }), null],
    ["active yes", row({ Active: " YES " }), rec({})],
    ["active 1", row({ Active: "1" }), rec({})],
    ["active anything else", row({ Active: "on" }), rec({ active: false })],
    ["empty values", row({ Values: " , ," }), null],
    ["members split, trimmed, empty dropped, as written",
      row({ Values: " Example.COM ,, ru, bad_label.com ,geosite:Google" }),
      rec({ members: ["Example.COM", "geosite:Google"] })],
    ["no member left", row({ Values: "ru,-bad.com" }), null],
    ["cidr members", row({ Type: "cidr", Values: "10.0.0.0/8,1.2.3.4,geoip:ru,::/0,youtube.com" }),
      rec({ type: "cidr", members: ["10.0.0.0/8", "geoip:ru", "::/0"] })],
    // A line break would split the lists' file lines; a slash would move the entry to another target.
    ["line break in the description", row({ Description: "a\nevil.com/VPN" }), null],
    ["control character in the policy", row({ Policy: "P\u0001" }), null],
    ["slash in the policy", row({ Policy: "A/B" }), null],
    ["tab in the description is text", row({ Description: "a\tb" }), rec({ description: "a\tb" })],
    ["missing columns count as empty", { Policy: "P", Type: "domain" }, null],
  ];
  for (const [name, input, want] of cases) same(on(input), want, name);

  const off = checks(true);
  same(off(row({ Type: "cidr", Values: "anything,1.2.3.4" })), rec({ type: "cidr", members: ["anything", "1.2.3.4"] }),
    "checks off: ranges are kept as typed");
  same(off(row({ Values: "ru,a.com,not a domain" })), rec({}), "checks off: domains are still tested");
  same(off(row({ Type: "cidr", Values: "x\ny,1.2.3.4" })), rec({ type: "cidr", members: ["1.2.3.4"] }),
    "checks off: a member holding a line break is still dropped");
});

test("merge: rows bringing new members go into the first entry with their description, first spelling wins, nothing removed", async () => {
  const p = page({
    policies: ["VPN", "Work"],
    active: "VPN",
    domains: {
      VPN: [
        { domains: "a.com,B.com", active: true, description: "Video" },
        { domains: "x.com", active: true, description: "Video" },
        { domains: "keep.com", active: true, description: "kept" },
      ],
      Work: [{ domains: "w.com", active: true, description: "" }],
    },
    cidrs: { VPN: [], Work: [{ cidrs: ["10.0.0.0/8"], active: true, description: "Office" }] },
  });
  await p.choose(rows(
    'VPN,domain,false,Video,"b.com,c.com,C.COM"',
    "VPN,domain,true,video,d.com",
    'VPN,domain,0,Video,"X.com,y.com"',
    "VPN,domain,1,Video,z.com",
    'VPN,domain,1,New,"e.com,E.com"',
    'Work,cidr,true,Office,"10.0.0.0/8,192.168.0.0/16"',
    "Work,domain,true,,W.COM",
    "Fresh,cidr,yes,Net,1.2.3.0/24",
    "Bad,ip,true,,a.com"
  ));
  same(p.lists(), {
    policies: ["VPN", "Work", "Fresh"],
    domains: {
      VPN: [
        { domains: "a.com,B.com,c.com,X.com,y.com,z.com", active: true, description: "Video" },
        { domains: "x.com", active: true, description: "Video" },
        { domains: "keep.com", active: true, description: "kept" },
        { domains: "d.com", active: true, description: "video" },
        { domains: "e.com", active: true, description: "New" },
      ],
      Work: [{ domains: "w.com", active: true, description: "" }],
      Fresh: [],
    },
    cidrs: {
      VPN: [],
      Work: [{ cidrs: ["10.0.0.0/8", "192.168.0.0/16"], active: true, description: "Office" }],
      Fresh: [{ cidrs: ["1.2.3.0/24"], active: true, description: "Net" }],
    },
  });
  same(p.shown, [{
    message: "Импорт завершен: добавлено 10 доменов, 3 CIDR в 3 политик. Пропущено 1 невалидных записей",
    type: "success",
    duration: 4000,
  }]);
  // The open fields were stored before the merge, and the view reloaded from the merged lists.
  assert.deepEqual(p.calls.map((c) => c[0]), ["save", "load", "buttons"]);
  assert.equal(p.calls[1][1], "VPN");
  assert.equal(local(p.calls[1][2]).VPN.length, 5);
  assert.equal(p.window.StateManager.getComputed("ui.hasUnsavedChanges") ?? p.window.StateManager.hasChanges(), true);
});

test("export then import changes nothing, even for lists typed with checks off", async () => {
  const lists = {
    policies: ["VPN", "nwg0", "Work"],
    domains: {
      VPN: [
        { domains: "youtube.com,googlevideo.com", active: true, description: 'Видео, "YouTube"' },
        { domains: "a.com, A.com,,b.com", active: false, description: "" },
        { domains: "", active: true, description: "" },
        { domains: "c.com", active: true, description: "" },
      ],
      nwg0: [{ domains: "geosite:google", active: true, description: "line\tand tab" }],
      Work: [],
    },
    cidrs: {
      VPN: [{ cidrs: ["10.0.0.0/8", "10.0.0.0/8"], active: true, description: "dup" }],
      Work: [{ cidrs: ["geoip:ru", "2001:db8::/32"], active: false, description: "Office, main" }],
    },
    active: "VPN",
  };
  const p = page(lists);
  const file = await exported(p);
  p.shown.length = 0;
  const before = p.lists();
  await p.choose(new File([file.bytes], file.name));
  assert.equal(p.shown[0].type, "success", p.shown[0].message);
  same(p.lists(), before);
  assert.equal(p.window.StateManager.hasChanges(), false);
});

test("merge: a backup restores its entries one by one, additions join the first entry with their description", async (t) => {
  const D = (domains, active, description) => ({ domains, active, description });
  const shared = [D("a.com", true, "Video"), D("b.com", false, "Video"), D("c.com", true, "Video")];
  const blank = [D("a.com", true, ""), D("b.com,c.com", false, ""), D("", true, "")];
  const cases = [
    { name: "own backup of entries sharing a description", lists: shared,
      file: ["VPN,domain,true,Video,a.com", "VPN,domain,false,Video,b.com", "VPN,domain,true,Video,c.com"],
      want: shared },
    { name: "own backup of entries without a description", lists: blank,
      file: ["VPN,domain,true,,a.com", 'VPN,domain,false,,"b.com,c.com"'],
      want: blank },
    { name: "backup rows in another order restore their own entries", lists: shared,
      file: ["VPN,domain,true,Video,c.com", "VPN,domain,true,Video,a.com", "VPN,domain,false,Video,b.com"],
      want: shared },
    { name: "backup rows and an addition: the addition joins the first entry", lists: shared,
      file: ["VPN,domain,true,Video,a.com", "VPN,domain,false,Video,b.com", "VPN,domain,true,Video,c.com", "VPN,domain,true,Video,new.com"],
      want: [D("a.com,new.com", true, "Video"), D("b.com", false, "Video"), D("c.com", true, "Video")] },
    { name: "an addition alone joins the first entry and takes its flag", lists: shared,
      file: ['VPN,domain,false,Video,"B.COM,new.com"'],
      want: [D("a.com,B.COM,new.com", false, "Video"), D("b.com", false, "Video"), D("c.com", true, "Video")] },
    { name: "an addition without a description joins the first blank entry", lists: blank,
      file: ["VPN,domain,true,,a.com", "VPN,domain,true,,d.com"],
      want: [D("a.com,d.com", true, ""), D("b.com,c.com", false, ""), D("", true, "")] },
    { name: "a row repeating part of an entry restores that entry's flag only", lists: blank,
      file: ["VPN,domain,true,,c.com"],
      want: [D("a.com", true, ""), D("b.com,c.com", true, ""), D("", true, "")] },
    { name: "a new description becomes one entry that later rows join", lists: [D("a.com", true, "Video")],
      file: ["VPN,domain,true,Music,m.com", "VPN,domain,false,Music,n.com", "VPN,domain,true,Music,m.com"],
      want: [D("a.com", true, "Video"), D("m.com,n.com", true, "Music")] },
  ];
  for (const c of cases) {
    await t.test(c.name, async () => {
      const p = page({ policies: ["VPN"], domains: { VPN: c.lists }, cidrs: { VPN: [] } });
      await p.choose(rows(...c.file));
      assert.equal(p.shown[0].type, "success", p.shown[0].message);
      same(p.lists().domains.VPN, c.want);
    });
  }
});

test("merge: range sets follow the same rule", async () => {
  const R = (cidrs, active, description) => ({ cidrs, active, description });
  const p = page({ policies: ["VPN"], domains: { VPN: [] },
    cidrs: { VPN: [R(["10.0.0.0/8"], true, ""), R(["192.168.0.0/16"], false, "")] } });
  await p.choose(rows("VPN,cidr,false,,192.168.0.0/16", "VPN,cidr,true,,10.0.0.0/8", "VPN,cidr,true,,172.16.0.0/12"));
  same(p.lists().cidrs.VPN, [R(["10.0.0.0/8", "172.16.0.0/12"], true, ""), R(["192.168.0.0/16"], false, "")]);
});

test("bad files end in their notice, the state untouched and the chooser reset", async () => {
  const big = 10 * 1024 * 1024;
  const cases = [
    ["larger than 10 MiB", csvFile(HEADER + "\r\n" + "x".repeat(big)), MESSAGES.tooLarge],
    ["empty file", csvFile(""), MESSAGES.noData],
    ["only a byte-order mark", csvFile("\uFEFF"), MESSAGES.noData],
    ["header only", csvFile("\uFEFF" + HEADER + "\r\n\r\n"), MESSAGES.noData],
    ["header with blanks after the commas", csvFile("Policy, Type, Active, Description, Values\nP,domain,true,,a.com"),
      MESSAGES.columns],
    ["spreadsheet export with semicolons", csvFile("Policy;Type;Active;Description;Values\r\nP;domain;true;;a.com"),
      MESSAGES.columns],
    ["a column missing", csvFile("Policy,Type,Active,Values\nP,domain,true,a.com"), MESSAGES.columns],
    ["no valid row", rows("P,ip,true,,a.com", ",domain,true,,a.com", "P,domain,true,,ru"), MESSAGES.noValid],
    ["10 MiB of one field", csvFile(HEADER + "\r\nP,domain,true,," + "a".repeat(big - 100)), MESSAGES.noValid],
    ["a million tiny rows", csvFile(HEADER + "\n" + "P,x,,,a\n".repeat(1000000)), MESSAGES.noValid],
    ["not UTF-8 (Windows-1251)", csvFile(Buffer.concat([Buffer.from(HEADER + "\r\n"),
      Buffer.from([0xcf, 0xee, 0xeb, 0xe8, 0xf2, 0xe8, 0xea, 0xe0]), Buffer.from(",domain,true,,a.com")])), MESSAGES.read],
    ["UTF-16 with its byte-order mark", csvFile(Buffer.from("\uFEFF" + HEADER + "\r\nP,domain,true,,a.com", "utf16le")),
      MESSAGES.read],
    ["NUL bytes", csvFile(HEADER + "\r\nP\u0000,domain,true,,a.com"), MESSAGES.read],
    // Valid rows come first: a failure half-way must not leave them merged.
    ["a quote that never closes, after valid rows", rows("P,domain,true,,a.com", 'P,domain,true,"open,b.com'),
      MESSAGES.read],
  ];
  for (const [name, file, message] of cases) {
    const p = page(LISTS);
    const before = local(p.window.StateManager.getState());
    await p.choose(file);
    same(p.shown.map((t) => [t.message, t.type, t.duration]), [[message, "error", 3000]], name);
    same(p.window.StateManager.getState(), before, name + ": state untouched");
    assert.deepEqual(p.calls, [], name + ": the policies page is not touched");
    assert.equal(p.modal().open, false, name + ": no dialog left open");
  }
});

test("progress dialog above 5 MiB only, and closed after the import", async () => {
  const line = "P,domain,true,,\"" + Array.from({ length: 40 }, (_, i) => `host${i}.example.com`).join(",") + "\"";
  // Valid rows, then a row of "#" that fills the file to the byte (all of it ASCII).
  const body = (size) => {
    const count = Math.floor((size - HEADER.length - 4) / (line.length + 2));
    const text = HEADER + ("\r\n" + line).repeat(count) + "\r\n";
    return text + "#".repeat(size - text.length);
  };
  for (const [size, shown] of [[5 * 1024 * 1024, false], [5 * 1024 * 1024 + 1, true]]) {
    const p = page();
    const steps = [];
    const progress = p.window.ModalManager.progress;
    p.window.ModalManager.progress = function (title, message) {
      steps.push([title, message]);
      const bar = progress.call(this, title, message);
      const set = bar.setProgress;
      bar.setProgress = (n) => { steps.push(n); set(n); };
      return bar;
    };
    const file = csvFile(body(size));
    assert.equal(file.size, size);
    p.manager.importFile(file);
    await p.clock.advance(0);
    if (shown) {
      assert.equal(p.modal().title, "Импорт");
      assert.match(p.modal().text, /^Обработка файла\.\.\./);
    }
    await p.clock.advance(2000);
    assert.equal(p.shown.length, 1);
    assert.match(p.shown[0].message, /^Импорт завершен: добавлено \d+ доменов, 0 CIDR в 1 политик\. Пропущено 1 /);
    same(p.lists().domains.P[0].domains.split(",").length, 40);
    if (shown) {
      assert.deepEqual(steps.slice(0, 3), [["Импорт", "Обработка файла..."], 0, 30]);
      assert.equal(steps[steps.length - 1], 70);
      assert.ok(steps.slice(1).every((n, i, all) => i === 0 || n >= all[i - 1]), "the bar only moves forward");
      assert.equal(p.document.querySelector(".progress-percent").textContent, "100%");
    } else {
      assert.deepEqual(steps, []);
    }
    assert.equal(p.modal().open, false);
  }
});

test("a second file chosen while one is read is ignored", async () => {
  const p = page({ policies: [], domains: {}, cidrs: {} });
  const first = p.manager.importFile(rows("A,domain,true,,a.com"));
  const second = await p.manager.importFile(rows("B,domain,true,,b.com"));
  assert.equal(second, false);
  assert.equal(await first, true);
  same(p.lists().policies, ["A"]);
});

test("imported names are plain keys of the lists, whatever they are called", async () => {
  const p = page();
  await p.choose(rows("__proto__,domain,true,,a.com", "constructor,cidr,true,,10.0.0.0/8", "<img src=x onerror=alert(1)>,domain,true,<i>y<i>,b.com"));
  const s = p.window.StateManager;
  assert.deepEqual(local(s.get("policies")), ["__proto__", "constructor", "<img src=x onerror=alert(1)>"]);
  const domains = s.get("data.domains");
  assert.ok(Object.prototype.hasOwnProperty.call(domains, "__proto__"));
  assert.equal(Object.getPrototypeOf(domains), Object.getPrototypeOf(s.get("data.cidrs")));
  assert.equal(domains["__proto__"][0].domains, "a.com");
  assert.deepEqual(local(s.get("data.cidrs").constructor), [{ description: "", active: true, cidrs: ["10.0.0.0/8"] }]);
  assert.equal(domains["<img src=x onerror=alert(1)>"][0].description, "<i>y<i>");
});

test("a file read in steps: characters across a step's edge come through whole", async () => {
  const p = page({ policies: [], domains: {}, cidrs: {} });
  // Rows of two-byte descriptions: with the odd-length lead, one of them spans the 1 MiB edge.
  const lines = [];
  for (let i = 0; i < 1200; i++) lines.push(`P${i % 3},domain,true,${"ж".repeat(500)}${i},d${i}.com`);
  const text = [HEADER, ...lines].join("\r\n");
  assert.ok(Buffer.byteLength(text) > 1024 * 1024 + 2000);
  await p.choose(csvFile(text));
  const entries = Object.values(p.lists().domains).flat();
  assert.equal(entries.length, 1200);
  assert.ok(entries.every((e) => /^ж{500}\d+$/.test(e.description)), "every description intact");
  // Bytes that are no UTF-8 are still refused, wherever they sit.
  const bad = new Uint8Array(Buffer.byteLength(text) + 1);
  bad.set(Buffer.from(text));
  bad[1024 * 1024 + 10] = 0xff;
  await p.choose(new File([bad], "backup.csv"));
  assert.equal(p.shown.pop().message, MESSAGES.read);
});

test("a big file: between storing the merged lists and drawing them no policy is open, then the open one is drawn", async () => {
  const line = "VPN,domain,true,New,\"" + Array.from({ length: 40 }, (_, i) => `host${i}.example.com`).join(",") + "\"";
  const count = Math.ceil((5 * 1024 * 1024 + 1) / (line.length + 2));
  const p = page({ policies: ["VPN"], domains: { VPN: [{ domains: "old.com", active: true, description: "" }] }, active: "VPN" });
  const s = p.window.StateManager;
  // What a save of the page's fields would find in the turn after the merged lists are stored.
  let between = null;
  s.subscribe("data.domains", () => {
    p.clock.setTimeout(() => { between = { open: s.get("activePolicy"), calls: p.calls.map((c) => c[0]) }; }, 0);
  });
  p.manager.importFile(csvFile([HEADER, ...Array(count).fill(line)].join("\r\n")));
  await p.clock.advance(5000);
  assert.match(p.shown[0].message, /^Импорт завершен/);
  same(between, { open: null, calls: ["save"] }, "stored, not drawn yet, no policy open");
  assert.equal(s.get("activePolicy"), "VPN");
  assert.deepEqual(p.calls.map((c) => [c[0], c[1]]), [["save", undefined], ["load", "VPN"], ["buttons", undefined]]);
  same(local(p.calls[1][2]).VPN.map((e) => e.description), ["", "New"]);
});

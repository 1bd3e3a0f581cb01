// The proxy section's page logic: link sorting, duplicates, display names, the name rule,
// the picker, the JSON editor's highlighting and brackets, and the creation flow against a
// fake panel.
"use strict";

const test = require("node:test");
const assert = require("node:assert/strict");
const { loadPage, response, local, flush, makeEvent } = require("./support/page");

const OWN = ["json-editor", "codemirror-editor", "proxy-descriptions", "server-selection", "subscription-tiles", "proxy-manager"];
const SHARED = ["state", "api", "constants", "modal", "toast", "ui-bindings", "performance", "dom-helpers", "ui-helpers"];
const same = (actual, expected, message) => assert.deepEqual(local(actual), local(expected), message);

function page(routes) {
  return loadPage({ scripts: [...SHARED, ...OWN], routes, standIns: true });
}

const { ProxyLinks, JSONEditor, ProxyManager } = page().window;

test("links: lines sorted into subscriptions, direct links and invalid ones", () => {
  const text = [
    "  VLESS://id@a.example:443?x=1#one  ",
    "",
    "HTTPS://sub.example/list",
    "http://plain.example/sub",
    "vmess://eyJhZGQiOiJ4In0=\r",
    "trojan://p@b:1", "ss://x@c:2", "socks4://d:1", "socks5://e:1", "socks://f:1",
    "ftp://nope", "just text", "   ",
  ].join("\n");
  same(ProxyLinks.sortLines(text), {
    subscriptions: ["HTTPS://sub.example/list", "http://plain.example/sub"],
    direct: ["VLESS://id@a.example:443?x=1#one", "vmess://eyJhZGQiOiJ4In0=", "trojan://p@b:1", "ss://x@c:2",
      "socks4://d:1", "socks5://e:1", "socks://f:1"],
    invalid: ["ftp://nope", "just text"],
  });
});

test("links: the strategy is offered for two direct links or any subscription", () => {
  const cases = [
    ["", false],
    ["vless://a@h:1?#x", false],
    ["vless://a@h:1?#x\n\n  \nnot a link", false],
    ["vless://a@h:1?#x\ntrojan://b@h:2", true],
    ["https://sub.example/a", true],
    ["HTTP://sub.example/a", true],
    ["vless://a@h:1?#x\nvless://a@h:1?#x", true],  // duplicates are only removed at creation
  ];
  for (const [text, want] of cases) assert.equal(ProxyLinks.needsStrategy(text), want, JSON.stringify(text));
});

test("links: duplicates differ at most in the remark; the first stays", () => {
  const links = ["vless://a@h:1?x#first", "vless://a@h:1?x#second", "vless://a@h:1?x", "#only-remark", "#only-remark",
    "trojan://b@h:2", "vless://a@h:1?y#first"];
  same(ProxyLinks.dedupe(links), {
    links: ["vless://a@h:1?x#first", "#only-remark", "trojan://b@h:2", "vless://a@h:1?y#first"],
    removed: 3,
  });
});

test("links: display names prefer the remark, then scheme and host, then the position", () => {
  const RLO = "\u202e";
  const cases = [
    ["vless://id@host.example:443?type=ws#%D0%A4%D1%80%D0%B0%D0%BD%D0%BA%D1%84%D1%83%D1%80%D1%82", 0, "Франкфурт"],
    ["vless://id@host.example:443?x#%E0%A4%A", 0, "%E0%A4%A"],  // broken escape shown as written
    ["trojan://p@h:1#" + RLO + "evil", 0, RLO + "evil"],
    ["ss://x@h:1#<img src=x onerror=alert(1)>", 0, "<img src=x onerror=alert(1)>"],
    ["vless://id@host.example:443?type=ws#", 0, "VLESS: host.example"],
    ["vless://id@host.example:443?type=ws#%20%20", 0, "VLESS: host.example"],
    ["TROJAN://pw@t.example/path", 1, "TROJAN: t.example"],
    ["socks5://u:p@10.0.0.1:1080", 2, "SOCKS5: 10.0.0.1"],
    ["http://u:p@proxy.example?x", 0, "HTTP: proxy.example"],
    ["ss://method@host#", 0, "SS: host"],
    ["vless://@host:1", 4, "Сервер #5"],  // "@" must come after the first character
    ["vmess://eyJhZGQiOiJ4In0=", 6, "Сервер #7"],
    ["socks://u@h:1", 0, "Сервер #1"],  // not one of the named schemes
  ];
  for (const [link, index, want] of cases) assert.equal(ProxyLinks.displayName(link, index), want, link);
});

test("links: the picker's search looks in names and links, letter case ignored", () => {
  const servers = ProxyLinks.servers(["vless://a@de.example:1#Berlin", "trojan://b@fr.example:2#Paris", "ss://c@nl.example:3"]);
  const cases = [["", [0, 1, 2]], ["BER", [0]], ["fr.EXAMPLE", [1]], ["ss: nl", [2]], ["nothing", []]];
  for (const [query, want] of cases) same(ProxyLinks.filter(servers, query), want, query);
});

test("names: only Latin letters and digits, at most 12", () => {
  const cases = [
    ["my-proxy_1", "myproxy1", true],
    ["abcdefghijklm", "abcdefghijkl", true],
    ["Прокси1", "1", true],
    ["a b", "ab", true],
    ["", "", false],
    ["---", "", false],
  ];
  for (const [typed, clean, valid] of cases) {
    assert.equal(ProxyLinks.sanitizeName(typed), clean, typed);
    assert.equal(ProxyLinks.validName(clean), valid, clean);
  }
  assert.equal(ProxyLinks.validName("abcdefghijklm"), false);
  assert.equal(ProxyLinks.validName("a-b"), false);
});

test("editor: tokens of a line", () => {
  const tokens = JSONEditor.tokenizeLine('  "key" : "va\\"l", "n": -1.5e3, "t": true, "f": false, "z": null, [1]}');
  same(tokens.filter((t) => t.type !== "plain").map((t) => [t.type, t.text]), [
    ["key", '"key"'], ["string", '"va\\"l"'], ["key", '"n"'], ["number", "-1.5e3"], ["key", '"t"'], ["boolean", "true"],
    ["key", '"f"'], ["boolean", "false"], ["key", '"z"'], ["null", "null"], ["bracket", "["], ["number", "1"],
    ["bracket", "]"], ["bracket", "}"],
  ]);
  assert.equal(tokens.map((t) => t.text).join(""), '  "key" : "va\\"l", "n": -1.5e3, "t": true, "f": false, "z": null, [1]}');
});

test("editor: the highlighted copy escapes every character", () => {
  const hostile = '{"remark": "</textarea><img src=x onerror=alert(1)>", "x": "a & b \' \\" <b>"}\n<script>alert(2)</script>';
  const html = JSONEditor.highlight(hostile);
  assert.doesNotMatch(html, /<(?!\/?span\b)/, "only the editor's own spans are markup");
  const text = html.replace(/<\/?span[^>]*>/g, "").replace(/&lt;/g, "<").replace(/&gt;/g, ">")
    .replace(/&quot;/g, '"').replace(/&#39;/g, "'").replace(/&amp;/g, "&");
  assert.equal(text, hostile, "the copy shows the text unchanged");
  assert.match(JSONEditor.highlightLine('{"a": [1]}', [6, 8]), /<span class="tok-bracket bracket-match">\[<\/span>/);
});

test("editor: the bracket pair at the caret skips brackets in strings", () => {
  const text = '{\n  "a": "} ] {",\n  "b": [1, {"c": "\\"]"}],\n  "d": {}\n}';
  const at = (s, from = 0) => text.indexOf(s, from);
  const cases = [
    [0, text.length - 1],                       // outer pair, both ways
    [text.length - 1, 0],
    [at("["), at("}],") + 1],
    [at("{\"c"), at("}],")],
    [at("{}"), at("{}") + 1],
    [at("} ]"), -1],                            // inside a string
    [at("\"a\""), -1],                          // not a bracket
  ];
  for (const [pos, want] of cases) assert.equal(JSONEditor.findMatchingBracket(text, pos), want, "at " + pos);
  assert.equal(JSONEditor.findMatchingBracket("[1, 2}", 0), -1, "a wrong closer pairs with nothing");
  assert.equal(JSONEditor.findMatchingBracket("{[}", 0), -1);
  same(JSONEditor.bracketPairAt("{}", 1), [0, 1], "the bracket before the caret first");
  same(JSONEditor.bracketPairAt("a[]", 1), [1, 2], "else the one after it");
});

test("editor: Shift+Tab takes up to two leading blanks; Ctrl+D reindents valid JSON only", () => {
  const cases = [["    x", 4, [0, 2]], [" x", 1, [0, 1]], ["x", 0, [0, 0]], ["a\n\t  b", 5, [2, 4]]];
  for (const [text, caret, want] of cases) {
    const r = JSONEditor.outdent(text, caret);
    same([r.start, r.end], want, JSON.stringify(text));
  }
  assert.equal(JSONEditor.reformat('{"a":[1,{"b":null}]}'), '{\n  "a": [\n    1,\n    {\n      "b": null\n    }\n  ]\n}');
  assert.equal(JSONEditor.reformat('{"a":'), null);
});

test("editor: the line table after an edit is the one made afresh, wherever the caret hint points", () => {
  const base = '{\n  "a": [1, 2],\n  "b": "x"\n}';
  // [text after the edit, caret after it]
  const cases = [
    [base.slice(0, 5) + "z" + base.slice(5), 6],                    // a key
    [base.slice(0, 5) + "\n    " + base.slice(5), 10],              // Enter with indent
    [base.slice(0, 4) + base.slice(5), 4],                          // Backspace
    [base.slice(0, 1) + base.slice(2), 1],                          // a line break deleted
    [base.slice(0, 2) + base.slice(17), 2],                         // a selection over lines deleted
    [base.slice(0, 2) + '"p": 1,\n  "q": 2,\n' + base.slice(2), 20], // a paste of lines
    ["x" + base, 1],                                                // at the very start
    [base + "\n", base.length + 1],                                 // at the very end
    ["", 0],                                                        // everything deleted
    [base.replace("x", "y"), 0],                                    // a wrong hint (undo elsewhere)
    [base.slice(0, 5) + "zz" + base.slice(5), base.length + 2],     // a hint past the edit
    [base.slice(0, 2) + base.slice(3, 20) + "  " + base.slice(20), 3], // two changes apart
    [base.slice(0, 5) + "a" + base.slice(5), 6],                    // the same letter doubled
  ];
  for (const [after, caret] of cases) {
    const r = JSONEditor.editedRange(base, after, caret);
    assert.equal(base.slice(0, r.start) + after.slice(r.start, r.newEnd) + base.slice(r.oldEnd), after, JSON.stringify(after));
    same(JSONEditor.updateStarts(JSONEditor.lineStarts(base), after, r), JSONEditor.lineStarts(after), JSON.stringify(after));
  }
  assert.equal(JSONEditor.editedRange(base, base, 3), null);
  same(JSONEditor.lineStarts("a\n\nbc\n"), [0, 2, 3, 6]);
});

test("editor: typing keeps the line numbers and the highlighted lines in step with the text", () => {
  const p = page();
  const box = p.document.createElement("div");
  p.document.body.appendChild(box);
  const editor = new p.window.JSONEditor(box, { value: '{\n  "a": 1\n}' });
  const input = box.querySelector("textarea");
  const edit = (value, caret) => {
    input.value = value;
    input.selectionStart = input.selectionEnd = caret;
    input.dispatchEvent(makeEvent("input"));
  };
  const shown = () => [box.querySelector(".json-editor-numbers").textContent,
    box.querySelector(".json-editor-highlight").textContent.replace(/&quot;/g, '"')];
  edit('{\n  "a": 1,\n  "b": true\n}', 24);
  same(shown(), ["1\n2\n3\n4", '{\n  "a": 1,\n  "b": true\n}\n']);
  edit('{\n  "b": true\n}', 2);
  same(shown(), ["1\n2\n3", '{\n  "b": true\n}\n']);
  assert.equal(box.querySelector(".json-editor-body").style.height, 3 * 18 + "px");
  editor.setValue("[]");
  same(shown(), ["1", "[]\n"]);
  editor.destroy();
});

test("editor: the wrapper over the JSON editor, which it cannot go without", () => {
  const p = page();
  const box = p.document.createElement("div");
  const editor = new p.window.CodeMirrorEditor(box, { value: '{"a": 1}' });
  assert.equal(editor.getValue(), '{"a": 1}');
  assert.match(box.querySelector(".json-editor-highlight").innerHTML, /tok-key/);
  assert.throws(() => loadPage({ scripts: ["codemirror-editor"] }), /page script CodeMirrorEditor: missing JSONEditor/);
});

test("configurations: sorted by name, routing last", () => {
  const names = (list) => ProxyManager.sortConfigs(list.map((name) => ({ name }))).map((c) => c.name);
  same(names(["routing", "beta", "Alpha", "alpha2"]), ["Alpha", "alpha2", "beta", "routing"]);
  same(names(["routing"]), ["routing"]);
});

test("latency: groups of four, the next after the whole group", async () => {
  let running = 0;
  let most = 0;
  const order = [];
  const resolvers = [];
  const work = (item) => new Promise((resolve) => {
    running++;
    most = Math.max(most, running);
    order.push("start " + item);
    resolvers.push(() => {
      running--;
      order.push("end " + item);
      resolve();
    });
  });
  const done = ProxyManager.inGroups([1, 2, 3, 4, 5, 6], 4, work);
  await new Promise((r) => setImmediate(r));
  assert.equal(running, 4);
  resolvers.splice(0, 3).forEach((r) => r());
  await new Promise((r) => setImmediate(r));
  assert.equal(running, 1, "the fifth waits for the fourth");
  resolvers.splice(0, 1).forEach((r) => r());
  await new Promise((r) => setImmediate(r));
  assert.equal(running, 2);
  resolvers.splice(0).forEach((r) => r());
  await done;
  assert.equal(most, 4);
  assert.equal(order.indexOf("start 5") > order.indexOf("end 4"), true);
});

test("status: derived texts and the server indicator's colours", () => {
  const cases = [["alive", "Служба xRay запущена"], ["stopped", "Служба xRay остановлена"],
    ["error", "Ошибка выполнения операции"], ["weird", "Неизвестно"]];
  for (const [status, text] of cases) assert.equal(ProxyManager.statusText(status), text);
  same([0, 99, 100, 299, 300].map(ProxyManager.serverPingClass),
    ["latency-good", "latency-good", "latency-fair", "latency-fair", "latency-bad"]);
});

// --- flows against a fake panel ------------------------------------------------------------

function panel(answers) {
  return (url, init) => {
    const route = new URL(url, "http://192.168.1.1:2000").pathname;
    const answer = answers[route];
    if (answer === undefined) return response(404, {});
    return typeof answer === "function" ? answer(init && init.body ? JSON.parse(init.body) : undefined) : answer;
  };
}

async function installedPage(answers) {
  const p = page(panel(Object.assign({
    "/proxy/check": response(200, { installed: true, version: "Xray 25" }),
    "/proxy/status": response(200, { status: "stopped" }),
    "/proxy/configs": response(200, { configs: [] }),
    "/proxy/subscriptions": response(200, { subscriptions: [] }),
  }, answers)));
  p.window.ModalManager.init();
  p.window.ProxyManager.init();
  await p.window.ProxyManager.checkInstallation();
  return p;
}

function card(p, name, links) {
  const manager = p.window.ProxyManager;
  const root = manager.el.cards;
  root.textContent = "";
  root.appendChild(manager.buildCard());
  root.querySelector(".proxy-card-name").value = name;
  const area = root.querySelector(".proxy-card-links");
  area.value = links;
  return root.querySelector(".proxy-card");
}

test("creation: subscriptions fetched together, duplicates removed, the picker, one request", async () => {
  const created = [];
  const SUB_OK = "https://sub.example/ok";
  const SUB_BAD = "https://sub.example/bad";
  const p = await installedPage({
    "/proxy/fetch-subscription": (body) => body.url === SUB_OK
      ? response(200, { success: true, links: ["vless://a@h:1?x#dup", "trojan://t@h:2#<b>sub</b>"] })
      : response(200, { success: false, links: null, error: "HTTP 404" }),
    "/proxy/create-interface": (body) => {
      created.push(body);
      return response(200, { success: true, message: "Балансировщик xray-multi создан с 2 серверами", mode: "balancer" });
    },
    "/proxy/interfaces": response(200, { interfaces: null }),
  });
  const c = card(p, "multi", ["vless://a@h:1?x#first", SUB_OK, "garbage", SUB_BAD].join("\n"));
  const roundRobin = c.querySelectorAll('input[name="proxy-strategy"]').find((r) => r.value === "roundRobin");
  c.querySelectorAll('input[name="proxy-strategy"]').forEach((r) => { r.checked = r === roundRobin; });
  const done = p.window.ProxyManager.createFromCard();
  await p.clock.advance(0);
  // The picker: three servers in, the duplicate of the direct link already gone.
  assert.equal(p.modal().title, "Выбор серверов для интерфейса");
  const names = p.document.querySelectorAll("#server-list .server-name").map((n) => n.textContent);
  same(names, ["first", "<b>sub</b>"]);
  const fetches = p.requests.filter((r) => r.url.endsWith("/fetch-subscription")).map((r) => JSON.parse(r.body).url);
  same(fetches, [SUB_OK, SUB_BAD]);
  same(p.shown.map((t) => [t.type, t.message]), [
    ["warning", "Пропущено невалидных строк: 1"],
    ["success", "Загружено подписок: 1 из 2"],
    ["error", "Не удалось загрузить подписок: 1"],
    ["info", "Удалено дубликатов: 1"],
  ]);
  p.document.getElementById("server-confirm").click();
  await done;
  // The source goes along: the subscription that answered, the pasted link, every server ticked.
  same(created, [{ name: "multi", links: ["vless://a@h:1?x#first", "trojan://t@h:2#<b>sub</b>"], strategy: "roundRobin",
                   subscriptions: [SUB_OK], extraLinks: ["vless://a@h:1?x#first"], servers: "all" }]);
  assert.equal(p.modal().title, "Создание интерфейса");
  assert.equal(p.modal().text, "Балансировщик xray-multi создан с 2 серверами");
  assert.equal(p.window.ProxyManager.el.cards.children.length, 0, "the card is gone");
  const before = p.requests.filter((r) => r.url.endsWith("/proxy/status")).length;
  await p.clock.advance(10000);
  assert.equal(p.requests.filter((r) => r.url.endsWith("/proxy/status")).length, before + 1, "status again 10 s later");
});

test("new interface card: missing fields are named, dropped name characters hinted, removed before the cut", async () => {
  const p = await installedPage({});
  const cases = [
    { name: "", links: "", missing: "Укажите имя интерфейса. Добавьте хотя бы одну ссылку или адрес подписки.", focus: ".proxy-card-name" },
    { name: "  ", links: "vless://a@h:1", missing: "Укажите имя интерфейса.", focus: ".proxy-card-name" },
    { name: "solo", links: " \n ", missing: "Добавьте хотя бы одну ссылку или адрес подписки.", focus: ".proxy-card-links" },
  ];
  for (const c of cases) {
    const box = card(p, c.name, c.links);
    await p.window.ProxyManager.createFromCard();
    const note = box.querySelector(".proxy-card-missing");
    same([note.hidden, note.textContent], [false, c.missing], c.missing);
    assert.equal(p.document.activeElement, box.querySelector(c.focus));
    assert.equal(p.requests.filter((r) => r.url.endsWith("/proxy/create-interface")).length, 0);
  }

  const box = card(p, "", "");
  const name = box.querySelector(".proxy-card-name");
  const hint = box.querySelector(".proxy-card-name-hint");
  assert.equal(name.hasAttribute("maxlength"), false, "a length limit would cut before the clean-up");
  assert.equal(hint.hidden, true);
  name.value = "abc";
  name.dispatchEvent({ type: "input" });
  assert.equal(hint.hidden, true, "nothing dropped, no hint");
  name.value = "x-y_z1234567890123";
  name.dispatchEvent({ type: "input" });
  same([name.value, hint.hidden], ["xyz123456789", false]);
  assert.equal(hint.textContent, "Только латинские буквы и цифры, не больше 12: другие символы убраны.");
});

test("creation: one direct link goes without picker or strategy", async () => {
  const created = [];
  const p = await installedPage({
    "/proxy/create-interface": (body) => {
      created.push(body);
      return response(200, { success: true, message: "", mode: "simple" });
    },
    "/proxy/interfaces": response(200, { interfaces: null }),
  });
  const c = card(p, "solo", "vless://a@h:1?x#one\n");
  assert.equal(c.querySelector(".proxy-strategy").hidden, true);
  await p.window.ProxyManager.createFromCard();
  same(created, [{ name: "solo", links: ["vless://a@h:1?x#one"] }]);
  assert.equal(p.modal().text, "Интерфейс создан");
});

test("picker: search settles after 300 ms, select-all covers the shown, the count all", async () => {
  const p = page();
  const links = Array.from({ length: 2000 }, (_, i) => `vless://u@h${i}.example:443?x#server-${i}`);
  const picked = p.window.ServerSelectionModal.show(links);
  const count = () => [p.document.getElementById("server-selected-count").textContent,
    p.document.getElementById("server-total-count").textContent];
  same(count(), ["2000", "2000"]);
  const search = p.document.getElementById("server-search");
  search.value = "SERVER-19";
  search.dispatchEvent({ type: "input" });
  await p.clock.advance(299);
  assert.equal(p.document.querySelectorAll("#server-list .server-item").length, 2000, "not before 300 ms");
  await p.clock.advance(1);
  same(count(), ["2000", "111"]);  // 19, 190-199, 1900-1999
  const all = p.document.getElementById("server-select-all");
  all.checked = false;
  all.dispatchEvent({ type: "change" });
  same(count(), ["1889", "111"], "hidden servers stay selected");
  search.value = "zzz";
  search.dispatchEvent({ type: "input" });
  await p.clock.advance(300);
  assert.equal(p.document.querySelector("#server-list .empty-message").textContent, "Серверы не найдены");
  p.key("Enter");
  const result = await picked;
  assert.equal(result.length, 1889);
  assert.equal(result[0], links[0]);
  assert.equal(result.includes(links[19]), false);
  assert.equal(p.modal().open, false);
});

test("picker: nothing selected is refused; Escape cancels", async () => {
  const p = page();
  const picked = p.window.ServerSelectionModal.show(["vless://a@h:1?x#a", "vless://b@h:1?x#b"]);
  const all = p.document.getElementById("server-select-all");
  all.checked = false;
  all.dispatchEvent({ type: "change" });
  p.document.getElementById("server-confirm").click();
  same(p.shown.map((t) => t.message), ["Выберите хотя бы один сервер"]);
  assert.equal(p.modal().open, true);
  p.key("Escape");
  assert.equal(await picked, null);
});

test("failures: each route's failure gives its message once", async () => {
  const fail = response(500, {});
  const cases = [
    ["save", { "/proxy/save-json": fail }, async (p) => {
      p.window.ProxyManager.selected = "a";
      p.window.ProxyManager.editors = { a: { editor: { getValue: () => "{}" } } };
      const run = p.window.ProxyManager.saveSelected();
      await p.clock.advance(5000);
      await run;
    }, "Ошибка сохранения"],
    ["save refused", { "/proxy/save-json": response(200, { success: false, message: "Проверка Json завершилась ошибкой:\nbad" }) }, async (p) => {
      p.window.ProxyManager.selected = "a";
      p.window.ProxyManager.editors = { a: { editor: { getValue: () => "{}" } } };
      await p.window.ProxyManager.saveSelected();
    }, "Проверка Json завершилась ошибкой:\nbad"],
    ["delete", { "/proxy/delete-interface": fail }, (p) => p.window.ProxyManager.deleteInterface("a"), "Ошибка удаления"],
    ["create", { "/proxy/create-interface": fail }, (p) => {
      card(p, "one", "vless://a@h:1?x");
      return p.window.ProxyManager.createFromCard();
    }, "Ошибка создания: HTTP 500"],
    ["install", { "/proxy/check-requirements": response(200, { canInstall: true }), "/proxy/install": fail }, (p) => p.window.ProxyManager.install(),
      "Попробуйте установить xRay вручную командой в терминале:opkg update && opkg install xray"],
    ["card", { "/proxy/check-requirements": response(200, { proxyComponent: false }) }, (p) => p.window.ProxyManager.addCard(),
      "Необходим \"Клиент прокси\" - установите его в компонентах системы"],
  ];
  for (const [label, answers, run, text] of cases) {
    const p = await installedPage(answers);
    await run(p);
    assert.equal(p.modal().text, text, label);
    assert.deepEqual(p.logs.error, [], label);
  }
});

test("JSON tab: coming back keeps an editor whose document the router still has unchanged, edits included", async () => {
  const configs = [{ name: "alpha", json: "{\"a\": 1}" }, { name: "beta", json: "{\"b\": 1}" }];
  const p = await installedPage({
    "/proxy/configs": () => response(200, { configs }),
    "/proxy/interfaces": response(200, { interfaces: null }),
  });
  const m = p.window.ProxyManager;
  await m.selectTab("json");
  m.selectConfig("beta");
  const alpha = m.editors.alpha.editor;
  alpha.setValue("{\"a\": \"typed\"}");
  m.editors.beta.editor.setValue("{\"b\": \"typed\"}");
  await m.selectTab("interfaces");
  configs[1].json = "{\"b\": 2}";
  configs.push({ name: "gamma", json: "{}" });
  await m.selectTab("json");
  assert.equal(m.editors.alpha.editor, alpha);
  same([alpha.getValue(), m.selected], ["{\"a\": \"typed\"}", "alpha"]);
  same(p.document.querySelectorAll(".proxy-config-tab").map((t) => [t.textContent, t.classList.contains("active")]),
    [["alpha", true], ["beta", false], ["gamma", false]]);
  // Changed on the router: its editor starts afresh from the stored text.
  m.selectConfig("beta");
  assert.equal(m.editors.beta.editor.getValue(), "{\"b\": 2}");
  assert.equal(p.document.querySelectorAll(".proxy-editor").length, 2);
  configs.length = 0;
  await m.selectTab("json");
  same([Object.keys(m.editors), p.document.querySelectorAll(".proxy-editor").length], [[], 0]);
  assert.equal(p.document.querySelector(".empty-message").textContent, "Нет доступных конфигураций");
});

test("tiles: names as text, routing without indicators, failures shown per indicator", async () => {
  const p = await installedPage({
    "/proxy/interfaces": response(200, { interfaces: [
      { name: "<img src=x onerror=alert(1)>", description: "xRay-x", enabled: true },
      { name: "off", description: "xRay-off", enabled: false },
      { name: "routing", description: "", enabled: true },
    ] }),
    "/proxy/ping": response(200, { success: true, ping: 42 }),
    "/proxy/server-ping": response(200, { success: false, ping: 0, error: "ping failed: exit status 2" }),
  });
  await p.window.ProxyManager.selectTab("interfaces");
  const tiles = p.document.querySelectorAll(".proxy-tile");
  same(tiles.map((t) => t.querySelector(".proxy-tile-name").textContent), ["<img src=x onerror=alert(1)>", "off", "routing"]);
  assert.equal(tiles[0].querySelector(".proxy-tile-name").childNodes.length, 1);
  assert.equal(tiles[0].querySelector(".latency-server").textContent, "unknown");
  assert.equal(tiles[0].querySelector(".latency-interface").getAttribute("title"), "42 ms");
  same([tiles[1].querySelector(".latency-server").textContent, tiles[1].querySelector(".latency-interface").textContent], ["-", "-"]);
  assert.equal(tiles[2].querySelector(".latency"), null);
  assert.equal(tiles[2].querySelector(".proxy-tile-delete"), null);
  same(p.requests.filter((r) => r.url.includes("ping")).map((r) => JSON.parse(r.body).name),
    ["<img src=x onerror=alert(1)>", "<img src=x onerror=alert(1)>"]);
});

test("the JSON tab shown as selected loads on the first visit, once", async () => {
  const p = await installedPage({
    "/proxy/configs": response(200, { configs: [{ name: "routing", json: "{}" }, { name: "alpha", json: "{\"a\": 1}" }] }),
  });
  const configs = () => p.requests.filter((r) => r.url.endsWith("/proxy/configs")).length;
  const m = p.window.ProxyManager;
  same(m.el.configTabs.children.map((b) => b.textContent), ["alpha", "routing"]);
  same([m.selected, m.el.saveButton.hidden, m.el.deleteButton.hidden], ["alpha", false, false]);
  assert.equal(configs(), 1);
  await m.checkInstallation();  // showing the section again re-checks, the list stays as it is
  assert.equal(configs(), 1);
});

test("tiles: loading, empty and failed lists say so; a state not reported is unknown, not off", async () => {
  const cases = [
    [response(200, { interfaces: null }), "Интерфейсов пока нет. Создайте первый кнопкой «+ Интерфейс»."],
    [response(500, null, { text: "failed to get interfaces" }), "Не удалось получить список интерфейсов с роутера."],
  ];
  for (const [reply, text] of cases) {
    let open;
    const gate = new Promise((resolve) => (open = resolve));
    const p = await installedPage({ "/proxy/interfaces": () => gate.then(() => reply) });
    const loading = p.window.ProxyManager.selectTab("interfaces");
    await p.clock.advance(0);
    assert.equal(p.document.querySelector(".proxy-tiles").textContent, "Загрузка интерфейсов...");
    open();
    for (let i = 0; i < 20; i++) await p.clock.advance(1000);  // past the client's retries
    await loading;
    assert.equal(p.document.querySelector(".proxy-tiles").textContent, text);
  }
  const p = await installedPage({
    "/proxy/interfaces": response(200, { interfaces: [{ name: "fresh", description: "xRay-fresh" }, { name: "off", enabled: false }] }),
    "/proxy/ping": response(200, { success: true, ping: 7 }),
    "/proxy/server-ping": response(200, { success: true, ping: 9 }),
  });
  await p.window.ProxyManager.selectTab("interfaces");
  const state = (name) => p.document.querySelectorAll(".proxy-tile").find((t) => t.getAttribute("data-name") === name).querySelector(".proxy-tile-state");
  same([state("fresh").textContent, state("fresh").className.includes("is-unknown")], ["Состояние неизвестно", true]);
  same([state("off").textContent, state("off").className.includes("is-off")], ["Выключен", true]);
  same(p.requests.filter((r) => r.url.includes("ping")).map((r) => JSON.parse(r.body).name), ["fresh", "fresh"],
    "the unknown one is measured, the one that is off is not");
});

test("subscription tile: the last refresh as the tile says it", () => {
  const now = Date.UTC(2026, 0, 1, 12);
  const at = (seconds) => Math.floor(now / 1000) - seconds;
  const { lastRefresh } = page().window.SubscriptionTiles;
  const cases = [
    [undefined, ["не обновлялось", "", false]],
    [{ time: 0, outcome: "", failed: false }, ["не обновлялось", "", false]],
    [{ time: at(3 * 3600 + 59), outcome: "Обновлено из подписки", failed: false }, ["обновлено 3 ч назад", "", false]],
    [{ time: at(5), outcome: "без изменений", failed: false }, ["обновлено только что", "без изменений", false]],
    [{ time: at(-300), outcome: "без изменений", failed: false }, ["обновлено только что", "без изменений", false]],
    [{ time: at(125), outcome: "HTTP 404 <b>", failed: true }, ["2 мин назад", "HTTP 404 <b>", true]],
    [{ time: at(2 * 86400), outcome: "без изменений", failed: false }, ["обновлено 2 д назад", "без изменений", false]],
  ];
  for (const [last, want] of cases) {
    const said = lastRefresh(last, now);
    same([said.when, said.outcome, said.failed], want, JSON.stringify(last));
  }
});

// A page on the interfaces tab with one tile made from a subscription; `refresh` answers
// the refresh requests in turn.
async function subscriptionPage(refresh, extra = {}) {
  const bodies = [];
  const listing = { name: "subs", hosts: ["<img src=x onerror=alert(1)>", "<img src=x onerror=alert(1)>", "b.example"],
    servers: 2, schedule: 12, last: { time: 0, outcome: "", failed: false } };
  const p = await installedPage(Object.assign({
    "/proxy/interfaces": response(200, { interfaces: [{ name: "subs", description: "xRay-subs", enabled: false }] }),
    "/proxy/subscriptions": () => response(200, { subscriptions: [listing] }),
    "/proxy/subscription-refresh": (body) => {
      bodies.push(body);
      return refresh.shift();
    },
  }, extra));
  await p.window.ProxyManager.selectTab("interfaces");
  const tile = p.document.querySelector(".proxy-tile");
  const text = (selector) => tile.querySelector(selector).textContent;
  return { p, bodies, listing, tile, text, button: tile.querySelector(".proxy-tile-update") };
}

test("subscription tile: source as text, refresh sent once while it runs, outcomes, hand edits need a confirmation", async () => {
  let open;
  const gate = new Promise((resolve) => (open = resolve));
  const { p, bodies, listing, tile, text, button } = await subscriptionPage([
    gate.then(() => response(200, { success: true, changed: false, message: "без изменений" })),
    response(200, { success: false, changed: false, edited: true, message: "Документ изменён вручную: обновление из подписки его перезапишет" }),
    response(200, { success: true, changed: true, message: "Обновлено из подписки" }),
  ]);
  same([text(".proxy-tile-host"), tile.querySelector(".proxy-tile-host").childNodes.length, text(".proxy-tile-count"),
    text(".proxy-tile-last"), tile.querySelector(".proxy-tile-schedule").value],
  ["<img src=x onerror=alert(1)>, b.example", 1, "Серверов: 2", "не обновлялось", "12"]);

  button.click();
  await flush();
  same([button.disabled, button.textContent], [true, "Обновление…"]);
  button.click();
  open();
  await flush();
  same([bodies, button.disabled, button.textContent, text(".proxy-tile-last")],
    [[{ name: "subs", force: false }], false, "Обновить", "обновлено только чтобез изменений"]);

  // Refused for hand edits: the page's own dialog offers to overwrite them.
  button.click();
  await flush();
  same([p.modal().title, tile.querySelector(".proxy-tile-outcome").className.includes("is-failed")],
    ["Обновление из подписки", true]);
  assert.match(p.modal().text, /^Документ изменён вручную: обновление из подписки его перезапишет\. Обновить всё равно\?/);
  // After a change the tile shows the router's record again.
  listing.last = { time: Math.floor(p.clock.now / 1000) - 7200, outcome: "Обновлено из подписки", failed: false };
  p.document.querySelector(".modal-confirm-btn").click();
  await flush();
  same(bodies.slice(1), [{ name: "subs", force: false }, { name: "subs", force: true }]);
  same([text(".proxy-tile-refreshed"), text(".proxy-tile-outcome")], ["обновлено 2 ч назад", ""]);
  assert.equal(p.requests.filter((r) => r.url.endsWith("/proxy/subscription-refresh")).every((r) => r.method === "POST"), true);
});

test("subscription tile: a changed document reaches the JSON tab unless its editor holds unsaved edits", async () => {
  const configs = [{ name: "subs", json: "{\"old\": 1}" }, { name: "routing", json: "{}" }];
  const changed = () => response(200, { success: true, changed: true, message: "Обновлено из подписки" });
  const { p, listing, text, button } = await subscriptionPage([changed(), changed()],
    { "/proxy/configs": () => response(200, { configs }) });
  const m = p.window.ProxyManager;
  await m.loadConfigs();
  const editor = m.editors.subs.editor;

  configs[0].json = "{\"new\": 2}";
  listing.servers = 3;
  button.click();
  await flush();
  same([editor.getValue(), text(".proxy-tile-count")], ["{\"new\": 2}", "Серверов: 3"]);

  editor.setValue("{\"mine\": 3}");
  configs[0].json = "{\"newer\": 4}";
  button.click();
  await flush();
  assert.equal(editor.getValue(), "{\"mine\": 3}");
  same(p.shown.filter((t) => t.type === "warning").map((t) => t.message),
    ["Документ subs обновлён из подписки, но в редакторе есть несохранённые правки: он не перезагружен"]);
});

test("subscription tile: the schedule choice is stored, a refused one goes back", async () => {
  const answers = [response(200, { success: true, nextRun: 1 }), response(200, { success: false, message: "no record" })];
  const sent = [];
  const { p, tile } = await subscriptionPage([], {
    "/proxy/subscription-schedule": (body) => {
      sent.push(body);
      return answers.shift();
    },
  });
  const select = tile.querySelector(".proxy-tile-schedule");
  same(select.children.map((o) => [o.getAttribute("value"), o.textContent]),
    [["0", "Не обновлять"], ["6", "Каждые 6 ч"], ["12", "Каждые 12 ч"], ["24", "Каждые 24 ч"]]);
  for (const value of ["24", "6"]) {
    select.value = value;
    select.dispatchEvent({ type: "change" });
    await flush();
  }
  same([sent, select.value], [[{ name: "subs", hours: 24 }, { name: "subs", hours: 6 }], "24"]);
  same(p.shown.filter((t) => t.type === "error").map((t) => t.message), ["Расписание не сохранено: no record"]);
});

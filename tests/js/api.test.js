// The API client: retries and back-off, the session and server dialogs, fallbacks, the
// interface cache, address rewriting and the keep-alive, against a fake fetch.
"use strict";

const test = require("node:test");
const assert = require("node:assert/strict");
const { loadPage, response, flush, local } = require("./support/page");

const SCRIPTS = ["json-editor", "state", "api", "constants", "modal", "toast", "performance", "dom-helpers"];
const same = (actual, expected, message) => assert.deepEqual(local(actual), local(expected), message);
const netError = () => new TypeError("Failed to fetch");

// replies: one entry per request in order (the last repeats): response, Error, or a function.
function page(replies, options = {}) {
  let i = 0;
  const list = Array.isArray(replies) ? replies : [replies];
  return loadPage({
    scripts: SCRIPTS,
    routes: (url, init) => {
      const r = list[Math.min(i++, list.length - 1)];
      return typeof r === "function" ? r(url, init) : r;
    },
    ...options,
  });
}

// Starts a call, lets virtual time run, and returns {value} or {error}.
async function settle(p, promise, ms = 20000) {
  let outcome;
  promise.then((value) => (outcome = { value }), (error) => (outcome = { error }));
  await p.clock.advance(ms);
  assert.ok(outcome, "the call settled");
  return outcome;
}

test("retries, back-off and the outcome of a failing call", async (t) => {
  const cases = [
    {
      name: "three network failures end in the server dialog",
      replies: [netError()],
      requests: 3,
      toasts: ["Попытка 2 из 3...", "Попытка 3 из 3..."],
      elapsed: 3000,
      value: null,
      dialog: "Сервер недоступен",
    },
    {
      name: "a 500 is retried twice and passed on",
      replies: [response(500, {})],
      requests: 3,
      toasts: ["Попытка 2 из 3...", "Попытка 3 из 3..."],
      elapsed: 3000,
      error: "HTTP 500",
    },
    {
      name: "a network failure among server errors still means the server is gone",
      replies: [netError(), response(502, {}), response(500, {})],
      requests: 3,
      toasts: ["Попытка 2 из 3...", "Попытка 3 из 3..."],
      elapsed: 3000,
      value: null,
      dialog: "Сервер недоступен",
    },
    {
      name: "a retry that succeeds returns the reply",
      replies: [response(503, {}), response(200, { domainFile: "x" })],
      requests: 2,
      toasts: ["Попытка 2 из 3..."],
      elapsed: 1000,
      value: { domainFile: "x" },
    },
    {
      name: "a 401 shows the session dialog at once, without retrying",
      replies: [response(401, { error: "unauthorized" })],
      requests: 1,
      toasts: [],
      elapsed: 0,
      value: null,
      dialog: "Сессия истекла",
    },
    {
      name: "a body that is not JSON is a failure of the call, not a retry",
      replies: [response(200, null, { text: "<!doctype html><title>login</title>" })],
      requests: 1,
      toasts: [],
      elapsed: 0,
      error: /JSON/,
    },
  ];
  for (const c of cases) {
    await t.test(c.name, async () => {
      const p = page(c.replies);
      const started = p.clock.now;
      let finished = null;
      const call = p.window.APIClient.loadConfig();
      call.then(() => (finished = p.clock.now), () => (finished = p.clock.now));
      const out = await settle(p, call);
      assert.equal(p.requests.length, c.requests);
      assert.equal(finished - started, c.elapsed);
      same(p.shown.map((x) => [x.message, x.type, x.duration]), c.toasts.map((text) => [text, "warning", 1500]));
      if (c.error) {
        assert.ok(out.error, "the failure is passed on");
        if (c.error instanceof RegExp) assert.match(out.error.message, c.error);
        else assert.equal(out.error.message, c.error);
      } else {
        same(out.value, c.value);
      }
      const m = p.modal();
      assert.equal(m.open, !!c.dialog);
      assert.equal(p.document.body.classList.contains("session-expired"), !!c.dialog);
      if (c.dialog) assert.equal(m.title, c.dialog);
    });
  }
});

test("the server dialog reloads the page after 5 seconds, or at once from its button", async () => {
  const p = page([netError()]);
  await settle(p, p.window.APIClient.loadConfig(), 3000);
  const m = p.modal();
  assert.match(m.className, /modal-warning/);
  assert.equal(m.html, "Сервер недоступен или перезапускается.<br>Страница будет автоматически перезагружена через 5 секунд.");
  assert.equal(m.button.textContent, "Перезагрузить сейчас");
  await p.clock.advance(4999);
  assert.equal(p.location.reloads, 0);
  await p.clock.advance(1);
  assert.equal(p.location.reloads, 1);
  m.button.click();
  assert.equal(p.location.reloads, 2);
});

test("the session dialog is shown once, and afterwards nothing is sent", async () => {
  const p = page([response(401, {})]);
  const api = p.window.APIClient;
  await settle(p, Promise.all([api.loadConfig(), api.getPolicies(), api.checkProxy()]));
  assert.equal(p.requests.length, 3);
  const m = p.modal();
  assert.equal(m.title, "Сессия истекла");
  assert.equal(m.html, "Ваша сессия истекла или сервер был перезапущен.<br>Пожалуйста, войдите в систему снова.");
  assert.equal(m.button.textContent, "Войти");

  // Later calls give their fallbacks without a request.
  const fallbacks = [
    [() => api.getPolicies(), []],
    [() => api.getInterfaces(), []],
    [() => api.loadConfig(), null],
    [() => api.saveConfig({ domainFile: "" }), { success: false }],
    [() => api.getZvCoreStatus(), { status: "error", message: "Ошибка получения статуса" }],
    [() => api.toggleZvCore(), { success: false }],
    [() => api.getZvCoreConfig(), null],
    [() => api.getBr0IP(), null],
    [() => api.dnsCheckAdd(), { success: false }],
    [() => api.getSystemInterfaces(true), { success: false, interfaces: [] }],
    [() => api.refreshInterfaces(), { success: false, message: "Нет ответа от сервера" }],
    [() => api.getQuarnetDB(), { success: false, error: "Нет ответа от сервера" }],
    [() => api.getGeoFiles(), null],
    [() => api.updateGeoFiles(["all"]), { success: false }],
    [() => api.getGeoTags(), { success: false, message: "Нет ответа от сервера", tags: [] }],
    [() => api.getZvWebConfig(), null],
    [() => api.saveZvWebConfig({}), { success: false }],
  ];
  for (const [call, want] of fallbacks) same((await settle(p, call(), 0)).value, want, String(call));
  const external = await settle(p, api.fetchExternal("https://example.com/list.txt"), 0);
  assert.equal(external.error.message, "Нет ответа от сервера");
  assert.equal(p.requests.length, 3, "nothing more was sent");

  // A later network failure does not stack the server dialog on top.
  p.window.APIClient.SessionManager.showServerUnavailable();
  assert.equal(p.modal().title, "Сессия истекла");
  m.button.click();
  assert.equal(p.location.href, "/login");
  assert.equal(p.modal().open, true, "the dialog stays while the browser leaves");
});

test("fallbacks of calls whose request failed", async () => {
  const cases = [
    ["getPolicies", [], []],
    ["getInterfaces", [], []],
    ["getZvCoreStatus", [], { status: "error", message: "Ошибка получения статуса" }],
    ["dnsCheckAdd", [], { success: false, message: "HTTP 500" }],
    ["dnsCheckRemove", [], { success: false, message: "HTTP 500" }],
    ["getSystemInterfaces", [], { success: false, interfaces: [] }],
    ["refreshInterfaces", [], { success: false, message: "HTTP 500" }],
    ["getGeoFiles", [], null],
    ["getZvWebConfig", [], null],
    ["getBr0IP", [], null],
  ];
  for (const [name, args, want] of cases) {
    const p = page([response(500, {})]);
    same((await settle(p, p.window.APIClient[name](...args))).value, want, name);
  }
  const passedOn = ["loadConfig", "saveConfig", "getZvCoreConfig", "checkProxy", "getGeoTags"];
  for (const name of passedOn) {
    const p = page([response(500, {})]);
    assert.equal((await settle(p, p.window.APIClient[name]())).error.message, "HTTP 500", name);
  }
});

test("requests: method, body, and the headers that make the gate answer 401", async () => {
  const p = page([response(200, { success: true, ip: "192.168.1.1" })]);
  const api = p.window.APIClient;
  const calls = [
    [() => api.getPolicies(), "GET", "/policies", undefined],
    [() => api.saveConfig({ domainFile: "a", cidrFile: "" }), "POST", "/save", { domainFile: "a", cidrFile: "" }],
    [() => api.toggleZvCore(), "POST", "/zvcore-toggle", undefined],
    [() => api.dnsCheckAdd(), "POST", "/dns-check-add", undefined],
    [() => api.updateGeoFiles(["geoip.dat"]), "POST", "/geo-files", { files: ["geoip.dat"] }],
    [() => api.createProxyInterface("p", "vless://a@b:1"), "POST", "/proxy/create-interface", { name: "p", link: "vless://a@b:1" }],
    [() => api.createProxyInterface("p", ["vless://a@b:1"], "leastPing"), "POST", "/proxy/create-interface",
      { name: "p", links: ["vless://a@b:1"], strategy: "leastPing" }],
    [() => api.createProxyInterface("p", ["x", "y"]), "POST", "/proxy/create-interface", { name: "p", links: ["x", "y"] }],
    [() => api.createProxyInterface("p", ["x", "y"], "random", { subscriptions: ["https://s/t"], extraLinks: ["x"], servers: "picked" }),
      "POST", "/proxy/create-interface",
      { name: "p", links: ["x", "y"], strategy: "random", subscriptions: ["https://s/t"], extraLinks: ["x"], servers: "picked" }],
    [() => api.createProxyInterface("p", ["x"], undefined, { subscriptions: [] }), "POST", "/proxy/create-interface", { name: "p", links: ["x"] }],
    [() => api.refreshSubscription("p"), "POST", "/proxy/subscription-refresh", { name: "p", force: false }],
    [() => api.setSubscriptionSchedule("p", 6), "POST", "/proxy/subscription-schedule", { name: "p", hours: 6 }],
    [() => api.getProxyPing("Proxy0"), "POST", "/proxy/ping", { name: "Proxy0" }],
    [() => api.fetchSubscription("https://s.example/sub"), "POST", "/proxy/fetch-subscription", { url: "https://s.example/sub" }],
  ];
  for (const [call, method, url, body] of calls) {
    const before = p.requests.length;
    await settle(p, call(), 0);
    const r = p.requests[before];
    assert.equal(r.url, url);
    assert.equal(r.method, method);
    assert.equal(r.init.credentials, "same-origin");
    const headers = { "X-Requested-With": "XMLHttpRequest" };
    if (body !== undefined) headers["Content-Type"] = "application/json";
    same(r.headers, headers, url);
    same(r.body === undefined ? undefined : JSON.parse(r.body), body, url);
  }
  assert.equal(await api.getBr0IP(), "192.168.1.1");
});

test("toggles, creations and the geo update are sent once, without retries", async () => {
  const calls = [
    (api) => api.updateGeoFiles(["all"]),
    (api) => api.toggleZvCore(),
    (api) => api.startProxy(),
    (api) => api.stopProxy(),
    (api) => api.installProxy(),
    (api) => api.createProxyInterface("x", ["vless://a@b:1"]),
    (api) => api.deleteProxyInterface("x"),
    (api) => api.saveConfig({ domainFile: "a", cidrFile: "", baseRevision: 3 }),
  ];
  for (const call of calls) {
    const p = page([response(500, {})]);
    const out = await settle(p, call(p.window.APIClient));
    assert.ok(out.error ? out.error.message === "HTTP 500" : out.value.success === false, String(call));
    assert.equal(p.requests.length, 1, String(call));
    assert.equal(p.shown.length, 0, String(call));
  }
});

test("a save refused as a conflict (409) is an answer, given once, not a failure", async () => {
  const conflict = { success: false, conflict: true, message: "m", revision: 7 };
  const p = page([response(409, conflict)]);
  same(await p.window.APIClient.saveConfig({ domainFile: "a", cidrFile: "", baseRevision: 3 }), conflict);
  assert.equal(p.requests.length, 1);
  assert.equal(p.shown.length, 0);
});

test("the system-interfaces cache", async () => {
  let n = 0;
  const p = page([(url) => response(200, url === "/system-interfaces" ? { success: true, interfaces: [{ systemName: "nwg" + n++ }] } : { success: true, interfaces: [] })]);
  const api = p.window.APIClient;
  const first = await api.getSystemInterfaces();
  await p.clock.advance(299999);
  assert.equal(await api.getSystemInterfaces(), first, "served from the cache within 5 minutes");
  assert.equal(p.requests.length, 1);
  await p.clock.advance(1);
  assert.notEqual(await api.getSystemInterfaces(), first, "asked again after 5 minutes");
  await api.getSystemInterfaces(true);
  assert.equal(p.requests.length, 3, "a forced refresh asks");
  await api.refreshInterfaces();
  assert.deepEqual(p.requests.map((r) => r.url).slice(3), ["/refresh-interfaces"]);
  await api.getSystemInterfaces();
  assert.equal(p.requests.length, 4, "the refresh reply was cached");
});

test("a failed interface answer is not cached", async () => {
  const p = page([response(200, { success: false, interfaces: [] }), response(200, { success: true, interfaces: [] })]);
  const api = p.window.APIClient;
  same(await api.getSystemInterfaces(), { success: false, interfaces: [] });
  same(await api.getSystemInterfaces(), { success: true, interfaces: [] });
  await api.getSystemInterfaces();
  assert.equal(p.requests.length, 2);
});

test("addresses on the code host's web pages are rewritten to raw files", () => {
  const p = page([response(200, {})]);
  const rewrite = p.window.APIClient.rewriteExternalURL;
  const cases = [
    ["https://github.com/u/r/raw/refs/heads/main/list.txt", "https://raw.githubusercontent.com/u/r/main/list.txt"],
    ["https://github.com/u/r/raw/main/list.txt", "https://raw.githubusercontent.com/u/r/main/list.txt"],
    ["http://github.com/u/r/raw/main/a/raw/b.txt", "https://raw.githubusercontent.com/u/r/main/a/raw/b.txt"],
    ["https://raw.githubusercontent.com/u/r/main/raw/x", "https://raw.githubusercontent.com/u/r/main/raw/x"],
    ["https://api.github.com/repos/u/r/raw/x", "https://api.github.com/repos/u/r/raw/x"],
    ["https://example.com/raw/list.txt", "https://example.com/raw/list.txt"],
    ["https://notgithub.com/u/raw/x", "https://notgithub.com/u/raw/x"],
  ];
  for (const [input, want] of cases) assert.equal(rewrite(input), want, input);
});

test("fetchExternal: reply data, JSON decoding and failures", async () => {
  const cases = [
    { reply: { success: true, data: "a.com\nb.com" }, json: false, value: "a.com\nb.com" },
    { reply: { success: true, data: '{"tree":[]}' }, json: true, value: { tree: [] } },
    { reply: { success: false, error: "HTTP 404" }, json: false, error: "HTTP 404" },
    { reply: { success: false }, json: false, error: "Ошибка загрузки" },
  ];
  for (const c of cases) {
    const p = page([response(200, c.reply)]);
    const out = await settle(p, p.window.APIClient.fetchExternal("https://github.com/u/r/raw/main/l.txt", c.json), 0);
    if (c.error) assert.equal(out.error.message, c.error);
    else same(out.value, c.value);
    same(JSON.parse(p.requests[0].body), { url: "https://raw.githubusercontent.com/u/r/main/l.txt" });
    assert.equal(p.requests[0].url, "/fetch-proxy");
  }
});

test("iplist portals: names in words, sorted by group then name as the collator orders them", async () => {
  // [group, file name, its words]; listed out of order, with groups the collator holds equal
  // (the same accented letter composed and decomposed) and names equal apart from case.
  const cases = [
    ["news_portal", "lenta-ru", "Lenta Ru"],
    ["Anime", "b", "B"],
    ["anime", "a--b__c", "A B C"],
    ["anime", "-x-", "X"],
    ["caf\u00e9", "zeta", "Zeta"],
    ["cafe\u0301", "alpha", "Alpha"],
    ["cafe\u0301", "omega", "Omega"],
    ["caf\u00e9", "Beta", "Beta"],
    ["anime", "\u00dfa", "SSa"],
    ["10", "b", "B"],
    ["9", "a", "A"],
    ["anime", "A--b__c", "A B C"],
    ["anime", "a--b__c", "A B C"],
    ["caf\u00e9", "Omega", "Omega"],
  ];
  const tree = { tree: cases.map(([group, file], i) => ({ type: "blob", path: `config/${group}/${file}.json`, i })) };
  const p = page([response(200, { success: true, data: JSON.stringify(tree) })]);
  const portals = local(await p.window.APIClient.fetchIplistPortals());
  assert.equal(portals.length, cases.length);
  for (const portal of portals) {
    const row = cases.find(([group, file]) => group === portal.group && file === portal.site);
    assert.equal(portal.name, row[2], portal.site);
  }
  // One sort of all with the collator, ties in the listing's order.
  const compare = new Intl.Collator().compare;
  const expected = cases.map(([group, file], i) => ({ group, site: file, i }))
    .sort((a, b) => compare(a.group, b.group) || compare(cases[a.i][2], cases[b.i][2]) || a.i - b.i);
  same(portals.map((x) => [x.group, x.site]), expected.map((x) => [x.group, x.site]));
  assert.equal(portals.find((x) => x.group === "news_portal").category, "News Portal");
});

test("iplist portals and configurations", async () => {
  const tree = {
    tree: [
      { type: "blob", path: "config/news_portal/lenta-ru.json" },
      { type: "blob", path: "config/anime/shiki_me.json" },
      { type: "blob", path: "config/anime/anilib.json" },
      { type: "tree", path: "config/anime" },
      { type: "blob", path: "config/a/b/c.json" },
      { type: "blob", path: "README.md" },
    ],
  };
  const p = page([response(200, { success: true, data: JSON.stringify(tree) })]);
  same(await p.window.APIClient.fetchIplistPortals(), [
    { site: "anilib", name: "Anilib", category: "Anime", group: "anime" },
    { site: "shiki_me", name: "Shiki Me", category: "Anime", group: "anime" },
    { site: "lenta-ru", name: "Lenta Ru", category: "News Portal", group: "news_portal" },
  ]);
  const failing = page([response(200, { success: false, error: "HTTP 403" })]);
  await assert.rejects(failing.window.APIClient.fetchIplistPortals(), { message: "Не удалось загрузить список порталов: HTTP 403" });

  const conf = page([response(200, { success: true, data: JSON.stringify({ domains: ["a.ru"], cidr4: ["1.1.1.0/24"] }) })]);
  same(await conf.window.APIClient.fetchIplistConfig("news", "a"), { domains: ["a.ru"], cidr4: ["1.1.1.0/24"], cidr6: [], ip4: [], ip6: [] });
  const bad = page([response(200, { success: true, data: "not json" })]);
  await assert.rejects(bad.window.APIClient.fetchIplistConfig("news", "lenta"), (err) => {
    assert.match(err.message, /^Не удалось загрузить данные для lenta: /);
    return true;
  });
});

test("iplist portals: the listing read in the worker gives the same portals and failures", async () => {
  const { loadWorker } = require("./support/validators");
  const started = [];
  class Worker {
    constructor(url) {
      started.push(url);
      this.inner = loadWorker();
    }
    postMessage(message) {
      setImmediate(() => {
        this.inner.send(JSON.parse(JSON.stringify(message)));
        this.onmessage({ data: this.inner.posted.pop() });
      });
    }
    terminate() {}
  }
  const tree = { tree: [
    { type: "blob", path: "config/news_portal/lenta-ru.json" },
    { type: "tree", path: "config/anime" },
    { type: "blob", path: "config/anime/shiki_me.json" },
    { type: "blob", path: "README.md" },
  ] };
  const cases = [
    [JSON.stringify(tree), null],
    [JSON.stringify({ tree: [{ type: "blob" }] }), "Не удалось загрузить список порталов: неверный формат списка"],
    ["{", /^Не удалось загрузить список порталов: .*JSON/],
  ];
  for (const [data, failure] of cases) {
    const outcomes = [];
    for (const extra of [{}, { Worker }]) {
      const p = page([response(200, { success: true, data })], { extra });
      outcomes.push(await p.window.APIClient.fetchIplistPortals().then(local, (err) => err.message));
    }
    if (failure === null) {
      same(outcomes[0].map((x) => x.site), ["shiki_me", "lenta-ru"]);
      same(outcomes[1], outcomes[0]);
    }
    else for (const outcome of outcomes) assert.match(outcome, failure instanceof RegExp ? failure : new RegExp("^" + failure + "$"));
  }
  assert.deepEqual(started, Array(3).fill("/js/workers/validation-worker.js"));
});

test("iplist portals: a reply the browser keeps as a Blob goes to the worker as it is, or is read on the page when no worker starts", async () => {
  const { loadWorker } = require("./support/validators");
  const tree = { tree: [
    { type: "blob", path: "config/news_portal/lenta-ru.json" },
    { type: "blob", path: "config/anime/shiki_me.json" },
    { type: "tree", path: "config/anime" },
    { type: "blob", path: "config/news_portal/anilib.json" },
    { type: "blob", path: "config/anime/anilib.json" },
  ] };
  const sorted = [
    { site: "anilib", name: "Anilib", category: "Anime", group: "anime" },
    { site: "shiki_me", name: "Shiki Me", category: "Anime", group: "anime" },
    { site: "anilib", name: "Anilib", category: "News Portal", group: "news_portal" },
    { site: "lenta-ru", name: "Lenta Ru", category: "News Portal", group: "news_portal" },
  ];
  const sent = [];
  // A browser's worker: the Blob crosses as it is, the answer as a structured clone (typed
  // arrays stay typed); FileReaderSync reads the Blob the worker was given.
  class Worker {
    constructor() { this.inner = loadWorker(); }
    postMessage(message) {
      const blob = message.data.reply;
      sent.push(blob);
      blob.text().then((text) => {
        this.inner.context.FileReaderSync = class { readAsText(b) { assert.ok(b === blob); return text; } };
        this.inner.send(message);
        this.onmessage({ data: structuredClone(this.inner.posted.pop()) });
      });
    }
    terminate() {}
  }
  class FailingWorker {
    postMessage() { setImmediate(() => this.onerror({ preventDefault() {} })); }
    terminate() {}
  }
  const asBlob = (reply) => {
    const text = JSON.stringify(reply);
    const r = response(200, null, { text });
    r.blob = async () => new Blob([text]);
    return r;
  };
  const cases = [
    [{ success: true, data: JSON.stringify(tree) }, sorted],
    [{ success: false, error: "HTTP 502" }, "Не удалось загрузить список порталов: HTTP 502"],
    [{ success: true, data: JSON.stringify({ tree: [{ type: "blob" }] }) }, "Не удалось загрузить список порталов: неверный формат списка"],
  ];
  for (const [reply, want] of cases) {
    for (const WorkerKind of [Worker, FailingWorker]) {
      const p = page([asBlob(reply)], { extra: { Worker: WorkerKind } });
      const out = await p.window.APIClient.fetchIplistPortals().then(local, (err) => err.message);
      same(out, want, WorkerKind.name + " " + JSON.stringify(reply));
    }
  }
  assert.equal(sent.length, cases.length);
  assert.ok(sent.every((b) => b instanceof Blob), "the reply's body, not its text");
});

test("keep-alive", async (t) => {
  const cases = [
    { name: "alive pings keep the failure count at zero", replies: [netError(), response(200, {}), netError(), response(200, {})], ticks: 4, dialog: null },
    { name: "two network failures in a row mean the server is gone", replies: [netError()], ticks: 2, dialog: "Сервер недоступен", warned: true },
    { name: "a 401 is the session dialog", replies: [response(401, {})], ticks: 1, dialog: "Сессия истекла" },
    { name: "other statuses change nothing", replies: [netError(), response(500, {}), response(302, {}), netError()], ticks: 4, dialog: "Сервер недоступен", warned: true },
    { name: "a ping that hangs is aborted after 5 s and counts", replies: [(url, init) => new Promise((_, reject) => init.signal.addEventListener("abort", () => reject(new Error("aborted"))))], ticks: 2, dialog: "Сервер недоступен", warned: true },
  ];
  for (const c of cases) {
    await t.test(c.name, async () => {
      const p = page(c.replies);
      p.fire("load");
      await p.clock.advance(19999);
      assert.equal(p.requests.length, 0, "first ping after 20 s");
      await p.clock.advance(1 + 20000 * (c.ticks - 1) + 5000);
      assert.equal(p.requests.length, c.ticks);
      for (const r of p.requests) {
        assert.equal(r.url, "/ping");
        assert.equal(r.headers["X-Requested-With"], "XMLHttpRequest");
      }
      const m = p.modal();
      assert.equal(m.open ? m.title : null, c.dialog);
      assert.equal(p.logs.warn.some((w) => w[0] === "Сервер не отвечает на проверку сессии"), !!c.warned);
      if (c.dialog) {
        await p.clock.advance(60000);
        assert.equal(p.requests.length, c.ticks, "the keep-alive stopped");
      }
    });
  }
});

test("no keep-alive on the login page", async () => {
  const p = page([response(200, {})]);
  p.location.pathname = "/login";
  p.fire("load");
  await p.clock.advance(60000);
  assert.equal(p.requests.length, 0);
});

test("page-wide failures naming 401 or Unauthorized end the session", async (t) => {
  const cases = [
    ["error", { message: "Uncaught Error: HTTP 401" }, true],
    ["error", { message: "Script error." }, false],
    ["unhandledrejection", { reason: new Error("Unauthorized") }, true],
    ["unhandledrejection", { reason: "request Unauthorized by gate" }, true],
    ["unhandledrejection", { reason: new Error("HTTP 500") }, false],
    ["unhandledrejection", { reason: new Error("Unauthorized"), defaultPrevented: true }, false],
  ];
  for (const [type, props, expired] of cases) {
    await t.test(`${type} ${props.message || props.reason}`, async () => {
      const p = page([response(200, {})]);
      p.fire("load");
      p.fire(type, props);
      assert.equal(p.modal().open, expired);
      if (expired) assert.equal(p.modal().title, "Сессия истекла");
    });
  }
});

test("attempts stop as soon as a dialog was shown elsewhere", async () => {
  const p = page([response(500, {})]);
  const api = p.window.APIClient;
  const call = api.loadConfig();
  await p.clock.advance(10);
  api.SessionManager.showSessionExpired();
  const out = await settle(p, call);
  same(out.value, null);
  assert.equal(p.requests.length, 1);
});

test("back-off grows and is capped", () => {
  const api = page([response(200, {})]).window.APIClient;
  same([0, 1, 2, 3, 10].map((n) => api.backoff(n)), [1000, 2000, 4000, 5000, 5000]);
  assert.equal(typeof flush, "function");
});

// The login page's inline script, run in a vm context against a small fake DOM.
"use strict";

const test = require("node:test");
const assert = require("node:assert/strict");
const fs = require("node:fs");
const path = require("node:path");
const vm = require("node:vm");

const PAGE = fs.readFileSync(path.join(__dirname, "../../public/login.html"), "utf8");

function inlineScript(html) {
  const scripts = [...html.matchAll(/<script\b([^>]*)>([\s\S]*?)<\/script>/g)];
  assert.equal(scripts.length, 1, "the page has exactly one script");
  assert.doesNotMatch(scripts[0][1], /\bsrc=/, "the script is inline");
  return scripts[0][2];
}
const SCRIPT = inlineScript(PAGE);

class FakeElement {
  constructor(props = {}) {
    Object.assign(this, { value: "", type: "text", className: "", textContent: "", disabled: false }, props);
    this.listeners = {};
    this.attributes = {};
    const classes = new Set();
    this.classList = {
      add: (c) => classes.add(c),
      remove: (c) => classes.delete(c),
      contains: (c) => classes.has(c),
      toggle: (c, force) => {
        const on = force === undefined ? !classes.has(c) : force;
        if (on) classes.add(c);
        else classes.delete(c);
        return on;
      },
    };
  }
  addEventListener(type, fn) {
    (this.listeners[type] ||= []).push(fn);
  }
  setAttribute(name, value) {
    this.attributes[name] = String(value);
  }
  getAttribute(name) {
    return this.attributes[name] ?? null;
  }
  fire(type, event = {}) {
    return Promise.all((this.listeners[type] || []).map((fn) => fn(event)));
  }
}

// reply: {status, body} | {status, invalidJson: true} | {networkError: Error}
function loadPage({ reply = { status: 200, body: { success: true } } } = {}) {
  const el = {
    "login-form": new FakeElement(),
    login: new FakeElement(),
    password: new FakeElement({ type: "password" }),
    "toggle-password": new FakeElement(),
    submit: new FakeElement(),
    message: new FakeElement(),
  };
  const labels = { 'label[for="login"]': new FakeElement(), 'label[for="password"]': new FakeElement() };
  const requests = [];
  const timers = [];
  const errors = [];
  const location = { href: "http://192.168.1.1:2000/login" };
  const context = {
    document: {
      getElementById: (id) => el[id] ?? null,
      querySelector: (selector) => labels[selector] ?? null,
    },
    location,
    console: { error: (...args) => errors.push(args), log() {}, warn() {} },
    setTimeout: (fn, ms) => timers.push({ fn, ms }),
    fetch: async (url, init) => {
      // What the page shows while the request is in flight.
      requests.push({ url, init, message: el.message.className + "|" + el.message.textContent, busy: el.submit.disabled });
      if (reply.networkError) throw reply.networkError;
      const status = reply.status;
      return {
        status,
        ok: status >= 200 && status < 300,
        json: async () => {
          if (reply.invalidJson) throw new SyntaxError("Unexpected token < in JSON");
          return JSON.parse(JSON.stringify(reply.body));
        },
      };
    },
  };
  vm.createContext(context);
  vm.runInContext(SCRIPT, context, { filename: "login.html<script>" });

  return {
    el,
    labels,
    requests,
    timers,
    errors,
    location,
    async submit(login, password) {
      el.login.value = login;
      el.password.value = password;
      let prevented = false;
      await el["login-form"].fire("submit", { preventDefault: () => (prevented = true) });
      assert.ok(prevented, "the browser's own submission is suppressed");
    },
    message: () => ({ className: el.message.className, text: el.message.textContent }),
  };
}

test("fields are checked and the credentials encoded before sending", async (t) => {
  const cases = [
    { name: "blank login is refused", login: "   ", password: "secret", body: null },
    { name: "empty password is refused", login: "admin", password: "", body: null },
    { name: "login is trimmed", login: "  admin\t", password: "secret", body: "login=admin&password=secret" },
    { name: "blank-only password is sent as typed", login: "admin", password: "   ", body: "login=admin&password=%20%20%20" },
    {
      name: "& = + % in the password survive",
      login: "admin",
      password: "a&b=c+d%e",
      body: "login=admin&password=a%26b%3Dc%2Bd%25e",
    },
    {
      name: "non-Latin login is percent-encoded as UTF-8",
      login: "админ",
      password: "x y",
      body: "login=%D0%B0%D0%B4%D0%BC%D0%B8%D0%BD&password=x%20y",
    },
  ];
  for (const c of cases) {
    await t.test(c.name, async () => {
      const page = loadPage();
      await page.submit(c.login, c.password);
      if (c.body === null) {
        assert.equal(page.requests.length, 0, "no request");
        assert.deepEqual(page.message(), { className: "error-message", text: "Логин и пароль обязательны" });
        return;
      }
      assert.equal(page.requests.length, 1);
      const { url, init } = page.requests[0];
      assert.equal(url, "/login");
      assert.equal(init.method, "POST");
      assert.deepEqual({ ...init.headers }, { "Content-Type": "application/x-www-form-urlencoded" });
      assert.equal(init.body, c.body);
      assert.equal(new URLSearchParams(init.body).get("password"), c.password, "the server decodes what was typed");
    });
  }
});

test("the reply decides the message and whether the page moves on", async (t) => {
  const networkError = new TypeError("Failed to fetch");
  const cases = [
    {
      name: "server error text is shown",
      reply: { status: 401, body: { success: false, error: "Неверный логин или пароль" } },
      message: { className: "error-message", text: "Неверный логин или пароль" },
    },
    {
      name: "failure without an error text",
      reply: { status: 200, body: { success: false } },
      message: { className: "error-message", text: "Ошибка авторизации" },
    },
    {
      name: "success flag outside 2xx is a failure",
      reply: { status: 500, body: { success: true } },
      message: { className: "error-message", text: "Ошибка авторизации" },
    },
    {
      name: "JSON null reply",
      reply: { status: 200, body: null },
      message: { className: "error-message", text: "Ошибка авторизации" },
    },
    {
      name: "network failure",
      reply: { networkError },
      message: { className: "error-message", text: "Ошибка при отправке запроса" },
      logged: networkError,
    },
    {
      name: "reply that is not JSON",
      reply: { status: 502, invalidJson: true },
      message: { className: "error-message", text: "Ошибка при отправке запроса" },
      logged: SyntaxError,
    },
  ];
  for (const c of cases) {
    await t.test(c.name, async () => {
      const page = loadPage({ reply: c.reply });
      await page.submit("admin", "secret");
      assert.deepEqual(page.requests.map((r) => [r.message, r.busy]), [["loading-message|Проверка данных...", true]]);
      assert.deepEqual(page.message(), c.message);
      assert.equal(page.timers.length, 0, "no redirect is scheduled");
      assert.equal(page.location.href, "http://192.168.1.1:2000/login");
      assert.equal(page.el.submit.disabled, false, "the form can be sent again");
      assert.equal(page.el.password.value, "secret", "the fields are left as typed");
      if (c.logged === undefined) {
        assert.equal(page.errors.length, 0);
      } else {
        assert.equal(page.errors.length, 1);
        assert.equal(page.errors[0][0], "Login error:");
        if (c.logged instanceof Error) assert.equal(page.errors[0][1], c.logged);
        else assert.equal(page.errors[0][1].name, c.logged.name);
      }
    });
  }
});

test("success shows the message and opens the main page 1.5 s later", async () => {
  const page = loadPage({ reply: { status: 200, body: { success: true } } });
  await page.submit("admin", "secret");
  assert.deepEqual(page.message(), { className: "success-message", text: "Успешная авторизация!" });
  assert.deepEqual(page.timers.map((t) => t.ms), [1500]);
  assert.equal(page.location.href, "http://192.168.1.1:2000/login", "not before the delay");
  page.timers[0].fn();
  assert.equal(page.location.href, "/");
});

test("a new submit clears the previous outcome first", async () => {
  const page = loadPage({ reply: { status: 401, body: { success: false, error: "Неверный логин или пароль" } } });
  await page.submit("admin", "wrong");
  await page.submit("admin", "again");
  assert.deepEqual(page.requests.map((r) => r.message), [
    "loading-message|Проверка данных...",
    "loading-message|Проверка данных...",
  ]);
});

test("labels show only while their field is empty", async () => {
  const page = loadPage();
  const login = page.el.login;
  const label = page.labels['label[for="login"]'];
  const steps = [
    { event: null, value: "", hidden: false },
    { event: "input", value: "a", hidden: true },
    { event: "input", value: "", hidden: false },
    { event: "blur", value: "", hidden: false },
    // Autofill may put text in without an input event; focusing then hides the label.
    { event: "focus", value: "admin", hidden: true },
    { event: "blur", value: "", hidden: false },
  ];
  for (const step of steps) {
    login.value = step.value;
    if (step.event) await login.fire(step.event);
    assert.equal(label.classList.contains("hidden"), step.hidden, `${step.event} with "${step.value}"`);
  }
});

test("the eye icon switches the password between hidden and visible", async () => {
  const page = loadPage();
  const toggle = page.el["toggle-password"];
  const types = [];
  for (let i = 0; i < 3; i++) {
    await toggle.fire("click");
    types.push(page.el.password.type);
  }
  assert.deepEqual(types, ["text", "password", "text"]);
  assert.equal(toggle.getAttribute("aria-pressed"), "true");
});

test("page texts and assets", () => {
  const texts = [
    "<title>Авторизация - Zelvora Core</title>",
    'Zelvora <span class="title-accent">Core</span>',
    '<label for="login">Логин</label>',
    '<label for="password">Пароль</label>',
    ">Войти</button>",
    'href="/assets/sprite/favicon.ico"',
    'src="/assets/sprite/hide-password.svg"',
    'url("/assets/fonts/TiltNeon.woff2")',
    'autocomplete="username"',
    'autocomplete="current-password"',
  ];
  for (const text of texts) assert.ok(PAGE.includes(text), text);
  // Without a session only /assets/ is reachable: no scripts or styles from elsewhere.
  const urls = [...PAGE.matchAll(/(?:href|src)="([^"]+)"|url\("([^"]+)"\)/g)].map((m) => m[1] ?? m[2]);
  assert.ok(urls.length > 0);
  for (const url of urls) assert.match(url, /^\/assets\//, url);
});

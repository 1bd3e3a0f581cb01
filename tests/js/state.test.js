// The page-state store: paths, notifications, batching, interceptors, derived values, snapshots.
"use strict";

const test = require("node:test");
const assert = require("node:assert/strict");
const { loadPage, flush, local } = require("./support/page");

const same = (actual, expected, message) => assert.deepEqual(local(actual), local(expected), message);

function store() {
  return loadPage({ scripts: ["state"] }).window.StateManager;
}

function recorder(s, ...paths) {
  const calls = [];
  for (const p of paths) s.subscribe(p, (value, old) => calls.push([p, value, old]));
  return calls;
}

test("initial tree", () => {
  const s = store();
  const cases = [
    ["policies", []],
    ["activePolicy", null],
    ["interfaces", []],
    ["systemInterfaces", []],
    ["policyInterfaces", {}],
    ["data.domains", {}],
    ["data.cidrs", {}],
    ["snapshots.policies", null],
    ["settings.disableChecks", false],
    ["settings.cidrEnabled", true],
    ["settings.directRouteEnabled", true],
    ["zvcore.status", "unknown"],
    ["ui.currentContent", "dashboard-content"],
  ];
  for (const [p, want] of cases) same(s.get(p), want, p);
  assert.equal(s.get("missing.deeper.path"), undefined);
  assert.equal(s.get("zvcore.status.length.x"), undefined, "a step into a text gives nothing");
  assert.equal(s.get(), s.get(""), "no path gives the whole tree");
});

test("set creates missing intermediate objects", () => {
  const s = store();
  assert.equal(s.set("a.b.c", 5), true);
  assert.equal(s.get("a.b.c"), 5);
  same(s.get("a"), { b: { c: 5 } });
  s.set("zvcore.status.deep", 1);  // a plain value in the way is replaced by an object
  same(s.get("zvcore.status"), { deep: 1 });
});

test("notifications: exact path with new and old, ancestors with their current value", () => {
  const s = store();
  const calls = recorder(s, "data.domains", "data", "data.cidrs", "settings");
  const domains = { p: [1] };
  s.set("data.domains", domains);
  same(calls, [
    ["data.domains", domains, {}],
    ["data", s.get("data"), s.get("data")],
  ]);
});

test("setting the value already held notifies nobody", () => {
  const s = store();
  const list = [];
  s.set("policies", list);
  const calls = recorder(s, "policies", "settings.cidrEnabled", "settings", "x");
  s.set("policies", list);
  s.set("settings.cidrEnabled", true);
  s.set("x", NaN);
  s.set("x", NaN);
  same(calls.map((c) => c[0]), ["x"], "only the first NaN is a change");
});

test("unsubscribe stops the listener; a throwing listener does not stop the others", () => {
  const s = store();
  const seen = [];
  const off = s.subscribe("k", (v) => seen.push(["a", v]));
  s.subscribe("k", () => {
    throw new Error("boom");
  });
  s.subscribe("k", (v) => seen.push(["b", v]));
  s.set("k", 1);
  off();
  s.set("k", 2);
  same(seen, [["a", 1], ["b", 1], ["b", 2]]);
});

test("batch: one notification per path with the first old and the last new value", () => {
  const s = store();
  s.set("n", 0);
  const calls = recorder(s, "n", "m", "grp");
  s.batch(() => {
    s.set("n", 1);
    s.set("n", 2);
    s.set("n", 3);
    s.set("grp.a", 1);
    s.set("grp.b", 1);
    assert.equal(s.get("n"), 3, "values are stored at once");
    assert.equal(calls.length, 0, "nothing is delivered inside the batch");
  });
  same(calls, [
    ["n", 3, 0],
    ["grp", { a: 1, b: 1 }, { a: 1, b: 1 }],
  ]);
});

test("the batch flag delays notifications to the end of the turn", async () => {
  const s = store();
  const calls = recorder(s, "q");
  s.set("q", 1, true);
  s.set("q", 2, true);
  same(calls, []);
  await flush();
  same(calls, [["q", 2, undefined]]);
});

test("an interceptor can veto; removing it lets sets through again", () => {
  const s = store();
  const calls = recorder(s, "locked", "free");
  const seen = [];
  const remove = s.addMiddleware((p, value, old) => {
    seen.push([p, value, old]);
    return p === "locked" ? false : undefined;
  });
  assert.equal(s.set("locked", 1), false);
  s.set("free", 1);
  assert.equal(s.get("locked"), undefined);
  same(calls.map((c) => c[0]), ["free"]);
  same(seen, [["locked", 1, undefined], ["free", 1, undefined]]);
  remove();
  s.set("locked", 2);
  assert.equal(s.get("locked"), 2);
});

test("derived values recompute on their dependencies and notify only on a new result", () => {
  const s = store();
  let runs = 0;
  s.computed("count", ["policies"], (st) => {
    runs++;
    return st.get("policies").length;
  });
  const seen = [];
  s.subscribeComputed("count", (v, old) => seen.push([v, old]));
  s.subscribe("$computed:count", (v) => seen.push(["store", v]));
  assert.equal(s.getComputed("count"), 0);
  assert.equal(s.get("$computed:count"), 0);
  s.set("policies", ["a"]);
  s.set("policies", ["b"]);  // same count: recomputed, nobody told
  s.set("activePolicy", "b");  // not a dependency
  assert.equal(runs, 3);
  same(seen, [[1, 0], ["store", 1]]);
});

test("a lazy derived value is worked out when read after a change, its listeners told then", () => {
  const s = store();
  let runs = 0;
  s.computed("count", ["policies"], (st) => {
    runs++;
    return st.get("policies").length;
  }, { lazy: true });
  const seen = [];
  s.subscribeComputed("count", (v, old) => seen.push([v, old]));
  s.set("policies", ["a"]);
  s.set("policies", ["a", "b"]);
  s.batch(() => s.set("policies", ["a", "b", "c"]));
  assert.equal(runs, 1, "only the first value so far");
  assert.equal(s.getComputed("count"), 3);
  assert.equal(s.get("$computed:count"), 3);
  assert.equal(runs, 2);
  same(seen, [[3, 0]]);
  s.set("activePolicy", "a");  // not a dependency
  assert.equal(s.getComputed("count"), 3);
  assert.equal(runs, 2);
});

test("snapshots and unsaved changes", () => {
  const s = store();
  assert.equal(s.hasChanges(), false, "no snapshot yet");
  s.set("policies", ["VPN", "nwg0"]);
  s.set("data.domains", { VPN: [{ items: "a.com", active: true, description: "" }] });
  s.set("data.cidrs", { VPN: [{ cidrs: ["1.2.3.0/24"], active: true }] });
  assert.equal(s.hasChanges(), false, "still no snapshot");
  s.createSnapshot();
  assert.equal(s.hasChanges(), false);

  const edits = [
    ["a policy name", () => s.set("policies", ["VPN", "nwg1"])],
    ["a domain entry", () => s.update("data.domains", (d) => ({ ...d, VPN: [{ items: "b.com", active: true, description: "" }] }))],
    ["an address range", () => s.update("data.cidrs", (c) => ({ VPN: [{ cidrs: ["1.2.4.0/24"], active: true }] }))],
    ["an in-place edit", () => s.get("data.domains").VPN.push({ items: "c.com", active: false, description: "" })],
  ];
  for (const [name, edit] of edits) {
    edit();
    assert.equal(s.hasChanges(), true, name);
    s.restoreSnapshot();
    assert.equal(s.hasChanges(), false, name + " restored");
  }
  // The snapshot is a copy: editing the restored state does not reach it.
  s.get("data.domains").VPN[0].items = "changed.com";
  assert.equal(s.get("snapshots.domains").VPN[0].items, "a.com");
});

test("unsaved changes follow the lists' JSON text, whatever the values hold", () => {
  const s = store();
  const long = "a.com," + "x".repeat(100000);
  const date = new Date(0);
  // [case, lists, snapshot, changed]: the lists go into data.domains, the snapshot's copy beside them.
  const cases = [
    ["equal copies", { VPN: [{ domains: long, active: true }] }, { VPN: [{ domains: long.slice(0), active: true }] }, false],
    ["a long text differing at its end", { VPN: [{ domains: long + "y" }] }, { VPN: [{ domains: long + "z" }] }, true],
    ["targets in another order", { A: [], B: [] }, { B: [], A: [] }, true],
    ["fields in another order", { A: [{ active: true, domains: "" }] }, { A: [{ domains: "", active: true }] }, true],
    ["one more entry", { A: [{ domains: "a" }, { domains: "b" }] }, { A: [{ domains: "a" }] }, true],
    ["a text against a number", { A: ["1"] }, { A: [1] }, true],
    ["true against false", { A: [{ active: true }] }, { A: [{ active: false }] }, true],
    ["an undefined field against none", { A: [{ domains: "a", description: undefined }] }, { A: [{ domains: "a" }] }, false],
    ["an undefined field against another value", { A: [{ d: undefined }] }, { A: [{ d: null }] }, true],
    ["NaN and Infinity against null", { A: [NaN, Infinity] }, { A: [null, null] }, false],
    ["a hole against null", { A: [, "a"] }, { A: [null, "a"] }, false],  // eslint-disable-line no-sparse-arrays
    ["minus zero against zero", { A: [-0] }, { A: [0] }, false],
    ["a date against its text", { A: [date] }, { A: [date.toJSON()] }, false],
    ["a date against another text", { A: [date] }, { A: ["1970"] }, true],
    ["a value with its own JSON form", { A: [{ toJSON: () => "x" }] }, { A: ["x"] }, false],
    ["a map against an empty object", { A: [new Map([["k", 1]])] }, { A: [{}] }, false],
  ];
  for (const [name, lists, snapshot, changed] of cases) {
    assert.equal(JSON.stringify(lists) !== JSON.stringify(snapshot), changed, name + ": the case itself");
    s.batch(() => {
      s.set("policies", ["A"]);
      s.set("data.domains", lists);
      s.set("data.cidrs", {});
      s.set("snapshots.policies", ["A"]);
      s.set("snapshots.domains", snapshot);
      s.set("snapshots.cidrs", {});
    });
    assert.equal(s.hasChanges(), changed, name);
  }
});

test("snapshots keep every target name, __proto__ included", () => {
  const s = store();
  // Built as the list parser builds them: own keys, whatever the name.
  const own = (entries) => Object.defineProperties({}, Object.fromEntries(entries.map(([k, v]) =>
    [k, { value: v, writable: true, enumerable: true, configurable: true }])));
  const domains = own([["__proto__", [{ items: "a.com", active: true, description: "" }]], ["constructor", []], ["VPN", []]]);
  s.set("policies", ["__proto__", "constructor", "VPN"]);
  s.set("data.domains", domains);
  s.set("data.cidrs", own([["__proto__", [{ cidrs: ["1.2.3.0/24"], active: true }]]]));
  s.createSnapshot();
  for (const path of ["snapshots.domains", "snapshots.cidrs"]) {
    const copy = s.get(path);
    assert.equal(Object.getPrototypeOf(copy).constructor.name, "Object", path + ": the prototype is untouched");
    assert.ok(Object.prototype.hasOwnProperty.call(copy, "__proto__"), path);
  }
  same(Object.keys(s.get("snapshots.domains")), ["__proto__", "constructor", "VPN"]);
  assert.equal(s.hasChanges(), false);
  s.set("data.domains", own([["constructor", []], ["VPN", []]]));
  assert.equal(s.hasChanges(), true, "dropping the target is a change");
  s.restoreSnapshot();
  same(s.get("data.domains")["__proto__"], [{ items: "a.com", active: true, description: "" }]);

  s.setSystemInterfaces([{ systemName: "__proto__", interfaceName: "Odd0" }]);
  assert.equal(s.getPolicyType("__proto__"), "interface");
  assert.equal(s.getPolicyType("VPN"), "policy");
});

test("getPolicyType, interface map and history", () => {
  const s = store();
  s.setSystemInterfaces([
    { systemName: "nwg0", interfaceName: "Wireguard0", description: "WG Home" },
    { systemName: "ppp0", interfaceName: "PPPoE0" },
  ]);
  assert.equal(s.getPolicyType("nwg0"), "interface");
  assert.equal(s.getPolicyType("VPN"), "policy");
  assert.equal(s.getPolicyType("toString"), "policy", "inherited names are not interfaces");
  assert.equal(s.getInterfaceInfo("ppp0").interfaceName, "PPPoE0");
  assert.equal(s.getAllInterfaces().length, 2);

  s.enableDebug(true);
  for (let i = 0; i < 60; i++) s.set("counter", i);
  const history = s.getHistory();
  assert.equal(history.length, 50);
  same([history[0].value, history[0].oldValue, history[49].value], [10, 9, 59]);
  s.clearHistory();
  assert.equal(s.getHistory().length, 0);
});

test("getState is a deep copy; reset forgets listeners but keeps values", () => {
  const s = store();
  s.set("data.domains", { a: [{ items: "x.com" }] });
  const copy = s.getState();
  copy.data.domains.a[0].items = "y.com";
  assert.equal(s.get("data.domains").a[0].items, "x.com");
  const calls = recorder(s, "policies");
  s.computed("c", ["policies"], () => 1);
  s.reset();
  s.set("policies", ["z"]);
  same(calls, []);
  assert.equal(s.getComputed("c"), undefined);
  same(s.get("policies"), ["z"]);
});

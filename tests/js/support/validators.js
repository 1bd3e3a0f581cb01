// The validator scripts on top of the minimal page window, in the page's script order.
"use strict";

const fs = require("node:fs");
const path = require("node:path");
const vm = require("node:vm");
const { loadPage } = require("./page");

const PUBLIC = path.join(__dirname, "../../../public");
const VALIDATORS = ["domain-validator", "cidr-validator", "validation-cache", "validation-ui", "data-validator"];
const WIDGETS = ["json-editor", "state", "api", "constants", "modal", "toast", "ui-bindings", "performance", "dom-helpers", "ui-helpers"];

function run(context, file) {
  vm.runInContext(fs.readFileSync(path.join(PUBLIC, file), "utf8"), context, { filename: file });
}

// withShell: the page shell and its save result dialog too, the other section modules as stand-ins.
function loadValidators({ withShell = false, disableChecks = false, ...options } = {}) {
  const scripts = [...WIDGETS, ...VALIDATORS, ...(withShell ? ["history-manager", "app"] : [])];
  const p = loadPage({ scripts, standIns: withShell, ...options });
  p.window.StateManager.set("settings.disableChecks", disableChecks);
  p.V = {
    utils: p.window.ValidationUtils,
    domains: p.window.DomainValidator,
    cidrs: p.window.CIDRValidator,
    cache: p.window.ValidationCache,
    ui: p.window.ValidationUI,
    data: p.window.DataValidator,
  };
  return p;
}

// The worker script in a context of its own; importScripts runs the page's files it names.
function loadWorker() {
  const posted = [];
  const context = { postMessage: (m) => posted.push(m) };
  context.self = context;
  context.importScripts = (...files) => {
    for (const f of files) run(context, path.posix.join("js/workers", f));
  };
  vm.createContext(context);
  run(context, "js/workers/validation-worker.js");
  return { context, posted, send: (message) => context.onmessage({ data: message }) };
}

module.exports = { loadValidators, loadWorker };

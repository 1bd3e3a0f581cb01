// The main page in a vm window with the policies section's scripts loaded on top of the shell's
// widgets (tests/js/support/page.js), and the validators too when they are present.
"use strict";

const fs = require("node:fs");
const path = require("node:path");
const vm = require("node:vm");
const { loadPage, response, local } = require("./page");

const PUBLIC = path.join(__dirname, "../../../public");
const VALIDATORS = ["domain-validator", "cidr-validator", "validation-cache", "validation-ui", "data-validator"]
  .map((name) => `js/shared/validators/${name}.js`);
const SECTION = ["policy-manager", "interface-manager", "domain-manager", "picker-base"]
  .map((name) => `js/modules/dashboard/${name}.js`);

function run(p, file) {
  vm.runInContext(fs.readFileSync(path.join(PUBLIC, file), "utf8"), p.window, { filename: file });
}

// withValidators: true loads the validator scripts that exist; false leaves them out.
function loadDashboard({ withValidators = false, routes, cookie, extra, app = false } = {}) {
  const scripts = ["state", "api", "constants", "modal", "toast", "bindings", "performance", "dom", "ui", "descriptions"];
  const p = loadPage({ scripts, routes, cookie, extra });
  if (withValidators) for (const file of VALIDATORS) if (fs.existsSync(path.join(PUBLIC, file))) run(p, file);
  for (const file of SECTION) if (fs.existsSync(path.join(PUBLIC, file))) run(p, file);
  if (app) run(p, "js/core/app.js");
  return p;
}

function validatorsPresent() {
  return VALIDATORS.every((file) => fs.existsSync(path.join(PUBLIC, file)));
}

module.exports = { loadDashboard, validatorsPresent, response, local };

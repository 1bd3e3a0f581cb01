// The main page in a vm window with the policies section's scripts loaded on top of the shell's
// widgets (tests/js/support/page.js), and the shell too when asked. Without the validators,
// stand-ins take their place and the checks are switched off, as the section then counts them.
"use strict";

const { loadPage, response, local } = require("./page");

const WIDGETS = ["json-editor", "state", "api", "constants", "modal", "toast", "ui-bindings", "performance", "dom-helpers", "ui-helpers", "descriptions"];
const VALIDATORS = ["domain-validator", "cidr-validator", "validation-cache", "validation-ui", "data-validator"];
const SECTION = ["policy-manager", "interface-manager", "domain-manager", "picker-base"];

function loadDashboard({ withValidators = false, routes, cookie = "", extra, app = false } = {}) {
  const scripts = [...WIDGETS, ...(withValidators ? VALIDATORS : []), ...SECTION, ...(app ? ["app"] : [])];
  if (!withValidators) cookie = ["disableChecks=true", cookie].filter(Boolean).join("; ");
  const p = loadPage({ scripts, routes, cookie, extra, standIns: true });
  if (!withValidators) p.window.StateManager.set("settings.disableChecks", true);
  return p;
}

module.exports = { loadDashboard, response, local };

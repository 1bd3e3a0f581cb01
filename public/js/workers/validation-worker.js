// Validation off the page's main thread: {id, type, data} in, {id, result} or {id, error} out.
// The rules come from the page's own validator scripts; this worker has no page state, so
// checks are never switched off here and nothing is cached.
(function (self) {
"use strict";

if (typeof self.importScripts === "function" && !self.ValidationUtils) {
  // The validators name the page's state, cache and dialogs they use, and the API client
  // (here for the iplist listing) its dialogs; here they go without.
  self.pageScript = function () {};
  self.importScripts("../shared/validators/domain-validator.js", "../shared/validators/cidr-validator.js", "../core/api.js");
}

function list(value) { return Array.isArray(value) ? value : []; }
function lastTwoLabels(name) { return String(name).split(".").slice(-2).join("."); }

function findDomainConflicts(policies) {
  var rooted = policies.map(function (p) {
    var byRoot = new Map();
    list(p && p.domains).forEach(function (d) {
      var r = lastTwoLabels(d);
      if (!byRoot.has(r)) byRoot.set(r, []);
      byRoot.get(r).push(d);
    });
    return { name: p && p.name, byRoot: byRoot };
  });
  var out = [];
  for (var i = 0; i < rooted.length; i++) {
    for (var j = i + 1; j < rooted.length; j++) {
      rooted[i].byRoot.forEach(function (domains1, r) {
        var domains2 = rooted[j].byRoot.get(r);
        if (domains2) out.push({ root: r, policy1: rooted[i].name, policy2: rooted[j].name, domains1: domains1, domains2: domains2 });
      });
    }
  }
  return out;
}

function findCIDRConflicts(policies) {
  var v = self.CIDRValidator;
  var sides = policies.map(function (p) {
    return { name: p && p.name, cidrs: list(p && p.cidrs).filter(function (c) { return v.isIPv4CIDR(c); }) };
  });
  var out = [];
  for (var i = 0; i < sides.length; i++) {
    for (var j = i + 1; j < sides.length; j++) {
      sides[i].cidrs.forEach(function (a) {
        sides[j].cidrs.forEach(function (b) {
          if (a === b || v.checkInclusion(a, b) || v.checkInclusion(b, a)) {
            out.push({ policy1: sides[i].name, policy2: sides[j].name, cidr1: a, cidr2: b });
          }
        });
      });
    }
  }
  return out;
}

var TASKS = {
  validateDomains: function (data) {
    return list(data.domains).map(function (d) { return { domain: d, valid: self.DomainValidator.isDomain(d) }; });
  },
  validateCIDRs: function (data) {
    var v = self.CIDRValidator;
    return list(data.cidrs).map(function (c) { return { cidr: c, valid: v.isIPv4CIDR(c) || v.isIPv6CIDR(c) }; });
  },
  sanitizeDomains: function (data) {
    return self.ValidationUtils.extractNames(data.input, { geosite: false, bareTopLevel: false });
  },
  listingPaths: function (data) { return self.APIClient.listingPaths(data.text); },
  // The /fetch-proxy reply of the iplist listing, as text or as the Blob the page took it in.
  iplistPortals: function (data) {
    var reply = typeof data.reply === "string" ? data.reply : new self.FileReaderSync().readAsText(data.reply);
    return self.APIClient.packPortals(reply);
  },
  // Ctrl+D of a long text in the JSON editor, by the editor's own rule.
  reformat: function (data) {
    if (!self.JSONEditor) self.importScripts("../json-editor.js");
    return self.JSONEditor.reformat(String(data.text));
  },
  findDomainConflicts: function (data) { return findDomainConflicts(list(data.policies)); },
  findCIDRConflicts: function (data) { return findCIDRConflicts(list(data.policies)); }
};

function handle(message) {
  var msg = message || {};
  try {
    if (!Object.prototype.hasOwnProperty.call(TASKS, msg.type)) throw new Error("Unknown task type: " + msg.type);
    return { id: msg.id, result: TASKS[msg.type](msg.data || {}) };
  } catch (err) {
    return { id: msg.id, error: String(err && err.message !== undefined ? err.message : err) };
  }
}

self.handleValidationTask = handle;
self.onmessage = function (event) { self.postMessage(handle(event.data)); };
})(this);

// Builders for elements that several sections repeat.
(function (root) {
"use strict";

function create(tag, options) { return root.DOMHelpers.create(tag, options); }

var UIHelpers = {
  formatInterfaceName: function (name) {
    if (name === undefined || name === null || name === "" || name === "Null") return "Нет активного подключения";
    return name;
  },

  createPolicyButton: function (policy, interfaceName, options) {
    var opts = options || {};
    var type = opts.type === "interface" ? "interface" : "policy";
    var actual = opts.actualPolicyName || policy;
    var button = create("button", {
      classes: ["dashboard-policy-btn", opts.active ? "active" : null, "dashboard-policy-btn--" + type],
      attrs: { type: "button", "data-policy": actual, "data-policy-type": type }
    });
    function icon(src, alt, className, callback) {
      var img = create("img", { className: className, attrs: { src: src, alt: alt, title: alt } });
      img.addEventListener("click", function (event) {
        event.stopPropagation();
        if (typeof callback === "function") callback(actual, event);
      });
      return img;
    }
    button.appendChild(icon("/assets/sprite/delete.svg", "Удалить", "policy-delete-icon", opts.onDelete));
    button.appendChild(icon("/assets/sprite/pencil.svg", "Переименовать", "policy-rename-icon", opts.onRename));
    button.appendChild(create("span", { className: "polici-name", text: policy }));
    button.appendChild(create("span", { className: "interface-name", text: interfaceName === undefined ? "" : interfaceName }));
    button.addEventListener("click", function (event) {
      if (typeof opts.onClick === "function") opts.onClick(actual, event);
    });
    return button;
  },

  setActiveButton: function (container, button) {
    if (!container) return;
    Array.from(container.querySelectorAll(".dashboard-policy-btn")).forEach(function (other) {
      other.classList.toggle("active", other === button);
    });
  },

  // conflicts: item -> policy -> entries; returns the policies in first-seen order.
  extractPoliciesFromConflictMap: function (conflicts) {
    var seen = [];
    function visit(byPolicy) {
      if (!byPolicy) return;
      var names = byPolicy instanceof Map ? Array.from(byPolicy.keys()) : Object.keys(byPolicy);
      names.forEach(function (name) { if (seen.indexOf(name) < 0) seen.push(name); });
    }
    if (conflicts instanceof Map) conflicts.forEach(visit);
    else Object.keys(conflicts || {}).forEach(function (key) { visit(conflicts[key]); });
    return seen;
  }
};

root.UIHelpers = UIHelpers;
})(this);

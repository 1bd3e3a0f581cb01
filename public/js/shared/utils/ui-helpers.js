// Builders for elements that several sections repeat.
(function (root) {
"use strict";

root.pageScript("UIHelpers", "DOMHelpers AppConstants");

var BUTTON = root.AppConstants.POLICY_BUTTON;

function create(tag, options) { return root.DOMHelpers.create(tag, options); }

var UIHelpers = {
  formatInterfaceName: function (name) {
    if (name === undefined || name === null || name === "" || name === "Null") return "Нет активного подключения";
    return name;
  },

  // The target is a tile holding three real buttons, so the keyboard reaches selecting,
  // renaming and deleting alike; a click anywhere else on the tile selects it too.
  createPolicyButton: function (policy, interfaceName, options) {
    var opts = options || {};
    var type = opts.type === "interface" ? "interface" : "policy";
    var actual = opts.actualPolicyName || policy;
    var tile = create("div", {
      classes: [BUTTON.CLASS, opts.active ? BUTTON.ACTIVE : null, BUTTON.CLASS + "--" + type],
      attrs: { "data-policy": actual, "data-policy-type": type }
    });
    function action(src, alt, className, callback) {
      var button = create("button", {
        className: "policy-action-btn " + className.replace(/-icon$/, "-btn"),
        attrs: { type: "button", title: alt },
        children: [create("img", { className: className, attrs: { src: src, alt: alt, width: 16, height: 16 } })]
      });
      button.addEventListener("click", function (event) {
        event.stopPropagation();
        if (typeof callback === "function") callback(actual, event);
      });
      return button;
    }
    tile.appendChild(create("button", {
      className: "policy-select-btn",
      attrs: { type: "button", "aria-current": opts.active ? "true" : null },
      children: [
        create("span", { className: "polici-name", text: policy }),
        create("span", { className: "interface-name", text: interfaceName === undefined ? "" : interfaceName })
      ]
    }));
    tile.appendChild(action("/assets/sprite/pencil.svg", "Переименовать", "policy-rename-icon", opts.onRename));
    tile.appendChild(action(BUTTON.DELETE_ICON, "Удалить", BUTTON.DELETE_ICON_CLASS, opts.onDelete));
    tile.addEventListener("click", function (event) {
      if (typeof opts.onClick === "function") opts.onClick(actual, event);
    });
    return tile;
  },

  setActiveButton: function (container, button) {
    if (!container) return;
    Array.from(container.querySelectorAll("." + BUTTON.CLASS)).forEach(function (other) {
      other.classList.toggle(BUTTON.ACTIVE, other === button);
      var select = other.querySelector(".policy-select-btn");
      if (!select) return;
      if (other === button) select.setAttribute("aria-current", "true");
      else select.removeAttribute("aria-current");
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

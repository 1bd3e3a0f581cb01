// Small element builders and lookups behind the page widgets.
(function (root) {
"use strict";

root.pageScript("DOMHelpers", "");

var DOMHelpers = {
  // options: className | classes, attrs, data, text, styles, on (event -> handler), children
  create: function (tag, options) {
    var opts = options || {};
    var node = root.document.createElement(tag);
    if (opts.className) node.className = opts.className;
    (opts.classes || []).forEach(function (name) { if (name) node.classList.add(name); });
    Object.keys(opts.attrs || {}).forEach(function (name) {
      var value = opts.attrs[name];
      if (value !== undefined && value !== null && value !== false) node.setAttribute(name, value === true ? "" : String(value));
    });
    Object.keys(opts.data || {}).forEach(function (name) {
      node.setAttribute("data-" + name.replace(/[A-Z]/g, function (c) { return "-" + c.toLowerCase(); }),
        String(opts.data[name]));
    });
    if (opts.text !== undefined && opts.text !== null) node.textContent = String(opts.text);
    Object.keys(opts.styles || {}).forEach(function (name) { node.style[name] = opts.styles[name]; });
    Object.keys(opts.on || {}).forEach(function (event) { node.addEventListener(event, opts.on[event]); });
    (opts.children || []).forEach(function (child) {
      if (child === null || child === undefined || child === false) return;
      node.appendChild(typeof child === "string" ? root.document.createTextNode(child) : child);
    });
    return node;
  },

  query: function (selector, scope) { return (scope || root.document).querySelector(selector); },
  show: function (node) { if (node) node.style.display = ""; },
  hide: function (node) { if (node) node.style.display = "none"; },
  toggle: function (node, visible) {
    if (!node) return;
    var on = visible === undefined ? node.style.display === "none" : !!visible;
    node.style.display = on ? "" : "none";
  },

  // A block of plain text for a dialog; line breaks are kept by the style sheet.
  textBlock: function (text, className) {
    return DOMHelpers.create("p", { className: className || "modal-text", text: text });
  }
};

root.DOMHelpers = DOMHelpers;
})(this);

// Keeps page elements in step with paths of the state store.
(function (root) {
"use strict";

root.pageScript("UIBindings", "StateManager");

var COMPUTED_PREFIX = "$computed:";

function store() { return root.StateManager; }

function applyClass(element, value) {
  if (value && typeof value === "object") {
    Object.keys(value).forEach(function (name) { element.classList.toggle(name, !!value[name]); });
  } else {
    element.className = value === undefined || value === null ? "" : String(value);
  }
}

function applyStyle(element, value) {
  if (value && typeof value === "object") {
    Object.keys(value).forEach(function (name) { element.style[name] = value[name]; });
  } else {
    element.style.cssText = value === undefined || value === null ? "" : String(value);
  }
}

function apply(element, property, value) {
  if (property.indexOf("__") === 0) return;  // list and conditional bindings render in their transform
  switch (property) {
    case "class": applyClass(element, value); break;
    case "style": applyStyle(element, value); break;
    case "checked": element.checked = !!value; break;
    case "disabled": element.disabled = !!value; break;
    case "value": {
      var text = value === undefined || value === null ? "" : String(value);
      if (element.value !== text) element.value = text;  // keeps the caret while typing
      break;
    }
    default:
      if (property.indexOf("data-") === 0) {
        if (value === undefined || value === null) element.removeAttribute(property);
        else element.setAttribute(property, String(value));
      } else if (property === "textContent") {
        element.textContent = value === undefined || value === null ? "" : String(value);
      } else {
        element[property] = value;
      }
  }
}

var UIBindings = {
  bindings: new Map(),
  nextId: 1,

  bind: function (element, path, options) {
    if (!element) return null;
    var opts = options || {};
    var property = opts.property || "textContent";
    var transform = typeof opts.transform === "function" ? opts.transform : null;
    var s = store();
    function render(value) { apply(element, property, transform ? transform(value) : value); }
    var computed = path.indexOf(COMPUTED_PREFIX) === 0;
    var unsubscribe = computed
      ? s.subscribeComputed(path.slice(COMPUTED_PREFIX.length), render)
      : s.subscribe(path, render);
    render(s.get(path));

    var listener = null;
    if (opts.twoWay && opts.event && !computed) {
      listener = function () {
        s.set(path, property === "checked" ? element.checked : element.value);
      };
      element.addEventListener(opts.event, listener);
    }
    var id = this.nextId++;
    this.bindings.set(id, { unsubscribe: unsubscribe, element: element, event: opts.event, listener: listener });
    return id;
  },

  unbind: function (id) {
    var binding = this.bindings.get(id);
    if (!binding) return false;
    binding.unsubscribe();
    if (binding.listener) binding.element.removeEventListener(binding.event, binding.listener);
    this.bindings.delete(id);
    return true;
  },

  bindText: function (element, path, transform) {
    return this.bind(element, path, { transform: transform });
  },
  bindValue: function (element, path, transform) {
    return this.bind(element, path, { transform: transform, property: "value", event: "input", twoWay: true });
  },
  bindChecked: function (element, path) {
    return this.bind(element, path, { property: "checked", event: "change", twoWay: true });
  },
  bindClass: function (element, path, transform) {
    return this.bind(element, path, { transform: transform, property: "class" });
  },
  bindStyle: function (element, path, transform) {
    return this.bind(element, path, { transform: transform, property: "style" });
  },
  bindVisibility: function (element, path, transform) {
    return this.bind(element, path, {
      property: "style",
      transform: function (value) {
        var visible = transform ? transform(value) : !!value;
        return { display: visible ? "" : "none" };
      }
    });
  },
  bindDisabled: function (element, path, transform) {
    return this.bind(element, path, { transform: transform, property: "disabled" });
  },

  bindList: function (container, path, renderItem, options) {
    var opts = options || {};
    var d = root.document;
    return this.bind(container, path, {
      property: "__list",
      transform: function (items) {
        container.textContent = "";
        var list = Array.isArray(items) ? items : [];
        if (list.length === 0) {
          if (opts.emptyMessage !== undefined) {
            var empty = d.createElement("div");
            empty.className = "empty-message";
            empty.textContent = String(opts.emptyMessage);
            container.appendChild(empty);
          }
          return undefined;
        }
        list.forEach(function (item, index) {
          var node = renderItem(item, index);
          if (!node) return;
          if (typeof opts.keyFn === "function" && node.setAttribute) {
            node.setAttribute("data-key", String(opts.keyFn(item, index)));
          }
          container.appendChild(node);
        });
        return undefined;
      }
    });
  },

  bindConditional: function (element, path, transform) {
    var placeholder = root.document.createComment("conditional " + path);
    if (element.parentNode) element.parentNode.insertBefore(placeholder, element);
    return this.bind(element, path, {
      property: "__conditional",
      transform: function (value) {
        var show = transform ? transform(value) : !!value;
        var parent = placeholder.parentNode;
        if (!parent) return undefined;
        if (show && element.parentNode !== parent) parent.insertBefore(element, placeholder.nextSibling);
        if (!show && element.parentNode) element.parentNode.removeChild(element);
        return undefined;
      }
    });
  }
};

root.UIBindings = UIBindings;
})(this);

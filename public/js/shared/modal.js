// The page's one dialog, and the form templates cloned into it.
// Strings given to the dialog are shown as text; only the page's own constant texts may ask
// for markup, with `html: true` (show) or a trailing { html: true } (the shorthands, confirm).
(function (root) {
"use strict";

// TemplateManager lives here: the page's script list has no file of its own for it.
root.pageScript("ModalManager TemplateManager", "AppConstants");

var TYPES = ["info", "error", "success", "warning", "loading", "form"];
var CLOSE_TEXT = "Закрыть";

function doc() { return root.document; }

function el(tag, className, text) {
  var node = doc().createElement(tag);
  if (className) node.className = className;
  if (text !== undefined) node.textContent = text;
  return node;
}

function reloadPage() { root.location.reload(); }

function clock() { return root.performance ? root.performance.now() : Date.now(); }

// After the browser's next frame; gives how long the frame's own work (layout, paint) took. A
// hidden page draws no frames, so there the next turn.
function afterFrame() {
  return new Promise(function (resolve) {
    var next = function () {
      var from = clock();
      root.setTimeout(function () { resolve(clock() - from); }, 0);
    };
    if (typeof root.requestAnimationFrame === "function" && doc().visibilityState !== "hidden") root.requestAnimationFrame(next);
    else next();
  });
}

// Work per frame while rows are added to a dialog: a phone's frame stays short, and a fast
// machine gets through a long table in a few frames.
var FRAME_BUDGET_MS = 50;
var MAX_ROWS_PER_FRAME = 500;

var TABBABLE_TAGS = { BUTTON: true, INPUT: true, SELECT: true, TEXTAREA: true, IFRAME: true, SUMMARY: true };

function tabbable(node) {
  if (node.disabled || node.getAttribute("tabindex") === "-1") return false;
  if (TABBABLE_TAGS[node.tagName]) return node.type !== "hidden";
  if (node.tagName === "A") return node.hasAttribute("href");
  return node.hasAttribute("tabindex");
}

// The controls inside the dialog a person can reach with Tab, in order.
function focusables(box) {
  var out = [];
  (function walk(node) {
    Array.prototype.forEach.call(node.children, function (child) {
      if (child.hidden) return;
      if (tabbable(child) && (typeof child.getClientRects !== "function" || child.getClientRects().length > 0)) out.push(child);
      walk(child);
    });
  })(box);
  return out;
}

function within(box, node) {
  for (var n = node; n; n = n.parentNode) if (n === box) return true;
  return false;
}

// A node is inserted as is; anything else as text, or as markup when the caller asked for it.
function fill(target, content, html) {
  if (content && typeof content === "object" && content.nodeType) target.appendChild(content);
  else if (content === undefined || content === null) return;
  else if (html) target.innerHTML = String(content);
  else target.textContent = String(content);
}

var ModalManager = {
  currentType: null,
  onClose: null,
  keepOpen: false,
  elements: null,
  opener: null,     // what had the focus before the dialog opened; it gets it back on close
  returnTo: null,   // the form an error was shown over; closing the error brings it back

  // The dialog is looked up lazily, so scripts that load before the page body still work.
  els: function () {
    if (this.elements && this.elements.modal.isConnected !== false) return this.elements;
    var d = doc();
    var modal = d.getElementById("modal");
    if (!modal) return null;
    this.elements = {
      modal: modal,
      content: modal.querySelector(".modal-content") || modal,
      title: d.getElementById("modal-title"),
      message: d.getElementById("modal-message"),
      button: d.getElementById("modal-button")
    };
    return this.elements;
  },

  init: function () {
    var e = this.els();
    if (!e) return;
    var self = this;
    // A click on the backdrop closes an ordinary dialog, never a running one, a form, or
    // one shown with `keepOpen` (the session and server dialogs: the page behind them no longer works).
    e.modal.addEventListener("click", function (event) {
      if (event.target === e.modal && self.isOpen() && !self.keepOpen &&
          self.currentType !== "loading" && self.currentType !== "form") self.close();
    });
    e.modal.addEventListener("keydown", function (event) { self.trapTab(event); });
  },

  // Tab and Shift+Tab go round the dialog's own controls while it is open.
  trapTab: function (event) {
    if (event.key !== "Tab" || !this.isOpen()) return;
    var e = this.els();
    var list = focusables(e.content);
    if (list.length === 0) {
      event.preventDefault();
      e.content.focus();
      return;
    }
    var first = list[0];
    var last = list[list.length - 1];
    var active = doc().activeElement;
    var inside = within(e.content, active);
    if (event.shiftKey && (active === first || !inside)) {
      event.preventDefault();
      last.focus();
    } else if (!event.shiftKey && (active === last || !inside)) {
      event.preventDefault();
      first.focus();
    }
  },

  // The dialog's first control takes the focus (its own button for a notice), else the
  // dialog itself, so keyboard and screen reader users land in it.
  takeFocus: function () {
    var e = this.els();
    if (!e || !this.isOpen()) return;
    if (within(e.content, doc().activeElement)) return;
    var target = !e.button.hidden ? e.button : focusables(e.content)[0];
    (target || e.content).focus();
  },

  // Shows an error over the open form; closing the error brings the same form back with
  // whatever was typed into it.
  errorOver: function (title, message) {
    var e = this.els();
    if (!e) return;
    var saved = null;
    if (this.isOpen() && this.currentType === "form") {
      saved = {
        title: e.title.textContent,
        nodes: Array.prototype.slice.call(e.message.childNodes),
        onClose: this.onClose,
        focus: within(e.content, doc().activeElement) ? doc().activeElement : null
      };
    }
    this.error(title, message);
    this.returnTo = saved;
  },

  restoreForm: function (saved) {
    var box = doc().createDocumentFragment();
    saved.nodes.forEach(function (node) { box.appendChild(node); });
    this.show({ title: saved.title, content: box, type: "form", onClose: saved.onClose });
    // The field to correct takes the focus, else the control that had it.
    var field = focusables(this.els().content).filter(function (node) {
      return node.tagName === "INPUT" || node.tagName === "SELECT" || node.tagName === "TEXTAREA";
    })[0] || (saved.focus && saved.focus.isConnected ? saved.focus : null);
    if (field) field.focus();
    else this.takeFocus();
  },

  isOpen: function () {
    var e = this.els();
    return !!e && !e.modal.hidden;
  },

  show: function (options) {
    var e = this.els();
    if (!e) return;
    var opts = options || {};
    var type = TYPES.indexOf(opts.type) >= 0 ? opts.type : "info";
    var self = this;
    this.returnTo = null;
    if (e.modal.hidden) {
      var active = doc().activeElement;
      this.opener = active && active !== doc().body && !within(e.modal, active) ? active : null;
    }

    e.title.textContent = opts.title === undefined || opts.title === null ? "" : String(opts.title);
    e.message.textContent = "";
    fill(e.message, opts.content, opts.html === true);

    if (this.currentType) e.modal.classList.remove("modal-" + this.currentType);
    e.modal.classList.add("modal-" + type);
    this.currentType = type;
    if (opts.addSpacing) e.modal.classList.add("with-spacing");
    else e.modal.classList.remove("with-spacing");
    this.onClose = typeof opts.onClose === "function" ? opts.onClose : null;
    this.keepOpen = opts.keepOpen === true;

    if (type === "loading" || type === "form") {
      e.button.hidden = true;
      e.button.onclick = null;
    } else {
      var button = Array.isArray(opts.buttons) ? opts.buttons[0] : opts.buttons;
      e.button.hidden = false;
      if (button) {
        e.button.textContent = button.text || CLOSE_TEXT;
        e.button.onclick = function () {
          if (typeof button.action === "function") button.action();
          if (button.close !== false) self.close();
        };
      } else {
        e.button.textContent = CLOSE_TEXT;
        e.button.onclick = function () {
          var onClose = self.onClose;
          if (onClose) onClose();
          self.close();
        };
      }
    }
    e.modal.hidden = false;
    e.modal.classList.add("show");
    if (!e.content.hasAttribute("tabindex")) e.content.setAttribute("tabindex", "-1");
    this.takeFocus();
  },

  close: function () {
    var e = this.els();
    if (!e) return;
    if (this.returnTo) {
      var saved = this.returnTo;
      this.returnTo = null;
      this.restoreForm(saved);
      return;
    }
    var hadFocus = within(e.modal, doc().activeElement);
    e.modal.hidden = true;
    e.modal.classList.remove("show");
    e.modal.classList.remove("with-spacing");
    var opener = this.opener;
    this.opener = null;
    if (hadFocus && opener && opener.isConnected && typeof opener.focus === "function") opener.focus();
  },

  simple: function (type, title, message, options, spacing) {
    var reload = !!(options && options.reload);
    this.show({
      title: title,
      content: message,
      html: !!(options && options.html),
      type: type,
      addSpacing: spacing,
      buttons: reload ? { text: CLOSE_TEXT, action: reloadPage } : undefined
    });
  },

  info: function (title, message, options) { this.simple("info", title, message, options, false); },
  error: function (title, message, options) { this.simple("error", title, message, options, true); },
  success: function (title, message, options) { this.simple("success", title, message, options, true); },
  warning: function (title, message, options) { this.simple("warning", title, message, options, false); },

  result: function (title, message, ok, reload) {
    if (ok) this.success(title, message, { reload: reload });
    else this.error(title, message, { reload: reload });
  },

  loading: function (title, message) {
    var box = el("div", "modal-loading");
    box.appendChild(el("div", "spinner"));
    box.appendChild(el("p", "loading-text", message === undefined ? "Загрузка..." : String(message)));
    this.show({ title: title, content: box, type: "loading" });
  },

  confirm: function (title, message, onConfirm, onCancel, options) {
    var self = this;
    var box = el("div", "modal-confirm");
    var text = el("div", "modal-confirm-text");
    fill(text, message, !!(options && options.html));
    box.appendChild(text);
    var actions = el("div", "modal-actions");
    var yes = el("button", "btn btn-primary modal-confirm-btn", "Подтвердить");
    var no = el("button", "btn btn-secondary modal-cancel-btn", "Отмена");
    yes.type = "button";
    no.type = "button";
    yes.addEventListener("click", function () {
      self.close();
      if (typeof onConfirm === "function") onConfirm();
    });
    no.addEventListener("click", function () {
      self.close();
      if (typeof onCancel === "function") onCancel();
    });
    actions.appendChild(yes);
    actions.appendChild(no);
    box.appendChild(actions);
    this.show({ title: title, content: box, type: "warning" });
    this.contentButtonsOnly();
  },

  // Nodes join `into`, a part of the open dialog, a few at a time (at least `first`) with a
  // frame in between: the browser lays out and paints a long table piece by piece instead of
  // all of it in one task, which takes seconds on a phone. Settles when all are in, or early
  // once the dialog is closed or shows something else.
  appendByFrames: async function (into, nodes, first) {
    var least = Math.max(1, first);
    var step = least;
    var at = 0;
    while (at < nodes.length) {
      var took = await afterFrame();
      var e = this.els();
      if (!e || !this.isOpen() || !within(e.modal, into)) return false;
      // Part of a frame's cost does not shrink with fewer rows (the visible part is painted
      // again), so never fewer than `first`; more while the frames stay within budget.
      if (at > 0) step = Math.min(MAX_ROWS_PER_FRAME, Math.max(least, Math.round(Math.min(step * 2, step * FRAME_BUDGET_MS / Math.max(1, took)))));
      var part = doc().createDocumentFragment();
      nodes.slice(at, at + step).forEach(function (node) { part.appendChild(node); });
      into.appendChild(part);
      at += step;
    }
    return true;
  },

  // The dialog's own button gives way to buttons in its content; the first takes the focus.
  contentButtonsOnly: function () {
    var e = this.els();
    if (!e) return;
    e.button.hidden = true;
    e.button.onclick = null;
    var first = focusables(e.content)[0];
    (first || e.content).focus();
  },

  progress: function (title, message) {
    var self = this;
    var box = el("div", "modal-progress");
    var text = el("p", "progress-message", message === undefined ? "" : String(message));
    var track = el("div", "progress-track");
    var bar = el("div", "progress-bar");
    bar.style.width = "0%";
    track.appendChild(bar);
    var percent = el("span", "progress-percent", "0%");
    box.appendChild(text);
    box.appendChild(track);
    box.appendChild(percent);
    this.show({ title: title, content: box, type: "loading" });
    return {
      setProgress: function (value) {
        var n = Number(value) || 0;
        bar.style.width = Math.min(100, Math.max(0, n)) + "%";
        percent.textContent = Math.round(n) + "%";
      },
      setMessage: function (value) { text.textContent = String(value); },
      complete: function () {
        bar.style.width = "100%";
        percent.textContent = "100%";
        root.setTimeout(function () { self.close(); }, 500);
      }
    };
  }
};

var TemplateManager = {
  clone: function (id) {
    var source = doc().getElementById(id);
    if (!source) return null;
    var copy;
    if (source.content) {
      var wrapper = doc().createElement("div");
      wrapper.className = "template-body";
      wrapper.appendChild(source.content.cloneNode(true));
      copy = wrapper.children.length === 1 ? wrapper.firstElementChild : wrapper;
    } else {
      copy = source.cloneNode(true);
      copy.removeAttribute("id");
      copy.hidden = false;
    }
    return copy;
  },

  loading: function (text) {
    var tree = this.clone(root.AppConstants.TEMPLATE_IDS.LOADING);
    if (!tree) return null;
    var line = tree.querySelector(".loading-text");
    if (line) line.textContent = text === undefined ? "Загрузка..." : String(text);
    return tree;
  },

  validationWarning: function (table) {
    var tree = this.clone(root.AppConstants.TEMPLATE_IDS.VALIDATION_WARNING);
    if (!tree) return null;
    var holder = tree.querySelector(".validation-table-container");
    if (holder && table) holder.appendChild(table);
    return tree;
  }
};

root.ModalManager = ModalManager;
root.TemplateManager = TemplateManager;
})(this);

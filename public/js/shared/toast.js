// Short notices in the corner of the page; at most five at a time.
(function (root) {
"use strict";

root.pageScript("Toast", "");

var ICONS = { success: "✓", error: "✕", warning: "⚠", info: "ℹ" };
var MAX_TOASTS = 5;
var SHOW_DELAY = 10;
var FADE_TIME = 300;

var Toast = {
  container: function () {
    var d = root.document;
    var box = d.getElementById("toast-container");
    if (!box) {
      box = d.createElement("div");
      box.id = "toast-container";
      box.className = "toast-container";
      d.body.appendChild(box);
    }
    return box;
  },

  show: function (message, type, duration) {
    var kind = ICONS.hasOwnProperty(type) ? type : "info";
    var life = duration === undefined || duration === null ? 3000 : Number(duration);
    var box = this.container();
    var d = root.document;
    while (box.children.length >= MAX_TOASTS) box.removeChild(box.firstElementChild);

    var toast = d.createElement("div");
    toast.className = "toast toast-" + kind;
    toast.setAttribute("role", kind === "error" ? "alert" : "status");
    var icon = d.createElement("span");
    icon.className = "toast-icon";
    icon.textContent = ICONS[kind];
    var text = d.createElement("span");
    text.className = "toast-message";
    text.textContent = message === undefined || message === null ? "" : String(message);
    var close = d.createElement("button");
    close.type = "button";
    close.className = "toast-close";
    close.setAttribute("aria-label", "Закрыть");
    close.textContent = "×";
    toast.appendChild(icon);
    toast.appendChild(text);
    toast.appendChild(close);
    box.appendChild(toast);

    var hidden = false;
    function hide() {
      if (hidden) return;
      hidden = true;
      toast.classList.remove("show");
      root.setTimeout(function () {
        if (toast.parentNode) toast.parentNode.removeChild(toast);
      }, FADE_TIME);
    }
    close.addEventListener("click", hide);
    root.setTimeout(function () { if (!hidden) toast.classList.add("show"); }, SHOW_DELAY);
    if (life > 0) root.setTimeout(hide, life);
    return toast;
  },

  // A notice with one button (an undo, say); pressing it runs the action and closes the notice.
  action: function (message, label, onAction, duration, type) {
    var toast = this.show(message, type, duration);
    var close = toast.querySelector(".toast-close");
    var button = root.document.createElement("button");
    button.type = "button";
    button.className = "toast-action";
    button.textContent = String(label);
    button.addEventListener("click", function () {
      if (typeof onAction === "function") onAction();
      close.click();
    });
    toast.insertBefore(button, close);
    return toast;
  },

  success: function (message, duration) { return this.show(message, "success", duration); },
  error: function (message, duration) { return this.show(message, "error", duration); },
  warning: function (message, duration) { return this.show(message, "warning", duration); },
  info: function (message, duration) { return this.show(message, "info", duration); },

  clear: function () {
    var box = root.document.getElementById("toast-container");
    if (box) box.textContent = "";
  }
};

root.Toast = Toast;
})(this);

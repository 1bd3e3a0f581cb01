// The page's editor for configuration texts: the JSON editor when its script is loaded,
// otherwise a plain text area with the same few operations.
(function (root) {
"use strict";

function PlainEditor(container, options) {
  var opts = options || {};
  this.input = root.document.createElement("textarea");
  this.input.className = "json-editor-plain";
  this.input.setAttribute("spellcheck", "false");
  this.input.setAttribute("aria-label", "JSON");
  this.input.value = opts.value === undefined || opts.value === null ? "" : String(opts.value);
  container.appendChild(this.input);
}

PlainEditor.prototype.getValue = function () { return this.input.value; };
PlainEditor.prototype.setValue = function (text) { this.input.value = String(text); };
PlainEditor.prototype.focus = function () { this.input.focus(); };
PlainEditor.prototype.destroy = function () {
  if (this.input.parentNode) this.input.parentNode.removeChild(this.input);
};

function CodeMirrorEditor(container, options) {
  var Editor = typeof root.JSONEditor === "function" ? root.JSONEditor : PlainEditor;
  this.editor = new Editor(container, options);
  this.plain = Editor === PlainEditor;
}

CodeMirrorEditor.prototype.getValue = function () { return this.editor.getValue(); };
CodeMirrorEditor.prototype.setValue = function (text) { this.editor.setValue(text); };
CodeMirrorEditor.prototype.focus = function () { this.editor.focus(); };
CodeMirrorEditor.prototype.destroy = function () { this.editor.destroy(); };
// The editor was created while hidden: measure and draw again once it shows.
CodeMirrorEditor.prototype.refresh = function () {
  if (typeof this.editor.refresh === "function") this.editor.refresh();
};

CodeMirrorEditor.PlainEditor = PlainEditor;
root.CodeMirrorEditor = CodeMirrorEditor;
})(this);

// The page's editor for configuration texts, over the JSON editor.
(function (root) {
"use strict";

root.pageScript("CodeMirrorEditor", "JSONEditor");

function CodeMirrorEditor(container, options) {
  this.editor = new root.JSONEditor(container, options);
}

CodeMirrorEditor.prototype.getValue = function () { return this.editor.getValue(); };
CodeMirrorEditor.prototype.setValue = function (text) { this.editor.setValue(text); };
CodeMirrorEditor.prototype.focus = function () { this.editor.focus(); };
CodeMirrorEditor.prototype.destroy = function () { this.editor.destroy(); };
// The editor was created while hidden: measure and draw again once it shows.
CodeMirrorEditor.prototype.refresh = function () { this.editor.refresh(); };

root.CodeMirrorEditor = CodeMirrorEditor;
})(this);

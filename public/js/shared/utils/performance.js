// Delay helper for input handlers.
(function (root) {
"use strict";

root.pageScript("PerformanceUtils", "");

var PerformanceUtils = {
  // Runs fn once, `delay` ms after the last call of a burst, with that call's arguments.
  debounce: function (fn, delay) {
    var wait = delay === undefined ? 300 : delay;
    var timer = null;
    return function () {
      var self = this;
      var args = arguments;
      if (timer !== null) root.clearTimeout(timer);
      timer = root.setTimeout(function () {
        timer = null;
        fn.apply(self, args);
      }, wait);
    };
  }
};

root.PerformanceUtils = PerformanceUtils;
})(this);

// Delay helper for input handlers, and slices for long work on the page.
(function (root) {
"use strict";

root.pageScript("PerformanceUtils", "");

function clock() {
  return root.performance && typeof root.performance.now === "function" ? root.performance.now() : Date.now();
}

// A turn of the page: a task of its own, after the input and frames already waiting.
function turn() {
  return new Promise(function (resolve) {
    if (typeof root.MessageChannel !== "function") {
      root.setTimeout(resolve, 0);
      return;
    }
    var channel = new root.MessageChannel();
    channel.port1.onmessage = function () {
      channel.port1.close();
      resolve();
    };
    channel.port2.postMessage(null);
  });
}

// The page's worker: validation and other pure work off the main thread.
var WORKER_URL = "/js/workers/validation-worker.js";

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
  },

  // Long work cut into slices of about `ms`, so a slow phone still gets its frames and
  // input between them: `due()` says the slice is used up, `pause()` (a promise) gives the
  // page its turn and starts the next one.
  slices: function (ms) {
    var deadline = clock() + ms;
    return {
      due: function () { return clock() >= deadline; },
      pause: function () {
        return turn().then(function () { deadline = clock() + ms; });
      }
    };
  },

  // Work written as a generator that yields wherever it may stop for a while: finish() runs
  // it to its end at once, run() gives the page its turn whenever the slices say so. Both
  // give what the work returns.
  finish: function (work) {
    var step = work.next();
    while (!step.done) step = work.next();
    return step.value;
  },

  run: async function (work, slices) {
    for (var step = work.next(); !step.done; step = work.next()) {
      if (slices.due()) await slices.pause();
    }
    return step.value;
  },

  // A task of the page's worker, in a worker of its own: gives {result} or {error}, or null
  // where no worker runs (the caller then does the work here).
  inWorker: function (type, data) {
    return new Promise(function (resolve) {
      var worker;
      try {
        worker = new root.Worker(WORKER_URL);
      } catch (err) {
        resolve(null);
        return;
      }
      worker.onmessage = function (event) {
        worker.terminate();
        resolve(event.data || {});
      };
      worker.onerror = function (event) {
        if (event && typeof event.preventDefault === "function") event.preventDefault();
        worker.terminate();
        resolve(null);
      };
      worker.postMessage({ id: 1, type: type, data: data });
    });
  }
};

root.PerformanceUtils = PerformanceUtils;
})(this);

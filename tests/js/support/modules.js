// The page's shared scripts plus the section modules under test, without the shell, so a
// test starts the modules itself (the other modules are stand-ins); routes answer by path
// ({path: value | function}).
"use strict";

const { loadPage, response } = require("./page");

const SHARED = ["json-editor", "state", "api", "constants", "modal", "toast", "ui-bindings", "performance", "dom-helpers", "ui-helpers", "descriptions"];

// routes: {path: reply object | response(...) | Error | function (body, init) -> one of those}.
function loadModules(files, { routes = {}, extra = {} } = {}) {
  const p = loadPage({
    scripts: [...SHARED, ...files],
    extra,
    standIns: true,
    routes: async (url, init) => {
      if (!Object.prototype.hasOwnProperty.call(routes, url)) return response(404, null, { text: "404 page not found" });
      let answer = routes[url];
      if (typeof answer === "function") answer = await answer(init.body === undefined ? undefined : JSON.parse(init.body), init);
      if (answer instanceof Error || (answer && typeof answer.json === "function")) return answer;
      return response(200, answer);
    },
  });
  p.posts = (url) => p.requests.filter((r) => r.url === url && r.method === "POST").map((r) => (r.body === undefined ? undefined : JSON.parse(r.body)));
  p.gets = (url) => p.requests.filter((r) => r.url === url && r.method === "GET").length;
  return p;
}

// A promise with its resolve handle, for replies a test releases when it wants.
function deferred() {
  let resolve;
  const promise = new Promise((r) => (resolve = r));
  return { promise, resolve };
}

module.exports = { loadModules, deferred, response };

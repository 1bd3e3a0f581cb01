// The page's shared scripts plus the section modules under test, without the shell, so a
// test starts the modules itself; routes answer by path ({path: value | function}).
"use strict";

const fs = require("node:fs");
const path = require("node:path");
const vm = require("node:vm");
const { loadPage, response } = require("./page");

const PUBLIC = path.join(__dirname, "../../../public");
const SHARED = ["state", "api", "constants", "modal", "toast", "bindings", "performance", "dom", "ui", "descriptions"];

// routes: {path: reply object | response(...) | Error | function (body, init) -> one of those}.
function loadModules(files, { routes = {}, extra = {} } = {}) {
  const p = loadPage({
    scripts: SHARED,
    extra,
    routes: async (url, init) => {
      if (!Object.prototype.hasOwnProperty.call(routes, url)) return response(404, null, { text: "404 page not found" });
      let answer = routes[url];
      if (typeof answer === "function") answer = await answer(init.body === undefined ? undefined : JSON.parse(init.body), init);
      if (answer instanceof Error || (answer && typeof answer.json === "function")) return answer;
      return response(200, answer);
    },
  });
  for (const file of files) {
    vm.runInContext(fs.readFileSync(path.join(PUBLIC, "js", file), "utf8"), p.window, { filename: file });
  }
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

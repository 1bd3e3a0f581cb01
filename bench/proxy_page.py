#!/usr/bin/python3
"""Benchmark of the proxy section in headless Chromium; runs inside a router box:

    tools/routerbox/box.py run -- python3 bench/proxy_page.py [--cpu-slowdown N] BINARY

1. The JSON editor with a 1 MiB configuration: opening it, then 60 keystrokes in the
   middle of the text; for each, the time of the editor's own work (from the key to the end
   of its input handler) and from the key to the next frame. Also Ctrl+D over the whole
   text, up to the next frame, and the bracket pair of the outermost brace (a scan of the
   whole text).
2. The interfaces tab with 20 enabled interfaces, each with a kernel device that reaches
   the outside world (every request there answered after 100 ms) and a stored document:
   the time of the whole latency round, and the most interfaces and requests in flight.
3. The server picker with a subscription of 2,000 servers: the longest task (long-task
   observer) while opening, searching, selecting all and confirming.
4. (At full speed only: no browser.) Refreshes of an interface made from that subscription
   with 200 servers ticked, unchanged and changed: the request's time, the part beyond the
   fetch, and the panel's own CPU time; the peak memory of a refresh of a 10 MiB one.
Targets: a keystroke within 50 ms; at most four interfaces measured at once, the round in
five groups; no task over 200 ms in the picker; an unchanged refresh at most 200 ms of the
panel's own time, without a write or a restart; a changed one at most 100 ms of its own
(build and write; Xray's test run and the fetch apart); a 10 MiB refresh growing the peak
memory by at most 3x the body.
Every interaction's longest task is recorded too, with --cpu-slowdown N at N times less CPU
speed (bench/responsive.py).
"""
import base64
import json
import os
import statistics
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(os.path.dirname(HERE), "tools", "routerbox"))
from bench import machine, write_readme  # noqa: E402
from boxlib import (BRIDGE_ADDR, PANEL_PORT, Panel, Sim, Xray, add_tunnel, read_text, reset_box,  # noqa: E402
                    session_header, write_text)
from boxlib.browser import Browser  # noqa: E402
from boxlib.outside_world import ADDRESS, Outside  # noqa: E402
from responsive import Responsiveness, cpu_slowdown, section_title  # noqa: E402

BASE = "http://%s:%d" % (BRIDGE_ADDR, PANEL_PORT)
CHECK_HOST = "zvweb-dns-check.home.arpa"
XRAY_DIR = "/opt/etc/xray"
KEYSTROKES = 60
INTERFACES = 20
SERVERS = 2000
REFRESH_RUNS = 9
BIG_BODY = 10485760 - 4096  # just under the panel's limit for a subscription body
REPORT = []
REFRESH_REPORT = []  # a section of its own: the panel's work, the same at any browser speed


def report(text):
    print(text, flush=True)
    REPORT.append("- " + text)


def big_document(size):
    """A configuration of about SIZE bytes, indented as the panel writes it."""
    outbounds = []
    i = 0
    text = ""
    while len(text) < size:
        for _ in range(200):
            outbounds.append({"tag": "server-%d" % i, "protocol": "vless", "settings": {"vnext": [{
                "address": "s%d.example.net" % i, "port": 443, "users": [{"id": "11111111-2222-3333-4444-%012d" % i,
                                                                          "encryption": "none", "flow": ""}]}]},
                "streamSettings": {"network": "ws", "security": "tls", "wsSettings": {"path": "/p%d" % i},
                                   "tlsSettings": {"serverName": "s%d.example.net" % i, "allowInsecure": False}}})
            i += 1
        text = json.dumps({"inbounds": [], "outbounds": outbounds}, indent=2)
    return text


# The whole text of the editor of big_config.json.
EDITOR_TEXT = "ProxyManager.editors.big.editor.getValue()"


def editor(browser, resp):
    text = big_document(1024 * 1024)
    write_text(XRAY_DIR + "/big_config.json", text)
    open_from = resp.now()
    started = time.monotonic()
    browser.call("click", selector=".proxy-tab[data-tab='json']", timeout=60000)
    browser.wait_for("return !!document.querySelector('.proxy-editor textarea')", 30000)
    opened = browser.evaluate(
        "const t0 = performance.now(); await new Promise(r => requestAnimationFrame(() => setTimeout(r, 0)));"
        " return performance.now() - t0")
    open_ms = (time.monotonic() - started) * 1000
    open_tasks = resp.tasks((open_from, resp.now()))[0]
    # The floor of opening: the same text put into a bare text area, up to the next frame.
    bare_from = resp.now()
    bare_open = browser.evaluate(
        "const ta = document.createElement('textarea'); ta.style.cssText = 'position:fixed;left:0;top:0;width:600px;height:400px;"
        "font:13px monospace;white-space:pre'; document.body.appendChild(ta); const t0 = performance.now();"
        " ta.value = " + EDITOR_TEXT + ";"
        " await new Promise(r => requestAnimationFrame(() => setTimeout(r, 0))); const took = performance.now() - t0;"
        " ta.remove(); return took")
    bare_open_tasks = resp.tasks((bare_from, resp.now()))[0]
    lines = text.count("\n") + 1
    # The caret into the middle of the text, by a click there: the editor's text area may
    # hold only the lines around the view.
    x, y = browser.evaluate(
        "const text = " + EDITOR_TEXT + "; const mid = text.indexOf('\\n', text.length >> 1) + 1;"
        " const box = document.querySelector('.proxy-editor:not([hidden]) .json-editor'); box.scrollIntoView();"
        " box.scrollTop = text.slice(0, mid).split('\\n').length * 18 - 200;"
        " await new Promise(r => requestAnimationFrame(() => setTimeout(r, 50)));"
        " const r = box.getBoundingClientRect(); return [r.left + r.width / 2, r.top + r.height / 2]")
    browser.call("mouse", steps=[["move", x, y], ["down"], ["up"]])
    # Timing hooks: the key, the end of the editor's input handler (a listener added after
    # it), and the next frame.
    browser.evaluate(
        "const ta = document.querySelector('.proxy-editor textarea');"
        " window.__draws = []; const draw = JSONEditor.prototype.draw;"
        " JSONEditor.prototype.draw = function () { const t = performance.now(); draw.apply(this, arguments);"
        "   window.__draws.push(performance.now() - t); };"
        " window.__changes = []; const changed = JSONEditor.prototype.changed;"
        " JSONEditor.prototype.changed = function () { const t = performance.now(); changed.apply(this, arguments);"
        "   window.__changes.push(performance.now() - t); };"
        " window.__keys = []; let t0 = 0;"
        " ta.addEventListener('keydown', () => { t0 = performance.now(); }, true);"
        " ta.addEventListener('input', () => { const handled = performance.now() - t0;"
        "   requestAnimationFrame(() => setTimeout(() => window.__keys.push([handled, performance.now() - t0]), 0)); });"
        " return true")
    keys_from = resp.now()
    for i in range(KEYSTROKES):
        browser.call("press", key="x" if i % 10 else "Enter")
    browser.wait_for("return window.__keys.length >= %d" % KEYSTROKES, 30000)
    key_tasks = resp.tasks((keys_from, resp.now()))[0]
    keys = browser.evaluate("return window.__keys")
    draws = sorted(browser.evaluate("return window.__draws"))
    handled = sorted(k[0] for k in keys)
    framed = sorted(k[1] for k in keys)
    # The editor's own work per key, in its input handler: the value read, the line table
    # brought up to date, sizes, bracket check (the highlighting is the draws above).
    own = sorted(browser.evaluate("return window.__changes"))
    # The floor: a bare text area with the same text, no editor around it.
    browser.evaluate(
        "const ta = document.createElement('textarea'); ta.id = '__bare'; ta.value = " + EDITOR_TEXT + ";"
        " ta.style.cssText = 'position:fixed;left:0;top:0;width:600px;height:400px;font:13px monospace;white-space:pre';"
        " document.body.appendChild(ta); window.__bare = []; let t0 = 0;"
        " ta.addEventListener('keydown', () => { t0 = performance.now(); }, true);"
        " ta.addEventListener('input', () => requestAnimationFrame(() => setTimeout(() => window.__bare.push(performance.now() - t0), 0)));"
        " ta.focus(); const mid = ta.value.indexOf('\\n', ta.value.length >> 1) + 1; ta.setSelectionRange(mid + 4, mid + 4); return true")
    for i in range(20):
        browser.call("press", key="x")
    browser.wait_for("return window.__bare.length >= 20", 30000)
    bare = sorted(browser.evaluate("const b = window.__bare; document.getElementById('__bare').remove(); return b"))
    outer = browser.evaluate(
        "const text = " + EDITOR_TEXT + "; const t0 = performance.now();"
        " const pair = JSONEditor.bracketPairAt(text, 1); return [performance.now() - t0, pair && pair[1] === text.length - 1]")
    # Ctrl+D over the document put on one line (the stored text: with the keys typed above it
    # would be no JSON, and Ctrl+D would leave it be), up to the next frame, so the browser's
    # layout of the new text is counted here and not in the next interaction.
    # The one-line text is laid out before the key: that is its opening, not the reindenting.
    browser.evaluate(
        "ProxyManager.editors.big.editor.setValue(JSON.stringify(JSON.parse(ProxyManager.configs.find(c => c.name === 'big').json)));"
        " await new Promise(r => requestAnimationFrame(() => setTimeout(r, 0)));"
        " await new Promise(r => setTimeout(r, 200)); return true")
    reformat_from = resp.now()
    reformat, reformat_framed, reformat_lines = browser.evaluate(
        "const ta = document.querySelector('.proxy-editor textarea');"
        " const t0 = performance.now();"
        " ta.dispatchEvent(new KeyboardEvent('keydown', {key: 'd', ctrlKey: true, bubbles: true, cancelable: true}));"
        " const handled = performance.now() - t0;"
        # A long text is reindented in the page's worker: up to the frame that shows it.
        " while (ProxyManager.editors.big.editor.getValue().indexOf('\\n') < 0)"
        "   await new Promise(r => requestAnimationFrame(() => setTimeout(r, 0)));"
        " await new Promise(r => requestAnimationFrame(() => setTimeout(r, 0)));"
        " return [handled, performance.now() - t0, " + EDITOR_TEXT + ".split('\\n').length]")
    reformat_tasks = resp.tasks((reformat_from, resp.now()))[0]
    report("JSON editor, %.2f MiB configuration (%d lines): opened in %.0f ms (tab click to drawn, next frame %.1f ms);"
           " the same text put into a bare text area (the browser's own floor): %.0f ms to the next frame, longest task %.0f ms"
           % (len(text) / 1048576, lines, open_ms, opened, bare_open, max(bare_open_tasks, default=0)))
    report("keystroke in the middle (%d keys): highlighting the lines in view median %.2f ms, worst %.2f ms; key to the end of"
           " the input handlers (the browser's own insertion included) median %.1f ms, worst %.1f ms; key to next frame median"
           " %.1f ms, worst %.1f ms" % (len(keys), statistics.median(draws), draws[-1], statistics.median(handled), handled[-1],
                                        statistics.median(framed), framed[-1]))
    report("the editor's own work per key in its input handler (value read, line table, sizes, bracket check):"
           " median %.1f ms, worst %.1f ms" % (statistics.median(own), own[-1]))
    report("the same text in a bare text area (the browser's own floor): key to next frame median %.1f ms, worst %.1f ms"
           % (statistics.median(bare), bare[-1]))
    report("bracket pair of the outermost brace (whole-text scan): %.1f ms (found: %s); Ctrl+D reindenting the whole text"
           " (one line to %d lines): %.0f ms, to the next frame %.0f ms"
           % (outer[0], "yes" if outer[1] else "no", reformat_lines, reformat, reformat_framed))
    resp.record("JSON editor, %.0f MiB configuration: tab click to drawn" % (len(text) / 1048576), [open_ms], open_tasks)
    resp.record("keystroke in the %.0f MiB JSON editor, key to next frame" % (len(text) / 1048576), framed, key_tasks,
                50 if resp.rate <= 1 else None)
    resp.record("Ctrl+D in the %.0f MiB JSON editor, key to next frame" % (len(text) / 1048576), [reformat_framed],
                reformat_tasks)
    return framed[-1], bare[-1], draws[-1]


def interfaces(browser, world, resp):
    state = Sim.state()["interfaces"]
    for n in range(INTERFACES):
        state["Proxy%d" % n] = {"description": "xRay-p%d" % n, "type": "Proxy", "address": "10.77.%d.1" % n,
                                "summary": {"layer": {"conf": "running"}}}
        add_tunnel("t2s%d" % n, "10.77.%d.1" % n)
        write_text("%s/p%d_config.json" % (XRAY_DIR, n), json.dumps({"outbounds": [
            {"protocol": "trojan", "settings": {"servers": [{"address": ADDRESS, "port": 443}]}}]}))
    Sim.update(interfaces=state)
    world.route("/generate_204", status=204, delay=0.1)
    browser.evaluate(
        "window.__flight = {names: new Map(), most: 0, requests: 0, mostRequests: 0, starts: [], groups: 0, failed: [], retried: 0};"
        " const real = window.fetch;"
        " window.fetch = async (url, init) => { const path = String(url);"
        "   if (!path.endsWith('/proxy/ping') && !path.endsWith('/proxy/server-ping')) return real(url, init);"
        "   const f = window.__flight; const name = JSON.parse(init.body).name;"
        "   const again = f.starts.some(s => s[0] === name && s[2] === path.slice(-11));"
        "   if (f.names.size === 0 && !again) f.groups++; if (again) f.retried++; f.names.set(name, (f.names.get(name) || 0) + 1); f.most = Math.max(f.most, f.names.size);"
        "   f.requests++; f.mostRequests = Math.max(f.mostRequests, f.requests); f.starts.push([name, performance.now(), path.slice(-11)]);"
        "   try { const r = await real(url, init); if (r.status !== 200) f.failed.push(name + ' HTTP ' + r.status); return r; }"
        "   catch (e) { f.failed.push(name + ' ' + e); throw e; } finally { f.requests--; const left = f.names.get(name) - 1;"
        "     if (left) f.names.set(name, left); else f.names.delete(name); } };"
        " return true")
    round_from = resp.now()
    started = time.monotonic()
    browser.call("click", selector=".proxy-tab[data-tab='interfaces']", timeout=60000)
    try:
        browser.wait_for("return document.querySelectorAll('.proxy-tile').length === %d"
                         " && window.__flight.starts.length - window.__flight.retried === %d && window.__flight.requests === 0"
                         " && ![...document.querySelectorAll('.latency')].some(i => i.textContent === '...')"
                         % (INTERFACES, 2 * INTERFACES), 120000)
    except Exception:
        print(browser.evaluate("const f = window.__flight; return {tiles: document.querySelectorAll('.proxy-tile').length,"
                               " starts: f.starts.length, failed: f.failed, list: f.starts.map(s => s[0] + '@' + Math.round(s[1])).join(' '), requests: f.requests, names: [...f.names.keys()],"
                               " latency: [...document.querySelectorAll('.latency')].map(i => i.textContent),"
                               " tab: document.querySelector('.proxy-tab.active').dataset.tab,"
                               " pane: !document.querySelector('.proxy-interfaces-pane').hidden}"), flush=True)
        raise
    round_ms = (time.monotonic() - started) * 1000
    resp.record("interfaces tab, latency round of %d interfaces" % INTERFACES, [round_ms], resp.tasks((round_from, resp.now()))[0])
    flight = browser.evaluate("const f = window.__flight; return {most: f.most, mostRequests: f.mostRequests, groups: f.groups,"
                              " retried: f.retried, failed: f.failed}")
    online = browser.evaluate("return document.querySelectorAll('.latency-online').length")
    groups = flight["groups"]  # a first request that starts with no interface in flight opens a group
    report("interfaces tab, %d enabled interfaces (outside world answering after 100 ms): latency round %.0f ms from the"
           " tab click, %d groups of requests, at most %d interfaces and %d requests in flight; %d interface indicators online;"
           " %d requests repeated by the page's retry after a failure (%s)"
           % (INTERFACES, round_ms, groups, flight["most"], flight["mostRequests"], online, flight["retried"],
              ", ".join(flight["failed"]) or "none failed"))
    return flight["most"]


def subscription_links(count, start=0):
    return ["vless://%08d-2222-3333-4444-555555555555@s%d.example.net:443?security=tls&type=ws#%%D0%%A1%%D0%%B5%%D1%%80%%D0%%B2%%D0%%B5%%D1%%80%%20%d"
            % (i, i, i) for i in range(start, start + count)]


def picker(browser, world, resp):
    links = subscription_links(SERVERS)
    world.route("/sub2000", body="\n".join(links) + "\n")
    url = Outside.url("/sub2000")
    result, tasks = resp.around(lambda: browser.evaluate(
        "window.__long = []; const obs = new PerformanceObserver(l => l.getEntries().forEach(e => window.__long.push([e.startTime, e.duration])));"
        " obs.observe({entryTypes: ['longtask']});"
        " const reply = await APIClient.fetchSubscription(%s); const links = reply.links;"
        " const frame = () => new Promise(r => requestAnimationFrame(() => setTimeout(r, 0)));"
        " const fetched = performance.now(); const t0 = performance.now(); const picked = ServerSelectionModal.show(links); await frame(); const open = performance.now() - t0;"
        " const search = document.getElementById('server-search'); search.value = '1999'; search.dispatchEvent(new Event('input'));"
        " await new Promise(r => setTimeout(r, 350)); await frame();"
        " const shown = document.getElementById('server-total-count').textContent;"
        " search.value = ''; search.dispatchEvent(new Event('input')); await new Promise(r => setTimeout(r, 350)); await frame();"
        " const all = document.getElementById('server-select-all'); const t1 = performance.now(); all.click(); all.click(); await frame();"
        " const toggle = performance.now() - t1;"
        " const t2 = performance.now(); document.getElementById('server-confirm').click(); const chosen = await picked;"
        " const confirm = performance.now() - t2; await frame(); await new Promise(r => setTimeout(r, 100)); obs.disconnect();"
        " const longest = (from) => Math.max(0, ...window.__long.filter(t => t[0] + t[1] > from).map(t => t[1]));"
        " return {count: links.length, open, shown, toggle, confirm, chosen: chosen.length, longest: longest(t0),"
        "         fetching: Math.max(0, ...window.__long.filter(t => t[0] + t[1] <= fetched).map(t => t[1])),"
        "         total: performance.now() - t0}"
        % json.dumps(url)))
    report("server picker with a subscription of %d servers: opened and drawn in %.0f ms, search for one server shows %s,"
           " select-all off and on %.0f ms, confirm %.1f ms (%d chosen); longest task from opening to confirming %.0f ms"
           " (the opening one also holds the end of the subscription's fetch); longest of the fetch before: %.0f ms"
           % (result["count"], result["open"], result["shown"], result["toggle"], result["confirm"], result["chosen"],
              result["longest"], result["fetching"]))
    resp.record("server picker, %s servers: open to confirmed (tasks: the subscription's fetch too)" % format(SERVERS, ","),
                [result["total"]], tasks)
    return result["longest"]


def cpu_ns(pid):
    """CPU time of every thread of the process so far, and the time its threads waited for a
    processor (ns): its own work, whatever it waited for; programs it runs are processes of
    their own and not counted."""
    ran = waited = 0
    for task in os.listdir("/proc/%d/task" % pid):
        with open("/proc/%d/task/%s/schedstat" % (pid, task)) as f:
            fields = f.read().split()
        ran += int(fields[0])
        waited += int(fields[1])
    return ran, waited


def status_kib(pid, field):
    for line in read_text("/proc/%d/status" % pid).splitlines():
        if line.startswith(field):
            return int(line.split()[1])
    return -1


def timed(panel, auth, path, body):
    """The answer of a POST, its wall time, the panel's CPU time during it and the time the
    panel waited for a processor meanwhile (ms; on a busy machine that wait swells the wall
    time)."""
    ran, waited = cpu_ns(panel.pid)
    started = time.monotonic()
    reply = panel.request("POST", path, auth, json.dumps(body), timeout=120).json()
    wall = (time.monotonic() - started) * 1000
    ran_after, waited_after = cpu_ns(panel.pid)
    return reply, wall, (ran_after - ran) / 1e6, (waited_after - waited) / 1e6


def refresh_once(panel, auth, name):
    return timed(panel, auth, "/proxy/subscription-refresh", {"name": name})


def create_from_subscription(panel, auth, name, url, links, servers):
    body = {"name": name, "links": links, "subscriptions": [url], "servers": servers}
    reply = panel.request("POST", "/proxy/create-interface", auth, json.dumps(body), timeout=120).json()
    if reply.get("success") is not True:
        raise AssertionError("creation failed: %r" % reply)
    time.sleep(3)  # the creation's background restarts of Xray


def restarts():
    return sum(1 for c in Xray.init_calls() if c == "restart")


def median(pairs, k):
    return statistics.median(p[k] for p in pairs)


def worst(pairs, k):
    return max(p[k] for p in pairs)


def report_refresh(text):
    print(text, flush=True)
    REFRESH_REPORT.append("- " + text)


def refreshes(panel, world):
    """Refreshes of an interface made from the picker's 2,000-server subscription with 200
    servers ticked (every tenth): unchanged, then changed (one ticked server's address
    alternates, so each refresh drops or takes it back), and the peak memory of a refresh
    of a 10 MiB subscription."""
    auth = session_header(panel.login())
    offered = subscription_links(SERVERS)
    url = Outside.url("/refresh2000")
    world.route("/refresh2000", body="\n".join(offered) + "\n")
    create_from_subscription(panel, auth, "refresh", url, offered[::10], "picked")
    document = XRAY_DIR + "/refresh_config.json"

    stat = os.stat(document)
    restarted = restarts()
    # The fetch on its own: the panel's fetcher and link extraction, the links sent back.
    fetches = []
    for _ in range(REFRESH_RUNS):
        reply, *figures = timed(panel, auth, "/proxy/fetch-subscription", {"url": url})
        if len(reply.get("links") or []) != SERVERS:
            raise AssertionError("the fetch answered %r" % {k: v for k, v in reply.items() if k != "links"})
        fetches.append(figures)
    same = []
    for _ in range(REFRESH_RUNS):
        reply, *figures = refresh_once(panel, auth, "refresh")
        if reply.get("message") != "без изменений":
            raise AssertionError("an unchanged refresh answered %r" % reply)
        same.append(figures)
    time.sleep(2)
    after = os.stat(document)
    untouched = (after.st_ino, after.st_mtime_ns) == (stat.st_ino, stat.st_mtime_ns)
    quiet = restarts() == restarted

    moved = list(offered)
    moved[10] = moved[10].replace("@s10.example.net:", "@s10-moved.example.net:")
    tests = len(Xray.test_calls())
    changed = []
    for i in range(REFRESH_RUNS):
        world.route("/refresh2000", body="\n".join(moved if i % 2 == 0 else offered) + "\n")
        reply, *figures = refresh_once(panel, auth, "refresh")
        if reply.get("changed") is not True:
            raise AssertionError("a changed refresh answered %r" % reply)
        changed.append(figures)
        time.sleep(1.5)  # the background restart and the history's compression, outside the next run
    tested = len(Xray.test_calls()) - tests
    test_runs = []
    for _ in range(REFRESH_RUNS):
        started = time.monotonic()
        subprocess.run([Xray.BINARY, "run", "-test", "-c", document], capture_output=True, check=False)
        test_runs.append((time.monotonic() - started) * 1000)
    xray_test = statistics.median(test_runs)

    # A 10 MiB subscription (base64 of a plain list, as most providers serve it).
    plain, size = [], 0
    while True:
        link = subscription_links(1, len(plain))[0]
        if size + len(link) + 1 > BIG_BODY // 4 * 3:
            break
        plain.append(link)
        size += len(link) + 1
    big = base64.b64encode(("\n".join(plain) + "\n").encode()).decode()
    world.route("/refresh10m", body=big)
    create_from_subscription(panel, auth, "big", Outside.url("/refresh10m"), plain[:200], "all")
    growth, runs = [], []
    for _ in range(3):
        before = status_kib(panel.pid, "VmRSS:")
        with open("/proc/%d/clear_refs" % panel.pid, "w") as f:
            f.write("5")
        reply, *figures = refresh_once(panel, auth, "big")
        if reply.get("message") != "без изменений":
            raise AssertionError("the 10 MiB refresh answered %r" % reply)
        growth.append(status_kib(panel.pid, "VmHWM:") - before)
        runs.append(figures)

    fetch, fetch_cpu = median(fetches, 0), median(fetches, 1)
    report_refresh("subscription refresh, %s offered servers, %d ticked (%d runs each); the fetch alone (/proxy/fetch-subscription:"
           " the panel's fetcher over TLS and its link extraction, the links sent back): request median %.1f ms (the panel"
           " waited for a processor median %.1f ms of it), the panel's CPU time in it median %.1f ms"
           % (format(SERVERS, ","), SERVERS // 10, REFRESH_RUNS, fetch, median(fetches, 2), fetch_cpu))
    report_refresh("unchanged (\"без изменений\"): request median %.1f ms, worst %.1f ms (beyond the fetch: median %.1f ms; the"
           " panel waited for a processor median %.1f ms of it); the panel's CPU time in it median %.1f ms, worst %.1f ms"
           " (beyond the fetch's: median %.1f ms); document written: %s; Xray restarted: %s"
           % (median(same, 0), worst(same, 0), median(same, 0) - fetch, median(same, 2), median(same, 1), worst(same, 1),
              median(same, 1) - fetch_cpu, "no" if untouched else "YES", "no" if quiet else "YES"))
    report_refresh("changed (one ticked server in or out): request median %.1f ms, worst %.1f ms; Xray's test run alone (the box's"
           " fake) median %.1f ms, so beyond the fetch and the test median %.1f ms (the panel waited for a processor median"
           " %.1f ms of the request); the panel's CPU time in it (fetch,"
           " build, test file, atomic replace, routing file, history revision, record; the test run is a process of its"
           " own) median %.1f ms, worst %.1f ms (beyond the fetch's: median %.1f ms); %d test runs"
           % (median(changed, 0), worst(changed, 0), xray_test, median(changed, 0) - fetch - xray_test, median(changed, 2),
              median(changed, 1), worst(changed, 1), median(changed, 1) - fetch_cpu, tested))
    report_refresh("%.2f MiB subscription (base64, %s links, the first 200 taken), unchanged: request median %.0f ms, the panel's"
           " CPU time median %.0f ms; peak RSS growth during the refresh %.2f MiB, worst of 3 = %.2fx the body"
           % (len(big) / 1048576, format(len(plain), ","), median(runs, 0), median(runs, 1), max(growth) / 1024,
              max(growth) * 1024 / len(big)))
    met = (worst(same, 1) <= 200 and untouched and quiet, worst(changed, 1) <= 100 and tested == REFRESH_RUNS,
           max(growth) * 1024 / len(big) <= 3)
    report_refresh("targets: unchanged refresh, panel's CPU <= 200 ms with no write and no restart: %s; changed refresh,"
                   " panel's CPU <= 100 ms: %s; peak RSS growth of a 10 MiB refresh <= 3x the body: %s"
                   % tuple("met" if m else "MISSED" for m in met))
    write_readme(["- date: " + time.strftime("%Y-%m-%d %H:%M"),
                  "- machine: %s; load average after the run %s (a machine shared with other builds and tests: the"
                  " wall times swell with the wait for a processor, the CPU times hardly)" % (machine(), load_average())]
                 + REFRESH_REPORT, title="Last results: subscription refresh")


def load_average():
    with open("/proc/loadavg") as f:
        return " ".join(f.read().split()[:3])


def main(argv):
    rate, argv = cpu_slowdown(argv)
    if len(argv) != 2:
        print("usage: proxy_page.py [--cpu-slowdown N] BINARY", file=sys.stderr)
        return 2
    reset_box()
    world = Outside.start()
    hosts = read_text("/etc/hosts")
    write_text("/etc/hosts", hosts + "%s\t%s\n" % (BRIDGE_ADDR, CHECK_HOST))
    panel = Panel(argv[1]).start()
    browser = Browser()
    resp = Responsiveness(rate)
    try:
        resp.start(browser)
        browser.login(BASE)
        # The shell shows the first section at the end of its start-up: show ours after that.
        browser.wait_for("return window.App && App.DNSCheck.last !== null", 60000)
        browser.evaluate("await App.DNSCheck.last; App.show('proxy-content'); return true")
        browser.wait_for("const tab = document.querySelector(\".proxy-tab[data-tab='json']\");"
                         " return !!tab && tab.offsetParent !== null", 30000)
        resp.measure_speed()
        worst_key, worst_bare, worst_draw = editor(browser, resp)
        most = interfaces(browser, world, resp)
        longest = picker(browser, world, resp)
        resp.measure_speed()
        # The panel's own work, the same at any browser speed: measured once.
        if rate <= 1:
            refreshes(panel, world)
    finally:
        browser.close()
        panel.stop()
        write_text("/etc/hosts", hosts)
    resp.note_targets(report)
    report("targets: keystroke to next frame <= 50 ms: %s (highlighting <= 50 ms: %s; the bare text area's worst: %.0f ms);"
           " at most 4 interfaces at once: %s; no picker task over 200 ms: %s"
           % ("met" if worst_key <= 50 else "MISSED", "met" if worst_draw <= 50 else "MISSED", worst_bare,
              "met" if most <= 4 else "MISSED", "met" if longest <= 200 else "MISSED"))
    write_readme(["- date: " + time.strftime("%Y-%m-%d %H:%M"),
                  "- machine: %s; load average after the run %s" % (machine(), load_average())]
                 + REPORT + resp.lines(), title=section_title("Last results: proxy page", rate))
    print("\nwritten to bench/README.md")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))

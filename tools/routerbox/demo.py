#!/usr/bin/python3
"""Runs the panel in a router box and makes it reachable from this machine's browser.

    demo.py BINARY

Inside the box the panel listens on 192.168.1.1:2000 as on a router; a forwarder there
offers it on a unix socket in the run directory, and a forwarder here offers that socket
on 127.0.0.1 (port 8080 or the next free one). Ctrl+C stops everything and removes the box.
The panel's own lines are shown marked as the box's (its address is the box's, which
this machine does not reach); the address to open here comes last.

The box's outside world (outside.py) answers the panel's shipped download addresses with
small sample geo files, a gzip catalogue of lists and the lists themselves, and a few
iplist portals, so geo downloads and the list sources work offline.
"""
import asyncio
import gzip
import json
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import box  # noqa: E402
import demo_lists  # noqa: E402
import geodata  # noqa: E402
import iplist  # noqa: E402
import outside as outside_world  # noqa: E402

DEMO_LOGIN, DEMO_PASSWORD = "admin", "demo"
PANEL = (box.BRIDGE_ADDR, 2000)
BOX_MARK = "router box | "
# The page checks on every load that the browser's device resolves names through the
# router's DNS; this machine uses its own resolver, not the box router's.
DNS_NOTE = """The page will warn "Проблема с DNS": its check needs this machine to use the
router's DNS, and this machine uses its own, not the box's. To turn the check off: the
"Настройки" section (gear icon), tick "Отключить проверку DNS" (kept in this browser)."""
QUIET_OUTPUT = 0.2  # seconds without a panel line that end its start-up output
FIRST_PORT, LAST_PORT = 8080, 8180
# The default build's addresses (cmake/BuildSettings.cmake), served by the outside world.
QUARNET_HOST = "raw.githubusercontent.com"
QUARNET_BASE = "/quarnet/quarnet/main/"
SAMPLE_GEOIP = ["cn", "ru", "private", "us", "de", "nl", "telegram", "google", "netflix", "cloudflare"]
SAMPLE_GEOSITE = ["category-ads-all", "google", "youtube", "telegram", "netflix", "openai", "github",
                  "twitter", "instagram", "facebook", "discord", "spotify", "cn", "ru"]
SAMPLE_LISTS = {
    "youtube": ["youtube.com", "googlevideo.com", "ytimg.com", "youtu.be"],
    "telegram": ["telegram.org", "t.me", "91.108.4.0/22", "149.154.160.0/20"],
    "openai": ["openai.com", "chatgpt.com", "oaistatic.com"],
    "discord": ["discord.com", "discord.gg", "discordapp.com"],
}


async def pump(reader, writer):
    try:
        while data := await reader.read(65536):
            writer.write(data)
            await writer.drain()
        if writer.can_write_eof():
            writer.write_eof()
    except (ConnectionError, OSError):
        writer.close()


async def forward(client_reader, client_writer, connect):
    try:
        reader, writer = await connect()
    except OSError:
        client_writer.close()
        return
    await asyncio.gather(pump(client_reader, writer), pump(reader, client_writer))
    writer.close()
    client_writer.close()


def ready_text(rundir, port):
    """What the demo says once the panel answers here; the address to open comes last."""
    rule = "=" * 64
    return "\n".join([
        "",
        "The lines marked \"%s\" are the panel's own, inside the box: %s:%d is the" % (BOX_MARK.strip(), *PANEL),
        "box router's address (on a home network, the router's), which this machine does not reach.",
        "",
        DNS_NOTE,
        "",
        "Router box: %s (Ctrl+C stops the demo)" % rundir,
        "",
        rule,
        "  zvweb demo: open http://127.0.0.1:%d/" % port,
        "  log in as %s / %s" % (DEMO_LOGIN, DEMO_PASSWORD),
        rule,
        "",
    ])


def socket_path(rundir):
    return os.path.join(box.box_dir(rundir), "panel.sock")


# --- inside the box ---------------------------------------------------------------------------

def serve_samples(rundir):
    """Starts the outside world with the sample geo files, catalogue and lists."""
    outside_world.start(rundir)
    www = os.path.join(outside_world.paths(box.box_dir(rundir))["www"], QUARNET_HOST, QUARNET_BASE.strip("/"))

    def put(relative, data):
        path = os.path.join(www, relative)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(data)
    put("geodat/geoip_QN.dat", geodata.geo_bytes(SAMPLE_GEOIP))
    put("geodat/geosite_QN.dat", geodata.geo_bytes(SAMPLE_GEOSITE))
    catalogue = {}
    for name, lines in SAMPLE_LISTS.items():
        put("lists/%s.lst" % name, ("\n".join(lines) + "\n").encode())
        catalogue[name] = "https://%s%slists/%s.lst" % (QUARNET_HOST, QUARNET_BASE, name)
    put("db/database.json.gz", gzip.compress(json.dumps(catalogue).encode(), mtime=0))
    iplist.put_portals(outside_world.paths(box.box_dir(rundir))["www"], iplist.SAMPLE)


async def inside(binary):
    rundir = os.environ["ROUTERBOX"]
    ctl = box.box_dir(rundir)
    state_path = os.path.join(ctl, "state.json")
    with open(state_path, encoding="utf-8") as f:
        state = json.load(f)
    state["users"] = {DEMO_LOGIN: DEMO_PASSWORD}
    state = demo_lists.install(state)
    with open(state_path + ".tmp", "w", encoding="utf-8") as f:
        json.dump(state, f)
    os.replace(state_path + ".tmp", state_path)
    serve_samples(rundir)

    panel = await asyncio.create_subprocess_exec(binary, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                                 stderr=subprocess.STDOUT, cwd="/")
    last_line = [time.monotonic()]

    async def show_panel_lines():
        while line := await panel.stdout.readline():
            last_line[0] = time.monotonic()
            text = line.decode("utf-8", "replace").rstrip()
            if text:
                print(BOX_MARK + text, flush=True)
    shown = asyncio.ensure_future(show_panel_lines())
    loop = asyncio.get_running_loop()
    stop = asyncio.Event()
    for signum in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP):
        loop.add_signal_handler(signum, stop.set)

    deadline = time.monotonic() + 15
    while True:
        if panel.returncode is not None:
            await shown
            print("demo: the panel exited with status %d before listening" % panel.returncode,
                  file=sys.stderr)
            return 1
        try:
            _, w = await asyncio.open_connection(*PANEL)
            w.close()
            break
        except OSError:
            if time.monotonic() > deadline:
                print("demo: the panel does not listen on %s:%d" % PANEL, file=sys.stderr)
                panel.kill()
                await panel.wait()
                return 1
            await asyncio.sleep(0.05)
    # Its start-up lines are written before it listens: show them before the address here.
    while time.monotonic() - last_line[0] < QUIET_OUTPUT and time.monotonic() < deadline:
        await asyncio.sleep(0.05)
    # A few revisions in the change history, made as a person's saves would make them.
    try:
        await asyncio.to_thread(demo_lists.seed_history, PANEL, DEMO_LOGIN, DEMO_PASSWORD)
    except (OSError, RuntimeError, ValueError) as err:
        print("demo: %s" % err, file=sys.stderr)

    server = await asyncio.start_unix_server(
        lambda r, w: forward(r, w, lambda: asyncio.open_connection(*PANEL)), socket_path(rundir))
    open(os.path.join(ctl, "demo.ready"), "w").close()

    exited = asyncio.ensure_future(panel.wait())
    stopping = asyncio.ensure_future(stop.wait())
    await asyncio.wait([exited, stopping], return_when=asyncio.FIRST_COMPLETED)
    server.close()
    if panel.returncode is None:
        panel.send_signal(signal.SIGTERM)
    code = await exited
    await shown
    return code


# --- outside ----------------------------------------------------------------------------------

async def outside(binary):
    rundir = tempfile.mkdtemp(prefix="zvweb-demo-")
    proc = subprocess.Popen([sys.executable, os.path.join(HERE, "box.py"), "run", "--dir", rundir, "--",
                             sys.executable, os.path.abspath(__file__), "_inside", binary],
                            start_new_session=True)  # Ctrl+C is handled here, once
    loop = asyncio.get_running_loop()
    stop = asyncio.Event()
    for signum in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP):
        loop.add_signal_handler(signum, stop.set)
    box_done = loop.run_in_executor(None, proc.wait)
    server = None
    try:
        ready = os.path.join(box.box_dir(rundir), "demo.ready")
        while not os.path.exists(ready):
            if box_done.done() or stop.is_set():
                return 1
            await asyncio.sleep(0.05)
        sock = socket_path(rundir)
        handler = lambda r, w: forward(r, w, lambda: asyncio.open_unix_connection(sock))  # noqa: E731
        for port in range(FIRST_PORT, LAST_PORT + 1):
            try:
                server = await asyncio.start_server(handler, "127.0.0.1", port)
                break
            except OSError:
                continue
        else:
            print("demo: no free port in %d-%d on 127.0.0.1" % (FIRST_PORT, LAST_PORT), file=sys.stderr)
            return 1
        print(ready_text(rundir, port), flush=True)
        await asyncio.wait([box_done, asyncio.ensure_future(stop.wait())],
                           return_when=asyncio.FIRST_COMPLETED)
        return 0 if stop.is_set() else 1
    finally:
        if server:
            server.close()
        if proc.poll() is None:
            proc.send_signal(signal.SIGTERM)
            try:
                await asyncio.wait_for(asyncio.shield(box_done), 20)
            except asyncio.TimeoutError:
                proc.kill()
                await box_done
        shutil.rmtree(rundir, ignore_errors=True)  # box.py removes it unless it was killed
        print("zvweb demo: stopped")


def main(argv):
    if len(argv) == 2 and argv[0] == "_inside":
        return asyncio.run(inside(argv[1]))
    if len(argv) != 1:
        print("usage: demo.py BINARY", file=sys.stderr)
        return 2
    binary = os.path.abspath(argv[0])
    if not (os.path.isfile(binary) and os.access(binary, os.X_OK)):
        print("demo: %s is not an executable file" % argv[0], file=sys.stderr)
        return 2
    return asyncio.run(outside(binary))


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))

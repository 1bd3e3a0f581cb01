#!/usr/bin/python3
"""The router box: runs a command inside a throw-away router.

    box.py run [--dir RUNDIR] [--keep] [--link NAME[:KIND]]... [--outside]
               [--outside-name NAME]... -- CMD [ARGS...]

Inside the box (own mount, network and PID namespaces):
  - loopback is up and the bridge br0 carries 192.168.1.1/24; --link adds further kernel
    interfaces (KIND "bridge", the default, or "tun"), up, such as nwg0 or ppp0;
  - /opt is RUNDIR/opt, /var/run is RUNDIR/run, /etc/hosts is RUNDIR/etc/hosts,
    /sys shows the box's own network devices;
  - /opt/etc/Zelvora exists and /opt/etc/init.d/S99zvcore is the fake daemon init script;
  - Xray is installed but not running: the fakes /opt/sbin/xray and
    /opt/etc/init.d/S24xray, and a fake opkg (/opt/bin/opkg) that can install them again;
  - the router simulator (simulator.py) runs in the background;
  - with --outside (implied by --outside-name), the outside world (outside.py): HTTPS on
    198.51.100.1 for its default names and the NAMEs, with a test CA the box trusts;
    tests start it themselves (boxlib/outside_world.py);
  - CMD gets ROUTERBOX=RUNDIR in its environment and /opt/bin:/opt/sbin in front of PATH.

The control files live in RUNDIR/box (outside every path the panel uses):
  state.json, record.jsonl, status.json, simulator.pid, simulator.log   (simulator.py)
  zvcore.mode ("alive" | "dead" | "fails" | "silent" | "slow N" | "hangs"), zvcore.state
  ("started" | "stopped"), zvcore.log (one line per call: time and argument)
  xray.version, xray.test, xray.log, xray.tested       (fake/xray)
  xray-init.mode, xray-init.log, xray.pid              (fake/S24xray)
  opkg.mode, opkg.log                                  (fake/opkg)

When CMD ends everything in the box ends with it and RUNDIR is removed unless --keep.
The exit status is CMD's (128 + signal number when a signal ended it).
"""
import argparse
import ctypes
import json
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
BRIDGE = "br0"
BRIDGE_ADDR = "192.168.1.1"
BRIDGE_CIDR = BRIDGE_ADDR + "/24"
HOSTS = "127.0.0.1\tlocalhost\n::1\tlocalhost ip6-localhost ip6-loopback\n"
PR_SET_PDEATHSIG = 1
STOP_GRACE = 5.0


def box_dir(rundir):
    return os.path.join(rundir, "box")


def replace_file(target, fill, mode=0o755):
    """Puts a new file at TARGET: fill(path) writes it beside TARGET, a rename puts it in
    place. Writing onto TARGET itself fails ("Text file busy") while a program runs from
    it, a shell still reading an old script would go on in the new text, and a fake reading
    its control file could see it empty."""
    os.makedirs(os.path.dirname(target), exist_ok=True)
    tmp = "%s.new-%d" % (target, os.getpid())
    try:
        fill(tmp)
        os.chmod(tmp, mode)
        os.replace(tmp, target)
    finally:
        if os.path.exists(tmp):
            os.remove(tmp)
    return target


def install_fake(rundir, name, target):
    """Writes fake/NAME with @BOX@ replaced to TARGET (a path under RUNDIR), mode 0755."""
    with open(os.path.join(HERE, "fake", name), encoding="utf-8") as f:
        text = f.read().replace("@BOX@", box_dir(rundir))

    def fill(path):
        with open(path, "w", encoding="utf-8") as f:
            f.write(text)
    return replace_file(target, fill)


def install_zvcore_script(rundir):
    """Writes the fake daemon init script to RUNDIR/opt/etc/init.d/S99zvcore."""
    return install_fake(rundir, "S99zvcore", os.path.join(rundir, "opt", "etc", "init.d", "S99zvcore"))


XRAY_FAKES = (("xray", "opt/sbin/xray"), ("S24xray", "opt/etc/init.d/S24xray"))


def install_xray_fakes(rundir):
    """Puts the fake opkg on the box's PATH, the fake Xray package where opkg installs it
    from (RUNDIR/box/packages), the long-running "xray" process (a copy of sleep) and the
    installed package itself (/opt/sbin/xray, /opt/etc/init.d/S24xray)."""
    box = box_dir(rundir)
    install_fake(rundir, "opkg", os.path.join(rundir, "opt", "bin", "opkg"))
    for name, target in XRAY_FAKES:
        install_fake(rundir, name, os.path.join(box, "packages", name))
        install_fake(rundir, name, os.path.join(rundir, target))
    replace_file(os.path.join(box, "xray-process", "xray"),
                 lambda path: shutil.copy(os.path.realpath(shutil.which("sleep")), path))


def prepare(rundir):
    """Lays out a fresh router tree in RUNDIR."""
    for sub in ("opt/etc/Zelvora", "opt/etc/init.d", "opt/bin", "opt/sbin", "opt/var/log",
                "opt/tmp", "run", "etc", "box"):
        os.makedirs(os.path.join(rundir, sub), mode=0o755, exist_ok=True)
    with open(os.path.join(rundir, "etc", "hosts"), "w") as f:
        f.write(HOSTS)
    install_zvcore_script(rundir)
    install_xray_fakes(rundir)
    box = box_dir(rundir)
    with open(os.path.join(box, "zvcore.mode"), "w") as f:
        f.write("alive\n")
    with open(os.path.join(box, "zvcore.state"), "w") as f:
        f.write("started\n")
    # state.json: the simulator writes its defaults when it starts.


def sh(*argv, stdin=None):
    subprocess.run(argv, check=True, input=stdin, text=True)


BASE_LINKS = ("lo", BRIDGE)
LINK_KINDS = ("bridge", "tun")


def add_link(name, kind="bridge", up=True):
    """Adds a kernel interface inside the box. `dummy` devices are not available on every
    kernel; a bridge or a tun device stands in for a tunnel's interface."""
    if kind not in LINK_KINDS:
        raise ValueError("link kind must be one of %s: %r" % (LINK_KINDS, kind))
    if kind == "tun":
        sh("ip", "tuntap", "add", "dev", name, "mode", "tun")
    else:
        sh("ip", "link", "add", name, "type", kind)
    if up:
        sh("ip", "link", "set", name, "up")


def remove_links(keep=BASE_LINKS):
    """Removes every kernel interface of the box except `keep`."""
    for name in sorted(os.listdir("/sys/class/net")):
        # Deleting one end of a veth pair takes the other with it.
        if name not in keep and os.path.exists(os.path.join("/sys/class/net", name)):
            sh("ip", "link", "del", name)


def parse_link(text):
    name, _, kind = text.partition(":")
    return name, kind or "bridge"


MS_BIND, MS_REC, MS_PRIVATE = 4096, 16384, 1 << 18


def mount(source, target, fstype, flags):
    # The system call directly: a mount process per step would double the box's start time.
    libc = ctypes.CDLL(None, use_errno=True)
    enc = lambda s: s.encode() if s is not None else None  # noqa: E731
    if libc.mount(enc(source), enc(os.path.realpath(target)), enc(fstype), ctypes.c_ulong(flags), None):
        err = ctypes.get_errno()
        raise OSError(err, "mount %s on %s: %s" % (source, target, os.strerror(err)))


def wait_for(predicate, timeout, what):
    deadline = time.monotonic() + timeout
    while not predicate():
        if time.monotonic() > deadline:
            raise RuntimeError("timed out waiting for " + what)
        time.sleep(0.01)


def inner(rundir, cmd):
    """Runs as PID 1 of the box's namespaces (started through unshare)."""
    box = box_dir(rundir)
    mount(None, "/", None, MS_REC | MS_PRIVATE)
    mount("sysfs", "/sys", "sysfs", 0)  # /sys/class/net of this namespace
    sh("ip", "-batch", "-", stdin="link set lo up\n"
       "link add %s type bridge\n"
       "addr add %s dev %s\n"
       "link set %s up\n" % (BRIDGE, BRIDGE_CIDR, BRIDGE, BRIDGE))
    for source, target in (("opt", "/opt"), ("run", "/var/run"), ("etc/hosts", "/etc/hosts")):
        mount(os.path.join(rundir, source), target, None, MS_BIND)
    for link in filter(None, os.environ.pop("ROUTERBOX_LINKS", "").split(",")):
        add_link(*parse_link(link))

    env = dict(os.environ)
    env["ROUTERBOX"] = rundir
    env["PATH"] = "/opt/bin:/opt/sbin:" + env.get("PATH", "/usr/sbin:/usr/bin:/sbin:/bin")

    status = os.path.join(box, "status.json")
    with open(os.path.join(box, "simulator.log"), "ab") as log:
        # Own session: a Ctrl+C on the terminal is for CMD, not for the simulator.
        sim = subprocess.Popen([sys.executable, os.path.join(HERE, "simulator.py"), "--box", box],
                         stdin=subprocess.DEVNULL, stdout=log, stderr=log,
                         start_new_session=True, env=env)
    def sim_ready():
        if sim.poll() is not None:
            raise RuntimeError("the router simulator failed; see %s/simulator.log" % box)
        return os.path.exists(status)
    wait_for(sim_ready, 10, "the router simulator")
    with open(status) as f:
        errors = json.load(f)["errors"]
    if errors:
        raise RuntimeError("router simulator: " + "; ".join(errors))
    outside_names = os.environ.pop("ROUTERBOX_OUTSIDE", None)
    if outside_names is not None:
        import outside
        outside.start(rundir, list(filter(None, outside_names.split(","))))
        env["CURL_CA_BUNDLE"] = env["SSL_CERT_FILE"] = outside.CA_BUNDLE

    child = subprocess.Popen(cmd, env=env)
    stopping = []

    def forward(signum, frame):
        # PID 1 gets only signals it handles; pass stop requests on to CMD.
        if signum != signal.SIGINT:  # the terminal sends SIGINT to CMD itself
            try:
                child.send_signal(signum)
            except OSError:
                pass
        if not stopping:
            stopping.append(time.monotonic())
    for signum in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP, signal.SIGQUIT):
        signal.signal(signum, forward)

    # As PID 1 this process also inherits every orphan; reap them all until CMD ends.
    while True:
        try:
            pid, wstatus = os.waitpid(-1, os.WNOHANG if stopping else 0)
        except ChildProcessError:
            return 1
        except InterruptedError:
            continue
        if pid == child.pid:
            code = os.waitstatus_to_exitcode(wstatus)
            return code if code >= 0 else 128 - code
        if pid == 0:
            if time.monotonic() - stopping[0] > STOP_GRACE:
                return 128 + signal.SIGTERM
            time.sleep(0.02)


def set_pdeathsig():
    # If box.py dies, unshare dies, and --kill-child then ends the whole box.
    ctypes.CDLL(None, use_errno=True).prctl(PR_SET_PDEATHSIG, signal.SIGKILL)


def run(rundir, keep, cmd, links=(), outside_names=None):
    made = rundir is None
    if made:
        rundir = tempfile.mkdtemp(prefix="routerbox-")
    else:
        rundir = os.path.abspath(rundir)
        if os.path.exists(rundir) and os.listdir(rundir):
            print("box.py: %s exists and is not empty" % rundir, file=sys.stderr)
            return 2
        os.makedirs(rundir, exist_ok=True)
    try:
        prepare(rundir)
        if not os.path.isdir("/opt"):
            os.mkdir("/opt", 0o755)  # the mount point for the box's /opt
        proc = subprocess.Popen(
            ["unshare", "--mount", "--net", "--pid", "--fork", "--mount-proc",
             "--kill-child=SIGKILL", sys.executable, os.path.abspath(__file__), "_inner",
             rundir, "--"] + cmd,
            preexec_fn=set_pdeathsig, env=dict(
                os.environ, ROUTERBOX_LINKS=",".join(links),
                **({} if outside_names is None else {"ROUTERBOX_OUTSIDE": ",".join(outside_names)})))

        def forward(signum, frame):
            # Hand stop requests to the box's PID 1 (the child of unshare), which tells CMD.
            try:
                with open("/proc/%d/task/%d/children" % (proc.pid, proc.pid)) as f:
                    for pid in f.read().split():
                        os.kill(int(pid), signal.SIGTERM if signum != signal.SIGINT else signum)
            except OSError:
                pass
        for signum in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP):
            signal.signal(signum, forward)
        code = proc.wait()
        return code if code >= 0 else 128 - code
    finally:
        if not keep:
            shutil.rmtree(rundir, ignore_errors=True)
        else:
            print("box.py: kept %s" % rundir, file=sys.stderr)


def main(argv):
    if len(argv) >= 2 and argv[0] == "_inner":
        rundir, rest = argv[1], argv[2:]
        if rest[:1] == ["--"]:
            rest = rest[1:]
        try:
            return inner(rundir, rest)
        except (OSError, RuntimeError, subprocess.CalledProcessError) as e:
            print("box.py: %s" % e, file=sys.stderr)
            return 125
    ap = argparse.ArgumentParser(prog="box.py", description="Run a command inside a router box.")
    sub = ap.add_subparsers(dest="action", required=True)
    r = sub.add_parser("run", help="run CMD in a fresh box")
    r.add_argument("--dir", help="run directory (created; must be absent or empty)")
    r.add_argument("--keep", action="store_true", help="leave the run directory behind")
    r.add_argument("--link", action="append", default=[], metavar="NAME[:KIND]",
                   help="add a kernel interface (KIND bridge or tun)")
    r.add_argument("--outside", action="store_true", help="start the outside world (outside.py)")
    r.add_argument("--outside-name", action="append", default=[], metavar="NAME",
                   help="a further host name of the outside world (implies --outside)")
    r.add_argument("cmd", nargs=argparse.REMAINDER, help="-- CMD ARGS...")
    args = ap.parse_args(argv)
    cmd = args.cmd[1:] if args.cmd[:1] == ["--"] else args.cmd
    if not cmd:
        ap.error("no command given")
    if os.geteuid() != 0:
        print("box.py: needs root (namespaces and mounts)", file=sys.stderr)
        return 2
    for link in args.link:
        name, kind = parse_link(link)
        if not name or kind not in LINK_KINDS:
            ap.error("--link: NAME[:KIND] with KIND one of %s" % ", ".join(LINK_KINDS))
    outside_names = args.outside_name if (args.outside or args.outside_name) else None
    return run(args.dir, args.keep, cmd, args.link, outside_names)


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))

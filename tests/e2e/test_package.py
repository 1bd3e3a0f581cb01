"""The router packages (make ipk) in the router box, for each router architecture under its
qemu: install the way opkg does, start through the installed init script, log in, upgrade
over the running panel, remove; the init script's stop and a router without Entware's init
scripts.

Needs ZVWEB_IPK_DIR, the directory `make ipk` wrote the packages to (`make package-test`);
without it the tests are skipped.
"""
import glob
import hashlib
import http.client
import io
import json
import os
import shutil
import signal
import subprocess
import sys
import tarfile
import tempfile
import unittest
import urllib.parse

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
sys.path.insert(0, os.path.join(ROOT, "tools", "routerbox"))
import box  # noqa: E402
from boxlib import wait_until  # noqa: E402

IPK_DIR = os.environ.get("ZVWEB_IPK_DIR")
BRIDGE_ADDR = "192.168.1.1"
PORT = 2000
INIT_SCRIPT = "/opt/etc/init.d/S80zvweb"
RC_FUNC = "/opt/etc/init.d/rc.func"
PANEL_SETTINGS = "/opt/etc/Zelvora/zvweb.conf"
PID_FILE = "/var/run/zvweb.pid"
PACKAGE_FILES = ["/opt/etc/Zelvora/zvweb.conf", "/opt/etc/init.d/S80zvweb", "/opt/sbin/zvweb"]
# The administrator's files: none belongs to the package, every one must outlive it.
ADMIN_FILES = {
    "/opt/etc/Zelvora/zvcore.conf": "watchlistPath=/opt/etc/Zelvora/domain.conf\n",
    "/opt/etc/Zelvora/domain.conf": "example.com:vpn\n",
    "/opt/etc/Zelvora/ip.list": "10.0.0.0/8:vpn\n",
    "/opt/etc/xray/01_proxy.json": '{"outbounds": []}\n',
    "/opt/etc/xray/routing_config.json": '{"routing": {}}\n',
}
# Start-up under qemu on a loaded machine: generous.
START_TIMEOUT = 90


def read(path, mode="r"):
    with open(path, mode) as f:
        return f.read()


def write(path, text):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w") as f:
        f.write(text)


def sha256(path):
    return hashlib.sha256(read(path, "rb")).hexdigest()


def pids(name="zvweb"):
    out = subprocess.run(["pidof", name], capture_output=True, text=True).stdout
    return sorted(int(p) for p in out.split())


def run(*argv):
    return subprocess.run(argv, capture_output=True, text=True, timeout=120)


# --- opkg's steps ---------------------------------------------------------------------------

class PackageError(Exception):
    pass


def read_ar(path):
    """The members of an ar archive, in order: [(name, bytes)]."""
    data = read(path, "rb")
    if not data.startswith(b"!<arch>\n"):
        raise PackageError("%s is not an ar archive" % path)
    members, pos = [], 8
    while pos < len(data):
        header = data[pos:pos + 60]
        if len(header) != 60 or header[58:60] != b"`\n":
            raise PackageError("%s: bad ar member header at %d" % (path, pos))
        name = header[:16].decode().rstrip(" ").rstrip("/")
        size = int(header[48:58].decode())
        members.append((name, data[pos + 60:pos + 60 + size]))
        pos += 60 + size + (size & 1)
    return members


def parse_control(text):
    fields, key = {}, None
    for line in text.splitlines():
        if line.startswith(" ") and key:
            fields[key] += "\n" + line
        elif ":" in line:
            key, _, value = line.partition(":")
            fields[key] = value.strip()
    return fields


class Opkg:
    """Installs and removes packages the way Entware's opkg does, in the same places:
    /opt/lib/opkg/info/NAME.{control,list,conffiles,prerm,...} and /opt/lib/opkg/status
    (here JSON). On install: unpack the control archive, run preinst (install, or upgrade
    OLD_VERSION), keep a copy of every conffile the administrator changed, unpack the data
    (replacing each file by a new one, so a running program keeps its own), drop files the
    old version had and the new one has not, put the administrator's conffiles back (the
    package's copy goes to FILE-opkg), then run postinst configure. On remove: prerm remove,
    delete the listed files but the changed conffiles, postrm. Dependencies are not
    resolved: the box has the real curl."""

    INFO = "/opt/lib/opkg/info"
    STATUS = "/opt/lib/opkg/status"

    def status(self):
        return json.loads(read(self.STATUS)) if os.path.exists(self.STATUS) else {}

    def save_status(self, status):
        write(self.STATUS, json.dumps(status, indent=1))

    def run_script(self, scripts_dir, name, package, *args):
        script = os.path.join(scripts_dir, "%s.%s" % (package, name))
        if not os.path.exists(script):
            return ""
        proc = subprocess.run(["/bin/sh", script] + list(args), cwd="/", capture_output=True, text=True,
                              env=dict(os.environ, PKG_ROOT="/"), timeout=120)
        if proc.returncode != 0:
            raise PackageError("%s %s failed (%d): %s%s" % (package, name, proc.returncode, proc.stdout, proc.stderr))
        return proc.stdout + proc.stderr

    def install(self, path):
        members = read_ar(path)
        if [name for name, _ in members] != ["debian-binary", "control.tar.gz", "data.tar.gz"]:
            raise PackageError("unexpected members %r" % [name for name, _ in members])
        parts = dict(members)
        if parts["debian-binary"] != b"2.0\n":
            raise PackageError("debian-binary is %r" % parts["debian-binary"])
        scripts = tempfile.mkdtemp()
        try:
            with tarfile.open(fileobj=io.BytesIO(parts["control.tar.gz"]), mode="r:gz") as tar:
                controls = {m.name[2:]: tar.extractfile(m).read() for m in tar.getmembers() if m.isfile()}
            control = parse_control(controls["control"].decode())
            package, version = control["Package"], control["Version"]
            expected_name = "%s_%s_%s.ipk" % (package, version, control["Architecture"])
            if os.path.basename(path) != expected_name:
                raise PackageError("%s does not match its control file (%s)" % (path, expected_name))
            conffiles = controls.get("conffiles", b"").decode().split()
            for name, body in controls.items():
                with open(os.path.join(scripts, "%s.%s" % (package, name)), "wb") as f:
                    f.write(body)

            status = self.status()
            old = status.get(package)
            output = self.run_script(scripts, "preinst", package,
                                     *(["upgrade", old["version"]] if old else ["install"]))
            backups = self.backup_conffiles(old, conffiles)
            files = self.unpack_data(parts["data.tar.gz"])
            for stale in set(old["files"] if old else []) - set(files):
                if os.path.lexists(stale):
                    os.unlink(stale)
            hashes = self.resolve_conffiles(conffiles, backups)

            os.makedirs(self.INFO, exist_ok=True)
            for name in controls:
                shutil.copy(os.path.join(scripts, "%s.%s" % (package, name)), self.INFO)
            write(os.path.join(self.INFO, package + ".list"), "".join(f + "\n" for f in files))
            status[package] = {"version": version, "architecture": control["Architecture"],
                               "files": files, "conffiles": hashes, "state": "unpacked"}
            self.save_status(status)
            output += self.run_script(self.INFO, "postinst", package, "configure")
            status[package]["state"] = "installed"
            self.save_status(status)
            return output
        finally:
            shutil.rmtree(scripts)

    def backup_conffiles(self, old, conffiles):
        """Copies of the conffiles the administrator changed since the old version, and of
        those already there that the old version did not have (a settings file from before
        the first installation)."""
        recorded = old["conffiles"] if old else {}
        backups = {}
        for name in set(recorded) | set(conffiles):
            if os.path.exists(name) and (name not in recorded or sha256(name) != recorded[name]):
                backups[name] = name + "-opkg.backup"
                shutil.copy2(name, backups[name])
        return backups

    def unpack_data(self, data):
        files = []
        with tarfile.open(fileobj=io.BytesIO(data), mode="r:gz") as tar:
            for member in tar.getmembers():
                target = "/" + os.path.normpath(member.name).lstrip("./")
                if not target.startswith("/opt/"):
                    if member.isdir() and target in ("/", "/opt"):
                        continue
                    raise PackageError("package file outside /opt: %s" % member.name)
                if member.isdir():
                    os.makedirs(target, exist_ok=True)
                    continue
                if not member.isfile():
                    raise PackageError("unexpected kind of entry: %s" % member.name)
                os.makedirs(os.path.dirname(target), exist_ok=True)
                if os.path.lexists(target):
                    os.unlink(target)
                with open(target, "wb") as f:
                    f.write(tar.extractfile(member).read())
                os.chmod(target, member.mode)
                files.append(target)
        return files

    def resolve_conffiles(self, conffiles, backups):
        hashes = {}
        for name in conffiles:
            if not os.path.exists(name):
                continue
            hashes[name] = sha256(name)
            backup = backups.get(name)
            if backup:
                if sha256(backup) != hashes[name]:
                    os.replace(name, name + "-opkg")
                    os.replace(backup, name)
                else:
                    os.unlink(backup)
        return hashes

    def remove(self, package):
        status = self.status()
        entry = status[package]
        output = self.run_script(self.INFO, "prerm", package, "remove")
        for name in entry["files"]:
            recorded = entry["conffiles"].get(name)
            if recorded and os.path.exists(name) and sha256(name) != recorded:
                continue  # a conffile the administrator changed stays
            if os.path.lexists(name):
                os.unlink(name)
        output += self.run_script(self.INFO, "postrm", package, "remove")
        for name in glob.glob(os.path.join(self.INFO, package + ".*")):
            os.unlink(name)
        del status[package]
        self.save_status(status)
        return output


# --- the panel over HTTP --------------------------------------------------------------------

def request(method, path, headers=None, body=None):
    conn = http.client.HTTPConnection(BRIDGE_ADDR, PORT, timeout=30)
    try:
        conn.request(method, path, body=body, headers=headers or {})
        resp = conn.getresponse()
        return resp.status, resp.getheaders(), resp.read()
    finally:
        conn.close()


def listening():
    try:
        return request("GET", "/")[0] > 0
    except OSError:
        return False


def login():
    """Logs in as the simulated router's administrator; returns the request headers that
    carry the session."""
    status, headers, body = request("POST", "/login", {"Content-Type": "application/x-www-form-urlencoded"},
                                    urllib.parse.urlencode({"login": "admin", "password": "admin"}))
    if (status, body) != (200, b'{"success":true}\n'):
        raise AssertionError("login: %d %r" % (status, body))
    cookie = next(v for k, v in headers if k.lower() == "set-cookie").split(";")[0]
    return {"Cookie": cookie}


def package_path(arch):
    found = glob.glob(os.path.join(IPK_DIR, "zvweb_*_%s.ipk" % arch))
    if len(found) != 1:
        raise AssertionError("expected one %s package in %s, found %r" % (arch, IPK_DIR, found))
    return found[0]


def second_build(path, workdir):
    """The same panel as a newer package: the upgrade a later `make ipk` would bring."""
    members = dict(read_ar(path))
    with tarfile.open(fileobj=io.BytesIO(members["control.tar.gz"]), mode="r:gz") as tar:
        control = parse_control(tar.extractfile("./control").read().decode())
    binary = os.path.join(workdir, "zvweb")
    with tarfile.open(fileobj=io.BytesIO(members["data.tar.gz"]), mode="r:gz") as tar:
        with open(binary, "wb") as f:
            f.write(tar.extractfile("./opt/sbin/zvweb").read())
    version = control["Version"] + ".1"
    proc = run(os.path.join(ROOT, "packaging", "build-ipk.sh"), binary, control["Architecture"], version, workdir)
    if proc.returncode != 0:
        raise AssertionError("build-ipk.sh: %s%s" % (proc.stdout, proc.stderr))
    return os.path.join(workdir, "zvweb_%s_%s.ipk" % (version, control["Architecture"])), version


@unittest.skipUnless(IPK_DIR, "no packages: ZVWEB_IPK_DIR is not set (make package-test)")
class PackageBoxTest(unittest.TestCase):
    """A router with Entware's init scripts and the administrator's files, no panel yet."""

    def setUp(self):
        self.rundir = os.environ["ROUTERBOX"]
        self.opkg = Opkg()
        self.reset()
        self.addCleanup(self.reset)
        box.install_fake(self.rundir, "rc.func", RC_FUNC)
        for name, text in ADMIN_FILES.items():
            write(name, text)
        self.workdir = tempfile.mkdtemp()
        self.addCleanup(shutil.rmtree, self.workdir)

    def reset(self):
        for pid in pids():
            os.kill(pid, signal.SIGKILL)
        wait_until(lambda: not pids(), 10, "the panel to end")
        for name in PACKAGE_FILES + [PID_FILE, PANEL_SETTINGS + "-opkg", RC_FUNC] + list(ADMIN_FILES):
            if os.path.lexists(name):
                os.unlink(name)
        shutil.rmtree("/opt/lib/opkg", ignore_errors=True)

    def unrelated_process(self):
        proc = subprocess.Popen(["sleep", "600"])
        self.addCleanup(proc.wait)
        self.addCleanup(proc.kill)
        return proc

    def assert_admin_files_kept(self):
        for name, text in ADMIN_FILES.items():
            self.assertEqual(read(name), text, name)

    def assert_one_panel(self, not_pid=None):
        """Exactly one panel runs, under its name, and it answers a login; returns its id."""
        running = wait_until(pids, 15, "the panel's process")
        self.assertEqual(len(running), 1, running)
        self.assertNotEqual(running[0], not_pid)
        wait_until(listening, START_TIMEOUT, "the panel to listen on %s:%d" % (BRIDGE_ADDR, PORT))
        self.assertEqual(read(PID_FILE), "%d\n" % running[0])
        return running[0], login()


class PackageLifecycleTests(PackageBoxTest):
    def lifecycle(self, arch, qemu):
        path = package_path(arch)
        # Settings of a panel installed by hand before: the package keeps them.
        earlier = "geoAutoUpdate=false\ngeoUpdateTimezone=2"
        write(PANEL_SETTINGS, earlier)
        out = self.opkg.install(path)
        self.assertIn("Starting zvweb...", out)
        self.assertIn("done.", out)
        for name in PACKAGE_FILES:
            self.assertTrue(os.path.isfile(name), name)
        self.assertEqual(os.stat("/opt/sbin/zvweb").st_mode & 0o777, 0o755)
        pid, session = self.assert_one_panel()
        self.assertEqual(read(PANEL_SETTINGS), earlier)
        os.unlink(PANEL_SETTINGS + "-opkg")
        # The router's own processor, emulated: the running program is qemu for ARCH.
        self.assertEqual(os.path.basename(os.path.realpath("/proc/%d/exe" % pid)), qemu)
        for action in ("check", "status"):
            proc = run(INIT_SCRIPT, action)
            self.assertEqual((proc.returncode, proc.stdout.split()[-1]), (0, "alive."), (action, proc))

        # The administrator changes the panel's settings through the panel.
        settings = {"geoAutoUpdate": True, "geoUpdateTime": "04:30", "geoUpdateTimezone": 3}
        status, _, body = request("POST", "/zvweb-config", dict(session, **{"Content-Type": "application/json"}),
                                  json.dumps(settings))
        self.assertEqual((status, body), (200, b'{"success":true}\n'))
        changed = read(PANEL_SETTINGS)
        self.assertIn("geoUpdateTime=04:30", changed)

        # Upgrade over the running panel: the old copy stops, one new copy starts.
        newer, version = second_build(path, self.workdir)
        self.opkg.install(newer)
        self.assertEqual(self.opkg.status()["zvweb"]["version"], version)
        self.assert_one_panel(not_pid=pid)
        self.assertEqual(read(PANEL_SETTINGS), changed)
        self.assertEqual(read(PANEL_SETTINGS + "-opkg"), read(os.path.join(ROOT, "packaging", "zvweb.conf")))
        self.assert_admin_files_kept()

        # Removal stops the panel and takes the package's files, not the administrator's.
        self.opkg.remove("zvweb")
        self.assertEqual(pids(), [])
        self.assertFalse(os.path.exists(PID_FILE))
        for name in ("/opt/sbin/zvweb", INIT_SCRIPT):
            self.assertFalse(os.path.exists(name), name)
        self.assertEqual(read(PANEL_SETTINGS), changed)
        self.assert_admin_files_kept()
        self.assertEqual(glob.glob(os.path.join(Opkg.INFO, "zvweb.*")), [])

    def test_aarch64(self):
        self.lifecycle("aarch64-3.10", "qemu-aarch64-static")

    def test_mipsel(self):
        self.lifecycle("mipsel-3.4", "qemu-mipsel-static")


class PackageRefusalTests(PackageBoxTest):
    def test_without_entware_init_scripts_nothing_is_installed(self):
        os.unlink(RC_FUNC)
        with self.assertRaises(PackageError) as caught:
            self.opkg.install(package_path("mipsel-3.4"))
        self.assertIn("preinst failed", str(caught.exception))
        self.assertIn("/opt/etc/init.d/rc.func not found", str(caught.exception))
        for name in PACKAGE_FILES:
            self.assertFalse(os.path.exists(name), name)
        self.assertEqual(self.opkg.status(), {})

    def test_stop_finds_the_panel_by_name_not_by_a_stale_pid_file(self):
        self.opkg.install(package_path("mipsel-3.4"))
        pid, _ = self.assert_one_panel()
        other = self.unrelated_process()
        write(PID_FILE, "%d\n" % other.pid)
        proc = run(INIT_SCRIPT, "stop")
        self.assertEqual(proc.returncode, 0, proc)
        self.assertEqual(pids(), [])
        self.assertIsNone(other.poll())
        # Stopped already: a stale file again, nothing to stop, nothing killed.
        write(PID_FILE, "%d\n" % other.pid)
        proc = run(INIT_SCRIPT, "stop")
        self.assertEqual(proc.stdout.split()[-1], "dead.", proc)
        self.assertIsNone(other.poll())
        self.assertNotEqual(run(INIT_SCRIPT, "check").returncode, 0)


if __name__ == "__main__":
    unittest.main()

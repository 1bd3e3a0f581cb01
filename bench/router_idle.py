#!/usr/bin/python3
"""Idle memory of the router builds under qemu; runs inside a router box:

    tools/routerbox/box.py run -- python3 bench/router_idle.py BINARY...    (make bench-router)

Each BINARY (the AArch64 and MIPS builds, and a native one for comparison) is started, under
the qemu for its processor where it is not the build machine's; 1 s after its port accepts
a connection its RssAnon is read. Under qemu that figure also holds the emulator's own heap
and translated code, so the same is read for a program that only waits (pause(), built
static with the same cross compiler): the difference is what the panel adds. Writes the
figures into bench/README.md under "Last results: router builds under qemu".
"""
import os
import signal
import socket
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
from bench import machine, mib, proc_status, write_readme  # noqa: E402

BRIDGE_ADDR, PORT = "192.168.1.1", 2000
PID_FILE = "/var/run/zvweb.pid"
# ELF machine number: qemu and cross compiler.
EMULATION = {8: ("qemu-mipsel-static", "mipsel-linux-gnu-gcc", "MIPS32 little-endian"),
             183: ("qemu-aarch64-static", "aarch64-linux-gnu-gcc", "AArch64")}
NATIVE = "x86-64 (native)"


def elf_machine(path):
    with open(path, "rb") as f:
        header = f.read(20)
    return int.from_bytes(header[18:20], "little")


def idle_anon(argv, port=None):
    """RssAnon of ARGV 1 s after it listens on PORT (or 1 s after its start)."""
    try:
        os.remove(PID_FILE)
    except FileNotFoundError:
        pass
    proc = subprocess.Popen(argv, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        deadline = time.monotonic() + 120
        while port:
            if proc.poll() is not None:
                raise RuntimeError("%s exited with %d before listening" % (argv, proc.returncode))
            if time.monotonic() > deadline:
                raise RuntimeError("%s did not listen within 120 s" % argv)
            with socket.socket() as s:
                if s.connect_ex((BRIDGE_ADDR, port)) == 0:
                    break
            time.sleep(0.05)
        time.sleep(1)
        return proc_status(proc.pid)["RssAnon"]
    finally:
        proc.send_signal(signal.SIGTERM)
        try:
            proc.wait(15)
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.wait()


def waiting_program(compiler, workdir):
    source = os.path.join(workdir, "wait.c")
    with open(source, "w") as f:
        f.write("#include <unistd.h>\nint main(void) { pause(); return 0; }\n")
    out = os.path.join(workdir, compiler + ".wait")
    subprocess.run([compiler, "-static", "-Os", source, "-o", out], check=True)
    return out


def main(binaries):
    rows = []
    with tempfile.TemporaryDirectory() as workdir:
        for binary in binaries:
            emulation = EMULATION.get(elf_machine(binary))
            if emulation is None:
                rows.append((NATIVE, binary, os.path.getsize(binary), idle_anon([binary], PORT), None))
                continue
            qemu, compiler, name = emulation
            panel = idle_anon([qemu, binary], PORT)
            base = idle_anon([qemu, waiting_program(compiler, workdir)])
            rows.append((name, binary, os.path.getsize(binary), panel, base))
    lines = ["- date: %s" % time.strftime("%Y-%m-%d %H:%M"),
             "- machine: %s; load average before the run %s" % (machine(), " ".join(
                 "%.2f" % v for v in os.getloadavg())),
             "- idle: 1 s after the port accepts connections, no request served; under qemu the",
             "  process's RssAnon includes the emulator, so a static program that only waits is",
             "  measured under the same qemu and the difference is the panel's (an upper bound: it",
             "  also holds qemu's translations of the panel's code that ran); the native static",
             "  build's idle figure is in \"Last results\" above",
             "",
             "| build | binary | size | idle RssAnon | waiting program under qemu | panel's share |",
             "|---|---|---:|---:|---:|---:|"]
    for name, binary, size, panel, base in rows:
        lines.append("| %s | %s | %s | %s | %s | %s |" % (
            name, os.path.relpath(binary, os.path.dirname(HERE)), mib(size), mib(panel),
            mib(base) if base is not None else "-", mib(panel - base) if base is not None else mib(panel)))
    print("\n".join(lines))
    write_readme(lines, "Last results: router builds under qemu")


if __name__ == "__main__":
    if len(sys.argv) < 2:
        print(__doc__, file=sys.stderr)
        sys.exit(2)
    main([os.path.abspath(b) for b in sys.argv[1:]])

#!/usr/bin/python3
"""Runs black-box test files in parallel, each in a router box of its own.

    run.py BINARY [TEST_FILE...]     (default: every tests/e2e/test_*.py)

E2E_JOBS sets the number of boxes at a time (default: twice the processors), E2E_TIMEOUT
the seconds one file may take (default 600). Exits 1 when any file fails.
"""
import concurrent.futures
import glob
import os
import re
import signal
import subprocess
import sys
import threading
import time

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
BOX = os.path.join(ROOT, "tools", "routerbox", "box.py")
PYTHON = "/usr/bin/python3" if os.path.exists("/usr/bin/python3") else sys.executable

running = set()
running_lock = threading.Lock()
print_lock = threading.Lock()


def run_file(path, env, timeout):
    rel = os.path.relpath(path, ROOT)
    cmd = [PYTHON, BOX, "run", "--", PYTHON, "-m", "unittest", "-v", rel]
    started = time.monotonic()
    proc = subprocess.Popen(cmd, cwd=ROOT, env=env, stdin=subprocess.DEVNULL,
                            stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    with running_lock:
        running.add(proc)
    timed_out = False
    try:
        out, _ = proc.communicate(timeout=timeout)
    except subprocess.TimeoutExpired:
        timed_out = True
        proc.terminate()  # the box passes it on to the tests and then ends everything
        try:
            out, _ = proc.communicate(timeout=15)
        except subprocess.TimeoutExpired:
            proc.kill()
            out, _ = proc.communicate()
    finally:
        with running_lock:
            running.discard(proc)
    text = out.decode("utf-8", "replace")
    if timed_out:
        text += "\n*** timed out after %ds\n" % timeout
    ran = re.findall(r"^Ran (\d+) tests? in", text, re.M)
    skipped = re.search(r"^OK \(skipped=(\d+)\)", text, re.M)
    ok = proc.returncode == 0 and not timed_out and bool(ran)
    result = {"file": rel, "ok": ok, "code": proc.returncode, "tests": int(ran[-1]) if ran else 0,
              "skipped": int(skipped.group(1)) if skipped else 0,
              "seconds": time.monotonic() - started, "output": text}
    with print_lock:
        extra = ", %d skipped" % result["skipped"] if result["skipped"] else ""
        print("%-4s %s (%d tests%s, %.1fs)" % ("ok" if ok else "FAIL", rel, result["tests"], extra,
                                               result["seconds"]), flush=True)
    return result


def main(argv):
    if not argv:
        print(__doc__, file=sys.stderr)
        return 2
    binary = os.path.abspath(argv[0])
    if not (os.path.isfile(binary) and os.access(binary, os.X_OK)):
        print("run.py: %s is not an executable file" % argv[0], file=sys.stderr)
        return 2
    files = [os.path.abspath(f) for f in argv[1:]] or sorted(
        glob.glob(os.path.join(ROOT, "tests", "e2e", "test_*.py")))
    if not files:
        print("run.py: no test files", file=sys.stderr)
        return 2
    env = dict(os.environ, ZVWEB_BIN=binary, PYTHONDONTWRITEBYTECODE="1")
    jobs = int(os.environ.get("E2E_JOBS") or 2 * (os.cpu_count() or 1))
    timeout = int(os.environ.get("E2E_TIMEOUT") or 600)

    def stop(signum, frame):
        with running_lock:
            for proc in running:
                proc.terminate()
        raise KeyboardInterrupt
    signal.signal(signal.SIGTERM, stop)

    started = time.monotonic()
    try:
        with concurrent.futures.ThreadPoolExecutor(max_workers=jobs) as pool:
            results = list(pool.map(lambda f: run_file(f, env, timeout), files))
    except KeyboardInterrupt:
        with running_lock:
            for proc in running:
                proc.terminate()
        print("e2e: interrupted", file=sys.stderr)
        return 130
    failed = [r for r in results if not r["ok"]]
    for r in failed:
        print("\n===== %s (exit %s) =====\n%s" % (r["file"], r["code"], r["output"].rstrip()))
    print("\ne2e: %d files, %d tests, %d failed files, %.1fs" % (
        len(results), sum(r["tests"] for r in results), len(failed), time.monotonic() - started))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))

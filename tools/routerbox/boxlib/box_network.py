"""The box's network and a reset to a fresh router."""
import os
import shutil
import subprocess

from .base import HISTORY_ROOT, PID_FILE, ZELVORA, outside, routerbox
from .fakes import Sim, Xray, Zvcore
from .leftovers import end_strays


def ip(*args):
    """Runs the ip command; returns its output."""
    return subprocess.run(["ip"] + list(args), check=True, capture_output=True, text=True).stdout


def set_bridge(*cidrs):
    """Replaces br0's addresses (IPv4 or IPv6 CIDRs, in this order)."""
    lines = ["addr flush dev br0"] + ["addr add %s dev br0%s" % (c, " nodad" if ":" in c else "")
                                     for c in cidrs]
    subprocess.run(["ip", "-batch", "-"], input="\n".join(lines) + "\n", check=True, text=True)


def add_link(name, kind="bridge", up=True):
    """Adds a kernel interface (bridge or tun) to the box; reset_box removes it again."""
    routerbox.add_link(name, kind, up)


def add_tunnel(name, address):
    """Adds the kernel device of a router proxy interface: NAME carrying ADDRESS, whose
    requests reach the outside world (outside.add_tunnel); reset_box removes it again."""
    outside.add_tunnel(name, address)


def reset_box():
    """Puts the box back to a fresh router: only lo and br0 with only 192.168.1.1/24,
    default router state, daemon running, Xray installed and stopped with no
    configuration directory, empty settings directory, no PID file, and nothing an earlier
    test started still running."""
    end_strays()
    Sim.settle()
    routerbox.remove_links()
    outside.remove_tunnels()
    set_bridge(routerbox.BRIDGE_CIDR)
    Sim.reset()
    Zvcore.reset()
    Xray.reset()
    shutil.rmtree(ZELVORA, ignore_errors=True)
    os.makedirs(ZELVORA, exist_ok=True)
    shutil.rmtree(HISTORY_ROOT, ignore_errors=True)
    try:
        os.remove(PID_FILE)
    except FileNotFoundError:
        pass

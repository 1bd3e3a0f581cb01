"""Clients that send half a request header and wait: however many there are, a complete
request does not wait behind them. Up to the connection bound they are all kept (until
their header deadline); beyond it the oldest of them make room for newcomers."""
import os
import select
import socket
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tools", "routerbox"))
from fault_tools import ping_seconds  # noqa: E402
from boxlib import BRIDGE_ADDR, PANEL_PORT, BoxTest, wait_until  # noqa: E402

# The server's connection bound (ServerLimits::maxConnections).
MAX_CONNECTIONS = 512
SLOW_CLIENTS = 200
PING_LIMIT = 1.0
ANON_LIMIT = 16 << 20
HALF_HEADER = ("GET /ping HTTP/1.1\r\nHost: %s:%d\r\nUser-Agent: slow\r\n" % (BRIDGE_ADDR, PANEL_PORT)).encode()


def open_slow(count):
    socks = []
    for _ in range(count):
        s = socket.create_connection((BRIDGE_ADDR, PANEL_PORT), timeout=10)
        s.sendall(HALF_HEADER)
        socks.append(s)
    return socks


def closed_by_server(sock):
    readable, _, _ = select.select([sock], [], [], 0)
    if not readable:
        return False
    try:
        return sock.recv(1, socket.MSG_PEEK | socket.MSG_DONTWAIT) == b""
    except BlockingIOError:
        return False
    except OSError:
        return True


def sockets(pid):
    """Sockets the process holds: its listener and the connections it accepted."""
    held = 0
    for fd in os.listdir("/proc/%d/fd" % pid):
        try:
            held += os.readlink("/proc/%d/fd/%s" % (pid, fd)).startswith("socket:")
        except OSError:
            pass
    return held


def rss_anon(pid):
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith("RssAnon:"):
                return int(line.split()[1]) * 1024
    raise AssertionError("no RssAnon")


class SlowClientsTest(BoxTest):
    def setUp(self):
        super().setUp()
        self.panel = self.start_panel()
        self.cookie = self.panel.login()
        self.socks = []
        self.addCleanup(lambda: [s.close() for s in self.socks])

    def test_half_headers_do_not_hold_up_a_complete_request(self):
        started = time.monotonic()
        self.socks += open_slow(SLOW_CLIENTS)
        wait_until(lambda: sockets(self.panel.pid) > SLOW_CLIENTS, 10, "the panel to take every client")
        times = [ping_seconds(self.panel, self.cookie) for _ in range(3)]
        self.assertLess(min(times), PING_LIMIT, times)
        self.assertLess(rss_anon(self.panel.pid), ANON_LIMIT)
        # They were kept, not dropped to make room: the bound was not reached.
        still_open = [s for s in self.socks if not closed_by_server(s)]
        if time.monotonic() - started < 8:  # well inside their header deadline
            self.assertEqual(len(still_open), SLOW_CLIENTS)

    def test_beyond_the_bound_the_oldest_half_headers_go(self):
        first = open_slow(20)
        self.socks += first
        self.socks += open_slow(MAX_CONNECTIONS)
        # The newcomers took the slots of the oldest: exactly 20 of the first are closed,
        # and a complete request still gets in at once.
        wait_until(lambda: all(closed_by_server(s) for s in first), 10, "the oldest clients to be closed")
        times = [ping_seconds(self.panel, self.cookie) for _ in range(3)]
        self.assertLess(min(times), PING_LIMIT, times)
        self.assertLess(rss_anon(self.panel.pid), ANON_LIMIT * 2)
        self.assertFalse(closed_by_server(self.socks[-1]))


if __name__ == "__main__":
    unittest.main()

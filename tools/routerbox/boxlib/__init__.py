"""The router box as a library, for the black-box tests, the benchmarks and the tools that
run inside a box (box.py).

A test file is run as `box.py run -- python3 -m unittest tests/e2e/test_x.py` with ZVWEB_BIN
naming the panel binary; ROUTERBOX (set by the box) names the box's run directory. Users
put tools/routerbox on sys.path and import everything from `boxlib`; the helpers live in
modules by subject: base (paths, constants, waiting, text files), fakes (router simulator,
daemon and Xray stand-ins), box_network (interfaces, reset), panel_http (requests to the
panel) and panel (the panel process, BoxTest). boxlib.outside_world and boxlib.browser (the
page in a headless Chromium) are imported by those that need them.
"""
from .base import *  # noqa: F401,F403
from .base import routerbox, outside, simulator  # noqa: F401
from .fakes import *  # noqa: F401,F403
from .fakes import _log_calls, _remove  # noqa: F401
from .box_network import *  # noqa: F401,F403
from .panel_http import *  # noqa: F401,F403
from .panel import *  # noqa: F401,F403

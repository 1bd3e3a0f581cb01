"""How responsive the page stays in the page benches: a CPU slowdown as page-speed tools
apply it to stand for a phone (`--cpu-slowdown N`, Chromium's CPU throttling), the long
tasks (50 ms and more, the browser's long-task observer) of every interaction a bench
drives, and a speed reference measured in the same run, for reading figures from a loaded
machine. Each bench adds its interactions and writes them as a table into its section.
"""
import statistics

# Set up before the page's own scripts in every document, so a load's tasks are seen too.
RECORDER_JS = """
(() => {
  if (window.__zvLong) return;
  const tasks = window.__zvLong = [];
  try {
    new PerformanceObserver(list => list.getEntries().forEach(e => tasks.push([e.startTime, e.duration])))
      .observe({ type: 'longtask', buffered: true });
  } catch (e) { window.__zvLongMissing = String(e); }
  // The browser leaves a task out of its long tasks unless the page's own code was called
  // back in it (a listener, a timer, a microtask): work the bench starts from the driver's
  // evaluation would go unseen, so each evaluation first calls back a listener.
  window.__zvCalledBack = () => {
    const target = new EventTarget();
    target.addEventListener('run', () => {});
    target.dispatchEvent(new Event('run'));
  };
})();
"""
CALLED_BACK_JS = "if (window.__zvCalledBack) window.__zvCalledBack();\n"

# The observer reports a task after it ended, in a task of its own: wait for a frame and a
# short while before reading. Tasks that overlap [from, to] count.
TASKS_JS = """
await new Promise(r => requestAnimationFrame(() => setTimeout(r, 60)));
const windows = %s;
return windows.map(([from, to]) => (window.__zvLong || [])
  .filter(([start, duration]) => start + duration > from && start < to).map(([, duration]) => duration));
"""

# A fixed amount of script work: how fast this machine runs the page's code just now.
SPIN_JS = "const t = performance.now(); let x = 0; for (let i = 0; i < 1e7; i++) x += i & 7; return performance.now() - t"

# Longest task allowed in any interaction: on this machine, and at a phone's speed.
TASK_LIMIT_MS = 100
SLOW_TASK_LIMIT_MS = 200


def cpu_slowdown(argv):
    """Takes `--cpu-slowdown N` out of argv; returns N (1 without it) and the rest."""
    rest = list(argv)
    rate = 1.0
    if "--cpu-slowdown" in rest:
        at = rest.index("--cpu-slowdown")
        if at + 1 >= len(rest):
            raise SystemExit("--cpu-slowdown needs a number")
        rate = float(rest[at + 1])
        if rate < 1:
            raise SystemExit("--cpu-slowdown must be at least 1")
        del rest[at:at + 2]
    return rate, rest


def rate_text(rate):
    return ("%g" % rate) + "x"


class Responsiveness:
    """Call `start` on a new Browser before its first page, then `record` or `window` around
    every interaction."""

    def __init__(self, rate):
        self.rate = rate
        self.task_limit = TASK_LIMIT_MS if rate <= 1 else SLOW_TASK_LIMIT_MS
        self.rows = []
        self.spins = []
        self.browser = None

    def start(self, browser):
        self.browser = browser
        browser.call("addInitScript", script=RECORDER_JS)
        evaluate = browser.evaluate
        browser.evaluate = lambda expr: evaluate(CALLED_BACK_JS + expr)
        browser.evaluate(RECORDER_JS + "return true")  # the document already open, if any
        browser.call("cpuSlowdown", rate=self.rate)
        return self

    def now(self):
        return self.browser.evaluate("return performance.now()")

    def tasks(self, *windows):
        """Durations of the long tasks in each (from, to) window of the current document."""
        return self.browser.evaluate(TASKS_JS % [list(w) for w in windows])

    def measure_speed(self, runs=5):
        self.spins += [self.browser.evaluate(SPIN_JS) for _ in range(runs)]

    def around(self, call):
        """Runs call() and returns (its result, the long tasks meanwhile)."""
        start = self.now()
        result = call()
        return result, self.tasks((start, self.now()))[0]

    def record(self, name, totals, tasks, total_limit=None, what="median, worst"):
        """One row: `totals` the interaction's times (ms), `tasks` the long tasks seen while
        it ran (ms), `total_limit` the target for the median total, if it has one."""
        totals = sorted(totals)
        longest = max(tasks, default=0.0)
        met = longest <= self.task_limit and (total_limit is None or statistics.median(totals) <= total_limit)
        if len(totals) > 1:
            total = "%.0f, %.0f ms (%s of %d)" % (statistics.median(totals), totals[-1], what, len(totals))
        else:
            total = "%.0f ms" % totals[0]
        target = "tasks <= %d ms" % self.task_limit
        if total_limit is not None:
            target = "total <= %s ms, %s" % (format(total_limit, ",.0f"), target)
        self.rows.append((name, total, "%.0f ms" % longest if longest else "< 50 ms", target, "met" if met else "MISSED"))
        print("%s: total %s, longest task %s, %s: %s" % self.rows[-1], flush=True)

    def note_targets(self, report):
        """At a phone's speed a bench's targets line keeps this machine's targets: says so
        before it, through the bench's `report`."""
        if self.rate > 1:
            report("CPU slowed down %s (Chromium's CPU throttling): the targets line below is this machine's;"
                   " the table gives the phone's" % rate_text(self.rate))

    def lines(self):
        """The table and the speed reference, as lines for the bench's section."""
        out = ["", "Interactions at %s CPU slowdown (long tasks: 50 ms and more; \"< 50 ms\": none that long):" % rate_text(self.rate),
               "", "| interaction | total | longest task | target | met |", "|---|---:|---:|---|---|"]
        out += ["| %s | %s | %s | %s | %s |" % row for row in self.rows]
        if self.spins:
            out += ["", "Speed reference: a loop of 10^7 additions in the page took median %.1f ms, fastest %.1f ms"
                    " (%d runs before and after the interactions; at 1x on a quiet machine about 4 ms); compare runs"
                    " through it." % (statistics.median(self.spins), min(self.spins), len(self.spins))]
        return out


def section_title(title, rate):
    """The README section of a bench at this rate: 1x keeps the bench's own section."""
    return title if rate <= 1 else "%s, CPU %s slower" % (title, rate_text(rate))

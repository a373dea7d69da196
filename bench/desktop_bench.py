"""Benchmarks of the desktop program against a bare WebKitGTK window, measured in the same run.

    bench/desktop [BUILD_DIR] [--runs N]

- Cold start to first paint: exec to the first frame after the page loaded (both programs print it
  with CORVANE_TRACE_FIRST_PAINT), fresh per-user folders every run. Target: within 1.5x.
- Idle memory: PSS and RSS summed over the process tree (UI, web and network processes) a few
  seconds after the first paint. Target: PSS within 1.3x.
- Bridge: median and p99 of 1,000 small calls, and the time to deliver a 10 MB reply (with the
  page's own JSON.parse of the same text as the floor).
"""

import os
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "e2e"))

from corvane_e2e import Context  # noqa: E402
from procfs import descendants  # noqa: E402
from runner import start_xvfb  # noqa: E402


def memory_kb(root):
    pss = rss = 0
    for pid in [root] + descendants(root):
        try:
            with open("/proc/%d/smaps_rollup" % pid) as f:
                for line in f:
                    if line.startswith("Pss:"):
                        pss += int(line.split()[1])
                    elif line.startswith("Rss:"):
                        rss += int(line.split()[1])
        except OSError:
            pass
    return pss, rss


def launch(cmd, home):
    env = dict(os.environ)
    env.update({"HOME": home, "XDG_CONFIG_HOME": home + "/config", "XDG_DATA_HOME": home + "/data",
                "XDG_CACHE_HOME": home + "/cache", "CORVANE_TRACE_FIRST_PAINT": "1"})
    started = time.time_ns()
    proc = subprocess.Popen(cmd, env=env, stderr=subprocess.PIPE, stdout=subprocess.DEVNULL,
                            start_new_session=True, text=True)
    for line in proc.stderr:
        if line.startswith("first-paint "):
            return proc, (int(line.split()[1]) - started) / 1e6
    raise RuntimeError("%s ended without painting" % cmd[0])


def stop(proc):
    tree = [proc.pid] + descendants(proc.pid)
    for pid in reversed(tree):
        try:
            os.kill(pid, signal.SIGKILL)
        except ProcessLookupError:
            pass
    proc.wait()


def measure(cmd, runs, idle_s):
    starts, pss, rss = [], [], []
    for i in range(runs):
        home = tempfile.mkdtemp(prefix="corvane-bench-")
        try:
            proc, ms = launch(cmd, home)
            starts.append(ms)
            if i < 3:
                time.sleep(idle_s)
                p, r = memory_kb(proc.pid)
                pss.append(p)
                rss.append(r)
            stop(proc)
        finally:
            shutil.rmtree(home, ignore_errors=True)
    return starts, pss, rss


def bridge(build_dir):
    ctx = Context("bench", os.path.join(build_dir, "bin", "corvane"), build_dir, tempfile.mkdtemp())
    try:
        app = ctx.launch()
        small = app.driver.execute_async_script("""
            const done = arguments[0];
            const call = (cmd, args) => window.webkit.messageHandlers.ipc.postMessage(JSON.stringify({cmd, args}));
            (async () => {
              // The page's clock ticks in whole milliseconds, so calls are timed ten at a time.
              const times = [];
              for (let b = 0; b < 110; b++) {
                const t = performance.now();
                for (let i = 0; i < 10; i++) JSON.parse(await call('store.get', {path: 'bench.json', key: 'k'}));
                if (b >= 10) times.push((performance.now() - t) / 10);
              }
              done(times);
            })();
        """)
        big = app.driver.execute_async_script("""
            const done = arguments[0];
            const call = (cmd, args) => window.webkit.messageHandlers.ipc.postMessage(JSON.stringify({cmd, args}));
            (async () => {
              const value = 'x'.repeat(10 * 1024 * 1024);
              await call('store.load', {path: 'big.json', options: {autoSave: false}});
              await call('store.set', {path: 'big.json', key: 'big', value});
              const runs = [];
              let text;
              for (let i = 0; i < 5; i++) {
                const t = performance.now();
                text = await call('store.get', {path: 'big.json', key: 'big'});
                const v = JSON.parse(text);
                runs.push(performance.now() - t);
                if (v.length !== value.length) throw new Error('short reply');
              }
              const parses = [];
              for (let i = 0; i < 5; i++) {
                const t = performance.now();
                JSON.parse(text);
                parses.push(performance.now() - t);
              }
              done([runs, parses, text.length]);
            })().catch((e) => done(String(e)));
        """)
        app.quit()
        return small, big
    finally:
        ctx.close(failed=False)


def main():
    args = sys.argv[1:]
    runs = 10
    if "--runs" in args:
        i = args.index("--runs")
        runs = int(args[i + 1])
        del args[i:i + 2]
    build_dir = os.path.abspath(args[0] if args else "build")
    corvane = os.path.join(build_dir, "bin", "corvane")
    bare = os.path.join(build_dir, "bin", "bare-webview")
    xvfb, display = start_xvfb()
    os.environ["DISPLAY"] = display
    try:
        # Interleaved so that both see the same machine load.
        b_start, b_pss, b_rss, c_start, c_pss, c_rss = [], [], [], [], [], []
        for _ in range(runs):
            s, p, r = measure([bare], 1, 3)
            b_start += s; b_pss += p; b_rss += r
            s, p, r = measure([corvane], 1, 3)
            c_start += s; c_pss += p; c_rss += r
        small, big = bridge(build_dir)
    finally:
        xvfb.terminate()
        xvfb.wait()

    med = statistics.median
    print("baseline: bare WebKitGTK window (bench/bare_webview.c) loading an empty page, same size")
    print("cold start to first paint (median of %d): corvane %.0f ms, baseline %.0f ms, ratio %.2fx (target <= 1.5x)"
          % (runs, med(c_start), med(b_start), med(c_start) / med(b_start)))
    print("idle memory PSS, process tree (median of %d): corvane %.0f MB, baseline %.0f MB, ratio %.2fx (target <= 1.3x)"
          % (len(c_pss), med(c_pss) / 1024, med(b_pss) / 1024, med(c_pss) / med(b_pss)))
    print("idle memory RSS, process tree: corvane %.0f MB, baseline %.0f MB, ratio %.2fx"
          % (med(c_rss) / 1024, med(b_rss) / 1024, med(c_rss) / med(b_rss)))
    small = sorted(small)
    p99 = small[int(len(small) * 0.99) - 1]
    print("bridge round trip, 1000 small calls (store.get, timed in groups of 10): median %.3f ms, p99 %.3f ms"
          % (med(small), p99))
    if isinstance(big, str):
        print("bridge 10 MB reply: failed: " + big)
    else:
        runs_ms, parses, size = big
        print("bridge 10 MB reply (%d bytes of JSON, parsed): median %.0f ms; the page's own JSON.parse of it %.0f ms, ratio %.1fx"
              % (size, med(runs_ms), med(parses), med(runs_ms) / max(med(parses), 0.001)))


if __name__ == "__main__":
    main()

"""The program under load: 50 sends to a server that never answers and 20 providers polling every 2 s.

    bench/load [BUILD_DIR]          LOAD_SECONDS=600 by default

Prints, against the idle program measured in the same run: round trips of list_collections and store.get
(target: within 100 ms under load), frames painted per second, resident memory every 10 s (target: flat),
and threads and descriptors before, during and after (target: back to their count once the calls end).
"""

import os
import shutil
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "e2e"))

from corvane_e2e import Context  # noqa: E402
from load_support import COUNT_FRAMES, prepare, run_load, settled_figures, summary  # noqa: E402
from runner import start_xvfb  # noqa: E402


def main():
    build = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else "build")
    seconds = int(os.environ.get("LOAD_SECONDS", "600"))
    xvfb, display = start_xvfb()
    os.environ["DISPLAY"] = display
    artifacts = os.path.join(build, "bench-artifacts")
    os.makedirs(artifacts, exist_ok=True)
    ctx = Context("load", os.path.join(build, "bin", "corvane"), build, artifacts)
    try:
        app, specs = prepare(ctx)
        app.wait_for(lambda: specs.hits() >= 20, "the providers' first fetches", 120)
        app.driver.execute_script(COUNT_FRAMES)
        time.sleep(5)
        idle_frames = app.driver.execute_script("return window.__frames") / 5
        started = time.time()
        got = run_load(app, seconds, sample=lambda f: print("  t=%4ds %s" % (time.time() - started, f), flush=True))
        after = settled_figures(app, got["pid"], got["before"], timeout=60)
        fetches = specs.hits()
        specs.stop()
        print("load for %d s, %d description fetches" % (seconds, fetches))
        for cmd in ("list_collections", "store.get"):
            idle, loaded = summary(got["idle"][cmd]), summary(got["loaded"][cmd])
            print("%-17s idle %s  loaded %s  max ratio %.2fx" % (
                cmd, idle, loaded, loaded["max_ms"] / max(idle["max_ms"], 0.01)))
        print("frames per second: idle %.1f, under load %.1f (%.2fx)" % (
            idle_frames, got["frames_per_s"], got["frames_per_s"] / max(idle_frames, 0.01)))
        rss = got["rss_samples"]
        print("resident memory (kB) every 10 s: first %d, last %d, max %d (%.2fx of first)" % (
            rss[0], rss[-1], max(rss), max(rss) / rss[0]))
        for name, f in (("before", got["before"]), ("during", got["during"]), ("after", after)):
            print("%-6s threads %d  fds %d  rss %d kB" % (name, f["threads"], f["fds"], f["rss_kb"]))
        ctx.close(failed=False)
    finally:
        for a in ctx.apps:
            a.kill()
        shutil.rmtree(ctx.tmp, ignore_errors=True)
        xvfb.terminate()


if __name__ == "__main__":
    main()

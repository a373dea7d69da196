"""Large API providers in the real window, against the core alone doing the same fetch in the same run.

    bench/providers [BUILD_DIR] [--idle SECONDS] [--only NAME] [--offline]

Descriptions: GitHub's REST description (bench/cache, from bench/fetch-corpus.sh) and a 47 MB one made from it by
bench/spec/make-large.py (see the notes: Graph's own is not published on npm). Both are served over loopback HTTP.
For each: the time until the provider is online (core alone: corvane-cli resolve_spec of the same URL), the
longest main-thread task while it loads, while its endpoints are listed in the sidebar and while one endpoint's
documentation opens, and the PSS of the process tree. Then both are polled every 2 s while the window is idle;
PSS is sampled to show whether it stays flat. Targets: every longest task under 100 ms; PSS within 2x the empty
window's plus 10x the files; idle PSS flat. With --offline the window then starts again with the server gone:
the longest main-thread task until every provider shows its cached description, then while one is listed and
an endpoint's documentation opens.
"""

import http.server
import json
import os
import subprocess
import sys
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "e2e"))
sys.path.insert(0, HERE)

from corvane_e2e import Context  # noqa: E402
from desktop_bench import memory_kb  # noqa: E402
from held_port import HeldPort  # noqa: E402
from runner import start_xvfb  # noqa: E402

RECORDER = """
const r = window.__benchMainThread = {longestTaskMs: 0};
window.__benchRun = (window.__benchRun || 0) + 1;
const run = window.__benchRun;
let last = performance.now();
const tick = () => {
  if (run !== window.__benchRun) return;
  const now = performance.now();
  r.longestTaskMs = Math.max(r.longestTaskMs, now - last);
  last = now;
  setTimeout(tick, 0);
};
setTimeout(tick, 0);
"""


def record(app):
    app.driver.execute_script(RECORDER)


def longest(app):
    return app.driver.execute_script("return window.__benchMainThread.longestTaskMs")


def serve(root):
    class Quiet(http.server.SimpleHTTPRequestHandler):
        def __init__(self, *a, **k):
            super().__init__(*a, directory=root, **k)

        def log_message(self, *a):
            pass

    httpd = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Quiet)
    threading.Thread(target=httpd.serve_forever, daemon=True).start()
    return httpd, "http://127.0.0.1:%d/" % httpd.server_address[1]


def core_alone(cli, url):
    started = time.time()
    out = subprocess.run([cli, "call", "resolve_spec", json.dumps({"location": url})], capture_output=True)
    assert out.returncode == 0, out.stderr
    return time.time() - started


def pss_mb(app):
    [pid] = app.program_pids()
    return memory_kb(pid)[0] / 1024


def settle(app, seconds=3):
    time.sleep(seconds)
    app.frames(2)


def provider_status(app, name):
    return app.driver.execute_script("""
        const row = [...document.querySelectorAll('[data-provider]')].find((p) => p.textContent.includes(arguments[0]));
        return row && row.querySelector('[data-status-dot]').dataset.statusDot;""", name)


def add(app, url, name):
    app.driver.execute_script("""
        const [url, name] = arguments;
        document.querySelector("button[aria-label='Add OpenAPI URL']").click();""", url, name)
    field = app.wait_for(lambda: app.driver.execute_script("return document.querySelector('input[name=url]')"), "dialog")
    field.send_keys(url)
    app.driver.find_element("css selector", "input[name=name]").send_keys(name)
    app.driver.execute_script("[...document.querySelectorAll('button')].find((b) => b.textContent.trim() === 'Add provider').click()")


def toggle(app, name):
    app.driver.execute_script("""
        const row = [...document.querySelectorAll('[data-provider]')].find((p) => p.textContent.includes(arguments[0]));
        row.querySelector('button[aria-expanded]').click();""", name)


def list_and_docs(app, name):
    """Lists the provider's endpoints, scrolls through them and opens one's documentation: the row count and the
    longest task while listing and while the documentation opens."""
    record(app)
    toggle(app, name)
    count = app.wait_for(lambda: app.driver.execute_script("""
        const row = [...document.querySelectorAll('[data-provider]')].find((p) => p.textContent.includes(arguments[0]));
        return row.querySelectorAll('[data-endpoint]').length > 0 && Number(row.querySelector("[data-provider-endpoints]").dataset.rows);""", name),
        "rows", 120)
    # Scrolled to the end and back, a screen at a time.
    app.driver.execute_script("""
        const s = document.querySelector('[data-section=providers]');
        let steps = 0;
        const step = () => { s.scrollTop += s.clientHeight; if (++steps < 40) requestAnimationFrame(step); else s.scrollTop = 0; };
        requestAnimationFrame(step);""")
    time.sleep(3)
    list_task = longest(app)
    record(app)
    app.driver.execute_script("""
        const row = [...document.querySelectorAll('[data-provider]')].find((p) => p.textContent.includes(arguments[0]));
        row.querySelectorAll('[data-endpoint]')[5].click();""", name)
    app.wait_for(lambda: app.driver.execute_script("return document.querySelectorAll('[data-docs-view] h3, [data-docs-view] h4').length > 0"),
                 "docs", 60)
    settle(app, 2)
    docs_task = longest(app)
    return count, list_task, docs_task


def offline_start(ctx, app, httpd, names):
    """Starts the window again with the server gone; its fetches are held until the recorder runs."""
    port = httpd.server_address[1]
    httpd.shutdown()
    httpd.server_close()
    held = HeldPort(port)
    try:
        app = ctx.restart(app)
        app.wait_for(lambda: held.connections >= len(names), "the fetches at start", 60)
        record(app)
        started = time.time()
        held.released.set()
        app.wait_for(lambda: all((provider_dot(app, n) or "").startswith("offline — showing the last fetched spec") for n in names),
                     "the cached descriptions", 300)
        shown = time.time() - started
        settle(app)
        start_task = longest(app)
        print("offline start: cached descriptions shown after %.2f s, longest task %.0f ms" % (shown, start_task))
        for name in names:
            count, list_task, docs_task = list_and_docs(app, name)
            print("%-7s offline: longest task: list (%d rows) %.0f ms, docs %.0f ms" % (name, count, list_task, docs_task))
            if name != names[-1]:
                toggle(app, name)
        app.screenshot("providers-offline")
        print("PSS after the offline start: %.0f MB" % pss_mb(app))
    finally:
        held.stop()


def provider_dot(app, name):
    return app.driver.execute_script("""
        const row = [...document.querySelectorAll('[data-provider]')].find((p) => p.textContent.includes(arguments[0]));
        return row && row.querySelector('[data-status-dot]').title;""", name)


def main():
    args = sys.argv[1:]
    idle_s = 60
    if "--idle" in args:
        i = args.index("--idle")
        idle_s = int(args[i + 1])
        del args[i:i + 2]
    offline = "--offline" in args
    if offline:
        args.remove("--offline")
    only = None
    if "--only" in args:
        i = args.index("--only")
        only = args[i + 1]
        del args[i:i + 2]
    build_dir = os.path.abspath(args[0] if args else "build")
    cli = os.path.join(build_dir, "bin", "corvane-cli")
    cache = os.path.join(HERE, "cache")
    github = os.path.join(cache, "octokit-openapi", "generated", "api.github.com.json")
    large = os.path.join(cache, "large-47mb.json")
    if not os.path.exists(github):
        subprocess.run([os.path.join(HERE, "fetch-corpus.sh")], check=True)
    if not os.path.exists(large):
        subprocess.run([sys.executable, os.path.join(HERE, "spec", "make-large.py"), github, large, "34"], check=True)
    files = [(n, p) for n, p in [("GitHub", github), ("Large", large)] if only in (None, n)]

    httpd, base = serve(cache)
    xvfb, display = start_xvfb()
    os.environ["DISPLAY"] = display
    ctx = Context("bench-providers", os.path.join(build_dir, "bin", "corvane"), build_dir, os.path.join(build_dir, "bench"))
    os.makedirs(ctx.artifacts, exist_ok=True)
    failed = False
    try:
        app = ctx.launch()
        app.driver.execute_script("localStorage.setItem('corvane-settings', arguments[0])",
                                  json.dumps({"zoom": 100, "specPollMs": 2000, "vim": False}))
        time.sleep(1.5)
        app = ctx.restart(app)
        settle(app)
        empty = pss_mb(app)
        print("empty window: PSS %.0f MB" % empty)
        total_file_mb = 0
        for name, path in files:
            url = base + os.path.relpath(path, cache)
            size_mb = os.path.getsize(path) / 1e6
            total_file_mb += size_mb
            core = min(core_alone(cli, url) for _ in range(2))
            record(app)
            started = time.time()
            add(app, url, name)
            app.wait_for(lambda: provider_status(app, name) == "online", name + " online", 300)
            online = time.time() - started
            load_task = longest(app)
            settle(app)
            count, list_task, docs_task = list_and_docs(app, name)
            pss = pss_mb(app)
            print("%-7s %5.1f MB  online %.2f s (core alone %.2f s)  longest task: load %.0f ms, list (%d rows) %.0f ms, docs %.0f ms  PSS %.0f MB"
                  % (name, size_mb, online, core, load_task, count, list_task, docs_task, pss))
            toggle(app, name)
        settle(app)
        after = pss_mb(app)
        limit = 2 * empty + 10 * total_file_mb
        print("both loaded: PSS %.0f MB; limit 2x empty + 10x files = %.0f MB (%.2fx of the limit)" % (after, limit, after / limit))
        record(app)
        samples = []
        for _ in range(max(1, idle_s // 10)):
            time.sleep(10)
            samples.append(pss_mb(app))
        print("idle polling every 2 s for %d s: PSS %s MB; longest task %.0f ms; growth %.0f MB"
              % (idle_s, " ".join("%.0f" % s for s in samples), longest(app), samples[-1] - samples[0]))
        app.screenshot("providers-large")
        if offline:
            offline_start(ctx, app, httpd, [n for n, _ in files])
    except Exception:
        failed = True
        raise
    finally:
        ctx.close(failed)
        if not offline:
            httpd.shutdown()
        xvfb.terminate()
        xvfb.wait(timeout=10)


if __name__ == "__main__":
    main()

"""Load on the real program: sends to a server that never answers and providers polling every 2 s. Used by
tests/e2e/test_load.py (a short run) and bench/load (the long run with figures)."""

import json
import os
import statistics
import threading
import time

from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

from procfs import process_figures
from silent_server import SilentServer
from test_interface import seed_storage, settle_storage
from test_providers import SPEC


class CountingSpecServer:
    """Serves one description at any path and counts the fetches."""

    def __init__(self):
        body = json.dumps(SPEC).encode()
        owner = self
        self.count = 0
        self.lock = threading.Lock()

        class Handler(BaseHTTPRequestHandler):
            def do_GET(self):
                with owner.lock:
                    owner.count += 1
                self.send_response(200)
                self.send_header("Content-Type", "application/json")
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                self.wfile.write(body)

            def log_message(self, *args):
                pass

        self.httpd = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.url = "http://127.0.0.1:%d/openapi.json" % self.httpd.server_address[1]
        threading.Thread(target=self.httpd.serve_forever, daemon=True).start()

    def hits(self):
        with self.lock:
            return self.count

    def stop(self):
        self.httpd.shutdown()
        self.httpd.server_close()


START_SENDS = """
    const [url, n, named] = arguments;
    window.__hung = {settled: 0, errors: []};
    for (let i = 0; i < n; i++) {
      const args = {method: 'GET', url: url + '/hang/' + i, query: {}, headers: {}, envVariables: {}};
      if (named) args.callId = 'hung-' + i;
      window.webkit.messageHandlers.ipc.postMessage(JSON.stringify({cmd: 'send_request', args}))
        .then(() => window.__hung.settled++, (e) => { window.__hung.settled++; window.__hung.errors.push(e.message); });
    }
"""

CANCEL_SENDS = """
    const [n] = arguments;
    for (let i = 0; i < n; i++)
      window.webkit.messageHandlers.ipc.postMessage(JSON.stringify({cmd: 'cancel_call', args: {callId: 'hung-' + i}}));
"""

# Frames painted since the counter started: the page keeps painting while calls hang.
COUNT_FRAMES = """
    if (window.__frames !== undefined) return;
    window.__frames = 0;
    const tick = () => { window.__frames++; requestAnimationFrame(tick); };
    requestAnimationFrame(tick);
"""

ROUND_TRIP = """
    const [cmd, args, done] = arguments;
    const t = performance.now();
    window.webkit.messageHandlers.ipc.postMessage(JSON.stringify({cmd, args}))
      .then(() => done(performance.now() - t), (e) => done(-1));
"""


def prepare(ctx, providers=20, poll_ms=2000):
    """A program with `providers` providers polling every `poll_ms`; returns (app, spec server)."""
    specs = CountingSpecServer()
    home = ctx.new_home()
    config = os.path.join(home, "config", "dev.corvane.app")
    os.makedirs(config)
    listed = [{"id": "p%02d" % i, "name": "P%02d" % i, "url": "%s?p=%d" % (specs.url, i)} for i in range(providers)]
    with open(os.path.join(config, "settings.json"), "w") as f:
        json.dump({"apiProviders": listed}, f)
    app = ctx.launch(home=home)
    seed_storage(app, settings=json.dumps({"zoom": 100, "specPollMs": poll_ms, "vim": False}))
    settle_storage()
    app = ctx.restart(app)
    return app, specs


def latencies(app, rounds):
    out = {"list_collections": [], "store.get": []}
    for _ in range(rounds):
        out["list_collections"].append(app.driver.execute_async_script(ROUND_TRIP, "list_collections", {"dir": "/"}))
        out["store.get"].append(app.driver.execute_async_script(
            ROUND_TRIP, "store.get", {"path": "settings.json", "key": "workspaceDir"}))
    return out


def summary(values):
    return {"median_ms": round(statistics.median(values), 2), "max_ms": round(max(values), 2)}


def run_load(app, seconds, sends=50, sample=None, cancel=False):
    """Starts `sends` hung sends, keeps the program busy for `seconds` while measuring, then lets the
    server hang up (or, with `cancel`, cancels the sends while it still hangs). Returns the figures;
    `sample(figures)` is called about every 10 s."""
    [pid] = app.program_pids()
    silent = SilentServer()
    app.driver.execute_script(COUNT_FRAMES)
    time.sleep(1)
    idle = latencies(app, 10)
    # Polling providers come and go with a fetch thread each: the quietest of a few samples is the baseline.
    samples = []
    for _ in range(5):
        samples.append(process_figures(pid))
        time.sleep(0.1)
    before = min(samples, key=lambda f: f["threads"])
    app.driver.execute_script(START_SENDS, "http://127.0.0.1:%d" % silent.port, sends, cancel)
    app.wait_for(lambda: silent.accepted >= sends, "%d hung connections" % sends, 60)
    during = process_figures(pid)
    loaded = {"list_collections": [], "store.get": []}
    frames_start = app.driver.execute_script("return window.__frames")
    started = time.time()
    rss = []
    next_sample = started
    while time.time() - started < seconds:
        got = latencies(app, 1)
        for k in loaded:
            loaded[k] += got[k]
        if time.time() >= next_sample:
            figures = process_figures(pid)
            rss.append(figures["rss_kb"])
            if sample:
                sample(figures)
            next_sample += 10
        time.sleep(0.2)
    frames = app.driver.execute_script("return window.__frames") - frames_start
    elapsed = time.time() - started
    still_hung = app.driver.execute_script("return window.__hung.settled")
    if cancel:
        app.driver.execute_script(CANCEL_SENDS, sends)
    else:
        silent.close()
    app.wait_for(lambda: app.driver.execute_script("return window.__hung.settled") == sends,
                 "the hung sends to end", 60)
    silent.close()
    errors = app.driver.execute_script("return window.__hung.errors")
    return {"pid": pid, "before": before, "during": during, "idle": idle, "loaded": loaded,
            "frames_per_s": frames / elapsed, "settled_while_hung": still_hung, "errors": errors,
            "rss_samples": rss}


def settled_figures(app, pid, before, slack=2, timeout=30, counted=("threads", "fds")):
    """Waits until threads and descriptors are back to their count before the load (within `slack`). The
    web view opens files of its own some time after start (its memory monitor): `counted` may name
    "sockets" instead of "fds", which is what a call holds."""
    last = {}

    def back():
        last.update(process_figures(pid))
        return all(last[k] <= before[k] + slack for k in counted)

    try:
        app.wait_for(back, "threads and descriptors back to their count", timeout)
    except AssertionError as e:
        raise AssertionError("%s: before %s, last seen %s" % (e, before, last)) from None
    return dict(last)

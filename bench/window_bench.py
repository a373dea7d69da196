"""Benchmark of the window with large content, each case next to the core alone doing the same work in the same run.

    bench/window [BUILD_DIR] [--sizes 1,10,50] [--collections 10000,...] [--steps 250,1000,10000] [--only NAME,...]
                 [--shots DIR] [--profile] [--core-runs 3]

--profile also lists the page's callbacks of 4 ms or more and writes them, with the long tasks, to
<shots>/profile-<case>.json; --core-runs is how many times the core alone runs each case (the median counts).

Response bodies come as pretty-printable JSON ("response body", minified: one line in the Raw view) and as text
of one line that is not JSON ("response text"). For every case, in a fresh window under a private Xvfb:
- visible: from the action (a click on Send) until the content is in the page (its rows drawn), timed there;
  against the core alone (`corvane-cli call ...`, wall time of the process) doing the same fetch.
  Target: within 2x the core's time plus 0.5 s.
- longest task: the longest main-thread task from the action until the content is complete (formatting
  included), by the e2e harness's recorder (App.record_main_thread). Target: under 100 ms.
- PSS of the window's process tree (UI, web and network processes) before the action (idle) and after it
  settled. Target for response bodies: after <= 2x idle + 3x the body.

Adding a case: append a Case to CASES (or call add_case from another module imported below). A case names
the core command that does the same work alone (`core`: command and arguments, run through corvane-cli; None
when the core has no part in it), how to get the window ready (`prepare`: app -> None, run before the idle measurement), the action (`act`: the CSS
selector of the element clicked to start the work), `visible` (CSS selectors that all match once the content
shows) and `complete` ((selectors that must match, selectors that must not) once no more work is coming). The
page's policy allows no evaluated strings, hence selectors rather than script. `size` (bytes) enables the memory target;
`env` is the program's environment (a folder or file that the pick dialogs return); `longest_ms` the target for the
longest task. Descriptions of API
providers fit the same shape: `core` = ["resolve_spec", {"location": url}], `prepare` = filling the add dialog,
`act` = its submit button, `visible` = its endpoint rows in the sidebar.
"""

import json
import os
import random
import shutil
import statistics
import subprocess
import sys
import tempfile
import time
from dataclasses import dataclass, field
from typing import Callable, Optional

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "e2e"))
sys.path.insert(0, HERE)

from corvane_e2e import Context, serve_bytes  # noqa: E402
from desktop_bench import memory_kb  # noqa: E402
from runner import start_xvfb  # noqa: E402
from large_documents import collection_yaml, har_collection, har_json  # noqa: E402
from test_interface import button, css, key  # noqa: E402
from test_pipelines import open_pipeline  # noqa: E402

MB = 1024 * 1024


def json_body(size):
    """Minified JSON of about `size` bytes, shaped like a real API listing (ids, names, nested objects, numbers
    that only their text keeps exactly)."""
    rnd = random.Random(size)
    items, total, i = [], 0, 0
    while total < size:
        item = json.dumps({
            "id": i, "uuid": "%032x" % rnd.getrandbits(128), "name": "Item number %d" % i,
            "email": "user%d@example.com" % i, "active": i % 3 != 0, "score": round(rnd.random() * 100, 3),
            "tags": ["alpha", "beta", "gamma"][: i % 4], "owner": {"id": i * 7, "login": "owner-%d" % i, "site_admin": False},
            "note": None,
        }, separators=(",", ":"))
        items.append(item)
        total += len(item) + 1
        i += 1
    return ('{"total":%d,"exact":[12345678901234567890,1.0,-0],"items":[%s]}' % (i, ",".join(items))).encode()


def text_body(size):
    """About `size` bytes of text on one line with no JSON in it (a token dump, a minified script): the raw view
    of a single line whatever the view."""
    rnd = random.Random(size)
    words = ["tok%05d" % rnd.randrange(100000) for _ in range(4096)]
    out, total = [], 0
    while total < size:
        w = words[len(out) % len(words)]
        out.append(w)
        total += len(w) + 1
    return " ".join(out).encode()


@dataclass
class Case:
    name: str
    core: list
    prepare: Callable
    act: str
    visible: list
    complete: tuple
    size: Optional[int] = None
    screenshots: list = field(default_factory=list)
    env: dict = field(default_factory=dict)
    longest_ms: int = 100
    # Events the content is made of: their rate shown is reported.
    events: Optional[int] = None


CASES = []
BODIES = {}


def add_case(case):
    CASES.append(case)


# --- response bodies -------------------------------------------------------------------------------------------

ROWS = "[data-response-body] [data-row], [data-response-raw] [data-row]"


def body_case(base, mb, kind="json"):
    path = "/%s/%d" % ("body" if kind == "json" else kind, mb)
    url = base + path

    def prepare(app):
        css(app, "[data-view=empty]")
        key(app, "n")
        field_ = css(app, "[data-url-field]")
        field_.send_keys(url)

    return Case(
        name="response %s %d MB" % ("body" if kind == "json" else "text", mb),
        core=["send_request", {"method": "GET", "url": url, "query": {}, "headers": {}, "body": None, "envVariables": {}}],
        prepare=prepare,
        act="form button[type=submit]",
        visible=["[data-status-pill]", ROWS],
        complete=(["[data-status-pill]"], ["[data-formatting]"]),
        size=len(BODIES[path][1]),
        screenshots=["body", "raw", "search"] if mb == max(SIZES) and kind == "json" else [],
    )


# --- streams -----------------------------------------------------------------------------------------------------
# Server-sent events as fast as the loopback carries them, each a small JSON object; from the click on Send until
# the list holds them all and the stream has ended. Target: no main-thread task over 50 ms.

STREAM_EVENTS = 20000


def sse_body(count):
    return b"".join(b'event: tick\nid: %d\ndata: {"n":%d,"word":"event number %d"}\n\n' % (i, i, i)
                    for i in range(count))


def stream_case(base, count):
    url = base + "/events/%d" % count

    def prepare(app):
        css(app, "[data-view=empty]")
        key(app, "n")
        css(app, "[data-url-field]").send_keys(url)

    return Case(
        name="stream of %d events" % count,
        core=["send_request", {"method": "GET", "url": url, "query": {}, "headers": {}, "body": None, "envVariables": {}}],
        prepare=prepare,
        act="form button[type=submit]",
        visible=["[data-event-row]"],
        complete=(["[data-event-list][data-events='%d']" % count], ["[data-response-streaming]"]),
        longest_ms=50,
        events=count,
    )


# --- collections and imports ------------------------------------------------------------------------------------
# Target: no main-thread task over 50 ms at 10,000 requests.

COLLECTION_SIZES = [10000]


def open_folder(app):
    button(app, "Independent requests").click()
    button(app, "Open folder…").click()


def collection_case(work, count):
    """Opening a collection of `count` requests from the sidebar; the core alone reads the same file."""
    folder = os.path.join(work, "collection-%d" % count)
    os.makedirs(folder, exist_ok=True)
    path = os.path.join(folder, "big.yaml")
    with open(path, "w") as f:
        f.write(collection_yaml(count))

    def prepare(app):
        open_folder(app)
        css(app, "[data-collection-path='%s']" % path)

    return Case(
        name="collection %d requests" % count,
        core=["read_collection", {"path": path}],
        prepare=prepare,
        act="[data-collection-path='%s']" % path,
        visible=["[data-request-index='0']"],
        complete=(["[data-request-index='0']"], []),
        env={"CORVANE_PICK_FOLDER": folder},
        longest_ms=50,
    )


def har_case(work, count):
    """Importing a HAR file of `count` entries to one address (every one named alike); the core alone writes the
    collection that the import makes."""
    folder = os.path.join(work, "har-%d" % count)
    os.makedirs(folder, exist_ok=True)
    har = os.path.join(work, "recording-%d.har" % count)
    with open(har, "w") as f:
        f.write(har_json(count))

    def prepare(app):
        open_folder(app)
        css(app, "[data-action=import-collection]")

    return Case(
        name="HAR import %d entries" % count,
        core=["write_collection", {"path": os.path.join(work, "core-%d.yaml" % count), "collection": har_collection(count)}],
        prepare=prepare,
        act="[data-action=import-collection]",
        visible=["[data-request-index='0']"],
        # The recorded responses are not carried, so the notice says so once the import is through.
        complete=(["[data-request-index='0']", "[data-dialog=transfer-notice]"], []),
        env={"CORVANE_PICK_FOLDER": folder, "CORVANE_PICK_FILE": har},
        longest_ms=50,
    )


# --- pipelines ----------------------------------------------------------------------------------------------------
# "pipeline of N steps" runs N small steps (--steps), "pipeline of 6 bodies" six steps of the largest body size; each
# from the click on Run until the run's outcome shows. Target: no main-thread task over 50 ms at 10,000 steps.

PIPELINE_STEPS = [250, 1000, 10000]


def pipeline_yaml(base, steps, request_path):
    """A collection whose one pipeline sends the same request `steps` times, each step extracting its status and a
    value of the body."""
    step = ("      - request: Item\n        extract:\n          - var: code\n            from: status\n"
            "          - var: total\n            from: body\n            path: total\n")
    return ("formatVersion: 1\nname: Flows\nrequests:\n  - name: Item\n    method: GET\n"
            "    url: \"%s%s\"\npipelines:\n  - name: Many\n    steps:\n%s" % (base, request_path, step * steps))


def pipeline_case(work, name, base, steps, request_path, size=None):
    folder = os.path.join(work, name.replace(" ", "-"))
    os.makedirs(folder, exist_ok=True)
    path = os.path.join(folder, "flows.yaml")
    with open(path, "w") as f:
        f.write(pipeline_yaml(base, steps, request_path))

    def prepare(app):
        css(app, "[data-view=empty]")
        open_pipeline(app, "Many")
        css(app, "[data-view=pipeline] [data-pipeline-run]")

    return Case(
        name=name,
        core=["run_pipeline", {"collectionPath": path, "pipelineName": "Many", "envVariables": {}}],
        prepare=prepare,
        act="[data-view=pipeline] [data-pipeline-run]",
        visible=["[data-view=pipeline] [data-step-state=done]"],
        complete=(["[data-run-outcome=done]"], []),
        size=size,
        env={"CORVANE_PICK_FOLDER": folder},
        longest_ms=50,
    )


# --- dialogs ------------------------------------------------------------------------------------------------------
# "dialog NAME": the first showing of a dialog in a fresh window, from the click that opens it until it is drawn.
# Nothing of the core's is involved. Target: no main-thread task over 50 ms.

DIALOGS = [
    ("palette", "[aria-label='Open command palette']", "[data-palette-input]"),
    ("settings", "[aria-label=Settings]", "[data-zoom-value]"),
]


def dialog_case(name, opener, shown):
    def prepare(app):
        css(app, "[data-view=empty]")
        css(app, opener)

    return Case(name="dialog %s" % name, core=None, prepare=prepare, act=opener, visible=[shown],
                complete=([shown], []), longest_ms=50)


# --- measuring ---------------------------------------------------------------------------------------------------

CORE_RUNS = 3


def core_alone(cli, command, runs=None):
    runs = runs or CORE_RUNS
    times, peaks = [], []
    args = json.dumps(command[1])
    # A long argument would pass the system's limit for one: it goes through standard input instead.
    stdin = len(args) > 100000
    for _ in range(runs):
        started = time.monotonic()
        proc = subprocess.Popen([cli, "call", command[0], "-" if stdin else args], stdout=subprocess.DEVNULL,
                                stderr=subprocess.PIPE, stdin=subprocess.PIPE if stdin else subprocess.DEVNULL)
        if stdin:
            proc.stdin.write(args.encode())
            proc.stdin.close()
        _, status, usage = os.wait4(proc.pid, 0)
        times.append(time.monotonic() - started)
        peaks.append(usage.ru_maxrss)
        proc.returncode = status
        if status != 0:
            raise RuntimeError("%s failed: %s" % (command[0], proc.stderr.read().decode()))
    return statistics.median(times), max(peaks)


def program_root(app):
    pids = app.program_pids()
    if not pids:
        raise RuntimeError("the program is not running")
    return pids[0]


def timed_action(app, case, timeout_s=300):
    """Runs the action and returns (ms until visible, ms until complete), both timed in the page."""
    app.driver.set_script_timeout(timeout_s + 30)
    return app.driver.execute_async_script("""
        const [act, visible, present, absent, timeout, done] = arguments;
        const all = (sels) => sels.every((s) => document.querySelector(s));
        const none = (sels) => !sels.some((s) => document.querySelector(s));
        const t0 = performance.now();
        let seen = null;
        document.querySelector(act).click();
        // Polled by a timer, not by animation frames: an idle window under Xvfb may hold its frames back.
        const poll = () => {
          const now = performance.now();
          if (seen === null && all(visible)) seen = now - t0;
          if (seen !== null && all(present) && none(absent)) return done([seen, now - t0]);
          if (now - t0 > timeout) return done(null);
          setTimeout(poll, 2);
        };
        setTimeout(poll, 0);
    """, case.act, case.visible, case.complete[0], case.complete[1], timeout_s * 1000)


# --profile: every timer, frame, microtask and event callback registered from the action on is timed, and those of
# 4 ms or more are kept as [start, ms, kind, the callback's name or the start of its text], to set against the long
# tasks (whose start is in the same clock). What no callback accounts for is the engine's own work: parsing what
# the shell evaluates, style, layout and paint.
PROFILER = """
const p = window.__corvaneProfile = {slow: []};
const note = (kind, fn, t0) => {
  const ms = performance.now() - t0;
  if (ms >= 4) p.slow.push([Math.round(t0), Math.round(ms), kind, (fn && (fn.name || String(fn).slice(0, 160))) || '?']);
};
const wrap = (kind, fn) => typeof fn !== 'function' ? fn : function (...a) {
  const t0 = performance.now();
  try { return fn.apply(this, a); } finally { note(kind, fn, t0); }
};
const st = window.setTimeout, raf = window.requestAnimationFrame, qm = window.queueMicrotask;
window.setTimeout = (fn, ...r) => st(wrap('timeout', fn), ...r);
window.requestAnimationFrame = (fn) => raf(wrap('frame', fn));
window.queueMicrotask = (fn) => qm(wrap('micro', fn));
const add = EventTarget.prototype.addEventListener, rm = EventTarget.prototype.removeEventListener;
const wrapped = new WeakMap();
EventTarget.prototype.addEventListener = function (type, l, o) {
  if (typeof l !== 'function') return add.call(this, type, l, o);
  let w = wrapped.get(l);
  if (!w) { w = wrap('event ' + type, l); wrapped.set(l, w); }
  return add.call(this, type, w, o);
};
EventTarget.prototype.removeEventListener = function (type, l, o) {
  return rm.call(this, type, (typeof l === 'function' && wrapped.get(l)) || l, o);
};
// Bridge calls, whatever their length: [start, ms until answered, 'bridge', command].
const ipc = window.webkit.messageHandlers.ipc, post = ipc.postMessage.bind(ipc);
ipc.postMessage = (message) => {
  const t0 = performance.now(), cmd = (String(message).match(/"cmd":"([^"]+)"/) || [])[1] || '?';
  const done = () => p.slow.push([Math.round(t0), Math.round(performance.now() - t0), 'bridge', cmd]);
  return post(message).then((r) => (done(), r), (e) => { done(); throw e; });
};
"""
PROFILE = False


def settle_pss(root, seconds=3):
    time.sleep(seconds)
    return memory_kb(root)[0] / 1024


def screenshots(app, case, folder):
    out = []
    for shot in case.screenshots:
        if shot == "body":
            css(app, "[data-response-view] [role=tab][data-value=body]").click()
        elif shot == "raw":
            css(app, "[data-response-view] [role=tab][data-value=raw]").click()
        elif shot == "search":
            css(app, "[data-response-view] [role=tab][data-value=body]").click()
            css(app, "[data-text-viewport]").click()
            key(app, "f")
            css(app, "[data-search-field]").send_keys("owner-4242")
            app.wait_for(lambda: app.driver.execute_script(
                "return document.querySelector('[data-response-body] mark[data-current]')"), "the hit", 60)
        app.frames(3)
        path = os.path.join(folder, "window-%s-%s.png" % (case.name.replace(" ", "-"), shot))
        app.driver.save_screenshot(path)
        out.append(path)
    return out


def run_case(ctx, cli, case, shots):
    core_s, core_peak_kb = core_alone(cli, case.core) if case.core else (None, 0)
    app = ctx.launch(env=case.env)
    try:
        case.prepare(app)
        root = program_root(app)
        idle = settle_pss(root)
        app.record_main_thread()
        if PROFILE:
            app.driver.execute_script(PROFILER)
        timing = timed_action(app, case)
        if timing is None:
            raise RuntimeError("%s: the content did not show in time" % case.name)
        main = app.main_thread()
        slow = app.driver.execute_script("return (window.__corvaneProfile || {slow: []}).slow") if PROFILE else []
        if PROFILE:
            with open(os.path.join(shots, "profile-%s.json" % case.name.replace(" ", "-")), "w") as f:
                json.dump({"tasks": main["longestTasks"], "callbacks": slow}, f)
        after = settle_pss(root)
        try:
            paths = screenshots(app, case, shots)
        except Exception as e:  # a busy window may not answer in time; the figures still stand
            paths = ["failed: %s" % str(e).splitlines()[0][:200]]
        return {"case": case, "core_s": core_s, "core_peak_mb": core_peak_kb / 1024, "visible_s": timing[0] / 1000,
                "complete_s": timing[1] / 1000, "longest_ms": main["longestTaskMs"],
                "frame_gap_ms": main["longestFrameGapMs"], "long_tasks": [t[1] for t in main["longestTasks"]],
                "long_tasks_at": main["longestTasks"], "idle_mb": idle, "after_mb": after, "shots": paths,
                "slow": sorted(slow, key=lambda e: -e[1])[:30]}
    finally:
        app.quit()


def verdict(ok):
    return "ok" if ok else "MISSED"


def report(r):
    case = r["case"]
    if r["core_s"] is None:
        shown = "  visible %.2f s; complete after %.2f s" % (r["visible_s"], r["complete_s"])
    else:
        target_visible = 2 * r["core_s"] + 0.5
        shown = ("  visible %.2f s vs core alone %.2f s: target <= %.2f s (2x core + 0.5 s) %s; complete after %.2f s"
                 % (r["visible_s"], r["core_s"], target_visible, verdict(r["visible_s"] <= target_visible), r["complete_s"]))
    lines = ["%s:" % case.name, shown,
             "  longest main-thread task %.0f ms: target < %d ms %s (longest frame gap %.0f ms; tasks over 50 ms: %s)"
             % (r["longest_ms"], case.longest_ms, verdict(r["longest_ms"] < case.longest_ms), r["frame_gap_ms"],
                ", ".join("%d" % t for t in r["long_tasks"]) or "none")]
    memory = "  PSS idle %.0f MB, after %.0f MB" % (r["idle_mb"], r["after_mb"])
    if case.core:
        memory += "; core alone peak RSS %.0f MB" % r["core_peak_mb"]
    if case.size:
        target = 2 * r["idle_mb"] + 3 * case.size / MB
        memory += ": target <= %.0f MB (2x idle + 3x body) %s" % (target, verdict(r["after_mb"] <= target))
    lines.append(memory)
    if case.events:
        lines.append("  %d events shown in %.2f s: %.0f events per second (first visible after %.3f s)"
                     % (case.events, r["complete_s"], case.events / r["complete_s"], r["visible_s"]))
    for p in r["shots"]:
        lines.append("  screenshot " + p)
    if r["slow"]:
        lines.append("  long tasks at: %s" % ", ".join("%d (%d ms)" % (t[0], t[1]) for t in r["long_tasks_at"]))
    for start, ms, kind, what in r["slow"]:
        lines.append("  %8d %5d ms %-14s %s" % (start, ms, kind, " ".join(what.split())[:240]))
    return "\n".join(lines)


SIZES = [1, 10, 50]


def main():
    global SIZES, PROFILE, CORE_RUNS
    args = sys.argv[1:]
    only, shots = None, None
    if "--sizes" in args:
        i = args.index("--sizes")
        SIZES = [int(s) for s in args[i + 1].split(",")]
        del args[i:i + 2]
    if "--only" in args:
        i = args.index("--only")
        only = args[i + 1].split(",")
        del args[i:i + 2]
    if "--steps" in args:
        i = args.index("--steps")
        PIPELINE_STEPS[:] = [int(s) for s in args[i + 1].split(",")]
        del args[i:i + 2]
    if "--collections" in args:
        i = args.index("--collections")
        COLLECTION_SIZES[:] = [int(s) for s in args[i + 1].split(",")]
        del args[i:i + 2]
    if "--core-runs" in args:
        i = args.index("--core-runs")
        CORE_RUNS = int(args[i + 1])
        del args[i:i + 2]
    if "--profile" in args:
        PROFILE = True
        args.remove("--profile")
    if "--shots" in args:
        i = args.index("--shots")
        shots = args[i + 1]
        del args[i:i + 2]
    build_dir = os.path.abspath(args[0] if args else "build")
    cli = os.path.join(build_dir, "bin", "corvane-cli")
    shots = os.path.abspath(shots or os.path.join(HERE, "out"))
    os.makedirs(shots, exist_ok=True)

    for mb in SIZES:
        BODIES["/body/%d" % mb] = ("application/json", json_body(mb * MB))
        BODIES["/text/%d" % mb] = ("text/plain", text_body(mb * MB))
    server = serve_bytes(BODIES)
    base = "http://127.0.0.1:%d" % server.server_address[1]
    for mb in SIZES:
        add_case(body_case(base, mb))
    for mb in SIZES:
        add_case(body_case(base, mb, "text"))
    BODIES["/events/%d" % STREAM_EVENTS] = ("text/event-stream", sse_body(STREAM_EVENTS))
    add_case(stream_case(base, STREAM_EVENTS))
    work = tempfile.mkdtemp(prefix="window-bench-")
    for count in COLLECTION_SIZES:
        add_case(collection_case(work, count))
    for count in COLLECTION_SIZES:
        add_case(har_case(work, count))
    BODIES["/item"] = ("application/json", b'{"total":1,"items":[{"id":1,"name":"one"}]}')
    for steps in PIPELINE_STEPS:
        add_case(pipeline_case(work, "pipeline of %d steps" % steps, base, steps, "/item"))
    for name, opener, shown in DIALOGS:
        add_case(dialog_case(name, opener, shown))
    big = max(SIZES)
    add_case(pipeline_case(work, "pipeline of 6 bodies of %d MB" % big, base, 6, "/body/%d" % big,
                           size=6 * len(BODIES["/body/%d" % big][1])))

    xvfb, display = start_xvfb()
    os.environ["DISPLAY"] = display
    ctx = Context("window-bench", os.path.join(build_dir, "bin", "corvane"), build_dir, shots)
    try:
        print("baseline: the core alone (corvane-cli call) doing the same work, in this run")
        for case in CASES:
            if only and not any(o in case.name for o in only):
                continue
            print(report(run_case(ctx, cli, case, shots)), flush=True)
    finally:
        ctx.close(failed=False)
        shutil.rmtree(work, ignore_errors=True)
        server.shutdown()
        xvfb.terminate()
        xvfb.wait()


if __name__ == "__main__":
    main()

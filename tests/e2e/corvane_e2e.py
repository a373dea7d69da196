"""Drives the real corvane program for end-to-end tests.

The runner (tests/e2e/run) starts Xvfb and calls every function named test_* in tests/e2e/test_*.py
with a `ctx` (a Context). A test launches the program through it:

    def test_example(ctx):
        app = ctx.launch()                 # fresh XDG folders for this test
        assert app.invoke("store.get", {"path": "settings.json", "key": "x"}) is None
        app.screenshot("example")          # waits two animation frames, saves a PNG
        app = ctx.restart(app)             # same folders, new process

Each launch runs build/bin/corvane --automation under WebKitWebDriver (browserName "corvane").
`app.driver` is the Selenium WebDriver; `app.config_dir` is $XDG_CONFIG_HOME/<identifier>.
Environment for the program (for example CORVANE_PICK_FOLDER) goes in ctx.launch(env={...}), arguments after
--automation in ctx.launch(args=[...]). Each launch has its own settings folder, so it is a program of its own even
on a shared session bus; ctx.session_bus() starts a private bus for tests of the single running program.
A failing test gets a screenshot of every app it left running in the artifacts folder.

Nothing here can hang a run: every WebDriver HTTP call has a bounded timeout (WEBDRIVER_HTTP_TIMEOUT),
and the runner gives each test a time limit (300 s; a test may set `test_x.timeout = SECONDS`), after
which the screen is saved, the program's log printed, the program and its driver killed, and the run
goes on.
"""

import http.server
import json
import os
import shutil
import socket
import subprocess
import tempfile
import threading
import time
import urllib.request

from procfs import children_named, descendants, zombie
from selenium import webdriver
from selenium.common.exceptions import StaleElementReferenceException
from selenium.webdriver.remote.remote_connection import RemoteConnection
from selenium.webdriver.webkitgtk.options import Options

IDENTIFIER = os.environ.get("CORVANE_APP_IDENTIFIER", "dev.corvane.app")
APP_URL = "app://localhost/"
SCRIPT_TIMEOUT = 60
# Longer than any script may run, so that a script's own timeout is reported as such.
WEBDRIVER_HTTP_TIMEOUT = SCRIPT_TIMEOUT + 30
RemoteConnection.set_timeout(WEBDRIVER_HTTP_TIMEOUT)

# WebKit answers a screenshot only after the page's next paint, and an idle page that has nothing
# to repaint never paints: the call would wait forever. A one-pixel element that changes colour on
# every frame while the screenshot is taken gives it that paint; it is transparent, so it is not seen.
_PAINT_NUDGE_START = """
    const el = document.createElement('div');
    el.setAttribute('data-e2e-paint-nudge', '');
    el.style.cssText = 'position:fixed;left:0;top:0;width:1px;height:1px;pointer-events:none;z-index:2147483647';
    document.documentElement.append(el);
    let odd = false;
    const tick = () => {
      odd = !odd;
      el.style.backgroundColor = odd ? 'rgba(0,0,0,0)' : 'rgba(255,255,255,0)';
      window.__e2ePaintNudge = requestAnimationFrame(tick);
    };
    tick();
"""
_PAINT_NUDGE_STOP = """
    cancelAnimationFrame(window.__e2ePaintNudge);
    document.querySelectorAll('[data-e2e-paint-nudge]').forEach((e) => e.remove());
"""


class Skip(Exception):
    """Raised by a test whose subject is not in this build yet."""


class CommandError(Exception):
    """A call rejected by the program; str(e) is the error text, e.kind its kind ("not_found", ...)."""

    def __init__(self, text, kind=None):
        super().__init__(text)
        self.kind = kind


def read_announced_line(read, who, timeout=10):
    """The first line that a starting server writes to the pipe `read` (its display, its address); closes it."""
    line = b""
    deadline = time.time() + timeout
    try:
        while not line.endswith(b"\n"):
            chunk = os.read(read, 256)
            if not chunk or time.time() > deadline:
                raise RuntimeError(who + " did not start")
            line += chunk
    finally:
        os.close(read)
    return line.decode().strip()


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


# A timer loop and an animation-frame loop; each keeps the longest gap between two of its turns. A timer turn
# waits for whatever task is running, so the longest timer gap bounds the longest task (plus the timer's own
# few milliseconds). Frames may pause while an idle window has nothing to draw, so the frame gap is a hint only.
MAIN_THREAD_RECORDER = """
const r = window.__corvaneMainThread = {longestTaskMs: 0, longestFrameGapMs: 0, ticks: 0, longestTasks: []};
window.__corvaneMainThreadRun = (window.__corvaneMainThreadRun || 0) + 1;
const run = window.__corvaneMainThreadRun;
let lastTick = performance.now(), lastFrame = lastTick;
const tick = () => {
  if (run !== window.__corvaneMainThreadRun) return;
  const now = performance.now();
  r.longestTaskMs = Math.max(r.longestTaskMs, now - lastTick);
  if (now - lastTick > 50) {
    // The five longest, as [start, length] in the page's clock, to set against marks of one's own.
    r.longestTasks.push([Math.round(lastTick), Math.round(now - lastTick)]);
    r.longestTasks.sort((a, b) => b[1] - a[1]).splice(5);
  }
  r.ticks++;
  lastTick = now;
  setTimeout(tick, 0);
};
const frame = () => {
  if (run !== window.__corvaneMainThreadRun) return;
  const now = performance.now();
  r.longestFrameGapMs = Math.max(r.longestFrameGapMs, now - lastFrame);
  lastFrame = now;
  requestAnimationFrame(frame);
};
setTimeout(tick, 0);
requestAnimationFrame(frame);
"""

# Notes each bridge call the page makes from here on and what crossed for it: [command, characters sent,
# characters of the reply (-1 when it was no text), or null while unanswered], plus each event delivered as
# [event name, characters of its payload].
BRIDGE_RECORDER = """
if (!window.__corvaneBridge) {
  const log = window.__corvaneBridge = {calls: [], events: []};
  const ipc = window.webkit.messageHandlers.ipc;
  const post = ipc.postMessage.bind(ipc);
  ipc.postMessage = (message) => {
    const entry = [(String(message).match(/"cmd":"([^"]+)"/) || [])[1], String(message).length, null];
    log.calls.push(entry);
    return post(message).then((reply) => {
      entry[2] = typeof reply === 'string' ? reply.length : -1;
      return reply;
    });
  };
  window.addEventListener('corvane:event', (e) =>
    log.events.push([e.detail.event, JSON.stringify(e.detail.payload).length]), true);
}
window.__corvaneBridge.calls.length = 0;
window.__corvaneBridge.events.length = 0;
"""


class App:
    def __init__(self, ctx, home, env, args=()):
        self.ctx = ctx
        self.home = home
        self.env = env
        self.args = list(args)
        self.config_dir = os.path.join(home, "config", IDENTIFIER)
        self.data_dir = os.path.join(home, "data", IDENTIFIER)
        self.driver = None
        self._webdriver = None

    def _environment(self):
        env = dict(os.environ)
        env.update({
            "HOME": self.home,
            "XDG_CONFIG_HOME": os.path.join(self.home, "config"),
            "XDG_DATA_HOME": os.path.join(self.home, "data"),
            "XDG_CACHE_HOME": os.path.join(self.home, "cache"),
        })
        env.update(self.env)
        return env

    def start(self):
        port = free_port()
        log = open(os.path.join(self.home, "webdriver.log"), "ab")
        self._webdriver = subprocess.Popen(
            ["WebKitWebDriver", "--port=%d" % port], env=self._environment(),
            stdout=log, stderr=subprocess.STDOUT, start_new_session=True)
        url = "http://127.0.0.1:%d" % port
        deadline = time.time() + 15
        while True:
            try:
                urllib.request.urlopen(url + "/status", timeout=1).read()
                break
            except Exception:
                if time.time() > deadline or self._webdriver.poll() is not None:
                    raise RuntimeError("WebKitWebDriver did not start")
                time.sleep(0.05)
        options = Options()
        options.binary_location = self.ctx.binary
        options.add_argument("--automation")
        for arg in self.args:
            options.add_argument(arg)
        options.set_capability("browserName", "corvane")
        self.driver = webdriver.Remote(command_executor=url, options=options)
        self.driver.set_script_timeout(SCRIPT_TIMEOUT)
        self.wait_for(lambda: self.driver.execute_script(
            "return location.href.startsWith('app://') && document.readyState === 'complete'"),
            "the page to load")
        return self

    def wait_for(self, condition, what, timeout=15):
        deadline = time.time() + timeout
        while True:
            try:
                value = condition()
            except StaleElementReferenceException:
                # The view redrew between finding an element and reading it: look again.
                value = None
            if value:
                return value
            if time.time() > deadline:
                raise AssertionError("timed out waiting for " + what)
            time.sleep(0.05)

    def call(self, cmd, args=None):
        """The outcome of one bridge call: {"ok": bool, "text": ..., "isError": bool, "kind": ...}.

        A rejection's text is {"kind","message"} JSON; "text" is the message and "kind" the kind."""
        return self.driver.execute_async_script("""
            const [cmd, args, done] = arguments;
            const failed = (e) => {
              let text = e && e.message, kind = null;
              try { ({kind, message: text} = JSON.parse(text)); } catch (_) { kind = 'undecoded'; }
              done({ok: false, text, kind, isError: e instanceof Error});
            };
            window.webkit.messageHandlers.ipc.postMessage(JSON.stringify({cmd, args}))
              .then((text) => done({ok: true, text, type: typeof text}), failed);
        """, cmd, {} if args is None else args)

    def invoke(self, cmd, args=None):
        """The parsed result of a call; raises CommandError with the error text and kind."""
        r = self.call(cmd, args)
        if not r["ok"]:
            raise CommandError(r["text"], r["kind"])
        assert r["type"] == "string", "replies arrive as JSON text"
        return json.loads(r["text"])

    def frames(self, n=2):
        self.driver.execute_async_script("""
            const [n, done] = arguments; let left = n;
            const step = () => (--left <= 0 ? done() : requestAnimationFrame(step));
            requestAnimationFrame(step);
        """, n)

    def record_main_thread(self):
        """Starts (or restarts) measuring the page's main thread: the longest gap between two turns of a timer
        loop (a task that long kept the page from doing anything else) and between two animation frames."""
        self.driver.execute_script(MAIN_THREAD_RECORDER)

    def record_bridge(self):
        """Starts (or restarts) noting the page's bridge calls and the events it receives (BRIDGE_RECORDER)."""
        self.driver.execute_script(BRIDGE_RECORDER)

    def bridge(self):
        """What the bridge recorder saw: {"calls": [[command, sent, reply], ...], "events": [[event, size], ...]}."""
        return self.driver.execute_script("return window.__corvaneBridge")

    def main_thread(self):
        """What the recorder saw since it started: {"longestTaskMs", "longestFrameGapMs", "ticks",
        "longestTasks": up to five [start, ms] of gaps over 50 ms}."""
        return self.driver.execute_script("return Object.assign({}, window.__corvaneMainThread)")

    def screenshot(self, name):
        """Saves the window's content as <artifacts>/<name>.png after two animation frames."""
        self.frames(2)
        path = os.path.join(self.ctx.artifacts, name + ".png")
        self.driver.execute_script(_PAINT_NUDGE_START)
        try:
            self.driver.save_screenshot(path)
        finally:
            self.driver.execute_script(_PAINT_NUDGE_STOP)
        return path

    def log_tail(self, lines=40):
        """The last lines that the driver and the program wrote (the program's output goes there too)."""
        try:
            with open(os.path.join(self.home, "webdriver.log"), "rb") as f:
                text = f.read().decode("utf-8", "replace")
        except OSError:
            return ""
        return "\n".join(text.splitlines()[-lines:])

    def kill(self):
        """Ends the driver, the program and every process they started, at once."""
        if self._webdriver is None:
            return
        tree = descendants(self._webdriver.pid)
        for pid in [self._webdriver.pid] + tree:
            try:
                os.kill(pid, 9)
            except ProcessLookupError:
                pass
        try:
            self._webdriver.wait(timeout=10)
        except subprocess.TimeoutExpired:
            pass
        self._webdriver = None
        self.driver = None

    def program_pids(self):
        """Processes of the program started for this app (children of its WebKitWebDriver)."""
        if self._webdriver is None:
            return []
        return children_named(self._webdriver.pid, "corvane")

    def quit(self):
        """Closes the window as a user would and waits for the program to end by itself."""
        pids = self.program_pids()
        try:
            if self.driver is not None:
                # Closing the window lets the program finish its writes and end by itself; ending
                # the session first would have WebDriver kill it.
                try:
                    self.driver.close()
                except Exception:
                    pass
            deadline = time.time() + 15
            while any(not zombie(p) for p in pids):
                if time.time() > deadline:
                    raise AssertionError("the program did not exit after its window closed")
                time.sleep(0.05)
            if self.driver is not None:
                try:
                    self.driver.quit()
                except Exception:
                    pass
        finally:
            self.driver = None
            if self._webdriver is not None:
                try:
                    os.killpg(self._webdriver.pid, 15)
                except ProcessLookupError:
                    pass
                self._webdriver.wait(timeout=10)
                self._webdriver = None


class Context:
    def __init__(self, name, binary, build_dir, artifacts):
        self.name = name
        self.binary = binary
        self.build_dir = build_dir
        self.artifacts = artifacts
        self.tmp = tempfile.mkdtemp(prefix="corvane-e2e-")
        self.apps = []
        self.servers = []

    def path(self, *parts):
        return os.path.join(self.tmp, *parts)

    def new_home(self):
        return tempfile.mkdtemp(prefix="home-", dir=self.tmp)

    def launch(self, env=None, home=None, args=()):
        """Starts the program under WebDriver; args go on its command line after --automation."""
        home = home or self.new_home()
        app = App(self, home, env or {}, args)
        self.apps.append(app)
        return app.start()

    def session_bus(self):
        """Starts a D-Bus session bus of this test's own (ended with the test); returns its address, for
        DBUS_SESSION_BUS_ADDRESS."""
        read, write = os.pipe()
        bus = subprocess.Popen(["dbus-daemon", "--session", "--nofork", "--print-address=%d" % write],
                               pass_fds=(write,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                               start_new_session=True)
        os.close(write)
        self.servers.append(bus)
        return read_announced_line(read, "dbus-daemon")

    def restart(self, app, env=None):
        app.quit()
        return self.launch(env=app.env if env is None else env, home=app.home)

    def abort(self):
        """After a test ran out of time: saves the screen, returns the programs' logs, kills them."""
        report = []
        try:
            shot = os.path.join(self.artifacts, "%s-timeout.png" % self.name)
            if screen_png(shot):
                report.append("screen: " + shot)
        except Exception as e:  # the screen may be gone with the program; the log still helps
            report.append("no screenshot: %s" % e)
        for i, app in enumerate(self.apps):
            if app._webdriver is not None:
                report.append("--- log of app %d (%s) ---\n%s" % (i, app.home, app.log_tail()))
            app.kill()
        return "\n".join(report)

    def close(self, failed):
        for i, app in enumerate(self.apps):
            if app.driver is not None:
                if failed:
                    try:
                        app.screenshot("%s-failed-%d" % (self.name, i))
                    except Exception:
                        pass
                try:
                    app.quit()
                except Exception:
                    pass
            app.kill()
        for server in self.servers:
            server.kill()
            server.wait(timeout=10)
        shutil.rmtree(self.tmp, ignore_errors=True)


def screen_png(path):
    """Saves the whole X screen (window frame and title bar included) as PNG; returns its size, or
    None where the GObject bindings for Python are not installed."""
    try:
        import gi
        gi.require_version("Gdk", "3.0")
        from gi.repository import Gdk
    except (ImportError, ValueError):
        return None
    root = Gdk.get_default_root_window()
    pixbuf = Gdk.pixbuf_get_from_window(root, 0, 0, root.get_width(), root.get_height())
    pixbuf.savev(path, "png", [], [])
    return pixbuf.get_width(), pixbuf.get_height()


def png_size(path):
    with open(path, "rb") as f:
        head = f.read(24)
    assert head[:8] == b"\x89PNG\r\n\x1a\n", "not a PNG"
    return int.from_bytes(head[16:20], "big"), int.from_bytes(head[20:24], "big")


def install_url_recorder(home):
    """Makes a fake system browser the handler of http, https, mailto and tel for a home; returns
    the file into which it writes every address it is given, one a line."""
    log = os.path.join(home, "opened-urls.log")
    bin_dir = os.path.join(home, "bin")
    apps = os.path.join(home, "data", "applications")
    os.makedirs(bin_dir, exist_ok=True)
    os.makedirs(apps, exist_ok=True)
    os.makedirs(os.path.join(home, "config"), exist_ok=True)
    script = os.path.join(bin_dir, "record-url")
    with open(script, "w") as f:
        f.write('#!/bin/sh\nprintf "%%s\\n" "$1" >> "%s"\n' % log)
    os.chmod(script, 0o755)
    schemes = ["http", "https", "mailto", "tel"]
    with open(os.path.join(apps, "corvane-test-browser.desktop"), "w") as f:
        f.write("[Desktop Entry]\nType=Application\nName=Test browser\nExec=%s %%u\nNoDisplay=true\n"
                "MimeType=%s;\n" % (script, ";".join("x-scheme-handler/" + s for s in schemes)))
    with open(os.path.join(home, "config", "mimeapps.list"), "w") as f:
        f.write("[Default Applications]\n")
        for s in schemes:
            f.write("x-scheme-handler/%s=corvane-test-browser.desktop\n" % s)
    return log


def serve_bytes(routes):
    """A loopback HTTP server answering GET of each path in `routes` (path -> (content type, bytes), which may
    change while it runs) and 404 otherwise; returns the server (its address in server_address; shutdown())."""
    class Handler(http.server.BaseHTTPRequestHandler):
        def do_GET(self):
            found = routes.get(self.path)
            if found is None:
                self.send_response(404)
                self.end_headers()
                return
            self.send_response(200)
            self.send_header("Content-Type", found[0])
            self.send_header("Content-Length", str(len(found[1])))
            self.end_headers()
            self.wfile.write(found[1])

        def log_message(self, *args):
            pass

    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    return server


def read_lines(path):
    try:
        with open(path) as f:
            return [line.rstrip("\n") for line in f]
    except FileNotFoundError:
        return []

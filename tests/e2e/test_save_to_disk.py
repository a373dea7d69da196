"""Response bodies saved to disk in the real program over a loopback server: a body over the maximum size, refused
for the panel, goes straight to a file with the window's memory flat; a cancelled save leaves the file that was there
untouched; "Save response to file…" writes the body as it came; a folder that cannot take the file says why."""

import hashlib
import json
import os
import threading
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

from procfs import descendants, name as process_name
from test_form import open_request, send_button
from test_interface import css, first, folder, text_of
from test_palette import open_palette, pick, type_search

# Over the window's maximum body size (1 GiB), so that a plain Send is refused and the offer is shown.
BIG = (1 << 30) + (1 << 20)
CHUNK = 1 << 20
JSON_BODY = b'{"name": "caf\xc3\xa9",\n  "n": [1, 2, 3]}'

COLLECTION = """formatVersion: 1
name: Downloads
requests:
  - name: Big download
    method: GET
    url: "{{baseUrl}}/big"
  - name: Stall
    method: GET
    url: "{{baseUrl}}/stall"
  - name: Data
    method: GET
    url: "{{baseUrl}}/json"
environments:
  - name: local
    variables:
      baseUrl: http://127.0.0.1:PORT
"""


class DownloadServer:
    """/big: BIG bytes made as they are sent, their SHA-256 kept. /stall: a few MB of a promised 1 GB, then nothing
    until the client goes away. /json: a small JSON body."""

    def __init__(self):
        self.big_sha = None
        self.stall_closed = threading.Event()
        server = self

        class Handler(BaseHTTPRequestHandler):
            protocol_version = "HTTP/1.0"

            def log_message(self, *args):
                pass

            def head(self, kind, length):
                self.send_response(200)
                self.send_header("Content-Type", kind)
                self.send_header("Content-Length", str(length))
                self.end_headers()

            def do_GET(self):
                try:
                    if self.path == "/json":
                        self.head("application/json", len(JSON_BODY))
                        self.wfile.write(JSON_BODY)
                    elif self.path == "/big":
                        self.head("application/octet-stream", BIG)
                        digest = hashlib.sha256()
                        block = bytes(range(256)) * (CHUNK // 256)
                        for i in range(BIG // CHUNK):
                            chunk = i.to_bytes(8, "big") + block[8:]
                            digest.update(chunk)
                            self.wfile.write(chunk)
                        server.big_sha = digest.hexdigest()
                    elif self.path == "/stall":
                        self.head("application/octet-stream", 10 ** 9)
                        self.wfile.write(b"s" * (4 * CHUNK))
                        self.wfile.flush()
                        self.connection.settimeout(120)
                        try:
                            while self.connection.recv(1024):
                                pass
                        finally:
                            server.stall_closed.set()
                except (BrokenPipeError, ConnectionResetError, TimeoutError, OSError):
                    pass

        self.httpd = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.httpd.daemon_threads = True
        self.port = self.httpd.server_address[1]
        threading.Thread(target=self.httpd.serve_forever, daemon=True).start()

    def close(self):
        self.httpd.shutdown()
        self.httpd.server_close()


def pss_kb(pid):
    """Proportional set size of a process in kB, or 0 once it is gone."""
    try:
        with open("/proc/%d/smaps_rollup" % pid) as f:
            for line in f:
                if line.startswith("Pss:"):
                    return int(line.split()[1])
    except OSError:
        pass
    return 0


def window_processes(app):
    """The program (the core) and its web processes."""
    [program] = app.program_pids()
    return [program] + [p for p in descendants(program) if process_name(p) == "WebKitWebProces"]


class PssSampler:
    """The largest PSS the window's processes reach together while it runs, sampled until stopped."""

    def __init__(self, pids):
        self.pids = pids
        self.peak = 0
        self.done = threading.Event()
        self.thread = threading.Thread(target=self.run, daemon=True)
        self.thread.start()

    def total(self):
        return sum(pss_kb(p) for p in self.pids)

    def run(self):
        while not self.done.wait(0.1):
            self.peak = max(self.peak, self.total())

    def stop(self):
        self.done.set()
        self.thread.join(5)
        return self.peak


def sha256_of(path):
    digest = hashlib.sha256()
    with open(path, "rb") as f:
        while True:
            block = f.read(1 << 22)
            if not block:
                return digest.hexdigest()
            digest.update(block)


def launch(ctx, server, save_to):
    work = folder(ctx, "work", {"downloads.yaml": COLLECTION.replace("PORT", str(server.port))})
    app = ctx.launch(env={"CORVANE_PICK_FOLDER": work, "CORVANE_SAVE_FILE": save_to})
    css(app, "[data-view=empty]")
    return app


def test_a_body_over_the_maximum_goes_straight_to_a_file_with_the_windows_memory_flat(ctx):
    server = DownloadServer()
    downloads = ctx.path("downloads")
    os.makedirs(downloads)
    target = os.path.join(downloads, "big.bin")
    try:
        app = launch(ctx, server, target)
        open_request(app, 0)
        send_button(app).click()
        offer = css(app, "[data-response-too-large]", timeout=60)
        assert "exceeds 1073741824 bytes" in text_of(app, "[data-response-error]")
        app.screenshot("save-offer")

        pids = window_processes(app)
        assert len(pids) >= 2, pids
        sampler = PssSampler(pids)
        before = sampler.total()
        offer.find_element("css selector", "[data-send-and-save]").click()
        progress = app.wait_for(lambda: text_of(app, "[data-save-progress]") or None, "progress", timeout=60)
        assert progress.endswith(" of 1025.0 MB"), progress
        app.screenshot("save-progress")
        css(app, "[data-response-saved]", timeout=480)
        peak = sampler.stop()
        growth_mb = (peak - before) / 1024
        print("PSS of the window: %.1f MB before, %.1f MB at most while saving 1 GB (+%.1f MB)"
              % (before / 1024, peak / 1024, growth_mb))
        assert growth_mb < 50, "the window grew by %.1f MB while saving" % growth_mb

        assert text_of(app, "[data-saved-path]") == target
        assert text_of(app, "[data-status-pill]") == "200"
        assert os.listdir(downloads) == ["big.bin"], os.listdir(downloads)
        assert os.path.getsize(target) == BIG
        assert server.big_sha is not None and sha256_of(target) == server.big_sha
        app.screenshot("save-done")
    finally:
        server.close()
        if os.path.exists(target):
            os.unlink(target)


test_a_body_over_the_maximum_goes_straight_to_a_file_with_the_windows_memory_flat.timeout = 600


def test_save_response_writes_the_body_as_it_came_and_a_cancelled_save_leaves_the_file_as_it_was(ctx):
    server = DownloadServer()
    downloads = ctx.path("downloads")
    os.makedirs(downloads)
    target = os.path.join(downloads, "body.json")
    try:
        app = launch(ctx, server, target)
        open_request(app, 2)
        send_button(app).click()
        app.wait_for(lambda: text_of(app, "[data-status-pill]") == "200", "the response", timeout=20)
        # The panel shows the body pretty-printed; the file gets it as it came.
        app.wait_for(lambda: first(app, "[data-save-response]:not([disabled])"), "Save response to file…").click()
        app.wait_for(lambda: os.path.exists(target), "the saved body")
        with open(target, "rb") as f:
            assert f.read() == JSON_BODY
        assert json.loads(JSON_BODY)["name"] == "caf\u00e9"

        # Send and Save from the Send button's menu; cancelled part way, the file keeps what it held.
        open_request(app, 1)
        css(app, "[data-send-menu]").click()
        css(app, "[role=menuitem][data-send-and-save]").click()
        app.wait_for(lambda: text_of(app, "[data-save-progress]") == "4.0 MB of 953.7 MB",
                     "the first 4 MB on disk", timeout=30)
        assert len(os.listdir(downloads)) == 2, "no temporary file beside the target while saving"
        app.screenshot("save-stall")
        saving = css(app, "[data-response-saving]")
        saving.find_element("css selector", "button").click()
        assert server.stall_closed.wait(30), "the server did not see the transfer end"
        css(app, "[data-response-cancelled]", timeout=20)
        app.wait_for(lambda: os.listdir(downloads) == ["body.json"], "the temporary file to go")
        with open(target, "rb") as f:
            assert f.read() == JSON_BODY
    finally:
        server.close()


test_save_response_writes_the_body_as_it_came_and_a_cancelled_save_leaves_the_file_as_it_was.timeout = 180


def test_a_folder_that_cannot_take_the_file_says_why(ctx):
    server = DownloadServer()
    locked = ctx.path("locked")
    os.makedirs(locked)
    os.chmod(locked, 0o555)
    # Root may write into any folder of a disk, but not into the kernel's own file system.
    target = os.path.join("/sys" if os.geteuid() == 0 else locked, "body.json")
    try:
        app = launch(ctx, server, target)
        open_request(app, 2)
        open_palette(app)
        type_search(app, "Send and Save")
        pick(app, "Send and Save to File")
        error = app.wait_for(lambda: text_of(app, "[data-response-error]"), "the error", timeout=20)
        assert error == "cannot save to %s: Permission denied" % target, error
        assert not os.path.exists(target)
        app.screenshot("save-unwritable")
    finally:
        server.close()
        os.chmod(locked, 0o755)


test_a_folder_that_cannot_take_the_file_says_why.timeout = 120

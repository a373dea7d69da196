"""Pipelines in the window: listed under the open collection, run step by step against a real server."""

import json
import threading
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

from selenium.webdriver.common.by import By
from selenium.webdriver.common.keys import Keys
from test_interface import button, css, first, folder, gone, key, text_of
from test_palette import open_palette, pick, type_search

FLOWS = """formatVersion: 1
name: Shop
requests:
  - name: Log in
    method: POST
    url: "{{base}}/login"
    body:
      contentType: application/json
      content: '{"user": "ada"}'
  - name: Profile
    method: GET
    url: "{{base}}/users/{{userId}}"
    headers:
      Authorization: Bearer {{token}}
  - name: Slow orders
    method: GET
    url: "{{base}}/orders?user={{userId}}"
environments:
  - name: local
    variables:
      base: http://127.0.0.1:PORT
pipelines:
  - name: Checkout
    steps:
      - request: Log in
        extract:
          - var: token
            from: body
            path: token
          - var: userId
            from: body
            path: user.id
      - request: Profile
        extract:
          - var: plan
            from: body
            path: plan
          - var: kind
            from: header
            path: Content-Type
      - request: Slow orders
        extract:
          - var: code
            from: status
  - name: Broken
    steps:
      - request: Log in
        extract:
          - var: userId
            from: body
            path: user.id
      - request: Profile
        extract:
          - var: missing
            from: body
            path: nowhere.at.all
      - request: Slow orders
"""


class _Shop(BaseHTTPRequestHandler):
    seen = []
    # The orders answer waits for the test, so that the window can be looked at while the run goes on.
    release = threading.Event()

    def _send(self, status, payload):
        data = json.dumps(payload).encode()
        self.send_response(status)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        self.wfile.write(data)

    def do_POST(self):
        self.rfile.read(int(self.headers.get("Content-Length") or 0))
        _Shop.seen.append(self.path)
        self._send(200, {"token": "tok-123", "user": {"id": 42}})

    def do_GET(self):
        _Shop.seen.append(self.path)
        if self.path.startswith("/users/"):
            if self.headers.get("Authorization") != "Bearer tok-123":
                return self._send(401, {"error": "no token"})
            return self._send(200, {"name": "Ada", "plan": "pro"})
        if self.path.startswith("/orders"):
            _Shop.release.wait(30)
            return self._send(404, {"orders": []})
        self._send(500, {})

    def log_message(self, *args):
        pass


def start_server():
    _Shop.seen = []
    _Shop.release = threading.Event()
    server = ThreadingHTTPServer(("127.0.0.1", 0), _Shop)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    return server


def rows(app):
    """Each step of the pipeline view: state, request, status, extracted values by variable."""
    return app.driver.execute_script("""
        return [...document.querySelectorAll('[data-view=pipeline] [data-step-index]')].map((r) => ({
          state: r.dataset.stepState,
          request: r.querySelector('[data-step-request]').textContent.trim(),
          status: r.querySelector('[data-step-status]')?.textContent.trim() ?? null,
          color: r.querySelector('[data-step-status]')?.style.color ?? null,
          duration: r.querySelector('[data-step-duration]')?.textContent.trim() ?? null,
          values: Object.fromEntries([...r.querySelectorAll('[data-extracted-value]')]
            .map((v) => [v.dataset.extractedValue, v.textContent.trim()])),
          error: r.querySelector('[data-step-error]')?.textContent.trim() ?? null,
        }));
    """)


def states(app):
    return [r["state"] for r in rows(app)]


def open_pipeline(app, name):
    if not first(app, "[data-pipelines]"):
        button(app, "Independent requests").click()
        button(app, "Open folder…").click()
        css(app, "[data-collection-path]").click()
    app.wait_for(lambda: next((b for b in app.driver.find_elements(By.CSS_SELECTOR, "[data-pipeline-index]")
                               if b.get_attribute("textContent").strip() == name), None),
                 "the pipeline " + name).click()
    app.wait_for(lambda: text_of(app, "[data-pipeline-title]") == name, "the pipeline tab of " + name)


def test_a_pipeline_runs_from_the_window_step_by_step(ctx):
    server = start_server()
    try:
        port = server.server_address[1]
        work = folder(ctx, "work", {"shop.yaml": FLOWS.replace("PORT", str(port))})
        app = ctx.launch(env={"CORVANE_PICK_FOLDER": work})
        css(app, "[data-view=empty]")
        open_pipeline(app, "Checkout")
        # The steps as written, before any run: requests and the variables they extract.
        assert [(r["request"], r["state"], r["status"]) for r in rows(app)] == [
            ("Log in", "pending", None), ("Profile", "pending", None), ("Slow orders", "pending", None)]
        assert app.driver.execute_script(
            "return [...document.querySelectorAll('[data-extract-var]')].map(e => e.textContent.trim())") == [
            "token", "userId", "plan", "kind", "code"]
        assert first(app, "[role=group][aria-label='View mode']") is None

        button(app, "Run").click()
        # The third step's answer is held: the first two show while the run goes on, with what they extracted.
        app.wait_for(lambda: states(app) == ["done", "done", "running"], "the first two steps", timeout=20)
        shown = rows(app)
        assert shown[0]["status"] == "200" and shown[0]["values"] == {"token": "tok-123", "userId": "42"}, shown
        assert shown[1]["status"] == "200" and shown[1]["values"] == {"plan": "pro", "kind": "application/json"}
        assert shown[0]["duration"].endswith(" ms") or shown[0]["duration"].endswith(" s"), shown
        assert shown[2]["values"] == {"code": "—"}
        assert button(app, "Cancel").is_displayed()
        assert _Shop.seen == ["/login", "/users/42", "/orders?user=42"]
        app.screenshot("pipeline-running-dark")

        _Shop.release.set()
        app.wait_for(lambda: states(app) == ["done", "done", "done"], "the last step", timeout=20)
        done = rows(app)
        assert done[2]["status"] == "404" and done[2]["values"] == {"code": "404"}, done
        # Coloured as the response panel colours a status.
        assert "var(--success)" in done[0]["color"] and "var(--destructive)" in done[2]["color"], done
        assert text_of(app, "[data-run-outcome]").startswith("Finished: 3 steps in ")
        button(app, "Run")
        app.screenshot("pipeline-done-dark")

        # A failed step ends the run with its error; the steps after it are not run.
        sent = len(_Shop.seen)
        open_pipeline(app, "Broken")
        button(app, "Run").click()
        app.wait_for(lambda: states(app) == ["done", "failed", "skipped"], "the failed run", timeout=20)
        failed = rows(app)[1]
        assert failed["error"] == ("extraction failed: path 'nowhere.at.all' not found in body for extraction "
                                   "'missing'"), failed
        # Without a token the profile answers 401, whose body lacks the path.
        assert _Shop.seen[sent:] == ["/login", "/users/42"]
        assert text_of(app, "[data-run-outcome]").startswith("Run failed at step 2 (Profile)")

        # The light theme, and the first pipeline's tab kept its run.
        open_palette(app)
        type_search(app, "light theme")
        pick(app, "Switch to Light Theme")
        app.wait_for(lambda: not app.driver.execute_script(
            "return document.documentElement.classList.contains('dark')"), "the light theme")
        app.screenshot("pipeline-failed-light")
        open_pipeline(app, "Checkout")
        assert states(app) == ["done", "done", "done"]
        app.screenshot("pipeline-done-light")
    finally:
        _Shop.release.set()
        server.shutdown()


def test_a_running_pipeline_can_be_cancelled(ctx):
    server = start_server()
    try:
        work = folder(ctx, "work", {"shop.yaml": FLOWS.replace("PORT", str(server.server_address[1]))})
        app = ctx.launch(env={"CORVANE_PICK_FOLDER": work})
        css(app, "[data-view=empty]")
        open_pipeline(app, "Checkout")
        button(app, "Run").click()
        app.wait_for(lambda: states(app) == ["done", "done", "running"], "the held step", timeout=20)
        button(app, "Cancel").click()
        app.wait_for(lambda: states(app) == ["done", "done", "cancelled"], "the cancelled run")
        assert text_of(app, "[data-run-outcome]") == "Cancelled after 2 of 3 steps"
        # The answer that comes after the cancel changes nothing, and the pipeline runs again, from the send key.
        _Shop.release.set()
        button(app, "Run")
        key(app, Keys.ENTER)
        app.wait_for(lambda: states(app) == ["done", "done", "done"], "the second run", timeout=20)
    finally:
        _Shop.release.set()
        server.shutdown()


BIG = 3_000_000


class _Many(BaseHTTPRequestHandler):
    counter = 0

    def do_GET(self):
        if self.path == "/big":
            data = b'{"end":"BIG-END","pad":"' + b"x" * (BIG - 30) + b'"}'
        else:
            _Many.counter += 1
            data = b'{"n":%d}' % _Many.counter
        self.send_response(200)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        self.wfile.write(data)

    def log_message(self, *args):
        pass


def long_pipeline(port, big, small):
    steps = "      - request: Big\n" * big + (
        "      - request: Small\n        extract:\n          - var: n\n            from: body\n            path: n\n"
        * small)
    return ("formatVersion: 1\nname: Many\nrequests:\n"
            "  - name: Big\n    method: GET\n    url: \"http://127.0.0.1:%d/big\"\n"
            "  - name: Small\n    method: GET\n    url: \"http://127.0.0.1:%d/small\"\n"
            "pipelines:\n  - name: Long\n    steps:\n%s" % (port, port, steps))


def body_rows(app):
    return app.driver.execute_script(
        "return [...document.querySelectorAll('[data-step-body] [data-row]')].map((r) => r.textContent)")


def test_a_long_pipeline_shows_the_rows_on_screen_and_reads_a_body_when_a_step_is_opened(ctx):
    _Many.counter = 0
    server = ThreadingHTTPServer(("127.0.0.1", 0), _Many)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    try:
        # 25 bodies of 3 MB are more than a run keeps (64 MB): the oldest go; the small ones after them stay.
        work = folder(ctx, "work", {"many.yaml": long_pipeline(server.server_address[1], 25, 2000)})
        app = ctx.launch(env={"CORVANE_PICK_FOLDER": work})
        css(app, "[data-view=empty]")
        open_pipeline(app, "Long")
        app.record_bridge()
        button(app, "Run").click()
        app.wait_for(lambda: app.driver.execute_script(
            "return document.querySelector('[data-run-outcome]')?.dataset.runOutcome") == "done", "the run", timeout=240)
        assert text_of(app, "[data-run-outcome]").startswith("Finished: 2,025 steps in "), text_of(app, "[data-run-outcome]")
        # The steps came gathered in events, fewer than one a step, and the reply did not bring them again.
        seen = app.bridge()
        events = [e for e in seen["events"] if e[0] == "pipeline://steps"]
        assert 0 < len(events) < 2025, len(events)
        run = [c for c in seen["calls"] if c[0] == "run_pipeline"]
        assert len(run) == 1 and 0 < run[0][2] < 1024, run
        on_page = lambda: app.driver.execute_script(
            "return [...document.querySelectorAll('[data-view=pipeline] [data-step-index]')].map((r) => +r.dataset.stepIndex)")
        shown = on_page()
        assert shown[0] == 0 and len(shown) < 60, shown

        # The last rows, scrolled to: drawn as they come on screen, with what their step extracted.
        app.driver.execute_script("const l = document.querySelector('[data-step-list]'); l.scrollTop = l.scrollHeight")
        app.wait_for(lambda: 2024 in on_page(), "the last row")
        assert len(on_page()) < 60
        last = app.driver.execute_script("""
            const r = document.querySelector('[data-step-index="2024"]');
            return [r.dataset.stepState, r.querySelector('[data-extracted-value=n]').textContent.trim()]""")
        assert last == ["done", "2000"], last

        # A small body, read from the core when its step is opened, shown formatted.
        css(app, '[data-step-index="2024"] [data-step-open]').click()
        app.wait_for(lambda: any('"n": 2000' in r for r in body_rows(app)), "the last step's body")
        app.screenshot("pipeline-long-body")

        # The newest large bodies are kept and come in pieces; the oldest were let go, and the step says so.
        app.driver.execute_script("""const l = document.querySelector('[data-step-list]');
            l.scrollTop = 23 * document.querySelector('[data-step-index]').offsetHeight""")
        css(app, '[data-step-index="24"] [data-step-open]').click()
        app.wait_for(lambda: any("BIG-END" in r for r in body_rows(app)), "the 25th step's body", timeout=60)
        assert text_of(app, "[data-step-body-size]") == "2.9 MB"
        app.driver.execute_script("document.querySelector('[data-step-list]').scrollTop = 0")
        css(app, '[data-step-index="0"] [data-step-open]').click()
        css(app, "[data-step-body-dropped]")
        assert text_of(app, "[data-step-detail]").startswith("Step 1 · Big")
        # Escape closes the step.
        css(app, '[data-step-index="0"] [data-step-open]').send_keys(Keys.ESCAPE)
        app.wait_for(lambda: first(app, "[data-step-detail]") is None, "the step to close")
    finally:
        server.shutdown()


CHECKED = FLOWS.replace("pipelines:\n", """pipelines:
  - name: Checked
    steps:
      - request: Log in
        assert:
          - from: status
            equals: "200"
          - from: body
            path: user.id
            equals: "41"
        extract:
          - var: token
            from: body
            path: token
          - var: userId
            from: body
            path: user.id
      - request: Profile
        assert:
          - from: body
            path: plan
            equals: pro
""", 1)


def assertion_rows(app):
    """The open step's assertion table: each row's source, path, test, value and result."""
    return app.driver.execute_script("""
        return [...document.querySelectorAll('[data-step-detail] [data-assert-row]')].map((r) => ({
          from: r.querySelector('[data-assert-from]').value,
          path: r.querySelector('[data-assert-path]').value,
          test: r.querySelector('[data-assert-test]').value,
          value: r.querySelector('[data-assert-value]').value,
          result: r.dataset.assertResult,
          outcome: r.querySelector('[data-assert-outcome]')?.textContent.replace(/\\s+/g, ' ').trim() ?? null,
        }));
    """)


def test_a_steps_assertions_are_edited_saved_and_checked_by_a_run(ctx):
    from selenium.webdriver.support.ui import Select
    server = start_server()
    _Shop.release.set()
    try:
        port = server.server_address[1]
        work = folder(ctx, "work", {"shop.yaml": CHECKED.replace("PORT", str(port))})
        app = ctx.launch(env={"CORVANE_PICK_FOLDER": work})
        css(app, "[data-view=empty]")
        open_pipeline(app, "Checked")
        css(app, "[data-step-index='0'] [data-step-open]").click()
        css(app, "[data-step-detail='0'] [data-step-assertions]")
        assert [(r["from"], r["path"], r["test"], r["value"], r["result"]) for r in assertion_rows(app)] == [
            ("status", "", "equals", "200", "none"), ("body", "user.id", "equals", "41", "none")]

        # A failed assertion does not stop the run; each shows whether it held, with expected and actual.
        button(app, "Run").click()
        app.wait_for(lambda: states(app) == ["done", "done"], "the run", timeout=20)
        app.wait_for(lambda: [r["result"] for r in assertion_rows(app)] == ["passed", "failed"], "the results")
        shown = assertion_rows(app)
        assert shown[0]["outcome"] == "passed: expected 200, got 200", shown
        assert shown[1]["outcome"] == "failed: expected 41, got 42", shown
        assert text_of(app, "[data-step-index='0'] [data-step-asserts]") == "1/2"
        assert text_of(app, "[data-step-index='1'] [data-step-asserts]") == "1/1"
        assert "2 of 3 assertions held" in text_of(app, "[data-run-outcome]")
        assert text_of(app, "[data-assert-tally]") == "1 of 2 held"
        app.screenshot("pipeline-assertions-failed-dark")

        # Fix the wrong value, add a header check, and save: the file holds them, and the next run checks them.
        value = css(app, "[data-assert-row='1'] [data-assert-value]")
        value.clear()
        value.send_keys("42")
        # An edited table no longer shows the last run's results.
        app.wait_for(lambda: [r["result"] for r in assertion_rows(app)] == ["none", "none"], "results hidden")
        css(app, "[data-assert-add]").click()
        Select(css(app, "[data-assert-row='2'] [data-assert-from]")).select_by_value("header")
        css(app, "[data-assert-row='2'] [data-assert-path]").send_keys("Content-Type")
        Select(css(app, "[data-assert-row='2'] [data-assert-test]")).select_by_value("contains")
        added = css(app, "[data-assert-row='2'] [data-assert-value]")
        added.clear()
        added.send_keys("json")
        css(app, "[data-assert-save]").click()
        gone(app, "[data-assert-save]")
        with open(f"{work}/shop.yaml") as f:
            saved = f.read()
        assert "equals: '42'" in saved or 'equals: "42"' in saved, saved
        assert "path: Content-Type" in saved and "contains: json" in saved, saved
        # The other pipelines of the file are as they were.
        assert saved.count("- request: Slow orders") == 2, saved

        button(app, "Run").click()
        app.wait_for(lambda: [r["result"] for r in assertion_rows(app)] == ["passed", "passed", "passed"],
                     "the new results", timeout=20)
        assert "4 of 4 assertions held" in text_of(app, "[data-run-outcome]")
        assert assertion_rows(app)[2]["outcome"] == "passed: expected json, got application/json"
        app.screenshot("pipeline-assertions-held-dark")
    finally:
        _Shop.release.set()
        server.shutdown()

"""The request form: sending to a real server, the response panel and the run segment of the status bar."""

import json
import os
import threading
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

from corvane_e2e import free_port
from selenium.webdriver.common.by import By
from selenium.webdriver.common.keys import Keys
from test_interface import PETS, button, css, first, folder, gone, key, pasted, text_of, toast_text


ACTIVE_ROWS = "[role=tabpanel][data-state=active] [data-kv-row]"


class _Echo(BaseHTTPRequestHandler):
    seen = []

    def _answer(self):
        length = int(self.headers.get("Content-Length") or 0)
        sent = self.rfile.read(length).decode() if length else ""
        _Echo.seen.append({"method": self.command, "path": self.path, "trace": self.headers.get("X-Trace"),
                           "accept": self.headers.get("Accept"), "body": sent})
        if self.path.startswith("/html"):
            body, ctype, status = "<b id=injected>bold</b> & <i>more</i>", "text/html", 404
        else:
            body = json.dumps({"path": self.path, "ok": True, "n": 3, "none": None, "body": sent})
            ctype, status = "application/json", 201 if self.command == "POST" else 200
        data = body.encode()
        self.send_response(status)
        self.send_header("Content-Type", ctype)
        self.send_header("X-Echo", "yes")
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        self.wfile.write(data)

    do_GET = do_POST = _answer

    def log_message(self, *args):
        pass


def start_server():
    _Echo.seen = []
    server = ThreadingHTTPServer(("127.0.0.1", 0), _Echo)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    return server


def collection(port):
    return PETS.replace("http://localhost:8080", "http://127.0.0.1:%d" % port)


def open_request(app, index):
    listed = first(app, "[data-request-index='%d']" % index)
    if listed:
        listed.click()
        return css(app, "[data-request-form]")
    button(app, "Independent requests").click()
    if not first(app, "[data-collection-path]"):
        button(app, "Open folder…").click()
    css(app, "[data-collection-path]").click()
    css(app, "[data-request-index='%d']" % index).click()
    return css(app, "[data-request-form]")


def send_button(app):
    return app.wait_for(lambda: next((b for b in app.driver.find_elements(By.CSS_SELECTOR, "form button[type=submit]")
                                      if b.is_displayed()), None), "the send button")


def pill(app):
    return app.wait_for(lambda: text_of(app, "[data-status-pill]"), "the status pill", timeout=20)



def history(app):
    app.invoke("sql.load", {"db": "sqlite:corvane.db"})
    return app.invoke("sql.select", {
        "db": "sqlite:corvane.db",
        "query": "SELECT name, method, url, status, body_snippet FROM run_history ORDER BY id",
        "values": []})


def test_form_sends_and_shows_the_response(ctx):
    server = start_server()
    try:
        work = folder(ctx, "work", {"pets.yaml": collection(server.server_address[1])})
        app = ctx.launch(env={"CORVANE_PICK_FOLDER": work})
        css(app, "[data-view=empty]")
        open_request(app, 0)
        assert text_of(app, "[data-form-title]") == "List pets"
        assert css(app, "[data-url-field]").get_property("value") == "{{baseUrl}}/pets"
        assert first(app, "[data-response-panel]") is None
        assert first(app, "[data-segment=run]") is None
        # The editors show the request's own maps; typed keys are trimmed and an empty added row adds nothing.
        rows = lambda: app.driver.execute_script(
            "return [...document.querySelectorAll(arguments[0] + ' input')].map(e => [e.placeholder, e.value])",
            ACTIVE_ROWS)
        assert rows() == []
        button(app, "Add").click()
        fields = app.driver.find_elements(By.CSS_SELECTOR, ACTIVE_ROWS + " input")
        fields[0].send_keys("limit")
        fields[1].send_keys("5")
        button(app, "Headers").click()
        app.wait_for(lambda: rows() == [["Header", "Accept"], ["Value", "application/json"]], "the header rows")
        button(app, "Add").click()
        button(app, "Add").click()
        fields = app.driver.find_elements(By.CSS_SELECTOR, ACTIVE_ROWS + " input")
        assert len(fields) == 6
        fields[2].send_keys("  X-Trace ")
        fields[3].send_keys("t-42")

        send_button(app).click()
        assert pill(app) == "200"
        assert _Echo.seen[-1] == {"method": "GET", "path": "/pets?limit=5", "trace": "t-42",
                                  "accept": "application/json", "body": ""}
        # The response shows while the run is still being recorded; Send comes back after that.
        app.wait_for(lambda: send_button(app).text == "Send", "Send to come back")
        raw = json.dumps({"path": "/pets?limit=5", "ok": True, "n": 3, "none": None, "body": ""})
        size = text_of(app, "[data-response-size]")
        assert size == "%d B" % len(raw), size
        assert text_of(app, "[data-response-duration]").endswith(" ms")
        # The formatted rows replace the raw ones once the worker has sent them.
        body_html = app.wait_for(lambda: app.driver.execute_script(
            "const e = document.querySelector('[data-response-body]'); return e && e.innerHTML.includes('--json-key') && e.innerHTML"),
            "the formatted body")
        assert '<span style="color:var(--json-key)">"path"</span>:' in body_html, body_html
        assert '<span style="color:var(--json-literal)">null</span>' in body_html
        assert text_of(app, "[data-response-body]") == json.dumps(json.loads(raw), indent=2)
        segment = text_of(app, "[data-segment=run]")
        assert segment.split() == ["200", text_of(app, "[data-response-duration]").split()[0], "ms",
                                   size.split()[0], "B"], segment
        app.screenshot("form-response")
        # The run is in the history as written: placeholders and all, the query not appended.
        assert history(app) == [{"name": "List pets", "method": "GET", "url": "{{baseUrl}}/pets", "status": 200,
                                 "body_snippet": raw}]

        button(app, "Raw").click()
        css(app, "[data-response-raw]")
        assert text_of(app, "[data-response-raw]") == raw
        headers_tab = app.wait_for(lambda: next((b for b in app.driver.find_elements(By.CSS_SELECTOR, "button")
                                                 if b.text.startswith("Headers (")), None), "the headers tab")
        headers_tab.click()
        cells = app.wait_for(lambda: app.driver.execute_script(
            "return [...document.querySelectorAll('[data-header-cell]')].map(e => e.textContent.trim())"),
            "the header list")
        names = cells[0::2]
        assert headers_tab.text == "Headers (%d)" % len(names)
        assert "yes" == cells[cells.index(next(n for n in names if n.lower() == "x-echo")) + 1]

        # The panel closes with its button and comes back with the key; the body tab copies pretty JSON.
        css(app, "button[aria-label='Close response panel (Ctrl+J)']").click()
        gone(app, "[data-response-panel]")
        key(app, "j")
        css(app, "[data-response-panel]")
        # The tab chosen last is still chosen.
        assert text_of(app, "[data-response-view] [role=tab][data-state=active]") == "Headers (%d)" % len(names)
        css(app, "[data-response-view] [role=tab][data-value=body]").click()
        css(app, "button[aria-label='Copy body']").click()
        toast_text(app, "Copied to clipboard")
        copied = pasted(app)
        assert copied == json.dumps(json.loads(raw), indent=2), copied

        # Another tab with a body: its own maps, and the body is sent.
        open_request(app, 1)
        assert text_of(app, "[data-form-title]") == "Create pet"
        assert app.driver.find_elements(By.CSS_SELECTOR, ACTIVE_ROWS) == []
        button(app, "Body").click()
        assert css(app, "textarea[placeholder='Request body']").get_property("value") == '{"name": "Rex"}'
        key(app, Keys.ENTER)
        app.wait_for(lambda: text_of(app, "[data-status-pill]") == "201", "201 from the POST")
        assert _Echo.seen[-1]["body"] == '{"name": "Rex"}'

        # Switching to GET disables the Body tab but keeps the body, which is still sent.
        css(app, "[aria-labelledby=form-method-label]").click()
        app.wait_for(lambda: next((o for o in app.driver.find_elements(By.CSS_SELECTOR, "[role=option]")
                                   if o.get_attribute("textContent").strip() == "GET"), None), "the GET option").click()
        app.wait_for(lambda: first(app, "button[data-disabled]") is not None, "the Body tab disabled")
        assert css(app, "button[data-disabled]").text == "Body"
        assert text_of(app, "[data-request-form] [role=tab][data-state=active]") == "Params"
        send_button(app).click()
        app.wait_for(lambda: _Echo.seen[-1]["method"] == "GET", "the GET")
        assert _Echo.seen[-1]["body"] == '{"name": "Rex"}'
    finally:
        server.shutdown()


def test_a_failed_send_shows_the_error_and_html_stays_text(ctx):
    server = start_server()
    try:
        app = ctx.launch()
        css(app, "[data-view=empty]")
        key(app, "n")
        css(app, "[data-request-form]")
        assert not send_button(app).is_enabled(), "a blank URL cannot be sent"
        url = css(app, "[data-url-field]")
        url.send_keys("http://127.0.0.1:%d/nothing-listens" % free_port())
        url.send_keys(Keys.ENTER)
        error = css(app, "[data-response-error]", timeout=20)
        assert error.text.startswith("HTTP request failed: "), error.text
        assert text_of(app, "[data-segment=run]") == "error"
        assert first(app, "[data-status-pill]") is None
        app.screenshot("form-error")
        assert history(app) == [], "failed sends are not recorded"

        url.clear()
        url.send_keys("http://127.0.0.1:%d/html" % server.server_address[1])
        url.send_keys(Keys.ENTER)
        assert pill(app) == "404"
        assert first(app, "#injected") is None
        app.wait_for(lambda: text_of(app, "[data-response-body]"), "the html body")
        assert text_of(app, "[data-response-body]") == "<b id=injected>bold</b> & <i>more</i>"
        assert first(app, "[data-response-body] span") is None
        assert text_of(app, "[data-segment=run]").split()[0] == "404"
        assert [(r["name"], r["url"], r["status"]) for r in history(app)] == [
            ("New request", "http://127.0.0.1:%d/html" % server.server_address[1], 404)]
        # Body is disabled for GET but Auth says what there is.
        assert css(app, "button[data-disabled]").text == "Body"
        button(app, "Auth").click()
        # A request outside a collection has no providers to choose from, and says so.
        assert "Auth providers belong to a collection" in css(app, "[role=tabpanel][data-state=active]").text
    finally:
        server.shutdown()

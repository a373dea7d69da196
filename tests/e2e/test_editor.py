"""The request text editor: the tab's requests as text, run lenses, running with the key, and completion."""

import json
import threading
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

from corvane_e2e import free_port
from selenium.common.exceptions import ElementNotInteractableException, StaleElementReferenceException
from selenium.webdriver.common.action_chains import ActionChains
from selenium.webdriver.common.keys import Keys
from test_form import _Echo, collection, open_request, pill, start_server
from test_interface import PETS, active_tab, button, css, first, folder, gone, key, tab_ids, text_of
from test_providers import provider_state, ready, url_focused

METHODS = ["GET", "HEAD", "POST", "PUT", "PATCH", "DELETE", "OPTIONS"]


def editor_lines(app):
    return app.driver.execute_script("""
        return [...document.querySelectorAll('[data-view=editor] .view-line')]
            .sort((a, b) => parseFloat(a.style.top) - parseFloat(b.style.top))
            .map(e => e.textContent.replace(/\\u00a0/g, ' '));""")


def lenses(app):
    return app.driver.execute_script(
        "return [...document.querySelectorAll('[data-view=editor] .codelens-decoration a')].map(a => a.textContent)")


def click_lens(app):
    """Clicks the first run lens; the widget redraws its lenses while it settles, so a click may need another go."""
    def attempt():
        try:
            css(app, "[data-view=editor] .codelens-decoration a").click()
            return True
        except (ElementNotInteractableException, StaleElementReferenceException):
            return False
    app.wait_for(attempt, "a clickable run lens")


def typed(app, *keys):
    ActionChains(app.driver).send_keys(*keys).perform()


def suggestions(app):
    return app.driver.execute_script("""
        const rows = [...document.querySelectorAll('.suggest-widget.visible .monaco-list-row')];
        return rows.sort((a, b) => a.dataset.index - b.dataset.index)
            .map(r => r.querySelector('.label-name').textContent);""")


def test_editor_shows_and_runs_the_request_text(ctx):
    server = start_server()
    try:
        work = folder(ctx, "work", {"pets.yaml": collection(server.server_address[1])})
        app = ctx.launch(env={"CORVANE_PICK_FOLDER": work})
        css(app, "[data-view=empty]")
        open_request(app, 0)
        button(app, "Editor").click()
        css(app, "[data-view=editor] .monaco-editor", timeout=20)
        expected = ["### List pets", "GET {{baseUrl}}/pets", "Accept: application/json"]
        app.wait_for(lambda: editor_lines(app) == expected, "the request text")
        assert text_of(app, "[data-editor-hint]") == "Ctrl+Enter run block · ▶ run"
        assert app.driver.execute_script(
            "return [...document.querySelectorAll('[data-editor-hint] strong')].map(e => e.textContent)") == ["Ctrl+Enter", "▶"]
        app.wait_for(lambda: lenses(app) == ["▶ Run"], "one run lens")
        assert first(app, "[data-response-panel]") is None

        click_lens(app)
        assert pill(app) == "200"
        css(app, "[data-response-panel]")
        assert _Echo.seen[-1] == {"method": "GET", "path": "/pets", "trace": None, "accept": "application/json",
                                  "body": ""}

        # A block typed at the end gets its own lens and runs with the key where the cursor is.
        css(app, "[data-view=editor] .view-lines").click()
        key(app, Keys.END)
        typed(app, Keys.ESCAPE, Keys.ENTER, "### Typed", Keys.ESCAPE, Keys.ENTER, "POST {{baseUrl}}/typed", Keys.ESCAPE)
        typed(app, Keys.ENTER, "X-Trace: t-1", Keys.ESCAPE)
        app.wait_for(lambda: lenses(app) == ["▶ Run", "▶ Run"], "a lens on the typed block")
        key(app, Keys.ENTER)
        app.wait_for(lambda: _Echo.seen[-1]["path"] == "/typed", "the typed block sent")
        assert (_Echo.seen[-1]["method"], _Echo.seen[-1]["trace"]) == ("POST", "t-1")
        assert pill(app) == "201"
        assert len(_Echo.seen) == 2

        # On an empty line completion lists the methods, then the header names.
        typed(app, Keys.ENTER)
        key(app, Keys.SPACE)
        rows = app.wait_for(lambda: suggestions(app) or None, "the suggestions")
        assert rows[:9] == METHODS + ["Accept", "Authorization"], rows
        app.screenshot("editor-completion")
        typed(app, Keys.ESCAPE)

        # A failed send shows its error under the editor.
        assert first(app, "[data-editor-error]") is None
        typed(app, "### Down", Keys.ESCAPE, Keys.ENTER, "GET http://127.0.0.1:%d/x" % free_port(), Keys.ESCAPE)
        key(app, Keys.ENTER)
        error = css(app, "[data-editor-error]", timeout=20)
        assert error.text.startswith("HTTP request failed: "), error.text
        assert len(_Echo.seen) == 2
        app.screenshot("editor-error")

        # What was typed stays through another mode; "Reset text" goes back to the tab's request.
        typed_text = editor_lines(app)
        assert typed_text[:3] == expected and "### Down" in typed_text, typed_text
        button(app, "Form").click()
        css(app, "[data-request-form]")
        button(app, "Editor").click()
        app.wait_for(lambda: editor_lines(app) == typed_text, "the typed text again")
        assert text_of(app, "[data-editor-hint]") == "Ctrl+Enter run block · ▶ run · edited · Reset text"
        button(app, "Reset text").click()
        app.wait_for(lambda: editor_lines(app) == expected, "the rebuilt text")
        app.wait_for(lambda: lenses(app) == ["▶ Run"], "the lens of the rebuilt text")
        assert text_of(app, "[data-editor-hint]") == "Ctrl+Enter run block · ▶ run"
    finally:
        server.shutdown()


def click_tab(app, tab_id):
    css(app, "[data-tab-id='%s']" % tab_id).click()
    app.wait_for(lambda: active_tab(app) == tab_id, "tab " + tab_id)


def show_editor(app):
    button(app, "Editor").click()
    css(app, "[data-view=editor] .monaco-editor", timeout=20)


def test_typed_request_text_stays_with_its_tab_until_reset(ctx):
    work = folder(ctx, "work", {"pets.yaml": PETS})
    app = ctx.launch(env={"CORVANE_PICK_FOLDER": work})
    css(app, "[data-view=empty]")
    open_request(app, 0)
    listing = active_tab(app)
    show_editor(app)
    original = ["### List pets", "GET {{baseUrl}}/pets", "Accept: application/json"]
    app.wait_for(lambda: editor_lines(app) == original, "the request text")
    css(app, "[data-view=editor] .view-lines").click()
    key(app, Keys.END)
    typed(app, Keys.ESCAPE, Keys.ENTER, "X-Trace: kept", Keys.ESCAPE)
    kept = original + ["X-Trace: kept"]
    app.wait_for(lambda: editor_lines(app) == kept, "the typed line")

    # Another tab, in its own mode, and back: the typed line is still there, also after a round through the form.
    open_request(app, 1)
    creating = active_tab(app)
    show_editor(app)
    app.wait_for(lambda: editor_lines(app)[:2] == ["### Create pet", "POST {{baseUrl}}/pets"], "the other tab's text")
    click_tab(app, listing)
    app.wait_for(lambda: editor_lines(app) == kept, "the typed text after a tab switch")
    button(app, "Form").click()
    url = css(app, "[data-url-field]")
    button(app, "Editor").click()
    app.wait_for(lambda: editor_lines(app) == kept, "the typed text after a mode switch")
    app.screenshot("editor-kept-text")

    # A change of the request itself leaves typed text alone and says so; an untouched copy follows it.
    button(app, "Form").click()
    url = css(app, "[data-url-field]")
    url.send_keys(Keys.END, "?v=2")
    show_editor(app)
    app.wait_for(lambda: editor_lines(app) == kept, "the typed text after a form edit")
    assert text_of(app, "[data-editor-copy]") == "· edited; the requests changed since · Reset text"
    app.screenshot("editor-behind")
    button(app, "Reset text").click()
    app.wait_for(lambda: editor_lines(app) == ["### List pets", "GET {{baseUrl}}/pets?v=2", "Accept: application/json"],
                 "the request's new text")
    click_tab(app, creating)
    button(app, "Form").click()
    css(app, "[data-url-field]").send_keys(Keys.END, "/new")
    show_editor(app)
    app.wait_for(lambda: editor_lines(app)[:2] == ["### Create pet", "POST {{baseUrl}}/pets/new"], "the followed text")
    assert first(app, "[data-editor-copy]") is None

    # Closing a tab with typed text asks first; closed, its copy ends: the request opened again shows its own text.
    click_tab(app, listing)
    css(app, "[data-view=editor] .view-lines").click()
    key(app, Keys.END)
    typed(app, Keys.ESCAPE, Keys.ENTER, "X-Gone: yes", Keys.ESCAPE)
    app.wait_for(lambda: editor_lines(app)[-1] == "X-Gone: yes", "a typed line")
    close = "document.querySelector(`[data-tab-id='${arguments[0]}'] button[aria-label='Close tab']`).click()"
    for answer in ("dismiss", "accept"):
        app.driver.execute_script(close, listing)
        alert = app.driver.switch_to.alert
        assert alert.text == '"List pets" isn\'t saved. Close without saving?'
        getattr(alert, answer)()
        if answer == "dismiss":
            assert listing in tab_ids(app) and editor_lines(app)[-1] == "X-Gone: yes"
    app.wait_for(lambda: listing not in tab_ids(app), "the tab to close")
    open_request(app, 0)
    show_editor(app)
    app.wait_for(lambda: editor_lines(app) == original, "the request's text in the reopened tab")


SPEC = {
    "openapi": "3.0.0",
    "servers": [{"url": "http://pets.test"}],
    "paths": {
        "/pets": {
            "get": {"summary": "List pets"},
            "post": {"summary": "Create pet", "requestBody": {"content": {"application/json": {"schema": {
                "type": "object",
                "properties": {"name": {"type": "string"},
                               "address": {"type": "object",
                                           "properties": {"city": {"type": "string", "description": "Where"}}}}}}}}},
        },
        "/health": {"get": {}},
    },
}


class _Spec(BaseHTTPRequestHandler):
    def do_GET(self):
        data = json.dumps(SPEC).encode()
        self.send_response(200)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        self.wfile.write(data)

    def log_message(self, *args):
        pass


def test_a_provider_tab_has_a_block_per_endpoint_and_completes_body_fields(ctx):
    server = ThreadingHTTPServer(("127.0.0.1", 0), _Spec)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    try:
        app = ctx.launch()
        button(app, "Add an OpenAPI URL").click()
        url_focused(app)
        ready(app, "input[name=url]").send_keys("http://127.0.0.1:%d/openapi.json" % server.server_address[1])
        button(app, "Add provider").click()
        gone(app, "[data-dialog=add-provider]")
        provider_state(app, "online")
        button(app, "Editor").click()
        css(app, "[data-view=editor] .monaco-editor", timeout=20)
        headings = lambda: [line for line in editor_lines(app) if line.startswith("###")]
        app.wait_for(lambda: len(headings()) == 3, "a block per endpoint")
        assert headings() == ["### GET /health", "### List pets", "### Create pet"], headings()
        app.wait_for(lambda: lenses(app) == ["▶ Run"] * 3, "a lens per block")

        # A quote typed in the JSON body offers the field paths; address.city puts "city": in place of the quote.
        css(app, "[data-view=editor] .view-lines").click()
        key(app, Keys.END)
        typed(app, Keys.ESCAPE, Keys.HOME, Keys.ENTER, Keys.UP, '"')
        app.wait_for(lambda: suggestions(app) == ["address", "address.city", "name"], "the body fields")
        typed(app, Keys.DOWN, Keys.ENTER)
        app.wait_for(lambda: '"city": ' in editor_lines(app), "the chosen field")
        assert editor_lines(app)[-2:] == ['"city": ', '}'], editor_lines(app)
        app.screenshot("editor-provider")
    finally:
        server.shutdown()

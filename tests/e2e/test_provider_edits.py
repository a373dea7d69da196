"""An endpoint tab's form in the real program: edits survive the provider's refreshes, the form sends what it
shows, and "Reset to description" goes back to the provider's current request."""

import json
import os
import threading
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

from selenium.webdriver.common.action_chains import ActionChains
from selenium.common.exceptions import StaleElementReferenceException
from selenium.webdriver.common.by import By
from selenium.webdriver.common.keys import Keys
from test_interface import active_tab, button, css, first, gone, text_of
from test_providers import add_provider, provider_state, ready

ACTIVE_ROWS = "[role=tabpanel][data-state=active] [data-kv-row]"


class Service:
    """One loopback server that serves a description at /spec (changeable by the test) and answers every
    other request with what it received."""

    def __init__(self):
        service = self
        self.spec = None
        self.spec_fetches = 0
        self.seen = []

        class Handler(BaseHTTPRequestHandler):
            def _answer(self):
                length = int(self.headers.get("Content-Length") or 0)
                body = self.rfile.read(length).decode() if length else ""
                if self.path == "/spec":
                    service.spec_fetches += 1
                    data = json.dumps(service.spec).encode()
                else:
                    service.seen.append({"method": self.command, "path": self.path, "body": body,
                                         "version": self.headers.get("X-Version")})
                    data = b'{"ok": true}'
                self.send_response(200)
                self.send_header("Content-Type", "application/json")
                self.send_header("Content-Length", str(len(data)))
                self.end_headers()
                self.wfile.write(data)

            do_GET = do_POST = do_PUT = _answer

            def log_message(self, *args):
                pass

        self.httpd = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.base = "http://127.0.0.1:%d" % self.httpd.server_address[1]
        self.spec_url = self.base + "/spec"
        threading.Thread(target=self.httpd.serve_forever, daemon=True).start()

    def describe(self, get_params):
        self.spec = {"openapi": "3.0.0", "servers": [{"url": self.base}], "paths": {
            "/pets": {"get": {"summary": "List pets", "parameters": get_params}}}}

    def stop(self):
        self.httpd.shutdown()
        self.httpd.server_close()


def rows(app):
    return app.driver.execute_script(
        "return [...document.querySelectorAll(arguments[0])].map(r => [...r.querySelectorAll('input')].map(e => e.value))",
        ACTIVE_ROWS)


def method_shown(app):
    return text_of(app, "[aria-labelledby=form-method-label]")


def choose_method(app, method):
    css(app, "[aria-labelledby=form-method-label]").click()
    app.wait_for(lambda: next((o for o in app.driver.find_elements(By.CSS_SELECTOR, "[role=option]")
                               if o.get_attribute("textContent").strip() == method), None), method).click()
    gone(app, "[role=option]")


def click_button(app, text):
    """Clicks the visible button with that text, finding it again should it be drawn anew meanwhile."""
    def attempt():
        try:
            button(app, text).click()
            return True
        except StaleElementReferenceException:
            return False
    app.wait_for(attempt, "a click on " + text)


def refresh_and_wait(app, service):
    before = service.spec_fetches
    click_button(app, "refresh")
    app.wait_for(lambda: service.spec_fetches > before, "the description to be fetched again")
    # The answer has been applied once no fetch is out (the status bar's age restarts from 0s).
    app.wait_for(lambda: "updated 0s ago" in (text_of(app, "[data-status=left]") or ""), "the refreshed provider")
    app.frames(2)


def test_an_endpoint_tab_keeps_its_edits_across_refreshes_and_sends_what_the_form_shows(ctx):
    service = Service()
    service.describe([{"name": "limit", "in": "query", "example": 5}])
    try:
        app = ctx.launch()
        add_provider(app, service.spec_url, "Pets")
        gone(app, "[data-dialog=add-provider]")
        provider_state(app, "online")
        ready(app, "[data-provider] button[aria-expanded]").click()
        ready(app, "[data-endpoint='GET %s/pets']" % service.base).click()
        button(app, "Form").click()
        url = css(app, "[data-url-field]")
        assert url.get_property("value") == service.base + "/pets"
        assert rows(app) == [["limit", ""]]
        assert first(app, "[data-tab-id][data-edited]") is None
        assert first(app, "[data-reset-endpoint]") is None

        # GET → POST: the drop-down, the Body tab and the tab's marker follow at once.
        choose_method(app, "POST")
        app.wait_for(lambda: method_shown(app) == "POST", "the drop-down to show POST")
        app.wait_for(lambda: first(app, "button[data-disabled]") is None, "the Body tab enabled")
        css(app, "[data-tab-id][data-edited]")
        url.send_keys("/edited")
        fields = app.driver.find_elements(By.CSS_SELECTOR, ACTIVE_ROWS + " input")
        fields[1].send_keys("7")
        button(app, "Body").click()
        css(app, "textarea[placeholder='Request body']").send_keys('{"name": "Rex"}')
        app.screenshot("providers-endpoint-edited")

        # The description changes and the provider refreshes: the edited tab keeps every edit.
        service.describe([{"name": "limit", "in": "query", "example": 5},
                          {"name": "X-Version", "in": "header", "example": "2"}])
        refresh_and_wait(app, service)
        assert url.get_property("value") == service.base + "/pets/edited"
        assert method_shown(app) == "POST"
        assert css(app, "textarea[placeholder='Request body']").get_property("value") == '{"name": "Rex"}'
        button(app, "Params").click()
        assert rows(app) == [["limit", "7"]]

        button(app, "Send").click()
        app.wait_for(lambda: service.seen, "the request to arrive")
        assert service.seen[-1] == {"method": "POST", "path": "/pets/edited?limit=7", "body": '{"name": "Rex"}',
                                    "version": None}

        # Reset: the provider's current request, rows and all; the tab follows the description again.
        button(app, "Reset to description").click()
        app.wait_for(lambda: url.get_property("value") == service.base + "/pets", "the described URL")
        assert method_shown(app) == "GET"
        gone(app, "[data-tab-id][data-edited]")
        assert rows(app) == [["limit", ""]]
        button(app, "Headers").click()
        assert rows(app) == [["X-Version", ""]]
        app.wait_for(lambda: first(app, "button[data-disabled]") is not None, "the Body tab disabled for GET")

        # Unedited, the tab follows the next refresh: the form shows the new rows and sends them.
        service.describe([{"name": "X-Version", "in": "header", "example": "2"}])
        refresh_and_wait(app, service)
        button(app, "Params").click()
        app.wait_for(lambda: rows(app) == [], "the query rows of the new description")
        url.send_keys(Keys.ENTER)
        app.wait_for(lambda: len(service.seen) == 2, "the second request")
        assert service.seen[-1] == {"method": "GET", "path": "/pets", "body": "", "version": ""}
        assert active_tab(app).startswith("e:")
    finally:
        service.stop()


def menu_item(app, text):
    return app.wait_for(lambda: next((i for i in app.driver.find_elements(By.CSS_SELECTOR, "[data-provider-menu] [role=menuitem]")
                                      if i.text.strip() == text), None), "menu item " + text)


def open_menu(app, name):
    row = app.wait_for(lambda: next((r for r in app.driver.find_elements(By.CSS_SELECTOR, "[data-provider-row]")
                                     if name in r.get_attribute("textContent")), None), "the row of " + name)
    ActionChains(app.driver).context_click(row).perform()
    css(app, "[data-provider-menu]")
    return row


def stored_providers(app):
    with open(os.path.join(app.config_dir, "settings.json")) as f:
        return json.load(f)["apiProviders"]


def test_a_failing_provider_says_why_and_can_be_renamed_and_removed_from_its_menu(ctx):
    service = Service()
    service.describe([])
    try:
        app = ctx.launch()
        # The add dialog refuses what can never be fetched, saying why under the field.
        button(app, "Add an OpenAPI URL").click()
        field = ready(app, "input[name=url]")
        for typed, reason in [("localhost:8080/v3/api-docs", 'Add "http://" or "https://" in front of the address.'),
                              ("ftp://example.com/spec.yaml", 'Only http and https addresses can be fetched, not "ftp:".'),
                              (ctx.tmp, "This is a folder; give the path of an OpenAPI file in it.")]:
            field.clear()
            field.send_keys(typed)
            button(app, "Add provider").click()
            app.wait_for(lambda: text_of(app, "[data-url-error]") == reason, reason)
        app.screenshot("providers-add-refused")
        assert first(app, "[data-provider]") is None
        field.clear()
        field.send_keys(service.base + "/missing")
        first(app, "input[name=name]").send_keys("Mistyped")
        button(app, "Add provider").click()
        gone(app, "[data-dialog=add-provider]")

        # Offline, and the reason is in the row's tooltip and in the status bar.
        [p] = provider_state(app, "offline")
        row_title = css(app, "[data-provider] button[aria-expanded]").get_attribute("title")
        reason = text_of(app, "[data-provider-error]")
        assert reason.startswith("— spec resolution failed: "), reason
        assert row_title == "Click to expand · double-click to open\n" + reason[2:], row_title
        assert p["dot"] == "offline\n" + reason[2:]
        app.screenshot("providers-error-reason")

        # Its menu: rename it, refresh it, remove it (after a question).
        open_menu(app, "Mistyped")
        assert [i.text.strip() for i in app.driver.find_elements(By.CSS_SELECTOR, "[data-provider-menu] [role=menuitem]")] == \
            ["Rename…", "Refresh", "Remove"]
        app.screenshot("providers-context-menu")
        menu_item(app, "Rename…").click()
        name = ready(app, "[data-dialog=rename-provider] input[name=provider-name]")
        app.wait_for(lambda: name.get_property("value") == "Mistyped", "the current name")
        name.send_keys(Keys.END, Keys.BACKSPACE * len("Mistyped"), " pet store ", Keys.ENTER)
        gone(app, "[data-dialog=rename-provider]")
        app.wait_for(lambda: provider_state(app, "offline")[0]["name"] == "pet store", "the new name")
        pid = stored_providers(app)[0]["id"]
        assert stored_providers(app) == [{"id": pid, "name": "pet store", "url": service.base + "/missing"}]
        assert active_tab(app) == "p:" + pid

        open_menu(app, "pet store")
        menu_item(app, "Remove").click()
        dialog = css(app, "[data-dialog=remove-provider]")
        assert "Remove provider pet store?" in dialog.text
        app.screenshot("providers-remove-question")
        button(app, "Cancel").click()
        gone(app, "[data-dialog=remove-provider]")
        assert len(stored_providers(app)) == 1

        # The documentation header offers the same actions.
        actions = css(app, "[data-provider-actions]")
        assert [b.text.strip() for b in actions.find_elements(By.CSS_SELECTOR, "button")] == ["Rename…", "Refresh", "Remove"]
        button(app, "Remove").click()
        css(app, "[data-dialog=remove-provider]")
        app.wait_for(lambda: next((b for b in app.driver.find_elements(By.CSS_SELECTOR, "[data-dialog=remove-provider] button")
                                   if b.text.strip() == "Remove"), None), "the Remove button").click()
        gone(app, "[data-provider]")
        app.wait_for(lambda: stored_providers(app) == [], "the stored list to be empty")
        assert app.driver.execute_script("return document.querySelectorAll('[data-tab-id]').length") == 0
        css(app, "[data-view=empty]")
        app.invoke("sql.load", {"db": "sqlite:corvane.db"})
        assert app.invoke("sql.select", {"db": "sqlite:corvane.db", "query": "SELECT provider_id FROM spec_cache",
                                         "values": []}) == []
    finally:
        service.stop()

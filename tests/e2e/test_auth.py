"""Signing in and sessions in the window: the Auth tab edits the provider that the send applies, and cookies a
server sets go out with later requests and are listed and deleted in the Cookies view."""

import threading
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

from selenium.webdriver.common.by import By
from test_form import open_request, send_button
from test_interface import button, css, first, folder, text_of
from test_palette import open_palette, pick

SIGNED = """formatVersion: 1
name: Signed
requests:
  - name: Login
    method: POST
    url: "{{baseUrl}}/login"
    auth:
      provider: api
  - name: Me
    method: GET
    url: "{{baseUrl}}/me"
    auth:
      provider: api
environments:
  - name: local
    variables:
      baseUrl: http://127.0.0.1:%d
      token: t-env
authProviders:
  - name: api
    kind: bearer
    token: "{{token}}"
"""


class _Server(BaseHTTPRequestHandler):
    seen = []

    def _answer(self):
        length = int(self.headers.get("Content-Length") or 0)
        self.rfile.read(length)
        _Server.seen.append({"path": self.path, "authorization": self.headers.get("Authorization"),
                             "cookie": self.headers.get("Cookie")})
        self.send_response(200)
        if self.path == "/login":
            self.send_header("Set-Cookie", "sid=s-42; Path=/; HttpOnly")
        self.send_header("Content-Length", "2")
        self.end_headers()
        self.wfile.write(b"ok")

    do_GET = do_POST = _answer

    def log_message(self, *args):
        pass


def choose(app, labelled_by, text):
    css(app, "[aria-labelledby=%s]" % labelled_by).click()
    app.wait_for(lambda: next((o for o in app.driver.find_elements(By.CSS_SELECTOR, "[role=option]")
                               if o.get_attribute("textContent").strip() == text), None), "option " + text).click()


def test_auth_tab_signs_the_send_and_cookies_carry_the_session(ctx):
    _Server.seen = []
    server = ThreadingHTTPServer(("127.0.0.1", 0), _Server)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    try:
        work = folder(ctx, "work", {"signed.yaml": SIGNED % server.server_address[1]})
        app = ctx.launch(env={"CORVANE_PICK_FOLDER": work})
        css(app, "[data-view=empty]")
        open_request(app, 0)
        button(app, "Auth").click()
        css(app, "[data-auth-provider=api]")
        assert text_of(app, "[aria-labelledby=auth-kind-label]") == "bearer"
        token = css(app, "[data-auth-field=token]")
        assert token.get_property("value") == "{{token}}"
        assert text_of(app, "[data-auth-users]") == "Used by: Login, Me"

        send_button(app).click()
        app.wait_for(lambda: len(_Server.seen) == 1, "the login")
        assert _Server.seen[0]["authorization"] == "Bearer t-env"

        # Another kind, edited in the tab, signs the next send.
        choose(app, "auth-kind-label", "basic")
        css(app, "[data-auth-field=username]").send_keys("ann")
        css(app, "[data-auth-field=password]").send_keys("pw")
        assert text_of(app, "[data-auth-summary]") == "Basic, as ann"
        app.screenshot("auth-tab")
        send_button(app).click()
        app.wait_for(lambda: len(_Server.seen) == 2, "the second login")
        assert _Server.seen[1]["authorization"] == "Basic YW5uOnB3"

        # The cookie the login set goes out with the next request.
        open_request(app, 1)
        send_button(app).click()
        app.wait_for(lambda: len(_Server.seen) == 3, "the request after the login")
        assert _Server.seen[2]["cookie"] == "sid=s-42"

        open_palette(app)
        pick(app, "Cookies")
        css(app, "[data-dialog=cookies]")
        app.wait_for(lambda: first(app, "[data-cookie-domain='127.0.0.1'] [data-cookie=sid]"), "the session cookie")
        app.screenshot("cookies-view")
        css(app, "[data-clear-cookies]").click()
        css(app, "[data-cookies-empty]")
        css(app, "[data-dialog=cookies] button[aria-label=Close]").click()
        send_button(app).click()
        app.wait_for(lambda: len(_Server.seen) == 4, "the request after deleting")
        assert _Server.seen[3]["cookie"] is None
    finally:
        server.shutdown()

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


OAUTH = """formatVersion: 1
name: Signed
requests:
  - name: Me
    method: GET
    url: "{{base}}/api"
    auth:
      provider: login
environments:
  - name: local
    variables:
      base: http://127.0.0.1:%(port)d
      secret: s3cret
authProviders:
  - name: login
    kind: oauth2
    grant: authorizationCode
    tokenUrl: "{{base}}/token"
    authUrl: "{{base}}/authorize"
    clientId: app
    clientSecret: "{{secret}}"
    scope: read
"""


def _authorization_server():
    """The tests' OAuth 2 server (tests/oauth/authorization_server.py) on a free loopback port."""
    import json
    import os
    import socket
    import subprocess
    import sys
    import time
    import urllib.request

    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        port = s.getsockname()[1]
    script = os.path.join(os.path.dirname(__file__), "..", "oauth", "authorization_server.py")
    process = subprocess.Popen([sys.executable, script, "--port", str(port)])
    base = "http://127.0.0.1:%d" % port
    for _ in range(200):
        try:
            with socket.create_connection(("127.0.0.1", port), timeout=1):
                break
        except OSError:
            time.sleep(0.05)

    def stats():
        with urllib.request.urlopen(base + "/admin/stats", timeout=10) as r:
            return json.load(r)

    return process, port, stats


def _follow(address):
    """What the system browser would do: open the address and follow its redirect to the program."""
    import urllib.request

    with urllib.request.urlopen(address, timeout=30) as r:
        return r.status, r.geturl()


def test_auth_tab_gets_a_token_by_authorization_code_and_sends_with_it(ctx):
    import os

    process, port, stats = _authorization_server()
    try:
        work = folder(ctx, "work", {"signed.yaml": OAUTH % {"port": port}})
        opened = ctx.path("browser.txt")
        app = ctx.launch(env={"CORVANE_PICK_FOLDER": work, "CORVANE_OPEN_BROWSER": opened})
        css(app, "[data-view=empty]")
        open_request(app, 0)
        button(app, "Auth").click()
        css(app, "[data-auth-provider=login]")
        css(app, "[data-oauth-token-state=none]")

        def addresses():
            if not os.path.exists(opened):
                return []
            with open(opened) as f:
                return [line.strip() for line in f if line.strip()]

        css(app, "[data-oauth-get]").click()
        app.wait_for(lambda: len(addresses()) == 1, "the authorization address")
        address = addresses()[0]
        assert address.startswith("http://127.0.0.1:%d/authorize?" % port)
        assert "code_challenge_method=S256" in address
        status, landed = _follow(address)
        assert status == 200 and landed.startswith("http://127.0.0.1:")
        css(app, "[data-oauth-token-state=valid]")
        assert text_of(app, "[data-oauth-token-state]").startswith("Valid until ")
        app.screenshot("auth-oauth-token")

        send_button(app).click()
        app.wait_for(lambda: stats()["api_ok"] == 1, "the send with the token")
        assert stats()["api_refused"] == 0
        assert stats()["grants"] == {"authorization_code": 1}

        # Cleared, the next send signs in again through the browser before it goes out.
        css(app, "[data-oauth-clear]").click()
        css(app, "[data-oauth-token-state=none]")
        send_button(app).click()
        app.wait_for(lambda: len(addresses()) == 2, "the second authorization address")
        assert addresses()[1] != address
        _follow(addresses()[1])
        app.wait_for(lambda: stats()["api_ok"] == 2, "the send after signing in again")
        css(app, "[data-oauth-token-state=valid]")
        assert stats()["grants"] == {"authorization_code": 2}
    finally:
        process.terminate()
        process.wait(timeout=10)


def test_device_code_sign_in_shows_the_code_and_address_until_approved(ctx):
    import urllib.request

    process, port, stats = _authorization_server()
    try:
        device = OAUTH.replace("grant: authorizationCode", "grant: deviceCode").replace(
            '"{{base}}/authorize"', '"{{base}}/device"')
        work = folder(ctx, "work", {"signed.yaml": device % {"port": port}})
        app = ctx.launch(env={"CORVANE_PICK_FOLDER": work})
        css(app, "[data-view=empty]")
        open_request(app, 0)
        button(app, "Auth").click()
        css(app, "[data-oauth-token-state=none]")
        css(app, "[data-oauth-get]").click()
        code = css(app, "[data-oauth-user-code]", timeout=30).get_attribute("textContent").strip()
        assert len(code) == 9
        assert "http://127.0.0.1:%d/activate" % port in text_of(app, "[data-oauth-device]")
        css(app, "[data-oauth-cancel]")
        app.screenshot("auth-oauth-device")
        # Until the user approves, the core keeps polling and nothing is signed in.
        app.wait_for(lambda: stats()["grants"].get("urn:ietf:params:oauth:grant-type:device_code", 0) >= 1,
                     "a poll of the token endpoint")
        assert first(app, "[data-oauth-token-state=valid]") is None
        with urllib.request.urlopen("http://127.0.0.1:%d/activate?user_code=%s" % (port, code), timeout=10) as r:
            assert r.status == 200
        css(app, "[data-oauth-token-state=valid]")
        app.wait_for(lambda: first(app, "[data-oauth-device]") is None, "the code to go once signed in")
        assert stats()["too_fast_polls"] == 0
        send_button(app).click()
        app.wait_for(lambda: stats()["api_ok"] == 1, "the send with the token")
    finally:
        process.terminate()
        process.wait(timeout=10)

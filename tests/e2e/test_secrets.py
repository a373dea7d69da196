"""Secrets of an environment in the window: set in the environment's Secrets dialog, kept in a real Secret Service
(GNOME Keyring on a bus of the test's own), sent with the request, never written to the collection file or the run
history, shown masked until revealed; without a Secret Service the dialog says what is missing and keeps nothing."""

import os
import sqlite3
import subprocess
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

from test_form import open_request, send_button
from test_interface import css, first, folder

SECRET = "t0p-s3cret-value"

VAULT = """formatVersion: 1
name: Vault
requests:
  - name: Echo
    method: GET
    url: "{{baseUrl}}/echo"
    headers:
      Authorization: "Bearer {{apiToken}}"
environments:
  - name: local
    variables:
      baseUrl: http://127.0.0.1:%d
"""


class _Echo(BaseHTTPRequestHandler):
    seen = []

    def do_GET(self):
        auth = self.headers.get("Authorization") or ""
        _Echo.seen.append(auth)
        body = ("you sent: " + auth).encode()
        self.send_response(200)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def log_message(self, *args):
        pass


BUS_CONFIG = """<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:path=%s</listen>
  <auth>EXTERNAL</auth>
  <policy context="default"><allow send_destination="*" eavesdrop="true"/><allow eavesdrop="true"/><allow own="*"/></policy>
</busconfig>
"""


def private_bus(ctx):
    """A session bus that starts no service on demand: no Secret Service, and no unlock prompt, appears unasked."""
    path = ctx.path("bus-%d" % len(ctx.servers))
    with open(path + ".conf", "w") as f:
        f.write(BUS_CONFIG % path)
    bus = subprocess.Popen(["dbus-daemon", "--nofork", "--config-file=" + path + ".conf"],
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, start_new_session=True)
    ctx.servers.append(bus)
    deadline = time.time() + 15
    while not os.path.exists(path):
        if time.time() > deadline:
            raise AssertionError("the test's session bus did not start")
        time.sleep(0.05)
    return "unix:path=" + path


def keyring(ctx, home):
    """A session bus with GNOME Keyring on it, its login keyring unlocked; returns the bus address."""
    address = private_bus(ctx)
    env = dict(os.environ, HOME=home, XDG_DATA_HOME=os.path.join(home, "data"),
               XDG_RUNTIME_DIR=os.path.join(home, "run"), DBUS_SESSION_BUS_ADDRESS=address)
    os.makedirs(env["XDG_RUNTIME_DIR"], mode=0o700, exist_ok=True)
    daemon = subprocess.Popen(["gnome-keyring-daemon", "--foreground", "--unlock", "--components=secrets"],
                              stdin=subprocess.PIPE, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                              env=env, start_new_session=True)
    ctx.servers.append(daemon)
    daemon.stdin.write(b"corvane-test")
    daemon.stdin.close()
    deadline = time.time() + 15
    while time.time() < deadline:
        owned = subprocess.run(["dbus-send", "--session", "--print-reply", "--dest=org.freedesktop.DBus", "/",
                                "org.freedesktop.DBus.NameHasOwner", "string:org.freedesktop.secrets"],
                               env=env, capture_output=True, text=True, timeout=10)
        if "boolean true" in owned.stdout:
            return address, env
        time.sleep(0.1)
    raise AssertionError("GNOME Keyring did not come up on the test's bus")


def add_secret(app, name, value):
    css(app, "[data-open-secrets]").click()
    css(app, "[data-dialog=secrets]")
    css(app, "[data-dialog=secrets] input[aria-label=\"New secret's name\"]").send_keys(name)
    css(app, "[data-dialog=secrets] input[aria-label=\"New secret's value\"]").send_keys(value)
    css(app, "[data-dialog=secrets] button[type=submit]").click()


def test_a_secret_is_kept_in_the_store_sent_and_masked(ctx):
    _Echo.seen = []
    server = ThreadingHTTPServer(("127.0.0.1", 0), _Echo)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    try:
        work = folder(ctx, "work", {"vault.yaml": VAULT % server.server_address[1]})
        home = ctx.new_home()
        address, env = keyring(ctx, home)
        app = ctx.launch(env={"CORVANE_PICK_FOLDER": work, "DBUS_SESSION_BUS_ADDRESS": address}, home=home)
        css(app, "[data-view=empty]")
        open_request(app, 0)

        add_secret(app, "apiToken", SECRET)
        app.wait_for(lambda: not first(app, "[data-dialog=secrets]"), "the dialog to close after saving")
        with open(os.path.join(work, "vault.yaml")) as f:
            saved = f.read()
        assert "secrets:\n  - apiToken\n" in saved, saved
        assert SECRET not in saved
        held = subprocess.run(["secret-tool", "lookup", "workspace", work, "collection", "vault.yaml",
                               "environment", "local", "name", "apiToken"],
                              env=env, capture_output=True, text=True, timeout=10)
        assert held.stdout == SECRET

        send_button(app).click()
        app.wait_for(lambda: _Echo.seen, "the send")
        assert _Echo.seen == ["Bearer " + SECRET]

        # The server echoed the secret; the history keeps the row with the value masked.
        def rows():
            db = sqlite3.connect(os.path.join(app.config_dir, "corvane.db"))
            try:
                return db.execute("SELECT name, url, body_snippet FROM run_history").fetchall()
            finally:
                db.close()
        app.wait_for(rows, "the history row")
        (name, url, snippet), = rows()
        assert (name, url) == ("Echo", "{{baseUrl}}/echo")
        # The whole Authorization value is a credential: the scheme word goes with it.
        assert snippet == "you sent: \u2022\u2022\u2022\u2022\u2022\u2022", snippet

        # Shown masked, revealed on demand.
        css(app, "[data-open-secrets]").click()
        value = css(app, "[data-secret=apiToken] input")
        assert value.get_attribute("type") == "password" and value.get_property("value") == ""
        css(app, "[data-secret=apiToken] button[aria-label='Reveal apiToken']").click()
        app.wait_for(lambda: value.get_property("value") == SECRET, "the revealed value")
        assert value.get_attribute("type") == "text"
        app.screenshot("secrets-dialog")
    finally:
        server.shutdown()


def test_without_a_secret_service_the_dialog_says_so_and_keeps_nothing(ctx):
    work = folder(ctx, "work", {"vault.yaml": VAULT % 9})
    app = ctx.launch(env={"CORVANE_PICK_FOLDER": work, "DBUS_SESSION_BUS_ADDRESS": private_bus(ctx)})
    css(app, "[data-view=empty]")
    open_request(app, 0)
    add_secret(app, "apiToken", SECRET)
    message = css(app, "[data-secrets-error]").text
    assert "no secret store is running" in message and "never kept in plain text" in message, message
    app.screenshot("secrets-no-store")
    with open(os.path.join(work, "vault.yaml")) as f:
        assert f.read() == VAULT % 9

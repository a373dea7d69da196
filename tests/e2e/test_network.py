"""The Network settings: a CA of one's own, a client certificate asked for its passphrase, a manual proxy, and the
loud warning of a send without TLS checks."""

import json
import os
import subprocess

from corvane_e2e import free_port
from selenium.webdriver.common.by import By
from selenium.webdriver.common.keys import Keys
from test_interface import button, css, first, gone, key, text_of
from test_response import send

PKI_SCRIPT = os.path.join(os.path.dirname(__file__), "..", "tls", "make-test-pki.sh")


def listening(port):
    import socket
    with socket.socket() as s:
        return s.connect_ex(("127.0.0.1", port)) == 0


def serve(app, argv, port):
    """A server program on a loopback port, for the test's length; fails the test when it will not start."""
    proc = subprocess.Popen(argv, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        app.wait_for(lambda: listening(port) or proc.poll() is not None, argv[0] + " listening", timeout=15)
    except AssertionError:
        proc.kill()
        raise
    assert proc.poll() is None, "%s ended at once (is it installed? see DEB_PACKAGES)" % argv[0]
    return proc


def type_into(app, field, text):
    # Typed through the page: Selenium would upload a file whose path is typed as keys. The settings take a
    # field's value when it changes, as on leaving it.
    app.driver.execute_script("""
        const [field, text] = arguments;
        field.value = text;
        field.dispatchEvent(new Event('input', {bubbles: true}));
        field.dispatchEvent(new Event('change', {bubbles: true}));""", field, text)


def test_network_settings_send_through_a_proxy_with_a_client_certificate(ctx):
    pki = ctx.path("pki")
    subprocess.run(["bash", PKI_SCRIPT, pki], check=True, timeout=120)
    pem = lambda name: os.path.join(pki, name)
    app = ctx.launch()
    servers = []
    try:
        tls_port, proxy_port = free_port(), free_port()
        servers.append(serve(app, ["openssl", "s_server", "-quiet", "-www", "-accept", str(tls_port),
                                   "-cert", pem("server.pem"), "-key", pem("server.key"),
                                   "-Verify", "1", "-verify_return_error", "-CAfile", pem("ca.pem")], tls_port))
        proxy_log = ctx.path("tinyproxy.log")
        with open(ctx.path("tinyproxy.conf"), "w") as conf:
            conf.write("Port %d\nListen 127.0.0.1\nAllow 127.0.0.1\nLogLevel Info\nLogFile \"%s\"\n"
                       % (proxy_port, proxy_log))
        servers.append(serve(app, ["tinyproxy", "-d", "-c", ctx.path("tinyproxy.conf")], proxy_port))

        css(app, "[data-view=empty]")
        css(app, "button[aria-label=Settings]").click()
        css(app, "[data-settings-tab=network]").click()
        css(app, "[data-network-settings]")
        type_into(app, css(app, "[data-add-ca-file]"), pem("ca.pem"))
        app.wait_for(lambda: first(app, "[data-ca-file='0']"), "the CA file listed")
        css(app, "[data-add-client-cert]").click()
        type_into(app, css(app, "[data-client-cert='0'] [data-cert-field=host]"), "127.0.0.1:%d" % tls_port)
        type_into(app, css(app, "[data-client-cert='0'] [data-cert-field=certFile]"), pem("client.pem"))
        type_into(app, css(app, "[data-client-cert='0'] [data-cert-field=keyFile]"), pem("client-enc.key"))
        css(app, "[data-client-cert='0'] [data-choice='passphrase:ask']").click()
        css(app, "[data-choice='proxy:manual']").click()
        type_into(app, css(app, "[data-proxy-field=url]"), "http://127.0.0.1:%d" % proxy_port)
        css(app, "[data-choice='http:2']").click()
        app.wait_for(lambda: "127.0.0.1:%d" % proxy_port in (text_of(app, "[data-proxy-shown]") or ""),
                     "the proxy shown")
        app.screenshot("network-settings")

        stored = app.invoke("store.get", {"path": "settings.json", "key": "network"})
        assert stored["caFiles"] == [pem("ca.pem")]
        assert stored["clientCerts"] == [{"host": "127.0.0.1:%d" % tls_port, "certFile": pem("client.pem"),
                                          "keyFile": pem("client-enc.key"), "certType": "pem", "passphrase": "ask"}]
        assert stored["proxy"] == "manual" and stored["httpVersion"] == "2"
        app.driver.find_element(By.TAG_NAME, "body").send_keys(Keys.ESCAPE)
        gone(app, "[data-network-settings]")

        # The first send asks for the passphrase; it is kept for the session and saved nowhere.
        key(app, "n")
        css(app, "[data-request-form]")
        field = css(app, "[data-url-field]")
        field.clear()
        field.send_keys("https://127.0.0.1:%d/" % tls_port)
        field.send_keys(Keys.ENTER)
        passphrase = css(app, "[data-passphrase-field]")
        passphrase.send_keys("client-pass")
        # Enter in the field gives the passphrase, as the dialog's button does.
        passphrase.send_keys(Keys.ENTER)
        app.wait_for(lambda: text_of(app, "[data-status-pill]") == "200", "the response", timeout=30)
        # openssl s_server answers in HTTP/1.0 whatever is asked.
        assert text_of(app, "[data-response-http-version]") == "HTTP/1.0"
        assert first(app, "[data-tls-off-warning]") is None
        send(app, "https://127.0.0.1:%d/again" % tls_port)
        assert first(app, "[data-passphrase-field]") is None
        with open(proxy_log) as log:
            tunnels = log.read().count("CONNECT 127.0.0.1:%d" % tls_port)
        assert tunnels >= 2, "both sends went through the proxy"
        with open(os.path.join(app.config_dir, "settings.json")) as f:
            assert "client-pass" not in f.read()

        # Verification off for this request: the response says so loudly.
        css(app, "[data-verify-tls]").click()
        send(app, "https://127.0.0.1:%d/unchecked" % tls_port)
        warning = css(app, "[data-tls-off-warning]")
        assert "TLS verification is OFF" in warning.text
        app.screenshot("tls-off-warning")
        css(app, "[data-verify-tls]").click()
        send(app, "https://127.0.0.1:%d/checked" % tls_port)
        gone(app, "[data-tls-off-warning]")
    finally:
        for proc in servers:
            proc.terminate()
            try:
                proc.wait(timeout=10)
            except subprocess.TimeoutExpired:
                proc.kill()
                proc.wait()


test_network_settings_send_through_a_proxy_with_a_client_certificate.timeout = 240

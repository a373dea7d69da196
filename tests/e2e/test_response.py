"""The response panel with large bodies: drawn as they scroll, searched and copied whole, numbers exact."""

import json
import socket

from corvane_e2e import serve_bytes
from selenium.webdriver.common.action_chains import ActionChains
from selenium.webdriver.common.by import By
from selenium.webdriver.common.keys import Keys
from silent_server import SilentServer
from test_interface import css, first, key, pasted, text_of, toast_text

# ~4 MB of JSON on one line, ending with numbers that a round trip through doubles would change.
ITEMS = ",".join('{"id":%d,"name":"item %d","tags":["a","b"],"ok":true}' % (i, i) for i in range(60000))
BIG = ('{"items":[%s],"exact":[12345678901234567890,1.0,-0,1e400],"needle":"Haystack end"}' % ITEMS).encode()
# Past a megabyte once formatted, with text beyond ASCII.
MEDIUM = ('{"items":[%s],"exact":[1.0,-0,1e400]}' % ",".join(
    '{"id":%d,"name":"ítem %d 😀","tags":["a","b"],"ok":true}' % (i, i) for i in range(8800))).encode()
EXACT_TAIL = ['  "exact": [', "    12345678901234567890,", "    1.0,", "    -0,", "    1e400", "  ],",
              '  "needle": "Haystack end"', "}"]


class Raw(str):
    """A number as written in the body."""


def pretty(body):
    """The body laid out as the Body view and Copy body give it: two-space indents, numbers as written."""
    value = json.loads(body, parse_int=Raw, parse_float=Raw, parse_constant=Raw)

    def out(v, depth):
        pad = "  " * (depth + 1)
        if isinstance(v, Raw):
            return str(v)
        if isinstance(v, dict):
            items = [pad + json.dumps(k, ensure_ascii=False) + ": " + out(x, depth + 1) for k, x in v.items()]
            return "{\n" + ",\n".join(items) + "\n" + "  " * depth + "}" if items else "{}"
        if isinstance(v, list):
            items = [pad + out(x, depth + 1) for x in v]
            return "[\n" + ",\n".join(items) + "\n" + "  " * depth + "]" if items else "[]"
        return json.dumps(v, ensure_ascii=False)

    return out(value, 0)


def start_server():
    return serve_bytes({"/big": ("application/json", BIG), "/medium": ("application/json", MEDIUM),
                        "/small": ("application/json", b'{"small":[1.50,true]}'),
                        "/other": ("text/plain", b"another body")})


def rows(app, view="body"):
    """The rows drawn in a body view, top to bottom."""
    return app.driver.execute_script(
        "return [...document.querySelectorAll('[data-response-%s] [data-row]')].map(e => e.textContent.replace(/\\n$/, ''))" % view)


def new_request(ctx):
    app = ctx.launch()
    css(app, "[data-view=empty]")
    key(app, "n")
    css(app, "[data-request-form]")
    return app


def send(app, url):
    field = css(app, "[data-url-field]")
    field.clear()
    field.send_keys(url)
    field.send_keys(Keys.ENTER)
    # Done when the response shows and its run is recorded (the status bar no longer says "sending…").
    app.wait_for(lambda: app.driver.execute_script("""
        const run = document.querySelector('[data-segment=run]');
        return !!document.querySelector('[data-status-pill]') && !!run && run.textContent.trim() !== 'sending…'"""),
        "the response", timeout=30)


def shown_rows(app):
    """The rows of either body view that are on show: the view stays built, hidden, between responses."""
    return [r.get_attribute("textContent").rstrip("\n")
            for r in app.driver.find_elements(By.CSS_SELECTOR, "[data-response-view] [data-row]") if r.is_displayed()]


def response_tab(app, name):
    return css(app, "[data-response-view] [role=tab][data-value=%s]" % name)


def active_response_tab(app):
    return text_of(app, "[data-response-view] [role=tab][data-state=active]")


def test_a_large_body_is_drawn_as_it_scrolls_searched_and_copied_exactly(ctx):
    server = start_server()
    base = "http://127.0.0.1:%d" % server.server_address[1]
    try:
        app = new_request(ctx)
        app.record_main_thread()
        send(app, base + "/big")
        app.wait_for(lambda: first(app, "[data-formatting]") is None, "the formatting to end", timeout=60)
        assert text_of(app, "[data-response-size]") == "%.1f MB" % (len(BIG) / 1048576)
        total = int(css(app, "[data-response-body]").get_attribute("data-rows"))
        drawn = rows(app)
        assert total > 300000 and 0 < len(drawn) < 100, (total, len(drawn))
        assert drawn[:4] == ["{", '  "items": [', "    {", '      "id": 0,'], drawn[:4]
        # Only the rows on screen are in the page, however long the body.
        assert app.driver.execute_script("return document.querySelectorAll('[data-response-body] [data-row]').length") < 100

        # Search covers the whole body; the hit is scrolled into view and the numbers there are exact.
        css(app, "[data-response-body]").click()
        key(app, "f")
        field = css(app, "[data-search-field]")
        field.send_keys("haystack")
        app.wait_for(lambda: text_of(app, "[data-search-count]") == "1 of 1", "one hit")
        app.wait_for(lambda: first(app, "[data-response-body] mark[data-current]"), "the hit on screen")
        assert text_of(app, "[data-response-body] mark[data-current]") == "Haystack"
        shown = rows(app)
        assert all(line in shown for line in EXACT_TAIL), shown
        app.screenshot("response-large-search")

        field.send_keys(Keys.CONTROL, "a")
        field.send_keys('"ok"')
        app.wait_for(lambda: text_of(app, "[data-search-count]") == "1 of 60,000", "every hit counted")
        ActionChains(app.driver).key_down(Keys.SHIFT).send_keys(Keys.ENTER).key_up(Keys.SHIFT).perform()
        app.wait_for(lambda: text_of(app, "[data-search-count]") == "60,000 of 60,000", "the last hit")
        app.wait_for(lambda: '      "ok": true' in rows(app) and rows(app)[-1] != "", "the last hit in view")
        field.send_keys(Keys.ENTER)
        app.wait_for(lambda: text_of(app, "[data-search-count]") == "1 of 60,000", "round to the first hit")
        field.send_keys(Keys.ESCAPE)
        app.wait_for(lambda: first(app, "[data-body-search]") is None, "the search bar to close")

        # The raw view shows the one long line as rows of the view's width.
        response_tab(app, "raw").click()
        raw = app.wait_for(lambda: rows(app, "raw"), "the raw rows")
        assert "".join(raw).startswith('{"items":[{"id":0,"name":"item 0"') and len(raw) > 3
        assert len(set(len(r) for r in raw)) == 1, "full rows all have the view's width"

        report = app.main_thread()
        assert report["ticks"] > 0
        print("longest main-thread task while a %d byte body was shown: %.0f ms" % (len(BIG), report["longestTaskMs"]))
    finally:
        server.shutdown()


def test_a_body_over_a_megabyte_formatted_is_copied_whole(ctx):
    # Past a megabyte the copy is made part by part, never as one string on the page.
    server = start_server()
    base = "http://127.0.0.1:%d" % server.server_address[1]
    try:
        app = new_request(ctx)
        send(app, base + "/medium")
        app.wait_for(lambda: first(app, "[data-formatting]") is None, "the formatting to end", timeout=60)
        css(app, "button[aria-label='Copy body']").click()
        toast_text(app, "Copied to clipboard", timeout=30)
        copied = pasted(app)
        expected = pretty(MEDIUM)
        assert len(expected) > 1 << 20 and copied == expected, (len(copied), len(expected), copied[-300:])
    finally:
        server.shutdown()


def test_the_chosen_tab_stays_and_copy_body_keeps_numbers(ctx):
    server = start_server()
    base = "http://127.0.0.1:%d" % server.server_address[1]
    try:
        app = new_request(ctx)
        send(app, base + "/small")
        assert active_response_tab(app) == "Body"
        # The text as received shows first, the formatted lines as soon as they are in.
        pretty = ["{", '  "small": [', "    1.50,", "    true", "  ]", "}"]
        app.wait_for(lambda: rows(app) == pretty, "the formatted body")
        response_tab(app, "raw").click()
        send(app, base + "/small")
        assert active_response_tab(app) == "Raw"
        # Closing and reopening the panel keeps the choice too.
        css(app, "button[aria-label='Close response panel (Ctrl+J)']").click()
        send(app, base + "/small")
        assert active_response_tab(app) == "Raw"
        app.wait_for(lambda: rows(app, "raw") == ['{"small":[1.50,true]}'], "the raw body")

        response_tab(app, "body").click()
        css(app, "button[aria-label='Copy body']").click()
        toast_text(app, "Copied to clipboard")
        copied = pasted(app)
        assert copied == '{\n  "small": [\n    1.50,\n    true\n  ]\n}', copied
    finally:
        server.shutdown()


def test_a_failed_or_cancelled_send_shows_no_earlier_body_and_the_next_replaces_it(ctx):
    server = start_server()
    silent = SilentServer()
    base = "http://127.0.0.1:%d" % server.server_address[1]
    closed = socket.socket()
    closed.bind(("127.0.0.1", 0))
    refused = "http://127.0.0.1:%d/" % closed.getsockname()[1]
    closed.close()
    try:
        app = new_request(ctx)
        send(app, base + "/small")
        app.wait_for(lambda: shown_rows(app) == ["{", '  "small": [', "    1.50,", "    true", "  ]", "}"],
                     "the first body")

        field = css(app, "[data-url-field]")
        for url, outcome in [(refused, "[data-response-error]"), (silent.url, "[data-response-cancelled]")]:
            field.clear()
            field.send_keys(url)
            field.send_keys(Keys.ENTER)
            if url == silent.url:
                app.wait_for(lambda: silent.accepted == 1, "the send to reach the server")
                assert text_of(app, "[data-response-loading]").startswith("Sending…")
                assert shown_rows(app) == []
                css(app, "[data-cancel-send]").click()
            css(app, outcome, timeout=20)
            assert first(app, "[data-status-pill]") is None
            assert shown_rows(app) == [], url

        send(app, base + "/other")
        app.wait_for(lambda: shown_rows(app) == ["another body"], "the next body in place of the first")
        assert first(app, "[data-response-error]") is None and first(app, "[data-response-cancelled]") is None
    finally:
        silent.close()
        server.shutdown()

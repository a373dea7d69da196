"""Searching the whole run history from the palette: runs recorded by real sends, found by a word of a body."""

import json
import threading
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

from selenium.webdriver.common.keys import Keys
from test_form import send_button
from test_interface import css, key
from test_palette import PALETTE, closed, enter_page, framed, headings, open_palette, options, runs, type_search

RECENT = 50


class _Animals(BaseHTTPRequestHandler):
    """Answers the first request with a body that names a zebrafish, every later one with a sparrow."""
    count = 0
    lock = threading.Lock()

    def do_GET(self):
        with _Animals.lock:
            n = _Animals.count
            _Animals.count += 1
        body = json.dumps({"animal": "zebrafish" if n == 0 else "sparrow", "n": n}).encode()
        self.send_response(200)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def log_message(self, *args):
        pass


def recorded(app):
    app.invoke("sql.load", {"db": "sqlite:corvane.db"})
    return app.invoke("sql.select", {"db": "sqlite:corvane.db",
                                     "query": "SELECT id, body_snippet FROM run_history ORDER BY id", "values": []})


def found_for(app):
    """The search text whose full-text answer the history page shows, if any."""
    return app.driver.execute_script("const p = document.querySelector(arguments[0]); return p && p.dataset.foundFor",
                                     PALETTE)


def replace_search(app, text):
    """Types over the whole search text (Backspace in an empty field would leave the page)."""
    key(app, "a")
    type_search(app, text)


def run_ids(app):
    return app.driver.execute_script(
        "return [...document.querySelectorAll('[data-palette] [role=option]')].map(o => Number(o.dataset.runId))")


def test_history_search_finds_a_run_beyond_the_recent_ones_by_a_word_of_its_body(ctx):
    _Animals.count = 0
    server = ThreadingHTTPServer(("127.0.0.1", 0), _Animals)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    try:
        url = "http://127.0.0.1:%d/animals" % server.server_address[1]
        app = ctx.launch()
        css(app, "[data-view=empty]")
        app.screenshot("sidebar-add-provider")
        key(app, "n")
        field = css(app, "[data-url-field]")
        field.clear()
        field.send_keys(url)
        for n in range(RECENT + 1):
            send_button(app).click()
            app.wait_for(lambda: len(recorded(app)) == n + 1, "run %d to be recorded" % (n + 1), 20)
            app.wait_for(lambda: send_button(app).is_enabled(), "the send to finish")
        rows = recorded(app)
        zebra = [r["id"] for r in rows if "zebrafish" in r["body_snippet"]]
        assert zebra == [rows[0]["id"]], rows[:2]
        newest = [r["id"] for r in reversed(rows)]

        open_palette(app)
        enter_page(app, "history", "Show History", "history", "Search recent runs…")
        app.wait_for(lambda: run_ids(app) == newest[:RECENT], "the 50 recent runs")
        assert zebra[0] not in run_ids(app)

        # Two letters still filter the recent runs; from three on the whole history is searched.
        type_search(app, "ze")
        framed(app, lambda: options(app) == [], "no recent run matching 'ze'")
        type_search(app, "bra")
        framed(app, lambda: found_for(app) == "zebra", "the answer from the whole history")
        assert run_ids(app) == zebra
        assert headings(app) == ["All Runs"]
        assert [(r["method"], r["status"], r["url"]) for r in runs(app)] == [("GET", "200", url)]
        app.screenshot("palette-history-search")

        # Quotes, signs and column names are text: they neither fail nor change what is found.
        for text in ['"zebra', "zebra -", "(zebra*", "animal: zebra", "zebra"]:
            replace_search(app, text)
            framed(app, lambda: found_for(app) == text, "the answer for " + text)
            assert run_ids(app) == zebra, text

        # At most 50 results, newest first.
        replace_search(app, "sparrow")
        framed(app, lambda: found_for(app) == "sparrow", "the answer for sparrow")
        assert run_ids(app) == newest[:RECENT]

        # Picking a found run loads it into the scratch request, like a recent one.
        replace_search(app, "zebrafish")
        framed(app, lambda: found_for(app) == "zebrafish", "the answer for zebrafish")
        type_search(app, Keys.ENTER)
        closed(app)
    finally:
        server.shutdown()

"""Responses that arrive over time, in the real program over a loopback server: server-sent events shown as
they come, a stream that stalls and is cancelled (the server sees the close), long NDJSON, and bad event input."""

import json
import socket
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

from test_form import history, open_request, send_button
from test_interface import css, first, folder, text_of

STREAMS = """formatVersion: 1
name: Streams
requests:
  - name: Events
    method: GET
    url: "{{baseUrl}}/events"
  - name: Stall
    method: POST
    url: "{{baseUrl}}/stall"
    body:
      contentType: text/plain
      content: go
  - name: Records
    method: GET
    url: "{{baseUrl}}/ndjson"
  - name: Bad events
    method: GET
    url: "{{baseUrl}}/bad"
  - name: Slow download
    method: GET
    url: "{{baseUrl}}/slow"
environments:
  - name: local
    variables:
      baseUrl: http://127.0.0.1:PORT
"""


SLOW_BYTES = 3 * 1048576


class StreamServer:
    """/events: two events, the second only once the test says so, then the end. /stall: one event, then nothing
    until the client goes away. /ndjson: many records. /bad: event input of every awkward kind. /slow: a download of known length whose second half
    waits for the test."""

    def __init__(self, ndjson_lines=100_000):
        self.gate = threading.Event()
        self.second_sent = threading.Event()
        self.closed = threading.Event()
        server = self

        class Handler(BaseHTTPRequestHandler):
            protocol_version = "HTTP/1.0"

            def log_message(self, *args):
                pass

            def head(self, kind):
                self.send_response(200)
                self.send_header("Content-Type", kind)
                self.send_header("Cache-Control", "no-cache")
                self.end_headers()
                self.wfile.flush()

            def send(self, data):
                self.wfile.write(data)
                self.wfile.flush()

            def do_GET(self):
                if self.path.startswith("/slow"):
                    body = b"z" * SLOW_BYTES
                    self.send_response(200)
                    self.send_header("Content-Type", "application/octet-stream")
                    self.send_header("Content-Length", str(len(body)))
                    self.end_headers()
                    self.send(body[:len(body) // 2])
                    server.gate.wait(30)
                    self.send(body[len(body) // 2:])
                    return
                if self.path.startswith("/ndjson"):
                    self.head("application/x-ndjson")
                    lines = b"".join(b'{"i":%d}\n' % i for i in range(ndjson_lines))
                    for at in range(0, len(lines), 65536):
                        self.send(lines[at:at + 65536])
                    return
                if self.path.startswith("/bad"):
                    self.head("text/event-stream; charset=utf-8")
                    self.send(b"\xef\xbb\xbf: a comment\r\nretry: 3000\r\nevent: crlf\r\ndata: one\r\n\r\n")
                    self.send(b"event: cr\rdata: two\r\r")
                    self.send(b"event: big\ndata: " + b"x" * (11 * 1024 * 1024) + b"\n\n")
                    self.send(b"event: bytes\ndata: caf\xc3 \xff\xfe end\n\n")
                    self.send(b"event: after\ndata: {\"ok\": true}\n\n")
                    return
                self.head("text/event-stream")
                self.send(b'event: tick\nid: 1\ndata: {"n": 1, "word": "first"}\n\n')
                server.gate.wait(30)
                self.send(b'event: tick\nid: 2\ndata: {"n": 2, "word": "second"}\n\n')
                server.second_sent.set()

            def do_POST(self):  # /stall
                self.rfile.read(int(self.headers.get("Content-Length", "0")))
                self.head("text/event-stream")
                self.send(b"data: only\n\n")
                # Stalls: nothing more until the client closes its end.
                self.connection.settimeout(60)
                try:
                    while self.connection.recv(1024):
                        pass
                except (socket.timeout, OSError):
                    return
                server.closed.set()

        self.httpd = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.httpd.daemon_threads = True
        self.port = self.httpd.server_address[1]
        threading.Thread(target=self.httpd.serve_forever, daemon=True).start()

    def close(self):
        self.gate.set()
        self.httpd.shutdown()
        self.httpd.server_close()


def tab(app, name):
    for t in app.driver.find_elements("css selector", "[data-response-view] [role=tab]"):
        if t.text.startswith(name):
            t.click()
            return
    raise AssertionError("no tab " + name)


def events_shown(app):
    shown = first(app, "[data-event-list]")
    return int(shown.get_attribute("data-events")) if shown else 0


def launch(ctx, server):
    work = folder(ctx, "work", {"streams.yaml": STREAMS.replace("PORT", str(server.port))})
    app = ctx.launch(env={"CORVANE_PICK_FOLDER": work})
    css(app, "[data-view=empty]")
    return app


def test_server_sent_events_show_as_they_come_and_the_run_is_recorded_at_the_end(ctx):
    server = StreamServer()
    try:
        app = launch(ctx, server)
        open_request(app, 0)
        clicked = time.monotonic()
        send_button(app).click()
        # The head and the first event are on show while the server holds the second back.
        app.wait_for(lambda: events_shown(app) == 1, "the first event", timeout=20)
        print("first event shown %.0f ms after the click (polled)" % ((time.monotonic() - clicked) * 1000))
        assert not server.second_sent.is_set()
        assert text_of(app, "[data-status-pill]") == "200"
        assert first(app, "[data-response-streaming]") is not None
        row = text_of(app, "[data-event-row='0']")
        assert "tick" in row and '{"n": 1' in row.replace("  ", " "), row
        assert '"word": "first"' in text_of(app, "[data-event-detail]")
        app.screenshot("stream-live")
        server.gate.set()
        app.wait_for(lambda: events_shown(app) == 2, "the second event", timeout=20)
        app.wait_for(lambda: send_button(app).text == "Send", "the stream to end", timeout=20)
        assert first(app, "[data-response-streaming]") is None
        detail = text_of(app, "[data-event-detail]")
        assert '"n": 2' in detail and '"word": "second"' in detail, detail
        [run] = app.wait_for(lambda: history(app) or None, "the run in the history")
        assert run["status"] == 200 and "data: {\"n\": 1" in run["body_snippet"], run
    finally:
        server.close()


test_server_sent_events_show_as_they_come_and_the_run_is_recorded_at_the_end.timeout = 120


def test_a_stalled_stream_stays_open_and_cancel_closes_it_keeping_what_came(ctx):
    server = StreamServer()
    try:
        app = launch(ctx, server)
        open_request(app, 1)
        send_button(app).click()
        app.wait_for(lambda: events_shown(app) == 1, "the event before the stall", timeout=20)
        assert not server.closed.wait(1), "the stream was closed while the server stalled"
        # While a response shows, its own Cancel is the one on show (the form's is not).
        css(app, "[data-response-streaming] button").click()
        assert server.closed.wait(20), "the server did not see the connection close"
        app.wait_for(lambda: send_button(app).text == "Send", "Send to come back", timeout=20)
        assert events_shown(app) == 1
        assert first(app, "[data-response-cancelled]") is None or not css(app, "[data-response-cancelled]").is_displayed()
        [run] = app.wait_for(lambda: history(app) or None, "the run in the history")
        assert run["body_snippet"].startswith("data: only"), run
    finally:
        server.close()


test_a_stalled_stream_stays_open_and_cancel_closes_it_keeping_what_came.timeout = 120


def test_long_ndjson_and_bad_event_input_are_shown_whole(ctx):
    server = StreamServer()
    try:
        app = launch(ctx, server)
        open_request(app, 2)
        send_button(app).click()
        app.wait_for(lambda: send_button(app).text == "Send", "the records to arrive", timeout=60)
        assert first(app, "[data-event-list]") is None
        tab(app, "Raw")
        app.wait_for(lambda: first(app, "[data-response-raw]") and int(
            css(app, "[data-response-raw]").get_attribute("data-rows")) in (100_000, 100_001),
            "a row per record", timeout=30)
        tab(app, "Body")

        # Bad input: a byte order mark, CR and CRLF line ends, a comment, retry, an event of 11 MB (kept cut)
        # and bytes that are no UTF-8 (shown replaced); the event after them all still comes.
        open_request(app, 3)
        send_button(app).click()
        app.wait_for(lambda: send_button(app).text == "Send", "the bad events to arrive", timeout=60)
        app.wait_for(lambda: events_shown(app) == 5, "every event", timeout=30)
        # The list follows the newest event: the first ones are up at its top.
        app.driver.execute_script("document.querySelector('[data-event-list] [aria-label=Events]').scrollTop = 0")
        app.wait_for(lambda: first(app, "[data-event-row='0']"), "the first event's row")
        names = [text_of(app, "[data-event-row='%d'] span:nth-child(2)" % i) for i in range(5)]
        assert names == ["crlf", "cr", "big", "bytes", "after"], names
        assert "(cut)" in text_of(app, "[data-event-row='2']")
        assert "caf\ufffd \ufffd\ufffd end" in text_of(app, "[data-event-row='3']")
        assert '"ok": true' in text_of(app, "[data-event-detail]")
        app.screenshot("stream-bad-input")
    finally:
        server.close()


test_long_ndjson_and_bad_event_input_are_shown_whole.timeout = 180


def test_a_long_download_shows_its_progress_with_the_total(ctx):
    server = StreamServer()
    try:
        app = launch(ctx, server)
        open_request(app, 4)
        send_button(app).click()
        # Half the body is in and the server waits: past half a second the panel tells how far it got.
        line = app.wait_for(lambda: text_of(app, "[data-response-progress='download']"), "the progress", timeout=20)
        assert line.startswith("Received ") and "of 3.0 MB" in line, line
        app.wait_for(lambda: "1.5 MB of 3.0 MB" in (text_of(app, "[data-response-progress]") or ""),
                     "the first half counted", timeout=20)
        app.screenshot("stream-progress")
        server.gate.set()
        app.wait_for(lambda: send_button(app).text == "Send", "the download to end", timeout=30)
        assert first(app, "[data-response-progress]") is None
        assert text_of(app, "[data-response-size]") == "3.0 MB"
    finally:
        server.close()


test_a_long_download_shows_its_progress_with_the_total.timeout = 120

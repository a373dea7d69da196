"""The command bridge: wire contract, core commands, the allow-list and refusals."""

import json
import os

import threading
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

from corvane_e2e import CommandError, Skip, serve_bytes


def expect_error(app, cmd, args, *fragments, kind=None):
    r = app.call(cmd, args)
    assert not r["ok"], r
    assert r["isError"], "rejections are Error objects"
    assert kind is None or r["kind"] == kind, (kind, r)
    for f in fragments:
        assert f in r["text"], (f, r["text"])
    return r["text"]


def test_core_commands_round_trip(ctx):
    folder = ctx.path("ws")
    os.makedirs(folder)
    with open(os.path.join(folder, "b.yml"), "w") as f:
        f.write("formatVersion: 1\nname: beta\n")
    with open(os.path.join(folder, "a.yaml"), "w") as f:
        f.write("formatVersion: 1\nname: Alpha\n")
    app = ctx.launch()

    r = app.call("list_collections", {"dir": folder})
    assert r["ok"] and r["type"] == "string", "the result arrives as JSON text"
    entries = json.loads(r["text"])
    assert [e["name"] for e in entries] == ["Alpha", "beta"]

    doc = app.invoke("read_collection", {"path": entries[0]["path"]})
    assert doc == {"formatVersion": 1, "name": "Alpha"}
    doc["name"] = "Alpha renamed"
    target = os.path.join(folder, "c.yaml")
    assert app.invoke("write_collection", {"path": target, "collection": doc}) is None
    assert app.invoke("read_collection", {"path": target})["name"] == "Alpha renamed"

    missing = os.path.join(folder, "nope")
    expect_error(app, "list_collections", {"dir": missing}, "cannot read " + missing + ": ", kind="not_found")
    expect_error(app, "read_collection", {}, "read_collection", "path", kind="invalid_args")
    expect_error(app, "write_collection", {"path": target}, "write_collection", "collection", kind="invalid_args")


def test_unknown_and_refused_commands(ctx):
    app = ctx.launch()
    # Names that are no command at all, compared exactly.
    for name in ["nope", "List_collections", "list_collections "]:
        expect_error(app, name, {}, name, "not found", kind="unknown_command")
    # Platform commands that are not on the window's allow-list.
    for name in ["window.set_title", "fs.read_text_file", "shell.execute", "store.nonexistent"]:
        text = expect_error(app, name, {"title": "x"}, name, "not allowed", kind="permission")
        assert "main" in text
    # Window dragging is on the list (it only acts while a button is held in the window).
    assert app.invoke("window.start_dragging", {}) is None
    # The core's own commands are never refused on that ground.
    assert isinstance(app.invoke("list_collections", {"dir": ctx.tmp}), list)


def test_malformed_messages_are_rejected(ctx):
    app = ctx.launch()
    outcomes = app.driver.execute_async_script("""
        const done = arguments[0];
        const post = (m) => window.webkit.messageHandlers.ipc.postMessage(m)
            .then((t) => 'resolved ' + t, (e) => {
              const {kind, message} = JSON.parse(e.message);
              return (e instanceof Error ? 'Error: ' : '') + kind + ' ' + message;
            });
        Promise.all([post('not json'), post({cmd: 'list_collections'}), post('[]'),
                     post(JSON.stringify({cmd: 'list_collections', args: [1]}))]).then(done);
    """)
    assert outcomes[0].startswith("Error: invalid_args invalid message"), outcomes
    assert outcomes[1].startswith("Error: invalid_args invalid message"), outcomes
    assert outcomes[2].startswith("Error: invalid_args invalid message"), outcomes
    assert outcomes[3].startswith("Error: invalid_args invalid args") and "list_collections" in outcomes[3], outcomes


def test_async_replies_keep_the_page_responsive(ctx):
    # SQL runs off the main thread; its replies are marshalled back while sync calls keep answering.
    app = ctx.launch()
    app.invoke("sql.load", {"db": "sqlite:bench.db"})
    app.invoke("sql.execute", {"db": "sqlite:bench.db", "query": "CREATE TABLE t (n INTEGER)"})
    results = app.driver.execute_async_script("""
        const done = arguments[0];
        const call = (cmd, args) => window.webkit.messageHandlers.ipc
            .postMessage(JSON.stringify({cmd, args})).then(JSON.parse);
        const calls = [];
        for (let i = 0; i < 200; i++) {
          calls.push(call('sql.execute', {db: 'sqlite:bench.db', query: 'INSERT INTO t VALUES ($1)', values: [i]}));
          calls.push(call('store.get', {path: 'settings.json', key: 'k' + i}));
        }
        Promise.all(calls).then(() => call('sql.select', {db: 'sqlite:bench.db',
            query: 'SELECT count(*) AS n, sum(n) AS s FROM t'})).then(done, (e) => done(String(e)));
    """)
    assert results == [{"n": 200, "s": sum(range(200))}], results


class _Echo(BaseHTTPRequestHandler):
    def do_GET(self):
        body = ('{"path": "%s"}' % self.path).encode()
        self.send_response(200)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def log_message(self, *args):
        pass


def test_async_core_command_replies_on_the_page(ctx):
    # send_request runs on the runtime; its reply is marshalled back to the window's thread.
    server = ThreadingHTTPServer(("127.0.0.1", 0), _Echo)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    try:
        app = ctx.launch()
        url = "http://127.0.0.1:%d/{{p}}" % server.server_address[1]
        r = app.call("send_request", {"method": "GET", "url": url, "query": {}, "headers": {},
                                      "body": None, "envVariables": {"p": "items"}})
        if not r["ok"] and r["text"] == "command send_request not found":
            raise Skip("send_request is not in this build yet")
        assert r["ok"], r
        reply = json.loads(r["text"])
        assert reply["status"] == 200 and "/items" in reply["body"], reply
        # Many in flight at once all come back.
        results = app.driver.execute_async_script("""
            const [url, done] = arguments;
            const call = (i) => window.webkit.messageHandlers.ipc.postMessage(JSON.stringify({
                cmd: 'send_request', args: {method: 'GET', url: url + '?i=' + i, query: {}, headers: {},
                                            body: null, envVariables: {p: 'n'}}})).then(JSON.parse);
            Promise.all(Array.from({length: 20}, (_, i) => call(i))).then(
                (rs) => done(rs.map((r) => r.status)), (e) => done(String(e)));
        """, url)
        assert results == [200] * 20, results

        # API descriptions: an asynchronous fetch and the synchronous resolution of a document.
        spec = ctx.path("openapi.json")
        with open(spec, "w") as f:
            json.dump({"openapi": "3.0.0", "info": {"title": "Pets", "version": "1"},
                       "paths": {"/pets": {"get": {"summary": "List pets",
                                                   "responses": {"200": {"description": "ok"}}}}}}, f)
        resolved = app.invoke("resolve_spec", {"location": spec})
        assert resolved["document"]["info"]["title"] == "Pets"
        again = app.invoke("resolve_spec_document", {"document": resolved["document"]})
        assert again == resolved["spec"]
        text = expect_error(app, "resolve_spec_document", {"document": {"openapi": "3.0.0"}}, "spec resolution failed")
        assert text
    finally:
        server.shutdown()


# Reads a channel as the page does: part after part, each where the last one said the next starts.
READ_PIECES = """
const readPieces = async (url) => {
  const pieces = [];
  for (let at = 0; ; ) {
    const r = await fetch(url + '/' + at).catch(() => null);
    if (!r) return 'failed';
    if (!r.ok) return 'status ' + r.status;
    pieces.push({type: r.headers.get('content-type'), text: await r.text()});
    const next = r.headers.get('Corvane-Channel-Next');
    if (next === null) return pieces;
    at = Number(next);
  }
};
"""


def test_a_large_result_is_read_once_from_its_channel(ctx):
    folder = ctx.path("ws")
    os.makedirs(folder)
    big = os.path.join(folder, "big.yaml")
    with open(big, "w") as f:
        f.write("formatVersion: 1\nname: big\nrequests:\n")
        for i in range(4000):
            f.write("  - name: r%d\n    method: GET\n    url: http://h/%d\n" % (i, i))
    app = ctx.launch()
    whole = app.call("read_collection", {"path": big})
    assert whole["ok"] and len(whole["text"]) > 128 * 1024, "without the argument the result itself comes"
    got = app.driver.execute_async_script("""
        const [path, done] = arguments;
        const call = (args) => window.webkit.messageHandlers.ipc
            .postMessage(JSON.stringify({cmd: 'read_collection', args})).then(JSON.parse);
        ${READ_PIECES}
        const read = (url) => readPieces(url).then((p) => Array.isArray(p) ? p.map((x) => x.text).join('') : p);
        (async () => {
          const {channel} = await call({path, channel: true});
          const first = await read(channel.url);
          const again = await read(channel.url);
          const guessed = await read(channel.url.slice(0, -1) + (channel.url.endsWith('0') ? '1' : '0'));
          done({url: channel.url, bytes: channel.bytes, first, again, guessed});
        })().catch((e) => done(String(e)));
    """.replace("${READ_PIECES}", READ_PIECES), big)
    assert isinstance(got, dict), got
    assert got["url"].startswith("app://localhost/_channel/") and len(got["url"].rsplit("/", 1)[1]) == 32, got["url"]
    assert got["first"] == whole["text"] and got["bytes"] == len(whole["text"].encode())
    assert not got["again"].startswith("{"), "read twice"
    assert not got["guessed"].startswith("{"), "another token"


def test_a_large_response_body_is_read_once_as_raw_text(ctx):
    # Quotes, backslashes and non-ASCII text would come escaped in JSON; apart they come as sent. The
    # body spans pieces, and the run of two- and four-byte characters puts most cuts inside one.
    body = ('"caf\u00e9" \\ \U0001F600\n' * 20000 + "\u00e9\U0001F600" * 180000).encode()
    server = serve_bytes({"/big": ("text/plain", body), "/small": ("text/plain", b"small")})
    base = "http://127.0.0.1:%d" % server.server_address[1]
    try:
        app = ctx.launch()
        got = app.driver.execute_async_script("""
            const [base, done] = arguments;
            const call = (url) => window.webkit.messageHandlers.ipc.postMessage(JSON.stringify({cmd: 'send_request',
                args: {method: 'GET', url, query: {}, headers: {}, envVariables: {}, channel: true}})).then(JSON.parse);
            ${READ_PIECES}
            const read = readPieces;
            (async () => {
              const small = await call(base + '/small');
              const big = await call(base + '/big');
              const first = await read(big.body.channel.url);
              const again = await read(big.body.channel.url);
              done({small, big, first, again});
            })().catch((e) => done(String(e)));
        """.replace("${READ_PIECES}", READ_PIECES), base)
        assert isinstance(got, dict), got
        assert got["small"]["body"] == "small", got["small"]
        big = got["big"]
        assert set(big) == {"status", "headers", "body", "duration_ms", "httpVersion"}, big
        assert big["status"] == 200 and big["headers"]["content-length"] == str(len(body))
        assert set(big["body"]) == {"channel"} and big["body"]["channel"]["bytes"] == len(body), big["body"]
        pieces = got["first"]
        assert isinstance(pieces, list) and len(pieces) > 1, pieces if not isinstance(pieces, list) else len(pieces)
        assert {p["type"] for p in pieces} == {"text/plain; charset=utf-8"}, pieces[0]["type"]
        # Each piece is decoded alone: a character cut in two would come as U+FFFD.
        assert "".join(p["text"] for p in pieces) == body.decode(), "the body arrives exactly"
        assert got["again"] == "failed", "read twice"
    finally:
        server.shutdown()

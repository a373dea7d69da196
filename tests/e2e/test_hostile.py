"""Hostile content stays inert: script and HTML payloads in an API description, in responses and in the names of
collections, requests, environments and providers run nothing and navigate nowhere; the page's content security
policy refuses inline script and foreign origins."""

import json
import os
import threading
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

from test_interface import button, css, first, folder, text_of
from test_providers import add_provider, provider_state

# Each payload would call the bridge (a key in settings.json) or set window.__pwned if it ever ran.
_CALL = "window.webkit.messageHandlers.ipc.postMessage(JSON.stringify({cmd:'store.set',args:{path:'settings.json',key:'pwned',value:%d}}))"
PAYLOADS = [
    '<img src=x onerror="window.__pwned=1;%s">' % (_CALL % 1),
    "<script>window.__pwned=2;%s</script>" % (_CALL % 2),
    '<svg onload="window.__pwned=3"><circle r=1 /></svg>',
    '<a href="javascript:window.__pwned=4" id=js-link>click</a>',
    '<iframe srcdoc="<script>parent.__pwned=5</script>"></iframe>',
    "[docs](javascript:window.__pwned=6) ![x](x onerror=window.__pwned=6)",
    '"><img src=x onerror=window.__pwned=7>{{7*7}}',
    "<style>@import 'http://127.0.0.1:9/x.css';</style><base href=\"http://127.0.0.1:9/\">",
]
ALL = " ".join(PAYLOADS)


def hostile_spec(base):
    p = lambda i: PAYLOADS[i % len(PAYLOADS)]
    schema = {"type": "object", "description": p(0), "title": p(1), "required": [p(2)],
              "properties": {p(2): {"type": "string", "description": p(3), "example": p(4), "enum": [p(5), p(6)]},
                             "n": {"type": "integer", "example": p(7)}}}
    return {
        "openapi": "3.0.3",
        "info": {"title": p(0), "description": ALL, "version": p(1)},
        "servers": [{"url": base, "description": p(2)}],
        "tags": [{"name": p(3), "description": ALL}],
        "paths": {
            "/evil/{id}": {
                "parameters": [{"name": "id", "in": "path", "required": True, "schema": {"type": "string"},
                                "description": ALL, "example": p(4)}],
                "post": {"tags": [p(3)], "summary": p(5), "description": ALL, "operationId": p(6),
                         "parameters": [{"name": p(7), "in": "query", "description": p(0), "schema": {"type": "string"}},
                                        {"name": "X-Evil", "in": "header", "description": p(1), "example": p(2)}],
                         "requestBody": {"description": ALL, "content": {"application/json": {"schema": schema}}},
                         "responses": {"200": {"description": ALL, "content": {"application/json": {"schema": schema}}},
                                       "default": {"description": p(3)}}},
            },
            "/" + p(4).replace("/", ""): {"get": {"summary": p(6), "responses": {"200": {"description": p(7)}}}},
        },
        "components": {"securitySchemes": {p(0): {"type": "apiKey", "in": "header", "name": p(1),
                                                   "description": ALL}}},
    }


class _Hostile(BaseHTTPRequestHandler):
    spec = None

    def _answer(self):
        length = int(self.headers.get("Content-Length") or 0)
        self.rfile.read(length)
        if self.path == "/openapi.json":
            data, ctype = json.dumps(_Hostile.spec).encode(), "application/json"
        elif "html" in self.path:
            data, ctype = ALL.encode(), "text/html"
        else:
            data, ctype = json.dumps({p: [p, {"k": p}] for p in PAYLOADS}).encode(), "application/json"
        self.send_response(200)
        self.send_header("Content-Type", ctype)
        for i, p in enumerate(PAYLOADS):
            self.send_header("X-Evil-%d" % i, p.replace("\n", " "))
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        self.wfile.write(data)

    do_GET = do_POST = _answer

    def log_message(self, *args):
        pass


def hostile_collection(base):
    lines = ["formatVersion: 1", "name: %s" % json.dumps(PAYLOADS[0]), "requests:"]
    for i, p in enumerate(PAYLOADS):
        lines += ["  - name: %s" % json.dumps(p), "    method: GET",
                  "    url: %s" % json.dumps(base + ("/html" if i % 2 else "/json") + "?q={{v%d}}" % i),
                  "    headers:", "      X-Evil: %s" % json.dumps(p)]
    lines += ["environments:"]
    for i, p in enumerate(PAYLOADS):
        lines += ["  - name: %s" % json.dumps(p), "    variables:", "      v%d: %s" % (i, json.dumps(p))]
    return "\n".join(lines) + "\n"


TRAP = """
    window.__violations = [];
    document.addEventListener('securitypolicyviolation',
      (e) => window.__violations.push(e.violatedDirective + ' ' + e.blockedURI));
"""


def inert(app, where):
    state = app.driver.execute_script("""
        return {pwned: window.__pwned === undefined ? null : window.__pwned, violations: window.__violations,
                href: location.href,
                live: [...document.querySelectorAll('iframe, [onerror], [onload], a[href^="javascript:"], base, script:not([src])')]
                        .map((e) => e.outerHTML.slice(0, 80))};""")
    assert state == {"pwned": None, "violations": [], "href": state["href"], "live": []}, (where, state)
    assert state["href"].startswith("app://localhost/"), (where, state)


def test_hostile_content_runs_nothing_in_any_view(ctx):
    server = ThreadingHTTPServer(("127.0.0.1", 0), _Hostile)
    base = "http://127.0.0.1:%d" % server.server_address[1]
    _Hostile.spec = hostile_spec(base)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    try:
        work = folder(ctx, "work", {"evil.yaml": hostile_collection(base)})
        app = ctx.launch(env={"CORVANE_PICK_FOLDER": work})
        app.driver.execute_script(TRAP)

        # A provider named by a payload, its sidebar rows and its documentation page.
        add_provider(app, base + "/openapi.json", PAYLOADS[1])
        provider_state(app, "online")
        app.wait_for(lambda: first(app, "[data-endpoint-section]"), "the documentation sections")
        css(app, "[data-provider] button[aria-expanded]").click()
        app.frames(2)
        inert(app, "docs")
        assert PAYLOADS[5] in app.driver.execute_script("return document.body.textContent")
        app.screenshot("hostile-docs")

        # Try it: the response body and headers hold payloads.
        section = css(app, "[data-endpoint-section] [data-try-it]")
        app.driver.execute_script("arguments[0].scrollIntoView({block: 'center'})", section)
        section.click()
        app.wait_for(lambda: text_of(app, "[data-status-pill]") == "200", "the response", 20)
        for tab in ("Raw", "Pretty"):
            if first(app, "button") and tab in [b.text for b in app.driver.find_elements("css selector", "button")]:
                button(app, tab).click()
                app.frames(2)
        for b in app.driver.find_elements("css selector", "button"):
            if b.text.startswith("Headers ("):
                b.click()
                break
        app.frames(2)
        inert(app, "response")
        app.screenshot("hostile-response")

        # The collection, its requests and environments, in the form, with an HTML response; then the editor.
        button(app, "Independent requests").click()
        if not first(app, "[data-collection-path]"):
            button(app, "Open folder…").click()
        css(app, "[data-collection-path]").click()
        for i in (0, 1):
            css(app, "[data-request-index='%d']" % i).click()
            css(app, "[data-request-form]")
            app.frames(2)
            inert(app, "request %d" % i)
        app.screenshot("hostile-form")
        button(app, "Editor").click()
        app.wait_for(lambda: first(app, ".monaco-editor"), "the editor")
        app.frames(2)
        inert(app, "editor")
        with open(os.path.join(app.config_dir, "settings.json")) as f:
            assert "pwned" not in json.load(f)
    finally:
        server.shutdown()


test_hostile_content_runs_nothing_in_any_view.timeout = 400


def test_the_content_security_policy_refuses_inline_script_and_foreign_origins(ctx):
    app = ctx.launch()
    css(app, "[data-view=empty]")
    app.driver.execute_script(TRAP)
    app.driver.execute_script("""
        const box = document.createElement('div');
        box.innerHTML = '<img src="data:," onerror="window.__pwned=1"><svg onload="window.__pwned=2"></svg>';
        document.body.append(box);
        const s = document.createElement('script');
        s.textContent = 'window.__pwned = 3';
        document.body.append(s);
        try { eval('window.__pwned = 4'); } catch (e) { window.__evalError = e.name; }
        fetch('http://127.0.0.1:9/x').catch(() => {});
        const img = new Image(); img.src = 'http://127.0.0.1:9/x.png';
    """)
    got = app.wait_for(lambda: (lambda v: v if len(v) >= 5 else None)(
        app.driver.execute_script("return window.__violations")), "the refusals")
    assert app.driver.execute_script("return window.__pwned === undefined && window.__evalError === 'EvalError'")
    directives = sorted({v.split()[0] for v in got})
    assert directives == ["connect-src", "img-src", "script-src"] or set(directives) >= {"script-src", "connect-src"}, got
    # The program's own scripts, styles, fonts and workers still load under it.
    assert app.driver.execute_script("return document.fonts.check('13px \"Inter Variable\"')")
    assert app.driver.execute_async_script("""
        const done = arguments[0];
        const w = new Worker(URL.createObjectURL(new Blob(['postMessage(6 * 7)'], {type: 'text/javascript'})));
        w.onmessage = (e) => done(e.data); w.onerror = () => done('refused');""") == 42

"""The documentation page of a provider: its sections, the cURL text, "Try it" and the copy of a spec subset."""

import json
import threading
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

from selenium.webdriver.common.by import By
from test_interface import active_tab, button, css, first, key, text_of
from test_interface import pasted as pasted_text
from test_providers import BIG_PATHS, SpecServer, add_provider, huge_description, provider_state


def pets_spec(base):
    json_body = lambda ref: {"content": {"application/json": {"schema": {"$ref": "#/components/schemas/" + ref}}}}
    return {
        "openapi": "3.0.3",
        "info": {"title": "Pets", "version": "1"},
        "servers": [{"url": base}],
        "tags": [{"name": "pets", "description": "Everything about pets"}, {"name": "other"}],
        "paths": {
            "/pets": {
                "post": {"tags": ["pets"], "summary": "Add a pet", "operationId": "addPet",
                         "requestBody": dict(json_body("NewPet"), required=True, description="The pet to add"),
                         "responses": {"201": dict(json_body("Pet"), description="Created"),
                                       "default": {"description": "Something went wrong"}}},
            },
            "/pets/{petId}": {
                "parameters": [{"name": "petId", "in": "path", "required": True, "schema": {"type": "integer"},
                                "description": "Which pet"}],
                "get": {"tags": ["pets"], "summary": "Find a pet", "description": "Returns the pet, if it's there.",
                        "parameters": [
                            {"name": "verbose", "in": "query", "schema": {"type": "boolean"}},
                            {"name": "X-Trace", "in": "header", "required": True, "schema": {"type": "string"},
                             "description": "Trace id for the logs"}],
                        "responses": {"200": dict(json_body("Pet"), description="The pet"),
                                      "404": {"description": "No such pet"}}},
                "delete": {"tags": ["pets"], "responses": {"204": {"description": "Gone"}}},
            },
        },
        "components": {"schemas": {
            "NewPet": {"type": "object", "required": ["name"], "properties": {
                "name": {"type": "string", "description": "What it answers to", "example": "Rex"},
                "owner": {"$ref": "#/components/schemas/Owner"}}},
            "Pet": {"type": "object", "properties": {"id": {"type": "integer"},
                                                      "owner": {"$ref": "#/components/schemas/Owner"}}},
            "Owner": {"type": "object", "properties": {"name": {"type": "string"},
                                                        "pets": {"type": "array", "items": {"$ref": "#/components/schemas/Pet"}}}},
            "Unused": {"type": "string"},
        }},
    }


class _Api(BaseHTTPRequestHandler):
    spec = None
    seen = []

    def _answer(self):
        length = int(self.headers.get("Content-Length") or 0)
        sent = self.rfile.read(length).decode() if length else ""
        if self.path == "/openapi.json":
            data, status = json.dumps(_Api.spec).encode(), 200
        else:
            _Api.seen.append({"method": self.command, "path": self.path, "body": sent})
            data, status = json.dumps({"id": 7, "got": sent}).encode(), 201
        self.send_response(status)
        for name, value in (("Content-Type", "application/json"), ("Content-Length", str(len(data)))):
            self.send_header(name, value)
        self.end_headers()
        self.wfile.write(data)

    do_GET = do_POST = _answer

    def log_message(self, *args):
        pass


def sections(app):
    return app.driver.execute_script("""
        return [...document.querySelectorAll('[data-endpoint-section]')].map((s) => ({
          id: s.id, key: s.dataset.endpointSection,
          title: s.querySelector('[data-endpoint-title]').textContent.trim(),
          parts: [...s.querySelectorAll('[data-doc-section]')].map((d) => d.dataset.docSection),
          params: [...s.querySelectorAll('[data-param]')].map((p) => p.textContent.replace(/\\s+/g, ' ').trim()),
          fields: [...s.querySelectorAll(':scope [data-field-list] > [data-field]')].map((f) => f.dataset.field),
          responses: [...s.querySelectorAll('[data-response-status]')].map((r) => [r.dataset.responseStatus,
            getComputedStyle(r.firstElementChild).color]),
          curl: s.querySelector('[data-curl]').textContent}));
    """)


def expected_curl(request):
    quote = lambda text: "'" + text.replace("'", "'\\''") + "'"
    url = request["url"]
    query = request.get("query") or {}
    if query:
        url += ("&" if "?" in url else "?") + "&".join("%s=%s" % kv for kv in query.items())
    verb = "--head" if request["method"] == "HEAD" else "-X " + request["method"]
    lines = ["curl --globoff %s %s" % (verb, quote(url))]
    headers = request.get("headers") or {}
    lines += ["  -H " + quote("%s: %s" % (n, v) if v.strip() else n + ";") for n, v in headers.items()]
    if request.get("body"):
        if not any(n.lower() == "content-type" for n in headers):
            lines.append("  -H " + quote("Content-Type: " + request["body"]["contentType"]))
        lines.append("  --data-raw " + quote(request["body"]["content"]))
    return " \\\n".join(lines)


def in_view(app, selector):
    element = css(app, selector)
    app.driver.execute_script("arguments[0].scrollIntoView({block: 'center'})", element)
    app.frames(2)
    return element


def tick_box(app, key_):
    return in_view(app, "[data-endpoint-section='%s'] input[type=checkbox]" % key_)


def start_api():
    """Serves pets_spec and answers every other request; returns the server and its base URL."""
    server = ThreadingHTTPServer(("127.0.0.1", 0), _Api)
    base = "http://127.0.0.1:%d" % server.server_address[1]
    _Api.spec, _Api.seen = pets_spec(base), []
    threading.Thread(target=server.serve_forever, daemon=True).start()
    return server, base


def test_provider_docs_show_the_endpoints_send_and_copy_a_subset(ctx):
    server, base = start_api()
    try:
        app = ctx.launch()
        add_provider(app, base + "/openapi.json", "Pet store")
        provider_state(app, "online")

        # The new provider's tab shows its documentation.
        app.wait_for(lambda: len(sections(app)) == 3, "three endpoint sections")
        assert text_of(app, "[data-docs-heading]") == "Pet store"
        assert text_of(app, "[data-docs-subtitle]") == "3 endpoints"
        assert text_of(app, "[data-group-description]") == "Everything about pets"
        get_key = "GET %s/pets/{{petId}}" % base
        post_key = "POST %s/pets" % base
        by_key = {s["key"]: s for s in sections(app)}
        assert set(by_key) == {get_key, post_key, "DELETE %s/pets/{{petId}}" % base}
        get, post = by_key[get_key], by_key[post_key]
        assert get["id"] == "ep-GET-http-127-0-0-1-%d-pets-petId-" % server.server_address[1]
        assert get["title"] == "Find a pet" and post["title"] == "Add a pet"
        assert get["parts"] == ["Authentication", "Path parameters", "Query parameters", "Headers", "Responses"]
        assert get["params"][0] == "petId integer required Which pet"
        # blank template values are no examples
        assert get["params"][1:] == ["verbose boolean", "X-Trace string required Trace id for the logs"]
        assert [r[0] for r in get["responses"]] == ["200", "404"]
        assert get["responses"][0][1] != get["responses"][1][1], "statuses are coloured by their class"
        assert post["parts"] == ["Authentication", "Request body", "Responses"]
        assert post["fields"] == ["name", "owner"]
        assert [r[0] for r in post["responses"]] == ["201", "default"]
        body_section = css(app, "[data-endpoint-section='%s'] [data-doc-section='Request body']" % post_key)
        assert "required" in body_section.text and "application/json" in body_section.text
        assert "The pet to add" in body_section.text and "Child attributes (2)" in body_section.text

        # The cURL text agrees with the template the core resolves, quotes and all.
        resolved = app.invoke("resolve_spec", {"location": base + "/openapi.json"})["spec"]["endpoints"]
        templates = {"%s %s" % (e["request"]["method"], e["request"]["url"]): e["request"] for e in resolved}
        assert post["curl"] == expected_curl(templates[post_key]), post["curl"]
        assert get["curl"] == expected_curl(templates[get_key]), get["curl"]
        assert post["curl"].startswith("curl --globoff -X POST '%s/pets' \\\n  -H 'Content-Type: application/json" % base)
        # A blank template value goes out as an empty header, not as curl's removal of it.
        assert "\\\n  -H 'X-Trace;'" in get["curl"]
        content = templates[post_key]["body"]["content"]

        # "Try it" sends the endpoint's request and opens the response panel.
        try_it = in_view(app, "[data-endpoint-section='%s'] [data-try-it]" % post_key)
        assert try_it.text == "Try it"
        try_it.click()
        app.wait_for(lambda: text_of(app, "[data-status-pill]") == "201", "the response of Try it", 20)
        assert _Api.seen[-1]["method"] == "POST" and _Api.seen[-1]["path"] == "/pets"
        assert json.loads(_Api.seen[-1]["body"]) == json.loads(content)
        # The status shows as soon as the answer is in; the body's rows are drawn once the view has measured itself.
        body = app.wait_for(lambda: text_of(app, "[data-response-body]"), "the response body of Try it")
        assert json.loads(body) == {"id": 7, "got": _Api.seen[-1]["body"]}
        css(app, "button[aria-label='Close response panel (Ctrl+J)']").click()

        # Two ticks out of three: the count shows, the group box is mixed, the copy holds exactly those two.
        copy = in_view(app, "[data-spec-copy]")
        assert copy.text == "Copy spec JSON" and not copy.is_enabled()
        assert copy.get_attribute("title") == "Check endpoints below to copy their part of the spec"
        tick_box(app, get_key).click()
        assert copy.text == "Copy spec JSON (1)"
        assert copy.get_attribute("title") == "Copy an OpenAPI JSON subset with the 1 checked endpoint"
        tick_box(app, post_key).click()
        group_box = in_view(app, "input[aria-label='Select all pets endpoints for spec copy']")
        assert app.driver.execute_script("return [arguments[0].checked, arguments[0].indeterminate]", group_box) == [False, True]
        assert copy.text == "Copy spec JSON (2)" and copy.is_enabled()
        app.screenshot("docs-provider")
        in_view(app, "[data-spec-copy]").click()
        app.wait_for(lambda: copy.text == "Copied", "the copy to finish")
        app.wait_for(lambda: copy.text == "Copy spec JSON (2)", "the label to come back", 5)
        pasted = pasted_text(app)
        subset = json.loads(pasted)
        spec = _Api.spec
        assert pasted == json.dumps(subset, indent=2, ensure_ascii=False)
        assert list(subset["paths"]) == ["/pets", "/pets/{petId}"]
        assert list(subset["paths"]["/pets/{petId}"]) == ["get", "parameters"]
        assert subset["paths"]["/pets"]["post"] == spec["paths"]["/pets"]["post"]
        assert subset["components"]["schemas"] == {k: spec["components"]["schemas"][k] for k in ("NewPet", "Owner", "Pet")}
        assert subset["tags"] == [spec["tags"][0]] and subset["info"] == spec["info"]

        # The group box ticks the rest; unticking it clears the group.
        in_view(app, "input[aria-label='Select all pets endpoints for spec copy']").click()
        assert app.driver.execute_script("return [arguments[0].checked, arguments[0].indeterminate]", group_box) == [True, False]
        assert copy.text == "Copy spec JSON (3)"
        in_view(app, "input[aria-label='Select all pets endpoints for spec copy']").click()
        assert copy.text == "Copy spec JSON" and not tick_box(app, get_key).is_selected()

        # Ticks live as long as the view: another docs tab keeps them, a form replacing the view clears them.
        tick_box(app, get_key).click()
        provider_tab = active_tab(app)
        in_view(app, "[data-endpoint-section='%s'] [data-endpoint-title]" % post_key)
        css(app, "[data-provider] button[aria-expanded]").click()
        css(app, "[data-endpoint='%s']" % post_key).click()
        app.wait_for(lambda: text_of(app, "[data-docs-subtitle]") == "1 endpoint", "the endpoint tab")
        assert text_of(app, "[data-docs-heading]") == "Pet store"
        assert text_of(app, "[data-spec-copy]") == "Copy spec JSON", "a ticked endpoint that is not shown does not count"
        css(app, "[data-tab-id='%s']" % provider_tab).click()
        app.wait_for(lambda: text_of(app, "[data-spec-copy]") == "Copy spec JSON (1)", "the ticks kept")
        key(app, "n")
        css(app, "[data-request-form]")
        button(app, "Docs").click()
        app.wait_for(lambda: text_of(app, "[data-docs-heading]") == "New request", "the request's docs")
        assert text_of(app, "[data-docs-subtitle]") == "1 endpoint"
        assert first(app, "[data-docs-view] input[type=checkbox]") is None and first(app, "[data-spec-copy]") is None
        assert text_of(app, "[data-curl]") == "curl --globoff -X GET ''"
        assert not css(app, "[data-try-it]").is_enabled(), "a blank URL cannot be tried"
        css(app, "[data-tab-id='%s']" % provider_tab).click()
        app.wait_for(lambda: text_of(app, "[data-spec-copy]") == "Copy spec JSON", "the ticks cleared")

        # On a wide window the cURL panel sits beside the endpoint's documentation.
        app.driver.set_window_size(1500, 950)
        app.wait_for(lambda: app.driver.execute_script(
            "const s = document.querySelector('[data-curl-panel]').getBoundingClientRect();"
            "const t = document.querySelector('[data-endpoint-title]').getBoundingClientRect();"
            "return s.left > t.right"), "two columns")
        in_view(app, "[data-docs-heading]")
        app.screenshot("docs-provider-wide")
    finally:
        server.shutdown()
        server.server_close()


def test_a_large_provider_builds_its_sections_as_the_page_scrolls(ctx):
    server = SpecServer(ctx.path("www"))
    try:
        app = ctx.launch()
        add_provider(app, server.url.replace("/v3/api-docs", "/big.json"))
        provider_state(app, "online")
        app.wait_for(lambda: text_of(app, "[data-docs-subtitle]") == "%d endpoints" % (2 * BIG_PATHS), "the count")
        count = lambda: len(app.driver.find_elements(By.CSS_SELECTOR, "[data-endpoint-section]"))
        # Unscrolled, the page fills a screen or so past what it shows, a few sections at a time, then waits.
        bottom = lambda: app.driver.execute_script("""
            const view = document.querySelector('[data-view=docs]');
            const more = document.querySelector('[data-docs-more]');
            return more.getBoundingClientRect().top - view.getBoundingClientRect().bottom;""")
        app.wait_for(lambda: bottom() > 600, "the page filled past the screen")
        shown = count()
        assert 2 < shown < 100, shown
        in_view(app, "[data-docs-more]")
        app.wait_for(lambda: count() > shown, "more sections")
        # A group's box ticks all its endpoints, built or not.
        in_view(app, "input[aria-label='Select all area00 endpoints for spec copy']").click()
        assert text_of(app, "[data-spec-copy]") == "Copy spec JSON (%d)" % (2 * BIG_PATHS // 30)
    finally:
        server.stop()


def test_the_spec_copy_of_a_description_kept_apart_reads_it_from_the_cache(ctx):
    # The core keeps a large document apart for the cache: the page never had it, the copy reads the row.
    paths = 2000
    server, url = huge_description(ctx, paths)
    try:
        app = ctx.launch()
        add_provider(app, url, "Huge")
        provider_state(app, "online")
        app.wait_for(lambda: text_of(app, "[data-docs-subtitle]") == "%d endpoints" % (2 * paths), "the count")
        in_view(app, "input[aria-label='Select all area00 endpoints for spec copy']").click()
        copy = in_view(app, "[data-spec-copy]")
        copy.click()
        app.wait_for(lambda: copy.text == "Copied", "the copy to finish")
        subset = json.loads(pasted_text(app))
        assert list(subset["paths"]) == ["/items%04d/{id}" % i for i in range(0, paths, 30)]
        assert subset["paths"]["/items0030/{id}"]["get"]["summary"] == "Get item 30"
    finally:
        server.stop()


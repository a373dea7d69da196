"""API providers in the real program: adding one through the dialog, its endpoints in the sidebar, and the
cached description shown after a restart when the service is gone."""

import http.server
import json
import os
import re
import sqlite3
import threading

from selenium.webdriver.common.action_chains import ActionChains

from held_port import HeldPort
from test_interface import active_tab, button, css, first, gone, tab_ids, text_of

SPEC = {
    "openapi": "3.0.0",
    "info": {"title": "Pets", "version": "1"},
    "servers": [{"url": "http://pets.test"}],
    "tags": [{"name": "pets", "description": "Everything about pets"}],
    "paths": {
        "/pets": {"get": {"tags": ["pets"], "summary": "List pets"}, "post": {"tags": ["pets"]}},
        "/pets/{petId}": {"get": {"tags": ["pets"], "summary": "Find a pet"}},
        "/health": {"get": {}},
    },
}


BIG_PATHS = 600


def big_spec(n):
    """n paths with two operations each, spread over 30 tags."""
    paths = {}
    for i in range(n):
        tag = ["area%02d" % (i % 30)]
        paths["/items%04d/{id}" % i] = {"get": {"tags": tag, "summary": "Get item %d" % i},
                                         "put": {"tags": tag}}
    return {"openapi": "3.0.0", "servers": [{"url": "http://big.test"}], "paths": paths}


class SpecServer:
    """Serves SPEC as /v3/api-docs from a folder of the test, on a free loopback port, in a thread."""

    def __init__(self, root):
        os.makedirs(os.path.join(root, "v3"))
        with open(os.path.join(root, "v3", "api-docs"), "w") as f:
            json.dump(SPEC, f)
        with open(os.path.join(root, "big.json"), "w") as f:
            json.dump(big_spec(BIG_PATHS), f)

        class Quiet(http.server.SimpleHTTPRequestHandler):
            def __init__(self, *args, **kwargs):
                super().__init__(*args, directory=root, **kwargs)

            def log_message(self, *args):
                pass

        self.httpd = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Quiet)
        self.host = "127.0.0.1:%d" % self.httpd.server_address[1]
        self.url = "http://%s/v3/api-docs" % self.host
        self.thread = threading.Thread(target=self.httpd.serve_forever, daemon=True)
        self.thread.start()

    def stop(self):
        self.httpd.shutdown()
        self.httpd.server_close()
        self.thread.join()


def ready(app, selector):
    """The first element for the selector once it is shown and enabled."""
    return app.wait_for(lambda: (lambda e: e if e is not None and e.is_displayed() and e.is_enabled() else None)(
        first(app, selector)), selector + " to be ready")


def url_focused(app):
    # The dialog has settled once its URL field holds the focus.
    app.wait_for(lambda: app.driver.execute_script("return document.activeElement.name") == "url",
                 "the URL field to take the focus")


def sidebar_state(app):
    return app.driver.execute_script("""
        return [...document.querySelectorAll('[data-provider]')].map((p) => {
          const dot = p.querySelector('[data-status-dot]');
          return {name: p.querySelector('button[aria-expanded] .truncate').textContent.trim(),
                  status: dot.dataset.statusDot, dot: dot.title,
                  expanded: p.querySelector('button[aria-expanded]').getAttribute('aria-expanded'),
                  groups: [...p.querySelectorAll('[data-endpoint-group]')].map((g) => g.dataset.endpointGroup),
                  rows: [...p.querySelectorAll('[data-endpoint]')].map((r) => [r.textContent.replace(/\\s+/g, ' ').trim(), r.title])};
        });
    """)


def scroll_through(app):
    """Scrolls the provider list from top to bottom; every group and endpoint row it showed, in order."""
    app.driver.execute_script("document.querySelector('[data-section=providers]').scrollTop = 0")
    groups, rows, seen = [], [], set()
    for _ in range(2000):
        app.frames(2)
        [p] = sidebar_state(app)
        groups += [g for g in p["groups"] if g not in groups]
        for r in p["rows"]:
            if r[0] not in seen:
                seen.add(r[0])
                rows.append(r)
        if not app.driver.execute_script("""
            const s = document.querySelector('[data-section=providers]');
            const before = s.scrollTop;
            s.scrollTop = before + s.clientHeight;
            return s.scrollTop > before;"""):
            return groups, rows
    raise AssertionError("the list did not end")


def provider_state(app, status):
    return app.wait_for(lambda: (lambda s: s if s and s[0]["status"] == status else None)(sidebar_state(app)),
                        "the provider to be " + status, 20)


def huge_description(ctx, paths):
    """A server of a description over the channel threshold, and its address."""
    server = SpecServer(ctx.path("www"))
    with open(os.path.join(ctx.path("www"), "huge.json"), "w") as f:
        json.dump(big_spec(paths), f, indent=1)
    return server, server.url.replace("/v3/api-docs", "/huge.json")


def cache_rows(app, query):
    """The rows of a query of the window's database, once it has any."""
    db = os.path.join(app.config_dir, "corvane.db")

    def rows():
        if not os.path.exists(db):
            return None
        with sqlite3.connect(db) as c:
            return c.execute(query).fetchall() or None

    return app.wait_for(rows, "the cache row")


def add_provider(app, url, name=""):
    """Adds a provider through the dialog from the sidebar."""
    button(app, "Add an OpenAPI URL").click()
    url_focused(app)
    ready(app, "input[name=url]").send_keys(url)
    if name:
        first(app, "input[name=name]").send_keys(name)
    button(app, "Add provider").click()


EXPECTED_ROWS = [
    ["GET /health", "GET /health"],
    ["GET /pets", "List pets"],
    ["POST /pets", "POST /pets"],
    ["GET /pets/{{petId}}", "Find a pet"],
]


def test_add_a_provider_browse_its_endpoints_and_see_it_offline_from_the_cache(ctx):
    server = SpecServer(ctx.path("www"))
    try:
        app = ctx.launch()
        # Cancel closes the dialog, and the next opening starts from empty fields.
        ready(app, "button[aria-label='Add OpenAPI URL']").click()
        url_focused(app)
        ready(app, "input[name=name]").send_keys("Left over")
        button(app, "Cancel").click()
        gone(app, "[data-dialog=add-provider]")

        button(app, "Add an OpenAPI URL").click()
        dialog = css(app, "[data-dialog=add-provider]")
        assert first(app, "input[name=name]").get_attribute("value") == ""
        assert first(app, "input[name=name]").get_attribute("placeholder") == "Petstore API"
        assert "Add OpenAPI URL" in dialog.text
        assert "It's fetched now and kept live." in dialog.text
        url_focused(app)
        add = button(app, "Add provider")
        assert not add.is_enabled(), "a blank URL cannot be added"
        url_field = first(app, "input[name=url]")
        url_field.send_keys("   ")
        assert not add.is_enabled()
        url_field.send_keys(server.url)
        assert add.is_enabled()
        app.screenshot("providers-add-dialog")
        add.click()
        gone(app, "[data-dialog=add-provider]")

        # The new provider opens as a tab, named after host and port, and loads its endpoints.
        assert tab_ids(app) == [active_tab(app)] and active_tab(app).startswith("p:")
        [p] = provider_state(app, "online")
        assert p["name"] == server.host and p["dot"] == "online" and p["expanded"] == "false"
        assert p["rows"] == [], "providers start collapsed"
        with open(os.path.join(app.config_dir, "settings.json")) as f:
            stored = json.load(f)["apiProviders"]
        assert stored == [{"id": active_tab(app)[2:], "name": server.host, "url": server.url}]
        pid = stored[0]["id"]

        segment = text_of(app, "[data-status=left]")
        assert re.fullmatch(re.escape(server.host) + r" online updated \d+s ago refresh", segment), segment

        ready(app, "[data-provider] button[aria-expanded]").click()
        [p] = app.wait_for(lambda: (lambda s: s if s[0]["rows"] else None)(sidebar_state(app)), "endpoint rows")
        assert p["groups"] == ["/health", "pets"]
        assert p["rows"] == EXPECTED_ROWS
        ready(app, "[data-endpoint='POST http://pets.test/pets']").click()
        assert active_tab(app) == "e:%s:POST http://pets.test/pets" % pid
        assert first(app, "[data-endpoint][aria-current=true]").get_attribute("data-endpoint") == \
            "POST http://pets.test/pets"
        app.screenshot("providers-online")

        # The fetched description is in the cache, keyed by the provider's id.
        app.wait_for(lambda: os.path.exists(os.path.join(app.config_dir, "corvane.db")), "the database")
        with sqlite3.connect(os.path.join(app.config_dir, "corvane.db")) as c:
            rows = c.execute("SELECT provider_id, url, document FROM spec_cache").fetchall()
        assert [(r[0], r[1]) for r in rows] == [(pid, server.url)]
        assert json.loads(rows[0][2]) == SPEC
    finally:
        server.stop()

    # Without the service the provider comes back from the cache, offline, with its endpoints.
    app = ctx.restart(app)
    [p] = provider_state(app, "offline")
    assert p["name"] == server.host
    # The dot says that the cached description is shown, and why the live one is not.
    app.wait_for(lambda: re.fullmatch(r"offline — showing the last fetched spec\nspec resolution failed: .+",
                                      sidebar_state(app)[0]["dot"]), "the cached endpoints")
    ready(app, "[data-provider] button[aria-expanded]").click()
    [p] = app.wait_for(lambda: (lambda s: s if s[0]["rows"] else None)(sidebar_state(app)), "cached rows")
    assert p["rows"] == EXPECTED_ROWS and p["status"] == "offline"

    ActionChains(app.driver).double_click(first(app, "[data-provider] button[aria-expanded]")).perform()
    app.wait_for(lambda: active_tab(app) == "p:" + pid, "the provider tab")
    segment = app.wait_for(lambda: text_of(app, "[data-status=left]"), "the provider segment")
    assert segment.startswith(server.host) and "offline" in segment and "updated " in segment, segment
    assert text_of(app, "[data-provider-status]") == "offline"
    app.screenshot("providers-offline")


def test_a_provider_with_a_thousand_endpoints_lists_them_all_in_its_groups(ctx):
    server = SpecServer(ctx.path("www"))
    try:
        app = ctx.launch()
        add_provider(app, server.url.replace("/v3/api-docs", "/big.json"), "  Big  ")
        gone(app, "[data-dialog=add-provider]")
        [p] = provider_state(app, "online")
        assert p["name"] == "Big"
        ready(app, "[data-provider] button[aria-expanded]").click()
        app.wait_for(lambda: sidebar_state(app)[0]["rows"], "the first endpoint rows")
        app.screenshot("providers-large")
        # Only the rows near the visible part exist; scrolling through shows every one, grouped by tag.
        assert len(sidebar_state(app)[0]["rows"]) < 200
        groups, rows = scroll_through(app)
        assert groups == ["area%02d" % i for i in range(30)]
        assert len(rows) == 2 * BIG_PATHS
        assert rows[:2] == [["GET /items0000/{{id}}", "Get item 0"], ["PUT /items0000/{{id}}", "PUT /items0000/{{id}}"]]
    finally:
        server.stop()


def test_a_large_description_is_cached_as_the_core_wrote_it_and_shown_from_the_cache(ctx):
    # Large enough that the core keeps its document apart and the page only names it for the cache.
    paths = 2000
    server, url = huge_description(ctx, paths)
    try:
        app = ctx.launch()
        add_provider(app, url, "Huge")
        [p] = provider_state(app, "online")
        core = app.invoke("resolve_spec", {"location": url})
        [(row_url, document)] = cache_rows(app, "SELECT url, document FROM spec_cache")
        assert row_url == url
        assert len(document) > 128 * 1024
        # The compact text of the core's document, byte for byte (keys sorted, no white space).
        assert document == json.dumps(core["document"], separators=(",", ":"), sort_keys=True, ensure_ascii=False)
    finally:
        server.stop()

    app = ctx.restart(app)
    provider_state(app, "offline")
    ready(app, "[data-provider] button[aria-expanded]").click()
    app.wait_for(lambda: app.driver.execute_script(
        "return Number(document.querySelector('[data-provider-endpoints]').dataset.rows)") == 2 * paths,
        "every cached endpoint")


def test_an_offline_start_shows_a_large_cached_description_that_never_crosses_the_page(ctx):
    paths = 2000
    server, url = huge_description(ctx, paths)
    port = server.httpd.server_address[1]
    try:
        app = ctx.launch()
        add_provider(app, url, "Huge")
        provider_state(app, "online")
        [(size,)] = cache_rows(app, "SELECT length(document) FROM spec_cache")
        assert size > 128 * 1024
    finally:
        server.stop()

    # The restarted window's fetch is held until every call to the core is watched, then fails.
    held = HeldPort(port)
    try:
        app = ctx.restart(app)
        app.wait_for(lambda: held.connections > 0, "the fetch at start")
        app.driver.execute_script("""
            const ipc = window.webkit.messageHandlers.ipc;
            const post = ipc.postMessage.bind(ipc);
            const seen = window.__seenCalls = [];
            ipc.postMessage = (message) => {
              const call = {sent: message.length, cmd: JSON.parse(message).cmd, args: JSON.parse(message).args};
              seen.push(call);
              return post(message).then((reply) => {
                call.reply = typeof reply === 'string' ? reply.slice(0, 2000) : reply;
                call.replied = typeof reply === 'string' ? reply.length : -1;
                return reply;
              });
            };""")
        held.released.set()
        provider_state(app, "offline")
        ready(app, "[data-provider] button[aria-expanded]").click()
        app.wait_for(lambda: app.driver.execute_script(
            "return Number(document.querySelector('[data-provider-endpoints]').dataset.rows)") == 2 * paths,
            "every cached endpoint")
        seen = app.driver.execute_script("return window.__seenCalls")
    finally:
        held.stop()
    # The row came as the reference of a channel carrying the text, the core was given that reference, and no
    # call to the core or answer from it carried the description as text.
    [select] = [c for c in seen if c["cmd"] == "sql.select" and "spec_cache" in c["args"]["query"]]
    assert select["args"]["channelColumns"] == ["document"]
    [row] = json.loads(select["reply"])
    assert set(row["document"]) == {"channel"} and row["document"]["channel"]["bytes"] == size
    [resolve] = [c for c in seen if c["cmd"] == "resolve_spec_text"]
    assert resolve["args"] == {"text": row["document"], "channel": True}
    assert set(json.loads(resolve["reply"])) == {"channel"}
    assert max(max(c["sent"], c.get("replied", 0)) for c in seen) < 64 * 1024, [
        (c["cmd"], c["sent"], c.get("replied")) for c in seen]
    # Taken once: the same record again is refused by its kind.
    again = app.call("resolve_spec_text", {"text": row["document"]})
    assert (again["ok"], again["kind"]) == (False, "invalid_args")


def test_a_dozen_large_descriptions_are_all_fetched_cached_and_shown_from_the_cache(ctx):
    # Each text is over the channel threshold, and together they are more than a few.
    from test_faults import seeded_home
    count = 12
    server = SpecServer(ctx.path("www"))
    urls = []
    for i in range(count):
        with open(os.path.join(ctx.path("www"), "d%02d.json" % i), "w") as f:
            json.dump(big_spec(1500), f, indent=1)
        assert os.path.getsize(f.name) > 240_000, os.path.getsize(f.name)
        urls.append(server.url.replace("/v3/api-docs", "/d%02d.json" % i))
    settings = {"apiProviders": [{"id": "p%02d" % i, "name": "D%02d" % i, "url": u} for i, u in enumerate(urls)]}
    home, _ = seeded_home(ctx, {"settings.json": json.dumps(settings).encode()})

    def statuses(app, status, dot=""):
        return app.wait_for(lambda: (lambda s: s if len(s) == count and all(
            p["status"] == status and p["dot"].startswith(dot) for p in s) else None)(sidebar_state(app)),
            "every provider to be " + status, 120)

    try:
        app = ctx.launch(home=home)
        # Every first fetch ends online: none is left to a later refresh to mend.
        settled = app.wait_for(lambda: (lambda s: s if len(s) == count and all(
            p["status"] != "loading" for p in s) else None)(sidebar_state(app)), "every first fetch", 120)
        failed = [p["dot"] for p in settled if p["status"] != "online"]
        assert failed == [], failed
        app.wait_for(lambda: len(cache_rows(app, "SELECT provider_id FROM spec_cache")) == count, "every cache row")
        rows = cache_rows(app, "SELECT provider_id, length(document) FROM spec_cache ORDER BY provider_id")
        assert [r[0] for r in rows] == ["p%02d" % i for i in range(count)]
        assert all(r[1] > 128 * 1024 for r in rows), rows
    finally:
        server.stop()

    # Without the service, one read of the cache brings every description back.
    app = ctx.restart(app)
    statuses(app, "offline", "offline — showing the last fetched spec")
    app.screenshot("providers-dozen-offline")

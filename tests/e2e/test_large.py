"""Collections of ten thousand requests, opened from a file or imported, in the real window: they show and the
window stays usable. How long it takes is the window benchmark's to measure (bench/window)."""

import os

from large_documents import collection_yaml, har_json
from test_interface import button, css, first, folder, text_of

COUNT = 10000
# Far fewer rows than requests: only what is on screen is drawn.
MOST_ROWS = 200


def rows_drawn(app):
    return app.driver.execute_script("return document.querySelectorAll('[data-request-index]').length")


def scroll_sidebar(app, where):
    app.driver.execute_script("""
        const scroller = document.querySelector('[data-request-index]').closest('.overflow-y-auto');
        scroller.scrollTop = arguments[0] === 'end' ? scroller.scrollHeight : 0;
    """, where)


def open_request(app, index, url):
    row = app.wait_for(lambda: first(app, "[data-request-index='%d']" % index), "request row %d" % index, 60)
    row.click()
    def shown():
        field = first(app, "[data-url-field]")
        return field is not None and field.get_attribute("value") == url
    app.wait_for(shown, "the request's URL", 30)


def test_a_collection_of_ten_thousand_requests_opens_and_scrolls_to_its_last(ctx):
    work = folder(ctx, "work", {"big.yaml": collection_yaml(COUNT)})
    app = ctx.launch(env={"CORVANE_PICK_FOLDER": work})
    button(app, "Independent requests").click()
    button(app, "Open folder…").click()
    css(app, "[data-collection-path='%s']" % os.path.join(work, "big.yaml")).click()
    app.wait_for(lambda: first(app, "[data-request-index='0']"), "the first request", 60)
    assert 0 < rows_drawn(app) < MOST_ROWS, rows_drawn(app)
    open_request(app, 0, "{{base}}/items/0")

    scroll_sidebar(app, "end")
    open_request(app, COUNT - 1, "{{base}}/items/%d" % (COUNT - 1))
    assert "request %d" % (COUNT - 1) in text_of(app, "[data-request-index='%d']" % (COUNT - 1))
    assert rows_drawn(app) < MOST_ROWS
    app.screenshot("large-collection-end")
    scroll_sidebar(app, "top")
    open_request(app, 1, "{{base}}/items/1")


test_a_collection_of_ten_thousand_requests_opens_and_scrolls_to_its_last.timeout = 400


def test_a_har_file_of_ten_thousand_entries_to_one_address_imports_with_numbered_names(ctx):
    work = folder(ctx, "work", {})
    har = ctx.path("recording.har")
    with open(har, "w") as f:
        f.write(har_json(COUNT))
    app = ctx.launch(env={"CORVANE_PICK_FOLDER": work, "CORVANE_PICK_FILE": har})
    button(app, "Independent requests").click()
    button(app, "Open folder…").click()
    app.record_bridge()
    css(app, "[data-action=import-collection]").click()
    css(app, "[data-dialog=transfer-notice]", 120)
    # The file (2 MB) reaches the converting worker apart: no reply hands the page's main thread all of it.
    calls = app.bridge()["calls"]
    read = [c for c in calls if c[0] == "dialog.read_file"]
    assert len(read) == 1 and 0 < read[0][2] < 1024, calls
    assert max(c[2] for c in calls if c[2] is not None) < 128 * 1024, calls
    notice = text_of(app, "[data-dialog=transfer-notice]")
    assert "%d requests and 0 environments from a HAR file, written to recording.yaml." % COUNT in notice, notice
    assert "%d recorded responses" % COUNT in notice, notice
    assert "GET /items, GET /items (2)" in notice and "and %d more" % (COUNT - 6) in notice, notice
    app.screenshot("large-har-notice")
    button(app, "OK").click()

    doc = app.invoke("read_collection", {"path": os.path.join(work, "recording.yaml")})
    names = [r["name"] for r in doc["requests"]]
    assert names == ["GET /items"] + ["GET /items (%d)" % n for n in range(2, COUNT + 1)]
    assert doc["requests"][-1]["query"] == {"page": str(COUNT - 1)}

    app.wait_for(lambda: first(app, "[data-request-index='0']"), "the imported requests", 60)
    assert 0 < rows_drawn(app) < MOST_ROWS, rows_drawn(app)
    scroll_sidebar(app, "end")
    open_request(app, COUNT - 1, "http://127.0.0.1:9/items")
    assert "GET /items (%d)" % COUNT in text_of(app, "[data-request-index='%d']" % (COUNT - 1))


test_a_har_file_of_ten_thousand_entries_to_one_address_imports_with_numbered_names.timeout = 400

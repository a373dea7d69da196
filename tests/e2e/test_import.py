"""Import of other programs' export files as collections, and export as a Postman collection."""

import json
import os

from selenium.webdriver.common.action_chains import ActionChains
from selenium.webdriver.common.keys import Keys

from corvane_e2e import CommandError
from test_interface import button, css, first, folder, gone, text_of, toast_text

POSTMAN = {
    "info": {"name": "Shop API", "schema": "https://schema.getpostman.com/json/collection/v2.1.0/collection.json"},
    "variable": [{"key": "base", "value": "http://127.0.0.1:9"}],
    "item": [
        {"name": "Users", "item": [
            {"name": "Admin", "item": [
                {"name": "List", "event": [{"listen": "test", "script": {"exec": ["pm.test('ok')"]}}],
                 "request": {"method": "GET", "url": {"raw": "{{base}}/users?page=2",
                                                      "query": [{"key": "page", "value": "2"}]},
                             "header": [{"key": "Accept", "value": "application/json"}],
                             "auth": {"type": "bearer", "bearer": [{"key": "token", "value": "{{token}}"}]}}},
            ]},
            {"name": "Create", "request": {"method": "POST", "url": "{{base}}/users",
                                           "body": {"mode": "raw", "raw": "{\"a\": 1}",
                                                    "options": {"raw": {"language": "json"}}}}},
        ]},
        {"name": "Upload", "request": {"method": "PUT", "url": "{{base}}/f", "body": {"mode": "file", "file": {}}}},
    ],
}

INSOMNIA = {
    "_type": "export", "__export_format": 4,
    "resources": [
        {"_id": "wrk", "_type": "workspace", "parentId": None, "name": "Shop API"},
        {"_id": "fld", "_type": "request_group", "parentId": "wrk", "name": "Orders"},
        {"_id": "r1", "_type": "request", "parentId": "fld", "name": "Find", "method": "GET",
         "url": "{{ _.base }}/orders", "parameters": [{"name": "q", "value": "a b"}], "headers": [],
         "authentication": {"type": "basic", "username": "u", "password": "p"}},
        {"_id": "env", "_type": "environment", "parentId": "wrk", "name": "Base Environment",
         "data": {"base": "http://127.0.0.1:9"}},
    ],
}

HAR = {"log": {"version": "1.2", "entries": [
    {"request": {"method": "POST", "url": "http://127.0.0.1:9/login?next=%2Fhome",
                 "headers": [{"name": "Content-Type", "value": "application/x-www-form-urlencoded"}],
                 "postData": {"mimeType": "application/x-www-form-urlencoded", "text": "user=a&pw=b"}},
     "response": {"status": 200}},
]}}


def write_json(path, doc):
    with open(path, "w") as f:
        json.dump(doc, f)


def test_each_format_lands_as_a_collection_that_reads_back(ctx):
    # A file that is not a collection but has the name the import would take stays as it is.
    work = folder(ctx, "work", {"shop-api.yaml": "my notes\n"})
    exported = ctx.path("export.json")
    write_json(exported, POSTMAN)
    saved = ctx.path("out.postman_collection.json")
    app = ctx.launch(env={"CORVANE_PICK_FOLDER": work, "CORVANE_PICK_FILE": exported, "CORVANE_SAVE_FILE": saved})
    button(app, "Independent requests").click()
    button(app, "Open folder…").click()

    # Postman: what was left behind is listed in the notice.
    css(app, "[data-action=import-collection]").click()
    css(app, "[data-dialog=transfer-notice]")
    notice = text_of(app, "[data-dialog=transfer-notice]")
    assert "3 requests and 1 environment from a Postman collection, written to shop-api-2.yaml." in notice, notice
    assert "Tests (scripts run after the response)" in notice and "Users / Admin / List" in notice, notice
    assert "File body" in notice and "Upload" in notice, notice
    app.screenshot("import-notice")
    button(app, "OK").click()
    gone(app, "[data-dialog=transfer-notice]")
    assert open(os.path.join(work, "shop-api.yaml")).read() == "my notes\n"
    doc = app.invoke("read_collection", {"path": os.path.join(work, "shop-api-2.yaml")})
    assert doc["name"] == "Shop API"
    assert doc["requests"][0] == {
        "name": "Users / Admin / List", "protocol": "http", "method": "GET", "url": "{{base}}/users",
        "query": {"page": "2"}, "headers": {"Accept": "application/json", "Authorization": "Bearer {{token}}"}}
    assert doc["requests"][1]["body"] == {"contentType": "application/json", "content": '{"a": 1}'}
    assert doc["environments"] == [{"name": "Collection variables", "variables": {"base": "http://127.0.0.1:9"}}]
    # The new collection is open in the sidebar.
    app.wait_for(lambda: first(app, "[data-request-index='2']"), "the imported requests")

    # Insomnia, into the next free name.
    write_json(exported, INSOMNIA)
    css(app, "[data-action=import-collection]").click()
    toast_text(app, "Imported Shop API (shop-api-3.yaml)")
    doc = app.invoke("read_collection", {"path": os.path.join(work, "shop-api-3.yaml")})
    assert doc["requests"] == [{
        "name": "Orders / Find", "protocol": "http", "method": "GET", "url": "{{base}}/orders",
        "query": {"q": "a b"}, "headers": {"Authorization": "Basic dTpw"}}]
    assert doc["environments"] == [{"name": "Base Environment", "variables": {"base": "http://127.0.0.1:9"}}]

    # HAR: named after the file.
    write_json(exported, HAR)
    css(app, "[data-action=import-collection]").click()
    css(app, "[data-dialog=transfer-notice]")
    assert "1 recorded responses" in text_of(app, "[data-dialog=transfer-notice]")
    # The notice holds the keyboard: its OK button has the focus, and Escape closes it.
    assert app.driver.execute_script("return document.activeElement.textContent.trim()") == "OK"
    ActionChains(app.driver).send_keys(Keys.ESCAPE).perform()
    gone(app, "[data-dialog=transfer-notice]")
    doc = app.invoke("read_collection", {"path": os.path.join(work, "export.yaml")})
    assert doc == {"formatVersion": 1, "name": "export", "requests": [{
        "name": "POST /login", "protocol": "http", "method": "POST", "url": "http://127.0.0.1:9/login",
        "query": {"next": "/home"},
        "body": {"contentType": "application/x-www-form-urlencoded", "content": "user=a&pw=b"}}]}

    # Export of the open collection, and the file imports back as the same collection.
    css(app, "[data-action=export-collection]").click()
    toast_text(app, "Exported export (out.postman_collection.json)")
    with open(saved) as f:
        written = json.load(f)
    assert written["info"]["schema"].endswith("/v2.1.0/collection.json")
    os.replace(saved, exported)
    css(app, "[data-action=import-collection]").click()
    toast_text(app, "Imported export (export-2.yaml)")
    again = app.invoke("read_collection", {"path": os.path.join(work, "export-2.yaml")})
    assert again == doc


def test_only_files_chosen_in_a_dialog_are_read_or_written(ctx):
    work = folder(ctx, "work", {})
    picked = ctx.path("picked.json")
    other = ctx.path("other.json")
    for path in (picked, other):
        write_json(path, {"x": 1})
    saved = ctx.path("saved.json")
    app = ctx.launch(env={"CORVANE_PICK_FOLDER": work, "CORVANE_PICK_FILE": picked, "CORVANE_SAVE_FILE": saved})

    def refused(cmd, args, text):
        try:
            app.invoke(cmd, args)
        except CommandError as e:
            assert text in str(e), str(e)
        else:
            raise AssertionError(cmd + " was allowed")

    refused("dialog.read_file", {"path": picked}, "it was not chosen in a file dialog")
    assert app.invoke("dialog.open", {"directory": True}) == work
    refused("dialog.read_file", {"path": work}, "it was not chosen in a file dialog")
    filters = [{"name": "JSON", "extensions": ["json"]}]
    assert app.invoke("dialog.open", {"filters": filters}) == picked
    assert app.invoke("dialog.read_file", {"path": picked}) == '{"x": 1}'
    refused("dialog.read_file", {"path": other}, "it was not chosen in a file dialog")
    refused("dialog.open", {"filters": [{"name": "x", "extensions": ["*.json"]}]}, "filters")

    refused("dialog.write_file", {"path": picked, "content": "x"}, "it was not chosen in a save dialog")
    assert app.invoke("dialog.save", {"name": "saved.json", "filters": filters}) == saved
    assert app.invoke("dialog.write_file", {"path": saved, "content": "hello"}) is None
    assert open(saved).read() == "hello"
    assert open(picked).read() == '{"x": 1}'


def test_a_large_export_file_reaches_the_converter_through_a_channel(ctx):
    # Over the size at which a picked file comes as a channel, with characters of two and four bytes
    # that the parts must not cut.
    work = folder(ctx, "work", {})
    exported = ctx.path("big.har")
    entries = [{"request": {"method": "POST", "url": "http://127.0.0.1:9/e/%d" % i, "headers": [],
                            "postData": {"mimeType": "text/plain", "text": "caf\u00e9 \U0001F600 %d " % i * 20}},
                "response": {"status": 200}} for i in range(1500)]
    with open(exported, "w", encoding="utf-8") as f:
        json.dump({"log": {"version": "1.2", "entries": entries}}, f, ensure_ascii=False)
    size = os.path.getsize(exported)
    assert size > 256 * 1024
    app = ctx.launch(env={"CORVANE_PICK_FOLDER": work, "CORVANE_PICK_FILE": exported})
    assert app.invoke("dialog.open", {}) == exported
    reply = app.invoke("dialog.read_file", {"path": exported, "channel": True})
    assert set(reply) == {"channel"} and reply["channel"]["bytes"] == size, reply
    assert reply["channel"]["url"].startswith("app://localhost/_channel/")

    button(app, "Independent requests").click()
    button(app, "Open folder…").click()
    css(app, "[data-action=import-collection]").click()
    css(app, "[data-dialog=transfer-notice]")
    notice = text_of(app, "[data-dialog=transfer-notice]")
    assert "1500 requests" in notice, notice
    button(app, "OK").click()
    doc = app.invoke("read_collection", {"path": os.path.join(work, "big.yaml")})
    assert len(doc["requests"]) == 1500
    assert [r["body"]["content"] for r in doc["requests"][::499]] == [
        entries[i]["request"]["postData"]["text"] for i in range(0, 1500, 499)]

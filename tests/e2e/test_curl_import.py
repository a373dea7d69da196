"""cURL import: a command pasted into a request's address becomes that request; the palette's dialog opens one."""

from selenium.webdriver.common.keys import Keys
from test_docs import _Api, in_view, start_api
from test_interface import button, css, first, gone, key, tab_ids, text_of, toast_text
from test_palette import open_palette, type_search, wait_options
from test_providers import add_provider, provider_state


def copy_curl(app, endpoint):
    """Copies an endpoint's cURL text with its button, as a user would; returns the text shown."""
    section = "[data-endpoint-section='%s']" % endpoint
    in_view(app, section + " [data-curl-panel] [data-copy-text]").click()
    css(app, section + " [data-curl-panel] [data-copied-bubble]")
    return text_of(app, section + " [data-curl]")


def docs_curl(app):
    """The cURL text of the active request tab's documentation page."""
    button(app, "Docs").click()
    text = app.wait_for(lambda: text_of(app, "[data-curl]"), "the request's cURL text")
    button(app, "Form").click()
    css(app, "[data-request-form]")
    return text


def test_a_pasted_curl_command_becomes_the_request(ctx):
    server, base = start_api()
    try:
        app = ctx.launch()
        add_provider(app, base + "/openapi.json", "Pet store")
        provider_state(app, "online")
        css(app, "[data-endpoint-section]")

        # The documentation's command pasted into a new request's address gives the same request back.
        for endpoint in ("GET %s/pets/{{petId}}" % base, "POST %s/pets" % base):
            css(app, "[data-tab-id^='p:']").click()
            copied = copy_curl(app, endpoint)
            key(app, "n")
            url = css(app, "[data-request-form] [data-url-field]")
            url.click()
            key(app, "v")
            app.wait_for(lambda: url.get_property("value") == endpoint.split(" ", 1)[1], "the imported address")
            assert docs_curl(app) == copied
        app.screenshot("curl-import-pasted")

        # It is sent as any request.
        css(app, "[data-request-form] form button[type=submit]").click()
        app.wait_for(lambda: text_of(app, "[data-status-pill]") == "201", "the response", 20)
        assert (_Api.seen[-1]["method"], _Api.seen[-1]["path"]) == ("POST", "/pets")

        # An address that is no command pastes as text.
        key(app, "n")
        url = css(app, "[data-request-form] [data-url-field]")
        url.send_keys(base + "/curl")
        key(app, "a")
        key(app, "c")
        key(app, "n")
        url = css(app, "[data-request-form] [data-url-field]")
        url.click()
        key(app, "v")
        app.wait_for(lambda: url.get_property("value") == base + "/curl", "the pasted address")

        # The palette's dialog opens a browser's copy as a new tab and names what it left out.
        opened = len(tab_ids(app))
        open_palette(app)
        type_search(app, "import curl")
        wait_options(app, ["Import cURL…"], "the import entry")
        type_search(app, Keys.ENTER)
        field = css(app, "[data-dialog=import-curl] textarea")
        app.wait_for(lambda: app.driver.switch_to.active_element == field, "the command field's focus")
        field.send_keys("curl 'http://h.test/x'")
        button(app, "Import").click()
        assert first(app, "[data-import-curl-error]") is None
        gone(app, "[data-dialog=import-curl]")
        app.wait_for(lambda: len(tab_ids(app)) == opened + 1, "a new tab")

        open_palette(app)
        type_search(app, "import curl")
        type_search(app, Keys.ENTER)
        field = css(app, "[data-dialog=import-curl] textarea")
        field.send_keys("curl '%s/pets' \\" % base, Keys.ENTER, "  -H 'accept: application/json' \\", Keys.ENTER,
                        "  -H $'x-note: it\\'s' \\", Keys.ENTER, "  --data-raw $'{\"name\":\"Rex\"}' \\", Keys.ENTER,
                        "  --compressed --frobnicate")
        assert field.get_property("value").count("\\\n") == 4
        app.screenshot("curl-import-dialog")
        button(app, "Import").click()
        gone(app, "[data-dialog=import-curl]")
        toast_text(app, "--frobnicate is unknown and was ignored")
        notes = app.driver.execute_script(
            "return [...document.querySelectorAll('[data-sonner-toast]')].map(e => e.textContent).join('|')")
        assert "addresses" not in notes, notes
        app.wait_for(lambda: css(app, "[data-url-field]").get_property("value") == base + "/pets", "the dialog's request")
        assert docs_curl(app) == (
            "curl --globoff -X POST '%s/pets' \\\n  -H 'accept: application/json' \\\n  -H 'x-note: it'\\''s' \\\n"
            "  -H 'Content-Type: application/x-www-form-urlencoded' \\\n  --data-raw '{\"name\":\"Rex\"}'" % base)

        # A command that does not read stays in the dialog with the reason under it.
        open_palette(app)
        type_search(app, "import curl")
        type_search(app, Keys.ENTER)
        css(app, "[data-dialog=import-curl] textarea").send_keys("curl 'http://h.test/")
        button(app, "Import").click()
        error = css(app, "[data-import-curl-error]")
        assert error.text == "not a complete command: a single quote is never closed"
        app.screenshot("curl-import-error")
        assert first(app, "[data-dialog=import-curl]") is not None
    finally:
        server.shutdown()

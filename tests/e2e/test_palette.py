"""The command palette, the window shortcuts that involve it, and the run history page."""

import json
import re
import subprocess

from selenium.webdriver.common.action_chains import ActionChains
from selenium.webdriver.common.by import By
from selenium.webdriver.common.keys import Keys
from test_form import _Echo, history, pill, send_button, start_server
from test_interface import active_tab, css, first, gone, key, root_state, settle_storage, tab_ids, text_of
from test_providers import SpecServer, add_provider

PALETTE = "[data-palette]"
ROOT_GROUPS = ["Preferences", "Workspace", "Help"]


def options(app):
    """The texts of the palette's visible items, in screen order."""
    return app.driver.execute_script(
        "return [...document.querySelectorAll('[data-palette] [role=option]')].map(e => e.textContent.trim())")


def headings(app):
    return app.driver.execute_script(
        "return [...document.querySelectorAll('[data-palette] [data-command-group-heading]')]"
        ".filter(e => !e.closest('[hidden]')).map(e => e.textContent.trim())")


def framed(app, condition, what):
    """Waits for a condition that the widgets reach in animation frames, which Xvfb hands out only on demand."""
    return app.wait_for(lambda: app.frames(1) or condition(), what)


def open_palette(app):
    key(app, "k")
    framed(app, lambda: app.driver.execute_script(
        "return document.activeElement === document.querySelector('[data-palette] [data-palette-input]')"),
        "the search field's focus")
    return css(app, "[data-palette-input]")


def closed(app):
    framed(app, lambda: first(app, PALETTE) is None, "the palette to close")


def type_search(app, text):
    ActionChains(app.driver).send_keys(text).perform()


def wait_options(app, expected, what):
    app.wait_for(lambda: options(app) == expected, "%s: %r (shown: %r)" % (what, expected, options(app)))


def pick(app, text):
    """Clicks the palette item whose text is `text` (the click scrolls it into view)."""
    app.wait_for(lambda: next((o for o in app.driver.find_elements(By.CSS_SELECTOR, PALETTE + " [role=option]")
                               if o.get_attribute("textContent").strip() == text), None),
                 "palette item " + repr(text)).click()


def page(app):
    return app.driver.execute_script("const p = document.querySelector('[data-palette]'); return p && p.dataset.page")


def placeholder(app):
    return css(app, "[data-palette-input]").get_attribute("placeholder")


def enter_page(app, search, entry, name, hint):
    """Finds an entry by typing, picks it with Enter and checks the page it leads to starts with an empty field."""
    type_search(app, search)
    wait_options(app, [entry], "the entry " + repr(entry))
    type_search(app, Keys.ENTER)
    app.wait_for(lambda: page(app) == name, "the page " + name)
    assert placeholder(app) == hint
    assert css(app, "[data-palette-input]").get_property("value") == ""


def stored_theme(app):
    return json.loads(app.driver.execute_script("return localStorage.getItem('corvane-theme')"))


def test_palette_filters_pages_themes_and_its_keys(ctx):
    missing = ctx.path("no-such-folder")
    app = ctx.launch(env={"CORVANE_PICK_FOLDER": missing})
    css(app, "[data-view=empty]")
    assert first(app, PALETTE) is None
    open_palette(app)
    assert placeholder(app) == "Type a command or search…"
    wait_options(app, ["Change Color Theme…", "Switch to Light Theme", "Open Settings", "Open Settings (JSON)",
                       "Zoom In", "Zoom Out", "Reset Zoom", "Add OpenAPI URL…", "New Request", "Import cURL…",
                       "Open Folder…", "Show History", "Cookies", "About Corvane"],
                 "the root entries with no folder and no tab")
    assert headings(app) == ROOT_GROUPS
    labels = app.driver.execute_script("""
        const d = document.querySelector('[data-palette]');
        const name = (id) => document.getElementById(id)?.textContent;
        return [name(d.getAttribute('aria-labelledby')), name(d.getAttribute('aria-describedby')),
                d.getAttribute('role'), !!d.querySelector('button')];
    """)
    assert labels == ["Command Palette", "Run a command or switch the theme", "dialog", False], labels
    top = app.driver.execute_script("return document.querySelector('[data-palette]').getBoundingClientRect().top / innerHeight")
    assert 0 < top < 1 / 3, top
    app.screenshot("palette-dark-root")

    type_search(app, "zoom")
    wait_options(app, ["Zoom In", "Zoom Out", "Reset Zoom"], "the zoom entries")
    assert headings(app) == ["Preferences"]
    type_search(app, "q")
    css(app, "[data-palette-empty]")
    assert text_of(app, "[data-palette-empty]") == "No matching commands."
    assert options(app) == [] and headings(app) == []

    # Escape closes; the next opening starts over on the root page with an empty field.
    ActionChains(app.driver).send_keys(Keys.ESCAPE).perform()
    closed(app)
    assert open_palette(app).get_property("value") == ""
    assert len(options(app)) == 14
    key(app, "k")  # the same keys close it
    closed(app)
    key(app, "p", shift=True)
    framed(app, lambda: first(app, PALETTE), "the palette")

    # The theme page: every theme in list order with its swatches; Backspace leads back only from an empty field.
    enter_page(app, "color theme", "Change Color Theme…", "theme", "Select a color theme…")
    assert headings(app) == ["Color Theme"]
    wait_options(app, ["Light", "Dark", "GitHub Light", "GitHub Dark", "Gruvbox Light", "Gruvbox Dark",
                       "Solarized Light", "Solarized Dark", "Dracula", "Nord", "Catppuccin Mocha", "One Dark",
                       "Tokyo Night"], "the themes")
    marks = app.driver.execute_script("""
        return [...document.querySelectorAll('[data-palette] [role=option]')].map(o =>
          [o.dataset.themeId, o.querySelectorAll('[aria-hidden=true] > span').length, !!o.querySelector('[data-current-theme]')]);
    """)
    assert all(n == 3 for _, n, _ in marks), marks
    assert [t for t, _, current in marks if current] == ["dark"]
    app.screenshot("palette-dark-theme")
    type_search(app, "gruvbox")
    wait_options(app, ["Gruvbox Light", "Gruvbox Dark"], "the Gruvbox family")
    type_search(app, Keys.BACKSPACE)
    assert page(app) == "theme" and css(app, "[data-palette-input]").get_property("value") == "gruvbo"
    type_search(app, Keys.BACKSPACE * 6)
    app.wait_for(lambda: len(options(app)) == 13, "every theme again")
    type_search(app, Keys.BACKSPACE)
    app.wait_for(lambda: page(app) == "root", "the root page after Backspace in an empty field")
    assert placeholder(app) == "Type a command or search…"

    # A theme picked on the theme page is applied, closes the palette and survives a restart.
    pick(app, "Change Color Theme…")
    app.wait_for(lambda: page(app) == "theme", "the theme page")
    pick(app, "Nord")
    closed(app)
    assert (root_state(app)["theme"], root_state(app)["dark"]) == ("nord", True)
    settle_storage()
    app = ctx.restart(app)
    css(app, "[data-view=empty]")
    assert (root_state(app)["theme"], root_state(app)["dark"]) == ("nord", True)

    # On a dark family the toggle offers the Default light theme.
    open_palette(app)
    pick(app, "Switch to Light Theme")
    closed(app)
    assert (root_state(app)["theme"], root_state(app)["dark"]) == (None, False)
    assert stored_theme(app) == {"id": "light", "cssId": None, "dark": False}
    open_palette(app)
    app.wait_for(lambda: options(app)[:2] == ["Change Color Theme…", "Switch to Dark Theme"], "the dark toggle")
    app.screenshot("palette-light-root")
    pick(app, "Change Color Theme…")
    app.wait_for(lambda: page(app) == "theme", "the theme page")
    app.screenshot("palette-light-theme")
    ActionChains(app.driver).send_keys(Keys.ESCAPE).perform()
    closed(app)

    # With a tab: the View group; its entries work on the active tab.
    key(app, "n")
    css(app, "[data-request-form]")
    open_palette(app)
    app.wait_for(lambda: headings(app) == ["Preferences", "Workspace", "View", "Help"], "the View group")
    pick(app, "View: Editor")
    closed(app)
    css(app, "[data-view=editor] .monaco-editor", timeout=20)
    # The editor binds Ctrl+K for chords of its own; the palette keys still reach the window.
    css(app, "[data-view=editor] .view-lines").click()
    app.wait_for(lambda: app.driver.execute_script(
        "return !!document.activeElement.closest('[data-request-editor]')"), "the editor's focus")
    key(app, "k")
    css(app, PALETTE)

    # With the palette open the tab keys are held back, the zoom keys are not.
    key(app, "w")
    key(app, "n")
    key(app, "=")
    app.wait_for(lambda: root_state(app)["font"] == "14.3px", "zoom in with the palette open")
    key(app, "0")
    app.wait_for(lambda: root_state(app)["font"] == "13px", "zoom reset with the palette open")
    assert tab_ids(app) == ["r:n1"]
    assert first(app, PALETTE) is not None

    # Entries that open a dialog: the palette gives way to the settings dialog on the JSON tab; there the palette
    # keys still work while Ctrl+W stays held back and Ctrl+0 still resets the zoom.
    type_search(app, "settings json")
    wait_options(app, ["Open Settings (JSON)"], "the JSON settings entry")
    type_search(app, Keys.ENTER)
    closed(app)
    json_field = css(app, "textarea[aria-label='Preferences JSON']")
    assert json.loads(json_field.get_property("value"))["zoom"] == 100
    key(app, "=")
    app.wait_for(lambda: root_state(app)["font"] == "14.3px", "zoom in under the settings dialog")
    key(app, "w")
    key(app, "0")
    app.wait_for(lambda: root_state(app)["font"] == "13px", "zoom reset under the settings dialog")
    assert tab_ids(app) == ["r:n1"]
    key(app, "k")
    css(app, PALETTE)
    key(app, "k")
    closed(app)
    ActionChains(app.driver).send_keys(Keys.ESCAPE).perform()
    gone(app, "textarea[aria-label='Preferences JSON']")
    key(app, "w")
    css(app, "[data-view=empty]")

    # An action that fails keeps the palette open and says why.
    open_palette(app)
    pick(app, "Open Folder…")
    error = css(app, "[data-palette-error]")
    assert missing in error.text, error.text
    assert page(app) == "root" and first(app, PALETTE) is not None


def _send(app, url):
    field = css(app, "[data-url-field]")
    field.clear()
    field.send_keys(url)
    send_button(app).click()


def _choose_method(app, method):
    css(app, "[aria-labelledby=form-method-label]").click()
    app.wait_for(lambda: next((o for o in app.driver.find_elements(By.CSS_SELECTOR, "[role=option]")
                               if o.get_attribute("textContent").strip() == method), None), method).click()


def runs(app):
    return app.driver.execute_script("""
        return [...document.querySelectorAll('[data-palette] [role=option]')].map(o => ({
          method: o.querySelector('[data-run-url]').previousElementSibling.previousElementSibling.textContent.trim(),
          status: o.querySelector('[data-run-status]').textContent.trim(),
          url: o.querySelector('[data-run-url]').textContent.trim(),
          title: o.querySelector('[data-run-url]').title,
          age: o.querySelector('[data-run-age]').textContent.trim()}));
    """)


def test_history_lists_runs_newest_first_and_a_picked_run_is_sent_again(ctx):
    server = start_server()
    spec = SpecServer(ctx.path("www"))
    try:
        base = "http://127.0.0.1:%d" % server.server_address[1]
        app = ctx.launch()
        css(app, "[data-view=empty]")
        key(app, "n")
        css(app, "[data-request-form]")
        _send(app, base + "/health")
        assert pill(app) == "200"
        _choose_method(app, "POST")
        _send(app, base + "/users")
        app.wait_for(lambda: text_of(app, "[data-status-pill]") == "201", "201 from the POST")
        assert [(r["method"], r["url"], r["status"]) for r in history(app)] == [
            ("GET", base + "/health", 200), ("POST", base + "/users", 201)]

        open_palette(app)
        enter_page(app, "history", "Show History", "history", "Search recent runs…")
        app.wait_for(lambda: len(options(app)) == 2, "two runs")
        assert headings(app) == ["Recent Runs"]
        listed = runs(app)
        assert [(r["method"], r["status"], r["url"], r["title"]) for r in listed] == [
            ("POST", "201", base + "/users", base + "/users"), ("GET", "200", base + "/health", base + "/health")]
        assert all(re.fullmatch(r"\d+s", r["age"]) for r in listed), listed
        app.screenshot("palette-dark-history")

        type_search(app, "post users")
        app.wait_for(lambda: [r["url"] for r in runs(app)] == [base + "/users"], "only the POST")
        type_search(app, Keys.BACKSPACE * len("post users"))
        app.wait_for(lambda: len(options(app)) == 2, "both runs again")
        # A run recorded while the page is open shows at its next opening only.
        type_search(app, Keys.BACKSPACE)
        app.wait_for(lambda: page(app) == "root", "back on the root page")

        # Every tab closed, the GET run is picked: the empty state says what Ctrl+Enter sends, and it does.
        pick(app, "Close Tab")
        app.wait_for(lambda: _accept_question(app), "the question about the unsaved request")
        css(app, "[data-view=empty]")
        assert first(app, "[data-scratch-hint]") is None
        open_palette(app)
        pick(app, "Show History")
        app.wait_for(lambda: len(options(app)) == 2, "two runs")
        type_search(app, "health")
        app.wait_for(lambda: [r["url"] for r in runs(app)] == [base + "/health"], "the GET")
        type_search(app, Keys.ENTER)
        closed(app)
        css(app, "[data-view=empty] [data-scratch-hint]")
        hint = text_of(app, "[data-view=empty] [data-scratch-hint]")
        assert hint.split() == ["GET", base + "/health", "Ctrl+Enter", "to", "send"], hint
        seen = len(_Echo.seen)
        key(app, Keys.ENTER)
        app.wait_for(lambda: len(_Echo.seen) > seen, "the send of the picked run")
        assert (_Echo.seen[-1]["method"], _Echo.seen[-1]["path"]) == ("GET", "/health")
        assert pill(app) == "200"
        # The empty state says it already; the response panel does not repeat it.
        assert first(app, "[data-response-panel] [data-scratch-hint]") is None
        app.wait_for(lambda: len(history(app)) == 3, "the third run")
        assert history(app)[-1]["method"] == "GET" and history(app)[-1]["url"] == base + "/health"

        # A provider tab stands for no single request either: the response panel says what Ctrl+Enter sends.
        add_provider(app, spec.url)
        app.wait_for(lambda: (active_tab(app) or "").startswith("p:"), "the provider tab")
        css(app, "[data-response-panel] [data-scratch-hint]")
        assert text_of(app, "[data-response-panel] [data-scratch-hint]").split()[:2] == ["GET", base + "/health"]
        app.screenshot("palette-dark-scratch-hint-panel")
        key(app, Keys.ENTER)
        app.wait_for(lambda: len(history(app)) == 4, "the send from the provider tab")
        assert (_Echo.seen[-1]["method"], _Echo.seen[-1]["path"]) == ("GET", "/health")

        # The same page in a light theme.
        open_palette(app)
        pick(app, "Switch to Light Theme")
        closed(app)
        open_palette(app)
        pick(app, "Show History")
        app.wait_for(lambda: len(options(app)) == 4, "four runs")
        app.screenshot("palette-light-history")
    finally:
        server.shutdown()
        spec.stop()


def _accept_question(app):
    try:
        alert = app.driver.switch_to.alert
        assert alert.text.endswith("isn't saved. Close without saving?"), alert.text
        alert.accept()
        return True
    except AssertionError:
        raise
    except Exception:
        return False


def test_about_shows_the_version_and_the_libraries_it_runs_with(ctx):
    app = ctx.launch()
    css(app, "[data-view=empty]")
    open_palette(app)
    type_search(app, "about")
    wait_options(app, ["About Corvane"], "the About entry")
    assert headings(app) == ["Help"]
    pick(app, "About Corvane")
    closed(app)
    css(app, "[data-dialog=about] [data-about-libraries]")
    shown = app.driver.execute_script("""
        const d = document.querySelector('[data-dialog=about]');
        return [d.querySelector('[data-about-version]').textContent.trim(),
                [...d.querySelectorAll('[data-about-libraries] li')].map((e) => e.textContent.trim())];
    """)
    # The same lines as the command line prints.
    printed = subprocess.run([ctx.binary, "--version"], stdout=subprocess.PIPE, timeout=30,
                             check=True).stdout.decode().splitlines()
    assert ["corvane " + shown[0]] + shown[1] == printed, (shown, printed)
    assert [line.split()[0] for line in shown[1]] == ["libcurl", "WebKitGTK", "SQLite", "libfyaml"], shown
    app.screenshot("about-dialog")
    ActionChains(app.driver).send_keys(Keys.ESCAPE).perform()
    framed(app, lambda: first(app, "[data-dialog=about]") is None, "the dialog to close")

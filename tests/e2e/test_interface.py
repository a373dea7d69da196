"""The interface in the real program: first start, preferences across restarts, folders, tabs and saving."""

import json
import os
import re
import time

from selenium.webdriver.common.action_chains import ActionChains
from selenium.webdriver.common.by import By
from selenium.webdriver.common.keys import Keys

PETS = """# written by hand; the program's writer drops this comment
formatVersion: 1
name: Pets
requests:
  - name: List pets
    method: GET
    url: "{{baseUrl}}/pets"
    headers:
      Accept: application/json
  - name: Create pet
    method: POST
    url: "{{baseUrl}}/pets"
    body:
      contentType: application/json
      content: '{"name": "Rex"}'
environments:
  - name: local
    variables:
      baseUrl: http://localhost:8080
"""

EXISTING_DEFAULT = """formatVersion: 1
name: requests
requests:
  - name: Keep me
    method: DELETE
    url: https://example.com/keep
"""

NORD = '{"id":"nord","cssId":"nord","dark":true}'
LIGHT = '{"id":"light","cssId":null,"dark":false}'


# --- small helpers -------------------------------------------------------------------------------

def css(app, selector, timeout=10):
    return app.wait_for(lambda: first(app, selector), "element " + selector, timeout)


def first(app, selector):
    found = app.driver.find_elements(By.CSS_SELECTOR, selector)
    return found[0] if found else None


def gone(app, selector, timeout=10):
    app.wait_for(lambda: not app.driver.find_elements(By.CSS_SELECTOR, selector), selector + " to go away", timeout)


def button(app, text, timeout=10):
    """The visible button whose text (trimmed) is `text`."""
    def find():
        for b in app.driver.find_elements(By.CSS_SELECTOR, "button"):
            if b.is_displayed() and b.text.strip() == text:
                return b
        return None
    return app.wait_for(find, "button " + repr(text), timeout)


def key(app, k, shift=False):
    chain = ActionChains(app.driver).key_down(Keys.CONTROL)
    if shift:
        chain = chain.key_down(Keys.SHIFT)
    chain = chain.send_keys(k)
    if shift:
        chain = chain.key_up(Keys.SHIFT)
    chain.key_up(Keys.CONTROL).perform()


def text_of(app, selector):
    return app.driver.execute_script(
        "const e = document.querySelector(arguments[0]); return e && e.textContent.trim()", selector)


def tab_ids(app):
    return app.driver.execute_script(
        "return [...document.querySelectorAll('[data-tab-id]')].map(e => e.dataset.tabId)")


def active_tab(app):
    return app.driver.execute_script(
        "const t = document.querySelector('[data-tab-id][aria-selected=true]'); return t && t.dataset.tabId")


def root_state(app):
    return app.driver.execute_script("""
        const r = document.documentElement;
        return {theme: r.getAttribute('data-theme'), dark: r.classList.contains('dark'),
                font: getComputedStyle(r).fontSize, lang: r.lang, title: document.title};
    """)


def read_collection(app, path):
    return app.invoke("read_collection", {"path": path})


def toast_text(app, text, timeout=10):
    return app.wait_for(lambda: app.driver.execute_script(
        "return [...document.querySelectorAll('[data-sonner-toast]')].some(e => e.textContent.includes(arguments[0]))",
        text), "notice " + repr(text), timeout)


def pasted(app):
    """What the clipboard holds, read by pasting into a field of the page's own (the page may not read it)."""
    app.driver.execute_script(
        "const t = document.createElement('textarea'); t.id = 'paste-probe'; document.body.append(t); t.focus()")
    key(app, "v")
    text = app.wait_for(lambda: first(app, "#paste-probe").get_property("value"), "the pasted text")
    app.driver.execute_script("document.getElementById('paste-probe').remove()")
    return text


def seed_storage(app, theme=None, settings=None):
    app.driver.execute_script("""
        const [theme, settings] = arguments;
        if (theme !== null) localStorage.setItem('corvane-theme', theme);
        if (settings !== null) localStorage.setItem('corvane-settings', settings);
    """, theme, settings)


def settle_storage():
    # Web storage reaches the disk a moment after the write; a quit right after it can lose it.
    time.sleep(1.5)


def folder(ctx, name, files):
    path = ctx.path(name)
    os.makedirs(path, exist_ok=True)
    for fname, text in files.items():
        with open(os.path.join(path, fname), "w") as f:
            f.write(text)
    return path


# --- tests ---------------------------------------------------------------------------------------

def test_first_start_shows_the_empty_state_in_dark_at_13px(ctx):
    app = ctx.launch()
    css(app, "[data-view=empty]")
    state = root_state(app)
    assert state == {"theme": None, "dark": True, "font": "13px", "lang": "en", "title": "Corvane"}, state
    heading = app.driver.find_element(By.CSS_SELECTOR, "[data-view=empty] h1").text
    assert heading == "Point Corvane at an API"
    assert "localhost:8080/v3/api-docs" in app.driver.find_element(By.CSS_SELECTOR, "[data-view=empty] code").text
    icon = app.driver.execute_script("return document.querySelector('link[rel=icon]').getAttribute('href')")
    assert icon == "/corvane-icon.svg"
    # The folder picker has nothing to offer: no folder is opened and nothing is remembered.
    assert app.invoke("store.get", {"path": "settings.json", "key": "workspaceDir"}) is None
    app.screenshot("ui-dark-empty")


def test_stored_theme_and_dialog_zoom_survive_a_restart_before_the_first_frame(ctx):
    app = ctx.launch()
    css(app, "[data-view=empty]")
    seed_storage(app, theme=NORD)
    button_settings = css(app, "button[aria-label=Settings]")
    button_settings.click()
    css(app, "[data-zoom-value]")
    css(app, "button[aria-label='Zoom in']").click()
    css(app, "button[aria-label='Zoom in']").click()
    app.wait_for(lambda: first(app, "[data-zoom-value]").text == "120%", "zoom 120%")
    assert root_state(app)["font"] == "15.6px"
    stored = app.driver.execute_script("return localStorage.getItem('corvane-settings')")
    assert stored == '{"zoom":120,"specPollMs":10000,"vim":false}', stored
    settle_storage()

    app = ctx.restart(app)
    css(app, "[data-view=empty]")
    state = root_state(app)
    assert (state["theme"], state["dark"], state["font"]) == ("nord", True, "15.6px"), state
    # The start-up page alone, without the interface bundle, already applies both: run the page's first script
    # (a classic script ahead of every module and stylesheet) against a detached root element with this window's
    # storage. The content security policy forbids eval in the page, so the script's text runs as the driver's own.
    page = app.driver.execute_async_script("""
        const done = arguments[0];
        fetch('/index.html').then(r => r.text()).then(async html => {
          const doc = new DOMParser().parseFromString(html, 'text/html');
          const head = [...doc.head.children];
          const first = head.findIndex(e => e.tagName === 'SCRIPT');
          const firstAsset = head.findIndex(e => (e.tagName === 'SCRIPT' && e.type === 'module') || (e.tagName === 'LINK' && e.rel === 'stylesheet'));
          const src = first >= 0 ? head[first].getAttribute('src') : null;
          const text = src ? await (await fetch(src)).text() : null;
          done({classicFirst: first >= 0 && head[first].type !== 'module' && first < firstAsset, text});
        }).catch(e => done({error: String(e)}));
    """)
    assert page.get("classicFirst") and page.get("text"), page
    prepaint = app.driver.execute_script(
        "const r = document.createElement('html');\n"
        "(function (document, localStorage) {\n" + page["text"] + "\n})({documentElement: r}, localStorage);\n"
        "return {inlineFirst: true, theme: r.getAttribute('data-theme'), dark: r.classList.contains('dark'),"
        " font: r.style.fontSize};")
    assert prepaint == {"inlineFirst": True, "theme": "nord", "dark": True, "font": "15.6px"}, prepaint

    # A light theme clears both the attribute and the class on the next start.
    seed_storage(app, theme=LIGHT, settings='{"zoom":37}')
    settle_storage()
    app = ctx.restart(app)
    css(app, "[data-view=empty]")
    state = root_state(app)
    assert (state["theme"], state["dark"], state["font"]) == (None, False, "6.5px"), state


def test_open_a_folder_open_a_request_and_save_it_with_the_keyboard(ctx):
    work = folder(ctx, "work", {"pets.yaml": PETS, "notes.txt": "not a collection"})
    app = ctx.launch(env={"CORVANE_PICK_FOLDER": work})
    css(app, "[data-view=empty]")
    button(app, "Independent requests").click()
    button(app, "Open folder…").click()
    css(app, "[data-collection-path]").click()
    css(app, "[data-request-index='1']").click()
    app.wait_for(lambda: (active_tab(app) or "").startswith("r:c"), "the request tab")
    opened = active_tab(app)
    assert first(app, "[data-tab-id][aria-selected=true]").get_attribute("title") == "Create pet"
    assert text_of(app, "[data-segment=workspace]") == "work"
    assert text_of(app, "[data-segment=environment]") == "env: local"
    # Opening the same stored request again keeps one tab.
    css(app, "[data-request-index='1']").click()
    assert tab_ids(app) == [opened]

    before = open(os.path.join(work, "pets.yaml")).read()
    key(app, "s")
    toast_text(app, "Request saved")
    after = open(os.path.join(work, "pets.yaml")).read()
    assert after != before and "# written by hand" not in after
    doc = read_collection(app, os.path.join(work, "pets.yaml"))
    assert [r["name"] for r in doc["requests"]] == ["List pets", "Create pet"]
    assert doc["requests"][1]["body"] == {"contentType": "application/json", "content": '{"name": "Rex"}'}
    assert doc["environments"] == [{"name": "local", "variables": {"baseUrl": "http://localhost:8080"}}]
    # The folder is remembered for the next start.
    assert app.invoke("store.get", {"path": "settings.json", "key": "workspaceDir"}) == work
    app.screenshot("ui-dark-collection")


def test_a_new_request_saved_with_no_collection_goes_to_requests_yaml(ctx):
    fresh = folder(ctx, "fresh", {"pets.yaml": PETS})
    app = ctx.launch(env={"CORVANE_PICK_FOLDER": fresh})
    css(app, "[data-view=empty]")
    key(app, "n")
    app.wait_for(lambda: active_tab(app) == "r:n1", "the new request tab")
    assert first(app, "[data-unsaved-dot]") is not None
    key(app, "s")  # no folder yet: the picker supplies one, then the request is saved
    toast_text(app, "Request saved")
    created = read_collection(app, os.path.join(fresh, "requests.yaml"))
    assert created == {"formatVersion": 1, "name": "requests",
                       "requests": [{"name": "New request", "protocol": "http", "method": "GET", "url": ""}]}
    assert tab_ids(app) == ["r:n1"]
    gone(app, "[data-unsaved-dot]")
    button(app, "Independent requests").click()
    app.wait_for(lambda: len(app.driver.find_elements(By.CSS_SELECTOR, "[data-collection-path]")) == 2,
                 "requests.yaml listed")

    kept = folder(ctx, "kept", {"requests.yaml": EXISTING_DEFAULT})
    app = ctx.restart(app, env={"CORVANE_PICK_FOLDER": kept})
    css(app, "[data-view=empty]")
    # The last folder comes back at start; change it through the picker.
    button(app, "Independent requests").click()
    button(app, "Change folder…").click()
    app.wait_for(lambda: app.invoke("store.get", {"path": "settings.json", "key": "workspaceDir"}) == kept,
                 "the new folder")
    key(app, "n")
    key(app, "s")
    toast_text(app, "Request saved")
    doc = read_collection(app, os.path.join(kept, "requests.yaml"))
    assert [(r["method"], r["name"]) for r in doc["requests"]] == [("DELETE", "Keep me"), ("GET", "New request")]


def test_tabs_cycle_and_close_with_the_keys_and_the_sidebar_hides(ctx):
    app = ctx.launch()
    css(app, "[data-view=empty]")
    ActionChains(app.driver).move_to_element(css(app, "button[aria-label='New request']")).perform()
    app.wait_for(lambda: app.driver.execute_script(
        "return [...document.querySelectorAll('[data-tooltip-content]')].map(e => e.textContent.trim())")
        == ["New request (Ctrl+N)"], "the tooltip of the new-request button")
    for _ in range(3):
        key(app, "n")
    app.wait_for(lambda: tab_ids(app) == ["r:n1", "r:n2", "r:n3"], "three tabs")
    assert active_tab(app) == "r:n3"
    key(app, Keys.TAB)
    assert active_tab(app) == "r:n1"
    key(app, Keys.TAB, shift=True)
    assert active_tab(app) == "r:n3"
    key(app, "]", shift=True)
    assert active_tab(app) == "r:n1"
    key(app, "[", shift=True)
    assert active_tab(app) == "r:n3"
    key(app, "2")
    assert active_tab(app) == "r:n2"
    key(app, "9")  # no ninth tab: nothing happens
    assert active_tab(app) == "r:n2"

    # Blank URLs close without a question; the left neighbour takes over.
    key(app, "w")
    app.wait_for(lambda: tab_ids(app) == ["r:n1", "r:n3"], "tab 2 closed")
    assert active_tab(app) == "r:n1"
    key(app, "w")
    app.wait_for(lambda: tab_ids(app) == ["r:n3"], "tab 1 closed")
    assert active_tab(app) == "r:n3"

    # The settings dialog holds the tab keys back but not the zoom keys.
    css(app, "button[aria-label=Settings]").click()
    css(app, "[data-zoom-value]")
    key(app, "w")
    key(app, "=")
    app.wait_for(lambda: first(app, "[data-zoom-value]").text == "110%", "zoom in through the keys")
    assert tab_ids(app) == ["r:n3"]
    key(app, "0")
    app.wait_for(lambda: first(app, "[data-zoom-value]").text == "100%", "zoom reset")
    ActionChains(app.driver).send_keys(Keys.ESCAPE).perform()
    gone(app, "[data-zoom-value]")

    key(app, "w")
    css(app, "[data-view=empty]")

    assert first(app, "aside[aria-label=Sidebar]") is not None
    share = "return document.querySelector('[data-pane-id=main]').getBoundingClientRect().width / innerWidth"
    assert 0.7 < app.driver.execute_script(share) < 0.86
    key(app, "\\")
    gone(app, "aside[aria-label=Sidebar]")
    app.wait_for(lambda: app.driver.execute_script(share) > 0.99, "the main pane to take the whole width")
    key(app, "\\")
    css(app, "aside[aria-label=Sidebar]")
    app.wait_for(lambda: 0.7 < app.driver.execute_script(share) < 0.86, "the split to come back")


def test_screenshots_in_three_themes(ctx):
    work = folder(ctx, "shots", {"pets.yaml": PETS, "orders.yaml": "formatVersion: 1\nname: Store and orders\n"})
    app = ctx.launch(env={"CORVANE_PICK_FOLDER": work})
    for name, record in (("dark", None), ("light", LIGHT), ("nord", NORD)):
        app.driver.execute_script("localStorage.clear()")
        if record:
            seed_storage(app, theme=record)
        settle_storage()
        app = ctx.restart(app)
        css(app, "[data-view=empty]")
        app.screenshot("ui-%s-empty" % name)
        css(app, "button[aria-label=Settings]").click()
        css(app, "[data-zoom-value]")
        app.screenshot("ui-%s-settings" % name)
        button(app, "JSON").click()
        css(app, "textarea")
        app.screenshot("ui-%s-settings-json" % name)
        ActionChains(app.driver).send_keys(Keys.ESCAPE).perform()
        gone(app, "textarea")
        button(app, "Independent requests").click()
        if not first(app, "[data-collection-path]"):
            button(app, "Open folder…").click()
        css(app, "[data-collection-path]").click()
        css(app, "[data-request-index='0']").click()
        css(app, "[data-request-index='1']").click()
        key(app, "n")
        ActionChains(app.driver).move_to_element(css(app, "[data-tab-id='r:n1']")).perform()
        app.screenshot("ui-%s-collection" % name)


def test_settings_json_tab_applies_normalises_and_reports_errors(ctx):
    app = ctx.launch()
    css(app, "[data-view=empty]")
    css(app, "button[aria-label=Settings]").click()
    button(app, "JSON").click()
    area = css(app, "textarea")
    assert area.get_property("value") == '{\n  "zoom": 100,\n  "specPollMs": 10000,\n  "vim": false\n}'
    assert area.get_attribute("spellcheck") == "false"

    area.clear()
    area.send_keys('{"zoom": 400, "specPollMs": 100, "vim": "yes"')
    button(app, "Apply").click()
    error = css(app, "[data-json-error]")
    assert error.get_attribute("textContent").strip() != ""
    assert root_state(app)["font"] == "13px"
    button(app, "Revert").click()
    gone(app, "[data-json-error]")
    assert css(app, "textarea").get_property("value").startswith('{\n  "zoom": 100')

    area = css(app, "textarea")
    area.clear()
    area.send_keys('{"zoom": 400, "specPollMs": 100, "vim": "yes"}')
    button(app, "Apply").click()
    app.wait_for(lambda: root_state(app)["font"] == "32.5px", "zoom 250")
    app.screenshot("ui-dark-settings-json-zoom250")
    assert app.driver.execute_script("return localStorage.getItem('corvane-settings')") == \
        '{"zoom":250,"specPollMs":2000,"vim":false}'

    area = css(app, "textarea")
    area.clear()
    area.send_keys('["not", "a", "record"]')
    button(app, "Apply").click()
    app.wait_for(lambda: root_state(app)["font"] == "13px", "defaults again")
    assert first(app, "[data-json-error]") is None
    # Back on the first tab the interval presets show the applied value.
    button(app, "Settings").click()
    app.wait_for(lambda: app.driver.execute_script(
        "return document.querySelector('[aria-pressed=true][class*=bg-primary]')?.textContent.trim()") == "10s",
        "the 10s preset highlighted")

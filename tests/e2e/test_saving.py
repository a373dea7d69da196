"""Saving a request tab while its file changes from outside, or while another file is open."""

import os

from selenium.webdriver.common.keys import Keys
from test_form import open_request
from test_interface import PETS, active_tab, button, css, first, folder, gone, key, read_collection, toast_text

OTHER = """formatVersion: 1
name: Other
requests:
  - name: Elsewhere
    method: GET
    url: https://example.com/elsewhere
"""

INSERTED = "  - name: Outside\n    method: GET\n    url: https://example.com/outside\n"


def write(path, text):
    # As an editor or `git pull` does: a new file renamed over the old one.
    with open(path + ".tmp", "w") as f:
        f.write(text)
    os.replace(path + ".tmp", path)


def names(app, path):
    return [r["name"] for r in read_collection(app, path)["requests"]]


def listed(app):
    """The names of the requests in the sidebar, in order."""
    return app.driver.execute_script(
        "return [...document.querySelectorAll('[data-request-index] .truncate')].map(e => e.textContent.trim())")


def set_url(app, url):
    field = css(app, "[data-url-field]")
    field.send_keys(Keys.CONTROL, "a")
    field.send_keys(url)
    app.wait_for(lambda: field.get_property("value") == url, "the typed URL")


def save(app):
    key(app, "s")


def answer(app, dialog, choice):
    css(app, "[data-dialog=%s]" % dialog)
    css(app, "[data-dialog=%s] [data-choice=%s]" % (dialog, choice)).click()
    gone(app, "[data-dialog=%s]" % dialog)


def launch(ctx, name, files):
    work = folder(ctx, name, files)
    app = ctx.launch(env={"CORVANE_PICK_FOLDER": work})
    css(app, "[data-view=empty]")
    return app, work


def test_a_save_keeps_what_was_written_to_the_file_from_outside(ctx):
    app, work = launch(ctx, "outside", {"pets.yaml": PETS})
    pets = os.path.join(work, "pets.yaml")
    open_request(app, 0)
    write(pets, PETS.replace("environments:", INSERTED + "environments:"))
    set_url(app, "https://example.com/v2")
    save(app)
    toast_text(app, "Request saved")
    doc = read_collection(app, pets)
    assert [(r["name"], r["url"]) for r in doc["requests"]] == [
        ("List pets", "https://example.com/v2"),
        ("Create pet", "{{baseUrl}}/pets"),
        ("Outside", "https://example.com/outside"),
    ], doc
    # The sidebar follows the file without being asked.
    app.wait_for(lambda: listed(app) == ["List pets", "Create pet", "Outside"], "the sidebar to follow the file")
    write(pets, open(pets).read().replace("name: Outside", "name: Renamed outside"))
    app.wait_for(lambda: listed(app)[2:] == ["Renamed outside"], "the sidebar to follow an outside rename")
    write(pets, open(pets).read().replace("name: Renamed outside", "name: Outside"))
    app.wait_for(lambda: listed(app)[2:] == ["Outside"], "the sidebar to follow the file back")

    # Its own request changed from outside since: the save asks, and each answer does what it says.
    saved = open(pets).read()
    mine = "https://example.com/mine"
    for choice in ["cancel", "theirs", "overwrite"]:
        theirs = "https://example.com/theirs-" + choice
        write(pets, saved.replace("https://example.com/v2", theirs))
        set_url(app, mine)
        save(app)
        css(app, "[data-dialog=save-conflict]")
        if choice == "cancel":
            app.screenshot("save-conflict")
        answer(app, "save-conflict", choice)
        if choice == "overwrite":
            toast_text(app, "Request saved")
        in_tab = theirs if choice == "theirs" else mine
        app.wait_for(lambda: css(app, "[data-url-field]").get_property("value") == in_tab, "the tab's URL")
        doc = read_collection(app, pets)
        assert doc["requests"][0]["url"] == (mine if choice == "overwrite" else theirs), (choice, doc)
        assert names(app, pets) == ["List pets", "Create pet", "Outside"], choice


def test_a_tab_saves_its_own_request_after_one_is_inserted_above_it(ctx):
    app, work = launch(ctx, "identity", {"pets.yaml": PETS})
    pets = os.path.join(work, "pets.yaml")
    open_request(app, 1)
    tab = active_tab(app)
    set_url(app, "https://example.com/create-v2")
    write(pets, PETS.replace("requests:\n", "requests:\n" + INSERTED))
    css(app, "[data-collection-path='%s']" % pets).click()
    app.wait_for(lambda: listed(app)[:1] == ["Outside"], "the inserted request listed first")
    # The entry listed where it stood is another request: it opens in a tab of its own.
    first(app, "[data-request-index='1']").click()
    app.wait_for(lambda: active_tab(app) not in (None, tab), "a tab of List pets")
    first(app, "[data-tab-id='%s']" % tab).click()
    app.wait_for(lambda: active_tab(app) == tab, "the Create pet tab again")
    save(app)
    toast_text(app, "Request saved")
    doc = read_collection(app, pets)
    assert [(r["name"], r["url"]) for r in doc["requests"]] == [
        ("Outside", "https://example.com/outside"),
        ("List pets", "{{baseUrl}}/pets"),
        ("Create pet", "https://example.com/create-v2"),
    ], doc

    # Deleted from outside: the save asks where the request goes.
    write(pets, PETS.replace("requests:\n", "requests:\n" + INSERTED).split("  - name: Create pet")[0]
          + "environments:" + PETS.split("environments:")[1])
    set_url(app, "https://example.com/create-v3")
    save(app)
    css(app, "[data-dialog=save-missing]")
    app.screenshot("save-missing")
    answer(app, "save-missing", "insert")
    toast_text(app, "Request saved")
    assert names(app, pets) == ["Outside", "List pets", "Create pet"]
    assert read_collection(app, pets)["requests"][2]["url"] == "https://example.com/create-v3"


def test_a_tab_saves_into_the_file_it_came_from(ctx):
    app, work = launch(ctx, "files", {"pets.yaml": PETS, "other.yaml": OTHER})
    pets, other = os.path.join(work, "pets.yaml"), os.path.join(work, "other.yaml")
    button(app, "Independent requests").click()
    button(app, "Open folder…").click()
    css(app, "[data-collection-path='%s']" % pets).click()
    css(app, "[data-request-index='1']").click()
    set_url(app, "https://example.com/create-v2")
    css(app, "[data-collection-path='%s']" % other).click()
    app.wait_for(lambda: listed(app) == ["Elsewhere"], "other.yaml's requests")
    save(app)
    toast_text(app, "Request saved")
    assert open(other).read() == OTHER
    doc = read_collection(app, pets)
    assert [(r["name"], r["url"]) for r in doc["requests"]] == [
        ("List pets", "{{baseUrl}}/pets"),
        ("Create pet", "https://example.com/create-v2"),
    ], doc


def test_two_windows_on_one_folder_keep_each_others_saves(ctx):
    work = folder(ctx, "shared", {"pets.yaml": PETS})
    pets = os.path.join(work, "pets.yaml")
    windows = []
    for index in (0, 1):
        app = ctx.launch(env={"CORVANE_PICK_FOLDER": work})
        css(app, "[data-view=empty]")
        open_request(app, index)
        windows.append(app)
    for app, url in zip(windows, ["https://example.com/first", "https://example.com/second"]):
        set_url(app, url)
        save(app)
        toast_text(app, "Request saved")
    doc = read_collection(windows[0], pets)
    assert [(r["name"], r["url"]) for r in doc["requests"]] == [
        ("List pets", "https://example.com/first"),
        ("Create pet", "https://example.com/second"),
    ], doc

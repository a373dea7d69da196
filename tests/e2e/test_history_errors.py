"""The run history when its database cannot be read: the palette says why instead of passing for an empty
history; a damaged file is set aside for a fresh one, and a damaged search index is rebuilt from the runs."""

import os
import sqlite3

from selenium.webdriver.common.action_chains import ActionChains
from selenium.webdriver.common.keys import Keys
from test_interface import first, text_of
from test_palette import PALETTE, closed, enter_page, framed, open_palette, type_search

DB = "sqlite:corvane.db"
INSERT = ("INSERT INTO run_history (ts, name, method, url, status, duration_ms, body_snippet)"
          " VALUES ($1, 'n', 'GET', $2, 200, 1, $3)")


def record_runs(app):
    """300 runs in the window's database; the eighth names a zebrafish, the rest fill pages."""
    app.invoke("sql.load", {"db": DB})
    app.invoke("sql.execute", {"db": DB, "values": [], "query": """
        WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 299)
        INSERT INTO run_history (ts, name, method, url, status, duration_ms, body_snippet)
        SELECT i, 'n', 'GET', 'http://h/' || i, 200, 1, CASE WHEN i = 7 THEN 'zebrafish'
          ELSE 'sparrow ' || replace(hex(zeroblob(1000)), '00', 'ss') END FROM n"""})


def show_history(app):
    open_palette(app)
    enter_page(app, "history", "Show History", "history", "Search recent runs…")


def shown(app, selector):
    """The text of the palette's element, once it is there."""
    return framed(app, lambda: first(app, selector) is not None and text_of(app, selector), selector)


def escape(app):
    ActionChains(app.driver).send_keys(Keys.ESCAPE).perform()
    closed(app)


def test_an_empty_history_says_so_and_a_locked_database_says_why(ctx):
    app = ctx.launch()
    show_history(app)
    assert shown(app, "[data-palette-empty]") == "No runs yet."
    app.screenshot("history-empty")
    escape(app)

    # Another process holds the database: the error is shown, not an empty list.
    app.invoke("sql.load", {"db": DB})
    holder = sqlite3.connect(os.path.join(app.config_dir, "corvane.db"), isolation_level=None)
    try:
        holder.execute("BEGIN EXCLUSIVE")
        show_history(app)
        assert "database is locked" in shown(app, "[data-palette-error]")
        assert first(app, "[data-palette-empty]") is None
        app.screenshot("history-locked")
    finally:
        holder.close()
    escape(app)
    show_history(app)
    assert shown(app, "[data-palette-empty]") == "No runs yet."
    assert first(app, "[data-palette-error]") is None


def test_damaged_pages_are_shown_and_the_file_is_set_aside(ctx):
    app = ctx.launch()
    record_runs(app)
    home, config = app.home, app.config_dir
    app.quit()
    path = os.path.join(config, "corvane.db")
    page = 4096
    # The schema stays whole, so the database still loads; the runs' pages do not.
    with open(path, "r+b") as f:
        size = os.path.getsize(path)
        for at in range(24 * page, size - page, page):
            f.seek(at)
            f.write(b"\xa5" * page)
    with open(path, "rb") as f:
        damaged = f.read()

    app = ctx.launch(home=home)
    show_history(app)
    error = shown(app, "[data-palette-error]")
    assert "malformed" in error and "set aside" in error, error
    moved = [n for n in os.listdir(config) if n.startswith("corvane.db.corrupt-")]
    assert len(moved) == 1, os.listdir(config)
    with open(os.path.join(config, moved[0]), "rb") as f:
        assert f.read() == damaged, "the damaged file is kept byte for byte"
    app.screenshot("history-damaged")
    escape(app)

    # New runs go to the fresh database, which the history lists.
    app.invoke("sql.execute", {"db": DB, "query": INSERT, "values": [1, "http://h/new", "fresh"]})
    show_history(app)
    framed(app, lambda: app.driver.execute_script(
        "return [...document.querySelectorAll(arguments[0] + ' [data-run-url]')].map(e => e.textContent.trim())",
        PALETTE) == ["http://h/new"], "the run in the fresh database")


def test_a_damaged_search_index_is_rebuilt_and_the_search_finds(ctx):
    app = ctx.launch()
    record_runs(app)
    app.invoke("sql.execute", {"db": DB, "values": [], "query":
                               "UPDATE run_history_fts_data SET block = zeroblob(length(block)) WHERE id > 10"})
    show_history(app)
    type_search(app, "zebra")
    framed(app, lambda: app.driver.execute_script(
        "const p = document.querySelector(arguments[0]); return p && p.dataset.foundFor", PALETTE) == "zebra",
        "the answer from the whole history")
    urls = app.driver.execute_script(
        "return [...document.querySelectorAll(arguments[0] + ' [data-run-url]')].map(e => e.textContent.trim())",
        PALETTE)
    assert urls == ["http://h/7"], urls
    assert first(app, "[data-palette-error]") is None

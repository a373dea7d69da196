"""Settings file, web storage and the local database across restarts."""

import json
import os
import signal
import sqlite3

from corvane_e2e import CommandError
from procfs import zombie

MIGRATION_1 = ("CREATE TABLE IF NOT EXISTS run_history (\n"
               + "".join(" " * 21 + l + "\n" for l in [
                   "id INTEGER PRIMARY KEY AUTOINCREMENT,", "ts INTEGER NOT NULL,",
                   "name TEXT NOT NULL,", "method TEXT NOT NULL,", "url TEXT NOT NULL,",
                   "status INTEGER NOT NULL,", "duration_ms INTEGER NOT NULL,",
                   "body_snippet TEXT NOT NULL"])
               + " " * 19 + ");\n" + " " * 19 + "CREATE VIRTUAL TABLE IF NOT EXISTS run_history_fts\n"
               + " " * 21 + "USING fts5(name, url, body_snippet, content='run_history', content_rowid='id');")


def test_settings_file_survives_a_restart(ctx):
    app = ctx.launch()
    s = {"path": "settings.json"}
    assert app.invoke("store.load", dict(s, options={"autoSave": True})) == "settings.json"
    assert app.invoke("store.get", dict(s, key="workspaceDir")) is None
    providers = [{"id": "1f0c", "name": "Pets", "url": "https://example.test/openapi.yaml"}]
    app.invoke("store.set", dict(s, key="workspaceDir", value="/home/u/ws"))
    app.invoke("store.set", dict(s, key="apiProviders", value=providers))
    # Auto-save wrote the file at once, as JSON.
    with open(os.path.join(app.config_dir, "settings.json")) as f:
        assert json.load(f) == {"apiProviders": providers, "workspaceDir": "/home/u/ws"}

    app = ctx.restart(app)
    if app.driver.find_elements("id", "list"):
        # The minimal page loads nothing by itself; the real interface reads the last folder at start.
        assert app.invoke("store.get_store", s) is None, "nothing is loaded before the page asks"
    assert app.invoke("store.get", dict(s, key="workspaceDir")) == "/home/u/ws"
    assert app.invoke("store.get", dict(s, key="apiProviders")) == providers
    assert app.invoke("store.keys", s) == ["apiProviders", "workspaceDir"]
    assert app.invoke("store.length", s) == 2
    assert app.invoke("store.has", dict(s, key="workspaceDir")) is True
    assert app.invoke("store.entries", s)[1] == ["workspaceDir", "/home/u/ws"]
    assert app.invoke("store.delete", dict(s, key="workspaceDir")) is True
    assert app.invoke("store.delete", dict(s, key="workspaceDir")) is False
    assert app.invoke("store.values", s) == [providers]
    app.invoke("store.clear", s)
    with open(os.path.join(app.config_dir, "settings.json")) as f:
        assert json.load(f) == {}


def test_store_change_events_reach_the_page(ctx):
    app = ctx.launch()
    listener = app.invoke("event.listen", {"event": "store://change"})
    app.driver.execute_script("""
        window.__seen = [];
        window.addEventListener('corvane:event', (e) => window.__seen.push(e.detail));
    """)
    s = {"path": "settings.json"}
    app.invoke("store.set", dict(s, key="workspaceDir", value="/ws"))
    app.invoke("store.delete", dict(s, key="workspaceDir"))
    seen = app.wait_for(lambda: (lambda v: v if len(v) >= 2 else None)(
        app.driver.execute_script("return window.__seen")), "two change events")
    assert seen == [
        {"event": "store://change", "id": listener,
         "payload": {"path": "settings.json", "key": "workspaceDir", "value": "/ws", "exists": True}},
        {"event": "store://change", "id": listener,
         "payload": {"path": "settings.json", "key": "workspaceDir", "value": None, "exists": False}},
    ]
    assert app.invoke("event.unlisten", {"event": "store://change", "eventId": listener}) is True
    app.invoke("store.set", dict(s, key="x", value=1))
    app.frames(4)
    assert len(app.driver.execute_script("return window.__seen")) == 2


def test_store_refuses_bad_files_and_paths(ctx):
    home = ctx.new_home()
    config = os.path.join(home, "config", "dev.corvane.app")
    os.makedirs(config)
    broken = '{"workspaceDir": "/ws", '
    with open(os.path.join(config, "settings.json"), "w") as f:
        f.write(broken)
    app = ctx.launch(home=home)
    for path in ["../escape.json", "/etc/passwd", "a/b.json", ""]:
        try:
            app.invoke("store.set", {"path": path, "key": "k", "value": 1})
            raise AssertionError("accepted store path %r" % path)
        except CommandError as e:
            assert "invalid store path" in str(e)
    try:
        app.invoke("store.set", {"path": "settings.json", "key": "k", "value": 1})
        raise AssertionError("a broken settings file was loaded")
    except CommandError as e:
        assert str(e).startswith("cannot load settings.json: ")
    with open(os.path.join(config, "settings.json")) as f:
        assert f.read() == broken, "the unreadable file is left as it was"
    assert not os.path.exists(os.path.join(home, "config", "escape.json"))


def test_web_storage_survives_a_restart(ctx):
    app = ctx.launch()
    app.driver.execute_script("localStorage.setItem('corvane-settings', '{\"zoom\":120}')")
    app = ctx.restart(app)
    assert app.driver.execute_script("return localStorage.getItem('corvane-settings')") == '{"zoom":120}'
    assert os.path.isdir(app.data_dir)

    # A session that ends the program (SIGTERM) right after a change loses nothing either.
    # A key the interface does not own: its theme store rewrites "corvane-theme" itself.
    app.driver.execute_script("localStorage.setItem('e2e-probe', 'written before SIGTERM')")
    [pid] = app.program_pids()
    os.kill(pid, signal.SIGTERM)
    app.wait_for(lambda: zombie(pid), "the program to end")
    app.quit()
    app = ctx.launch(home=app.home)
    assert app.driver.execute_script("return localStorage.getItem('e2e-probe')") == "written before SIGTERM"


def test_first_load_creates_and_migrates_the_database(ctx):
    app = ctx.launch()
    db = {"db": "sqlite:corvane.db"}
    assert app.invoke("sql.load", db) == "sqlite:corvane.db"
    path = os.path.join(app.config_dir, "corvane.db")
    with sqlite3.connect(path) as c:
        names = {r[0] for r in c.execute("SELECT name FROM sqlite_master WHERE type = 'table'")}
        assert {"run_history", "run_history_fts", "spec_cache"} <= names, names
        records = c.execute("SELECT version, description, success, checksum FROM _corvane_migrations"
                            " ORDER BY version").fetchall()
    assert [(v, d, s) for v, d, s, _ in records] == [(1, "create run history", 1),
                                                     (2, "create spec cache", 1),
                                                     (3, "search run history", 1),
                                                     (4, "index run history by time", 1),
                                                     (5, "create cookie jars", 1)]
    import hashlib
    assert records[0][3] == hashlib.sha256(MIGRATION_1.encode()).digest()

    # Statements bind $n by number, not by order of appearance; values are never spliced in.
    r = app.invoke("sql.execute", dict(db, query=(
        "INSERT INTO run_history (ts, name, method, url, status, duration_ms, body_snippet)"
        " VALUES ($2, $1, 'GET', $3, 200, 12, $4)"),
        values=["it's a name", 1700000000000, "https://x.test/a", "body ' OR 1=1 --"]))
    assert r == {"rowsAffected": 1, "lastInsertId": 1}, r
    rows = app.invoke("sql.select", dict(db, query="SELECT name, ts, body_snippet FROM run_history WHERE id = $1",
                                         values=[1]))
    assert rows == [{"name": "it's a name", "ts": 1700000000000, "body_snippet": "body ' OR 1=1 --"}]
    # FTS5 is there.
    app.invoke("sql.execute", dict(db, query="INSERT INTO run_history_fts(run_history_fts) VALUES('rebuild')"))
    hits = app.invoke("sql.select", dict(db, query="SELECT rowid FROM run_history_fts WHERE run_history_fts MATCH $1",
                                         values=["name"]))
    assert hits == [{"rowid": 1}]
    try:
        app.invoke("sql.select", dict(db, query="SELECT $2", values=[1]))
        raise AssertionError("a missing value was accepted")
    except CommandError as e:
        assert "$2" in str(e)
    app.invoke("sql.execute", dict(db, query=(
        "INSERT INTO spec_cache (provider_id, url, fetched_at, document) VALUES ($1, $2, $3, $4)"),
        values=["p1", "https://x.test/openapi.json", 1, "{}"]))
    assert app.invoke("sql.close", db) is True

    # A second start applies nothing: the records are untouched and the rows remain.
    with sqlite3.connect(path) as c:
        before = c.execute("SELECT * FROM _corvane_migrations ORDER BY version").fetchall()
    app = ctx.restart(app)
    app.invoke("sql.load", db)
    assert app.invoke("sql.select", dict(db, query="SELECT count(*) AS n FROM spec_cache")) == [{"n": 1}]
    with sqlite3.connect(path) as c:
        assert c.execute("SELECT * FROM _corvane_migrations ORDER BY version").fetchall() == before


def test_changed_migration_record_is_refused(ctx):
    app = ctx.launch()
    db = {"db": "sqlite:corvane.db"}
    app.invoke("sql.load", db)
    app.invoke("sql.close", db)
    path = os.path.join(app.config_dir, "corvane.db")
    with sqlite3.connect(path) as c:
        c.execute("UPDATE _corvane_migrations SET checksum = X'00' WHERE version = 1")
    try:
        app.invoke("sql.load", db)
        raise AssertionError("a database with a changed migration was opened")
    except CommandError as e:
        assert "migration 1 (create run history)" in str(e) and "checksum" in str(e), str(e)
    try:
        app.invoke("sql.select", dict(db, query="SELECT 1"))
        raise AssertionError("the refused database is usable")
    except CommandError as e:
        assert "not loaded" in str(e)

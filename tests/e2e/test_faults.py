"""Faults the program recovers from by itself: an unreadable database, a settings file that is not an object,
and a web process that crashes."""

import json
import os
import signal

from corvane_e2e import CommandError, screen_png
from procfs import descendants, name as process_name
from test_interface import css, text_of
from test_providers import SPEC


def notice(app, part, timeout=20):
    """The text of the notice that contains `part`."""
    # Found once it has slid fully into the window.
    return app.wait_for(lambda: app.driver.execute_script(
        "const t = [...document.querySelectorAll('[data-sonner-toast]')].find(e => e.textContent.includes(arguments[0]));"
        "return t && t.getBoundingClientRect().bottom <= innerHeight && t.getAnimations().length === 0"
        " ? t.textContent : null", part), "a notice with " + repr(part), timeout)


def seeded_home(ctx, files):
    home = ctx.new_home()
    config = os.path.join(home, "config", "dev.corvane.app")
    os.makedirs(config)
    for name, data in files.items():
        with open(os.path.join(config, name), "wb") as f:
            f.write(data)
    return home, config


def cache_query(app, query):
    """The rows of a query of the page's database, or None until the page has loaded it."""
    try:
        return app.invoke("sql.select", {"db": "sqlite:corvane.db", "query": query, "values": []})
    except CommandError as e:
        if e.kind == "not_found":
            return None
        raise


def test_an_unreadable_database_is_kept_aside_and_a_fresh_one_started(ctx):
    spec = ctx.path("pets.json")
    with open(spec, "w") as f:
        json.dump(SPEC, f)
    junk = b"this was never a database\n" * 200
    settings = {"apiProviders": [{"id": "p1", "name": "Pets", "url": spec}]}
    home, config = seeded_home(ctx, {"corvane.db": junk, "settings.json": json.dumps(settings).encode()})
    app = ctx.launch(home=home)
    # The provider's fetch writes its cache row, which loads the database.
    text = notice(app, "could not be read")
    moved = [n for n in os.listdir(config) if n.startswith("corvane.db.corrupt-")]
    assert len(moved) == 1, os.listdir(config)
    assert os.path.join(config, moved[0]) in text, text
    with open(os.path.join(config, moved[0]), "rb") as f:
        assert f.read() == junk, "the old file is kept byte for byte"
    app.screenshot("faults-database-recovered")
    rows = app.wait_for(lambda: cache_query(app, "SELECT provider_id FROM spec_cache"), "the cache row")
    assert rows == [{"provider_id": "p1"}]
    # The next start finds a sound database: nothing moves, no notice.
    app = ctx.restart(app)
    css(app, "[data-provider]")
    app.wait_for(lambda: cache_query(app, "SELECT count(*) AS n FROM spec_cache") == [{"n": 1}],
                 "the cache row after the restart")
    assert [n for n in os.listdir(config) if n.startswith("corvane.db.corrupt-")] == moved
    assert app.driver.execute_script("return document.querySelectorAll('[data-sonner-toast]').length") == 0


def test_a_settings_file_that_is_not_an_object_leaves_defaults_and_the_file_alone(ctx):
    original = b'["not", "an object"]\n'
    home, config = seeded_home(ctx, {"settings.json": original})
    app = ctx.launch(home=home)
    text = notice(app, "settings.json")
    assert "expected a JSON object" in text and "left as it is" in text, text
    app.screenshot("faults-settings-unreadable")
    # The program keeps working on defaults; nothing it does rewrites the file.
    css(app, "[data-view=empty]")
    assert app.invoke("list_collections", {"dir": ctx.path()}) == []
    with open(os.path.join(config, "settings.json"), "rb") as f:
        assert f.read() == original


def test_a_crashed_web_process_reloads_the_page_and_says_so(ctx):
    app = ctx.launch()
    css(app, "[data-view=empty]")
    assert _notice_pixels() < 50, "no notice is shown before the crash"
    [program] = app.program_pids()
    web = [p for p in descendants(program) if process_name(p) == "WebKitWebProces"]
    assert len(web) == 1, [(p, process_name(p)) for p in descendants(program)]
    os.kill(web[0], signal.SIGKILL)
    # WebDriver ends its session with the crashed page, so the reloaded page is checked on the screen:
    # the notice is the only light area in the dark window.
    app.wait_for(lambda: "the page stopped (crash); reloading it" in app.log_tail(), "the program's reload")
    app.wait_for(lambda: _notice_pixels() > 5000, "the reload notice on the screen", 30)
    screen_png(os.path.join(ctx.artifacts, "faults-page-reloaded.png"))
    assert program in app.program_pids(), "the program itself kept running"
    app.kill()


def _notice_pixels():
    """How many pixels of the screen have the warning notice's pale yellow background."""
    import gi
    gi.require_version("Gdk", "3.0")
    from gi.repository import Gdk
    root = Gdk.get_default_root_window()
    shot = Gdk.pixbuf_get_from_window(root, 0, 0, root.get_width(), root.get_height())
    data, stride, channels = shot.get_pixels(), shot.get_rowstride(), shot.get_n_channels()
    count = 0
    for y in range(0, shot.get_height(), 2):
        row = y * stride
        for x in range(0, shot.get_width() * channels, channels * 2):
            r, g, b = data[row + x], data[row + x + 1], data[row + x + 2]
            if r > 245 and g > 240 and 215 < b < 245:
                count += 1
    return count



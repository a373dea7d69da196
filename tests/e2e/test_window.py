"""The window, its page and start-up."""

import os
import subprocess
import time

from corvane_e2e import png_size, screen_png


def test_window_paints_at_960_by_720(ctx):
    app = ctx.launch()
    size = app.driver.execute_script("return [innerWidth, innerHeight, devicePixelRatio]")
    assert size[:2] == [960, 720], size
    shot = app.screenshot("window")
    assert png_size(shot) == (960 * size[2], 720 * size[2])
    # The page is served from the app's own origin and calls the core through the bridge.
    assert app.driver.current_url == "app://localhost/index.html"
    assert app.driver.title == "Corvane"
    screen = os.path.join(ctx.artifacts, "screen.png")
    screen_png(screen)


def test_start_up_does_not_touch_the_database(ctx):
    app = ctx.launch()
    assert not os.path.exists(os.path.join(app.config_dir, "corvane.db"))


def test_no_display_exits_with_101(ctx):
    env = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY")}
    env.update({"XDG_CONFIG_HOME": ctx.path("c"), "XDG_DATA_HOME": ctx.path("d"),
                "XDG_CACHE_HOME": ctx.path("k")})
    r = subprocess.run([ctx.binary], env=env, capture_output=True, text=True, timeout=30)
    assert r.returncode == 101, (r.returncode, r.stderr)
    assert "error while running the application: cannot open display" in r.stderr, r.stderr


def test_minimal_page_lists_collections_through_the_bridge(ctx):
    # Until the interface is embedded, the program's own page calls list_collections.
    folder = ctx.path("ws")
    os.makedirs(folder)
    with open(os.path.join(folder, "a.yaml"), "w") as f:
        f.write("formatVersion: 1\nname: Alpha\n")
    app = ctx.launch()
    d = app.driver
    if not d.find_elements("id", "list"):
        return  # the real interface is embedded; its own tests cover its views
    d.find_element("id", "dir").send_keys(folder)
    d.find_element("id", "list").click()
    app.wait_for(lambda: "Alpha" in d.find_element("id", "out").text, "the listing")


def test_closing_the_window_asks_while_a_tab_holds_unsaved_work(ctx):
    from procfs import zombie
    from test_interface import css, key, tab_ids
    from xwindow import close_windows_of

    # Nothing unsaved: the window closes at once and the program ends.
    app = ctx.launch()
    [pid] = app.program_pids()
    assert close_windows_of(pid) >= 1
    app.wait_for(lambda: zombie(pid), "the program to end", 15)

    app = ctx.launch()
    [pid] = app.program_pids()
    key(app, "n")
    css(app, "[data-url-field]").send_keys("https://api.example.com/pets")
    for answer in ("dismiss", "accept"):
        close_windows_of(pid)
        alert = app.wait_for(lambda: _prompt(app), "the question before closing")
        assert alert.text == "One tab holds work that isn't saved. Quit without saving?"
        getattr(alert, answer)()
        if answer == "dismiss":
            app.frames(2)
            assert not zombie(pid) and len(tab_ids(app)) == 1
    app.wait_for(lambda: zombie(pid), "the program to end", 15)


def _prompt(app):
    from selenium.common.exceptions import NoAlertPresentException
    try:
        return app.driver.switch_to.alert
    except NoAlertPresentException:
        return None


test_closing_the_window_asks_while_a_tab_holds_unsaved_work.timeout = 90


def test_a_question_of_the_page_is_the_programs_own_dialog(ctx):
    """Without automation the user answers the page's questions in a dialog of the program, titled as its
    window: closing it keeps the work, and its OK quits."""
    from xwindow import Input, close_window, shown_windows

    home = ctx.new_home()
    env = dict(os.environ, HOME=home, XDG_CONFIG_HOME=os.path.join(home, "c"),
               XDG_DATA_HOME=os.path.join(home, "d"), XDG_CACHE_HOME=os.path.join(home, "k"))
    program = subprocess.Popen([ctx.binary], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    keys = Input()
    try:
        _until(lambda: len(shown_windows(program.pid)) == 1, "the window")
        time.sleep(3)  # the page loads
        keys.press("n", "Control_L")
        time.sleep(1)
        keys.click(600, 190)  # the URL field of the new request
        time.sleep(0.3)
        keys.type("example")
        time.sleep(0.5)
        [(window, title)] = shown_windows(program.pid)
        assert title == "Corvane"

        close_window(window)
        _until(lambda: len(shown_windows(program.pid)) == 2, "the question before closing")
        screen_png(os.path.join(ctx.artifacts, "quit-question.png"))
        [question] = [w for w in shown_windows(program.pid) if w[0] != window]
        assert question[1] == "Corvane", question
        close_window(question[0])  # dismissed: the work stays
        _until(lambda: len(shown_windows(program.pid)) == 1, "the question to go")
        time.sleep(1.5)
        assert program.poll() is None

        close_window(window)
        _until(lambda: len(shown_windows(program.pid)) == 2, "the question again")
        keys.press("o", "Alt_L")  # _OK
        program.wait(timeout=15)
        assert program.returncode == 0, program.returncode
    finally:
        keys.close()
        if program.poll() is None:
            program.kill()
            program.wait()


def _until(condition, what, timeout=15):
    deadline = time.time() + timeout
    while not condition():
        if time.time() > deadline:
            raise AssertionError("timed out waiting for " + what)
        time.sleep(0.1)


test_a_question_of_the_page_is_the_programs_own_dialog.timeout = 60

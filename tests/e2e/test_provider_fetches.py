"""A provider whose server never answers, in the real program: its ticks never pile up calls, and removing it
gives back the thread and the descriptors its fetch held."""

import json
import os
import time

from load_support import CountingSpecServer
from procfs import socket_count, thread_and_fd_counts
from selenium.webdriver.common.by import By
from silent_server import SilentServer
from test_interface import button, css, first, gone, seed_storage, settle_storage
from test_provider_edits import menu_item, open_menu
from test_providers import url_focused

POLL_MS = 2000


def counts(pid):
    # Sockets rather than all descriptors: the web view opens files of its own (its memory monitor) some time
    # after start.
    return thread_and_fd_counts(pid)[0], socket_count(pid)


def remove_provider(app, name):
    open_menu(app, name)
    menu_item(app, "Remove").click()
    css(app, "[data-dialog=remove-provider]")
    app.wait_for(lambda: next((b for b in app.driver.find_elements(By.CSS_SELECTOR, "[data-dialog=remove-provider] button")
                               if b.text.strip() == "Remove"), None), "the Remove button").click()
    gone(app, "[data-provider]")


def settled_counts(app, pid):
    """The counts once three samples in a row agree: commands get short-lived threads of their own."""
    def steady():
        seen = [counts(pid)]
        for _ in range(2):
            time.sleep(0.5)
            seen.append(counts(pid))
        return seen[0] if seen.count(seen[0]) == 3 else None

    return app.wait_for(steady, "the program to settle")


def test_a_hung_provider_holds_one_call_and_gives_back_its_thread_and_descriptors_when_removed(ctx):
    # A provider that answers is there at start and is removed first, so that what any provider opens for good
    # (the database, the settings file) is in the count before the hung one comes.
    answering = CountingSpecServer()
    try:
        home = ctx.new_home()
        config = os.path.join(home, "config", "dev.corvane.app")
        os.makedirs(config)
        with open(os.path.join(config, "settings.json"), "w") as f:
            json.dump({"apiProviders": [{"id": "a1", "name": "answering", "url": answering.url}]}, f)
        app = ctx.launch(home=home)
        seed_storage(app, settings=json.dumps({"zoom": 100, "specPollMs": POLL_MS, "vim": False}))
        settle_storage()
        app = ctx.restart(app)
        [pid] = app.program_pids()
        app.wait_for(lambda: answering.hits() >= 1, "the answering provider's fetch")
        css(app, "[data-provider]")
        remove_provider(app, "answering")
        css(app, "[data-view=empty]")
        app.frames(2)
    finally:
        answering.stop()
    before = settled_counts(app, pid)

    server = SilentServer()
    try:
        # After the menu's context click, WebDriver types ":" as ";" here: the address is set by the page.
        button(app, "Add an OpenAPI URL").click()
        url_focused(app)
        app.driver.execute_script("""
            const field = document.querySelector('input[name=url]');
            field.value = arguments[0];
            field.dispatchEvent(new Event('input', {bubbles: true}));""", server.url)
        first(app, "input[name=name]").send_keys("hung")
        button(app, "Add provider").click()
        gone(app, "[data-dialog=add-provider]")
        app.wait_for(lambda: server.open == 1, "the fetch to reach the server")
        held = settled_counts(app, pid)
        assert held[0] > before[0] and held[1] > before[1], (before, held)
        # Several ticks later the one call is still the only one.
        time.sleep(3 * POLL_MS / 1000)
        assert server.accepted == 1, server.accepted
        # (Never more than held: a thread of the toolkit's own that idles out may end meanwhile.)
        later = settled_counts(app, pid)
        assert later[0] <= held[0] and later[1] <= held[1], (held, later)

        remove_provider(app, "hung")
        app.wait_for(lambda: server.open == 0, "the connection to close")
        last = []
        try:
            app.wait_for(lambda: last.append(counts(pid)) or (last[-1][0] <= before[0] and last[-1][1] <= before[1]),
                         "threads and descriptors back")
        except AssertionError as e:
            raise AssertionError("%s: before %s, last seen %s" % (e, before, last[-1])) from None
        assert server.accepted == 1
    finally:
        server.close()


test_a_hung_provider_holds_one_call_and_gives_back_its_thread_and_descriptors_when_removed.timeout = 120

"""A provider whose server never answers, in the real program: its ticks never pile up calls, and removing it
gives back the thread and the descriptors its fetch held."""

import json
import time

from corvane_e2e import Skip
from procfs import thread_and_fd_counts as counts
from selenium.webdriver.common.by import By
from silent_server import SilentServer
from test_interface import css, gone, seed_storage, settle_storage
from test_provider_edits import menu_item, open_menu
from test_providers import add_provider

POLL_MS = 2000


def test_a_hung_provider_holds_one_call_and_gives_back_its_thread_and_descriptors_when_removed(ctx):
    app = ctx.launch()
    r = app.call("cancel_call", {"callId": "none"})
    if not r["ok"] and "cancel_call" in (r["text"] or ""):
        raise Skip("this core cannot cancel a call")
    seed_storage(app, settings=json.dumps({"zoom": 100, "specPollMs": POLL_MS, "vim": False}))
    settle_storage()
    app = ctx.restart(app)
    [pid] = app.program_pids()
    css(app, "[data-view=empty]")
    app.frames(2)
    before = app.wait_for(lambda: (lambda a, b: a if a == b else None)(counts(pid), (time.sleep(0.5), counts(pid))[1]),
                          "the program to settle")

    server = SilentServer()
    try:
        add_provider(app, server.url, "hung")
        gone(app, "[data-dialog=add-provider]")
        app.wait_for(lambda: server.open == 1, "the fetch to reach the server")
        held = counts(pid)
        assert held[0] > before[0] and held[1] > before[1], (before, held)
        # Several ticks later the one call is still the only one.
        time.sleep(3 * POLL_MS / 1000)
        assert server.accepted == 1, server.accepted
        assert counts(pid) == held, (held, counts(pid))

        open_menu(app, "hung")
        menu_item(app, "Remove").click()
        css(app, "[data-dialog=remove-provider]")
        app.wait_for(lambda: next((b for b in app.driver.find_elements(By.CSS_SELECTOR, "[data-dialog=remove-provider] button")
                                   if b.text.strip() == "Remove"), None), "the Remove button").click()
        gone(app, "[data-provider]")
        app.wait_for(lambda: server.open == 0, "the connection to close")
        app.wait_for(lambda: counts(pid) == before, "threads and descriptors back at %s (now %s)" % (before, counts(pid)))
        assert server.accepted == 1
    finally:
        server.close()

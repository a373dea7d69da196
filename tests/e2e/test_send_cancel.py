"""Cancelling a send to a server that never answers, in the real program: the panel says so, nothing reaches
the history, and the call gives back its thread and its socket."""

from load_support import settled_figures
from procfs import process_figures
from selenium.webdriver.common.keys import Keys
from test_form import history, open_request, send_button
from silent_server import SilentServer
from test_interface import PETS, css, first, folder, text_of


def test_a_hung_send_is_cancelled_by_button_and_by_escape(ctx):
    silent = SilentServer()
    try:
        work = folder(ctx, "work", {"pets.yaml": PETS.replace("http://localhost:8080",
                                                              "http://127.0.0.1:%d" % silent.port)})
        app = ctx.launch(env={"CORVANE_PICK_FOLDER": work})
        css(app, "[data-view=empty]")
        open_request(app, 0)
        [pid] = app.program_pids()
        app.frames(2)
        before = process_figures(pid)

        for n, how in enumerate(["button", "escape"], start=1):
            send_button(app).click()
            app.wait_for(lambda: silent.accepted == n, "send %d to reach the server" % n)
            held = process_figures(pid)
            assert held["threads"] > before["threads"], (before, held)
            if how == "button":
                css(app, "[data-cancel-send]")
                app.screenshot("send-in-flight")
                css(app, "[data-cancel-send]").click()
            else:
                css(app, "[data-response-panel]").click()
                app.driver.switch_to.active_element.send_keys(Keys.ESCAPE)
            app.wait_for(lambda: text_of(app, "[data-response-cancelled]") == "Request cancelled",
                         "the panel to say the send was cancelled (%s)" % how, timeout=5)
            assert first(app, "[data-response-error]") is None
            assert text_of(app, "[data-segment=run]") == "cancelled"
            app.wait_for(lambda: send_button(app).text == "Send", "Send to come back")
            if how == "button":
                app.screenshot("send-cancelled")
            # The call's thread and socket are given back.
            settled_figures(app, pid, before, slack=0, timeout=20, counted=("threads", "sockets"))

        assert history(app) == []
    finally:
        silent.close()


test_a_hung_send_is_cancelled_by_button_and_by_escape.timeout = 120


def test_try_it_in_the_docs_can_be_cancelled(ctx):
    from test_docs import _Api, in_view, pets_spec, start_api
    from test_providers import add_provider, provider_state

    silent = SilentServer()
    server, base = start_api()
    try:
        hung = "http://127.0.0.1:%d" % silent.port
        _Api.spec = pets_spec(hung)
        app = ctx.launch()
        add_provider(app, base + "/openapi.json", "Pet store")
        provider_state(app, "online")
        section = "[data-endpoint-section='POST %s/pets']" % hung
        in_view(app, section + " [data-try-it]").click()
        app.wait_for(lambda: silent.accepted == 1, "Try it to reach the server")
        in_view(app, section + " [data-cancel-send]").click()
        app.wait_for(lambda: text_of(app, "[data-response-cancelled]") == "Request cancelled",
                     "the panel to say the send was cancelled", timeout=5)
        app.wait_for(lambda: first(app, section + " [data-try-it]"), "Try it to come back")
        assert history(app) == []
    finally:
        server.shutdown()
        silent.close()


test_try_it_in_the_docs_can_be_cancelled.timeout = 90

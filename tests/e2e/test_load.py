"""Under load the program stays responsive and gives its threads and descriptors back: 50 sends to a server
that never answers while 20 providers poll every 2 s, then cancelled (a short run; bench/load runs it for 10
minutes)."""

from load_support import prepare, run_load, settled_figures


def test_hung_sends_and_polling_providers_leave_the_program_responsive(ctx):
    app, specs = prepare(ctx)
    try:
        app.wait_for(lambda: specs.hits() >= 20, "the providers' first fetches", 60)
        # The hung sends are cancelled while the server still holds them: their threads and sockets end.
        got = run_load(app, seconds=20, cancel=True)
        # Nothing hung finished by itself; every other command answered meanwhile, and the page painted.
        assert got["settled_while_hung"] == 0, got["settled_while_hung"]
        assert len(got["loaded"]["list_collections"]) >= 5 and min(got["loaded"]["store.get"]) >= 0
        assert got["frames_per_s"] > 5, got["frames_per_s"]
        assert got["during"]["threads"] >= got["before"]["threads"] + 50, (got["before"], got["during"])
        assert len(got["errors"]) == 50 and all('"cancelled"' in e for e in got["errors"]), got["errors"][:3]
        assert specs.hits() >= 20 + 20 * 5, "providers kept polling: %d fetches" % specs.hits()
        # The 20 providers keep polling, so up to one fetch each may be in flight at any moment; 50 hung sends
        # that kept their threads or sockets would still be far beyond this.
        after = settled_figures(app, got["pid"], got["before"], slack=22)
        print("load figures: before %s during %s after %s" % (got["before"], got["during"], after))
    finally:
        specs.stop()


test_hung_sends_and_polling_providers_leave_the_program_responsive.timeout = 400


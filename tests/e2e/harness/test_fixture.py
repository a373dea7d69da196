"""Fixtures of the harness's own test (tests/e2e/test_harness.py): run by a nested runner, not by the suite."""

import json
import os


def test_hangs_in_a_webdriver_call(ctx):
    app = ctx.launch()
    with open(os.environ["CORVANE_E2E_FIXTURE_PIDS"], "w") as f:
        json.dump([app._webdriver.pid] + app.program_pids(), f)
    app.driver.set_script_timeout(3600)
    app.driver.execute_async_script("/* never calls back */")


def test_runs_after_the_hung_one(ctx):
    app = ctx.launch()
    assert app.invoke("store.get", {"path": "settings.json", "key": "workspaceDir"}) is None

"""The harness itself: a hung WebDriver call cannot hang the run, and screenshots of idle pages return."""

import json
import os
import subprocess
import sys

from corvane_e2e import png_size
from procfs import zombie

HERE = os.path.dirname(os.path.abspath(__file__))


def test_a_hung_webdriver_call_fails_its_test_and_the_run_goes_on(ctx):
    pids_file = ctx.path("pids.json")
    env = dict(os.environ, CORVANE_E2E_FIXTURE_PIDS=pids_file)
    run = subprocess.run([sys.executable, os.path.join(HERE, "runner.py"), ctx.build_dir,
                          "--tests", os.path.join(HERE, "harness"), "--timeout", "20"],
                         env=env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=300)
    out = run.stdout.decode()
    assert run.returncode == 1, out
    assert "e2e: 1 passed, 1 failed" in out, out
    assert "FAIL test_fixture::test_hangs_in_a_webdriver_call" in out, out
    assert "ok   test_fixture::test_runs_after_the_hung_one" in out, out
    assert "the test took longer than 20 s" in out, out
    assert "execute_async_script" in out, "the stack where it waited: " + out
    assert "--- log of app 0" in out, out
    shot = os.path.join(ctx.artifacts, "test_fixture-test_hangs_in_a_webdriver_call-timeout.png")
    assert png_size(shot) == (1280, 1024)
    with open(pids_file) as f:
        pids = json.load(f)
    assert len(pids) == 2, pids  # the driver and the program
    assert not [p for p in pids if not zombie(p)], "killed: %s" % pids


test_a_hung_webdriver_call_fails_its_test_and_the_run_goes_on.timeout = 330


def test_a_screenshot_of_an_idle_page_returns(ctx):
    # Painting without compositing, WebKit paints only what changed; a screenshot waits for a paint.
    app = ctx.launch(env={"WEBKIT_DISABLE_COMPOSITING_MODE": "1"})
    for name in ("idle-1", "idle-2"):
        assert png_size(app.screenshot("harness-" + name))[0] > 0


test_a_screenshot_of_an_idle_page_returns.timeout = 120

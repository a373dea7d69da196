"""One running program per settings folder: a later start brings the running window to the front, or opens the
folder it was given there, and ends. Programs with settings folders of their own never meet."""

import os
import subprocess

from corvane_e2e import Skip
from selenium.webdriver.common.by import By
from xwindow import shown_windows, top_window_pid

COLLECTION = "formatVersion: 1\nname: %s\nrequests:\n  - name: ping\n    method: GET\n    url: http://127.0.0.1:9/\n"


def start_again(app, *args):
    """Runs `corvane ARGS` as a user would, with the app's folders; returns (status, output) once it ended."""
    proc = subprocess.Popen([app.ctx.binary, *args], env=app._environment(), stdout=subprocess.PIPE,
                            stderr=subprocess.STDOUT, start_new_session=True)
    try:
        out, _ = proc.communicate(timeout=30)
    except subprocess.TimeoutExpired:
        os.killpg(proc.pid, 9)
        proc.wait()
        raise AssertionError("the second start kept running: it opened a window of its own")
    return proc.returncode, out.decode("utf-8", "replace")


def program_pid(app):
    pids = app.program_pids()
    assert len(pids) == 1, pids
    return pids[0]


def workspace_folder(app):
    return app.invoke("store.get", {"path": "settings.json", "key": "workspaceDir"})


def shown_folder(app):
    """The folder name in the status bar."""
    found = app.driver.find_elements(By.CSS_SELECTOR, "[data-segment=workspace]")
    return found[0].get_attribute("textContent").strip() if found else None


def folder_with_collection(ctx, name):
    folder = ctx.path(name)
    os.makedirs(folder)
    with open(os.path.join(folder, name + ".yaml"), "w") as f:
        f.write(COLLECTION % name)
    return folder


def test_a_second_start_brings_the_running_window_forward_and_opens_its_folder_there(ctx):
    if subprocess.run(["which", "dbus-daemon"], stdout=subprocess.DEVNULL).returncode != 0:
        raise Skip("dbus-daemon is not installed")
    bus = {"DBUS_SESSION_BUS_ADDRESS": ctx.session_bus()}
    first_folder = folder_with_collection(ctx, "first")
    app = ctx.launch(env=bus, args=[first_folder])
    pid = program_pid(app)
    # `corvane PATH` at the first start opens the folder, instead of the last one.
    app.wait_for(lambda: shown_folder(app) == "first", "the folder given")
    assert workspace_folder(app) == first_folder

    # A program with settings of its own on the same bus is a program of its own: its window opens, on top.
    other = ctx.launch(env=bus)
    other_pid = program_pid(other)
    app.wait_for(lambda: top_window_pid() == other_pid, "the other program's window on top")

    status, out = start_again(app)
    assert status == 0, out
    app.wait_for(lambda: top_window_pid() == pid, "the running window brought to the front")
    assert len(shown_windows(pid)) == 1
    assert program_pid(app) == pid

    # `corvane PATH` while it runs: the running window opens the folder; a relative PATH is the caller's.
    second_folder = folder_with_collection(ctx, "second")
    proc_cwd = os.getcwd()
    try:
        os.chdir(ctx.tmp)
        status, out = start_again(app, "second")
    finally:
        os.chdir(proc_cwd)
    assert status == 0, out
    app.wait_for(lambda: shown_folder(app) == "second", "the folder given to the second start")
    app.wait_for(lambda: workspace_folder(app) == second_folder, "the folder remembered")
    assert len(shown_windows(pid)) == 1 and program_pid(app) == pid
    assert other.invoke("store.get", {"path": "settings.json", "key": "workspaceDir"}) is None

    # A PATH that is no folder is refused by the start itself; the running window keeps its folder.
    status, out = start_again(app, os.path.join(second_folder, "second.yaml"))
    assert status == 2 and "not a folder" in out, (status, out)
    assert workspace_folder(app) == second_folder


test_a_second_start_brings_the_running_window_forward_and_opens_its_folder_there.timeout = 180


def test_without_a_session_bus_each_start_runs_on_its_own(ctx):
    app = ctx.launch(env={"DBUS_SESSION_BUS_ADDRESS": "unix:path=" + ctx.path("no-bus")})
    assert app.invoke("app.take_folder") is None
    app.wait_for(lambda: "no session bus" in app.log_tail(200), "the log line that says so")
    assert len(shown_windows(program_pid(app))) == 1

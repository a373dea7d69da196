"""Runs the end-to-end tests under a private Xvfb:
python3 runner.py BUILD_DIR [-k PATTERN] [--timeout SECONDS] [--tests DIR]

Each test runs on its own thread with a time limit (--timeout, default 300 s; a test function may
carry its own as `test_x.timeout = SECONDS`). A test that overruns fails: the screen is saved, the
stack where it waited and the program's log are printed, its programs are killed, and the run goes on.
"""

import importlib.util
import inspect
import os
import subprocess
import sys
import threading
import time
import traceback

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)

from corvane_e2e import Context, Skip, read_announced_line  # noqa: E402


def start_xvfb():
    read, write = os.pipe()
    proc = subprocess.Popen(
        ["Xvfb", "-displayfd", str(write), "-screen", "0", "1280x1024x24", "-nolisten", "tcp"],
        pass_fds=(write,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, start_new_session=True)
    os.close(write)
    return proc, ":" + read_announced_line(read, "Xvfb")


def collect(pattern, folder=HERE):
    if folder not in sys.path:
        sys.path.insert(0, folder)
    tests = []
    for name in sorted(os.listdir(folder)):
        if not (name.startswith("test_") and name.endswith(".py")):
            continue
        spec = importlib.util.spec_from_file_location(name[:-3], os.path.join(folder, name))
        module = importlib.util.module_from_spec(spec)
        spec.loader.exec_module(module)
        for fname, fn in inspect.getmembers(module, inspect.isfunction):
            if fname.startswith("test_") and fn.__module__ == module.__name__:
                full = "%s::%s" % (name[:-3], fname)
                if pattern is None or pattern in full:
                    tests.append((full, fn, inspect.getsourcelines(fn)[1]))
    tests.sort(key=lambda t: (t[0].split("::")[0], t[2]))
    return tests


class TimedOut(Exception):
    pass


def run_bounded(fn, ctx, limit):
    """Runs fn(ctx) on a thread; raises TimedOut (with the waiting stack and the programs' logs)
    when it takes longer than `limit` seconds, after killing the test's programs."""
    outcome = {}

    def body():
        try:
            fn(ctx)
        except BaseException as e:  # handed to the runner's thread
            outcome["error"] = e

    thread = threading.Thread(target=body, name="test", daemon=True)
    thread.start()
    thread.join(limit)
    if thread.is_alive():
        frame = sys._current_frames().get(thread.ident)
        stack = "".join(traceback.format_stack(frame)) if frame else ""
        report = ctx.abort()
        # With its programs gone the test's pending call fails; a thread that still waits is left behind.
        thread.join(15)
        raise TimedOut("the test took longer than %d s; it was waiting here:\n%s%s" % (limit, stack, report))
    if "error" in outcome:
        raise outcome["error"]


def option(args, name, default=None):
    if name in args:
        i = args.index(name)
        value = args[i + 1]
        del args[i:i + 2]
        return value
    return default


def main():
    args = sys.argv[1:]
    pattern = option(args, "-k")
    limit = float(option(args, "--timeout", os.environ.get("CORVANE_E2E_TEST_TIMEOUT", "300")))
    folder = os.path.abspath(option(args, "--tests", HERE))
    build_dir = os.path.abspath(args[0] if args else "build")
    binary = os.path.join(build_dir, "bin", "corvane")
    if not os.access(binary, os.X_OK):
        print("e2e: %s is missing; build first" % binary)
        return 1
    artifacts = os.path.join(build_dir, "e2e-artifacts")
    os.makedirs(artifacts, exist_ok=True)

    xvfb, display = start_xvfb()
    os.environ["DISPLAY"] = display
    os.environ.pop("WAYLAND_DISPLAY", None)
    passed, failed, skipped = 0, [], 0
    try:
        for full, fn, _ in collect(pattern, folder):
            ctx = Context(full.replace("::", "-"), binary, build_dir, artifacts)
            started = time.time()
            ok = False
            try:
                run_bounded(fn, ctx, getattr(fn, "timeout", limit))
                ok = True
            except Skip as why:
                ok = None
                skipped += 1
                print("skip %s: %s" % (full, why), flush=True)
            except TimedOut as why:
                failed.append(full)
                print("FAIL %s\n%s" % (full, why), flush=True)
            except Exception:
                failed.append(full)
                print("FAIL %s\n%s" % (full, traceback.format_exc()), flush=True)
            finally:
                ctx.close(failed=ok is False)
            if ok is True:
                passed += 1
                print("ok   %s (%.1fs)" % (full, time.time() - started), flush=True)
    finally:
        xvfb.terminate()
        xvfb.wait(timeout=10)
    print("e2e: %d passed, %d failed%s" % (passed, len(failed), ", %d skipped" % skipped if skipped else ""))
    for f in failed:
        print("  failed: " + f)
    if failed:
        print("screenshots of failed tests: " + artifacts)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())

"""Saving decides on an error's kind, never on its words: unreadable documents and other locales."""

import os

from corvane_e2e import CommandError
from test_interface import css, folder, key, read_collection, toast_text


def new_request_saved(app):
    key(app, "n")
    key(app, "s")


def test_an_unreadable_requests_yaml_is_never_saved_over(ctx):
    # The folder's name holds the words a guess at "missing" would look for.
    cases = {
        "latin1": b"formatVersion: 1\nname: caf\xe9\nrequests:\n  - name: Keep me\n    method: GET\n    url: /k\n",
        "broken": b"formatVersion: 1\nname: requests\nrequests: [\n",
    }
    work = folder(ctx, "not found", {})
    app = ctx.launch(env={"CORVANE_PICK_FOLDER": work})
    css(app, "[data-view=empty]")
    for name, content in cases.items():
        path = os.path.join(work, "requests.yaml")
        with open(path, "wb") as f:
            f.write(content)
        new_request_saved(app)
        toast_text(app, "Save failed: %s exists but could not be read, so it was left untouched: " % path)
        with open(path, "rb") as f:
            assert f.read() == content, name
        try:
            read_collection(app, path)
            raise AssertionError("the fixture reads")
        except CommandError as e:
            assert e.kind == "parse", (name, e.kind, str(e))

    # Once the file is gone, the next save creates it.
    os.remove(os.path.join(work, "requests.yaml"))
    new_request_saved(app)
    toast_text(app, "Request saved")
    assert [r["name"] for r in read_collection(app, os.path.join(work, "requests.yaml"))["requests"]] == [
        "New request"]


def test_under_a_french_locale_saving_works_and_messages_stay_english(ctx):
    fresh = folder(ctx, "frais", {})
    french = {"LANG": "fr_FR.UTF-8", "LC_ALL": "fr_FR.UTF-8", "LANGUAGE": "fr"}
    app = ctx.launch(env=dict(french, CORVANE_PICK_FOLDER=fresh))
    css(app, "[data-view=empty]")
    new_request_saved(app)
    toast_text(app, "Request saved")
    created = read_collection(app, os.path.join(fresh, "requests.yaml"))
    assert [r["name"] for r in created["requests"]] == ["New request"]

    missing = os.path.join(fresh, "absent")
    for cmd, args, text in [
        ("read_collection", {"path": missing + ".yaml"}, "cannot read %s.yaml: No such file or directory" % missing),
        ("list_collections", {"dir": missing}, "cannot read %s: No such file or directory" % missing),
        ("write_collection", {"path": missing + "/x.yaml", "collection": {"formatVersion": 1, "name": "x"}},
         "cannot write %s/x.yaml: No such file or directory" % missing),
    ]:
        r = app.call(cmd, args)
        assert (r["ok"], r["kind"], r["text"]) == (False, "not_found", text), r

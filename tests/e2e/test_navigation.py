"""Only the app's own origin loads in the window; browser links go to the system's handler."""

import os
import time

from corvane_e2e import CommandError, install_url_recorder, read_lines


def launch_with_recorder(ctx, env=None):
    home = ctx.new_home()
    log = install_url_recorder(home)
    return ctx.launch(home=home, env=env), log


def wait_for_urls(app, log, n):
    return app.wait_for(lambda: (lambda v: v if len(v) >= n else None)(read_lines(log)),
                        "%d opened address(es)" % n)


def test_blank_target_link_opens_the_system_browser(ctx):
    app, log = launch_with_recorder(ctx)
    d = app.driver
    d.execute_script("""
        for (const [id, href, target] of [['blank', 'https://example.test/blank', '_blank'],
                                          ['plain', 'https://example.test/plain', ''],
                                          ['mail', 'mailto:someone@example.test', '_blank']]) {
          const a = document.createElement('a');
          a.id = id; a.href = href; a.textContent = id; if (target) a.target = target;
          a.style.display = 'block';
          document.body.prepend(a);
        }
        window.__marker = 42;
    """)
    d.find_element("id", "blank").click()
    assert wait_for_urls(app, log, 1) == ["https://example.test/blank"]
    d.find_element("id", "plain").click()
    d.find_element("id", "mail").click()
    assert sorted(wait_for_urls(app, log, 3)[1:]) == ["https://example.test/plain",
                                                      "mailto:someone@example.test"]
    # The window's page is the same document as before.
    assert d.current_url == "app://localhost/index.html"
    assert d.execute_script("return window.__marker") == 42


def test_navigations_away_from_the_app_are_refused(ctx):
    app, log = launch_with_recorder(ctx)
    d = app.driver
    d.execute_script("window.__marker = 7")
    for url in ["file:///etc/passwd", "data:text/html,<h1>x</h1>", "about:blank"]:
        d.execute_script("location.href = arguments[0]", url)
        app.frames(3)
        assert d.current_url == "app://localhost/index.html", url
    d.execute_script("location.href = 'https://example.test/away'")
    assert wait_for_urls(app, log, 1) == ["https://example.test/away"]
    assert d.execute_script("return window.__marker") == 7
    d.execute_script("""
        const b = document.createElement('button');
        b.id = 'popup'; b.textContent = 'popup';
        b.onclick = () => { window.__opened = window.open('https://example.test/popup'); };
        document.body.prepend(b);
    """)
    d.find_element("id", "popup").click()
    assert wait_for_urls(app, log, 2)[1] == "https://example.test/popup"
    assert d.execute_script("return window.__opened") is None


def test_opener_opens_only_browser_addresses(ctx):
    app, log = launch_with_recorder(ctx)
    assert app.invoke("opener.open_url", {"url": "tel:+15550100"}) is None
    assert wait_for_urls(app, log, 1) == ["tel:+15550100"]
    for url in ["file:///etc/passwd", "javascript:alert(1)", "/usr/bin/xterm", "smb://host/share"]:
        try:
            app.invoke("opener.open_url", {"url": url})
            raise AssertionError("opened " + url)
        except CommandError as e:
            assert "only http, https, mailto and tel" in str(e)
    time.sleep(0.3)
    assert read_lines(log) == ["tel:+15550100"]


def test_assets_are_served_with_types_and_fallback(ctx):
    app = ctx.launch()
    d = app.driver
    got = d.execute_async_script("""
        const done = arguments[0];
        const probe = (p) => fetch(p).then(async (r) => [p, r.status, r.headers.get('content-type'),
                                                          (await r.text()).includes('<html')]);
        Promise.all(['/index.html', '/', '/no/such/page', '/missing.js'].map(probe))
          .then(done, (e) => done(String(e)));
    """)
    for path, status, ctype, is_html in got:
        assert status == 200 and ctype.startswith("text/html") and is_html, (path, status, ctype)
    d.get("app://localhost/some/deep/route")
    app.wait_for(lambda: d.execute_script("return document.readyState") == "complete", "the page")
    assert d.title == "Corvane"
    assert d.execute_script("return typeof window.webkit.messageHandlers.ipc.postMessage") == "function"


def test_folder_picker_returns_the_automation_folder(ctx):
    folder = ctx.path("picked")
    os.makedirs(folder)
    app = ctx.launch(env={"CORVANE_PICK_FOLDER": folder})
    args = {"directory": True, "multiple": False, "title": "Open workspace folder"}
    assert app.invoke("dialog.open", args) == folder
    assert app.invoke("dialog.open", dict(args, multiple=True)) == [folder]
    app = ctx.restart(app, env={"CORVANE_PICK_FOLDER": ""})
    assert app.invoke("dialog.open", args) is None, "an empty folder name stands for a cancel"

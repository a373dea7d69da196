#!/usr/bin/env python3
"""An OAuth 2 authorization server for the tests, on loopback only.

It is strict where a client can go wrong: PKCE (S256 only; a wrong verifier is refused), the
redirect address, client authentication (HTTP Basic or credentials in the body), refresh tokens
and the device flow (pending, slow_down when polled too fast, expiry). A protected resource at
/api takes only its live access tokens.

Clients: "app" with secret "s3cret" (confidential), "public-app" without one.
Admin (for tests): POST /admin/config merges a JSON object into the settings below;
POST /admin/revoke drops every access token; POST /admin/refresh_token mints a refresh token for
{"client_id"}; GET /admin/stats counts what happened.

Settings: expires_in (number, or null to leave it out), refresh (give refresh tokens),
token_fault (null, "500", "html", "malformed"), basic_refused (answer invalid_client to
HTTP Basic, wanting the credentials in the body), wrong_state (the redirect carries another
state), device_approve_after (polls answered authorization_pending first), device_slow_down
(polls answered slow_down first), device_expires_in, device_auto_approve (the user approves at once), api_refuses (/api refuses
every token).

Usage: authorization_server.py --port N
"""

import argparse
import base64
import hashlib
import json
import secrets
import threading
import time
import urllib.parse
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

CLIENTS = {"app": "s3cret", "public-app": None}

lock = threading.Lock()
settings = {
    "expires_in": 3600,
    "refresh": True,
    "token_fault": None,
    "basic_refused": False,
    "wrong_state": False,
    "device_approve_after": 1,
    "device_slow_down": 0,
    "device_expires_in": 60,
    "api_refuses": False,
    "device_auto_approve": False,
}
codes = {}  # code -> {client_id, redirect_uri, challenge, scope}
access_tokens = {}  # token -> client_id
refresh_tokens = {}  # token -> client_id
devices = {}  # device_code -> {client_id, user_code, polls, last_poll, interval, expires}
stats = {
    "grants": {},
    "client_auth": [],
    "api_ok": 0,
    "api_refused": 0,
    "too_fast_polls": 0,
    "authorize": 0,
    "refused": [],
}


def s256(verifier):
    digest = hashlib.sha256(verifier.encode()).digest()
    return base64.urlsafe_b64encode(digest).rstrip(b"=").decode()


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def reply(self, status, body, content_type="application/json", headers=()):
        data = body if isinstance(body, bytes) else body.encode()
        self.send_response(status)
        self.send_header("Content-Type", content_type)
        self.send_header("Content-Length", str(len(data)))
        self.send_header("Cache-Control", "no-store")
        for name, value in headers:
            self.send_header(name, value)
        self.end_headers()
        self.wfile.write(data)

    def json_reply(self, status, value):
        self.reply(status, json.dumps(value))

    def oauth_error(self, error, description, status=400):
        stats["refused"].append(error)
        self.json_reply(status, {"error": error, "error_description": description})

    def form(self):
        length = int(self.headers.get("Content-Length") or 0)
        raw = self.rfile.read(length).decode()
        if self.headers.get("Content-Type", "").split(";")[0].strip() != "application/x-www-form-urlencoded":
            return None, raw
        return {k: v[0] for k, v in urllib.parse.parse_qs(raw, keep_blank_values=True).items()}, raw

    # The client behind a token request, or None after refusing it.
    def authenticate(self, form):
        header = self.headers.get("Authorization", "")
        if header.startswith("Basic "):
            if settings["basic_refused"]:
                stats["client_auth"].append("basic-refused")
                self.oauth_error("invalid_client", "send the client credentials in the body", 401)
                return None
            user, _, password = base64.b64decode(header[6:]).decode().partition(":")
            user, password = urllib.parse.unquote_plus(user), urllib.parse.unquote_plus(password)
            if "client_secret" in form:
                self.oauth_error("invalid_request", "more than one client authentication")
                return None
            if CLIENTS.get(user, "") != password:
                self.oauth_error("invalid_client", "wrong client credentials", 401)
                return None
            stats["client_auth"].append("basic")
            return user
        client = form.get("client_id")
        if client not in CLIENTS:
            self.oauth_error("invalid_client", "unknown client", 401)
            return None
        if CLIENTS[client] is not None:
            if form.get("client_secret") != CLIENTS[client]:
                self.oauth_error("invalid_client", "wrong or missing client secret", 401)
                return None
            stats["client_auth"].append("body")
        else:
            stats["client_auth"].append("public")
        return client

    def issue(self, client, with_refresh):
        fault = settings["token_fault"]
        if fault == "500":
            return self.reply(500, "internal error", "text/plain")
        if fault == "html":
            return self.reply(200, "<html><body>Sign in first</body></html>", "text/html")
        if fault == "malformed":
            return self.reply(200, '{"access_token": "abc", ', "application/json")
        token = "at-" + secrets.token_hex(8)
        access_tokens[token] = client
        body = {"access_token": token, "token_type": "Bearer"}
        if settings["expires_in"] is not None:
            body["expires_in"] = settings["expires_in"]
        if with_refresh and settings["refresh"]:
            refresh = "rt-" + secrets.token_hex(8)
            refresh_tokens[refresh] = client
            body["refresh_token"] = refresh
        self.json_reply(200, body)

    def do_GET(self):
        url = urllib.parse.urlsplit(self.path)
        query = {k: v[0] for k, v in urllib.parse.parse_qs(url.query, keep_blank_values=True).items()}
        with lock:
            if url.path == "/authorize":
                return self.authorize(query)
            if url.path == "/activate":
                for device in devices.values():
                    if device["user_code"] == query.get("user_code"):
                        device["approved"] = True
                        return self.reply(200, "approved", "text/plain")
                return self.reply(404, "no such code", "text/plain")
            if url.path == "/api":
                header = self.headers.get("Authorization", "")
                if header.startswith("Bearer ") and header[7:] in access_tokens and not settings["api_refuses"]:
                    stats["api_ok"] += 1
                    return self.json_reply(200, {"ok": True, "client": access_tokens[header[7:]]})
                stats["api_refused"] += 1
                return self.reply(401, "no valid token", "text/plain", [("WWW-Authenticate", "Bearer")])
            if url.path == "/admin/stats":
                return self.json_reply(200, stats)
        self.reply(404, "not found", "text/plain")

    def authorize(self, query):
        stats["authorize"] += 1
        redirect = query.get("redirect_uri", "")
        parts = urllib.parse.urlsplit(redirect)
        if parts.scheme != "http" or parts.hostname != "127.0.0.1" or parts.path != "/callback":
            return self.reply(400, "redirect_uri must be a loopback callback", "text/plain")
        if query.get("response_type") != "code" or query.get("client_id") not in CLIENTS:
            return self.reply(400, "bad response_type or client_id", "text/plain")
        if query.get("code_challenge_method") != "S256" or len(query.get("code_challenge", "")) != 43:
            return self.reply(400, "PKCE with S256 is required", "text/plain")
        if not query.get("state"):
            return self.reply(400, "state is required", "text/plain")
        code = "code-" + secrets.token_hex(8)
        codes[code] = {
            "client_id": query["client_id"],
            "redirect_uri": redirect,
            "challenge": query["code_challenge"],
        }
        state = "forged-" + secrets.token_hex(4) if settings["wrong_state"] else query["state"]
        target = redirect + "?" + urllib.parse.urlencode({"code": code, "state": state})
        self.reply(302, "", "text/plain", [("Location", target)])

    def do_POST(self):
        url = urllib.parse.urlsplit(self.path)
        form, raw = self.form()
        with lock:
            if url.path == "/admin/config":
                settings.update(json.loads(raw or "{}"))
                return self.json_reply(200, settings)
            if url.path == "/admin/revoke":
                access_tokens.clear()
                return self.json_reply(200, {})
            if url.path == "/admin/refresh_token":
                refresh = "rt-" + secrets.token_hex(8)
                refresh_tokens[refresh] = json.loads(raw or "{}").get("client_id", "app")
                return self.json_reply(200, {"refresh_token": refresh})
            if form is None:
                return self.oauth_error("invalid_request", "the body must be form-encoded")
            if url.path == "/device":
                return self.device(form)
            if url.path == "/token":
                return self.token(form)
        self.reply(404, "not found", "text/plain")

    def device(self, form):
        client = self.authenticate(form)
        if client is None:
            return
        device_code = "dc-" + secrets.token_hex(8)
        user_code = secrets.token_hex(2).upper() + "-" + secrets.token_hex(2).upper()
        devices[device_code] = {
            "client_id": client,
            "user_code": user_code,
            "polls": 0,
            "last_poll": None,
            "interval": 1,
            "approved": settings["device_auto_approve"],
            "expires": time.monotonic() + settings["device_expires_in"],
        }
        host = self.headers.get("Host")
        self.json_reply(200, {
            "device_code": device_code,
            "user_code": user_code,
            "verification_uri": f"http://{host}/activate",
            "verification_uri_complete": f"http://{host}/activate?user_code={user_code}",
            "expires_in": settings["device_expires_in"],
            "interval": 1,
        })

    def token(self, form):
        grant = form.get("grant_type", "")
        stats["grants"][grant] = stats["grants"].get(grant, 0) + 1
        client = self.authenticate(form)
        if client is None:
            return
        if grant == "client_credentials":
            if CLIENTS[client] is None:
                return self.oauth_error("unauthorized_client", "a public client has no credentials")
            return self.issue(client, False)
        if grant == "authorization_code":
            entry = codes.pop(form.get("code", ""), None)
            if entry is None or entry["client_id"] != client:
                return self.oauth_error("invalid_grant", "unknown or used code")
            if form.get("redirect_uri") != entry["redirect_uri"]:
                return self.oauth_error("invalid_grant", "redirect_uri differs from the authorization request")
            if s256(form.get("code_verifier", "")) != entry["challenge"]:
                return self.oauth_error("invalid_grant", "PKCE verification failed")
            return self.issue(client, True)
        if grant == "refresh_token":
            owner = refresh_tokens.pop(form.get("refresh_token", ""), None)
            if owner != client:
                return self.oauth_error("invalid_grant", "unknown refresh token")
            return self.issue(client, True)
        if grant == "urn:ietf:params:oauth:grant-type:device_code":
            device = devices.get(form.get("device_code", ""))
            if device is None or device["client_id"] != client:
                return self.oauth_error("invalid_grant", "unknown device code")
            now = time.monotonic()
            if now > device["expires"]:
                return self.oauth_error("expired_token", "the device code expired")
            device["polls"] += 1
            too_fast = device["last_poll"] is not None and now - device["last_poll"] < device["interval"] - 0.05
            device["last_poll"] = now
            if too_fast:
                stats["too_fast_polls"] += 1
                device["interval"] += 5
                return self.oauth_error("slow_down", "polled faster than the interval")
            if device["polls"] <= settings["device_slow_down"]:
                device["interval"] += 5
                return self.oauth_error("slow_down", "slow down")
            if not device["approved"] or device["polls"] <= settings["device_slow_down"] + settings["device_approve_after"]:
                return self.oauth_error("authorization_pending", "waiting for the user")
            del devices[form["device_code"]]
            return self.issue(client, True)
        return self.oauth_error("unsupported_grant_type", grant)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--port", type=int, required=True)
    args = parser.parse_args()
    server = ThreadingHTTPServer(("127.0.0.1", args.port), Handler)
    server.daemon_threads = True
    server.serve_forever()


if __name__ == "__main__":
    main()

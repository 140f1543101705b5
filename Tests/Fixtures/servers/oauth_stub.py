#!/usr/bin/python3
"""A stand-in for Google's and Microsoft's OAuth 2.0 token services, as their
published documentation and RFC 6749 / RFC 7009 describe them, over TLS on
127.0.0.1 with this run's own CA.

    /usr/bin/python3 oauth_stub.py --workdir DIR [--google-refresh-token T]...
        [--microsoft-refresh-token T]... [--access-token T] [--expires-in N]
        [--ignore-stdin]

Endpoints (form-encoded POSTs, "application/x-www-form-urlencoded"):

  POST /token                          Google's token endpoint. The refresh
        grant (grant_type=refresh_token, client_id, refresh_token) answers
        {"access_token", "expires_in", "scope", "token_type": "Bearer"}: Google
        issues no new refresh token on refresh. An unknown or revoked refresh
        token gets 400 {"error": "invalid_grant",
        "error_description": "Token has been expired or revoked."}.
  POST /revoke                         Google's revocation endpoint (RFC 7009):
        "token" is a refresh token or an access token; either ends its whole
        grant and gets 200. An unknown token gets 400
        {"error": "invalid_token", "error_description": "Token expired or revoked"}.
  POST /<tenant>/oauth2/v2.0/token     The Microsoft identity platform. The
        refresh grant answers {"token_type", "scope", "expires_in",
        "ext_expires_in", "access_token", "refresh_token", "id_token"}: the
        refresh token is rotated (the new one is issued beside the old). An
        unknown refresh token gets 400 with "invalid_grant" and an AADSTS
        description, error_codes, timestamp, trace and correlation ids.

Every grant needs client_id; another grant_type gets 400
"unsupported_grant_type"; another content type 400 "invalid_request".

Access tokens issued are --access-token when given, else fresh random texts.

Switches, read from DIR/mode at each token request (one word; absent or
"normal" means as documented):
  rate_limited_seconds   429 with "Retry-After: 120", plain-text body
  rate_limited_date      429 with "Retry-After" as an HTTP-date
  html_503               503 with an HTML page
  empty_401              401 with an empty body
  non_utf8               400 whose body is not UTF-8
  hold                   hold the request (already logged) until DIR/release
                         exists, then answer as documented

Each request is appended to DIR/requests.jsonl when it arrives:
{"method", "path", "headers" (names lower-cased), "body" (text), "form"
(the decoded fields)}. Prints one JSON line once it listens:

    {"host":"127.0.0.1","port":N,"caCert":"DIR/ca.pem","requests":"DIR/requests.jsonl"}
"""

import argparse
import asyncio
import email.utils
import http.server
import json
import os
import re
import secrets
import sys
import threading
import time
import urllib.parse
import uuid

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import common  # noqa: E402

GOOGLE_SCOPE = "https://mail.google.com/"
MICROSOFT_SCOPE = ("https://outlook.office365.com/IMAP.AccessAsUser.All "
                   "https://outlook.office365.com/SMTP.Send openid profile email")
MICROSOFT_TOKEN_PATH = re.compile(r"^/([^/]+)/oauth2/v2\.0/token$")


class Grants:
    """Refresh tokens and the access tokens issued under them."""

    def __init__(self, google, microsoft, access_token, expires_in):
        self.lock = threading.Lock()
        self.grants = {}  # refresh token -> {"provider", "access": set, "id"}
        for token in google:
            self._add("google", token)
        for token in microsoft:
            self._add("microsoft", token)
        self.access_token = access_token
        self.expires_in = expires_in

    def _add(self, provider, refresh_token, grant_id=None):
        grant = {"provider": provider, "access": set(), "id": grant_id or uuid.uuid4().hex}
        self.grants[refresh_token] = grant
        return grant

    def refresh(self, provider, refresh_token):
        """(access token, new refresh token or None), or None for an unknown grant."""
        with self.lock:
            grant = self.grants.get(refresh_token)
            if grant is None or grant["provider"] != provider:
                return None
            access = self.access_token or secrets.token_urlsafe(24)
            grant["access"].add(access)
            rotated = None
            if provider == "microsoft":
                rotated = "M." + secrets.token_urlsafe(24)
                self._add(provider, rotated, grant["id"])["access"].add(access)
            return access, rotated

    def revoke(self, token):
        """Ends the grant that token belongs to; False when it belongs to none."""
        with self.lock:
            ids = {g["id"] for rt, g in self.grants.items() if rt == token or token in g["access"]}
            if not ids:
                return False
            for rt in [rt for rt, g in self.grants.items() if g["id"] in ids]:
                del self.grants[rt]
            return True


def make_handler(workdir, grants):
    requests_path = os.path.join(workdir, "requests.jsonl")
    mode_path = os.path.join(workdir, "mode")
    release_path = os.path.join(workdir, "release")
    log_lock = threading.Lock()

    class Handler(http.server.BaseHTTPRequestHandler):
        protocol_version = "HTTP/1.1"

        def log_message(self, fmt, *args):  # keep stderr quiet
            pass

        def answer(self, status, body=b"", content_type="application/json; charset=utf-8", headers=()):
            self.send_response(status)
            if body or content_type:
                self.send_header("Content-Type", content_type)
            self.send_header("Content-Length", str(len(body)))
            self.send_header("Cache-Control", "no-store")
            self.send_header("Pragma", "no-cache")
            for name, value in headers:
                self.send_header(name, value)
            self.end_headers()
            self.wfile.write(body)

        def json_answer(self, status, obj):
            self.answer(status, json.dumps(obj).encode("utf-8"))

        def do_GET(self):
            self.json_answer(405, {"error": "invalid_request", "error_description": "Use POST."})

        def do_POST(self):
            length = int(self.headers.get("Content-Length", "0"))
            raw = self.rfile.read(length) if length else b""
            path, _, query = self.path.partition("?")
            form = {k: v[0] for k, v in urllib.parse.parse_qs(raw.decode("latin-1"), keep_blank_values=True).items()}
            # Values were percent-decoded as Latin-1; give them back as UTF-8.
            form = {k.encode("latin-1").decode("utf-8", "replace"): v.encode("latin-1").decode("utf-8", "replace")
                    for k, v in form.items()}
            with log_lock, open(requests_path, "a") as f:
                f.write(json.dumps({"method": "POST", "path": path,
                                    "headers": {k.lower(): v for k, v in self.headers.items()},
                                    "body": raw.decode("utf-8", "replace"), "form": form}) + "\n")

            if path == "/revoke":
                token = form.get("token") or urllib.parse.parse_qs(query).get("token", [None])[0]
                if token and grants.revoke(token):
                    self.answer(200, b"{}")
                else:
                    self.json_answer(400, {"error": "invalid_token", "error_description": "Token expired or revoked"})
                return

            microsoft = MICROSOFT_TOKEN_PATH.match(path)
            if path != "/token" and not microsoft:
                self.json_answer(404, {"error": "not_found"})
                return

            mode = self.read_mode()
            if mode == "hold":
                deadline = time.monotonic() + 120
                while not os.path.exists(release_path) and time.monotonic() < deadline:
                    time.sleep(0.02)
            elif self.switched(mode):
                return

            content_type = self.headers.get("Content-Type", "").split(";")[0].strip().lower()
            if content_type != "application/x-www-form-urlencoded":
                self.error("invalid_request", "Content-Type must be application/x-www-form-urlencoded.", microsoft)
                return
            if not form.get("client_id"):
                self.error("invalid_request", "Missing required parameter: client_id", microsoft)
                return
            if form.get("grant_type") != "refresh_token":
                self.error("unsupported_grant_type", "Invalid grant_type: " + form.get("grant_type", ""), microsoft)
                return
            issued = grants.refresh("microsoft" if microsoft else "google", form.get("refresh_token", ""))
            if issued is None:
                if microsoft:
                    self.error("invalid_grant", "AADSTS70000: The provided value for the 'refresh_token' is not "
                               "valid. The refresh token has expired or has been revoked.", microsoft, 70000)
                else:
                    self.error("invalid_grant", "Token has been expired or revoked.", microsoft)
                return
            access, rotated = issued
            if microsoft:
                self.json_answer(200, {
                    "token_type": "Bearer", "scope": MICROSOFT_SCOPE, "expires_in": grants.expires_in,
                    "ext_expires_in": grants.expires_in, "access_token": access, "refresh_token": rotated,
                    "id_token": "eyJ0eXAiOiJKV1QifQ.eyJzdWIiOiJzdHViIn0.c2ln"})
            else:
                self.json_answer(200, {"access_token": access, "expires_in": grants.expires_in,
                                       "scope": GOOGLE_SCOPE, "token_type": "Bearer"})

        def error(self, code, description, microsoft, aad_code=None):
            body = {"error": code, "error_description": description}
            if microsoft:
                body.update({"error_codes": [aad_code or 90014],
                             "timestamp": time.strftime("%Y-%m-%d %H:%M:%SZ", time.gmtime()),
                             "trace_id": str(uuid.uuid4()), "correlation_id": str(uuid.uuid4())})
            self.json_answer(400, body)

        def read_mode(self):
            try:
                with open(mode_path) as f:
                    return f.read().strip() or "normal"
            except OSError:
                return "normal"

        def switched(self, mode):
            if mode == "rate_limited_seconds":
                self.answer(429, b"Too Many Requests", "text/plain", [("Retry-After", "120")])
            elif mode == "rate_limited_date":
                self.answer(429, b"Too Many Requests", "text/plain",
                            [("Retry-After", email.utils.formatdate(time.time() + 120, usegmt=True))])
            elif mode == "html_503":
                self.answer(503, b"<html><head><title>503 Service Unavailable</title></head>"
                                 b"<body>Service Unavailable</body></html>", "text/html; charset=UTF-8")
            elif mode == "empty_401":
                self.answer(401, b"", None)
            elif mode == "non_utf8":
                self.answer(400, b"\xff\xfe\xfa not utf-8", "application/octet-stream")
            else:
                return False
            return True

    return Handler


async def run(args):
    stopper = common.Stopper(watch_stdin=not args.ignore_stdin)
    workdir = os.path.abspath(args.workdir)
    os.makedirs(workdir, exist_ok=True)
    tls = common.make_tls_files(workdir)
    context = common.server_tls_context(tls)
    requests_path = os.path.join(workdir, "requests.jsonl")
    open(requests_path, "w").close()

    grants = Grants(args.google_refresh_token, args.microsoft_refresh_token, args.access_token, args.expires_in)
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), make_handler(workdir, grants))
    server.daemon_threads = True
    server.socket = context.wrap_socket(server.socket, server_side=True)
    thread = threading.Thread(target=server.serve_forever, daemon=True)
    thread.start()
    try:
        common.announce({"host": "127.0.0.1", "port": server.server_address[1], "caCert": tls.ca_cert,
                         "requests": requests_path})
        await stopper.wait()
        return 0
    finally:
        server.shutdown()
        server.server_close()
        stopper.close()


def main():
    parser = argparse.ArgumentParser(description="Runs a stand-in for Google's and Microsoft's token endpoints.")
    parser.add_argument("--workdir", required=True)
    parser.add_argument("--google-refresh-token", action="append", default=[])
    parser.add_argument("--microsoft-refresh-token", action="append", default=[])
    parser.add_argument("--access-token", default=None)
    parser.add_argument("--expires-in", type=int, default=3599)
    common.add_stop_arguments(parser)
    return asyncio.run(run(parser.parse_args()))


if __name__ == "__main__":
    sys.exit(main())

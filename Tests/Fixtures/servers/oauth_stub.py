#!/usr/bin/python3
"""A stand-in for Google's, Microsoft's and Yahoo's OAuth 2.0 services, as
their published documentation and RFC 6749 / RFC 7636 / RFC 7009 describe
them, over TLS on 127.0.0.1 with this run's own CA.

    /usr/bin/python3 oauth_stub.py --workdir DIR [--google-refresh-token T]...
        [--microsoft-refresh-token T]... [--yahoo-refresh-token T]...
        [--access-token T] [--expires-in N] [--google-client ID]
        [--microsoft-client ID] [--microsoft-redirect URI]
        [--yahoo-client ID] [--yahoo-secret S] [--yahoo-redirect URI]
        [--ignore-stdin]

Authorization endpoints (GET, RFC 6749 4.1.1; the browser leg). Each checks
the registered client_id and redirect_uri (a wrong one gets a 400 page and no
redirect, 4.1.2.1), response_type=code, the scopes, and for Google and
Microsoft code_challenge with code_challenge_method=S256 (RFC 7636 4.3).
Then it answers 302 to the redirect URI with "code" and the echoed "state"
(4.1.2), or, by switch, with "error":

  GET /o/oauth2/v2/auth                Google; the registered redirect URI of
        an installed-app client is its reversed client id + ":/oauthredirect";
        the scopes must hold https://mail.google.com/.
  GET /<tenant>/oauth2/v2.0/authorize  Microsoft; needs response_mode=query.
  GET /oauth2/request_auth             Yahoo; the scope must be mail-w.
  GET /oauth/authorize                 Todoist; the scope is a comma-separated
        list, here exactly task:add,data:read; "state" is required; no PKCE.

Codes are good for one exchange (a second use gets invalid_grant). The code
exchange (grant_type=authorization_code) checks the code, the redirect_uri it
was issued for, and the PKCE verifier (S256); Yahoo's token endpoint
  POST /oauth2/get_token
takes its client's credentials only as HTTP Basic (RFC 6749 2.3.1: 401
"invalid_client" otherwise) and answers both grants like Yahoo:
{"access_token", "refresh_token", "expires_in", "token_type": "bearer",
"xoauth_yahoo_guid"}; a revoked refresh token gets 400 "invalid_grant".
Microsoft's exchange answers an "id_token" whose claims are DIR/claims.json
when it exists, else {"email": "user@contoso.example"}.

  GET /v1.0/me                         Graph's signed-in user, for an access
        token this stub issued: {"mail", "userPrincipalName", "displayName"}
        (DIR/me.json when it exists); 401 otherwise.
  GET /common/openid/userinfo          The OpenID Connect user info:
        {"sub", "email"} (DIR/userinfo.json when it exists); 401 otherwise.
  GET /gmail/v1/users/me/profile       The Gmail profile of a Google access
        token this stub issued: {"emailAddress", "messagesTotal",
        "threadsTotal", "historyId"}; 401 otherwise.
  POST /introspect                     Token introspection (RFC 7662), as a
        mail server asks it: form "token"; {"active": true, "username",
        "scope", "client_id", "token_type", "exp"} for an access token this
        stub issued and has not revoked, {"active": false} otherwise, also
        for a token listed in DIR/withdrawn (taken back early, its grant and
        refresh token kept). New tokens live DIR/expires-in seconds when that
        file holds a number; a refresh issues a new access token, even where
        the stub was started with a fixed one, while DIR/refresh-issues says
        "fresh".

Whose grant a code exchange starts: Google's, the text of DIR/user (else
"alice@example.org"); Microsoft's, the "email" (else "preferred_username")
of the claims above, else the user info's "email". The profile and the introspection name that user; a
refreshed token stays the grant's.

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

  POST /oauth/access_token             Todoist's token endpoint: form
        client_id, client_secret, code and redirect_uri (the one the code was
        issued for); a wrong secret or code gets 400 {"error":
        "bad_client_secret"} or {"error": "bad_authorization_code"}. Answers
        {"access_token", "token_type": "Bearer"}: Todoist tokens carry no
        lifetime and no refresh token.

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
  no_refresh_token       the code exchange issues no refresh token (Google
                         does so when the user had consented before)
And, read at each Gmail profile request:
  profile_401            401 for every token
And, read at each authorization request:
  access_denied          redirect with error=access_denied (the user declined)
  consent_required       Microsoft: redirect with error=consent_required and
                         an AADSTS65001 description
  no_state               redirect without "state"
  other_state            redirect with a "state" of another sign-in
And, read at each Todoist token request:
  no_access_token        200 {"token_type": "Bearer"}

Each request is appended to DIR/requests.jsonl when it arrives:
{"method", "path", "headers" (names lower-cased), "body" (text), "form"
(the decoded fields; for a GET, the query's)}. Prints one JSON line once it listens:

    {"host":"127.0.0.1","port":N,"caCert":"DIR/ca.pem","requests":"DIR/requests.jsonl"}
"""

import argparse
import asyncio
import base64
import email.utils
import hashlib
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
# An empty tenant (whose empty path segment a browser drops) is let through
# to the switches, so a client's handling of an unset tenant can be seen.
MICROSOFT_AUTHORIZE_PATH = re.compile(r"^(?:/([^/]*))?/oauth2/v2\.0/authorize$")
YAHOO_TOKEN_PATH = "/oauth2/get_token"


def s256(verifier):
    return base64.urlsafe_b64encode(hashlib.sha256(verifier.encode("ascii")).digest()).rstrip(b"=").decode("ascii")


def unsigned_jwt(claims):
    def part(obj):
        return base64.urlsafe_b64encode(json.dumps(obj).encode("utf-8")).rstrip(b"=").decode("ascii")
    return part({"typ": "JWT", "alg": "none"}) + "." + part(claims) + "."


class Grants:
    """Refresh tokens and the access tokens issued under them."""

    def __init__(self, google, microsoft, yahoo, access_token, expires_in):
        self.lock = threading.Lock()
        self.grants = {}  # refresh token -> {"provider", "access": set, "id"}
        self.codes = {}   # code -> {"provider", "client_id", "redirect_uri", "challenge", "used"}
        for token in google:
            self._add("google", token)
        for token in microsoft:
            self._add("microsoft", token)
        for token in yahoo:
            self._add("yahoo", token)
        self.access_token = access_token
        self.expires_in = expires_in

    def issue_code(self, provider, client_id, redirect_uri, challenge):
        code = secrets.token_urlsafe(24)
        with self.lock:
            self.codes[code] = {"provider": provider, "client_id": client_id, "redirect_uri": redirect_uri,
                                "challenge": challenge, "used": False}
        return code

    def redeem(self, provider, code, client_id, redirect_uri, verifier, user=None):
        """(access, refresh) for a good exchange, or an error description."""
        with self.lock:
            issued = self.codes.get(code)
            if issued is None or issued["provider"] != provider:
                return "The authorization code is unknown."
            if issued["used"]:
                return "The authorization code was already redeemed."
            issued["used"] = True
            if client_id is not None and issued["client_id"] != client_id:
                return "The code was issued to another client."
            if issued["redirect_uri"] != redirect_uri:
                return "redirect_uri does not match the one of the authorization request."
            if issued["challenge"] is not None and (verifier is None or s256(verifier) != issued["challenge"]):
                return "The code_verifier does not match the code_challenge."
            access = self.access_token or secrets.token_urlsafe(24)
            refresh = {"google": "1//", "microsoft": "M.", "yahoo": "Y.", "todoist": "T."}[provider] + secrets.token_urlsafe(24)
            self._add(provider, refresh, user=user)["access"].add(access)
            return access, refresh

    def knows_access(self, token):
        with self.lock:
            return any(token in g["access"] for g in self.grants.values())

    def grant_of_access(self, token):
        """The grant an access token was issued under, or None."""
        with self.lock:
            # The latest grant first: a fixed --access-token is in all of them.
            for grant in reversed(list(self.grants.values())):
                if token in grant["access"]:
                    return dict(grant)
            return None

    def _add(self, provider, refresh_token, grant_id=None, user=None):
        grant = {"provider": provider, "access": set(), "id": grant_id or uuid.uuid4().hex, "user": user}
        self.grants[refresh_token] = grant
        return grant

    def refresh(self, provider, refresh_token, fresh=False):
        """(access token, new refresh token or None), or None for an unknown grant; `fresh`: a new access token
        even where the stub was started with a fixed one."""
        with self.lock:
            grant = self.grants.get(refresh_token)
            if grant is None or grant["provider"] != provider:
                return None
            access = (None if fresh else self.access_token) or secrets.token_urlsafe(24)
            grant["access"].add(access)
            rotated = None
            if provider == "microsoft":
                rotated = "M." + secrets.token_urlsafe(24)
                self._add(provider, rotated, grant["id"], grant["user"])["access"].add(access)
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


def make_handler(workdir, grants, clients):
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

        def record(self, method, path, raw, form):
            with log_lock, open(requests_path, "a") as f:
                f.write(json.dumps({"method": method, "path": path,
                                    "headers": {k.lower(): v for k, v in self.headers.items()},
                                    "body": raw.decode("utf-8", "replace"), "form": form}) + "\n")

        def do_GET(self):
            path, _, query = self.path.partition("?")
            params = {k: v[0] for k, v in urllib.parse.parse_qs(query, keep_blank_values=True).items()}
            self.record("GET", path, b"", params)
            microsoft = MICROSOFT_AUTHORIZE_PATH.match(path)
            if path == "/o/oauth2/v2/auth":
                self.authorize("google", params)
            elif microsoft:
                self.authorize("microsoft", params)
            elif path == "/oauth2/request_auth":
                self.authorize("yahoo", params)
            elif path == "/oauth/authorize":
                self.authorize("todoist", params)
            elif path in ("/v1.0/me", "/common/openid/userinfo"):
                self.user(path)
            elif path == "/gmail/v1/users/me/profile":
                self.gmail_profile()
            else:
                self.json_answer(405, {"error": "invalid_request", "error_description": "Use POST."})

        def authorize(self, provider, params):
            client_id = params.get("client_id", "")
            redirect_uri = params.get("redirect_uri", "")
            if provider == "google":
                registered = (client_id == clients["google"],
                              ".".join(reversed(client_id.split("."))) + ":/oauthredirect")
            else:
                registered = (client_id == clients[provider], clients[provider + "_redirect"])
            if not registered[0] or redirect_uri != registered[1]:
                # RFC 6749 4.1.2.1: never redirect to an unverified address.
                self.answer(400, b"<html><body>Error 400: invalid_request or redirect_uri_mismatch</body></html>",
                            "text/html; charset=utf-8")
                return
            state = params.get("state")
            mode = self.read_mode()
            if mode == "no_state":
                state = None
            elif mode == "other_state":
                state = str(uuid.uuid4()).upper()

            def redirect(items):
                if state is not None:
                    items.append(("state", state))
                self.answer(302, b"", None, [("Location", redirect_uri + "?" + urllib.parse.urlencode(items))])

            scopes = params.get("scope", "").split("," if provider == "todoist" else " ")
            problem = None
            if params.get("response_type") != "code":
                problem = ("unsupported_response_type", "response_type must be code")
            elif provider == "todoist" and (scopes != ["task:add", "data:read"] or not state):
                problem = ("invalid_scope" if state else "invalid_request", "scope or state")
            elif provider == "google" and "https://mail.google.com/" not in scopes:
                problem = ("invalid_scope", "The mail scope is missing.")
            elif provider == "yahoo" and scopes != ["mail-w"]:
                problem = ("invalid_scope", "Unknown scope.")
            elif provider in ("google", "microsoft") and (params.get("code_challenge_method") != "S256"
                                          or len(params.get("code_challenge", "")) != 43):
                problem = ("invalid_request", "PKCE with code_challenge_method=S256 is required.")
            elif provider == "microsoft" and params.get("response_mode") != "query":
                problem = ("invalid_request", "response_mode must be query.")
            if problem:
                redirect([("error", problem[0]), ("error_description", problem[1])])
                return
            if mode == "access_denied":
                redirect([("error", "access_denied"), ("error_description", "The user denied access.")])
            elif mode == "consent_required" and provider == "microsoft":
                redirect([("error", "consent_required"),
                          ("error_description", "AADSTS65001: The user or administrator has not consented to use "
                                                "the application.")])
            else:
                code = grants.issue_code(provider, client_id, redirect_uri, params.get("code_challenge"))
                redirect([("code", code)])

        def user(self, path):
            authorization = self.headers.get("Authorization", "")
            if not authorization.startswith("Bearer ") or not grants.knows_access(authorization[7:]):
                self.json_answer(401, {"error": {"code": "InvalidAuthenticationToken",
                                                 "message": "Access token is empty or invalid."}})
                return
            if path == "/v1.0/me":
                self.json_answer(200, self.read_json("me.json", {
                    "mail": "user@contoso.example", "userPrincipalName": "user@contoso.example",
                    "displayName": "Contoso User"}))
            else:
                self.json_answer(200, self.read_json("userinfo.json", {"sub": "stub", "email": "user@contoso.example"}))

        def gmail_profile(self):
            authorization = self.headers.get("Authorization", "")
            grant = grants.grant_of_access(authorization[7:]) if authorization.startswith("Bearer ") else None
            if self.read_mode() == "profile_401" or grant is None or grant["provider"] != "google":
                self.json_answer(401, {"error": {"code": 401, "message": "Request had invalid authentication "
                                                 "credentials.", "status": "UNAUTHENTICATED"}})
                return
            self.json_answer(200, {"emailAddress": grant["user"], "messagesTotal": 0, "threadsTotal": 0,
                                   "historyId": "1"})

        def introspect(self, form):
            grant = grants.grant_of_access(form.get("token", ""))
            if grant is None or self.withdrawn(form.get("token", "")):
                self.json_answer(200, {"active": False})
                return
            self.json_answer(200, {"active": True, "username": grant["user"], "token_type": "Bearer",
                                   "scope": GOOGLE_SCOPE if grant["provider"] == "google" else MICROSOFT_SCOPE,
                                   "client_id": clients.get(grant["provider"], ""),
                                   "exp": int(time.time()) + self.expires_in()})

        def expires_in(self):
            """The lifetime new tokens are given: DIR/expires-in when it holds one, else the start's."""
            text = self.read_text("expires-in", "")
            return int(text) if text.isdigit() else grants.expires_in

        def withdrawn(self, token):
            """Whether the service took back this access token early (a line of DIR/withdrawn), its grant kept."""
            return bool(token) and token in self.read_text("withdrawn", "").split()

        def read_text(self, name, default):
            try:
                with open(os.path.join(workdir, name)) as f:
                    return f.read().strip() or default
            except OSError:
                return default

        def read_json(self, name, default):
            try:
                with open(os.path.join(workdir, name)) as f:
                    return json.load(f)
            except OSError:
                return default

        def do_POST(self):
            length = int(self.headers.get("Content-Length", "0"))
            raw = self.rfile.read(length) if length else b""
            path, _, query = self.path.partition("?")
            form = {k: v[0] for k, v in urllib.parse.parse_qs(raw.decode("latin-1"), keep_blank_values=True).items()}
            # Values were percent-decoded as Latin-1; give them back as UTF-8.
            form = {k.encode("latin-1").decode("utf-8", "replace"): v.encode("latin-1").decode("utf-8", "replace")
                    for k, v in form.items()}
            self.record("POST", path, raw, form)

            if path == "/introspect":
                self.introspect(form)
                return

            if path == "/revoke":
                token = form.get("token") or urllib.parse.parse_qs(query).get("token", [None])[0]
                if token and grants.revoke(token):
                    self.answer(200, b"{}")
                else:
                    self.json_answer(400, {"error": "invalid_token", "error_description": "Token expired or revoked"})
                return

            if path == "/oauth/access_token":
                self.todoist_token(form)
                return

            microsoft = MICROSOFT_TOKEN_PATH.match(path)
            yahoo = path == YAHOO_TOKEN_PATH
            if path != "/token" and not microsoft and not yahoo:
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
            if yahoo:
                self.yahoo_token(form)
                return
            if not form.get("client_id"):
                self.error("invalid_request", "Missing required parameter: client_id", microsoft)
                return
            if form.get("grant_type") == "authorization_code":
                self.exchange("microsoft" if microsoft else "google", form, microsoft)
                return
            if form.get("grant_type") != "refresh_token":
                self.error("unsupported_grant_type", "Invalid grant_type: " + form.get("grant_type", ""), microsoft)
                return
            issued = grants.refresh("microsoft" if microsoft else "google", form.get("refresh_token", ""),
                                    fresh=self.read_text("refresh-issues", "") == "fresh")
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
                    "token_type": "Bearer", "scope": MICROSOFT_SCOPE, "expires_in": self.expires_in(),
                    "ext_expires_in": self.expires_in(), "access_token": access, "refresh_token": rotated,
                    "id_token": "eyJ0eXAiOiJKV1QifQ.eyJzdWIiOiJzdHViIn0.c2ln"})
            else:
                self.json_answer(200, {"access_token": access, "expires_in": self.expires_in(),
                                       "scope": GOOGLE_SCOPE, "token_type": "Bearer"})

        def exchange(self, provider, form, microsoft):
            claims = self.read_json("claims.json", {"email": "user@contoso.example"})
            user = ((claims.get("email") or claims.get("preferred_username")
                     or self.read_json("userinfo.json", {"email": "user@contoso.example"}).get("email"))
                    if microsoft else self.read_text("user", "alice@example.org"))
            result = grants.redeem(provider, form.get("code", ""), form.get("client_id"), form.get("redirect_uri"),
                                   form.get("code_verifier"), user)
            if isinstance(result, str):
                self.error("invalid_grant", result, microsoft, 70008)
                return
            access, refresh = result
            if microsoft:
                self.json_answer(200, {
                    "token_type": "Bearer", "scope": form.get("scope", ""), "expires_in": self.expires_in(),
                    "ext_expires_in": self.expires_in(), "access_token": access, "refresh_token": refresh,
                    "id_token": unsigned_jwt(claims)})
                return
            answer = {"access_token": access, "expires_in": self.expires_in(), "scope": GOOGLE_SCOPE,
                      "token_type": "Bearer"}
            if self.read_mode() != "no_refresh_token":
                answer["refresh_token"] = refresh
            self.json_answer(200, answer)

        def todoist_token(self, form):
            mode = self.read_mode()
            if self.switched(mode):
                return
            content_type = self.headers.get("Content-Type", "").split(";")[0].strip().lower()
            if content_type != "application/x-www-form-urlencoded":
                self.json_answer(400, {"error": "invalid_request"})
                return
            if form.get("client_id") != clients["todoist"] or form.get("client_secret") != clients["todoist_secret"]:
                self.json_answer(400, {"error": "bad_client_secret"})
                return
            result = grants.redeem("todoist", form.get("code", ""), form.get("client_id"), form.get("redirect_uri"),
                                   None)
            if isinstance(result, str):
                self.json_answer(400, {"error": "bad_authorization_code"})
                return
            if mode == "no_access_token":
                self.json_answer(200, {"token_type": "Bearer"})
                return
            self.json_answer(200, {"access_token": result[0], "token_type": "Bearer"})

        def yahoo_token(self, form):
            expected = base64.b64encode((clients["yahoo"] + ":" + clients["yahoo_secret"]).encode("utf-8")).decode()
            if self.headers.get("Authorization", "") != "Basic " + expected:
                self.answer(401, json.dumps({"error": "invalid_client",
                                             "error_description": "client authentication failed"}).encode(),
                            headers=[("WWW-Authenticate", 'Basic realm="yahoo"')])
                return
            grant = form.get("grant_type")
            if grant == "authorization_code":
                result = grants.redeem("yahoo", form.get("code", ""), None, form.get("redirect_uri"), None)
            elif grant == "refresh_token":
                result = grants.refresh("yahoo", form.get("refresh_token", ""))
                result = result and (result[0], form.get("refresh_token"))
                result = result or "invalid refresh token"
            else:
                self.json_answer(400, {"error": "unsupported_grant_type", "error_description": "grant_type"})
                return
            if isinstance(result, str):
                self.json_answer(400, {"error": "invalid_grant", "error_description": result})
                return
            access, refresh = result
            self.json_answer(200, {"access_token": access, "refresh_token": refresh, "expires_in": self.expires_in(),
                                   "token_type": "bearer", "xoauth_yahoo_guid": "STUBGUID"})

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

    grants = Grants(args.google_refresh_token, args.microsoft_refresh_token, args.yahoo_refresh_token,
                    args.access_token, args.expires_in)
    clients = {"google": args.google_client, "microsoft": args.microsoft_client,
               "microsoft_redirect": args.microsoft_redirect, "yahoo": args.yahoo_client,
               "yahoo_secret": args.yahoo_secret, "yahoo_redirect": args.yahoo_redirect,
               "todoist": args.todoist_client, "todoist_secret": args.todoist_secret,
               "todoist_redirect": "orvane://oauth/todoist"}
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), make_handler(workdir, grants, clients))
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
    parser = argparse.ArgumentParser(description="Runs a stand-in for Google's, Microsoft's and Yahoo's OAuth services.")
    parser.add_argument("--workdir", required=True)
    parser.add_argument("--google-refresh-token", action="append", default=[])
    parser.add_argument("--microsoft-refresh-token", action="append", default=[])
    parser.add_argument("--yahoo-refresh-token", action="append", default=[])
    parser.add_argument("--google-client", default="stub-client.apps.example")
    parser.add_argument("--microsoft-client", default="stub-microsoft-client")
    parser.add_argument("--microsoft-redirect", default="msauth.com.orvane.app://auth")
    parser.add_argument("--yahoo-client", default="stub-yahoo-client")
    parser.add_argument("--yahoo-secret", default="stub-yahoo-secret")
    parser.add_argument("--yahoo-redirect", default="com.orvane.app:/oauth2/yahoo/callback")
    parser.add_argument("--todoist-client", default="stub-todoist-client")
    parser.add_argument("--todoist-secret", default="stub todoist+secret/&=")
    parser.add_argument("--access-token", default=None)
    parser.add_argument("--expires-in", type=int, default=3599)
    common.add_stop_arguments(parser)
    return asyncio.run(run(parser.parse_args()))


if __name__ == "__main__":
    sys.exit(main())

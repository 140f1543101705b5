#!/usr/bin/python3
"""A stateful stand-in for the Gmail REST interface (version 1), as Google's
public reference describes it, over TLS on 127.0.0.1 with this run's own CA.

    /usr/bin/python3 gmail_stub.py --workdir DIR --access-token T [--access-token T2]...
        [--email ADDR] [--seed FILE] [--ignore-stdin]

Every request needs "Authorization: Bearer T" with a token given by
--access-token (the ones the run's token stub, oauth_stub.py, issues);
anything else gets 401 with Google's error body and a WWW-Authenticate header.
Paths live under /gmail/v1/users/me (or the mailbox address in place of "me"):

  GET    /profile                      emailAddress, messagesTotal, threadsTotal, historyId
  GET    /labels                       every label, without counts
  GET    /labels/{id}                  one label with its counts
  POST   /labels                       {"name"}: a user label; 409 when the name is taken
  PATCH  /labels/{id}                  {"name"}: renamed; 409 for a taken name; 400 for a system label
  DELETE /labels/{id}                  204; the label leaves every message
  GET    /messages                     q, labelIds (repeatable), maxResults (default 100, at most 500),
                                       pageToken, includeSpamTrash; SPAM and TRASH are left out unless
                                       asked for by includeSpamTrash, labelIds or "in:"; newest first
  GET    /messages/{id}                format full (default), metadata (with metadataHeaders), minimal, raw
  GET    /messages/{id}/attachments/{attachmentId}
  POST   /messages/{id}/modify         {"addLabelIds", "removeLabelIds"}; 400 for an unknown label
  POST   /messages/{id}/trash, /untrash
  DELETE /messages/{id}                204, gone for good
  POST   /messages/batchDelete         {"ids"} (at most 1000): 204, gone for good
  POST   /messages/batchModify         {"ids" (at most 1000), "addLabelIds", "removeLabelIds"}: 204
  POST   /messages/send                {"raw"} (base64url): filed with SENT, answers {id, threadId, labelIds}
  GET    /history                      startHistoryId (required), historyTypes (repeatable), labelId,
                                       maxResults (default 100, at most 500), pageToken; records newer than
                                       the start id, oldest first, and "historyId" on every page; 404 for a
                                       start id below the oldest history kept (the "floor" setting)
  POST   /watch                        {"topicName", "labelIds", "labelFilterBehavior"}: {historyId, expiration}
  POST   /stop                         204

and the batch endpoint, POST /batch/gmail/v1: a multipart/mixed body of at
most 100 application/http parts, each one request line, headers and an empty
line; the answer is multipart/mixed with boundary "batch_<random>", one
application/http part per request in order, with "Content-ID:
<response-ID>" for a request part's Content-ID <ID>, and the sub-reply's
status line, headers and body.

Every change adds a history record (messagesAdded, messagesDeleted,
labelsAdded, labelsRemoved) and raises the history id by a random gap.

64-bit values (historyId, internalDate) travel as JSON strings. Unknown ids get
404 with the documented error body ({"error": {"code", "message", "errors":
[{"message", "domain", "reason"}], "status"}}).

The query language understood: "in:NAME" (a label id or name, any case),
"label:NAME", "after:SECONDS", "before:SECONDS", and bare words, which must
all appear in the subject, sender or snippet (case ignored).

--seed FILE: {"labels": [{"id", "name", "type"}], "messages": [{"id"?, "threadId"?,
"labelIds", "raw" (text), "internalDate"?}], "bulk": [{"labelIds", "count"}]}; bulk
messages are small generated ones.

Switches, read from DIR/mode at each Gmail request (one word; absent or
"normal" means as documented): rate_limit_user (403 userRateLimitExceeded),
insufficient_permissions (403 insufficientPermissions), forbidden_empty (403
"{}"), not_json_403 (403 with an HTML page), too_many (429 with
"Retry-After: 120"), boom (500 with the plain text "boom"), not_json (200 with
an HTML page). A switch written as "WORD PATHPART" applies only to requests
whose path contains PATHPART.

DIR/settings.json (read at each request, all optional): {"floor": the oldest
start id /history accepts, "watchExpiration": text answered as expiration,
"watchHistoryId": text answered as historyId, "vanished": [message ids that
are still listed but whose GET answers 404, as for a message deleted between
a listing and its fetch]}. Batch switches, in DIR/mode:
batch_429 [ID] (the part asking for message ID, or every part, answers 429),
batch_401 (every part answers 401, as Google's batch endpoint answers for an
access token it no longer takes: the batch itself still 200),
batch_lf (the answer has bare LF line ends), batch_no_boundary (the answer's
Content-Type carries no boundary parameter), batch_odd_boundary (a quoted
boundary of the odd characters RFC 2046 allows, a space among them),
batch_reverse (the parts in reverse order, as Google's reference allows:
the calls may run in any order), batch_drop [ID] (the part for message ID,
or every part, left out of the answer), batch_repeat [ID] (that part sent
twice). Paging switch: page_loop (a
/history or /messages listing answers "nextPageToken" naming the page just
asked for, "0" for the first, as a service stuck on one page would; after 40
such answers it stops naming a next page, so a client that follows it ends).

Each request is appended to DIR/requests.jsonl as it arrives: {"method",
"path" (as sent, still percent-encoded), "query" ([[name, value], ...] decoded,
in order), "headers" (names lower-cased), "body" (text)}. Every sent message is
kept as DIR/sent/ID.eml, and what Python's email package reads of it as
DIR/sent/ID.json: {"headers": [names in order], "to": [[name, address], ...],
"structure": [content types depth first], "html": text or null}.

Prints one JSON line once it listens:

    {"host":"127.0.0.1","port":N,"caCert":"DIR/ca.pem","requests":"DIR/requests.jsonl","sent":"DIR/sent"}
"""

import argparse
import asyncio
import base64
import email
import email.policy
import email.utils
import http.server
import json
import os
import random
import re
import secrets
import sys
import threading
import time
import urllib.parse

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import common  # noqa: E402

SYSTEM_LABELS = ["INBOX", "SPAM", "TRASH", "UNREAD", "STARRED", "IMPORTANT", "SENT", "DRAFT",
                 "CATEGORY_PERSONAL", "CATEGORY_SOCIAL", "CATEGORY_PROMOTIONS", "CATEGORY_UPDATES",
                 "CATEGORY_FORUMS", "CHAT"]
STATUS_TEXT = {400: "INVALID_ARGUMENT", 401: "UNAUTHENTICATED", 403: "PERMISSION_DENIED", 404: "NOT_FOUND",
               409: "ALREADY_EXISTS", 429: "RESOURCE_EXHAUSTED", 500: "INTERNAL"}
HISTORY_TYPES = {"messagesAdded": "messageAdded", "messagesDeleted": "messageDeleted",
                 "labelsAdded": "labelAdded", "labelsRemoved": "labelRemoved"}
PREFIX = re.compile(r"^/gmail/v1/users/([^/]+)(/.*)?$")


def b64url(data):
    return base64.urlsafe_b64encode(data).decode("ascii").rstrip("=")


def unb64url(text):
    if not re.fullmatch(r"[A-Za-z0-9_-]*={0,2}", text):
        raise ValueError("not base64url")
    return base64.urlsafe_b64decode(text + "=" * (-len(text) % 4))


def clean(text):
    """Header text as UTF-8, whatever bytes it was parsed from."""
    return str(text).encode("utf-8", "surrogateescape").decode("utf-8", "replace")


class Mailbox:
    """Labels and messages; every change raises the history id."""

    def __init__(self, address, seed):
        self.lock = threading.Lock()
        self.address = address
        self.history = 1000
        self.records = []  # {"id": int, "messages": [...], "messagesAdded": [...], ...}
        self.serial = 0x18c0000000000000
        self.next_label = 1
        self.labels = {lid: {"id": lid, "name": lid, "type": "system"} for lid in SYSTEM_LABELS}
        self.messages = {}  # id -> {"id", "threadId", "labelIds", "raw", "internalDate", "attachments"}
        for label in seed.get("labels", []):
            self.labels[label["id"]] = {"id": label["id"], "name": label["name"], "type": label.get("type", "user")}
        for message in seed.get("messages", []):
            self.add(message["raw"].encode("utf-8"), message.get("labelIds", []), message.get("id"),
                     message.get("threadId"), message.get("internalDate"))
        for bulk in seed.get("bulk", []):
            for n in range(bulk["count"]):
                raw = ("From: bulk@example.org\r\nTo: %s\r\nSubject: Bulk %d\r\n"
                       "Message-ID: <bulk-%d-%s@example.org>\r\n\r\nBulk body %d\r\n"
                       % (address, n, n, secrets.token_hex(4), n)).encode("ascii")
                self.add(raw, bulk["labelIds"])

    def bump(self, kind=None, message=None, label_ids=None):
        """A change: the history id grows by a random gap; a change of a
        message is recorded as Google's history lists it."""
        self.history += random.randint(1, 5)
        if kind is None:
            return
        ref = {"id": message["id"], "threadId": message["threadId"]}
        entry = {"message": dict(ref, labelIds=list(message["labelIds"]))}
        if label_ids is not None:
            entry["labelIds"] = list(label_ids)
        self.records.append({"id": self.history, "messages": [ref], kind: [entry]})

    def relabel(self, message, add, remove):
        labels = [lid for lid in message["labelIds"] if lid not in remove]
        added = [lid for lid in add if lid not in labels]
        removed = [lid for lid in message["labelIds"] if lid in remove]
        message["labelIds"] = labels + added
        if added:
            self.bump("labelsAdded", message, added)
        if removed:
            self.bump("labelsRemoved", message, removed)
        if not added and not removed:
            self.bump()

    def remove(self, mid):
        message = self.messages.pop(mid, None)
        if message is not None:
            self.bump("messagesDeleted", message)

    def new_id(self):
        self.serial += 1
        return format(self.serial, "x")

    def add(self, raw, label_ids, mid=None, thread_id=None, internal_date=None):
        mid = mid or self.new_id()
        self.messages[mid] = {"id": mid, "threadId": thread_id or mid, "labelIds": list(label_ids), "raw": raw,
                              "internalDate": str(internal_date or int(time.time() * 1000) - len(self.messages)),
                              "attachments": {}}
        self.bump("messagesAdded", self.messages[mid])
        return self.messages[mid]

    def label_by_name(self, name):
        for label in self.labels.values():
            if label["name"].lower() == name.lower():
                return label
        return None

    def resolve(self, text):
        if text in self.labels:
            return text
        if text.upper() in self.labels and self.labels[text.upper()]["type"] == "system":
            return text.upper()
        label = self.label_by_name(text)
        return label["id"] if label else None


def parse_raw(raw):
    return email.message_from_bytes(raw, policy=email.policy.compat32)


def subject_of(message):
    return clean(parse_raw(message["raw"]).get("Subject", ""))


def part_json(message, part, part_id, with_headers=None):
    """One MIME part as Gmail's MessagePart: named leaves carry an attachmentId."""
    headers = [{"name": k, "value": clean(v)} for k, v in part.items()]
    if with_headers is not None:
        wanted = {h.lower() for h in with_headers}
        headers = [h for h in headers if h["name"].lower() in wanted]
    node = {"partId": part_id, "mimeType": part.get_content_type(), "filename": clean(part.get_filename() or ""),
            "headers": headers}
    if part.is_multipart():
        node["body"] = {"size": 0}
        node["parts"] = [part_json(message, child, (part_id + "." if part_id else "") + str(i))
                         for i, child in enumerate(part.get_payload())]
    else:
        data = part.get_payload(decode=True) or b""
        if part.get_filename():
            aid = "ANGjdJ" + b64url(("%s:%s" % (message["id"], part_id)).encode())
            message["attachments"][aid] = data
            node["body"] = {"attachmentId": aid, "size": len(data)}
        else:
            node["body"] = {"size": len(data), "data": b64url(data)} if data else {"size": 0}
    return node


def snippet_of(parsed):
    for part in parsed.walk():
        if part.get_content_type() == "text/plain" and not part.get_filename():
            text = (part.get_payload(decode=True) or b"").decode("utf-8", "replace")
            return " ".join(text.split())[:200]
    return ""


def message_json(message, fmt, metadata_headers):
    parsed = parse_raw(message["raw"])
    out = {"id": message["id"], "threadId": message["threadId"], "labelIds": list(message["labelIds"]),
           "snippet": snippet_of(parsed), "sizeEstimate": len(message["raw"]),
           "historyId": "1000", "internalDate": message["internalDate"]}
    if fmt == "minimal":
        return out
    if fmt == "raw":
        out["raw"] = b64url(message["raw"])
        return out
    if fmt == "metadata":
        headers = [{"name": k, "value": clean(v)} for k, v in parsed.items()]
        if metadata_headers:
            wanted = {h.lower() for h in metadata_headers}
            headers = [h for h in headers if h["name"].lower() in wanted]
        out["payload"] = {"partId": "", "mimeType": parsed.get_content_type(), "filename": "", "headers": headers}
        return out
    out["payload"] = part_json(message, parsed, "")
    return out


def read_sent_copy(raw):
    """What Python's email package reads of a sent message."""
    parsed = email.message_from_bytes(raw, policy=email.policy.default)
    html = None
    structure = []
    for part in parsed.walk():
        structure.append(part.get_content_type())
        if part.get_content_type() == "text/html" and html is None:
            html = part.get_content()
    return {"headers": list(parsed.keys()),
            "to": [list(pair) for pair in email.utils.getaddresses([str(v) for v in parsed.get_all("To", [])])],
            "structure": structure, "html": html}


def make_handler(workdir, box, tokens):
    requests_path = os.path.join(workdir, "requests.jsonl")
    mode_path = os.path.join(workdir, "mode")
    sent_dir = os.path.join(workdir, "sent")
    log_lock = threading.Lock()
    loops = {"left": 40}

    class Handler(http.server.BaseHTTPRequestHandler):
        protocol_version = "HTTP/1.1"

        def log_message(self, fmt, *args):
            pass

        # --- answers -----------------------------------------------------

        def answer(self, status, body=b"", content_type="application/json; charset=UTF-8", headers=()):
            self.send_response(status)
            if body:
                self.send_header("Content-Type", content_type)
            self.send_header("Content-Length", str(len(body)))
            self.send_header("Vary", "Origin, X-Origin, Referer")
            for name, value in headers:
                self.send_header(name, value)
            self.end_headers()
            self.wfile.write(body)

        def json_answer(self, status, obj):
            self.answer(status, json.dumps(obj).encode("utf-8"))

        def error(self, status, message, reason, headers=()):
            body = {"error": {"code": status, "message": message,
                              "errors": [{"message": message, "domain": "global", "reason": reason}],
                              "status": STATUS_TEXT.get(status, "UNKNOWN")}}
            self.answer(status, json.dumps(body).encode("utf-8"), headers=headers)

        def not_found(self):
            self.error(404, "Requested entity was not found.", "notFound")

        # --- dispatch ----------------------------------------------------

        def do_GET(self):
            self.handle_any("GET")

        def do_POST(self):
            self.handle_any("POST")

        def do_PATCH(self):
            self.handle_any("PATCH")

        def do_DELETE(self):
            self.handle_any("DELETE")

        def do_PUT(self):
            self.handle_any("PUT")

        def handle_any(self, method):
            length = int(self.headers.get("Content-Length", "0") or "0")
            raw_body = self.rfile.read(length) if length else b""
            raw_path, _, query_text = self.path.partition("?")
            query = urllib.parse.parse_qsl(query_text, keep_blank_values=True)
            with log_lock, open(requests_path, "a") as f:
                f.write(json.dumps({"method": method, "path": raw_path, "query": [list(q) for q in query],
                                    "headers": {k.lower(): v for k, v in self.headers.items()},
                                    "body": raw_body.decode("utf-8", "replace")}) + "\n")

            if raw_path == "/batch/gmail/v1" and method == "POST":
                auth = self.headers.get("Authorization", "")
                if not auth.startswith("Bearer ") or auth[len("Bearer "):] not in tokens:
                    self.error(401, "Request had invalid authentication credentials.", "authError")
                else:
                    self.batch(self.headers.get("Content-Type"), raw_body)
                return
            match = PREFIX.match(raw_path)
            if not match or match.group(1) not in ("me", urllib.parse.quote(box.address, safe="")):
                self.not_found()
                return
            auth = self.headers.get("Authorization", "")
            if not auth.startswith("Bearer ") or auth[len("Bearer "):] not in tokens:
                self.error(401, "Request had invalid authentication credentials. Expected OAuth 2 access token, "
                                "login cookie or other valid authentication credential.", "authError",
                           headers=[("WWW-Authenticate", 'Bearer realm="https://accounts.google.com/"')])
                return
            if self.switched(raw_path):
                return
            segments = [urllib.parse.unquote(s) for s in (match.group(2) or "").split("/")[1:]]
            body = None
            if raw_body:
                if self.headers.get("Content-Type", "").split(";")[0].strip().lower() != "application/json":
                    self.error(400, "Invalid JSON payload received.", "badRequest")
                    return
                try:
                    body = json.loads(raw_body)
                except ValueError:
                    self.error(400, "Invalid JSON payload received.", "badRequest")
                    return
            with box.lock:
                self.route(method, segments, query, body)

        def switched(self, path):
            try:
                with open(mode_path) as f:
                    words = f.read().split()
            except OSError:
                return False
            if not words or words[0] == "normal" or (len(words) > 1 and words[1] not in path):
                return False
            mode = words[0]
            if mode == "rate_limit_user":
                self.error(403, "User-rate limit exceeded.", "userRateLimitExceeded")
            elif mode == "insufficient_permissions":
                self.error(403, "Request had insufficient authentication scopes.", "insufficientPermissions")
            elif mode == "forbidden_empty":
                self.answer(403, b"{}")
            elif mode == "not_json_403":
                self.answer(403, b"<html><body>Forbidden</body></html>", "text/html; charset=UTF-8")
            elif mode == "too_many":
                self.error(429, "Too many concurrent requests for user.", "rateLimitExceeded",
                           headers=[("Retry-After", "120")])
            elif mode == "boom":
                self.answer(500, b"boom", "text/plain; charset=UTF-8")
            elif mode == "not_json":
                self.answer(200, b"<html><body>Hello</body></html>", "text/html; charset=UTF-8")
            else:
                return False
            return True

        def route(self, method, seg, query, body):
            if seg == ["profile"] and method == "GET":
                self.json_answer(200, {"emailAddress": box.address, "messagesTotal": len(box.messages),
                                       "threadsTotal": len({m["threadId"] for m in box.messages.values()}),
                                       "historyId": str(box.history)})
            elif seg == ["history"] and method == "GET":
                self.history(query)
            elif seg == ["watch"] and method == "POST":
                settings = self.settings()
                self.json_answer(200, {"historyId": settings.get("watchHistoryId", str(box.history)),
                                       "expiration": settings.get("watchExpiration",
                                                                  str(int(time.time() * 1000) + 7 * 86400000))})
            elif seg == ["stop"] and method == "POST":
                self.answer(204)
            elif seg and seg[0] == "labels":
                self.labels(method, seg[1:], body)
            elif seg and seg[0] == "messages":
                self.messages(method, seg[1:], query, body)
            else:
                self.not_found()

        def settings(self):
            try:
                with open(os.path.join(workdir, "settings.json")) as f:
                    return json.load(f)
            except (OSError, ValueError):
                return {}

        def mode_words(self):
            try:
                with open(mode_path) as f:
                    return f.read().split()
            except OSError:
                return []

        # --- history -----------------------------------------------------

        def history(self, query):
            params = {}
            types = []
            for name, value in query:
                if name == "historyTypes":
                    types.append(value)
                else:
                    params[name] = value
            try:
                start = int(params["startHistoryId"])
                size = min(int(params.get("maxResults", "100")), 500)
                offset = int(params.get("pageToken") or "0")
            except (KeyError, ValueError):
                self.error(400, "Invalid startHistoryId", "invalidArgument")
                return
            if start < int(self.settings().get("floor", 0)):
                self.not_found()
                return
            label = params.get("labelId")
            found = []
            for record in box.records:
                if record["id"] <= start:
                    continue
                kinds = [k for k, t in HISTORY_TYPES.items() if k in record and (not types or t in types)]
                if not kinds:
                    continue
                if label and not any(label in e["message"]["labelIds"] for k in kinds for e in record[k]):
                    continue
                found.append(record)
            page = found[offset:offset + size]
            out = {"historyId": str(box.history)}
            if page:
                out["history"] = [dict(r, id=str(r["id"])) for r in page]
            if offset + size < len(found):
                out["nextPageToken"] = str(offset + size)
            self.loop_page(out, params)
            self.json_answer(200, out)

        def loop_page(self, out, params):
            if self.mode_words()[:1] != ["page_loop"]:
                loops["left"] = 40
            elif loops["left"] > 0:
                loops["left"] -= 1
                out["nextPageToken"] = params.get("pageToken") or "0"

        # --- batch -------------------------------------------------------

        def batch(self, content_type, raw_body):
            match = re.search(r'boundary="?([^";]+)"?', content_type or "")
            if not (content_type or "").lower().startswith("multipart/mixed") or not match:
                self.error(400, "Invalid multipart request", "badRequest")
                return
            delimiter = "--" + match.group(1)
            text = raw_body.decode("utf-8", "replace")
            if delimiter + "--" not in text:
                self.error(400, "Invalid multipart request: no closing delimiter", "badRequest")
                return
            pieces = text.split(delimiter + "--")[0].split(delimiter)[1:]
            if len(pieces) > 100:
                self.error(400, "Too many requests in batch. Maximum is 100.", "badRequest")
                return
            words = self.mode_words()
            eol = "\n" if words[:1] == ["batch_lf"] else "\r\n"
            # Without a boundary parameter in the answer the client can only
            # read it with its own.
            boundary = match.group(1) if words[:1] == ["batch_no_boundary"] else "batch_" + secrets.token_hex(8)
            if words[:1] == ["batch_odd_boundary"]:
                # Every character RFC 2046 allows in a boundary, a space too.
                boundary = "=_'()+_,-./:=? " + secrets.token_hex(8)
            out = []
            for piece in pieces:
                head, sep, inner = piece.partition("\r\n\r\n")
                if not sep:
                    self.error(400, "Invalid multipart part", "badRequest")
                    return
                content_id = ""
                for line in head.split("\r\n"):
                    name, _, value = line.partition(":")
                    if name.strip().lower() == "content-id":
                        content_id = value.strip().strip("<>")
                request_line = inner.split("\r\n")[0].split(" ")
                if len(request_line) < 2:
                    self.error(400, "Invalid multipart part", "badRequest")
                    return
                sub_method, target = request_line[0], request_line[1]
                sub_path, _, sub_query = target.partition("?")
                picked = len(words) < 2 or words[1] in sub_path
                if words[:1] == ["batch_drop"] and picked:
                    continue
                status, body = self.sub_request(sub_method, sub_path, sub_query, words)
                reason = http.server.BaseHTTPRequestHandler.responses.get(status, ("",))[0]
                part = ["--" + boundary,
                        "Content-Type: application/http", "Content-ID: <response-%s>" % content_id, "",
                        "HTTP/1.1 %d %s" % (status, reason), "Content-Type: application/json; charset=UTF-8",
                        "Content-Length: %d" % len(body.encode("utf-8")), "", body]
                out.append(eol.join(part) + eol)
                if words[:1] == ["batch_repeat"] and picked:
                    out.append(eol.join(part) + eol)
            if words[:1] == ["batch_reverse"]:
                out.reverse()
            reply = ("".join(out) + "--" + boundary + "--" + eol).encode("utf-8")
            kind = "multipart/mixed" if words[:1] == ["batch_no_boundary"] else "multipart/mixed; boundary=" + boundary
            if words[:1] == ["batch_odd_boundary"]:
                kind = 'multipart/mixed; boundary="%s"' % boundary
            self.answer(200, reply, kind)

        def sub_request(self, method, path, query_text, words):
            """One request of a batch, answered as (status, JSON text)."""
            match = PREFIX.match(path)
            if words[:1] == ["batch_429"] and (len(words) < 2 or words[1] in path):
                return 429, json.dumps({"error": {"code": 429, "message": "Too many concurrent requests for user.",
                                                  "errors": [{"message": "Too many concurrent requests for user.",
                                                              "domain": "global", "reason": "rateLimitExceeded"}],
                                                  "status": "RESOURCE_EXHAUSTED"}})
            if words[:1] == ["batch_401"]:
                return 401, json.dumps({"error": {"code": 401, "message": "Invalid Credentials",
                                                  "errors": [{"message": "Invalid Credentials", "domain": "global",
                                                              "reason": "authError", "locationType": "header",
                                                              "location": "Authorization"}],
                                                  "status": "UNAUTHENTICATED"}})
            captured = []

            def capture(status, body=b"", content_type="", headers=()):
                captured.append((status, body.decode("utf-8")))

            self.answer = capture
            try:
                if not match or match.group(1) not in ("me", urllib.parse.quote(box.address, safe="")):
                    self.not_found()
                else:
                    segments = [urllib.parse.unquote(s) for s in (match.group(2) or "").split("/")[1:]]
                    with box.lock:
                        self.route(method, segments, urllib.parse.parse_qsl(query_text, keep_blank_values=True), None)
            finally:
                del self.answer
            return captured[0]

        # --- labels ------------------------------------------------------

        def label_json(self, label, counts):
            out = dict(label)
            if label["type"] == "user":
                out.update({"messageListVisibility": "show", "labelListVisibility": "labelShow"})
            if counts:
                carrying = [m for m in box.messages.values() if label["id"] in m["labelIds"]]
                out.update({"messagesTotal": len(carrying),
                            "messagesUnread": sum("UNREAD" in m["labelIds"] for m in carrying),
                            "threadsTotal": len({m["threadId"] for m in carrying}),
                            "threadsUnread": len({m["threadId"] for m in carrying if "UNREAD" in m["labelIds"]})})
            return out

        def labels(self, method, rest, body):
            if not rest:
                if method == "GET":
                    self.json_answer(200, {"labels": [self.label_json(l, False) for l in box.labels.values()]})
                elif method == "POST":
                    name = (body or {}).get("name")
                    if not isinstance(name, str) or not name.strip():
                        self.error(400, "Invalid label name", "invalidArgument")
                    elif box.label_by_name(name):
                        self.error(409, "Label name exists or conflicts", "duplicate")
                    else:
                        lid = "Label_%d" % box.next_label
                        box.next_label += 1
                        box.labels[lid] = {"id": lid, "name": name, "type": "user"}
                        box.bump()
                        self.json_answer(200, self.label_json(box.labels[lid], False))
                else:
                    self.not_found()
                return
            label = box.labels.get(rest[0])
            if label is None or len(rest) > 1:
                self.not_found()
            elif method == "GET":
                self.json_answer(200, self.label_json(label, True))
            elif method in ("PATCH", "PUT"):
                name = (body or {}).get("name")
                other = box.label_by_name(name) if isinstance(name, str) else None
                if label["type"] == "system":
                    self.error(400, "Invalid label: %s" % label["id"], "invalidArgument")
                elif not isinstance(name, str) or not name.strip():
                    self.error(400, "Invalid label name", "invalidArgument")
                elif other and other["id"] != label["id"]:
                    self.error(409, "Label name exists or conflicts", "duplicate")
                else:
                    label["name"] = name
                    box.bump()
                    self.json_answer(200, self.label_json(label, False))
            elif method == "DELETE":
                if label["type"] == "system":
                    self.error(400, "Invalid delete request", "invalidArgument")
                    return
                del box.labels[label["id"]]
                for message in box.messages.values():
                    if label["id"] in message["labelIds"]:
                        box.relabel(message, [], [label["id"]])
                box.bump()
                self.answer(204)
            else:
                self.not_found()

        # --- messages ----------------------------------------------------

        def matches(self, message, terms, label_ids):
            if any(lid not in message["labelIds"] for lid in label_ids):
                return False
            parsed = None
            for term in terms:
                key, _, value = term.partition(":")
                if value and key in ("in", "label"):
                    lid = box.resolve(value)
                    if lid is None or lid not in message["labelIds"]:
                        return False
                elif value and key in ("after", "before"):
                    seconds = int(message["internalDate"]) // 1000
                    if (key == "after" and seconds <= int(value)) or (key == "before" and seconds >= int(value)):
                        return False
                else:
                    parsed = parsed or parse_raw(message["raw"])
                    text = " ".join([clean(parsed.get("Subject", "")), clean(parsed.get("From", "")),
                                     snippet_of(parsed)]).lower()
                    if term.lower() not in text:
                        return False
            return True

        def list_messages(self, query):
            params = {}
            label_ids = []
            for name, value in query:
                if name == "labelIds":
                    label_ids.append(value)
                else:
                    params[name] = value
            try:
                size = min(int(params.get("maxResults", "100")), 500)
                start = int(params.get("pageToken") or "0")
            except ValueError:
                self.error(400, "Invalid value", "invalid")
                return
            if size < 1:
                self.error(400, "Invalid maxResults", "invalid")
                return
            terms = params.get("q", "").split()
            asked = set(label_ids) | {box.resolve(t.partition(":")[2]) for t in terms
                                      if t.startswith(("in:", "label:"))}
            with_hidden = params.get("includeSpamTrash") == "true" or asked & {"SPAM", "TRASH"}
            found = [m for m in box.messages.values()
                     if (with_hidden or not {"SPAM", "TRASH"} & set(m["labelIds"]))
                     and self.matches(m, terms, label_ids)]
            found.sort(key=lambda m: int(m["internalDate"]), reverse=True)
            page = found[start:start + size]
            out = {"resultSizeEstimate": len(found)}
            if page:
                out["messages"] = [{"id": m["id"], "threadId": m["threadId"]} for m in page]
            if start + size < len(found):
                out["nextPageToken"] = str(start + size)
            self.loop_page(out, params)
            self.json_answer(200, out)

        def messages(self, method, rest, query, body):
            if not rest:
                if method == "GET":
                    self.list_messages(query)
                else:
                    self.not_found()
                return
            if rest == ["send"] and method == "POST":
                self.send_message(body or {})
                return
            if rest == ["batchDelete"] and method == "POST":
                ids = (body or {}).get("ids")
                if not isinstance(ids, list) or len(ids) > 1000:
                    self.error(400, "Too many ids: at most 1000 per request", "invalidArgument")
                    return
                for mid in ids:
                    box.remove(mid)
                self.answer(204)
                return
            if rest == ["batchModify"] and method == "POST":
                ids = (body or {}).get("ids")
                add = (body or {}).get("addLabelIds", [])
                remove = (body or {}).get("removeLabelIds", [])
                if not isinstance(ids, list) or len(ids) > 1000:
                    self.error(400, "Too many ids: at most 1000 per request", "invalidArgument")
                    return
                unknown = [lid for lid in add + remove if lid not in box.labels]
                if unknown:
                    self.error(400, "Invalid label: %s" % unknown[0], "invalidArgument")
                    return
                for mid in ids:
                    if mid in box.messages:
                        box.relabel(box.messages[mid], add, remove)
                self.answer(204)
                return
            message = box.messages.get(rest[0])
            if message is None or (len(rest) == 1 and method == "GET"
                                   and rest[0] in self.settings().get("vanished", [])):
                self.not_found()
                return
            if len(rest) == 1 and method == "GET":
                params = dict(query)
                fmt = params.get("format", "full")
                if fmt not in ("full", "metadata", "minimal", "raw"):
                    self.error(400, "Invalid value at 'format'", "invalidArgument")
                    return
                wanted = [v for k, v in query if k == "metadataHeaders"]
                self.json_answer(200, message_json(message, fmt, wanted))
            elif len(rest) == 1 and method == "DELETE":
                box.remove(message["id"])
                self.answer(204)
            elif len(rest) == 2 and rest[1] == "modify" and method == "POST":
                add = (body or {}).get("addLabelIds", [])
                remove = (body or {}).get("removeLabelIds", [])
                unknown = [lid for lid in add + remove if lid not in box.labels]
                if unknown:
                    self.error(400, "Invalid label: %s" % unknown[0], "invalidArgument")
                    return
                box.relabel(message, add, remove)
                self.json_answer(200, {"id": message["id"], "threadId": message["threadId"],
                                       "labelIds": message["labelIds"]})
            elif len(rest) == 2 and rest[1] in ("trash", "untrash") and method == "POST":
                if rest[1] == "trash":
                    box.relabel(message, ["TRASH"], [])
                else:
                    box.relabel(message, [], ["TRASH"])
                self.json_answer(200, message_json(message, "minimal", []))
            elif len(rest) == 3 and rest[1] == "attachments" and method == "GET":
                message_json(message, "full", [])  # fills the attachment table
                data = message["attachments"].get(rest[2])
                if data is None:
                    self.not_found()
                else:
                    self.json_answer(200, {"size": len(data), "data": b64url(data)})
            else:
                self.not_found()

        def send_message(self, body):
            raw = body.get("raw")
            try:
                data = unb64url(raw) if isinstance(raw, str) and raw else None
            except ValueError:
                data = None
            if not data:
                self.error(400, "Invalid value for ByteString: %s" % raw, "invalidArgument")
                return
            message = box.add(data, ["SENT"])
            os.makedirs(sent_dir, exist_ok=True)
            with open(os.path.join(sent_dir, message["id"] + ".eml"), "wb") as f:
                f.write(data)
            with open(os.path.join(sent_dir, message["id"] + ".json"), "w") as f:
                json.dump(read_sent_copy(data), f)
            self.json_answer(200, {"id": message["id"], "threadId": message["threadId"], "labelIds": ["SENT"]})

    return Handler


async def run(args):
    stopper = common.Stopper(watch_stdin=not args.ignore_stdin)
    workdir = os.path.abspath(args.workdir)
    os.makedirs(workdir, exist_ok=True)
    tls = common.make_tls_files(workdir)
    context = common.server_tls_context(tls)
    requests_path = os.path.join(workdir, "requests.jsonl")
    open(requests_path, "w").close()
    seed = {}
    if args.seed:
        with open(args.seed) as f:
            seed = json.load(f)
    box = Mailbox(args.email, seed)
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), make_handler(workdir, box, set(args.access_token)))
    server.daemon_threads = True
    server.socket = context.wrap_socket(server.socket, server_side=True)
    thread = threading.Thread(target=server.serve_forever, daemon=True)
    thread.start()
    try:
        common.announce({"host": "127.0.0.1", "port": server.server_address[1], "caCert": tls.ca_cert,
                         "requests": requests_path, "sent": os.path.join(workdir, "sent")})
        await stopper.wait()
        return 0
    finally:
        server.shutdown()
        server.server_close()
        stopper.close()


def main():
    parser = argparse.ArgumentParser(description="Runs a stand-in for the Gmail REST interface.")
    parser.add_argument("--workdir", required=True)
    parser.add_argument("--access-token", action="append", required=True)
    parser.add_argument("--email", default="me@example.org")
    parser.add_argument("--seed", default=None)
    common.add_stop_arguments(parser)
    return asyncio.run(run(parser.parse_args()))


if __name__ == "__main__":
    sys.exit(main())

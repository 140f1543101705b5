#!/usr/bin/python3
"""A stand-in for the mail part of Microsoft Graph v1.0, as Microsoft's public
reference describes it (mailFolder and message resources, OData query options,
paging, errors and throttling), over TLS on 127.0.0.1 with this run's own CA.

    /usr/bin/python3 graph_stub.py --workdir DIR --token T[=SCOPES]...
        [--extra-folders N] [--messages FOLDER=N]... [--folder ID=NAME]...
        [--child-folder PARENT:ID=NAME]... [--seed JSON] [--delta-page N]
        [--language de]
        [--ignore-stdin]

Mailbox: the well-known folders (inbox "Inbox", sentitems "Sent Items", drafts
"Drafts", deleteditems "Deleted Items", junkemail "Junk Email", archive
"Archive", outbox "Outbox") under the root folder, each with an opaque id and
reachable by its well-known name in place of the id (--language de shows
them under the German names a mailbox of that language has: "Posteingang",
"Gesendete Elemente", ...); --extra-folders adds
custom top-level folders; --folder adds one with a chosen id; --child-folder
adds one with a chosen id below PARENT (an id or well-known name, then
optionally "/"-separated display names of the folders below it, as in
"inbox/Projects"); --messages puts N messages into a folder (id or well-known
name). Inbox has a child folder, "Projects".
--seed adds messages written out: {"messages": [{"folder": id or well-known
name, any message members ("id" optional), "attachments": [{"@odata.type",
"name", "contentType", "contentBytes", "contentId", "isInline", "rawMissing":
true makes its /$value answer 404}]}]}. Every message has the members a
message resource documents (from, recipients, body, dates, flag, ...).

Authorization: "Authorization: Bearer T". A missing or unknown token gets 401
"InvalidAuthenticationToken"; a token whose scopes (space-separated, default
the Graph mail scopes) lack Mail.ReadWrite gets 403 "ErrorAccessDenied".

Requests (under /v1.0, "me" or users/{id}):
  GET    me/mailFolders                  top-level folders; $top (default 10),
         $skip, $select (id is always sent); an absolute "@odata.nextLink"
         when more follow
  GET    me/mailFolders/{id}             one folder
  GET    me/mailFolders/{id}/childFolders   the folders directly below it,
         paged as the top level is
  POST   me/mailFolders, me/mailFolders/{id}/childFolders  {"displayName"} ->
         201 with the folder; 409 "ErrorFolderExists" for a name already used
  PATCH  me/mailFolders/{id}            {"displayName"} -> 200 with the folder
  DELETE me/mailFolders/{id}            204; its messages and the folders
                                         below it go with it
  GET    me/mailFolders/{id}/messages    $select, $top, $skip, nextLink
  GET    me/messages/{id}                one message
  DELETE me/messages/{id}                204
  POST   me/messages/{id}/move           {"destinationId"} -> 201 with the
         message under a new id, unless the request had
         Prefer: IdType="ImmutableId" (then the id stays and the answer has
         Preference-Applied: IdType="ImmutableId")
  GET    me/mailFolders/{id}/messages, me/messages   also $orderby
         ("receivedDateTime desc"), $filter ("receivedDateTime ge
         2024-05-01T12:00:00Z", anything else 400), $search (a quoted phrase,
         \" and \\ escaped inside; matched in subject, preview, body and
         sender; an unbalanced quote 400 "Syntax error")
  GET    me/messages/{id}                $select, $expand=attachments
  PATCH  me/messages/{id}                {"isRead"} / {"flag": {"flagStatus"}}
                                         -> 200 with the message
  GET    me/messages/{id}/attachments/{aid}         the attachment record
  GET    me/messages/{id}/attachments/{aid}/$value  the raw bytes of a file
         attachment; 404 for an item attachment
  POST   me/sendMail                     {"message", "saveToSentItems"} ->
         202, empty; a copy is filed in Sent Items when asked; a request
         body over 4 MB, or a file attachment of 3 MB or more inside it,
         413 "RequestEntityTooLarge"
  POST   me/messages                     a message -> 201, a draft in Drafts
  POST   me/messages/{id}/attachments    a file attachment under 3 MB -> 201
  POST   me/messages/{id}/attachments/createUploadSession
         {"AttachmentItem": {"attachmentType": "file", "name", "size",
         "contentType", "isInline", "contentId"}} -> 201 {"uploadUrl",
         "expirationDateTime", "nextExpectedRanges": ["0-"]}
  PUT    {uploadUrl}                     pre-authenticated: a request with an
         "Authorization" header 401; "Content-Range: bytes A-B/SIZE" must
         start at the next expected byte and hold at most 4 MB (else 416 /
         400); 200 {"nextExpectedRanges"} until the last range, then 201 with
         "Location" and the file attached
  POST   me/messages/{id}/send           202; the draft goes to Sent Items
  GET    me/mailFolders/{id}/messages/delta   delta query of one folder:
         pages of --delta-page (default 10) entries ending in an absolute
         "@odata.nextLink" ($skiptoken) or "@odata.deltaLink" ($deltatoken);
         both tokens are opaque and hold "%2B", "%3d" and "~", and a token
         must come back unchanged but for the letter case of its escapes
         (else 400 "syncStateNotFound"). With a
         $deltatoken: the folder's messages changed since, in full, and
         {"id", "@removed": {"reason": "deleted"}} for each message deleted
         or moved out since (a move also shows in full in the target).
  GET    me/messages/delta               400: delta works per folder only
  POST   subscriptions                   201 with "expirationDateTime" in
         seven fractional digits
Unknown ids answer 404 "ErrorItemNotFound"; errors carry
{"error": {"code", "message", "innerError"}}.

Switches, read from DIR/mode at each request (one word; absent or "normal"
means as documented):
  throttled_seconds   429 "Retry-After: 30"
  throttled_date      429 with "Retry-After" as an HTTP-date
  unavailable         503
  garbled_500         500 whose body is not UTF-8
  not_found           404
  redirect            302 to another origin, with a body
  stall               no answer for 30 s
  nextlink_relative, nextlink_unparsable, nextlink_other_host, nextlink_http
                      a folder page's "@odata.nextLink" is relative, does not
                      parse, points at the second listener's port by another
                      host name, or is plain http to that port
  fail_third_delete   the third message DELETE since the switch answers 500
  delta_gone          a delta request of the inbox with a $deltatoken: 410
  delta_sync_state    the same: 400 "syncStateNotFound"
  delta_unavailable   any delta request of Sent Items: 503
  delta_refused       every delta request: 400, as for a mailbox without
                      change tracking
  delta_loop          a delta page asked for by $skiptoken names itself as
                      "@odata.nextLink", as a service stuck on one page
                      would; after 40 such answers it pages on as usual
  child_page_2        a childFolders page holds at most 2 folders, whatever
                      $top asks (the service may send fewer than asked)
  page_loop           a folder or message listing page names itself as
                      "@odata.nextLink"; after 40 such answers it pages on as
                      usual

A second listener (plain TCP, "otherPort") records every connection it gets
as a {"listener": "other"} line. Each request is appended to
DIR/requests.jsonl when it arrives: {"method", "target" (the raw request
target), "path", "headers" (names lower-cased), "body"}. Prints one JSON line:

    {"host":"127.0.0.1","port":N,"otherPort":N,"caCert":"DIR/ca.pem",
     "requests":"DIR/requests.jsonl"}
"""

import argparse
import asyncio
import base64
import email.utils
import http.server
import json
import os
import re
import secrets
import socket
import sys
import threading
import time
import urllib.parse
import uuid

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import common  # noqa: E402

SIMPLE_REQUEST_LIMIT = 4 * 1024 * 1024
SIMPLE_ATTACHMENT_LIMIT = 3 * 1024 * 1024
GRAPH_SCOPES = "Mail.ReadWrite Mail.Send MailboxSettings.Read User.Read"
WELL_KNOWN = [("inbox", "Inbox"), ("sentitems", "Sent Items"), ("drafts", "Drafts"),
              ("deleteditems", "Deleted Items"), ("junkemail", "Junk Email"), ("archive", "Archive"),
              ("outbox", "Outbox")]
GERMAN = {"inbox": "Posteingang", "sentitems": "Gesendete Elemente", "drafts": "Entwürfe",
          "deleteditems": "Gelöschte Elemente", "junkemail": "Junk-E-Mail", "archive": "Archiv",
          "outbox": "Postausgang"}
FOLDER_MEMBERS = ["id", "displayName", "parentFolderId", "childFolderCount", "unreadItemCount",
                  "totalItemCount", "isHidden"]


def opaque_id():
    """An id shaped like Graph's: URL-safe base64 is not what Graph uses; its
    ids hold "+", "/" (rarely) and "=" padding."""
    return "AAMkAD" + base64.b64encode(secrets.token_bytes(33)).decode() + "AAA="


BASE_TIME = 1714000000  # 2024-04-24T23:06:40Z


def iso(seconds):
    return time.strftime("%Y-%m-%dT%H:%M:%SZ", time.gmtime(seconds))


def parse_iso(text):
    """Seconds of "YYYY-MM-DDTHH:MM:SSZ"; None for anything else."""
    if not re.fullmatch(r"\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ", text):
        return None
    import calendar
    return calendar.timegm(time.strptime(text, "%Y-%m-%dT%H:%M:%SZ"))


def same_octets(text):
    """Percent-escapes in one letter case, so equivalent forms compare equal."""
    return re.sub(r"%[0-9a-fA-F]{2}", lambda m: m.group(0).upper(), text)


def delta_token():
    """Opaque, as the service's are, with characters a client must not
    re-encode."""
    return "aT%2B" + secrets.token_hex(8) + "~Zq%3d%3d"


class Mailbox:
    def __init__(self, extra_folders, messages, folders, seed=None, child_folders=(), language=None):
        self.lock = threading.Lock()
        self.root = opaque_id()
        self.folders = {}    # id -> {"id", "displayName", "parentFolderId", "wellKnown"}
        self.messages = {}   # id -> the message resource, plus "seq" and "attachments" (internal)
        self.seq = 0         # bumped at every change
        self.removals = []   # (folder id, message id, seq): deleted or moved out
        self.delta_states = {}  # token text -> (folder id, seq it covers up to)
        self.skip_states = {}   # token text -> (folder id, entries, offset, seq)
        for name, display in WELL_KNOWN:
            self._add_folder(GERMAN[name] if language == "de" else display, self.root, name)
        self._add_folder("Projects", self.by_name("inbox"))
        for i in range(extra_folders):
            self._add_folder("Folder %03d" % i, self.root)
        for spec in folders:
            folder_id, _, name = spec.partition("=")
            self.folders[folder_id] = {"id": folder_id, "displayName": name, "parentFolderId": self.root,
                                       "wellKnown": None}
        for spec in child_folders:
            parent, _, rest = spec.partition(":")
            folder_id, _, name = rest.partition("=")
            self.folders[folder_id] = {"id": folder_id, "displayName": name,
                                       "parentFolderId": self.by_path(parent), "wellKnown": None}
        for spec in messages:
            name, _, count = spec.partition("=")
            folder = self.by_name(name)
            for i in range(int(count)):
                self.add_message(folder, "Message %d" % i)
        for entry in (seed or {}).get("messages", []):
            entry = dict(entry)
            folder = self.by_name(entry.pop("folder", "inbox"))
            self.add_message(folder, entry.get("subject", ""), entry)

    def _add_folder(self, display, parent, well_known=None):
        folder = {"id": opaque_id(), "displayName": display, "parentFolderId": parent, "wellKnown": well_known}
        self.folders[folder["id"]] = folder
        return folder["id"]

    def add_message(self, folder, subject, fields=None):
        n = len(self.messages)
        message = {"id": opaque_id(), "parentFolderId": folder, "subject": subject, "isRead": False,
                   "createdDateTime": iso(BASE_TIME - n * 60), "receivedDateTime": iso(BASE_TIME - n * 60),
                   "sentDateTime": iso(BASE_TIME - n * 60 - 5), "hasAttachments": False,
                   "internetMessageId": "<m%d.%s@example.org>" % (n, secrets.token_hex(4)),
                   "conversationId": "AAQkAD" + secrets.token_hex(8), "isDraft": False,
                   "importance": "normal", "inferenceClassification": "focused", "categories": [],
                   "bodyPreview": "Preview of %s" % subject,
                   "body": {"contentType": "text", "content": "Body of %s" % subject},
                   "from": {"emailAddress": {"name": "Anna Sender", "address": "anna@example.org"}},
                   "toRecipients": [{"emailAddress": {"name": "Me", "address": "me@example.org"}}],
                   "ccRecipients": [], "bccRecipients": [], "replyTo": [],
                   "flag": {"flagStatus": "notFlagged"}, "attachments": []}
        message.update(fields or {})
        message["hasAttachments"] = bool(message["attachments"]) or message["hasAttachments"]
        for attachment in message["attachments"]:
            attachment.setdefault("id", opaque_id())
            attachment.setdefault("@odata.type", "#microsoft.graph.fileAttachment")
        self.touch(message)
        self.messages[message["id"]] = message
        return message

    def touch(self, message):
        self.seq += 1
        message["seq"] = self.seq
        message["lastModifiedDateTime"] = iso(time.time())

    def remove(self, message):
        """Notes that a message left its folder (deleted or moved out)."""
        self.seq += 1
        self.removals.append((message["parentFolderId"], message["id"], self.seq))

    @staticmethod
    def resource(message):
        """The message as the service shows it, attachments left out."""
        return {k: v for k, v in message.items() if k not in ("seq", "attachments")}

    def by_name(self, name):
        """A folder id from an id or a well-known name (case-insensitive); None."""
        if name in self.folders:
            return name
        for folder in self.folders.values():
            if folder["wellKnown"] and folder["wellKnown"] == name.lower():
                return folder["id"]
        return None

    def by_path(self, text):
        """A folder id from an id or well-known name followed by display
        names of the folders below it ("inbox/Projects")."""
        found = self.by_name(text)
        if found:
            return found
        first, *names = text.split("/")
        found = self.by_name(first)
        for name in names:
            found = next(i for i, f in self.folders.items()
                         if f["parentFolderId"] == found and f["displayName"] == name)
        return found

    def delete_folder(self, folder_id):
        """Deletes a folder with its messages and every folder below it."""
        for child in [i for i, f in self.folders.items() if f["parentFolderId"] == folder_id]:
            self.delete_folder(child)
        for message in [m for m in self.messages.values() if m["parentFolderId"] == folder_id]:
            del self.messages[message["id"]]
        del self.folders[folder_id]

    def folder_json(self, folder_id):
        folder = self.folders[folder_id]
        inside = [m for m in self.messages.values() if m["parentFolderId"] == folder_id]
        return {"id": folder_id, "displayName": folder["displayName"], "parentFolderId": folder["parentFolderId"],
                "childFolderCount": sum(1 for f in self.folders.values() if f["parentFolderId"] == folder_id),
                "unreadItemCount": sum(1 for m in inside if not m["isRead"]),
                "totalItemCount": len(inside), "isHidden": False}

    def children(self, parent):
        return [self.folder_json(i) for i, f in self.folders.items() if f["parentFolderId"] == parent]


def make_handler(workdir, mailbox, tokens, base_holder):
    requests_path = os.path.join(workdir, "requests.jsonl")
    mode_path = os.path.join(workdir, "mode")
    log_lock = threading.Lock()
    deletes = {"mode": None, "count": 0}
    loops = {"left": 40}
    uploads = {}  # session -> {"message", "item", "data"}

    class Handler(http.server.BaseHTTPRequestHandler):
        protocol_version = "HTTP/1.1"

        def log_message(self, fmt, *args):
            pass

        # Answers ---------------------------------------------------------
        def answer(self, status, body=b"", content_type="application/json;odata.metadata=minimal;"
                   "odata.streaming=true;IEEE754Compatible=false;charset=utf-8", headers=()):
            self.send_response(status)
            if body:
                self.send_header("Content-Type", content_type)
            self.send_header("Content-Length", str(len(body)))
            self.send_header("request-id", str(uuid.uuid4()))
            for name, value in headers:
                self.send_header(name, value)
            self.end_headers()
            self.wfile.write(body)

        def json_answer(self, status, obj, headers=()):
            self.answer(status, json.dumps(obj).encode("utf-8"), headers=headers)

        def graph_error(self, status, code, message):
            self.json_answer(status, {"error": {"code": code, "message": message, "innerError": {
                "date": time.strftime("%Y-%m-%dT%H:%M:%S", time.gmtime()),
                "request-id": str(uuid.uuid4()), "client-request-id": str(uuid.uuid4())}}})

        # Dispatch --------------------------------------------------------
        def handle_any(self, method):
            length = int(self.headers.get("Content-Length", "0") or "0")
            raw = self.rfile.read(length) if length else b""
            path, _, query = self.path.partition("?")
            with log_lock, open(requests_path, "a") as f:
                f.write(json.dumps({"method": method, "target": self.path, "path": path,
                                    "headers": {k.lower(): v for k, v in self.headers.items()},
                                    "body": raw.decode("utf-8", "replace")}) + "\n")
            mode = self.read_mode()
            if self.switched(mode, method, path):
                return
            if path.startswith("/upload/"):
                with mailbox.lock:
                    return self.upload_range(method, path, raw)
            auth = self.headers.get("Authorization", "")
            token = auth[len("Bearer "):] if auth.startswith("Bearer ") else ""
            if not token or token not in tokens:
                self.send_response(401)
                body = json.dumps({"error": {"code": "InvalidAuthenticationToken",
                                             "message": "Access token is empty." if not token
                                             else "Access token validation failure."}}).encode()
                self.send_header("Content-Type", "application/json")
                self.send_header("Content-Length", str(len(body)))
                self.send_header("WWW-Authenticate", 'Bearer realm="", error="invalid_token"')
                self.end_headers()
                self.wfile.write(body)
                return
            if "Mail.ReadWrite" not in tokens[token].split():
                self.graph_error(403, "ErrorAccessDenied", "Access is denied. Check credentials and try again.")
                return
            immutable = 'idtype="immutableid"' in self.headers.get("Prefer", "").lower().replace(" ", "")
            params = {urllib.parse.unquote(k): urllib.parse.unquote_plus(v) for k, _, v in
                      (p.partition("=") for p in query.split("&") if p)}
            try:
                body = json.loads(raw) if raw else None
            except ValueError:
                self.graph_error(400, "RequestBodyRead", "Invalid JSON in the request body.")
                return
            segments = [urllib.parse.unquote(s) for s in path.split("/")]
            if len(segments) < 3 or segments[1] != "v1.0":
                self.graph_error(400, "BadRequest", "Invalid version.")
                return
            rest = segments[2:]
            if rest[0] == "me":
                rest = rest[1:]
            elif rest[0] == "users" and len(rest) > 1:
                rest = rest[2:]
            elif rest == ["subscriptions"]:
                pass
            else:
                self.graph_error(400, "BadRequest", "Resource not found for the segment '%s'." % rest[0])
                return
            if mode == "fail_third_delete" and method == "DELETE" and rest[:1] == ["messages"]:
                if deletes["mode"] != mode:
                    deletes.update(mode=mode, count=0)
                deletes["count"] += 1
                if deletes["count"] == 3:
                    self.graph_error(500, "ErrorInternalServerError", "An internal server error occurred.")
                    return
            with mailbox.lock:
                self.route(method, rest, params, body, immutable, mode)

        def route(self, method, rest, params, body, immutable, mode):
            if rest == ["mailFolders"] and method == "GET":
                return self.page(mailbox.children(mailbox.root), params, mode, default_top=10)
            if rest == ["mailFolders"] and method == "POST":
                return self.create(mailbox.root, body)
            if len(rest) >= 2 and rest[0] == "mailFolders":
                folder = mailbox.by_name(rest[1])
                if folder is None:
                    return self.graph_error(404, "ErrorItemNotFound", "The specified object was not found in the store.")
                tail = rest[2:]
                if not tail and method == "GET":
                    return self.json_answer(200, self.selected(mailbox.folder_json(folder), params))
                if not tail and method == "PATCH":
                    name = (body or {}).get("displayName")
                    if not isinstance(name, str) or not name:
                        return self.graph_error(400, "ErrorInvalidRequest", "displayName is required.")
                    mailbox.folders[folder]["displayName"] = name
                    return self.json_answer(200, mailbox.folder_json(folder))
                if not tail and method == "DELETE":
                    mailbox.delete_folder(folder)
                    return self.answer(204)
                if tail == ["childFolders"] and method == "GET":
                    return self.page(mailbox.children(folder), params, mode, default_top=10,
                                     most=2 if mode == "child_page_2" else None)
                if tail == ["childFolders"] and method == "POST":
                    return self.create(folder, body)
                if tail == ["messages"] and method == "GET":
                    inside = [m for m in mailbox.messages.values() if m["parentFolderId"] == folder]
                    return self.listing(inside, params, mode)
                if tail == ["messages", "delta"] and method == "GET":
                    return self.delta(folder, params, mode)
            if rest == ["messages", "delta"] and method == "GET":
                return self.graph_error(400, "BadRequest",
                                        "Change tracking is not supported against 'microsoft.graph.message'.")
            if rest == ["messages"] and method == "GET":
                return self.listing(list(mailbox.messages.values()), params)
            if rest == ["sendMail"] and method == "POST":
                return self.send_mail(body)
            if rest == ["messages"] and method == "POST":
                return self.create_draft(body)
            if rest == ["subscriptions"] and method == "POST":
                return self.subscribe(body)
            if len(rest) >= 2 and rest[0] == "messages":
                message = mailbox.messages.get(rest[1])
                if message is None:
                    return self.graph_error(404, "ErrorItemNotFound", "The specified object was not found in the store.")
                tail = rest[2:]
                if not tail and method == "GET":
                    shown = mailbox.resource(message)
                    if params.get("$expand") == "attachments":
                        shown["attachments"] = [self.attachment_json(a) for a in message["attachments"]]
                    return self.json_answer(200, self.selected(shown, params))
                if not tail and method == "PATCH":
                    return self.patch(message, body)
                if not tail and method == "DELETE":
                    mailbox.remove(message)
                    del mailbox.messages[message["id"]]
                    return self.answer(204)
                if tail == ["move"] and method == "POST":
                    target = mailbox.by_name(str((body or {}).get("destinationId", "")))
                    if target is None:
                        return self.graph_error(400, "ErrorInvalidIdMalformed", "Id is malformed.")
                    mailbox.remove(message)
                    del mailbox.messages[message["id"]]
                    if not immutable:
                        message["id"] = opaque_id()
                    message["parentFolderId"] = target
                    mailbox.touch(message)
                    mailbox.messages[message["id"]] = message
                    headers = [("Preference-Applied", 'IdType="ImmutableId"')] if immutable else []
                    return self.json_answer(201, mailbox.resource(message), headers)
                if tail == ["attachments"] and method == "POST":
                    return self.add_attachment(message, body)
                if tail == ["attachments", "createUploadSession"] and method == "POST":
                    return self.create_upload_session(message, body)
                if tail == ["send"] and method == "POST":
                    if not message.get("isDraft"):
                        return self.graph_error(400, "ErrorInvalidRequest", "Only a draft can be sent.")
                    mailbox.remove(message)
                    message.update(isDraft=False, isRead=True, parentFolderId=mailbox.by_name("sentitems"),
                                   sentDateTime=iso(time.time()), receivedDateTime=iso(time.time()))
                    mailbox.touch(message)
                    return self.answer(202)
                if len(tail) >= 2 and tail[0] == "attachments" and method == "GET":
                    found = [a for a in message["attachments"] if a["id"] == tail[1]]
                    if not found:
                        return self.graph_error(404, "ErrorItemNotFound", "The attachment was not found.")
                    attachment = found[0]
                    if tail[2:] == ["$value"]:
                        if attachment["@odata.type"] != "#microsoft.graph.fileAttachment" \
                                or attachment.get("rawMissing"):
                            return self.graph_error(404, "ErrorItemNotFound", "The raw content was not found.")
                        return self.answer(200, base64.b64decode(attachment.get("contentBytes", "")),
                                           attachment.get("contentType", "application/octet-stream"))
                    if not tail[2:]:
                        return self.json_answer(200, self.attachment_json(attachment))
            return self.graph_error(400, "BadRequest", "Unsupported request.")

        # Messages ----------------------------------------------------------
        def attachment_json(self, attachment):
            return {k: v for k, v in attachment.items() if k != "rawMissing"}

        def listing(self, items, params, mode="normal"):
            if "$search" in params:
                phrase = self.search_phrase(params["$search"])
                if phrase is None:
                    return self.graph_error(400, "BadRequest", "Syntax error: character '\"' is not valid.")
                needle = phrase.lower()
                items = [m for m in items if any(needle in text.lower() for text in (
                    m.get("subject") or "", m.get("bodyPreview") or "", (m.get("body") or {}).get("content") or "",
                    ((m.get("from") or {}).get("emailAddress") or {}).get("address") or ""))]
            if "$filter" in params:
                match = re.fullmatch(r"receivedDateTime ge (\S+)", params["$filter"])
                bound = parse_iso(match.group(1)) if match else None
                if bound is None:
                    return self.graph_error(400, "BadRequest", "Invalid filter clause.")
                items = [m for m in items if parse_iso(m["receivedDateTime"]) >= bound]
            order = params.get("$orderby")
            if order not in (None, "receivedDateTime desc"):
                return self.graph_error(400, "BadRequest", "Unsupported $orderby.")
            items = sorted(items, key=lambda m: m["receivedDateTime"], reverse=True)
            return self.page([mailbox.resource(m) for m in items], params,
                             mode if mode == "page_loop" else "normal", default_top=10)

        @staticmethod
        def search_phrase(text):
            """The phrase of a quoted search text; None when the quotes do not
            enclose exactly one phrase."""
            if len(text) < 2 or text[0] != '"' or text[-1] != '"':
                return None
            inner, phrase, i = text[1:-1], "", 0
            while i < len(inner):
                c = inner[i]
                if c == "\\":
                    if i + 1 >= len(inner):
                        return None
                    phrase += inner[i + 1]
                    i += 2
                    continue
                if c == '"':
                    return None
                phrase += c
                i += 1
            return phrase

        def patch(self, message, body):
            if not isinstance(body, dict) or not body:
                return self.graph_error(400, "ErrorInvalidRequest", "Empty PATCH.")
            for key, value in body.items():
                if key == "isRead" and isinstance(value, bool):
                    message["isRead"] = value
                elif key == "flag" and isinstance(value, dict) and value.get("flagStatus") in (
                        "notFlagged", "flagged", "complete"):
                    message["flag"] = {"flagStatus": value["flagStatus"]}
                else:
                    return self.graph_error(400, "ErrorInvalidProperty", "Invalid property '%s'." % key)
            mailbox.touch(message)
            return self.json_answer(200, mailbox.resource(message))

        def send_mail(self, body):
            message = (body or {}).get("message")
            if not isinstance(message, dict) or not isinstance(message.get("body"), dict):
                return self.graph_error(400, "ErrorInvalidRequest", "The message is missing.")
            if int(self.headers.get("Content-Length", "0") or "0") > SIMPLE_REQUEST_LIMIT or any(
                    len(base64.b64decode(a.get("contentBytes", ""))) >= SIMPLE_ATTACHMENT_LIMIT
                    for a in message.get("attachments", [])):
                return self.graph_error(413, "RequestEntityTooLarge", "The request is too large.")
            if (body or {}).get("saveToSentItems", True):
                now = time.time()
                fields = {k: v for k, v in message.items() if k in (
                    "subject", "body", "toRecipients", "ccRecipients", "bccRecipients", "replyTo")}
                fields.update(isRead=True, receivedDateTime=iso(now), sentDateTime=iso(now),
                              attachments=[dict(a) for a in message.get("attachments", [])],
                              **{"from": {"emailAddress": {"name": "Me", "address": "me@example.org"}}})
                mailbox.add_message(mailbox.by_name("sentitems"), message.get("subject", ""), fields)
            return self.answer(202)

        def create_draft(self, body):
            if not isinstance(body, dict) or not isinstance(body.get("body"), dict):
                return self.graph_error(400, "ErrorInvalidRequest", "The message is missing.")
            if int(self.headers.get("Content-Length", "0") or "0") > SIMPLE_REQUEST_LIMIT:
                return self.graph_error(413, "RequestEntityTooLarge", "The request is too large.")
            fields = {k: v for k, v in body.items() if k in (
                "subject", "body", "toRecipients", "ccRecipients", "bccRecipients", "replyTo")}
            fields.update(isDraft=True, isRead=True, attachments=[dict(a) for a in body.get("attachments", [])],
                          **{"from": {"emailAddress": {"name": "Me", "address": "me@example.org"}}})
            message = mailbox.add_message(mailbox.by_name("drafts"), body.get("subject", ""), fields)
            return self.json_answer(201, mailbox.resource(message))

        def add_attachment(self, message, body):
            if not isinstance(body, dict) or body.get("@odata.type") != "#microsoft.graph.fileAttachment":
                return self.graph_error(400, "ErrorInvalidRequest", "A file attachment is expected.")
            if len(base64.b64decode(body.get("contentBytes", ""))) >= SIMPLE_ATTACHMENT_LIMIT:
                return self.graph_error(413, "RequestEntityTooLarge", "The request is too large.")
            attachment = dict(body, id=opaque_id())
            message["attachments"].append(attachment)
            message["hasAttachments"] = True
            mailbox.touch(message)
            return self.json_answer(201, self.attachment_json(attachment))

        def create_upload_session(self, message, body):
            item = (body or {}).get("AttachmentItem")
            if not isinstance(item, dict) or item.get("attachmentType") != "file" \
                    or not isinstance(item.get("name"), str) or not isinstance(item.get("size"), int) \
                    or item["size"] <= 0:
                return self.graph_error(400, "ErrorInvalidRequest", "An AttachmentItem is expected.")
            session = secrets.token_hex(12)
            uploads[session] = {"message": message["id"], "item": item, "data": b""}
            expiry = time.strftime("%Y-%m-%dT%H:%M:%S", time.gmtime(time.time() + 900)) + ".3599952Z"
            return self.json_answer(201, {
                "@odata.context": "https://%s/v1.0/$metadata#microsoft.graph.uploadSession" % base_holder["host"],
                "uploadUrl": "https://%s/upload/%s?authtoken=%s" % (base_holder["host"], session, secrets.token_hex(16)),
                "expirationDateTime": expiry, "nextExpectedRanges": ["0-"]})

        def upload_range(self, method, path, raw):
            state = uploads.get(path[len("/upload/"):])
            if method != "PUT" or state is None:
                return self.graph_error(404, "ErrorItemNotFound", "The upload session was not found.")
            if self.headers.get("Authorization"):
                return self.graph_error(401, "InvalidAuthenticationToken", "The upload URL is pre-authenticated.")
            size = state["item"]["size"]
            match = re.fullmatch(r"bytes (\d+)-(\d+)/(\d+)", self.headers.get("Content-Range", ""))
            if not match or int(match.group(3)) != size or int(match.group(2)) - int(match.group(1)) + 1 != len(raw) \
                    or len(raw) > 4 * 1024 * 1024 or int(match.group(2)) >= size:
                return self.graph_error(400, "ErrorInvalidRequest", "Invalid Content-Range.")
            if int(match.group(1)) != len(state["data"]):
                return self.graph_error(416, "ErrorInvalidRange", "The range is not the next expected one.")
            state["data"] += raw
            if len(state["data"]) < size:
                expiry = time.strftime("%Y-%m-%dT%H:%M:%S", time.gmtime(time.time() + 900)) + ".3599952Z"
                return self.json_answer(200, {"expirationDateTime": expiry,
                                              "nextExpectedRanges": ["%d-" % len(state["data"])]})
            uploads.pop(path[len("/upload/"):])
            message = mailbox.messages.get(state["message"])
            if message is None:
                return self.graph_error(404, "ErrorItemNotFound", "The message was not found.")
            item = state["item"]
            attachment = {"@odata.type": "#microsoft.graph.fileAttachment", "id": opaque_id(), "name": item["name"],
                          "contentType": item.get("contentType", "application/octet-stream"),
                          "isInline": bool(item.get("isInline", False)),
                          "contentBytes": base64.b64encode(state["data"]).decode()}
            if item.get("contentId"):
                attachment["contentId"] = item["contentId"]
            message["attachments"].append(attachment)
            message["hasAttachments"] = True
            mailbox.touch(message)
            location = "https://%s/v1.0/me/messages('%s')/attachments('%s')" % (
                base_holder["host"], message["id"], attachment["id"])
            return self.answer(201, headers=[("Location", location)])

        def subscribe(self, body):
            body = body or {}
            missing = [k for k in ("changeType", "notificationUrl", "resource", "expirationDateTime")
                       if not isinstance(body.get(k), str)]
            if missing:
                return self.graph_error(400, "InvalidRequest", "Missing %s." % ", ".join(missing))
            expiry = parse_iso(body["expirationDateTime"])
            if expiry is None:
                return self.graph_error(400, "InvalidRequest", "Invalid expirationDateTime.")
            answer = {"@odata.context": "https://%s/v1.0/$metadata#subscriptions/$entity" % base_holder["host"],
                      "id": str(uuid.uuid4()), "resource": body["resource"], "applicationId": str(uuid.uuid4()),
                      "changeType": body["changeType"], "clientState": body.get("clientState"),
                      "notificationUrl": body["notificationUrl"],
                      "expirationDateTime": time.strftime("%Y-%m-%dT%H:%M:%S", time.gmtime(expiry)) + ".9834707Z",
                      "creatorId": str(uuid.uuid4())}
            return self.json_answer(201, answer)

        def delta(self, folder, params, mode):
            # A client may write "%3d" as "%3D" (the same octet), but must not
            # decode "%2B" into "+", which a query reads as a space.
            raw = {k: same_octets(v) for k, v in
                   (p.partition("=")[::2] for p in self.path.partition("?")[2].split("&") if p)}
            well_known = mailbox.folders[folder]["wellKnown"]
            if mode == "delta_refused":
                return self.graph_error(400, "BadRequest",
                                        "Change tracking is not supported against 'microsoft.graph.message'.")
            if mode == "delta_unavailable" and well_known == "sentitems":
                return self.graph_error(503, "ServiceUnavailable", "Service Unavailable")
            path = self.path.partition("?")[0]
            link = "https://%s%s" % (base_holder["host"], path)
            if "$skiptoken" in raw:
                state = mailbox.skip_states.get(raw["$skiptoken"])
                if state is None or state[0] != folder:
                    return self.graph_error(400, "syncStateNotFound", "The sync state was not found.")
                _, entries, offset, seq = state
            else:
                since = None
                if "$deltatoken" in raw:
                    if well_known == "inbox" and mode == "delta_gone":
                        return self.graph_error(410, "SyncStateInvalid", "The sync state has expired.")
                    if well_known == "inbox" and mode == "delta_sync_state":
                        return self.graph_error(400, "syncStateNotFound", "The sync state was not found.")
                    state = mailbox.delta_states.get(raw["$deltatoken"])
                    if state is None or state[0] != folder:
                        return self.graph_error(400, "syncStateNotFound", "The sync state was not found.")
                    since = state[1]
                elif raw:
                    return self.graph_error(400, "BadRequest", "Unsupported query on delta.")
                seq = mailbox.seq
                inside = [m for m in mailbox.messages.values()
                          if m["parentFolderId"] == folder and (since is None or m["seq"] > since)]
                entries = [mailbox.resource(m) for m in sorted(inside, key=lambda m: m["seq"])]
                if since is not None:
                    present = {m["id"] for m in inside}
                    entries += [{"@odata.type": "#microsoft.graph.message", "id": mid,
                                 "@removed": {"reason": "deleted"}}
                                for f, mid, at in mailbox.removals
                                if f == folder and at > since and mid not in present]
                offset = 0
            size = base_holder["deltaPage"]
            result = {"@odata.context": "https://%s/v1.0/$metadata#Collection(message)" % base_holder["host"],
                      "value": entries[offset:offset + size]}
            if offset + size < len(entries):
                token = delta_token()
                mailbox.skip_states[same_octets(token)] = (folder, entries, offset + size, seq)
                result["@odata.nextLink"] = link + "?$skiptoken=" + token
                loops.setdefault("issued", {})[same_octets(token)] = result["@odata.nextLink"]
            else:
                token = delta_token()
                mailbox.delta_states[same_octets(token)] = (folder, seq)
                result["@odata.deltaLink"] = link + "?$deltatoken=" + token
            if mode != "delta_loop":
                loops["left"] = 40
            elif "$skiptoken" in raw and loops["left"] > 0:
                loops["left"] -= 1
                result.pop("@odata.deltaLink", None)
                result["@odata.nextLink"] = loops["issued"][raw["$skiptoken"]]
            return self.json_answer(200, result)

        def create(self, parent, body):
            name = (body or {}).get("displayName")
            if not isinstance(name, str) or not name:
                return self.graph_error(400, "ErrorInvalidRequest", "displayName is required.")
            if any(f["displayName"] == name and f["parentFolderId"] == parent for f in mailbox.folders.values()):
                return self.graph_error(409, "ErrorFolderExists", "A folder with the specified name already exists.")
            folder = mailbox._add_folder(name, parent)
            return self.json_answer(201, mailbox.folder_json(folder))

        def selected(self, obj, params):
            select = params.get("$select")
            if not select:
                return obj
            wanted = set(select.split(",")) | {"id", "@odata.etag"}
            return {k: v for k, v in obj.items() if k in wanted}

        def page(self, items, params, mode, default_top, most=None):
            top = int(params.get("$top", default_top))
            if most is not None:
                top = min(top, most)
            skip = int(params.get("$skip", 0))
            chunk = items[skip:skip + top]
            result = {"@odata.context": "https://%s/v1.0/$metadata#users('me')/mailFolders" % base_holder["host"],
                      "value": [self.selected(item, params) for item in chunk]}
            if skip + top < len(items):
                following = dict(params)
                following["$skip"] = str(skip + top)
                query = "&".join("%s=%s" % (urllib.parse.quote(k), urllib.parse.quote(v, safe=",'()"))
                                 for k, v in following.items())
                path = self.path.partition("?")[0]
                other = base_holder["otherPort"]
                links = {
                    "nextlink_relative": "%s?%s" % (path, query),
                    "nextlink_unparsable": "https://%s%s?%s" % (base_holder["host"], path, query) + " [x]",
                    "nextlink_other_host": "https://localhost:%d%s?%s" % (other, path, query),
                    "nextlink_http": "http://127.0.0.1:%d%s?%s" % (other, path, query),
                }
                result["@odata.nextLink"] = links.get(mode, "https://%s%s?%s" % (base_holder["host"], path, query))
            if mode != "page_loop":
                loops["pages_left"] = 40
            elif loops.setdefault("pages_left", 40) > 0:
                loops["pages_left"] -= 1
                result["@odata.nextLink"] = "https://%s%s" % (base_holder["host"], self.path)
            self.json_answer(200, result)

        # Switches --------------------------------------------------------
        def read_mode(self):
            try:
                with open(mode_path) as f:
                    return f.read().strip() or "normal"
            except OSError:
                return "normal"

        def switched(self, mode, method, path):
            if mode == "throttled_seconds":
                self.graph_error(429, "TooManyRequests", "Application is over its MailboxConcurrency limit.")
            elif mode == "throttled_date":
                self.send_response(429)
                body = b'{"error":{"code":"TooManyRequests","message":"Too many requests."}}'
                self.send_header("Retry-After", email.utils.formatdate(time.time() + 30, usegmt=True))
                self.send_header("Content-Type", "application/json")
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                self.wfile.write(body)
            elif mode == "unavailable":
                self.graph_error(503, "ServiceUnavailable", "Service Unavailable")
            elif mode == "garbled_500":
                self.answer(500, b"\xff\xfe internal \xfa", "text/plain")
            elif mode == "not_found":
                self.graph_error(404, "ErrorItemNotFound", "The specified object was not found in the store.")
            elif mode == "redirect":
                self.answer(302, b"Found elsewhere", "text/plain",
                            [("Location", "https://localhost:%d/v1.0/me/mailFolders" % base_holder["otherPort"])])
            elif mode == "stall":
                time.sleep(30)
                return True
            else:
                return False
            return True

    # Throttle answers need Retry-After in seconds.
    original = Handler.graph_error

    def graph_error(self, status, code, message):
        if status == 429:
            body = json.dumps({"error": {"code": code, "message": message}}).encode()
            self.answer(429, body, headers=[("Retry-After", "30")])
            return
        original(self, status, code, message)

    Handler.graph_error = graph_error
    for verb in ("GET", "POST", "PATCH", "DELETE", "PUT"):
        setattr(Handler, "do_" + verb, lambda self, verb=verb: self.handle_any(verb))
    return Handler


def other_listener(requests_path):
    """A plain TCP port that records each connection and closes it."""
    sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    sock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    sock.bind(("127.0.0.1", 0))
    sock.listen(8)

    def serve():
        while True:
            try:
                conn, _ = sock.accept()
            except OSError:
                return
            with open(requests_path, "a") as f:
                f.write(json.dumps({"listener": "other"}) + "\n")
            conn.close()

    threading.Thread(target=serve, daemon=True).start()
    return sock


def parse_tokens(specs):
    tokens = {}
    for spec in specs:
        token, sep, scopes = spec.partition("=")
        tokens[token] = scopes if sep else GRAPH_SCOPES
    return tokens


async def run(args):
    stopper = common.Stopper(watch_stdin=not args.ignore_stdin)
    workdir = os.path.abspath(args.workdir)
    os.makedirs(workdir, exist_ok=True)
    tls = common.make_tls_files(workdir)
    context = common.server_tls_context(tls)
    requests_path = os.path.join(workdir, "requests.jsonl")
    open(requests_path, "w").close()

    mailbox = Mailbox(args.extra_folders, args.messages, args.folder, json.loads(args.seed) if args.seed else None,
                      args.child_folder, args.language)
    other = other_listener(requests_path)
    base_holder = {"otherPort": other.getsockname()[1], "deltaPage": args.delta_page}
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0),
                                             make_handler(workdir, mailbox, parse_tokens(args.token), base_holder))
    server.daemon_threads = True
    server.socket = context.wrap_socket(server.socket, server_side=True)
    base_holder["host"] = "127.0.0.1:%d" % server.server_address[1]
    thread = threading.Thread(target=server.serve_forever, daemon=True)
    thread.start()
    try:
        common.announce({"host": "127.0.0.1", "port": server.server_address[1], "otherPort": base_holder["otherPort"],
                         "caCert": tls.ca_cert, "requests": requests_path})
        await stopper.wait()
        return 0
    finally:
        server.shutdown()
        server.server_close()
        other.close()
        stopper.close()


def main():
    parser = argparse.ArgumentParser(description="Runs a stand-in for Microsoft Graph's mail interface.")
    parser.add_argument("--workdir", required=True)
    parser.add_argument("--token", action="append", default=[])
    parser.add_argument("--extra-folders", type=int, default=0)
    parser.add_argument("--messages", action="append", default=[])
    parser.add_argument("--folder", action="append", default=[])
    parser.add_argument("--child-folder", action="append", default=[])
    parser.add_argument("--seed", default=None)
    parser.add_argument("--delta-page", type=int, default=10)
    parser.add_argument("--language", choices=["de"], default=None)
    common.add_stop_arguments(parser)
    return asyncio.run(run(parser.parse_args()))


if __name__ == "__main__":
    sys.exit(main())

#!/usr/bin/python3
"""A stand-in for Todoist's REST interface (version 2), as Todoist's public
reference describes it, over TLS on 127.0.0.1 with this run's own CA.

    /usr/bin/python3 todoist_stub.py --workdir DIR --access-token T [--access-token T2]...
        [--ignore-stdin]

Every request needs "Authorization: Bearer T" with a token given by
--access-token (the one the run's token stub, oauth_stub.py, issues);
anything else gets 401 with the plain-text body "Unauthorized".

  GET  /rest/v2/projects   200, a JSON array of the user's projects: the Inbox
                           and any project made by a task's project_id
  POST /rest/v2/tasks      JSON {"content" (required), "description",
                           "project_id", "due_string", "priority" (1 to 4)};
                           200 with the new task ({"id", "content",
                           "description", "project_id", "priority", "url",
                           "is_completed", "labels", "created_at", "due"});
                           400 with a plain-text reason for a body that is
                           not such an object. An "X-Request-Id" seen before
                           answers the task it made (Todoist's idempotency).

Switches, read from DIR/mode at each request (one word; absent or "normal"
means as documented):
  task_204          POST /tasks answers 204 with no body
  task_400          POST /tasks answers 400 with the body "X"
  projects_201      GET /projects answers 201 with the list

Each request is appended to DIR/requests.jsonl when it arrives: {"method",
"path", "headers" (names lower-cased), "body" (text)}. Prints one JSON line
once it listens:

    {"host":"127.0.0.1","port":N,"caCert":"DIR/ca.pem","requests":"DIR/requests.jsonl"}
"""

import argparse
import asyncio
import datetime
import http.server
import json
import os
import sys
import threading

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import common  # noqa: E402

INBOX = {"id": "2203306141", "name": "Inbox", "color": "grey", "order": 0, "comment_count": 0,
         "is_shared": False, "is_favorite": False, "is_inbox_project": True, "is_team_inbox": False,
         "view_style": "list", "url": "https://todoist.com/showProject?id=2203306141", "parent_id": None}


def make_handler(workdir, tokens):
    requests_path = os.path.join(workdir, "requests.jsonl")
    mode_path = os.path.join(workdir, "mode")
    lock = threading.Lock()
    state = {"next": 7025000000, "tasks": {}, "by_request": {}}

    class Handler(http.server.BaseHTTPRequestHandler):
        protocol_version = "HTTP/1.1"

        def log_message(self, fmt, *args):
            pass

        def answer(self, status, body=b"", content_type="application/json"):
            self.send_response(status)
            if body or status != 204:
                self.send_header("Content-Type", content_type)
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.write(body)

        def mode(self):
            try:
                with open(mode_path) as f:
                    return f.read().strip() or "normal"
            except OSError:
                return "normal"

        def arrive(self):
            length = int(self.headers.get("Content-Length", "0"))
            raw = self.rfile.read(length) if length else b""
            with lock, open(requests_path, "a") as f:
                f.write(json.dumps({"method": self.command, "path": self.path,
                                    "headers": {k.lower(): v for k, v in self.headers.items()},
                                    "body": raw.decode("utf-8", "replace")}) + "\n")
            authorization = self.headers.get("Authorization", "")
            if not authorization.startswith("Bearer ") or authorization[7:] not in tokens:
                self.answer(401, b"Unauthorized", "text/plain")
                return None
            return raw

        def do_GET(self):
            if self.arrive() is None:
                return
            if self.path != "/rest/v2/projects":
                self.answer(404, b"Not found", "text/plain")
                return
            with lock:
                projects = [INBOX] + [dict(INBOX, id=pid, name=f"Project {pid}", is_inbox_project=False, order=i + 1)
                                      for i, pid in enumerate(sorted({t["project_id"] for t in state["tasks"].values()}
                                                                     - {INBOX["id"]}))]
            self.answer(201 if self.mode() == "projects_201" else 200, json.dumps(projects).encode())

        def do_POST(self):
            raw = self.arrive()
            if raw is None:
                return
            if self.path != "/rest/v2/tasks":
                self.answer(404, b"Not found", "text/plain")
                return
            mode = self.mode()
            if mode == "task_204":
                self.answer(204)
                return
            if mode == "task_400":
                self.answer(400, b"X", "text/plain")
                return
            try:
                body = json.loads(raw)
            except ValueError:
                self.answer(400, b"Invalid JSON", "text/plain")
                return
            if not isinstance(body, dict) or not isinstance(body.get("content"), str):
                self.answer(400, b"Required argument is missing: content", "text/plain")
                return
            priority = body.get("priority", 1)
            if not isinstance(priority, int) or not 1 <= priority <= 4:
                self.answer(400, b"Invalid argument value: priority", "text/plain")
                return
            request_id = self.headers.get("X-Request-Id")
            with lock:
                if request_id and request_id in state["by_request"]:
                    task = state["by_request"][request_id]
                else:
                    state["next"] += 1
                    tid = str(state["next"])
                    due = body.get("due_string")
                    task = {"id": tid, "content": body["content"], "description": body.get("description", ""),
                            "project_id": body.get("project_id") or INBOX["id"], "section_id": None,
                            "parent_id": None, "order": len(state["tasks"]) + 1, "priority": priority,
                            "labels": [], "is_completed": False, "comment_count": 0,
                            "created_at": datetime.datetime.now(datetime.timezone.utc).isoformat(),
                            "due": {"string": due, "is_recurring": False} if due else None,
                            "url": f"https://todoist.com/showTask?id={tid}"}
                    state["tasks"][tid] = task
                    if request_id:
                        state["by_request"][request_id] = task
            self.answer(200, json.dumps(task).encode())

    return Handler


async def run(args):
    stopper = common.Stopper(watch_stdin=not args.ignore_stdin)
    workdir = os.path.abspath(args.workdir)
    os.makedirs(workdir, exist_ok=True)
    tls = common.make_tls_files(workdir)
    context = common.server_tls_context(tls)
    requests_path = os.path.join(workdir, "requests.jsonl")
    open(requests_path, "w").close()
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), make_handler(workdir, set(args.access_token)))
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
    parser = argparse.ArgumentParser(description="Runs a stand-in for Todoist's REST interface.")
    parser.add_argument("--workdir", required=True)
    parser.add_argument("--access-token", action="append", default=[])
    common.add_stop_arguments(parser)
    return asyncio.run(run(parser.parse_args()))


if __name__ == "__main__":
    sys.exit(main())

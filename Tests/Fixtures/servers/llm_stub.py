#!/usr/bin/python3
"""A stand-in for one language-model vendor's interface, as its public API
reference describes it, over TLS on 127.0.0.1 with this run's own CA.

    /usr/bin/python3 llm_stub.py --workdir DIR --vendor anthropic|openai|gemini
        [--key K]... [--ignore-stdin]

One process speaks for one vendor:

  anthropic  POST /v1/messages. The key in "x-api-key"; "anthropic-version"
             is required, and the body needs "model", "max_tokens" and
             "messages". Answers a "message" object whose "content" is one
             "text" block. Errors are {"type": "error", "error": {"type",
             "message"}}: 401 authentication_error, 400
             invalid_request_error, 429 rate_limit_error (with
             "retry-after"), 529 overloaded_error.
  openai     POST /v1/chat/completions. The key as "Authorization: Bearer
             K"; the body needs "model" and "messages". Answers a
             "chat.completion" with one choice. Errors are {"error":
             {"message", "type", "param", "code"}}: 401 invalid_api_key, 400
             invalid_request_error, 429 rate_limit_exceeded.
  gemini     POST /v1beta/models/{model}:generateContent (and
             :streamGenerateContent?alt=sse). The key in "x-goog-api-key" or
             the "key" query parameter. Answers "candidates" with one
             content of one part. Errors are {"error": {"code", "message",
             "status"}}: 400 "API key not valid. ...", 404 for a model it
             does not know, 429 RESOURCE_EXHAUSTED.

A body with "stream": true (Anthropic, OpenAI) or the streaming method
(Gemini) gets the vendor's server-sent event stream instead.

Only the keys given with --key pass (none given: every key is refused).

An answer longer than the request's output-token limit ("max_tokens";
OpenAI's "max_completion_tokens" first; Gemini's
"generationConfig.maxOutputTokens"), a token counted as four characters, is
cut there and marked as the vendor marks it: "stop_reason": "max_tokens",
"finish_reason": "length", "finishReason": "MAX_TOKENS". A Gemini 2.5
model thinks first, as the service documents, and its thinking counts
against that limit: THINKING_TOKENS of it unless "generationConfig.
thinkingConfig.thinkingBudget" is 0; a limit used up by thinking answers a
candidate whose content has no parts.

Replies: DIR/replies.json, read at each accepted request, is a list of
entries used in order, the last one repeating: {"text": T} (the vendor's
success body carrying T), or {"status": N, "json": VALUE} / {"status": N,
"body": TEXT} (answered as they are). Without the file every reply's text
is "Hello from the stub.".

Switches, one word in DIR/mode, read at each request (absent or "normal":
as documented): rate_limited (the vendor's 429), overloaded (Anthropic's
529), blocked (Gemini's blocked prompt: "promptFeedback" and no
candidates), empty_500 (500 with an empty body), non_utf8_503 (503 whose
body is not UTF-8), not_json (200 with an HTML page), array (200 with a
JSON array), out_of_quota (OpenAI's 429 for an account without credit,
which waiting does not end), "redirect PORT" (307 to the same path on
127.0.0.1:PORT), hold (the first request is held until a second one
arrives and has been answered; the held one is answered after it),
hold_until_released
(as hold, and the held one waits on until the mode is switched to another
word, so a test lets it land only once it saw the other answer land).

Each request is appended to DIR/requests.jsonl as it arrives: {"method",
"path" (without the query), "query" ([[name, value], ...]), "headers"
(names lower-cased), "body" (text)}.

Prints one JSON line once it listens:

    {"host":"127.0.0.1","port":N,"caCert":"DIR/ca.pem","requests":"DIR/requests.jsonl","vendor":V}
"""

import argparse
import asyncio
import http.server
import json
import os
import re
import secrets
import sys
import threading
import time
import urllib.parse

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import common  # noqa: E402

DEFAULT_TEXT = "Hello from the stub."
# The stub counts a token as four characters of the answer.
CHARS_PER_TOKEN = 4
# What a Gemini 2.5 model spends thinking before it answers, unless the
# request turns thinking off ("thinkingBudget": 0, which the Pro models
# refuse). The service counts these tokens against "maxOutputTokens".
THINKING_TOKENS = 256


def within_limit(text, limit):
    """The text cut to the request's output-token limit, and whether it was
    cut: the vendors stop there and say so in the reply."""
    if isinstance(limit, int) and not isinstance(limit, bool) and limit >= 0 \
            and len(text) > limit * CHARS_PER_TOKEN:
        return text[:limit * CHARS_PER_TOKEN], True
    return text, False
GEMINI_MODELS = {"gemini-2.0-flash", "gemini-2.0-flash-lite", "gemini-2.5-flash", "gemini-2.5-flash-lite",
                 "gemini-2.5-pro", "gemini-2.5-pro-preview-05-06", "gemini-1.5-flash", "gemini-1.5-pro"}
GEMINI_PATH = re.compile(r"^/v1beta/models/([^/:]+):(generateContent|streamGenerateContent)$")


def make_handler(workdir, vendor, keys):
    requests_path = os.path.join(workdir, "requests.jsonl")
    mode_path = os.path.join(workdir, "mode")
    replies_path = os.path.join(workdir, "replies.json")
    lock = threading.Lock()
    hold = {"waiting": None, "seen": 0}

    def mode():
        try:
            with open(mode_path) as f:
                return f.read().strip() or "normal"
        except OSError:
            return "normal"

    def next_reply():
        with lock:
            try:
                with open(replies_path) as f:
                    replies = json.load(f)
            except (OSError, ValueError):
                return {"text": DEFAULT_TEXT}
            if not isinstance(replies, list) or not replies:
                return {"text": DEFAULT_TEXT}
            entry = replies[0]
            if len(replies) > 1:
                with open(replies_path + ".tmp", "w") as f:
                    json.dump(replies[1:], f)
                os.replace(replies_path + ".tmp", replies_path)
            return entry

    class Handler(http.server.BaseHTTPRequestHandler):
        protocol_version = "HTTP/1.1"

        def log_message(self, fmt, *args):
            pass

        # --- answers -----------------------------------------------------

        def answer(self, status, body=b"", content_type="application/json", headers=()):
            self.send_response(status)
            if body:
                self.send_header("Content-Type", content_type)
            self.send_header("Content-Length", str(len(body)))
            if vendor == "anthropic":
                self.send_header("request-id", "req_" + secrets.token_hex(12))
            for name, value in headers:
                self.send_header(name, value)
            self.end_headers()
            self.wfile.write(body)

        def json_answer(self, status, value, headers=()):
            self.answer(status, json.dumps(value).encode("utf-8"), headers=headers)

        def vendor_error(self, status, kind, message, headers=()):
            if vendor == "anthropic":
                body = {"type": "error", "error": {"type": kind, "message": message}}
            elif vendor == "openai":
                body = {"error": {"message": message, "type": kind, "param": None,
                                  "code": kind if kind in ("invalid_api_key", "rate_limit_exceeded",
                                                           "insufficient_quota") else None}}
                if kind == "invalid_api_key":
                    body["error"]["type"] = "invalid_request_error"
                if kind == "rate_limit_exceeded":
                    body["error"]["type"] = "requests"
            else:
                body = {"error": {"code": status, "message": message, "status": kind}}
            self.json_answer(status, body, headers)

        def events(self, chunks):
            """A server-sent event stream of (event name or None, data) pairs."""
            self.send_response(200)
            self.send_header("Content-Type", "text/event-stream")
            self.send_header("Cache-Control", "no-cache")
            self.send_header("Connection", "close")
            self.end_headers()
            for name, data in chunks:
                text = data if isinstance(data, str) else json.dumps(data)
                if name:
                    self.wfile.write(("event: %s\n" % name).encode("utf-8"))
                self.wfile.write(("data: %s\n\n" % text).encode("utf-8"))
                self.wfile.flush()
            self.close_connection = True

        # --- request -----------------------------------------------------

        def do_POST(self):
            self.handle_any("POST")

        def do_GET(self):
            self.handle_any("GET")

        def handle_any(self, method):
            target = urllib.parse.urlsplit(self.path)
            length = int(self.headers.get("Content-Length") or 0)
            raw = self.rfile.read(length) if length else b""
            entry = {"method": method, "path": target.path,
                     "query": urllib.parse.parse_qsl(target.query, keep_blank_values=True),
                     "headers": {k.lower(): v for k, v in self.headers.items()},
                     "body": raw.decode("utf-8", "replace")}
            with lock:
                with open(requests_path, "a") as f:
                    f.write(json.dumps(entry) + "\n")
                hold["seen"] += 1
            self.switched(mode(), target, raw)

        def switched(self, word, target, raw):
            if word in ("hold", "hold_until_released"):
                with lock:
                    if hold["waiting"] is None:
                        hold["waiting"] = threading.Event()
                        event, first = hold["waiting"], True
                    else:
                        event, first = hold["waiting"], False
                if first:
                    event.wait(120)
                    if word == "hold_until_released":
                        # Until the test switches the mode away: it has seen
                        # the later answer land and lets this one follow.
                        deadline = time.monotonic() + 120
                        while mode() == word and time.monotonic() < deadline:
                            time.sleep(0.02)
                    with lock:
                        hold["waiting"] = None
                else:
                    # The later request is answered in full before the held
                    # one goes on, so the order the answers land is known.
                    try:
                        return self.route(word, target, raw)
                    finally:
                        event.set()
            elif word == "empty_500":
                return self.answer(500)
            elif word == "non_utf8_503":
                return self.answer(503, b"\xff\xfe\xfa not \xc3 text", content_type="text/plain")
            elif word == "not_json":
                return self.answer(200, b"<html><body>Service page</body></html>", content_type="text/html")
            elif word == "array":
                return self.json_answer(200, [{"text": "an array"}])
            elif word.startswith("redirect "):
                port = word.split()[1]
                return self.answer(307, headers=[("Location", "https://127.0.0.1:%s%s" % (port, self.path))])
            self.route(word, target, raw)

        def route(self, word, target, raw):
            if vendor == "anthropic":
                return self.anthropic(word, target, raw)
            if vendor == "openai":
                return self.openai(word, target, raw)
            return self.gemini(word, target, raw)

        def body_object(self, raw):
            try:
                value = json.loads(raw.decode("utf-8"))
            except (UnicodeDecodeError, ValueError):
                return None
            return value if isinstance(value, dict) else None

        def scripted(self):
            """The next scripted entry: a text, or an answer already sent."""
            reply = next_reply()
            if "status" in reply:
                if "json" in reply:
                    self.json_answer(reply["status"], reply["json"])
                else:
                    self.answer(reply["status"], reply.get("body", "").encode("utf-8"), content_type="text/plain")
                return None
            return reply.get("text", DEFAULT_TEXT)

        # --- Anthropic ---------------------------------------------------

        def anthropic(self, word, target, raw):
            if target.path != "/v1/messages":
                return self.vendor_error(404, "not_found_error", "Not found")
            if self.headers.get("x-api-key") not in keys:
                return self.vendor_error(401, "authentication_error", "invalid x-api-key")
            if not self.headers.get("anthropic-version"):
                return self.vendor_error(400, "invalid_request_error", "anthropic-version: header is required")
            if word == "rate_limited":
                return self.vendor_error(429, "rate_limit_error",
                                         "Number of request tokens has exceeded your per-minute rate limit",
                                         headers=[("retry-after", "17")])
            if word == "overloaded":
                return self.vendor_error(529, "overloaded_error", "Overloaded")
            body = self.body_object(raw)
            if body is None:
                return self.vendor_error(400, "invalid_request_error", "The request body is not valid JSON")
            for member in ("model", "max_tokens", "messages"):
                if member not in body:
                    return self.vendor_error(400, "invalid_request_error", "%s: Field required" % member)
            text = self.scripted()
            if text is None:
                return
            text, cut = within_limit(text, body["max_tokens"])
            stop_reason = "max_tokens" if cut else "end_turn"
            message_id = "msg_" + secrets.token_hex(12)
            usage = {"input_tokens": len(raw) // 4, "output_tokens": max(1, len(text) // 4)}
            if body.get("stream") is True:
                start = {"id": message_id, "type": "message", "role": "assistant", "model": body["model"],
                         "content": [], "stop_reason": None, "stop_sequence": None,
                         "usage": {"input_tokens": usage["input_tokens"], "output_tokens": 1}}
                return self.events([
                    ("message_start", {"type": "message_start", "message": start}),
                    ("content_block_start", {"type": "content_block_start", "index": 0,
                                             "content_block": {"type": "text", "text": ""}}),
                    ("ping", {"type": "ping"}),
                    ("content_block_delta", {"type": "content_block_delta", "index": 0,
                                             "delta": {"type": "text_delta", "text": text}}),
                    ("content_block_stop", {"type": "content_block_stop", "index": 0}),
                    ("message_delta", {"type": "message_delta",
                                       "delta": {"stop_reason": stop_reason, "stop_sequence": None},
                                       "usage": {"output_tokens": usage["output_tokens"]}}),
                    ("message_stop", {"type": "message_stop"}),
                ])
            self.json_answer(200, {"id": message_id, "type": "message", "role": "assistant", "model": body["model"],
                                   "content": [{"type": "text", "text": text}], "stop_reason": stop_reason,
                                   "stop_sequence": None, "usage": usage})

        # --- OpenAI ------------------------------------------------------

        def openai(self, word, target, raw):
            if target.path != "/v1/chat/completions":
                return self.vendor_error(404, "invalid_request_error", "Invalid URL (POST %s)" % target.path)
            authorization = self.headers.get("Authorization") or ""
            if not authorization.startswith("Bearer "):
                return self.vendor_error(401, "invalid_request_error",
                                         "You didn't provide an API key. You need to provide your API key in an "
                                         "Authorization header using Bearer auth (i.e. Authorization: Bearer YOUR_KEY).")
            key = authorization[len("Bearer "):]
            if key not in keys:
                # As the service does: only the key's last four characters.
                shown = ("*" * max(0, len(key) - 4)) + key[-4:]
                return self.vendor_error(401, "invalid_api_key",
                                         "Incorrect API key provided: %s. You can find your API key at "
                                         "https://platform.openai.com/account/api-keys." % shown)
            if word == "rate_limited":
                return self.vendor_error(429, "rate_limit_exceeded",
                                         "Rate limit reached for requests. Please try again in 20s.")
            if word == "out_of_quota":
                return self.vendor_error(429, "insufficient_quota",
                                         "You exceeded your current quota, please check your plan and billing "
                                         "details. For more information on this error, read the docs: "
                                         "https://platform.openai.com/docs/guides/error-codes/api-errors.")
            body = self.body_object(raw)
            if body is None:
                return self.vendor_error(400, "invalid_request_error", "We could not parse the JSON body of your "
                                         "request.")
            for member in ("model", "messages"):
                if member not in body:
                    return self.vendor_error(400, "invalid_request_error", "Missing required parameter: '%s'." % member)
            text = self.scripted()
            if text is None:
                return
            text, cut = within_limit(text, body.get("max_completion_tokens", body.get("max_tokens")))
            finish_reason = "length" if cut else "stop"
            completion_id = "chatcmpl-" + secrets.token_hex(12)
            created = int(time.time())
            if body.get("stream") is True:
                chunk = {"id": completion_id, "object": "chat.completion.chunk", "created": created,
                         "model": body["model"]}
                return self.events([
                    (None, dict(chunk, choices=[{"index": 0, "delta": {"role": "assistant", "content": ""},
                                                 "logprobs": None, "finish_reason": None}])),
                    (None, dict(chunk, choices=[{"index": 0, "delta": {"content": text}, "logprobs": None,
                                                 "finish_reason": None}])),
                    (None, dict(chunk, choices=[{"index": 0, "delta": {}, "logprobs": None,
                                                 "finish_reason": finish_reason}])),
                    (None, "[DONE]"),
                ])
            self.json_answer(200, {"id": completion_id, "object": "chat.completion", "created": created,
                                   "model": body["model"],
                                   "choices": [{"index": 0, "message": {"role": "assistant", "content": text,
                                                                        "refusal": None},
                                                "logprobs": None, "finish_reason": finish_reason}],
                                   "usage": {"prompt_tokens": len(raw) // 4, "completion_tokens": len(text) // 4,
                                             "total_tokens": (len(raw) + len(text)) // 4}})

        # --- Gemini ------------------------------------------------------

        def gemini(self, word, target, raw):
            match = GEMINI_PATH.match(target.path)
            if not match:
                return self.vendor_error(404, "NOT_FOUND", "Requested entity was not found.")
            query = dict(urllib.parse.parse_qsl(target.query))
            key = self.headers.get("x-goog-api-key") or query.get("key")
            if key not in keys:
                return self.vendor_error(400, "INVALID_ARGUMENT", "API key not valid. Please pass a valid API key.")
            model, method = match.group(1), match.group(2)
            if model not in GEMINI_MODELS:
                return self.vendor_error(404, "NOT_FOUND",
                                         "models/%s is not found for API version v1beta, or is not supported for "
                                         "generateContent. Call ListModels to see the list of available models and "
                                         "their supported methods." % model)
            if word == "rate_limited":
                return self.vendor_error(429, "RESOURCE_EXHAUSTED",
                                         "Resource has been exhausted (e.g. check quota).")
            body = self.body_object(raw)
            if body is None or not isinstance(body.get("contents"), list):
                return self.vendor_error(400, "INVALID_ARGUMENT", "Invalid JSON payload received.")
            usage = {"promptTokenCount": len(raw) // 4}
            if word == "blocked":
                return self.json_answer(200, {"promptFeedback": {"blockReason": "SAFETY", "safetyRatings": [
                    {"category": "HARM_CATEGORY_DANGEROUS_CONTENT", "probability": "HIGH"}]},
                    "usageMetadata": dict(usage, totalTokenCount=usage["promptTokenCount"])})
            text = self.scripted()
            if text is None:
                return
            config = body.get("generationConfig")
            config = config if isinstance(config, dict) else {}
            thinking = config.get("thinkingConfig")
            budget = thinking.get("thinkingBudget") if isinstance(thinking, dict) else None
            thought = 0
            if model.startswith("gemini-2.5"):
                if budget == 0 and "-pro" in model:
                    return self.vendor_error(400, "INVALID_ARGUMENT",
                                             "Budget 0 is invalid. This model only works in thinking mode.")
                thought = 0 if budget == 0 else THINKING_TOKENS
            limit = config.get("maxOutputTokens")
            if thought and isinstance(limit, int) and not isinstance(limit, bool):
                limit = max(limit - thought, 0)
            text, cut = within_limit(text, limit)
            # Thinking that used up the whole limit leaves a candidate without parts.
            content = {"parts": [{"text": text}], "role": "model"} if text or not cut else {"role": "model"}
            answer = {"candidates": [{"content": content,
                                      "finishReason": "MAX_TOKENS" if cut else "STOP", "index": 0}],
                      "usageMetadata": dict(usage, candidatesTokenCount=len(text) // 4,
                                            totalTokenCount=(len(raw) + len(text)) // 4 + thought,
                                            **({"thoughtsTokenCount": thought} if thought else {})),
                      "modelVersion": model, "responseId": secrets.token_urlsafe(12)}
            if method == "streamGenerateContent":
                return self.events([(None, answer)])
            self.json_answer(200, answer)

    return Handler


async def run(args):
    stopper = common.Stopper(watch_stdin=not args.ignore_stdin)
    workdir = os.path.abspath(args.workdir)
    os.makedirs(workdir, exist_ok=True)
    tls = common.make_tls_files(workdir)
    context = common.server_tls_context(tls)
    requests_path = os.path.join(workdir, "requests.jsonl")
    open(requests_path, "w").close()
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), make_handler(workdir, args.vendor, set(args.key or [])))
    server.daemon_threads = True
    server.socket = context.wrap_socket(server.socket, server_side=True)
    thread = threading.Thread(target=server.serve_forever, daemon=True)
    thread.start()
    try:
        common.announce({"host": "127.0.0.1", "port": server.server_address[1], "caCert": tls.ca_cert,
                         "requests": requests_path, "vendor": args.vendor})
        await stopper.wait()
        return 0
    finally:
        server.shutdown()
        server.server_close()
        stopper.close()


def main():
    parser = argparse.ArgumentParser(description="Runs a stand-in for one language-model vendor's interface.")
    parser.add_argument("--workdir", required=True)
    parser.add_argument("--vendor", required=True, choices=("anthropic", "openai", "gemini"))
    parser.add_argument("--key", action="append", help="an API key the stub accepts (repeatable)")
    common.add_stop_arguments(parser)
    return asyncio.run(run(parser.parse_args()))


if __name__ == "__main__":
    sys.exit(main())

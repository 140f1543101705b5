#!/usr/bin/python3
"""A scripted HTTPS server for clients of outside web services that a test
must never call for real (the breach lookup, a pin document), and for the
certificate checks made after a TLS handshake.

    /usr/bin/python3 https_fake.py --workdir DIR --routes JSON [--bind ADDRESS]
                                   [--name NAME ...] [--ignore-stdin]

Its certificate chain has three levels, made afresh for every run: a root
authority (root.pem), an intermediate authority (intermediate.pem) and the
server's certificate (leaf.pem, for "localhost" and 127.0.0.1, and for the
--bind address and each --name). The server sends the leaf and the
intermediate, never the root, so a client finds the root only among the
authorities it trusts. It listens on --bind (127.0.0.1 unless given), on a
free port.

Routes map a request path (raw, as sent, without the query) to a list of
answers played in order; the last one repeats. An answer is

    {"status": 200, "headers": {"Retry-After": "7"}, "body": "text"}

with three further keys an answer may hold: "repeat" (the body sent that many
times over), "length" (the Content-Length announced instead of the body's
own; one larger than the body leaves the answer unfinished with the
connection open) and "bodyBytes": N (N bytes of filler after the body, written
as the client takes them); or {"stall": true} (read the request, never answer).
A path with no route gets 404 with the body "no route".

Events go to DIR/events.jsonl as JSON lines, each with the connection's
number "conn": {"event": "connection"} once its TLS handshake is done,
{"event": "request", "method", "target", "headers", "body"} for each request
(header names lower-cased, the body as text, undecodable bytes replaced), and {"event": "closed", "bytes": N} with the number of
bytes read on it after the handshake, for every connection (also one whose
handshake failed). Prints one JSON line once it listens:

    {"host":"127.0.0.1","port":N,"caCert":"DIR/root.pem",
     "intermediateCert":"DIR/intermediate.pem","leafCert":"DIR/leaf.pem",
     "events":"DIR/events.jsonl"}
"""

import argparse
import asyncio
import json
import os
import ssl
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import common  # noqa: E402

REASONS = {200: "OK", 201: "Created", 204: "No Content", 302: "Found", 401: "Unauthorized", 404: "Not Found",
           429: "Too Many Requests", 500: "Internal Server Error", 503: "Service Unavailable"}


def openssl(*args, cwd):
    result = subprocess.run(["openssl", *args], cwd=cwd, capture_output=True, text=True)
    if result.returncode != 0:
        raise RuntimeError(f"openssl {args[0]} failed: {result.stderr.strip()}")


def make_chain(workdir, bind="127.0.0.1", names=()):
    """root.pem, intermediate.pem, leaf.pem, leaf.key and chain.pem (leaf and
    intermediate) in workdir, P-256 keys."""
    alt = ["DNS:localhost", "IP:127.0.0.1"]
    if bind != "127.0.0.1":
        alt.append(f"IP:{bind}")
    alt += [f"DNS:{name}" for name in names]
    ec = ["-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"]
    with open(os.path.join(workdir, "ca.ext"), "w") as f:
        f.write("basicConstraints=critical,CA:TRUE\nkeyUsage=critical,keyCertSign,cRLSign\n")
    with open(os.path.join(workdir, "leaf.ext"), "w") as f:
        f.write("basicConstraints=critical,CA:FALSE\n"
                "keyUsage=critical,digitalSignature\n"
                "extendedKeyUsage=serverAuth\n"
                "subjectAltName=" + ",".join(alt) + "\n")
    openssl("req", "-x509", *ec, "-keyout", "root.key", "-out", "root.pem", "-days", common.VALID_DAYS,
            "-subj", "/O=Orvane Tests/CN=Orvane Test Root", "-addext", "basicConstraints=critical,CA:TRUE",
            "-addext", "keyUsage=critical,keyCertSign,cRLSign", cwd=workdir)
    openssl("req", "-new", *ec, "-keyout", "intermediate.key", "-out", "intermediate.csr",
            "-subj", "/O=Orvane Tests/CN=Orvane Test Intermediate", cwd=workdir)
    openssl("x509", "-req", "-in", "intermediate.csr", "-CA", "root.pem", "-CAkey", "root.key",
            "-CAcreateserial", "-days", common.VALID_DAYS, "-sha256", "-extfile", "ca.ext",
            "-out", "intermediate.pem", cwd=workdir)
    openssl("req", "-new", *ec, "-keyout", "leaf.key", "-out", "leaf.csr",
            "-subj", "/O=Orvane Tests/CN=localhost", cwd=workdir)
    openssl("x509", "-req", "-in", "leaf.csr", "-CA", "intermediate.pem", "-CAkey", "intermediate.key",
            "-CAcreateserial", "-days", common.VALID_DAYS, "-sha256", "-extfile", "leaf.ext",
            "-out", "leaf.pem", cwd=workdir)
    with open(os.path.join(workdir, "chain.pem"), "w") as out:
        for name in ("leaf.pem", "intermediate.pem"):
            with open(os.path.join(workdir, name)) as f:
                out.write(f.read())
    for name in ("ca.ext", "leaf.ext", "intermediate.csr", "leaf.csr", "root.srl", "intermediate.srl"):
        if os.path.exists(os.path.join(workdir, name)):
            os.unlink(os.path.join(workdir, name))
    for name in ("root.key", "intermediate.key", "leaf.key"):
        os.chmod(os.path.join(workdir, name), 0o600)


class Server:
    def __init__(self, routes, events_path, tls_context):
        self.tls_context = tls_context
        self.routes = {path: list(answers) for path, answers in routes.items()}
        self.played = {}
        self.events_path = events_path
        self.connections = 0

    def record(self, event):
        with open(self.events_path, "a") as f:
            f.write(json.dumps(event) + "\n")

    def next_answer(self, path):
        answers = self.routes.get(path)
        if not answers:
            return {"status": 404, "body": "no route"}
        index = self.played.get(path, 0)
        self.played[path] = index + 1
        return answers[min(index, len(answers) - 1)]

    async def serve(self, reader, writer):
        self.connections += 1
        conn = self.connections
        received = 0
        try:
            # TLS is started here rather than by the listener, so that a
            # connection the client drops right after its handshake is still
            # seen, with the count of bytes it sent.
            await writer.start_tls(self.tls_context)
            self.record({"conn": conn, "event": "connection"})
            while True:
                head = await reader.readuntil(b"\r\n\r\n")
                received += len(head)
                lines = head.decode("latin-1").split("\r\n")
                method, target, _ = lines[0].split(" ", 2)
                headers = {}
                for line in lines[1:]:
                    if ":" in line:
                        name, value = line.split(":", 1)
                        headers[name.strip().lower()] = value.strip()
                length = int(headers.get("content-length", "0"))
                body = b""
                if length:
                    body = await reader.readexactly(length)
                    received += len(body)
                self.record({"conn": conn, "event": "request", "method": method, "target": target,
                             "headers": headers, "body": body.decode("utf-8", "replace")})
                answer = self.next_answer(target.split("?", 1)[0])
                if answer.get("stall"):
                    await reader.read()
                    return
                body = answer.get("body", "").encode("utf-8") * int(answer.get("repeat", 1))
                status = int(answer["status"])
                out = [f"HTTP/1.1 {status} {REASONS.get(status, 'Status')}"]
                for name, value in answer.get("headers", {}).items():
                    out.append(f"{name}: {value}")
                filler = int(answer.get("bodyBytes", 0))
                out.append(f"Content-Length: {answer.get('length', len(body) + filler)}")
                writer.write(("\r\n".join(out) + "\r\n\r\n").encode("latin-1") + body)
                await writer.drain()
                chunk = b"x" * 65536
                while filler > 0:
                    writer.write(chunk[:filler])
                    filler -= min(filler, len(chunk))
                    await writer.drain()
        except (asyncio.IncompleteReadError, ConnectionError, ssl.SSLError, OSError) as error:
            if isinstance(error, asyncio.IncompleteReadError):
                received += len(error.partial)
        finally:
            self.record({"conn": conn, "event": "closed", "bytes": received})
            writer.close()


async def run(args):
    stopper = common.Stopper(watch_stdin=not args.ignore_stdin)
    workdir = os.path.abspath(args.workdir)
    os.makedirs(workdir, exist_ok=True)
    make_chain(workdir, args.bind, args.name)
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.minimum_version = ssl.TLSVersion.TLSv1_2
    context.load_cert_chain(os.path.join(workdir, "chain.pem"), os.path.join(workdir, "leaf.key"))
    events = os.path.join(workdir, "events.jsonl")
    open(events, "w").close()

    fake = Server(json.loads(args.routes), events, context)
    server = await asyncio.start_server(fake.serve, args.bind, 0)
    try:
        common.announce({
            "host": args.bind,
            "port": server.sockets[0].getsockname()[1],
            "caCert": os.path.join(workdir, "root.pem"),
            "intermediateCert": os.path.join(workdir, "intermediate.pem"),
            "leafCert": os.path.join(workdir, "leaf.pem"),
            "events": events,
        })
        await stopper.wait()
        return 0
    finally:
        server.close()
        stopper.close()


def main():
    parser = argparse.ArgumentParser(description="Runs a scripted HTTPS server for tests.")
    parser.add_argument("--workdir", required=True)
    parser.add_argument("--routes", default="{}", help="JSON object: path -> list of answers")
    parser.add_argument("--bind", default="127.0.0.1", help="the address to listen on, also in the certificate")
    parser.add_argument("--name", action="append", default=[], help="a host name the certificate also names")
    common.add_stop_arguments(parser)
    return asyncio.run(run(parser.parse_args()))


if __name__ == "__main__":
    sys.exit(main())

#!/usr/bin/python3
"""A web server that answers everything and writes down everything it sees.

For tests of code that must not reach the network (or only in a given way):
it listens on two loopback ports, plain HTTP and HTTPS (certificate from its
own CA, `ca.pem` in the workdir), and appends one JSON line per accepted
connection and per request to `capture.jsonl` in the workdir, flushed at once:

    {"event":"connection","scheme":"https","port":N}
    {"event":"request","scheme":"https","method":"GET","path":"/i.png",
     "headers":{"host":"...","cookie":"..."}}        (header names lower-cased)

Connections are logged when accepted, before any TLS handshake, so a client
that gives up on the certificate is seen too. Answers: "/i.png" is a 2x2 PNG,
"/style.css" a style sheet, "/font.woff" some bytes, and any other path a small
HTML page whose script would change the title (it must never run). Every
answer sets a cookie, so a client that stores cookies would send it back.
"""

import argparse
import asyncio
import base64
import json
import os
import ssl
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import common  # noqa: E402

PNG = base64.b64decode(
    "iVBORw0KGgoAAAANSUhEUgAAAAIAAAACCAIAAAD91JpzAAAAFklEQVR4nGP8z8DAwMDAxMDAwMDAAAANHQEDasKb6QAAAABJRU5ErkJggg==")
PAGE = b"<!DOCTYPE html><html><head><title>remote</title></head><body>" \
       b"<script>document.title='script ran'</script>remote page</body></html>"


class Capture:
    def __init__(self, path):
        self._file = open(path, "a", buffering=1)
        os.chmod(path, 0o600)

    def log(self, **entry):
        self._file.write(json.dumps(entry, separators=(",", ":")) + "\n")
        self._file.flush()


def answer_for(path):
    bare = path.split("?", 1)[0]
    if bare == "/i.png":
        return "image/png", PNG
    if bare.endswith(".css"):
        return "text/css", b"body { background: red; }"
    if bare.endswith(".woff") or bare.endswith(".woff2"):
        return "font/woff", b"\0" * 64
    return "text/html; charset=utf-8", PAGE


async def serve(reader, writer, capture, scheme):
    try:
        while True:
            request_line = await reader.readline()
            if not request_line:
                return
            parts = request_line.decode("latin-1").strip().split(" ")
            if len(parts) < 2:
                return
            method, path = parts[0], parts[1]
            headers = {}
            while True:
                line = await reader.readline()
                if not line or line in (b"\r\n", b"\n"):
                    break
                name, _, value = line.decode("latin-1").partition(":")
                headers[name.strip().lower()] = value.strip()
            length = int(headers.get("content-length", "0") or 0)
            if length:
                await reader.readexactly(length)
            capture.log(event="request", scheme=scheme, method=method, path=path, headers=headers)
            content_type, body = answer_for(path)
            writer.write((f"HTTP/1.1 200 OK\r\nContent-Type: {content_type}\r\n"
                          f"Content-Length: {len(body)}\r\nSet-Cookie: seen=1; Path=/\r\n"
                          f"Cache-Control: no-store\r\n\r\n").encode("latin-1") + body)
            await writer.drain()
    except (ConnectionError, asyncio.IncompleteReadError, ssl.SSLError, OSError):
        return
    finally:
        writer.close()



async def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--workdir", required=True)
    common.add_stop_arguments(parser)
    args = parser.parse_args()
    stopper = common.Stopper(watch_stdin=not args.ignore_stdin)
    os.makedirs(args.workdir, exist_ok=True)
    tls = common.make_tls_files(args.workdir)
    log_path = os.path.join(args.workdir, "capture.jsonl")
    capture = Capture(log_path)

    context = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
    context.load_cert_chain(tls.cert, tls.key)

    loop = asyncio.get_running_loop()
    servers = []

    async def start(scheme, use_tls):
        # The TLS handshake runs inside the handler so the connection is
        # logged first, whatever happens to the handshake.
        async def handle(reader, writer):
            port = writer.get_extra_info("sockname")[1]
            capture.log(event="connection", scheme=scheme, port=port)
            if use_tls:
                try:
                    await writer.start_tls(context)
                except (ssl.SSLError, ConnectionError, OSError):
                    writer.close()
                    return
            await serve(reader, writer, capture, scheme)
        server = await asyncio.start_server(handle, "127.0.0.1", 0)
        servers.append(server)
        return server.sockets[0].getsockname()[1]

    http_port = await start("http", False)
    https_port = await start("https", True)
    common.announce({"host": "127.0.0.1", "httpPort": http_port, "httpsPort": https_port,
                     "caCert": tls.ca_cert, "log": log_path, "workdir": args.workdir})
    await stopper.wait()
    for server in servers:
        server.close()
    del loop


if __name__ == "__main__":
    asyncio.run(main())

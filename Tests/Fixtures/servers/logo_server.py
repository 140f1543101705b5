#!/usr/bin/python3
"""An HTTPS image server standing in for the sender-logo, favicon and icon
services, so that logo lookups are tested without reaching outside hosts.

    /usr/bin/python3 logo_server.py --workdir DIR [--answers JSON] [--default KIND] [--ignore-stdin]

--answers maps a request target (path and query exactly as sent, say
"/s2/favicons?domain=example.com&sz=128") to the kind of answer it gets; any
other target gets --default (404 unless given). Kinds:

    png    200 with a 16x16 PNG image (well over 50 bytes)
    tiny   200 with a body of exactly 50 bytes
    junk   200 with 200 bytes that are no image
    404    404 Not Found
    500    500 Internal Server Error
    slow   reads the request, waits 60 s, then answers as png
    drop   reads the request and closes the connection without an answer

Every request target is appended to DIR/requests.log as one line, flushed
before the answer goes out, so a test that has its answer can read the line.
The certificate is signed by the run's own CA (DIR/ca.pem) for "localhost"
and 127.0.0.1. Prints one JSON line once it listens:

    {"host":"127.0.0.1","port":N,"caCert":"DIR/ca.pem","requests":"DIR/requests.log"}
"""

import argparse
import asyncio
import json
import os
import ssl
import struct
import sys
import zlib

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import common  # noqa: E402


def png_image(size=16):
    """A valid RGB PNG of size x size with a gradient, so it does not
    compress below the 50-byte floor."""
    rows = b"".join(b"\x00" + bytes(value for x in range(size)
                                     for value in (x * 16 % 256, y * 16 % 256, (x + y) * 8 % 256))
                    for y in range(size))

    def chunk(kind, data):
        return (struct.pack(">I", len(data)) + kind + data
                + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF))

    header = struct.pack(">IIBBBBB", size, size, 8, 2, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(rows))
            + chunk(b"IEND", b""))


PNG = png_image()
STATUS = {200: "OK", 404: "Not Found", 500: "Internal Server Error"}


class Server:
    def __init__(self, answers, default, log_path):
        self.answers = answers
        self.default = default
        self.log_path = log_path

    def log(self, target):
        with open(self.log_path, "a") as f:
            f.write(target + "\n")
            f.flush()

    async def serve(self, reader, writer):
        try:
            while True:
                head = await reader.readuntil(b"\r\n\r\n")
                target = head.decode("latin-1").split("\r\n", 1)[0].split(" ")[1]
                self.log(target)
                kind = self.answers.get(target, self.default)
                if kind == "drop":
                    return
                if kind == "slow":
                    await asyncio.sleep(60)
                    kind = "png"
                status, body, content_type = {
                    "png": (200, PNG, "image/png"),
                    "tiny": (200, b"x" * 50, "image/png"),
                    "junk": (200, b"not an image " * 15 + b".....", "image/png"),
                    "404": (404, b"not found", "text/plain"),
                    "500": (500, b"server error", "text/plain"),
                }[kind]
                writer.write((f"HTTP/1.1 {status} {STATUS[status]}\r\nContent-Type: {content_type}\r\n"
                              f"Content-Length: {len(body)}\r\n\r\n").encode("latin-1") + body)
                await writer.drain()
        except (asyncio.IncompleteReadError, ConnectionError, ssl.SSLError, OSError, IndexError):
            pass
        finally:
            writer.close()


async def run(args):
    stopper = common.Stopper(watch_stdin=not args.ignore_stdin)
    workdir = os.path.abspath(args.workdir)
    os.makedirs(workdir, exist_ok=True)
    tls = common.make_tls_files(workdir)
    context = common.server_tls_context(tls)
    log_path = os.path.join(workdir, "requests.log")
    open(log_path, "w").close()

    fake = Server(json.loads(args.answers), args.default, log_path)
    server = await asyncio.start_server(fake.serve, "127.0.0.1", 0, ssl=context)
    try:
        common.announce({
            "host": "127.0.0.1",
            "port": server.sockets[0].getsockname()[1],
            "caCert": tls.ca_cert,
            "requests": log_path,
        })
        await stopper.wait()
        return 0
    finally:
        server.close()
        stopper.close()


def main():
    parser = argparse.ArgumentParser(description="Serves logo images over HTTPS for tests.")
    parser.add_argument("--workdir", required=True)
    parser.add_argument("--answers", default="{}", help="JSON object: request target -> answer kind")
    parser.add_argument("--default", default="404", choices=["png", "tiny", "junk", "404", "500", "slow", "drop"])
    common.add_stop_arguments(parser)
    return asyncio.run(run(parser.parse_args()))


if __name__ == "__main__":
    sys.exit(main())

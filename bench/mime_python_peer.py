#!/usr/bin/env python3
"""The peer of MIMEParserBenchmark: the same corpus through Python's email package.

    mime_python_peer.py <corpus folder> <runs>

Each message file is read into memory once, then parsed with policy.default
`runs` times; every run extracts what the client extracts: the plain-text and
HTML bodies as text, and the decoded content of every other leaf part. One
line per message: "<file name> <fastest run in seconds>", then
"peak-rss-kib <n>".
"""
import os
import resource
import sys
import time
from email import policy
from email.parser import BytesParser


def extract(data):
    message = BytesParser(policy=policy.default).parsebytes(data)
    bodies = []
    for preference in (("plain",), ("html",)):
        body = message.get_body(preferencelist=preference)
        if body is not None:
            bodies.append(body)
            body.get_content()
    for part in message.walk():
        if part.is_multipart() or any(part is body for body in bodies):
            continue
        try:
            part.get_content()
        except (KeyError, LookupError, ValueError, AttributeError):
            part.get_payload(decode=True)


def main():
    folder, runs = sys.argv[1], int(sys.argv[2])
    names = sorted(name for name in os.listdir(folder) if name.endswith(".eml"))
    out = sys.stdout
    for name in names:
        with open(os.path.join(folder, name), "rb") as handle:
            data = handle.read()
        best = None
        for _ in range(runs):
            start = time.perf_counter()
            extract(data)
            elapsed = time.perf_counter() - start
            best = elapsed if best is None else min(best, elapsed)
        out.write(f"{name} {best:.9f}\n")
    out.write(f"peak-rss-kib {resource.getrusage(resource.RUSAGE_SELF).ru_maxrss}\n")


if __name__ == "__main__":
    main()

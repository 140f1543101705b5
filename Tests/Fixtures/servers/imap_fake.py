#!/usr/bin/python3
"""A scripted IMAP server for what a real server will not do in a test:
Gmail extensions, refused IDLE or LIST, XOAUTH2 challenges, bytes injected
after STARTTLS, huge literal announcements, endless lines, 8-bit garbage,
BYE then close.

    /usr/bin/python3 imap_fake.py --workdir DIR --script JSON [--tls] [--ignore-stdin]

Listens on a free 127.0.0.1 port (TLS from the first byte with --tls) and
plays the script to every connection, one after the other. The script is a
JSON list of steps:

    {"send": TEXT}              write TEXT; "{tag}" becomes the tag of the last
                                command read (a line without a blank, such as
                                the answer to a continuation request, keeps the
                                tag before it); characters U+0000..U+00FF are
                                bytes
    {"repeat": TEXT, "count": N} write TEXT N times; "{n}" becomes 1 to N
    {"answer": [RULE, ...]}     serve commands until the client closes: each
                                line read is answered by the first rule
                                {"match": REGEX, "reply": [STEP, ...]} whose
                                REGEX matches it whole (its "send" and "repeat"
                                steps played); a rule with "last": true ends
                                the step after its reply; a line no rule
                                matches is answered "{tag} BAD" and logged as
                                "UNMATCHED"
    {"expect": REGEX}           read one line; it must match REGEX whole (CR LF
                                removed, bytes as Latin-1), else the connection
                                is closed and "MISMATCH" is logged
    {"starttls": true}          switch the connection to TLS (server side)
    {"sleep": SECONDS}
    {"close": true}             close the connection

Every line read is appended to DIR/transcript.txt as received, without its
line end. Prints one JSON line once it listens:

    {"host":"127.0.0.1","port":N,"caCert":"DIR/ca.pem","transcript":"DIR/transcript.txt"}
"""

import argparse
import asyncio
import json
import os
import re
import ssl
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import common  # noqa: E402


class Fake:
    def __init__(self, script, tls_context, transcript):
        self.script = script
        self.tls_context = tls_context
        self.transcript = transcript
        self.lock = asyncio.Lock()

    def record(self, data):
        with open(self.transcript, "ab") as f:
            f.write(data + b"\n")

    async def serve(self, reader, writer):
        # One conversation at a time keeps the transcript in order.
        async with self.lock:
            try:
                await self.play(reader, writer)
            except (OSError, ssl.SSLError, asyncio.IncompleteReadError):
                pass
            finally:
                writer.close()

    async def repeat(self, writer, step, tag):
        text = step["repeat"].replace("{tag}", tag)
        for n in range(1, int(step["count"]) + 1):
            writer.write(text.replace("{n}", str(n)).encode("latin-1"))
            if n % 256 == 0:
                await writer.drain()
        await writer.drain()

    async def answer(self, reader, writer, rules):
        """Serves commands by `rules`; False once the client has gone."""
        while True:
            line = await reader.readline()
            if not line:
                self.record(b"EOF")
                return False
            line = line.rstrip(b"\r\n")
            self.record(line)
            text = line.decode("latin-1")
            tag = text.split(" ", 1)[0] if " " in text else "*"
            rule = next((r for r in rules if re.fullmatch(r["match"], text, re.DOTALL)), None)
            if rule is None:
                self.record(b"UNMATCHED")
                writer.write(f"{tag} BAD unexpected command\r\n".encode("latin-1"))
                await writer.drain()
                continue
            for reply in rule["reply"]:
                if "send" in reply:
                    writer.write(reply["send"].replace("{tag}", tag).encode("latin-1"))
                elif "repeat" in reply:
                    await self.repeat(writer, reply, tag)
            await writer.drain()
            if rule.get("last"):
                return True

    async def play(self, reader, writer):
        tag = "*"
        for step in self.script:
            if "send" in step:
                writer.write(step["send"].replace("{tag}", tag).encode("latin-1"))
                await writer.drain()
            elif "repeat" in step:
                await self.repeat(writer, step, tag)
            elif "answer" in step:
                if not await self.answer(reader, writer, step["answer"]):
                    return
            elif "expect" in step:
                line = await reader.readline()
                if not line:
                    self.record(b"EOF")
                    return
                line = line.rstrip(b"\r\n")
                self.record(line)
                text = line.decode("latin-1")
                # Only a command carries a tag; a client's answer to a
                # continuation request (a SASL response, possibly empty) is
                # no command and leaves the tag of the command it answers.
                if " " in text:
                    tag = text.split(" ", 1)[0]
                if not re.fullmatch(step["expect"], text, re.DOTALL):
                    self.record(b"MISMATCH " + step["expect"].encode("utf-8"))
                    return
            elif step.get("starttls"):
                await writer.start_tls(self.tls_context)
                # The client's handshake consumed the stream; go on reading
                # through the new transport.
            elif "sleep" in step:
                await asyncio.sleep(float(step["sleep"]))
            elif step.get("close"):
                return


async def run(args):
    stopper = common.Stopper(watch_stdin=not args.ignore_stdin)
    workdir = os.path.abspath(args.workdir)
    os.makedirs(workdir, exist_ok=True)
    tls = common.make_tls_files(workdir)
    context = common.server_tls_context(tls)
    transcript = os.path.join(workdir, "transcript.txt")
    open(transcript, "wb").close()

    fake = Fake(json.loads(args.script), context, transcript)
    server = await asyncio.start_server(fake.serve, "127.0.0.1", 0,
                                        ssl=context if args.tls else None)
    try:
        common.announce({
            "host": "127.0.0.1",
            "port": server.sockets[0].getsockname()[1],
            "caCert": tls.ca_cert,
            "transcript": transcript,
        })
        await stopper.wait()
        return 0
    finally:
        server.close()
        stopper.close()


def main():
    parser = argparse.ArgumentParser(description="Runs a scripted IMAP server for tests.")
    parser.add_argument("--workdir", required=True)
    parser.add_argument("--script", required=True, help="the JSON list of steps")
    parser.add_argument("--tls", action="store_true", help="TLS from the first byte")
    common.add_stop_arguments(parser)
    return asyncio.run(run(parser.parse_args()))


if __name__ == "__main__":
    sys.exit(main())

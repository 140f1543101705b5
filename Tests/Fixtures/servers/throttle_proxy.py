#!/usr/bin/python3
"""A TCP proxy on loopback that slows a connection down or stalls it, so a
test can show in seconds how a client treats a slow but steady transfer and a
peer that stops moving bytes.

    /usr/bin/python3 throttle_proxy.py --workdir DIR --target-port N
        [--down-rate BYTES_PER_SECOND [--down-rate-while FILE]] [--down-stall-after BYTES]
        [--up-rate BYTES_PER_SECOND] [--up-stall-after BYTES]
        [--cut-on TEXT [--cut-down-after BYTES] [--cut-count N]]
        [--refuse COMMAND --refuse-in MAILBOX [--refuse-while FILE]] [--ignore-stdin]

"down" is the target's bytes to the client, "up" the client's to the target.
A rate forwards at most that many bytes a second, in small steady pieces; with
--down-rate-while, the down rate holds only while FILE exists (looked at for
each piece), so a test can let a connection open at full speed and then
slow the server's answers to a trickle. A
stall forwards that many bytes and then stops reading from that side while the
connection stays open: the sender sees no byte move until its buffers are
full. A cut drops a connection abruptly: once the client has sent TEXT (a
command name, say), the proxy forwards BYTES more of the target's answer (0:
none) and then closes both sides, in the middle of whatever was on its way.
Only the first N connections that send TEXT are cut (default 1), so the
client's next attempt goes through; each cut appends a line to DIR/cuts.

A refusal answers an IMAP command for one mailbox with a tagged NO, as a
server does that cannot perform it: while MAILBOX is the one the client last
selected (or examined) on that connection, and FILE exists when given, a
command whose name is COMMAND ("UID SEARCH", "UID FETCH") never reaches the
target; the client gets "<tag> NO [UNAVAILABLE] ..." instead and the
connection stays usable. Each refusal appends a line to DIR/refusals.

The proxy sees bytes only (TLS passes through), so the client must trust the
target's certificate as usual, and a cut or a refusal needs a plaintext
connection. Every connection gets the same treatment.

Prints one JSON line once it listens:

    {"host":"127.0.0.1","port":N}
"""

import argparse
import asyncio
import os
import re
import socket
import struct
import sys

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import common  # noqa: E402

# Pieces of a throttled stream go out this often.
TICK = 0.02
# Kernel buffer of the proxy's own sockets: small, so that a stalled side
# fills up soon instead of after megabytes.
SOCKET_BUFFER = 64 * 1024


class Cut:
    """One connection's cut: armed when the client's bytes hold the text."""

    def __init__(self, proxy):
        self.proxy = proxy
        self.seen = b""
        self.armed = False
        self.down_left = 0
        self.done = asyncio.Event()

    def watch_up(self, data):
        a = self.proxy.args
        if self.armed or a.cut_on is None:
            return
        text = a.cut_on.encode()
        self.seen = (self.seen + data)[-(len(data) + len(text)):]
        if text in self.seen and self.proxy.cuts_left > 0:
            self.proxy.cuts_left -= 1
            self.armed = True
            self.down_left = a.cut_down_after
            with open(os.path.join(a.workdir, "cuts"), "a") as f:
                f.write(f"cut after {a.cut_on!r} and {a.cut_down_after} bytes\n")
            if self.down_left == 0:
                self.done.set()

    def allow_down(self, size):
        """How many of `size` bytes may go to the client before the cut."""
        if not self.armed:
            return size
        size = min(size, self.down_left)
        self.down_left -= size
        if self.down_left == 0:
            self.done.set()
        return size


class Refusal:
    """One connection's view of the client's commands, line by line: which
    mailbox is selected, and whether a command is to be refused."""

    LITERAL = re.compile(rb"\{(\d+)\+?\}$")
    SELECTING = re.compile(rb'(?:SELECT|EXAMINE) (?:"((?:[^"\\]|\\.)*)"|(\S+))', re.IGNORECASE)

    def __init__(self, args):
        self.args = args
        self.command = args.refuse.upper().encode()
        self.buffer = b""
        self.literal_left = 0
        self.continued = False  # the next line goes on a command after its literal
        self.selected = None

    def refusing(self):
        return self.args.refuse_while is None or os.path.exists(self.args.refuse_while)

    def take(self, data):
        """Splits the client's bytes into what goes to the target and the
        answers the proxy gives in its place."""
        self.buffer += data
        forward, answers = b"", b""
        while self.buffer:
            if self.literal_left:
                piece = self.buffer[:self.literal_left]
                self.buffer = self.buffer[len(piece):]
                self.literal_left -= len(piece)
                forward += piece
                continue
            end = self.buffer.find(b"\r\n")
            if end < 0:
                break
            line = self.buffer[:end]
            self.buffer = self.buffer[end + 2:]
            literal = self.LITERAL.search(line)
            starts_command = not self.continued
            self.continued = literal is not None
            if literal:
                self.literal_left = int(literal.group(1))
            if starts_command:
                answer = self.answer(line, literal is not None)
                if answer:
                    answers += answer
                    continue
            forward += line + b"\r\n"
        return forward, answers

    def answer(self, line, has_literal):
        parts = line.split(b" ", 1)
        if len(parts) < 2:
            return None
        tag, rest = parts
        if has_literal:
            # A command with a literal is never refused; a mailbox named by
            # one is not followed.
            if re.match(rb"(?:SELECT|EXAMINE) ", rest, re.IGNORECASE):
                self.selected = None
            return None
        selecting = self.SELECTING.match(rest)
        if selecting:
            quoted, atom = selecting.groups()
            name = re.sub(rb"\\(.)", rb"\1", quoted) if quoted is not None else atom
            self.selected = name.decode("utf-8", "replace")
        elif rest.upper() in (b"CLOSE", b"UNSELECT"):
            self.selected = None
        elif (rest.upper() + b" ").startswith(self.command + b" ") and self.selected == self.args.refuse_in \
                and self.refusing():
            with open(os.path.join(self.args.workdir, "refusals"), "a") as f:
                f.write(f"refused {self.args.refuse} in {self.selected}\n")
            return tag + b" NO [UNAVAILABLE] " + self.command + b" is not available in this mailbox now\r\n"
        return None


async def pump_refusing(client_reader, target_writer, client_writer, refusal):
    """The client's bytes to the target, less the refused commands."""
    while data := await client_reader.read(64 * 1024):
        forward, answers = refusal.take(data)
        if forward:
            target_writer.write(forward)
            await target_writer.drain()
        if answers:
            client_writer.write(answers)
            await client_writer.drain()


def rate_now(rate, rate_while):
    """The rate that holds now: one given with a file holds while it exists."""
    return rate if rate_while is None or os.path.exists(rate_while) else 0


async def pump(reader, writer, rate, stall_after, cut=None, up=False, rate_while=None):
    sent = 0
    while True:
        current = rate_now(rate, rate_while)
        size = max(1, int(current * TICK)) if current else 64 * 1024
        if stall_after is not None:
            if sent >= stall_after:
                # Stop reading; the other direction's end closes us.
                await asyncio.Event().wait()
            size = min(size, stall_after - sent)
        data = await reader.read(size)
        if not data:
            return
        if cut is not None:
            if up:
                cut.watch_up(data)
            else:
                data = data[:cut.allow_down(len(data))]
            if cut.done.is_set():
                if data:
                    writer.write(data)
                    await writer.drain()
                return
        # The read may have begun before a rate that holds while its file
        # exists came into force: what it brought goes out at the rate of now.
        current = rate_now(rate, rate_while)
        piece = max(1, int(current * TICK)) if current else len(data)
        for start in range(0, len(data), piece):
            chunk = data[start:start + piece]
            writer.write(chunk)
            await writer.drain()
            sent += len(chunk)
            if current:
                await asyncio.sleep(len(chunk) / current)


class Proxy:
    def __init__(self, args):
        self.args = args
        self.cuts_left = args.cut_count

    async def serve(self, client_reader, client_writer):
        try:
            target_reader, target_writer = await asyncio.open_connection(
                self.args.target_host, self.args.target_port)
        except OSError:
            client_writer.close()
            return
        a = self.args
        cut = Cut(self)
        up = (pump_refusing(client_reader, target_writer, client_writer, Refusal(a)) if a.refuse
              else pump(client_reader, target_writer, a.up_rate, a.up_stall_after, cut, up=True))
        tasks = [
            asyncio.ensure_future(pump(target_reader, client_writer, a.down_rate, a.down_stall_after, cut,
                                       rate_while=a.down_rate_while)),
            asyncio.ensure_future(up),
            asyncio.ensure_future(cut.done.wait()),
        ]
        try:
            await asyncio.wait(tasks, return_when=asyncio.FIRST_COMPLETED)
        finally:
            for task in tasks:
                task.cancel()
            await asyncio.gather(*tasks, return_exceptions=True)
            for writer in (client_writer, target_writer):
                if cut.done.is_set():
                    # Abruptly: a reset, not an orderly end of the stream.
                    sock = writer.get_extra_info("socket")
                    if sock is not None:
                        sock.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
                writer.close()


async def run(args):
    stopper = common.Stopper(watch_stdin=not args.ignore_stdin)
    os.makedirs(os.path.abspath(args.workdir), exist_ok=True)
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    # Accepted sockets inherit the buffer size.
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, SOCKET_BUFFER)
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_SNDBUF, SOCKET_BUFFER)
    listener.bind(("127.0.0.1", 0))
    proxy = Proxy(args)
    server = await asyncio.start_server(proxy.serve, sock=listener)
    try:
        common.announce({"host": "127.0.0.1", "port": listener.getsockname()[1]})
        await stopper.wait()
        return 0
    finally:
        server.close()
        stopper.close()


def main():
    parser = argparse.ArgumentParser(description="Runs a throttling TCP proxy for tests.")
    parser.add_argument("--workdir", required=True)
    parser.add_argument("--target-host", default="127.0.0.1")
    parser.add_argument("--target-port", type=int, required=True)
    parser.add_argument("--down-rate", type=float, default=0, help="bytes a second to the client")
    parser.add_argument("--down-rate-while", default=None, help="the down rate holds only while this file exists")
    parser.add_argument("--down-stall-after", type=int, default=None)
    parser.add_argument("--up-rate", type=float, default=0, help="bytes a second to the target")
    parser.add_argument("--up-stall-after", type=int, default=None)
    parser.add_argument("--cut-on", default=None, help="cut a connection once the client sent this text")
    parser.add_argument("--cut-down-after", type=int, default=0, help="target bytes forwarded before the cut")
    parser.add_argument("--cut-count", type=int, default=1, help="how many connections are cut")
    parser.add_argument("--refuse", default=None, help='answer this IMAP command ("UID SEARCH") with a tagged NO')
    parser.add_argument("--refuse-in", default=None, help="only while this mailbox is selected")
    parser.add_argument("--refuse-while", default=None, help="only while this file exists")
    common.add_stop_arguments(parser)
    args = parser.parse_args()
    if args.refuse and (args.refuse_in is None or args.up_rate or args.up_stall_after is not None or args.cut_on):
        parser.error("--refuse needs --refuse-in and goes with no up-rate, up-stall or cut")
    return asyncio.run(run(args))


if __name__ == "__main__":
    sys.exit(main())

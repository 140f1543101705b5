#!/usr/bin/python3
"""WebSocket clients driven over standard input, for tests of a WebSocket
server: the real client of python3-websockets, and a raw one that speaks the
frames itself (it never answers a ping, for a silent client).

    /usr/bin/python3 ws_clients.py

Commands arrive one JSON object a line on stdin:

    {"op": "connect", "id": "a", "url": "ws://127.0.0.1:N/ws",
     "headers": [["Authorization", "Bearer T"]], "raw": false}
    {"op": "send", "id": "a", "text": "..."}      one text frame
    {"op": "sendSize", "id": "a", "size": 16385}  one text frame of that many "x"
    {"op": "sendFragments", "id": "a", "size": 16384, "count": 5}
                                                  one text message of that many
                                                  frames of "x" (library client)
    {"op": "close", "id": "a", "code": 1000}

Events go to stdout, one JSON object a line, each with the client's "id":
{"event": "open"} once the handshake is done; {"event": "http", "status": N}
when the server answered the upgrade with another status; {"event":
"message", "text": ...}; {"event": "ping", "payload": hex} (raw clients
only: the websockets client answers pings itself); {"event": "closed",
"code": N, "reason": ...} (code null when the connection ended without a
close frame). {"event": "ready"} comes first, without an id. The process
ends when stdin closes.
"""

import asyncio
import base64
import json
import os
import struct
import sys
from urllib.parse import urlsplit

import websockets
import websockets.exceptions


def emit(event):
    sys.stdout.write(json.dumps(event) + "\n")
    sys.stdout.flush()


class LibraryClient:
    """The websockets client: answers pings, reads close codes."""

    def __init__(self, cid):
        self.cid = cid
        self.ws = None

    async def run(self, url, headers):
        try:
            self.ws = await websockets.connect(url, extra_headers=headers, ping_interval=None,
                                               max_size=None, open_timeout=30, close_timeout=30)
        except websockets.exceptions.InvalidStatusCode as error:
            emit({"id": self.cid, "event": "http", "status": error.status_code})
            return
        except (OSError, websockets.exceptions.InvalidHandshake) as error:
            emit({"id": self.cid, "event": "http", "status": 0, "error": str(error)})
            return
        emit({"id": self.cid, "event": "open"})
        try:
            async for message in self.ws:
                if isinstance(message, str):
                    emit({"id": self.cid, "event": "message", "text": message})
                else:
                    emit({"id": self.cid, "event": "binary", "size": len(message)})
        except websockets.exceptions.ConnectionClosed:
            pass
        code = self.ws.close_code
        emit({"id": self.cid, "event": "closed", "code": None if code == 1006 else code,
              "reason": self.ws.close_reason})

    async def send(self, text):
        await self.ws.send(text)

    async def close(self, code):
        await self.ws.close(code)


class RawClient:
    """Speaks RFC 6455 frames itself; reports pings and never answers them."""

    def __init__(self, cid):
        self.cid = cid
        self.writer = None

    async def run(self, url, headers):
        parts = urlsplit(url)
        reader, self.writer = await asyncio.open_connection(parts.hostname, parts.port)
        key = base64.b64encode(os.urandom(16)).decode()
        target = parts.path + ("?" + parts.query if parts.query else "")
        lines = [f"GET {target} HTTP/1.1", f"Host: {parts.hostname}:{parts.port}", "Upgrade: websocket",
                 "Connection: Upgrade", f"Sec-WebSocket-Key: {key}", "Sec-WebSocket-Version: 13"]
        lines += [f"{name}: {value}" for name, value in headers]
        self.writer.write(("\r\n".join(lines) + "\r\n\r\n").encode("latin-1"))
        await self.writer.drain()
        try:
            head = await reader.readuntil(b"\r\n\r\n")
        except asyncio.IncompleteReadError:
            emit({"id": self.cid, "event": "http", "status": 0})
            return
        status = int(head.split(b" ", 2)[1])
        if status != 101:
            emit({"id": self.cid, "event": "http", "status": status})
            self.writer.close()
            return
        emit({"id": self.cid, "event": "open"})
        code, reason = None, ""
        try:
            while True:
                first, second = await reader.readexactly(2)
                opcode, length = first & 0x0F, second & 0x7F
                if length == 126:
                    (length,) = struct.unpack("!H", await reader.readexactly(2))
                elif length == 127:
                    (length,) = struct.unpack("!Q", await reader.readexactly(8))
                payload = await reader.readexactly(length)
                if opcode == 0x9:
                    emit({"id": self.cid, "event": "ping", "payload": payload.hex()})
                elif opcode == 0x1:
                    emit({"id": self.cid, "event": "message", "text": payload.decode("utf-8")})
                elif opcode == 0x8:
                    if len(payload) >= 2:
                        (code,) = struct.unpack("!H", payload[:2])
                        reason = payload[2:].decode("utf-8", "replace")
                    # Answer the close as the protocol asks, then end.
                    self.frame(0x8, payload[:2])
                    await self.writer.drain()
                    break
        except (asyncio.IncompleteReadError, ConnectionError):
            pass
        self.writer.close()
        emit({"id": self.cid, "event": "closed", "code": code, "reason": reason})

    def frame(self, opcode, payload):
        mask = os.urandom(4)
        head = bytes([0x80 | opcode])
        if len(payload) < 126:
            head += bytes([0x80 | len(payload)])
        elif len(payload) < 65536:
            head += bytes([0x80 | 126]) + struct.pack("!H", len(payload))
        else:
            head += bytes([0x80 | 127]) + struct.pack("!Q", len(payload))
        masked = bytes(b ^ mask[i % 4] for i, b in enumerate(payload))
        self.writer.write(head + mask + masked)

    async def send(self, text):
        self.frame(0x1, text.encode("utf-8"))
        await self.writer.drain()

    async def close(self, code):
        self.frame(0x8, struct.pack("!H", code))
        await self.writer.drain()


async def main():
    loop = asyncio.get_running_loop()
    reader = asyncio.StreamReader()
    await loop.connect_read_pipe(lambda: asyncio.StreamReaderProtocol(reader), sys.stdin)
    clients, tasks = {}, []
    emit({"event": "ready"})
    while True:
        line = await reader.readline()
        if not line:
            break
        command = json.loads(line)
        op, cid = command["op"], command.get("id")
        try:
            await run_command(command, op, cid, clients, tasks)
        except (websockets.exceptions.ConnectionClosed, ConnectionError, KeyError) as error:
            emit({"id": cid, "event": "error", "op": op, "error": repr(error)})
    for task in tasks:
        task.cancel()


async def run_command(command, op, cid, clients, tasks):
    if op == "connect":
        client = (RawClient if command.get("raw") else LibraryClient)(cid)
        clients[cid] = client
        headers = [tuple(pair) for pair in command.get("headers", [])]
        tasks.append(asyncio.create_task(client.run(command["url"], headers)))
    elif op == "send":
        await clients[cid].send(command["text"])
    elif op == "sendSize":
        await clients[cid].send("x" * int(command["size"]))
    elif op == "sendFragments":
        fragment = "x" * int(command["size"])
        await clients[cid].ws.send(fragment for _ in range(int(command["count"])))
    elif op == "close":
        await clients[cid].close(int(command.get("code", 1000)))


if __name__ == "__main__":
    asyncio.run(main())

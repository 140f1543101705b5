#!/usr/bin/env python3
"""An AI agent of the tool server, for tests.

Reads the port and the token from the agent's discovery files, connects to
127.0.0.1, sends `initialize` (the token in params._auth), then
`notifications/initialized` (a notification: no reply is read), `tools/list`
and each `tools/call` given, and prints every reply line as it came, one per
line. Exits 1 when the stream ends before a reply.

    jsonrpc_agent.py --data-folder DIR [--call NAME JSON]... [--raw LINE]...
    jsonrpc_agent.py --data-folder DIR --first-line LINE

--raw sends a line exactly as given (after the handshake) instead of a call.
--first-line sends only that line, in place of the handshake, and prints
every reply until the server ends the stream, then "<end of stream>".
"""

import argparse
import json
import os
import socket
import sys


def read_discovery(folder):
    with open(os.path.join(folder, "mcp-port"), "rb") as f:
        port = int(f.read().decode("ascii").strip())
    with open(os.path.join(folder, "mcp-token"), "rb") as f:
        token = f.read().decode("utf-8").rstrip("\n")
    return port, token


class Client:
    def __init__(self, port, timeout):
        self.sock = socket.create_connection(("127.0.0.1", port), timeout=timeout)
        self.pending = b""

    def send(self, data):
        self.sock.sendall(data)

    def reply(self):
        while b"\n" not in self.pending:
            chunk = self.sock.recv(65536)
            if not chunk:
                return None
            self.pending += chunk
        line, _, self.pending = self.pending.partition(b"\n")
        return line


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--data-folder", required=True)
    parser.add_argument("--call", nargs=2, action="append", default=[], metavar=("NAME", "JSON"))
    parser.add_argument("--raw", action="append", default=[])
    parser.add_argument("--first-line")
    parser.add_argument("--timeout", type=float, default=30.0)
    args = parser.parse_args()

    port, token = read_discovery(args.data_folder)
    client = Client(port, args.timeout)
    if args.first_line is not None:
        client.send(args.first_line.encode("utf-8") + b"\n")
        while (line := client.reply()) is not None:
            print(line.decode("utf-8"), flush=True)
        print("<end of stream>", flush=True)
        return
    next_id = 1

    def request(method, params=None, with_id=True):
        nonlocal next_id
        message = {"jsonrpc": "2.0", "method": method}
        if params is not None:
            message["params"] = params
        if with_id:
            message["id"] = next_id
            next_id += 1
        client.send(json.dumps(message).encode("utf-8") + b"\n")
        if not with_id:
            return
        line = client.reply()
        if line is None:
            print("<end of stream>", flush=True)
            sys.exit(1)
        print(line.decode("utf-8"), flush=True)

    request("initialize", {"_auth": token, "protocolVersion": "2024-11-05", "capabilities": {},
                           "clientInfo": {"name": "jsonrpc_agent", "version": "1"}})
    request("notifications/initialized", with_id=False)
    request("tools/list")
    for name, arguments in args.call:
        request("tools/call", {"name": name, "arguments": json.loads(arguments)})
    for line in args.raw:
        client.send(line.encode("utf-8") + b"\n")
        answer = client.reply()
        if answer is None:
            print("<end of stream>", flush=True)
            sys.exit(1)
        print(answer.decode("utf-8"), flush=True)
    client.sock.close()


if __name__ == "__main__":
    main()

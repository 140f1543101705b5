#!/usr/bin/env python3
"""A stand-in for the `claude` command-line tool.

Each run appends one JSON line to $HOME/fake-claude-runs.jsonl (the path
it was started as, its arguments, working folder and process id) and then does what
$HOME/fake-claude-plan.json asks, read afresh each run:

  {"stdout": "<base64>", "stderr": "<base64>",       bytes to write
   "stdoutSize": n, "stderrSize": n,                  or n bytes of "x"
   "exit": status, "signal": number,                  how to end
   "holdFile": path}                                  wait until it exists

Both streams are written from threads at once, so a reader that drains
only one of them would leave this run blocked on the other.
"""
import base64
import json
import os
import sys
import threading
import time

home = os.environ["HOME"]
with open(os.path.join(home, "fake-claude-runs.jsonl"), "a", encoding="utf-8") as runs:
    runs.write(json.dumps({"program": sys.argv[0], "argv": sys.argv[1:], "cwd": os.getcwd(),
                           "pid": os.getpid()}) + "\n")

try:
    with open(os.path.join(home, "fake-claude-plan.json"), encoding="utf-8") as f:
        plan = json.load(f)
except FileNotFoundError:
    plan = {}


def payload(name):
    if name + "Size" in plan:
        return b"x" * plan[name + "Size"]
    return base64.b64decode(plan.get(name, ""))


def pour(stream, data):
    stream.write(data)
    stream.flush()


writers = [threading.Thread(target=pour, args=(sys.stdout.buffer, payload("stdout"))),
           threading.Thread(target=pour, args=(sys.stderr.buffer, payload("stderr")))]
for w in writers:
    w.start()
for w in writers:
    w.join()

hold = plan.get("holdFile")
while hold and not os.path.exists(hold):
    time.sleep(0.02)

if "signal" in plan:
    os.kill(os.getpid(), plan["signal"])
sys.exit(plan.get("exit", 0))

#!/usr/bin/python3
"""Radicale as a CardDAV and CalDAV server for integration tests.

    /usr/bin/python3 radicale_server.py --workdir DIR [--ignore-stdin]

Plain HTTP on 127.0.0.1 only, storage in DIR/collections. Every request is
served without a login: a client that sends none is never asked for one, so
a WebDAV client writes through at once instead of keeping its changes for
later. Before it announces itself it makes an address book /user/book/ and
three calendar collections /user/calendar/, /user/tasks/ and /user/memos/.
Log: DIR/radicale.log. Prints one JSON line once they exist:

    {"host":"127.0.0.1","port":N,"url":"http://127.0.0.1:N",
     "collections":{"book":"/user/book/","calendar":"/user/calendar/",...},
     "workdir":"DIR","log":"DIR/radicale.log"}

and runs until SIGTERM/SIGINT or EOF on stdin.
"""

import argparse
import asyncio
import os
import subprocess
import sys
import urllib.error
import urllib.request

sys.dont_write_bytecode = True  # keep the source tree free of __pycache__
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import common  # noqa: E402

START_TIMEOUT = 30.0

COLLECTIONS = {
    "book": ("MKCOL", "/user/book/", "addressbook"),
    "calendar": ("MKCALENDAR", "/user/calendar/", "VEVENT"),
    "tasks": ("MKCALENDAR", "/user/tasks/", "VTODO"),
    "memos": ("MKCALENDAR", "/user/memos/", "VJOURNAL"),
}

ADDRESS_BOOK_BODY = """<?xml version="1.0" encoding="utf-8"?>
<D:mkcol xmlns:D="DAV:" xmlns:C="urn:ietf:params:xml:ns:carddav"><D:set><D:prop>
<D:resourcetype><D:collection/><C:addressbook/></D:resourcetype>
<D:displayname>Book</D:displayname></D:prop></D:set></D:mkcol>"""

CALENDAR_BODY = """<?xml version="1.0" encoding="utf-8"?>
<C:mkcalendar xmlns:D="DAV:" xmlns:C="urn:ietf:params:xml:ns:caldav"><D:set><D:prop>
<C:supported-calendar-component-set><C:comp name="{component}"/></C:supported-calendar-component-set>
</D:prop></D:set></C:mkcalendar>"""


def radicale_conf(workdir, port):
    return f"""[server]
hosts = 127.0.0.1:{port}

[auth]
type = none

[rights]
type = from_file
file = {workdir}/rights

[storage]
filesystem_folder = {workdir}/collections

[logging]
level = info
mask_passwords = True
"""


# Loopback only, one test's private server: anyone may read and write.
RIGHTS = """[everyone]
user: .*
collection: .*
permissions: RrWw
"""


def request(base, method, path, body=None):
    data = body.encode() if body is not None else None
    req = urllib.request.Request(base + path, data=data, method=method)
    if data is not None:
        req.add_header("Content-Type", "application/xml; charset=utf-8")
    try:
        with urllib.request.urlopen(req, timeout=5) as answer:
            return answer.status
    except urllib.error.HTTPError as error:
        return error.code
    except OSError:
        return None


async def wait_until_ready(proc, stopper, base):
    loop = asyncio.get_running_loop()
    deadline = loop.time() + START_TIMEOUT
    while loop.time() < deadline and stopper.reason is None and proc.poll() is None:
        status = await loop.run_in_executor(None, request, base, "PROPFIND", "/")
        if status is not None:
            return True
        await asyncio.sleep(0.1)
    return False


def make_collections(base):
    if request(base, "MKCOL", "/user/") != 201:
        return "/user/"
    for method, path, kind in COLLECTIONS.values():
        body = ADDRESS_BOOK_BODY if kind == "addressbook" else CALENDAR_BODY.format(component=kind)
        if request(base, method, path, body) != 201:
            return path
    return None


def print_log(workdir):
    try:
        with open(os.path.join(workdir, "radicale.log")) as f:
            sys.stderr.write(f.read())
    except OSError:
        pass


async def main():
    stopper = common.Stopper(watch_stdin=not ARGS.ignore_stdin)
    workdir = os.path.abspath(ARGS.workdir)
    os.makedirs(os.path.join(workdir, "collections"), exist_ok=True)
    (port,) = common.free_loopback_ports(1)
    config = os.path.join(workdir, "radicale.conf")
    with open(config, "w") as f:
        f.write(radicale_conf(workdir, port))
    with open(os.path.join(workdir, "rights"), "w") as f:
        f.write(RIGHTS)
    base = f"http://127.0.0.1:{port}"
    with open(os.path.join(workdir, "radicale.log"), "a") as log:
        proc = subprocess.Popen(["/usr/bin/python3", "-m", "radicale", "--config", config],
                                stdin=subprocess.DEVNULL, stdout=log, stderr=subprocess.STDOUT,
                                preexec_fn=common.die_with_parent)
    stopper.watch_child(proc.pid)
    try:
        if not await wait_until_ready(proc, stopper, base):
            if stopper.reason in ("signal", "stdin"):
                return 0
            sys.stderr.write("radicale_server.py: Radicale did not answer; its log follows\n")
            print_log(workdir)
            return 1
        failed = await asyncio.get_running_loop().run_in_executor(None, make_collections, base)
        if failed:
            sys.stderr.write(f"radicale_server.py: could not make {failed}; the log follows\n")
            print_log(workdir)
            return 1
        common.announce({
            "host": "127.0.0.1",
            "port": port,
            "url": base,
            "collections": {name: path for name, (_, path, _) in COLLECTIONS.items()},
            "workdir": workdir,
            "log": os.path.join(workdir, "radicale.log"),
        })
        await stopper.wait()
        return 0
    finally:
        if proc.poll() is None:
            proc.terminate()
            try:
                proc.wait(10)
            except subprocess.TimeoutExpired:
                proc.kill()
                proc.wait()


if __name__ == "__main__":
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--workdir", required=True)
    common.add_stop_arguments(parser)
    ARGS = parser.parse_args()
    sys.exit(asyncio.run(main()))

#!/usr/bin/python3
"""The shipped desktop program's resident memory over a real account.

    Tests/Support/own-namespaces.sh /usr/bin/python3 bench/desktop_memory.py --program build/Orvane/Orvane \\
        --servers Tests/Fixtures/servers [--messages N] [--passes P] [--wrapper CMD]
        [--renderer default|software] [--artefacts DIR]

Starts the program as the acceptance suite does (its own private desktop
session, Dovecot holding N generated messages for alice, the terms accepted
and the account added through the sheet as a new user adds it; the launcher
gives the run its own network, so the program's fixed ports are free), waits
for the whole inbox to be synced, then
scrolls the message list from the newest row to the oldest with the mouse
wheel, P times (each pass after the first goes back up to the newest row
with the wheel first). Prints the program's resident memory (VmRSS) and its
proportional share (PSS) after the sync and after each pass, the highest
resident memory seen while each pass scrolled, the peak the kernel kept
(VmHWM), and the web engine's helper processes beside it: memory that
scrolling keeps shows as a growth from one pass to the next. It fails when
the program holds more than --most-after-sync MB after the sync or its peak
passes --most-at-peak MB.
It also logs how long each pass took to reach the oldest row (and to go back
up), and leaves a screenshot at the top and at the bottom of every pass in
the artefacts folder, which show that the list moved.

There is no peer here: this is the shipped program's own memory over a real
sync. The list beside a plain ListView showing as many rows, both timed and
measured the same way in one run, is MessageListBenchmark.

--wrapper runs the program under another one, e.g. "heaptrack -o /tmp/orvane"
(the program measured is then the wrapper's Orvane child).
"""

import argparse
import email
import glob
import os
import re
import shlex
import subprocess
import sys
import tempfile
import time

sys.dont_write_bytecode = True
HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "Tests", "AcceptanceTests", "Desktop"))
import harness  # noqa: E402
from account_sheet import add_password_account  # noqa: E402
from acceptance import Run, write_settings  # noqa: E402
from harness import find_all, wait_for  # noqa: E402


def descendants(pid):
    found, level = [], [pid]
    while level:
        following = []
        for parent in level:
            try:
                with open(f"/proc/{parent}/task/{parent}/children") as f:
                    following += [int(p) for p in f.read().split()]
            except OSError:
                pass
        found += following
        level = following
    return found


def status_mb(pid, field):
    try:
        with open(f"/proc/{pid}/status") as f:
            for line in f:
                if line.startswith(field + ":"):
                    return int(line.split()[1]) / 1024
    except OSError:
        pass
    return 0.0


def resident_mb(pid):
    return status_mb(pid, "VmRSS")


def peak_mb(pid):
    return status_mb(pid, "VmHWM")


def proportional_mb(pid):
    # The pages shared with other processes (the libraries) counted by share.
    try:
        with open(f"/proc/{pid}/smaps_rollup") as f:
            for line in f:
                if line.startswith("Pss:"):
                    return int(line.split()[1]) / 1024
    except OSError:
        pass
    return 0.0


def name_of(pid):
    try:
        with open(f"/proc/{pid}/comm") as f:
            return f.read().strip()
    except OSError:
        return ""


def program_pid(root):
    for pid in [root, *descendants(root)]:
        if name_of(pid) == "Orvane":
            return pid
    return None


def helpers_mb(pid):
    return sum(resident_mb(child) for child in descendants(pid) if name_of(child).startswith("QtWebEngine"))


def sidebar_count(app, pattern):
    for item in find_all(app, "list item"):
        match = re.fullmatch(pattern, item.name or "")
        if match:
            return int(re.sub(r"\D", "", match.group(1)))
    return None


def subject_of(maildir, index):
    with open(glob.glob(os.path.join(maildir, "cur", f"*.B{index}.bench*"))[0], "rb") as f:
        return str(email.message_from_bytes(f.read())["Subject"])


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--program", required=True)
    parser.add_argument("--servers", required=True)
    parser.add_argument("--messages", type=int, default=3000)
    parser.add_argument("--passes", type=int, default=2)
    parser.add_argument("--wrapper", default="")
    parser.add_argument("--renderer", choices=("default", "software"), default="default",
                        help="Qt Quick's scene graph: the program's own choice (as a user starts it), "
                             "or the software one the acceptance suite uses")
    parser.add_argument("--artefacts", default=os.path.join(tempfile.gettempdir(), "orvane-desktop-memory"))
    parser.add_argument("--most-after-sync", type=float, default=250,
                        help="MB the program may hold after the sync")
    parser.add_argument("--most-at-peak", type=float, default=280,
                        help="MB the program's peak (VmHWM) may reach")
    options = parser.parse_args()

    program = options.program
    if options.wrapper:
        # The session starts one executable: a script that runs the wrapper around the program.
        script = os.path.join(tempfile.mkdtemp(prefix="orvane-wrapper-"), "Orvane")
        with open(script, "w") as f:
            f.write(f"#!/bin/sh\nexec {options.wrapper} {shlex.quote(os.path.abspath(options.program))} \"$@\"\n")
        os.chmod(script, 0o755)
        program = script
    options.program = program
    session = harness.Session(options, "memory")
    if options.renderer == "default":
        environment = session.environment
        session.environment = lambda: {k: v for k, v in environment().items() if k != "QT_QUICK_BACKEND"}
    results = []
    scrolling = []
    peak = 0.0
    try:
        session.start_desktop()
        session.start_servers()
        mail_root = os.path.join(session.imap.workdir, "mail")
        maildir = os.path.join(mail_root, "alice", "Maildir")
        subprocess.run(["/usr/bin/python3", os.path.join(HERE, "generate_mailbox.py"), "--maildir", maildir,
                        "--count", str(options.messages), "--owner-of", mail_root], check=True)
        session.doveadm("index", "-u", "alice", "INBOX")
        # The rows are told apart by their subjects: the oldest message is the
        # generator's first, the newest its last (its dates rise with the index).
        oldest, newest = (subject_of(maildir, index) for index in (0, options.messages - 1))
        run = Run(session)
        # The address book's question, put over the main window at the first
        # compose, has no one to answer it here.
        write_settings(run, {"compose.contactsPermissionPrompted": True})
        started = time.monotonic()
        # A wrapper such as heaptrack slows the start by minutes on a busy machine.
        process = session.start_program()
        run.program = process
        wait_for("the program on the accessibility bus", harness.application,
                 timeout=900 if options.wrapper else 120)
        run.accept_terms()
        add_password_account(run)
        pid = wait_for("the program's process", lambda: program_pid(process.process.pid), timeout=30)

        def synced():
            app = harness.application()
            count = app and sidebar_count(app, r"All Inboxes, ([\d,.]+)\b.*")
            return count is not None and count >= options.messages
        wait_for(f"{options.messages} in All Inboxes", synced, timeout=1800, interval=2)
        harness.log(f"synced in {time.monotonic() - started:.0f} s")
        # Bodies and the rest of the sync's work after the count is in: wait
        # for memory to settle (three readings 5 s apart within 2 MB).
        readings = []
        while len(readings) < 3 or max(readings[-3:]) - min(readings[-3:]) > 2:
            time.sleep(5)
            readings.append(resident_mb(pid))
        session.screenshot("synced")
        results.append(("after the sync", resident_mb(pid), proportional_mb(pid), helpers_mb(process.process.pid)))

        def showing(subject):
            return any(subject in (item.name or "").split(", ") for item in find_all(
                harness.application(), "list item"))

        for number in range(1, options.passes + 1):
            app = harness.application()
            rows = [item for item in find_all(app, "list item") if ", " in (item.name or "")
                    and not re.search(r", \d+ (messages?|unread)$", item.name or "")]
            x, y = harness.center(rows[len(rows) // 2])
            harness.move_to(x, y)
            if number > 1:
                # Back to the top with the wheel, as a user goes back, until
                # the newest message's row is on screen again.
                def at_newest():
                    harness.xdotool("click", "--repeat", "50", "--delay", "4", "4")
                    return showing(newest)
                t = time.monotonic()
                wait_for("the newest row", at_newest, timeout=1800, interval=0)
                harness.log(f"pass {number} went back to the newest row in {time.monotonic() - t:.0f} s")
                session.screenshot(f"pass-{number}-top")

            highest = 0.0

            def at_oldest():
                nonlocal highest
                harness.xdotool("click", "--repeat", "50", "--delay", "4", "5")
                highest = max(highest, resident_mb(pid))
                return showing(oldest)
            t = time.monotonic()
            wait_for("the oldest row", at_oldest, timeout=1800, interval=0)
            scrolling.append((number, highest))
            harness.log(f"pass {number} reached the oldest row in {time.monotonic() - t:.0f} s")
            time.sleep(3)
            session.screenshot(f"pass-{number}")
            results.append((f"after scrolling pass {number}", resident_mb(pid), proportional_mb(pid),
                            helpers_mb(process.process.pid)))
        peak = peak_mb(pid)
    finally:
        for stage, mb, pss, helpers in results:
            print(f"resident memory {stage} ({options.messages} messages): {mb:.1f} MB, PSS {pss:.1f} MB "
                  f"(web engine helpers {helpers:.1f} MB)", flush=True)
        for number, mb in scrolling:
            print(f"highest resident memory while scrolling pass {number}: {mb:.1f} MB", flush=True)
        if peak:
            print(f"peak resident memory (VmHWM): {peak:.1f} MB", flush=True)
        session.stop()
    failures = []
    if not results or not peak:
        failures.append("the run did not finish")
    else:
        if results[0][1] > options.most_after_sync:
            failures.append(f"{results[0][1]:.1f} MB after the sync, over {options.most_after_sync:.0f} MB")
        if peak > options.most_at_peak:
            failures.append(f"a peak of {peak:.1f} MB, over {options.most_at_peak:.0f} MB")
    for failure in failures:
        print(f"FAIL: {failure}", flush=True)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())

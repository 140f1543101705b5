#!/usr/bin/python3
"""The desktop program as a user meets it.

    Tests/Support/own-namespaces.sh /usr/bin/python3 acceptance.py --program PATH \\
        --servers DIR --desktop-entry FILE --artefacts DIR SCENARIO

The launcher gives the run network, mount and PID namespaces and a session
bus of its own: the program's fixed loopback ports are the run's alone, and
whatever the run leaves ends with it.

Each scenario starts the shipped program in a private desktop session (see
harness.py), finds its controls by role and accessible name as a screen
reader does, acts on them with real input, and checks what a person sees and
what reached the servers. Exit status 0 passed, 1 failed, 77 skipped.
"""

import argparse
import base64
import datetime
import email
import email.policy
import email.utils
import glob
import hashlib
import json
import os
import re
import shutil
import ssl
import subprocess
import sys
import tempfile
import textwrap
import time
import traceback
import urllib.parse
import urllib.request
import zipfile

sys.dont_write_bytecode = True  # keep the source tree free of __pycache__
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402
from account_sheet import (add_password_account, connect_password_account, field, fill_password_account,  # noqa: E402
                           open_sheet_from_onboarding, reveal, type_into)
from harness import Failure, Skip, click, find, find_all, keys, log, type_text, wait_for  # noqa: E402

SCENARIOS = {}
# The folder of its own a scenario works in, under its session's root (see main).
WORKING_FOLDER = "working-folder"

# The ports of the local servers (the program's REST API and WebSocket, the
# agent's tool server) are read from their discovery files, as a client must:
# a port taken by another program gives way to a free one.


def data_folder(run):
    """Where the program and its agent keep their data, the discovery files among them."""
    return os.path.join(run.session.home, "orvane", "data", "Orvane")


def discovered_port(run, name, what):
    """The port a local server's discovery file names, once it does."""
    path = os.path.join(data_folder(run), name)

    def read():
        try:
            with open(path) as file:
                text = file.read().strip()
        except OSError:
            return None
        return int(text) if text.isdigit() else None
    return wait_for(f"the {what}'s port in its discovery file", read, timeout=90)


def tool_server_port(run):
    """The port the background agent's tool server bound, as its discovery file says."""
    return discovered_port(run, "mcp-port", "tool server")


def rest_api_port(run):
    """The port the program's REST API listens on, as its discovery file says."""
    return discovered_port(run, "api-port", "REST API")


def scenario(function):
    SCENARIOS[function.__name__] = function
    return function


def without_keyring(function):
    """A scenario whose session has no unlocked login keyring."""
    function.keyring = False
    return function


def message_date(number):
    """A later time for each later number, so the list's order is the numbers' order."""
    when = datetime.datetime(2023, 11, 14, 9, 0, tzinfo=datetime.timezone(datetime.timedelta(hours=1)))
    return email.utils.format_datetime(when + datetime.timedelta(minutes=number))


def plain_message(number, subject=None, body=None, extra_headers=""):
    subject = subject or f"Mail {number}"
    body = body or f"Text of mail {number}."
    return (f"From: Anna Berg <anna@example.org>\r\nTo: alice@example.org\r\nSubject: {subject}\r\n"
            f"Message-ID: <mail-{number}@example.org>\r\nDate: {message_date(number)}\r\n"
            f"{extra_headers}Content-Type: text/plain; charset=utf-8\r\n\r\n{body}\r\n").encode()


def pgp_keyring(run, *user_ids):
    """A keyring of the run's own, never the user's, handed to the program through GNUPGHOME, with a key
    (no passphrase) for each of `user_ids`."""
    home = os.path.join(run.session.root, "gnupg")
    os.makedirs(home, mode=0o700, exist_ok=True)
    run.session.extra_environment["GNUPGHOME"] = home
    for user_id in user_ids:
        gpg(run, "--quick-gen-key", user_id, "future-default", "default", "never")
    return home


def gpg(run, *arguments, data=None):
    """gpg in batch mode on the run's keyring; its standard output."""
    env = dict(os.environ, GNUPGHOME=run.session.extra_environment["GNUPGHOME"])
    done = subprocess.run(["gpg", "--batch", "--pinentry-mode", "loopback", "--passphrase", "", *arguments],
                          input=data, capture_output=True, env=env, timeout=120)
    if done.returncode != 0:
        raise Failure(f"gpg {' '.join(arguments)} failed: {done.stderr.decode(errors='replace')}")
    return done.stdout


def pgp_message(run, number, secret):
    """An RFC 3156 multipart/encrypted message to alice's key in the run's keyring."""
    entity = f"Content-Type: text/plain; charset=utf-8\r\n\r\n{secret}\r\n".encode()
    armour = gpg(run, "--armor", "--trust-model", "always", "--encrypt", "-r", "alice@example.org", data=entity)
    return (f"From: Anna Berg <anna@example.org>\r\nTo: alice@example.org\r\nSubject: Sealed {number}\r\n"
            f"Message-ID: <mail-{number}@example.org>\r\nDate: {message_date(number)}\r\nMIME-Version: 1.0\r\n"
            "Content-Type: multipart/encrypted; protocol=\"application/pgp-encrypted\"; boundary=\"ENC\"\r\n\r\n"
            "--ENC\r\nContent-Type: application/pgp-encrypted\r\n\r\nVersion: 1\r\n"
            "--ENC\r\nContent-Type: application/octet-stream\r\n\r\n").encode() + armour + b"\r\n--ENC--\r\n"


def pgp_signed_message(run, number, text):
    """An RFC 3156 multipart/signed message from anna, its first part signed by her key in the run's keyring."""
    entity = f"Content-Type: text/plain; charset=utf-8\r\n\r\n{text}\r\n".encode()
    signature = gpg(run, "--armor", "--detach-sign", "--local-user", "anna@example.org", data=entity)
    return (f"From: Anna Berg <anna@example.org>\r\nTo: alice@example.org\r\nSubject: Signed {number}\r\n"
            f"Message-ID: <mail-{number}@example.org>\r\nDate: {message_date(number)}\r\nMIME-Version: 1.0\r\n"
            "Content-Type: multipart/signed; micalg=pgp-sha256; protocol=\"application/pgp-signature\"; "
            "boundary=\"SIG\"\r\n\r\n--SIG\r\n").encode() + entity + (
            "\r\n--SIG\r\nContent-Type: application/pgp-signature; name=\"signature.asc\"\r\n\r\n").encode() \
        + signature + b"\r\n--SIG--\r\n"


class Run:
    """One scenario's session and the program's window in it."""

    def __init__(self, session):
        self.session = session
        self.program = None
        # Whether the address book's question was put to the user and answered in this run.
        self.contacts_answered = False

    def app(self):
        return wait_for("the program on the accessibility bus", harness.application, timeout=60)

    def start(self, *arguments):
        self.program = self.session.start_program(*arguments)
        self.app()
        return self.program

    def find(self, role=None, name=None, contains=None, what=None, timeout=30.0):
        what = what or f"{role or 'control'} {name or contains!r}"

        def look():
            app = harness.application()
            return app is not None and find(app, role, name, contains)
        try:
            return wait_for(what, look, timeout=timeout)
        except Failure:
            self.dump(f"missing-{(name or contains or role or 'control')[:30]}")
            raise

    def gone(self, role=None, name=None, contains=None, timeout=30.0):
        def absent():
            app = harness.application()
            return app is None or not find(app, role, name, contains)
        wait_for(f"{role or 'control'} {name or contains!r} to go", absent, timeout=timeout)

    def dump(self, name):
        app = harness.application()
        if app is not None:
            path = os.path.join(self.session.artefacts, f"tree-{name}.txt".replace("/", "_"))
            harness.dump(app, path)
            log(f"accessibility tree in {path}")

    def shot(self, name):
        return self.session.screenshot(name)

    def accept_terms(self):
        accept = self.find("push button", "I Agree — Continue", what="the terms' accept button", timeout=60)
        self.find(name="Welcome to Orvane", what="the consent view's welcome")
        self.shot("terms")
        click(accept)
        self.gone("push button", "I Agree — Continue")

    def wait_output(self, text, timeout=60.0):
        wait_for(f"{text!r} in the program's output", lambda: text in self.program.output(), timeout=timeout)


# --- Scenarios -------------------------------------------------------------------

@scenario
def firstStart(run):
    """A new user: the terms, the first-run sheet and its way to an account, the empty window,
    and Help › Check for Updates… telling of a newer release on the site's feed."""
    site = run.session.start_update_site("99.0")
    run.start()
    run.accept_terms()

    run.find("label", "Every account. One command.", what="the first-run sheet's welcome")
    run.shot("onboarding-welcome")
    click(run.find("push button", "Continue"))
    run.find("label", "Start with sensible privacy defaults and change them any time.")
    run.find("check box", "Block tracking pixels")
    run.shot("onboarding-privacy")
    click(run.find("push button", "Continue"))
    run.find("label", "Add one account to finish setup.")
    run.shot("onboarding-account")

    # Both ways to an account open the add-account sheet at its provider choice.
    for button in ("Import or Add Account", "Add Account"):
        click(run.find("push button", button))
        run.find("label", "Choose your email provider to get started.", what="the add-account sheet")
        run.find("push button", "Gmail")
        run.shot(f"add-account-sheet-{button.split()[0].lower()}")
        click(run.find("push button", "Cancel", what="the sheet's Cancel"))
        run.gone("label", "Choose your email provider to get started.")

    click(run.find("push button", "Skip"))
    run.gone("label", "Every account. One command.")
    run.find(name="No Messages", what="the empty list")
    run.find(name="No Message Selected", what="the empty reading pane")
    run.find(name="All Inboxes", what="the sidebar's inboxes")
    run.shot("empty-window")

    choose_menu(run, "Help", "Check for Updates…")
    run.find("label", "Orvane 99.0 is available.", what="the update notice", timeout=60)
    run.shot("update-available")
    with open(site.info["events"]) as f:
        requests = [event for event in map(json.loads, f) if event["event"] == "request"]
    if [(r["method"], r["target"], r["body"]) for r in requests] != [("GET", "/appcast.xml", "")]:
        raise Failure(f"the update site saw {requests}")


def write_settings(run, values):
    """Puts values into the program's settings file before it starts."""
    folder = run.session.home
    for part in ("orvane", "config", "orvane"):
        folder = os.path.join(folder, part)
        os.makedirs(folder, mode=0o700, exist_ok=True)
    path = os.path.join(folder, "com.orvane.app.json")
    settings = json.load(open(path)) if os.path.exists(path) else {}
    settings.update(values)
    with open(path, "w") as file:
        json.dump(settings, file)


def with_account(run, messages=(), arguments=(), accept=True, prepare=None):
    """Servers with alice's mail, her account added through the sheet as a new user adds it.

    With `arguments` the program is then started again with them, as a later
    start; `accept` is the first start's: its terms are accepted either way,
    since the account is added past them. `prepare` runs once the servers are
    up, before the first start.
    """
    run.session.start_servers()
    if prepare:
        prepare()
    for message in messages:
        run.session.deliver(message)
    run.start()
    run.accept_terms()
    add_password_account(run)
    if arguments:
        run.program.stop()
        run.start(*arguments)


@scenario
def addAccountFromSheet(run):
    """A new user adds her account: a wrong password first, then hers; the account and its mail appear."""
    run.session.start_servers()
    run.session.deliver(plain_message(1, subject="Waiting for Alice"))
    run.start()
    run.accept_terms()
    open_sheet_from_onboarding(run)
    fill_password_account(run, "not-her-password")
    click(run.find("push button", "Connect"))
    run.find("label", "Setup Failed", what="the failed setup", timeout=120)
    imap = run.session.imap.info
    failure = run.find(contains=f"Could not connect to {imap['host']}:{imap['imapPort']} \u2014 ",
                       what="the failure sentence")
    if "not-her-password" in failure.name:
        raise Failure("the failure shows the password")
    run.shot("add-account-failed")

    # Try Again goes back to the form as she left it: every field kept, so
    # the password is all she mends. Her real address is not her login on
    # this server: with it alone the server refuses her; her user name under
    # Server Settings (the address until she types one) and the right
    # password connect.
    click(run.find("push button", "Try Again"))
    run.find("label", "Enter your account details.", what="the details form after Try Again")
    smtp = run.session.smtp.info
    typed = {"Email Address": "alice@example.org", "IMAP Host": imap["host"], "IMAP Port": str(imap["imapPort"]),
             "SMTP Host": smtp["host"], "SMTP Port": str(smtp["port"]), "User Name": "alice"}
    for name, value in typed.items():
        if harness.text_of(field(run, name)) != value:
            raise Failure(f"Try Again did not keep {name}: {harness.text_of(field(run, name))!r}, not {value!r}")
    run.shot("add-account-try-again")
    type_into(run, "Password", run.session.password("alice"))
    # Without a user name the address is the login.
    click(field(run, "User Name"))
    keys("ctrl+a")
    keys("BackSpace")
    if harness.text_of(field(run, "User Name")):
        raise Failure("the user name field was not emptied")
    run.shot("add-account-user-name-empty")
    click(run.find("push button", "Connect"))
    run.find("label", "Setup Failed", what="the address refused as a login", timeout=120)
    click(run.find("push button", "Try Again"))
    run.find("label", "Enter your account details.", what="the details form after the second Try Again")
    type_into(run, "User Name", "alice")
    run.shot("add-account-user-name")
    # The failed attempt's notice stands on the window until the account is added.
    run.find("alert", contains="Could not connect to", what="the window's notice of the failed attempt")
    click(run.find("push button", "Connect"))
    run.find("label", "Account Added", what="the added account", timeout=120)
    run.find("label", "alice@example.org", what="the account's address")
    run.find("label", "Imap", what="the account's kind")
    run.gone("alert", contains="Could not connect to", timeout=10)
    run.shot("add-account-added")
    click(run.find("push button", "Done"))
    run.gone("label", "Account Added")

    # The first-run sheet has gone; the account and its inbox are there.
    run.gone("label", "Every account. One command.")
    row(run, "Waiting for Alice", timeout=120)
    run.shot("account-and-inbox")

    # Accounts › Add Account... opens a fresh sheet.
    choose_menu(run, "Accounts", "Add Account")
    run.find("label", "Choose your email provider to get started.", what="the sheet again")
    run.shot("add-account-again")
    keys("Escape")
    run.gone("label", "Choose your email provider to get started.")


@scenario
def importFromThunderbird(run):
    """A new user with Thunderbird set up: the sheet's import row lists its account, Import adds it."""
    profile = os.path.join(run.session.home, ".thunderbird", "p.default")
    os.makedirs(os.path.join(profile, "Mail", "pop.example.net"))
    with open(os.path.join(run.session.home, ".thunderbird", "profiles.ini"), "w") as ini:
        ini.write("[Profile0]\nName=default\nIsRelative=1\nPath=p.default\nDefault=1\n")
    with open(os.path.join(profile, "prefs.js"), "w") as prefs:
        prefs.write('user_pref("mail.accountmanager.accounts", "account1");\n'
                    'user_pref("mail.account.account1.server", "server1");\n'
                    'user_pref("mail.server.server1.type", "pop3");\n'
                    'user_pref("mail.server.server1.userName", "dana@pop.example.net");\n'
                    'user_pref("mail.server.server1.hostname", "pop.example.net");\n'
                    'user_pref("mail.server.server1.directory-rel", "[ProfD]Mail/pop.example.net");\n')
    with open(os.path.join(profile, "Mail", "pop.example.net", "Inbox"), "w") as mbox:
        mbox.write("From a Sat Jan  1 00:00:00 2000\nSubject: one\n\n>From the body\n\n"
                   "From b Sat Jan  1 00:00:00 2000\nSubject: two\n\nhi\n")
    run.start()
    run.accept_terms()
    open_sheet_from_onboarding(run)
    click(reveal(run, "push button", "Import from Thunderbird"))
    run.find("label", "Import from Thunderbird", what="the import sheet's title")
    run.find("label", "dana@pop.example.net", what="the discovered account")
    run.shot("import-sheet")
    click(run.find("push button", "Import dana@pop.example.net"))
    run.find("label", "Account Added", what="the imported account", timeout=60)
    run.find(contains="Discovered 2 local messages at ", what="the import's summary")
    run.shot("import-added")
    click(run.find("push button", "Done"))
    run.gone("label", "Account Added")


def redirected_through_handler(run, scheme, handler):
    """The browser's redirects took the installed road: the stand-in browser handed them to xdg-open, which
    started the program's second instance, and that one handed them to this one; the redirects are returned."""
    run.wait_output("Another instance is running; handing the request over")
    browser_log = run.session.browser_log
    redirects = open(browser_log).read().split() if os.path.exists(browser_log) else []
    if not any(line.startswith(scheme + ":") for line in redirects):
        raise Failure(f"the stand-in browser never saw a redirect to {scheme} (it saw {redirects})")
    found = subprocess.run(["xdg-mime", "query", "default", "x-scheme-handler/" + scheme],
                           capture_output=True, text=True, env=run.session.environment()).stdout.strip()
    if found != handler:
        raise Failure(f"the scheme {scheme} is handled by {found!r}")
    return redirects


def sign_in_from_sheet(run, row, address, kind, scheme, handler, shot):
    """A browser sign-in started from the sheet's `row` (the servers started): the redirect to
    `scheme` comes back through the installed handler `handler`, and the sheet ends with the
    account of `address` added."""
    run.start()
    run.accept_terms()
    open_sheet_from_onboarding(run)
    # The wait for the browser is brief: the stand-in answers at once.
    click(run.find("push button", row))
    run.find("label", "Account Added", what=f"the {row} account", timeout=120)
    run.find("label", address, what="the signed-in address")
    run.find("label", kind, what="the account's kind")
    run.shot(shot)
    redirected_through_handler(run, scheme, handler)
    click(run.find("push button", "Done"))
    run.gone("label", "Account Added")


@scenario
def googleSignInFromSheet(run):
    """Gmail from the sheet: the browser's sign-in comes back through the scheme handler the sign-in installs."""
    run.session.start_servers(oauth=True)
    run.session.deliver(plain_message(1, subject="Mail over XOAUTH2"))
    sign_in_from_sheet(run, "Gmail", "alice@example.org", "Gmail", "example.apps.stub-client",
                       "com.orvane.app.oauth.desktop", "google-account-added")


@scenario
def microsoftSignInFromSheet(run):
    """Outlook / Microsoft 365 from the sheet: the sign-in comes back through the desktop entry's own
    scheme handler, Graph takes the token, and the account joins the sidebar."""
    run.session.start_servers(oauth=True, graph=True)
    sign_in_from_sheet(run, "Outlook / Microsoft 365", "user@contoso.example", "Outlook_Graph",
                       "msauth.com.orvane.app", "com.orvane.app.desktop", "microsoft-account-added")
    # Its row names the account and its address.
    run.find("list item", "user, user@contoso.example", what="the account in the sidebar", timeout=60)
    run.shot("microsoft-account-in-sidebar")
    # A folder below a child of the inbox shows among the account's folders, under its parent, and
    # lists its mail.
    click(run.find(name="Expand user", what="the account's expander"))
    # They lie below the standard folders: scrolled to.
    x, y = harness.center(sidebar_row(run, "user"))
    harness.move_to(x, y)
    harness.xdotool("click", "--repeat", "10", "--delay", "20", "5")
    sidebar_row(run, "Projects")
    click(sidebar_row(run, "2024"))
    row(run, "Budget for 2024")
    run.shot("microsoft-child-folder")


def rows(run):
    app = harness.application()
    return find_all(app, "list item") if app else []


def message_rows(run, subject=None):
    """The message list's rows (their names end with the subject), or those of one subject."""
    found = []
    for item in rows(run):
        name = item.name or ""
        # The sidebar's rows (folders, bundles, accounts) are list items too:
        # they end with their count.
        if ", " not in name or name.startswith("All ") or name.startswith("alice, alice") \
                or re.search(r", \d+ (messages?|unread)$", name):
            continue
        if subject is None or subject in name.split(", "):
            found.append(item)
    return found


def row(run, subject, timeout=60.0):
    try:
        return wait_for(f"the row of {subject!r}", lambda: (message_rows(run, subject) or [None])[0], timeout=timeout)
    except Failure:
        run.dump(f"missing-row-{subject}")
        raise


def paperclip_after_subject(run, subject):
    """The row's paperclip lies after its subject, clear of the subject's text."""
    def placed():
        item = row(run, subject)
        clip = harness.find(item, "image", "Has attachments")
        label = harness.find(item, "label", subject)
        if clip is None or label is None:
            return None
        return harness.extents(clip), harness.extents(label)
    clip, label = wait_for(f"the paperclip and the subject of {subject!r}", placed)
    if clip[0] < label[0] + label[2]:
        raise Failure(f"the paperclip of {subject!r} at x {clip[0]} lies over its subject ({label[0]} to "
                      f"{label[0] + label[2]})")


def row_gone(run, subject, timeout=30.0):
    wait_for(f"the row of {subject!r} to go", lambda: not message_rows(run, subject), timeout=timeout)


def undone_at_once(run, subject, shot, offered_shot=None, also_gone=()):
    """Ctrl+Z right after the row went (the undo is offered for 8 s), and the row is back.

    Rows of `also_gone` are looked for in the same walk of the list: on a
    loaded machine each walk takes seconds of the undo's 8."""
    gone = {subject, *also_gone}
    wait_for(f"the rows of {sorted(gone)} to go",
             lambda: not any(set((item.name or "").split(", ")) & gone for item in message_rows(run)), timeout=30)
    if offered_shot:
        run.shot(offered_shot)
    keys("ctrl+z")
    row(run, subject, timeout=20)
    run.shot(shot)


def popup_menu_item(contains=None, name=None):
    """An item of a menu open as a popup of its window: a few steps over the
    bus, where the whole tree takes seconds to walk on a loaded machine."""
    app = harness.application()
    if app is None:
        return None
    for window in harness.children(app):
        if not harness.is_showing(window):
            continue
        for child in harness.children(window):
            if harness.role_name(child) == "popup menu" and harness.is_showing(child):
                item = find(child, "menu item", name, contains)
                if item:
                    return item
    return None


def menu_item(contains=None, name=None):
    """An item of an open menu: the popups first, then the whole tree."""
    item = popup_menu_item(contains, name)
    if item:
        return item
    app = harness.application()
    return find(app, "menu item", name, contains) if app else None


def choose_menu(run, title, item_name):
    """A menu's item by real clicks; a menu title sometimes needs a second click to open."""
    menu = run.find("menu bar", title, what=f"the {title} menu")
    deadline = time.monotonic() + 30
    while time.monotonic() < deadline:
        click(menu)
        try:
            entry = wait_for(f"{title} › {item_name}", lambda: menu_item(item_name), timeout=3)
        except Failure:
            continue
        run.shot(f"menu-{title.lower()}")
        # A click that lands while the menu is still opening can be lost; a
        # click that takes closes the menu, so one still open is clicked again.
        # A menu found as a popup is looked for there alone: the walk of the
        # whole tree that finds it gone takes seconds on a loaded machine, and
        # the step after an action (an undo offered for 8 s) has none to lose.
        look = popup_menu_item if popup_menu_item(item_name) else menu_item
        for _ in range(3):
            click(entry)
            try:
                wait_for(f"{title} › {item_name} to close its menu", lambda: not look(item_name), timeout=5)
                return True
            except Failure:
                entry = look(item_name)
                if not entry:
                    return True
    run.dump(f"menu-{title}")
    raise Failure(f"the {title} menu never showed {item_name!r}")


def server_subjects(run, mailbox):
    text = run.session.doveadm("fetch", "-u", "alice", "hdr.subject", "mailbox", mailbox, "all")
    return [line.split(":", 1)[1].strip() for line in text.splitlines() if line.lower().startswith("hdr.subject:")]


def server_flags(run, subject, mailbox="INBOX"):
    text = run.session.doveadm("fetch", "-u", "alice", "flags", "mailbox", mailbox, "header", "Subject", subject)
    return text


def spooled(run, timeout=90.0):
    """The messages aiosmtpd accepted, parsed, once at least one is there."""
    directory = run.session.smtp.info["messagesDir"]

    def read():
        files = sorted(glob.glob(os.path.join(directory, "*.eml")))
        return [email.message_from_bytes(open(f, "rb").read(), policy=email.policy.default) for f in files]
    return wait_for("a message at aiosmtpd", read, timeout=timeout)


def compose_window(run):
    # Its Send button: the window's title is not always on the bus when it first shows.
    window = run.find("push button", "Send", what="the compose window")
    # The first compose window of a new user brings the address book's question.
    if not run.contacts_answered:
        answer_contacts_question(run, allow=False)
    return window


def answer_contacts_question(run, allow):
    """The address book's question, asked over the main window once the first compose window shows,
    answered there as a user answers it; the compose window comes back on top."""
    run.contacts_answered = True
    run.find(contains="Allow Orvane to use your contacts?", what="the address book's question", timeout=60)
    # The compose window as the screen shows it, on top where its Send button is (its title may not be
    # set yet when it opens with the program).
    compose = harness.window_at(*harness.center(run.find("push button", "Send", what="the compose window")))
    # The question sits on the main window, which the new compose window covers.
    named = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", "^Orvane$"], capture_output=True,
                           text=True).stdout.split()
    main = next((window for window in named if int(window) != compose), None)
    if main is None:
        raise Failure(f"no main window beside the compose window {compose} among {named}")
    harness.xdotool("windowraise", main)
    run.shot("contacts-prompt")
    click(run.find("push button", "Allow" if allow else "Don't Allow", what="the question's answer"))
    run.gone("push button", "Don't Allow")
    harness.xdotool("windowraise", str(compose))


def html_message(number, image, sender="Anna Berg <anna@example.org>"):
    subject = f"Mail {number}"
    return (f"From: {sender}\r\nTo: alice@example.org\r\nSubject: {subject}\r\n"
            f"Message-ID: <mail-{number}@example.org>\r\nDate: Tue, 14 Nov 2023 10:00:00 +0100\r\n"
            "MIME-Version: 1.0\r\nContent-Type: multipart/alternative; boundary=b1\r\n\r\n"
            "--b1\r\nContent-Type: text/plain; charset=utf-8\r\n\r\nThe quarterly news.\r\n"
            "--b1\r\nContent-Type: text/html; charset=utf-8\r\n\r\n"
            "<html><body><p>The quarterly news.</p>"
            f"<img src=\"{image}\" width=\"40\" height=\"40\"></body></html>\r\n"
            "--b1--\r\n").encode()


def attachment_message(number):
    subject = f"Mail {number}"
    return (f"From: Anna Berg <anna@example.org>\r\nTo: alice@example.org\r\nSubject: {subject}\r\n"
            f"Message-ID: <mail-{number}@example.org>\r\nDate: Tue, 14 Nov 2023 11:00:00 +0100\r\n"
            "MIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=b2\r\n\r\n"
            "--b2\r\nContent-Type: text/plain; charset=utf-8\r\n\r\nThe report is attached.\r\n"
            "--b2\r\nContent-Type: text/plain; name=\"report.txt\"\r\n"
            "Content-Disposition: attachment; filename=\"report.txt\"\r\nContent-Transfer-Encoding: base64\r\n\r\n"
            + "\r\n".join(textwrap.wrap(base64.b64encode(REPORT_BYTES).decode(), 76)) + "\r\n"
            "--b2--\r\n").encode()


# An attachment name that reads as HTML drawing an image from `{image}`.
MARKUP_ATTACHMENT = "<img src='{image}' width=8 height=8>notes.txt"


def markup_attachment_message(number, image):
    """A message whose attachment is named as markup drawing `image`."""
    name = MARKUP_ATTACHMENT.format(image=image)
    return (f"From: Anna Berg <anna@example.org>\r\nTo: alice@example.org\r\nSubject: Mail {number}\r\n"
            f"Message-ID: <mail-{number}@example.org>\r\nDate: {message_date(number)}\r\n"
            "MIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=b9\r\n\r\n"
            "--b9\r\nContent-Type: text/plain; charset=utf-8\r\n\r\nThe notes are attached.\r\n"
            f"--b9\r\nContent-Type: text/plain; name=\"{name}\"\r\n"
            f"Content-Disposition: attachment; filename=\"{name}\"\r\n\r\nNotes of the day.\r\n"
            "--b9--\r\n").encode()


# The attachment's content: 150,000 bytes, about 203 KB as base64 text.
REPORT_BYTES = b"".join(b"Figure %05d\n" % n for n in range(12500))[:150000]

# A name longer than the 255 bytes a Linux file system takes for one: one long word in an alert.
LOST_NAME = "Quarterly figures " + "q" * 278 + ".txt"


def three_attachments_message(number):
    """Three text attachments, the middle one under a name no file system here takes whole."""
    parts = "".join(
        f"--b3\r\nContent-Type: text/plain; name=\"{name}\"\r\n"
        f"Content-Disposition: attachment; filename=\"{name}\"\r\n\r\n{name} holds this line.\r\n"
        for name in ("minutes.txt", LOST_NAME, "budget.txt"))
    return (f"From: Anna Berg <anna@example.org>\r\nTo: alice@example.org\r\nSubject: Mail {number}\r\n"
            f"Message-ID: <mail-{number}@example.org>\r\nDate: Tue, 14 Nov 2023 10:00:00 +0100\r\n"
            "MIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=b3\r\n\r\n"
            "--b3\r\nContent-Type: text/plain; charset=utf-8\r\n\r\nThree files.\r\n"
            + parts + "--b3--\r\n").encode()


def many_parts_message(number, parts=2100):
    """More one-line attachments than the program lists one by one (its budget is 2,000 parts); dated
    between the two oldest messages of its scenario, so the rows above the list's fold stay as they were."""
    files = "".join(f"--b5\r\nContent-Type: text/plain; name=\"n{n}.txt\"\r\n"
                    f"Content-Disposition: attachment; filename=\"n{n}.txt\"\r\n\r\nnote {n}\r\n"
                    for n in range(1, parts + 1))
    return (f"From: Anna Berg <anna@example.org>\r\nTo: alice@example.org\r\nSubject: Mail {number}\r\n"
            f"Message-ID: <mail-{number}@example.org>\r\nDate: {message_date(0.5)}\r\n"
            "MIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=b5\r\n\r\n"
            "--b5\r\nContent-Type: text/plain; charset=utf-8\r\n\r\nThe notes, one file each.\r\n"
            + files + "--b5--\r\n").encode()


# Two of the desktop's task lists beside its built-in one, each with an open
# task; Work also has a done one, which the panel leaves out.
SEED_TASK_LISTS = """
import time
from gi.repository import GLib
def task_client(source):
    # The calendar factory learns of a committed source from the registry a
    # moment later: until then it answers that there is no such source.
    deadline = time.monotonic() + 60
    while True:
        try:
            return ECal.Client.connect_sync(source, ECal.ClientSourceType.TASKS, 0xFFFFFFFF, None)
        except GLib.Error as error:
            if 'No such source' not in error.message or time.monotonic() > deadline:
                raise
            time.sleep(0.1)
def todo(source, uid, extra):
    text = 'BEGIN:VTODO\\nUID:%s\\nDTSTAMP:20250301T000000Z\\n%sEND:VTODO' % (uid, extra)
    task_client(source).create_object_sync(ICalGLib.Component.new_from_string(text), ECal.OperationFlags.NONE, None)
for name, tasks in (('home', [('h1', 'SUMMARY:Water the plants\\n')]),
                    ('Work', [('w1', 'SUMMARY:Pay the invoice\\nDUE:20250310T093000\\n'),
                              ('w2', 'SUMMARY:File the report\\nSTATUS:COMPLETED\\nPERCENT-COMPLETE:100\\n')])):
    s = EDataServer.Source.new(None, None)
    s.set_parent('local-stub')
    s.set_display_name(name)
    s.get_extension(EDataServer.SOURCE_EXTENSION_TASK_LIST).set_backend_name('local')
    registry.commit_source_sync(s, None)
    for uid, extra in tasks:
        todo(registry.ref_source(s.get_uid()) or s, uid, extra)
"""


def default_task_list_summaries(run):
    """The titles in the desktop's default task list, read past the program."""
    return run.session.eds_python(
        "client = ECal.Client.connect_sync(registry.ref_default_task_list(), ECal.ClientSourceType.TASKS, "
        "0xFFFFFFFF, None)\n"
        "ok, found = client.get_object_list_sync('#t', None)\n"
        "print('\\n'.join(sorted(c.get_summary() or '' for c in found)))\n").splitlines()


def banner_message(number):
    """A meeting link, a dated event with its place, a hidden tracking image and a mailing list's header."""
    return (f"From: Anna Berg <anna@example.org>\r\nTo: alice@example.org\r\nSubject: Team sync\r\n"
            f"Message-ID: <mail-{number}@example.org>\r\nDate: {message_date(number)}\r\n"
            "List-Unsubscribe: <https://lists.example.com/u?m=4>, <mailto:leave@lists.example.com>\r\n"
            "MIME-Version: 1.0\r\nContent-Type: multipart/alternative; boundary=b4\r\n\r\n"
            "--b4\r\nContent-Type: text/plain; charset=utf-8\r\n\r\n"
            "Join https://zoom.us/j/123456789 on January 5, 2026 from 9:00 AM - 10:00 AM\r\n"
            "Location: Room 4\r\n"
            "--b4\r\nContent-Type: text/html; charset=utf-8\r\n\r\n"
            "<html><body><p>Join https://zoom.us/j/123456789 on January 5, 2026 from 9:00 AM - 10:00 AM</p>"
            "<p>Location: Room 4</p>"
            "<img src=\"https://t.example.com/open/pixel.gif\" width=\"1\" height=\"1\"></body></html>\r\n"
            "--b4--\r\n").encode()


def program_sql(run, *statements):
    """Runs SQL on the running program's encrypted database, keyed from the keyring as the program is."""
    key = subprocess.run(["secret-tool", "lookup", "service", "com.orvane.keychain", "account",
                          "com.orvane.app.database-key"], capture_output=True, check=True,
                         env=run.session.base_environment(), timeout=30).stdout
    # The key is 32 random bytes, handed over as hexadecimal: as raw bytes on
    # standard input, one whose last byte is a newline lost it to the tool's
    # trimming of a typed key (one run in 256).
    if len(key) == 33 and key.endswith(b"\n"):
        key = key[:-1]
    database = os.path.join(run.session.home, "orvane", "data", "Orv", "orvane.sqlite")
    if not os.path.exists(database):
        found = [os.path.join(folder, "orvane.sqlite") for folder, _, files in os.walk(run.session.home)
                 if "orvane.sqlite" in files]
        if not found:
            raise Failure("no orvane.sqlite under the session's home")
        database = found[0]
    result = subprocess.run([run.session.sqlcipher, "--hex", database, *statements], input=key.hex().encode(),
                            capture_output=True, timeout=60)
    if result.returncode != 0:
        raise Failure(f"orvane-sqlcipher failed: {result.stderr.decode()}")
    return [line.split("\t") for line in result.stdout.decode().splitlines()]


@scenario
def firstRowsAppear(run):
    """An account's first sync shows its mail as rows. The sidebar's Tasks shows the desktop's open tasks
    by list, and a task added there lands in the desktop's default task list."""
    def prepare():
        run.session.start_personal_data()
        run.session.eds_python(SEED_TASK_LISTS)
    with_account(run, [plain_message(n) for n in range(1, 6)], prepare=prepare)
    for n in range(1, 6):
        row(run, f"Mail {n}")
    # With the account's IDLE push up, the footer says the mail is current rather than counting from the pass.
    run.find("label", "Up to date", what="the footer while push keeps the mail current", timeout=60)
    run.shot("first-rows")
    run.dump("first-rows")

    click(sidebar_row(run, "Tasks"))
    # The first visit asks for the desktop's task lists.
    allow = run.find("push button", "Allow", what="the task lists' access question", timeout=60)
    run.shot("tasks-access-question")
    click(allow)
    run.find("label", "Water the plants", what="home's open task", timeout=60)
    run.find("label", "Pay the invoice", what="Work's open task")
    run.find("label", "Work", what="the Work list's heading")
    run.find("label", "home", what="the home list's heading")
    run.gone("label", "File the report", timeout=5)
    click(run.find("push button", "Add task"))
    click(run.find("text", "New task…", what="the new-task field"))
    type_text("  Buy milk  ")
    run.shot("tasks-panel-new-task")
    keys("Return")
    run.find("label", "Buy milk", what="the added task, listed again", timeout=60)
    run.gone("text", "New task…", timeout=10)
    run.shot("tasks-panel-added")
    stored = default_task_list_summaries(run)
    if stored != ["Buy milk"]:
        raise Failure(f"the default task list holds {stored}")


def body_drawn(run, below):
    """The reading pane's body (web content, which the accessibility tree does not show) has text on it."""
    x, y, w, h = harness.extents(below)
    frame = run.find("frame", "Orvane")
    fx, fy, fw, fh = harness.extents(frame)
    box = (x, y + h + 16, fx + fw - x - 40, 120)

    def drawn():
        return harness.ink(run.shot("body"), box) > 0.002
    return wait_for("the body drawn", drawn, timeout=60, interval=1.0)


def download_into(run, title, folder, shot):
    """The attachments' folder dialog titled `title`: into `folder`, a folder listed where it opens
    (an empty one too), and Download."""
    dialog = run.find("dialog", title, what=f"the folder dialog {title!r}")
    entry = find(dialog, None, folder) or run.find(name=folder, what=f"{folder} in the dialog")
    harness.click_at(*harness.center(entry), repeat=2)
    wait_for(f"the dialog inside {folder}", lambda: not harness.is_showing(entry), timeout=15)
    button = find(dialog, "push button", "Download")
    wait_for(f"the Download button enabled inside {folder}",
             lambda: button.getState().contains(harness.pyatspi.STATE_ENABLED), timeout=15)
    run.shot(shot)
    click(button)
    run.gone("dialog", title)


@scenario
def openMessages(run):
    """A plain, an HTML (its remote image blocked) and an attachment message, each opened; two private
    comments written under the plain one are listed again when it is opened anew; the sender's card
    copies the address; the contacts panel lists the sender, and its edit sheet shows the store's refusal
    of another contact's address; Save All Attachments saves past a name the file system refuses and
    names it. An encrypted message decrypts, and a multipart/signed one shows its signature's verdict.
    A message of more parts than the pane lists says so above its body. A message kept in a folder other
    than the inbox shows its attachment, which downloads. An attachment named as markup that draws a web
    image shows its name as written in its tile's tip, and resting on the tile fetches nothing."""
    capture = run.session.start_capture_server()
    image = f"http://127.0.0.1:{capture.info['httpPort']}/i.png"
    tile_image = f"http://127.0.0.1:{capture.info['httpPort']}/tile.png"

    def prepare():
        run.session.start_personal_data()
        pgp_keyring(run, "Alice <alice@example.org>", "Anna Berg <anna@example.org>")
        run.session.deliver(pgp_message(run, 5, "The vault code is 4711."))
        run.session.deliver(pgp_signed_message(run, 0, "Pay the invoice by Friday."))
        run.session.doveadm("mailbox", "create", "-u", "alice", "Work")
        run.session.deliver(attachment_message(8), mailbox="Work")
    with_account(run, [plain_message(1), html_message(2, image), attachment_message(3), banner_message(4),
                       three_attachments_message(6), many_parts_message(7)],
                 prepare=prepare)

    click(row(run, "Mail 1"))
    sender = run.find("push button", "View contact details for Anna Berg", what="the sender in the reading pane")
    body_drawn(run, sender)
    run.shot("plain-message")

    # Its one image is over plain http: never loaded, and said so.
    click(row(run, "Mail 2"))
    notice = run.find("label", "Images sent without encryption (http) are not loaded.",
                      what="the plain-http images notice")
    body_drawn(run, notice)
    run.shot("html-message")
    # Qt Quick draws in software here, and so does the web engine: no OpenGL
    # driver is loaded for either (Mesa's software one links a compiler of
    # some 50 MB).
    with open(f"/proc/{run.program.process.pid}/maps") as maps:
        drivers = sorted({line.split()[-1] for line in maps if "/dri/" in line or "libLLVM" in line})
    if drivers:
        raise Failure("an OpenGL driver is loaded: " + ", ".join(drivers))
    if os.path.exists(capture.info["log"]) and open(capture.info["log"]).read().strip():
        raise Failure("the remote image was fetched: " + open(capture.info["log"]).read())

    click(row(run, "Mail 3"))
    click(run.find("push button", "Show attachments"))
    run.find(contains="report.txt", what="the attachment", timeout=60)
    run.shot("attachment-message")
    # Each row's paperclip stands after its subject, that of the message whose
    # parts came with its body too.
    for subject in ("Mail 3", "Mail 6", "Mail 7"):
        paperclip_after_subject(run, subject)
    # The size of the file, not of its base64 text; pressing the tile saves
    # it into the folder chosen in the download dialog, an empty one too.
    tile = run.find("push button", "Download report.txt, 150 KB", what="the attachment's size as decoded")
    run.find("push button", "Open report.txt", what="the attachment's Open")
    downloads = os.path.join(os.getcwd(), "acceptance-downloads")
    shutil.rmtree(downloads, ignore_errors=True)
    os.makedirs(downloads)
    try:
        click(tile)
        download_into(run, "Choose a folder to save \u201c\u2068report.txt\u2069\u201d", "acceptance-downloads",
                      "download-dialog-empty-folder")
        saved = os.path.join(downloads, "report.txt")
        wait_for("report.txt saved in the chosen folder",
                 lambda: os.path.exists(saved) and open(saved, "rb").read() == REPORT_BYTES, timeout=60)
        run.shot("attachment-downloaded")

        # Mail kept outside the inbox has its attachments as well: Work's Mail 8 shows its tile, and the
        # tile saves the same file.
        os.remove(saved)
        click(run.find(name="Expand alice", what="the account's expander"))
        click(sidebar_row(run, "Work"))
        click(row(run, "Mail 8"))
        # The attachments stay shown from Mail 3.
        tile = run.find("push button", "Download report.txt, 150 KB", what="the attachment of the mail in Work",
                        timeout=90)
        run.shot("attachment-in-work")
        click(tile)
        # The dialog opens in the folder it saved into last.
        title = "Choose a folder to save \u201c\u2068report.txt\u2069\u201d"
        dialog = run.find("dialog", title, what="the folder dialog of Work's attachment")
        button = find(dialog, "push button", "Download")
        wait_for("the Download button enabled", lambda: button.getState().contains(harness.pyatspi.STATE_ENABLED),
                 timeout=15)
        run.shot("download-dialog-work")
        click(button)
        run.gone("dialog", title)
        wait_for("Work's report.txt saved in the chosen folder",
                 lambda: os.path.exists(saved) and open(saved, "rb").read() == REPORT_BYTES, timeout=60)
        click(run.find(name="Collapse alice", what="the account's expander"))
        click(sidebar_row(run, "All Inboxes"))
    except BaseException:
        shutil.rmtree(downloads, ignore_errors=True)
        raise
    # The folder stays for Save All at the end, which the dialog opens in again.

    # An OpenPGP/MIME message says that it is encrypted, not "(No content)"; Decrypt shows its text.
    click(row(run, "Sealed 5"))
    run.find("label", "This message is encrypted with OpenPGP.", what="the encrypted-message banner")
    run.shot("encrypted-message")
    click(run.find("push button", "Decrypt", what="the banner's Decrypt"))
    decrypted = run.find("label", "Decrypted with OpenPGP.", what="the banner after decryption", timeout=60)
    run.gone("push button", "Decrypt")
    body_drawn(run, decrypted)
    run.shot("decrypted-message")

    # A multipart/signed message shows its signature's verdict over the signed part's exact bytes. It is
    # the oldest, below the list's fold: scrolled to, and back up after.
    x, y = harness.center(row(run, "Sealed 5"))
    harness.move_to(x, y)
    harness.xdotool("click", "--repeat", "10", "--delay", "20", "5")
    click(row(run, "Signed 0"))
    verdict = run.find("label", "Good signature by Anna Berg <anna@example.org>.", what="the signature's verdict",
                       timeout=60)
    body_drawn(run, verdict)
    run.shot("signed-message")
    # Past the parts the pane lists one by one, the rest is offered as one attachment, and a banner
    # says so; the parts come with the body the background fetch stores. It lies below the fold too.
    found = program_sql(run, "SELECT id FROM messages WHERE subject = 'Mail 7'")
    if len(found) != 1:
        raise Failure(f"the many-part message is stored as {found}")
    wait_for("the many-part message's parts stored with its body",
             lambda: program_sql(run, "SELECT COUNT(*) FROM attachments WHERE messageID = "
                                 f"'{found[0][0]}' AND mimeType = 'multipart/mixed'") == [["1"]],
             timeout=90, interval=1.0)
    click(row(run, "Mail 7"))
    notice = run.find("label", "This message has more parts than Orvane shows; the rest is offered as one "
                      "attachment.", what="the banner of parts not listed")
    # The tiles, still shown beside the body, leave the body its first lines: body_drawn reads the
    # 120 points below the banner, and tiles there would pass for the body.
    run.find(contains="n1.txt", what="the many-part message's tiles", timeout=60)
    _, notice_y, _, notice_h = harness.extents(notice)
    _, tiles_y, _, _ = harness.extents(run.find("push button", "Download All", what="the tiles' Download All"))
    if tiles_y < notice_y + notice_h + 16 + 120:
        raise Failure(f"the tiles start {tiles_y - notice_y - notice_h} points below the banner: the body has no room")
    body_drawn(run, notice)
    run.shot("unlisted-parts")
    harness.xdotool("click", "--repeat", "10", "--delay", "20", "4")

    # A shared-inbox message: its banners stack above the body in their order.
    row(run, "Team sync")
    found = program_sql(run, "SELECT id, accountID, date FROM messages WHERE subject = 'Team sync'")
    if len(found) != 1:
        raise Failure(f"the banner message is stored as {found}")
    message_id, account_id, when = found[0]
    # The mailing list's header comes with the body the background fetch stores.
    header = "<https://lists.example.com/u?m=4>, <mailto:leave@lists.example.com>"
    wait_for("the list header stored with the fetched body",
             lambda: program_sql(run, f"SELECT listUnsubscribeHeader FROM messages WHERE id = '{message_id}'")
             == [[header]], timeout=60, interval=1.0)
    program_sql(run,
                "INSERT INTO teams (id, name, ownerAccountID, createdAt, updatedAt) "
                f"VALUES ('team-1', 'Support', '{account_id}', '{when}', '{when}')",
                "INSERT INTO shared_inboxes (id, teamID, name, email, createdAt) "
                f"VALUES ('inbox-1', 'team-1', 'Support', 'support@example.org', '{when}')",
                "INSERT INTO message_assignments (id, messageID, sharedInboxID, assigneeID, status, internalNote, "
                f"assignedAt) VALUES ('as-1', '{message_id}', 'inbox-1', 'anna@example.org', 'in_progress', "
                f"'Waiting on finance', '{when}')")
    click(row(run, "Team sync"))
    banners = [run.find("push button", "Join Zoom meeting", what="the meeting banner's join button"),
               run.find("label", "9:00 AM \u2013 10:00 AM", what="the event's time in its banner"),
               run.find("label", "Assigned to anna@example.org", what="the assignment banner"),
               run.find("label", "Email tracking was blocked to preserve privacy.", what="the tracking banner"),
               run.find("label", "This message is from a mailing list.", what="the mailing-list banner")]
    run.find("label", "Mon, Jan 5", what="the event's day")
    run.find("label", "In Progress", what="the assignment's status")
    run.find("push button", "Unsubscribe from mailing list")
    tops = [harness.extents(banner)[1] for banner in banners]
    if tops != sorted(tops) or len(set(tops)) != len(tops):
        raise Failure(f"the banners are not stacked in their order: {tops}")
    body_drawn(run, banners[-1])
    run.shot("message-banners")

    click(row(run, "Mail 1"))
    run.find("push button", "View contact details for Anna Berg", what="the plain message again")
    run.gone("label", contains="more parts than Orvane shows")
    write_comments(run, ["Call Anna back about the figures.", "Send her the slides\non Friday."])
    run.shot("two-comments")
    # Another message closes the comments; the first one's come back from the store, oldest first.
    click(row(run, "Mail 2"))
    run.gone("label", "Call Anna back about the figures.")
    click(row(run, "Mail 1"))
    click(run.find("push button", "Comments", what="the reading pane's Comments button"))
    first = run.find("label", "Call Anna back about the figures.", what="the first comment, stored")
    second = run.find("label", "Send her the slides\non Friday.", what="the second comment, stored")
    if harness.extents(first)[1] >= harness.extents(second)[1]:
        raise Failure("the comments are not listed oldest first")

    # The sender's avatar opens the sender's card, which Escape closes as it opened; its Copy reaches other
    # programs' clipboard.
    click(run.find("push button", "View contact details for Anna Berg", what="the sender's avatar"))
    run.find("label", "Anna Berg", what="the sender card's name")
    run.find("label", "No additional profile data available", what="the card's profile, loaded")
    run.find("label", "example.org", what="the card's domain row")
    run.shot("sender-card")
    keys("Escape")
    run.gone("label", "No additional profile data available")
    click(run.find("push button", "View contact details for Anna Berg", what="the sender's avatar"))
    click(run.find("push button", "Copy", what="the card's Copy"))
    wait_for("the address on the clipboard", lambda: subprocess.run(
        ["xclip", "-selection", "clipboard", "-o"], capture_output=True, text=True, timeout=20).stdout
        == "anna@example.org", timeout=30)
    keys("Escape")
    run.gone("label", "No additional profile data available")

    # The senders of the synced mail are the application's contacts, beside one added in the panel's sheet.
    click(sidebar_row(run, "Contacts"))
    run.find("label", "No Contact Selected", what="the contacts panel's placeholder")
    click(run.find("push button", "New Contact", what="the contacts list's New Contact"))
    run.find("label", "New Contact", what="the new-contact sheet's heading")
    click(run.find("text", "Email *", what="the new contact's address field"))
    type_text("ben@example.org")
    click(run.find("text", "Display Name", what="the new contact's name field"))
    type_text("Ben Ode")
    run.shot("contact-new-sheet")
    click(run.find("push button", "Save", what="the new-contact sheet's Save"))
    run.gone("label", "New Contact", timeout=60)
    run.find(name="Ben Ode", contains=None, what="the added contact in the contacts list")
    click(run.find(name="Anna Berg", contains=None, what="the sender in the contacts list"))
    run.find("label", "anna@example.org", what="the contact's address in the detail")
    run.find("push button", "Delete")
    run.shot("contacts-panel")
    click(run.find("push button", "Edit"))
    run.find("label", "Edit Contact", what="the edit sheet's heading")
    run.shot("contact-edit-sheet")
    # Another contact's address: the store refuses it, and the sheet stays open with a reason a user reads;
    # what SQLite said goes to the log only.
    click(run.find("text", "Email *", what="the edit sheet's address field"))
    keys("ctrl+a")
    type_text("ben@example.org")
    click(run.find("push button", "Save", what="the edit sheet's Save"))
    run.find("label", "Another contact already has this email address.", what="the refusal's reason in the sheet")
    run.find("label", "Edit Contact", what="the edit sheet, still open")
    if find(harness.application(), "label", contains="constraint"):
        raise Failure("the sheet shows the store's own wording")
    run.wait_output("The store refused the contact: ")
    run.shot("contact-edit-sheet-error")
    keys("Escape")
    run.gone("label", "Edit Contact")
    stored = program_sql(run, "SELECT email FROM contacts WHERE email IN ('anna@example.org', 'ben@example.org') "
                         "ORDER BY email")
    if stored != [["anna@example.org"], ["ben@example.org"]]:
        raise Failure(f"the refused edit changed the stored addresses: {stored}")

    # The calendar: the first visit asks for access; an event made in the new-event sheet is in
    # the desktop's calendar, and shows in the day layout from its next load.
    click(sidebar_row(run, "Calendar"))
    click(run.find("push button", "Allow", what="the calendar access question"))
    run.find("check box", "Personal", what="the desktop's calendar in the panel's list", timeout=60)
    run.shot("calendar-week")
    click(run.find("push button", "New Event", what="the panel's new-event button"))
    run.find("label", "New Event", what="the new-event sheet's heading")
    click(run.find("text", "Title", what="the new event's title"))
    type_text("Team lunch")
    run.shot("calendar-new-event")
    click(run.find("push button", "Save"))
    run.gone("label", "New Event", timeout=60)
    stored = run.session.eds_python(
        "client = ECal.Client.connect_sync(registry.ref_default_calendar(), ECal.ClientSourceType.EVENTS, "
        "0xFFFFFFFF, None)\n"
        "ok, found = client.get_object_list_sync('#t', None)\n"
        "print([c.get_summary() for c in found])\n")
    if "Team lunch" not in stored:
        raise Failure("the new event is not in the desktop's default calendar: " + stored)
    click(run.find(name="Day", what="the day layout"))
    run.find("label", "Team lunch", what="the new event in the day layout", timeout=60)
    run.shot("calendar-day")

    # Last, as a modal alert ends it: Save All Attachments into the folder
    # the tile saved into.
    click(sidebar_row(run, "All Inboxes"))
    try:
        # Save All Attachments into the same folder: a part the server cannot
        # give costs only itself; the one after it is saved too, and the alert
        # names the one that was not. (The store names a part the message
        # lacks, as after the server changed it; the server answers it empty.)
        found = program_sql(run, "SELECT id FROM messages WHERE subject = 'Mail 6'")
        if len(found) != 1:
            raise Failure(f"Mail 6 is stored as {found}")
        program_sql(run, f"UPDATE attachments SET remotePartID = '9' WHERE messageID = '{found[0][0]}' "
                         f"AND filename = '{LOST_NAME}'")
        click(row(run, "Mail 6"))
        run.find(contains="Three files.", what="the reading pane of Mail 6", timeout=60)
        # The menu offers the entry once the pane has the message's attachments.
        def save_all_entry():
            click(run.find("push button", "More Actions", what="the More Actions menu"))
            try:
                return run.find("menu item", "Save All Attachments...", timeout=3)
            except Failure:
                keys("Escape")
                return None
        entry = wait_for("More Actions › Save All Attachments...", save_all_entry, timeout=60)
        run.shot("save-all-menu")
        click(entry)
        download_into(run, "Choose a folder to save 3 attachments", "acceptance-downloads", "save-all-dialog")
        alert = run.find(contains="was not saved", what="the alert naming the attachment not saved", timeout=60)
        run.shot("save-all-alert")
        if LOST_NAME not in alert.name:
            raise Failure(f"the alert does not name the refused attachment: {alert.name!r}")
        # The long name wraps inside an alert of its own width, centred in the window.
        fx, fy, fw, fh = harness.extents(run.find("frame", "Orvane"))
        ax, ay, aw, ah = harness.extents(alert)
        if aw > fw / 2 or abs(ax + aw / 2 - (fx + fw / 2)) > 24:
            raise Failure(f"the alert's text stands at {ax}..{ax + aw} in a window at {fx}..{fx + fw}")
        for name in ("minutes.txt", "budget.txt"):
            if alert.name.count(f"\u201c\u2068{name}\u2069\u201d"):
                raise Failure(f"the alert names {name}, which was saved: {alert.name!r}")
        def saved_text(name):
            path = os.path.join(downloads, name)
            if not os.path.exists(path):
                return None
            with open(path) as f:
                return f.read().strip()
        for name in ("minutes.txt", "budget.txt"):
            wait_for(f"{name} saved in the chosen folder",
                     lambda: saved_text(name) == f"{name} holds this line.", timeout=30)
        if sorted(os.listdir(downloads)) != ["budget.txt", "minutes.txt", "report.txt"]:
            raise Failure(f"the folder holds {sorted(os.listdir(downloads))}")
        click(run.find("push button", "OK", what="the alert's OK"))
        run.gone(contains="was not saved")
    finally:
        shutil.rmtree(downloads, ignore_errors=True)

    # The style's tip read the name as HTML and fetched its image from the web as the pointer rested on the
    # tile, telling the sender the message was read. It arrives last, as the newest.
    run.session.deliver(markup_attachment_message(9, tile_image))
    click(row(run, "Mail 9", timeout=120))
    click(run.find("push button", "Show attachments", what="the paperclip of Mail 9", timeout=60))
    tile = run.find("push button", contains="notes.txt", what="the tile of the attachment named as markup",
                    timeout=60)
    harness.move_to(*harness.center(tile))
    run.find("tool tip", contains=MARKUP_ATTACHMENT.format(image=tile_image) + "\u2069 \u2014 17 bytes",
             what="the tile's tip, its name as written")
    run.shot("attachment-named-as-markup")
    if os.path.exists(capture.info["log"]) and open(capture.info["log"]).read().strip():
        raise Failure("the tip fetched what the attachment's name draws: " + open(capture.info["log"]).read())


def hostile_message(number, subject, kind, body):
    """A message from a sender named as its subject, so the pane's sender says which one it shows."""
    return (f"From: {subject} <anna@example.org>\r\nTo: alice@example.org\r\nSubject: {subject}\r\n"
            f"Message-ID: <mail-{number}@example.org>\r\nDate: {message_date(number)}\r\n"
            f"MIME-Version: 1.0\r\nContent-Type: text/{kind}; charset=utf-8\r\n\r\n").encode() + body + b"\r\n"


# Bodies made to send a pattern over the rest of the text from each of their openings: each of the
# program's readers of mail (the preview, the trackers and unsubscribe links, events, the pane's own
# clean-up) must get through them in one pass.
LEAD_TEXT = b"Hello Alice, here is the start of a long message that runs on and on.\r\n\r\n"
LEAD_HTML = b"<p>Hello Alice, here is the start of a long message that runs on and on.</p>"
HOSTILE = [
    ("Unclosed styles", "html", LEAD_HTML + b"<style>" * 150000),
    ("Lone tag openings", "plain", LEAD_TEXT + b"<a" * 400000),
    ("Image openings", "html", LEAD_HTML + b"<img src='cid:x' " * 50000),
    ("Unclosed anchors", "html", LEAD_HTML + b"<a href='https://example.org/x'>x " * 30000),
    ("Style urls", "html", b"<style>" + b"a{b:url(" * 100000 + b"</style>" + LEAD_HTML),
    ("Link starts", "plain", LEAD_TEXT + b"http://" * 150000),
    ("Address dots", "plain", LEAD_TEXT + b"a." * 400000 + b"@"),
    ("Anchor starts", "html", LEAD_HTML + b"<a " * 300000),
    ("Tag starts", "html", LEAD_HTML + b"<b " * 300000),
    ("Location lines", "plain", LEAD_TEXT + b"Location: " + b"Main " * 200000),
    ("Time ranges", "plain", LEAD_TEXT + b"Meeting " + b"10:00 - " * 100000),
    ("Words at", "plain", LEAD_TEXT + b"at 1" * 200000),
    ("Pixel sizes", "html", LEAD_HTML + b"<img width=1 " * 500000),
    ("Removal links", "html", LEAD_HTML + b"<a href='remove" * 500000),
    ("Image sources", "html", LEAD_HTML + b"<img src='a' " * 100000),
    ("Place names", "plain", LEAD_TEXT + b"at X" * 250000),
    ("Long word", "plain", LEAD_TEXT + b"a" * 1000000),
    ("Long number", "plain", LEAD_TEXT + b"1" * 1000000),
    ("Meeting links", "plain", LEAD_TEXT + b" ".join(b"https://zoom.us/j/%d" % (10**9 + i) for i in range(20000))),
]


def header_message_of(number, subject, headers, body=b"Hello Alice, here is a message with odd headers.\r\n"):
    """A plain message from a sender named as its subject, with `headers` of its own."""
    return (f"From: {subject} <anna@example.org>\r\nSubject: {subject}\r\n"
            f"Message-ID: <mail-{number}@example.org>\r\nDate: {message_date(number)}\r\n").encode() + headers + \
        b"MIME-Version: 1.0\r\nContent-Type: text/plain; charset=utf-8\r\n\r\n" + body


# Headers of the same kind: recipients, ids and fields by the ten thousand.
HOSTILE_HEADERS = [
    ("Many recipients", b"To: " + b", ".join(b"p%d@example.org" % i for i in range(60000)) + b"\r\n"),
    ("Many copies", b"To: alice@example.org\r\nCc: "
     + b", ".join(b"\"Person %d\" <c%d@example.org>" % (i, i) for i in range(40000)) + b"\r\n"),
    ("Many references", b"To: alice@example.org\r\nReferences: " + b" ".join(b"<r%d@x>" % i for i in range(100000))
     + b"\r\nIn-Reply-To: " + b" ".join(b"<p%d@x>" % i for i in range(100000)) + b"\r\n"),
    ("Many fields", b"To: alice@example.org\r\n" + b"".join(b"X-F%d: v\r\n" % i for i in range(100000))),
    ("Long field", b"To: alice@example.org\r\nX-Long: " + b"a" * 2000000 + b"\r\n"),
    ("Folded field", b"To: alice@example.org\r\nX-Fold: a" + b"\r\n b" * 200000 + b"\r\n"),
    ("Many list ids", b"To: alice@example.org\r\nList-Unsubscribe: "
     + b", ".join(b"<https://u.example/%d>" % i for i in range(50000)) + b"\r\n"),
]


@scenario
def hostileMail(run):
    """Mail made of unclosed tags, endless links, addresses and numbers, or naming recipients and ids by the
    ten thousand, arrives, and each message opens in the pane with its first words, one after another by
    the arrow key; the plain message after them too."""
    bodies = [hostile_message(10 + i, subject, kind, body) for i, (subject, kind, body) in enumerate(HOSTILE)]
    headers = [header_message_of(40 + i, subject, fields) for i, (subject, fields) in enumerate(HOSTILE_HEADERS)]
    with_account(run, [plain_message(1)] + bodies + headers)
    newest_first = [subject for subject, _ in reversed(HOSTILE_HEADERS)] + [subject for subject, _, _ in reversed(HOSTILE)]
    click(row(run, newest_first[0]))
    for index, subject in enumerate(newest_first):
        if index:
            keys("Down")
        sender = run.find("push button", f"View contact details for {subject}", what=f"the sender of {subject!r}",
                          timeout=120)
        body_drawn(run, sender)
        run.shot("hostile-" + subject.lower().replace(" ", "-"))
        if subject == "Meeting links":
            # A join button for each of the twenty thousand, but made only near the banner's view.
            joins = find_all(harness.application(), "push button", "Join Zoom meeting", showing=False)
            if not 0 < len(joins) < 1000:
                raise Failure(f"the meeting banner made {len(joins)} join buttons")
    keys("Down")
    sender = run.find("push button", "View contact details for Anna Berg", what="the plain message's sender",
                      timeout=120)
    body_drawn(run, sender)
    run.shot("hostile-then-plain")

    # Back to the message to sixty thousand. Its header expanded: the To row shows its first lines and
    # scrolls, the body in view below it (a line each pushed the body out of the pane and held gigabytes).
    for _ in range(len(newest_first) - newest_first.index("Many recipients")):
        keys("Up")
    run.find("push button", "View contact details for Many recipients", what="the message to sixty thousand",
             timeout=120)
    click(run.find("push button", "Expand sender details", what="the sender line"))
    eighth = run.find("label", "<p7@example.org>", what="the eighth of the sixty thousand", timeout=60)
    lines = find_all(harness.application(), "label", contains="@example.org>", showing=False)
    if len(lines) > 1000:
        raise Failure(f"the expanded header made {len(lines)} address lines")
    body_drawn(run, eighth)
    run.shot("hostile-many-recipients-expanded")
    # On the name: the address beside it is text to select.
    x, y, _, height = harness.extents(run.find("push button", "Collapse sender details"))
    harness.click_at(x + 8, y + height // 2)
    run.find("push button", "Expand sender details", what="the sender line collapsed again")

    # Reply All to them: the CC line makes chips only for its rows in view and around them (a chip each
    # held gigabytes and the window for half a minute); the first of them is there.
    keys("ctrl+shift+r")
    compose_window(run)
    run.find("push button", "Recipient: p0@example.org", what="the first of the sixty thousand in CC", timeout=120)
    chips = find_all(harness.application(), "push button", contains="Recipient: ", showing=False)
    if not 0 < len(chips) < 1000:
        raise Failure(f"the reply to all of sixty thousand made {len(chips)} recipient chips")
    run.shot("hostile-reply-all")


@scenario
def manyPicturesOneLogin(run):
    """A message showing three hundred pictures of its own parts, icons 16 pixels wide and high, opens with
    them all (a size that began with 1 was taken for a tracking pixel and removed), and the server sees one
    login for them (a login each asked it for hundreds at once)."""
    dot = "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8DwHwAFBQIAX8jx0gAAAABJRU5ErkJggg=="
    count = 300
    html = "<p>Hello Alice, here are the pictures.</p>" + "".join(
        f"<img src='cid:dot-{i}@example.org' width=16 height=16>" for i in range(count))
    parts = [f"--b7\r\nContent-Type: text/html; charset=utf-8\r\n\r\n{html}\r\n"] + [
        f"--b7\r\nContent-Type: image/png\r\nContent-ID: <dot-{i}@example.org>\r\n"
        f"Content-Transfer-Encoding: base64\r\nContent-Disposition: inline\r\n\r\n{dot}\r\n" for i in range(count)]
    pictures = (f"From: Picture Club <anna@example.org>\r\nTo: alice@example.org\r\nSubject: Many pictures\r\n"
                f"Message-ID: <mail-60@example.org>\r\nDate: {message_date(60)}\r\nMIME-Version: 1.0\r\n"
                "Content-Type: multipart/related; boundary=b7\r\n\r\n" + "".join(parts) + "--b7--\r\n").encode()
    files = 12
    attached = "".join(f"--b8\r\nContent-Type: text/plain; name=\"file-{i}.txt\"\r\n"
                       f"Content-Disposition: attachment; filename=\"file-{i}.txt\"\r\n\r\nFile number {i}.\r\n"
                       for i in range(files - 1))
    # Names longer than a file system takes, in two-byte letters: the subject the archive is named by
    # and the last file's own name (either failed the download before).
    report = "\u0436"
    long_name = report * 150 + ".txt"
    attached += ("--b8\r\nContent-Type: text/plain\r\nContent-Disposition: attachment; filename*=UTF-8''"
                 + urllib.parse.quote(long_name) + "\r\n\r\nThe report.\r\n")
    subject = "Many files " + report * 150
    encoded_subject = " ".join(f"=?UTF-8?B?{base64.b64encode(subject[i:i + 12].encode()).decode()}?="
                               for i in range(0, len(subject), 12))
    many_files = (f"From: Anna Berg <anna@example.org>\r\nTo: alice@example.org\r\n"
                  f"Subject: {encoded_subject}\r\n"
                  f"Message-ID: <mail-61@example.org>\r\nDate: {message_date(61)}\r\nMIME-Version: 1.0\r\n"
                  "Content-Type: multipart/mixed; boundary=b8\r\n\r\n--b8\r\nContent-Type: text/plain\r\n\r\n"
                  "The files you asked for.\r\n" + attached + "--b8--\r\n").encode()
    with_account(run, [plain_message(1), pictures, many_files],
                 prepare=lambda: write_settings(run, {"orvane.pref.downloadAllAsZip": True}))
    logins = lambda: run.program.output().count("Authenticated as alice")
    before = logins()
    click(row(run, "Many pictures"))
    sender = run.find("push button", "View contact details for Picture Club", what="the pictures' sender", timeout=120)
    body_drawn(run, sender)
    x, y, _, height = harness.extents(sender)
    frame = harness.extents(run.find("frame", "Orvane"))
    # Below the greeting, the rows of red dots.
    wait_for("the pictures drawn", lambda: harness.ink(run.shot("pictures"),
                                                       (x, y + height + 60, frame[0] + frame[2] - x - 40, 80)) > 0.05,
             timeout=120, interval=1.0)
    run.shot("many-pictures")
    if logins() - before > 3:
        raise Failure(f"opening the message logged in {logins() - before} times")

    # Download All takes a message's many files over one connection too (it logged in for each, one
    # after another), into one archive in Downloads.
    click(row(run, subject))
    # In a pane this narrow the files are behind the header's paperclip.
    click(run.find("push button", "Show attachments", what="the header's attachments button", timeout=120))
    download = run.find("push button", "Download All", what="the files' Download All")
    run.find(contains="file-10.txt", what="the files' tiles", timeout=60)
    before = logins()
    click(download)
    # Cut between whole characters to fit 240 bytes with the suffix.
    archive = os.path.join(run.session.home, "Downloads", "Many files " + report * 106 + " attachments.zip")

    def archived():
        try:
            with zipfile.ZipFile(archive) as opened:
                return sorted(opened.namelist())
        except (OSError, zipfile.BadZipFile):
            return None

    expected = sorted([f"file-{i}.txt" for i in range(files - 1)] + [report * 118 + ".txt"])
    wait_for("the archive of the files", lambda: archived() == expected, timeout=120, interval=1.0)
    run.shot("many-files-downloaded")
    if logins() - before > 3:
        raise Failure(f"downloading {files} files logged in {logins() - before} times")


def header_message(number):
    """A message to two people with one in copy and an attachment: the header's every row."""
    return (f"From: Anna Berg <anna@example.org>\r\nTo: alice@example.org, Bo Lind <bo@example.org>\r\n"
            f"Cc: cy@example.org\r\nSubject: Quarterly figures\r\n"
            f"Message-ID: <mail-{number}@example.org>\r\nDate: {message_date(number)}\r\n"
            "MIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=b5\r\n\r\n"
            "--b5\r\nContent-Type: text/plain; charset=utf-8\r\n\r\nThe figures are attached.\r\n"
            "--b5\r\nContent-Type: text/plain; name=\"figures.txt\"\r\n"
            "Content-Disposition: attachment; filename=\"figures.txt\"\r\n\r\n1, 2, 3.\r\n"
            "--b5--\r\n").encode()


def plain_conversation(number):
    """A plain-text message and a plain-text reply to it, numbered from `number`."""
    return [plain_message(number, subject="Plans", body="Shall we meet on Tuesday?\r\n\r\n"
                          "The agenda is at https://example.org/agenda"),
            plain_message(number + 1, subject="Re: Plans", body="> Shall we meet on Tuesday?\r\n\r\n"
                          "Yes, Tuesday at ten suits me.",
                          extra_headers=f"In-Reply-To: <mail-{number}@example.org>\r\n"
                          f"References: <mail-{number}@example.org>\r\n")]


def conversation_stored(run):
    """Waits until both messages of plain_conversation are stored with their text, in one thread."""
    wait_for("both messages of the conversation stored with their text in one thread", lambda: program_sql(
        run, "SELECT COUNT(*) FROM messages WHERE subject IN ('Plans', 'Re: Plans') AND bodyText <> '' "
        "AND threadID IS NOT NULL GROUP BY threadID") == [["2"]], timeout=90, interval=1.0)


@scenario
def messageHeader(run):
    """The reading pane's header: label chips without the hidden labels, the sender line expanding to
    its From, To and CC rows, the paperclip's popover (the side pane switched off), the raw source
    where the More Actions menu offers it and from a row's View Mail Source, and a chip's cross taking
    its label off the stored message. A conversation of plain-text mail shows the opened message's text in
    its reply tree."""
    with_account(run, [plain_message(1), header_message(2), *plain_conversation(3)])
    # The side pane switched off in Settings › Features, so the paperclip opens its popover.
    keys("ctrl+comma")
    click(run.find("page tab", "Features", what="the Features tab", timeout=60))
    harness.move_to(*harness.center(run.find("check box", "Priority Sender List", what="the tab's first switch")))

    def preview_pane_switch():
        switch = find(harness.application(), "check box", "Attachment Preview Pane")
        if not switch:
            harness.xdotool("click", "--repeat", "3", "--delay", "20", "5")
        return switch
    click(wait_for("the Attachment Preview Pane switch", preview_pane_switch, interval=0.2))
    wait_for("the side pane off in the settings file",
             lambda: stored_settings(run).get("orvane.feature.attachment_preview_pane") is False)
    run.shot("attachment-pane-switched-off")
    harness.close_window("Settings")
    run.gone("page tab", "Features")
    row(run, "Quarterly figures")
    found = program_sql(run, "SELECT id FROM messages WHERE subject = 'Quarterly figures'")
    if len(found) != 1:
        raise Failure(f"the header message is stored as {found}")
    message_id = found[0][0]
    # Labels of the user's own from the row menu, one spelt as the inbox; and one named as a category the
    # list keeps under Primary, so the row stays where it is. The chips leave out the category, and the
    # inbox the server's sync put on the message.
    for label in ("Work", "inbox", "CATEGORY_PERSONAL"):
        label_from_row_menu(run, "Quarterly figures", label)

    def stored_labels():
        return json.loads(program_sql(run, f"SELECT labels FROM messages WHERE id = '{message_id}'")[0][0])
    wait_for("the three labels stored on the message",
             lambda: {"INBOX", "CATEGORY_PERSONAL", "Work", "inbox"} <= set(stored_labels()), timeout=30)
    click(row(run, "Quarterly figures"))
    run.find("push button", "View contact details for Anna Berg", what="the sender's avatar")
    run.find("push button", "Remove label Work", what="the Work chip")
    run.find("push button", "Remove label inbox", what="the user's own inbox chip")
    run.gone("push button", "Remove label INBOX", timeout=5)
    run.gone("push button", "Remove label CATEGORY_PERSONAL", timeout=5)
    run.find("label", "alice@example.org, bo@example.org", what="the collapsed To names")
    run.shot("header-collapsed")

    click(run.find("push button", "Expand sender details", what="the sender line"))
    run.find("push button", "Collapse sender details", what="the expanded sender line")
    for label in ("From:", "To:", "CC:"):
        run.find("label", label, what=f"the {label} row")
    run.find("label", "<cy@example.org>", what="the copied recipient's address")
    click(run.find("push button", "Show attachments", what="the paperclip"))
    run.find(contains="figures.txt", what="the attachment in the paperclip's popover", timeout=60)
    run.shot("header-expanded-popover")
    keys("Escape")
    run.gone(contains="figures.txt")

    # Without CC the expanded header has From and To only.
    click(row(run, "Mail 1"))
    run.find("push button", "Collapse sender details", what="the header kept expanded")
    run.find("label", "From:")
    run.gone("label", "CC:", timeout=10)
    click(row(run, "Quarterly figures"))
    run.find("label", "CC:", what="the CC row again")

    # The raw source opens from the toolbar's More Actions menu where the build has one.
    more = find(harness.application(), "push button", "More Actions")
    if more:
        click(more)
        click(run.find(name="View Raw Source", what="the menu's raw-source entry"))
        run.find("label", "Raw Message Source", what="the raw-source sheet")
        source = run.find(name="Raw message source", what="the sheet's source text")
        wait_for("the stored source in the sheet",
                 lambda: "Subject: Quarterly figures" in (harness.text_of(source) or ""), timeout=30)
        run.shot("raw-source-sheet")
        keys("Escape")
        run.gone("label", "Raw Message Source")
    else:
        log("no More Actions menu in this build: the raw-source sheet is checked by the screenshot suite")

    # A row's own View Mail Source opens the sheet on the row's message, which the reading pane then shows.
    click(row(run, "Mail 1"), button=3)
    click(wait_for("the row menu's View Mail Source", lambda: popup_menu_item(name="View Mail Source"), timeout=10))
    run.find("label", "Raw Message Source", what="the raw-source sheet from the row's menu")
    source = run.find(name="Raw message source", what="the sheet's source text")
    wait_for("Mail 1's headers in the sheet", lambda: all(
        line in (harness.text_of(source) or "") for line in ("From: Anna Berg <anna@example.org>",
                                                             "Subject: Mail 1", "mail-1@example.org")),
        timeout=30)
    run.shot("row-menu-raw-source")
    keys("Escape")
    run.gone("label", "Raw Message Source")
    click(row(run, "Quarterly figures"))

    click(run.find("push button", "Remove label Work"))
    run.gone("push button", "Remove label Work")

    def stored_without_work():
        labels = stored_labels()
        return "Work" not in labels and "inbox" in labels
    wait_for("the label removed from the stored message", stored_without_work, timeout=30)
    run.shot("header-label-removed")

    # A conversation of plain-text mail: the reply tree stands in for the body, and the message it opens
    # (the newest) shows its text, as the pane shows a plain message on its own.
    conversation_stored(run)
    click(row(run, "Re: Plans"))
    run.find("label", "2 messages", what="the conversation's count over its reply tree")
    run.find("push button", "Expand All", what="the reply tree's Expand All")
    headers = sorted(find_all(harness.application(), "push button", "Anna Berg"),
                     key=lambda header: harness.extents(header)[1])
    if len(headers) != 2:
        raise Failure(f"the reply tree lists {len(headers)} rows, not the conversation's two")
    body_drawn(run, headers[-1])
    # Each row writes its time of day as the list and the header write theirs: hours and minutes.
    written = run.find("label", contains="14 Nov 2023, ", what="a date of the list or header").name.split(", ")[-1]
    stamps = sorted(label.name for label in find_all(harness.application(), "label")
                    if re.fullmatch(r"\d{1,2}[:.]\d{2}([:.]\d{2})?(\s?[AP]M)?", label.name or ""))
    if len(stamps) != 2 or written not in stamps or any(len(re.findall(r"\d+", stamp)) != 2 for stamp in stamps):
        raise Failure(f"the reply tree's rows show the times {stamps} where the list and header write {written!r}")
    run.shot("plain-conversation")


def write_comments(run, texts):
    """Opens the reading pane's comments and adds each text as a note with the paper-plane button."""
    click(run.find("push button", "Comments", what="the reading pane's Comments button"))
    run.find("label", "No private comments yet.", what="the empty comments")
    field = run.find("text", "Add a private comment", what="the comment field")
    for text in texts:
        click(field)
        lines = text.split("\n")
        for number, line in enumerate(lines):
            type_text(line)
            if number < len(lines) - 1:
                keys("Return")
        click(run.find("push button", "Add Comment", what="the add button"))
        run.find("label", text, what="the new comment")
        wait_for("the field emptied", lambda: not harness.text_of(field), timeout=30)
    run.gone("label", "No private comments yet.")


def image_requests(capture, path="/i.png"):
    log_path = capture.info["log"]
    if not os.path.exists(log_path):
        return []
    return [entry for entry in map(json.loads, filter(None, open(log_path).read().splitlines()))
            if entry.get("event") == "request" and entry.get("path") == path]


def link_message(number, shown, target):
    """An HTML message whose whole body is one link: its text shows one address, its target another."""
    return (f"From: Account Services <service@billing-notice.example>\r\nTo: alice@example.org\r\n"
            f"Subject: Mail {number}\r\nMessage-ID: <mail-{number}@example.org>\r\nDate: {message_date(number)}\r\n"
            "MIME-Version: 1.0\r\nContent-Type: text/html; charset=utf-8\r\n\r\n"
            f"<html><body><a href=\"{target}\" style=\"display:block;height:3000px;font-size:24px\">{shown}</a>"
            "</body></html>\r\n").encode()


@scenario
def trustSenderShowsImages(run):
    """"Always Trust Sender" loads the images, and the sender's domain joins the one trusted before; both
    stay trusted in the next start.
    Plain-text mail says nothing of remote images; images over plain http are named as never loaded; a link
    whose text shows another host than its target asks first, naming both and the real target."""
    capture = run.session.start_capture_server()
    image = f"https://127.0.0.1:{capture.info['httpsPort']}/i.png"
    # The pane loads remote images over HTTPS only, checked against the NSS
    # store in $HOME, which trusts the capture server's authority.
    nss = os.path.join(run.session.home, ".pki", "nssdb")
    os.makedirs(nss, mode=0o700, exist_ok=True)
    subprocess.run(["certutil", "-N", "--empty-password", "-d", "sql:" + nss], check=True, capture_output=True)
    subprocess.run(["certutil", "-A", "-n", "Capture CA", "-t", "C,,", "-i", capture.info["caCert"],
                    "-d", "sql:" + nss], check=True, capture_output=True)
    insecure = f"http://127.0.0.1:{capture.info['httpPort']}/i.png"
    club_image = f"https://127.0.0.1:{capture.info['httpsPort']}/i.png?from=club"
    with_account(run, [html_message(1, image), plain_message(2), html_message(3, insecure),
                       link_message(4, "https://www.chase.com/verify", "http://198.51.100.7/verify"),
                       html_message(5, club_image, sender="Chess Club <news@club.example>")])

    click(row(run, "Mail 2"))
    # The first message opened: its sender's button is the pane showing it.
    body_drawn(run, run.find("push button", "View contact details for Anna Berg",
                             what="the plain message in the reading pane"))
    run.gone("label", "Remote images are blocked for privacy.")
    run.shot("plain-message-no-images-banner")

    click(row(run, "Mail 3"))
    run.find("label", "Images sent without encryption (http) are not loaded.", what="the plain-http images notice")
    run.gone("label", "Remote images are blocked for privacy.")
    run.shot("http-images-notice")

    click(row(run, "Mail 4"))
    sender = run.find("push button", contains="View contact details for Account Services",
                      what="the link message in the reading pane")
    frame = run.find("frame", "Orvane")
    fx, fy, fw, fh = harness.extents(frame)
    sx, sy, sw, sh = harness.extents(sender)
    # The body is one tall link: a click in the pane below the header lands on it.
    harness.click_at(sx + 200, min(sy + 220, fy + fh - 60))
    run.find("label", "Suspicious link blocked", what="the link question")
    run.find("label", "The link shows www.chase.com but opens 198.51.100.7.", what="the question's reason")
    run.find("label", "http://198.51.100.7/verify", what="the link's real target, as written")
    run.shot("link-question")
    click(run.find("push button", "Cancel", what="the question's Cancel"))
    run.gone("label", "Suspicious link blocked")

    # A sender trusted first: the club's images load once its domain is.
    click(row(run, "Mail 5"))
    run.find("label", "Remote images are blocked for privacy.", what="the club's blocked-images banner")
    click(run.find("push button", "Always Trust Sender", what="the club's Always Trust Sender"))
    wait_for("the club's image fetched", lambda: image_requests(capture, "/i.png?from=club"), timeout=60)
    run.gone("label", "Remote images are blocked for privacy.")
    run.shot("club-trusted")

    click(row(run, "Mail 1"))
    run.find("label", "Remote images are blocked for privacy.", what="the blocked-images banner")
    if image_requests(capture):
        raise Failure("the remote image was fetched before the sender was trusted")
    click(run.find("push button", "Always Trust Sender"))
    wait_for("the image fetched", lambda: image_requests(capture), timeout=60)
    run.gone("label", "Remote images are blocked for privacy.")
    run.shot("sender-trusted")

    # The next start trusts both: each sender's images show without the banner.
    run.program.stop()
    run.start()
    for subject, sender in (("Mail 5", "Chess Club"), ("Mail 1", "Anna Berg")):
        click(row(run, subject))
        shown = run.find("push button", f"View contact details for {sender}", what=f"{subject} in the reading pane")
        if subject == "Mail 5":
            # The first message opened after the start: its body drawn is the pane showing it.
            body_drawn(run, shown)
        run.gone("label", "Remote images are blocked for privacy.")
        run.shot(f"still-trusted-{subject.split()[1]}")


@scenario
def search(run):
    """Ctrl+K finds a message by the beginnings of its words and saves the search as a chip; a query in the
    search field narrows the list; subject: keeps to subjects, and more matches than one page load as the list
    scrolls, to the oldest."""
    # 230 invoices, all older than the five mails.
    invoices = [plain_message(-n, subject=f"Invoice {231 - n:03d}", body=f"Amount {n}.") for n in range(1, 231)]
    with_account(run, [plain_message(n) for n in range(1, 6)] + invoices)
    row(run, "Mail 5")

    keys("ctrl+k")
    run.find("text", "Search or jump to...", what="the palette's field")
    run.find("push button", "New Message, Compose a new email", what="the palette's first action")
    time.sleep(0.3)  # the panel's fade-in, for the picture only
    run.shot("palette")
    type_text("zzzz")
    run.find("label", 'No results for "zzzz"', what="the palette's no-results view")
    run.shot("palette-no-results")
    # The palette matches the beginnings of words: text inside a word finds nothing.
    keys("ctrl+a")
    type_text("ail 2")
    run.find("label", 'No results for "ail 2"', what="the palette's answer to text inside a word")
    keys("ctrl+a")
    type_text("Mail 2")
    result = run.find("push button", "Mail 2, anna@example.org", what="the message in the palette", timeout=60)
    click(run.find("push button", "Save", what="the save chip"))
    name = run.find("text", "Search name", what="the save alert's name field")
    if harness.text_of(name) != "Mail 2":
        raise Failure(f"the proposed name is {harness.text_of(name)!r}")
    run.shot("palette-save-alert")
    keys("Return")
    run.gone("text", "Search name")
    run.find("push button", "Mail 2", what="the saved search's chip")
    harness.xdotool("mousemove", "--sync", "5", "700")  # no chip's tooltip over the field
    run.shot("palette-results")
    click(result)
    run.gone("text", "Search or jump to...")
    run.find("push button", "View contact details for Anna Berg", what="the chosen message's sender in the reading pane")
    run.shot("palette-chosen")
    field = run.find("text", "Search Messages")
    click(field)
    type_text("Mail 3")
    keys("Return")
    wait_for("only the match in the list", lambda: [r.name for r in message_rows(run)]
             and all(r.name.endswith(", Mail 3") for r in message_rows(run)), timeout=90)
    run.shot("search-results")

    click(field)
    keys("ctrl+a")
    type_text("subject:invoice")
    keys("Return")
    wait_for("only invoices in the list", lambda: [r.name for r in message_rows(run)]
             and all(", Invoice " in r.name for r in message_rows(run)), timeout=90)
    run.find(contains="Invoice 230", what="the newest invoice")
    run.shot("search-subject")
    # The first page holds 200 of the 230; the rest follow as the list nears
    # its end, which End in the list goes to.
    click(row(run, "Invoice 230"))
    run.find(contains="Amount 1.", what="the newest invoice in the reading pane")

    def oldest_reached():
        if message_rows(run, "Invoice 001"):
            return True
        keys("End")
        return False
    wait_for("the oldest invoice scrolled into the results", oldest_reached, timeout=180, interval=0.3)
    if not all(", Invoice " in r.name for r in message_rows(run)):
        raise Failure("rows other than invoices among the results")
    run.shot("search-paged-to-oldest")


def search_provider(method, *arguments):
    """One call of GNOME Shell's search interface to the running program, as the shell makes it."""
    done = subprocess.run(["gdbus", "call", "--session", "--dest", "com.orvane.app.SearchProvider",
                           "--object-path", "/com/orvane/app/SearchProvider", "--method",
                           "org.gnome.Shell.SearchProvider2." + method, *arguments],
                          capture_output=True, text=True, timeout=30)
    if done.returncode != 0:
        raise Failure(f"{method} failed: {done.stderr.strip()}")
    return done.stdout.strip()


@scenario
def desktopSearchOpensMessage(run):
    """The desktop search finds a synced message and opening the result shows it in the reading pane."""
    with_account(run, [plain_message(n) for n in range(1, 6)])
    row(run, "Mail 5")
    found = {}

    def answered():
        found["ids"] = re.findall(r"'([^']+)'", search_provider("GetInitialResultSet", "['mail', '3']"))
        return len(found["ids"]) == 1
    wait_for("the desktop search to find Mail 3", answered, timeout=90, interval=1.0)
    metas = search_provider("GetResultMetas", f"['{found['ids'][0]}']")
    if "'name': <'Mail 3'>" not in metas:
        raise Failure("the result is not named after its subject: " + metas)
    search_provider("ActivateResult", found["ids"][0], "['mail', '3']", "0")
    run.find("push button", "View contact details for Anna Berg", what="the sender in the reading pane")
    run.find(contains="Mail 3", what="the subject in the reading pane")
    run.shot("desktop-search-result")


@scenario
def archiveAndUndo(run):
    """Archive takes the row away and Undo brings it back; an archive left alone reaches the server's Archive.
    A message the server holds in three folders shows in each as the server counts them, and an archive in
    one of them takes only the copy there. A message the server holds twice in INBOX shows twice, and a
    row's Delete takes its own copy alone. Flags the server's other clients set outside INBOX show; two
    messages under one Message-ID show as two; a folder made again on the server shows its new mail, and no
    old row reaches it."""
    def copies_across_folders():
        for folder in ("Work", "Projects"):
            run.session.doveadm("mailbox", "create", "-u", "alice", folder)
        run.session.deliver(plain_message(1))
        for folder in ("Work", "Projects"):
            run.session.doveadm("copy", "-u", "alice", folder, "mailbox", "INBOX", "all")
        for _ in range(2):
            run.session.deliver(plain_message(4))
    with_account(run, [plain_message(n) for n in range(2, 4)], prepare=copies_across_folders)

    wait_for("All Inboxes counting what the server's INBOX holds at the start",
             lambda: sidebar_count(run, "All Inboxes") == len(server_subjects(run, "INBOX")), timeout=60)
    inbox_count = sidebar_count(run, "All Inboxes")
    click(row(run, "Mail 2"))
    run.shot("selected")
    choose_menu(run, "Message", "Archive")
    row_gone(run, "Mail 2")
    run.shot("archived")
    # Undo is offered for 8 s (the toast and Edit › Undo): Ctrl+Z at once,
    # as walking the accessibility tree for the toast's button can take longer.
    keys("ctrl+z")
    row(run, "Mail 2", timeout=20)
    run.shot("undone")
    # Nothing is left to undo: Ctrl+Z says so, where Edit › Undo is greyed.
    keys("ctrl+z")
    notice = run.find("alert", "Nothing to undo", what="the notice that nothing is left to undo", timeout=10)
    run.shot("nothing-to-undo")
    click(wait_for("the notice's Dismiss", lambda: find(notice, "push button", "Dismiss"), timeout=10))
    run.gone("alert", "Nothing to undo")
    # The rows a move takes along change the sidebar's count by themselves, before any sync.
    wait_for("All Inboxes counting Mail 2 again", lambda: sidebar_count(run, "All Inboxes") == inbox_count, timeout=10)

    # A menu closed with Escape while the pointer rests on its title: one click on the next title opens
    # its menu (the pointer passing over it opens none).
    message = run.find("menu bar", "Message", what="the Message menu")
    click(message)
    run.find("menu item", contains="Toggle Star", what="the Message menu, open")
    keys("Escape")
    run.gone("menu item", contains="Toggle Star")
    click(run.find("menu bar", "Edit", what="the Edit menu"))
    run.find("menu item", contains="Undo", what="the Edit menu, open at the first click", timeout=5)
    run.shot("edit-menu-first-click")
    keys("Escape")
    run.gone("menu item", contains="Undo")

    click(row(run, "Mail 3"))
    choose_menu(run, "Message", "Archive")
    row_gone(run, "Mail 3")
    wait_for("All Inboxes counting one less", lambda: sidebar_count(run, "All Inboxes") == inbox_count - 1, timeout=10)
    wait_for("Mail 3 in the server's Archive", lambda: "Mail 3" in server_subjects(run, "Archive"), timeout=90)
    inbox = server_subjects(run, "INBOX")
    if "Mail 2" not in inbox or "Mail 3" in inbox:
        raise Failure(f"the server's INBOX after undo and archive: {inbox}")
    run.shot("archived-on-server")
    # Once the toast has gone there is nothing to undo: Edit › Undo names nothing (and is drawn disabled;
    # the accessibility state of this Qt's items does not carry that).
    wait_for("the archive's undo toast to go",
             lambda: not find_all(harness.application(), "push button", "Undo"), timeout=30)
    click(run.find("menu bar", "Edit", what="the Edit menu"))
    lapsed = run.find("menu item", contains="Undo", what="Edit › Undo after the toast", timeout=5)
    run.shot("edit-undo-after-toast")
    if lapsed.name != "Undo":
        raise Failure(f"Edit › Undo after the toast reads {lapsed.name!r}")
    keys("Escape")
    run.gone("menu item", contains="Undo")

    wait_for("All Inboxes counting what the server's INBOX holds",
             lambda: sidebar_count(run, "All Inboxes") == len(server_subjects(run, "INBOX")), timeout=60)

    # Mail 4 lies in the server's INBOX twice: two rows, and the Delete button of one takes that copy
    # to the server's Trash; the other stays, here and on the server.
    wait_for("both copies of Mail 4 listed", lambda: len(message_rows(run, "Mail 4")) == 2, timeout=30)
    run.shot("two-copies-in-inbox")
    harness.move_to(*harness.center(message_rows(run, "Mail 4")[0]))
    click(wait_for("the row's Delete button",
                   lambda: find(message_rows(run, "Mail 4")[0], "push button", "Delete"), timeout=15))
    wait_for("one copy of Mail 4 in the server's Trash, the other in its INBOX",
             lambda: server_subjects(run, "Trash").count("Mail 4") == 1
             and server_subjects(run, "INBOX").count("Mail 4") == 1, timeout=90)
    wait_for("one row of Mail 4 left", lambda: len(message_rows(run, "Mail 4")) == 1, timeout=30)
    wait_for("All Inboxes counting what the server's INBOX holds after the delete",
             lambda: sidebar_count(run, "All Inboxes") == len(server_subjects(run, "INBOX")), timeout=60)
    run.shot("one-copy-deleted")
    click(run.find(name="Expand alice", what="the account's expander"))

    def server_folder_row(name, scroll=False):
        # The account's server folders lie below its standard ones: scrolled to (so is its Archive,
        # the last of those, which the sync status line covers).
        if scroll or not any(item.name == name for item in rows(run)):
            x, y = harness.center(sidebar_row(run, "alice"))
            harness.move_to(x, y)
            harness.xdotool("click", "--repeat", "10", "--delay", "20", "5")
        return sidebar_row(run, name)
    for folder in ("Work", "Projects"):
        click(server_folder_row(folder))
        row(run, "Mail 1")
        run.shot(f"copies-in-{folder.lower()}")
        held = server_subjects(run, folder)
        shown = [item.name for item in message_rows(run)]
        if len(shown) != len(held) or not all(message_rows(run, subject) for subject in held):
            raise Failure(f"{folder} lists {shown} where the server holds {held}")
    def shows_what_the_server_holds(folder):
        held = server_subjects(run, folder)
        shown = [item.name for item in message_rows(run)]
        return len(shown) == len(held) and all(message_rows(run, subject) for subject in held)

    def next_sync():
        before = full_syncs(run)
        click(run.find("push button", "Get All Mail"))
        wait_for("the next sync", lambda: full_syncs(run) > before, timeout=90)

    # Archived in Work, Mail 1 leaves Work alone, and Undo puts that copy back:
    # in the list, and on the server once its move there has gone and come back.
    click(server_folder_row("Work"))
    click(row(run, "Mail 1"))
    choose_menu(run, "Message", "Archive")
    undone_at_once(run, "Mail 1", "copy-archive-undone")
    wait_for("Work's copy of Mail 1 back on the server",
             lambda: "Mail 1" in server_subjects(run, "Work") and "Mail 1" not in server_subjects(run, "Archive"),
             timeout=90)
    next_sync()
    wait_for("Work listing what the server holds after the undo", lambda: shows_what_the_server_holds("Work"),
             timeout=30)
    run.shot("copy-back-in-work")

    # Archived again and left alone, the copy reaches the server's Archive; its other copies stay.
    click(row(run, "Mail 1"))
    choose_menu(run, "Message", "Archive")
    row_gone(run, "Mail 1")
    wait_for("Work's copy of Mail 1 in the server's Archive",
             lambda: "Mail 1" in server_subjects(run, "Archive") and "Mail 1" not in server_subjects(run, "Work"),
             timeout=90)
    if "Mail 1" not in server_subjects(run, "INBOX") or "Mail 1" not in server_subjects(run, "Projects"):
        raise Failure("archiving Work's copy of Mail 1 took another copy too")
    click(sidebar_row(run, "All Inboxes"))
    row(run, "Mail 1")
    run.shot("copy-archived-from-work")
    # The account's Archive lists what the server's Archive holds, the copy from Work among it.
    next_sync()
    click(server_folder_row("Archive", scroll=True))
    # The list's title, above the list and right of the sidebar, names the view shown.
    wait_for("the account's Archive open", lambda: any(
        harness.extents(title)[0] > 240 and harness.extents(title)[1] < 50
        for title in find_all(harness.application(), "label", "Archive")), timeout=10)
    row(run, "Mail 1")
    wait_for("Archive listing what the server's Archive holds", lambda: shows_what_the_server_holds("Archive"),
             timeout=30)
    run.shot("archive-holds-the-copy")

    # The row's own Delete button in Projects takes the copy there: INBOX keeps its copy, Archive the one
    # from Work.
    click(server_folder_row("Projects", scroll=True))
    harness.move_to(*harness.center(row(run, "Mail 1")))
    click(wait_for("the row's Delete button", lambda: find(row(run, "Mail 1"), "push button", "Delete"), timeout=15))
    row_gone(run, "Mail 1")
    run.shot("copy-deleted-from-projects")
    wait_for("Projects' copy of Mail 1 in the server's Trash",
             lambda: "Mail 1" in server_subjects(run, "Trash") and "Mail 1" not in server_subjects(run, "Projects"),
             timeout=90)
    if "Mail 1" not in server_subjects(run, "INBOX") or "Mail 1" not in server_subjects(run, "Archive"):
        raise Failure("the row's delete of Projects' copy of Mail 1 took another copy too")

    def delete_from_row(subject):
        harness.move_to(*harness.center(row(run, subject)))
        click(wait_for("the row's Delete button", lambda: find(row(run, subject), "push button", "Delete"),
                       timeout=15))

    # Flags set on the server outside INBOX show after the next sync: Mail 3 in Archive starred there and
    # marked unread again.
    run.session.doveadm("flags", "add", "-u", "alice", "\\Flagged", "mailbox", "Archive", "header", "Subject", "Mail 3")
    run.session.doveadm("flags", "remove", "-u", "alice", "\\Seen", "mailbox", "Archive", "header", "Subject",
                        "Mail 3")
    next_sync()
    click(server_folder_row("Archive", scroll=True))
    wait_for("Mail 3 starred and unread in Archive, as on the server", lambda: find(row(run, "Mail 3"), "label", "Starred")
             and row(run, "Mail 3").name.startswith("Unread"), timeout=30)
    run.shot("server-flags-in-archive")

    # Two different messages under one Message-ID in Projects: a row each, and when the server loses one,
    # the row left is the other's own, whose Delete takes it.
    for number, subject in ((40, "Party on Friday"), (41, "Minutes of Monday")):
        run.session.deliver(plain_message(number, subject=subject).replace(
            f"<mail-{number}@example.org>".encode(), b"<one-id-two-messages@example.org>"), mailbox="Projects")
    next_sync()
    click(server_folder_row("Projects", scroll=True))
    row(run, "Party on Friday")
    row(run, "Minutes of Monday")
    run.shot("one-message-id-two-rows")
    run.session.doveadm("expunge", "-u", "alice", "mailbox", "Projects", "header", "Subject", "Party on Friday")
    next_sync()
    row_gone(run, "Party on Friday")
    row(run, "Minutes of Monday")
    run.shot("the-other-message-stays")
    delete_from_row("Minutes of Monday")
    row_gone(run, "Minutes of Monday")
    wait_for("the minutes in the server's Trash and out of Projects",
             lambda: "Minutes of Monday" in server_subjects(run, "Trash")
             and not server_subjects(run, "Projects"), timeout=90)

    # Work made again on the server, its UIDs handed out from 1 again to other mail, up to the UID the old
    # message had: the old row goes, the new mail shows, and a new row's Delete takes its own message.
    run.session.deliver(plain_message(50, subject="Before the rebuild"), mailbox="Work")
    next_sync()
    click(server_folder_row("Work", scroll=True))
    row(run, "Before the rebuild")
    old_uid = int(max(run.session.flags("Work")))
    run.session.doveadm("mailbox", "delete", "-u", "alice", "-r", "Work")
    run.session.doveadm("mailbox", "create", "-u", "alice", "Work")
    rebuilt = [f"Rebuilt {n}" for n in range(1, old_uid)] + ["After the rebuild"]
    for number, subject in enumerate(rebuilt, start=60):
        run.session.deliver(plain_message(number, subject=subject), mailbox="Work")
    if int(max(run.session.flags("Work"))) != old_uid:
        raise Failure(f"the rebuilt Work's last UID is not the old message's {old_uid}")
    next_sync()
    row_gone(run, "Before the rebuild")
    for subject in rebuilt:
        row(run, subject)
    run.shot("work-made-again")
    delete_from_row("After the rebuild")
    row_gone(run, "After the rebuild")
    wait_for("the new message in the server's Trash, the rest of Work kept",
             lambda: "After the rebuild" in server_subjects(run, "Trash")
             and server_subjects(run, "Work") == rebuilt[:-1], timeout=90)


def reading_pane_snooze_button(run, pane_left):
    """The reading pane's Snooze button: the list's rows have Snooze buttons of their own, left of the pane."""
    return wait_for("the toolbar's Snooze button", lambda: next(
        (button for button in find_all(harness.application(), "push button", "Snooze")
         if harness.extents(button)[0] >= pane_left), None), timeout=30)


@scenario
def snoozeFromReadingPane(run):
    """The reading pane's Snooze button opens the popover with its times still to come and the custom row;
    the picker comes and goes; a preset stores the wake-up time, closes the popover and hides the row; a time
    typed into the picker that has passed is refused with its reason; a custom time two minutes ahead, typed
    and not entered, hides the row, which comes back at that time on its own, unread."""
    with_account(run, [plain_message(n) for n in range(1, 3)])
    click(row(run, "Mail 1"))
    sender = run.find("push button", "View contact details for Anna Berg", what="the sender in the reading pane")
    # The list's rows have Snooze buttons of their own: the pane's lies right of the list.
    pane_left = harness.extents(sender)[0] - 100
    click(reading_pane_snooze_button(run, pane_left))
    # Tonight is offered until eight in the evening, and not once its time has come.
    opened = datetime.datetime.now()
    if opened.time() < datetime.time(19, 58):
        tonight = run.find("push button", contains="Snooze: Tonight, ", what="the Tonight row with its time")
        if not re.fullmatch(r"Snooze: Tonight, \d{1,2}:\d\d [AP]M", tonight.name):
            raise Failure(f"the Tonight row reads {tonight.name!r}")
    # Later Today is offered while its time is still today (until nine).
    titles = ("Later Today",) if opened.time() < datetime.time(20, 58) else ()
    for title in titles + ("Tomorrow Morning", "Next Week", "Next Month"):
        run.find("push button", contains=f"Snooze: {title}, ", what=f"the {title} row")
    # The rows follow the times they stand for: the first of next month can come before next Monday.
    now = datetime.datetime.now()
    monday = (now + datetime.timedelta(days=(7 - now.weekday()) % 7)).replace(hour=8, minute=0, second=0,
                                                                              microsecond=0)
    if monday <= now:
        monday += datetime.timedelta(days=7)
    first = (now.replace(day=28) + datetime.timedelta(days=4)).replace(day=1, hour=8, minute=0, second=0,
                                                                      microsecond=0)
    if opened.time() >= datetime.time(20, 0) and find(harness.application(), "push button", contains="Snooze: Tonight"):
        raise Failure("Tonight is offered after eight in the evening")
    if opened.time() >= datetime.time(21, 0) and find(harness.application(), "push button",
                                                      contains="Snooze: Later Today"):
        raise Failure("Later Today is offered when its time would be tomorrow")
    week_y = harness.extents(run.find("push button", contains="Snooze: Next Week, "))[1]
    month_y = harness.extents(run.find("push button", contains="Snooze: Next Month, "))[1]
    if (week_y < month_y) != (monday <= first):
        raise Failure(f"Next Week (at {monday}) and Next Month (at {first}) are listed out of time order")
    run.shot("snooze-popover")

    click(run.find("push button", "Pick a custom date"))
    run.find("push button", "Cancel", what="the picker's Cancel")
    run.shot("snooze-popover-picker")
    keys("Escape")
    run.find("push button", "Pick a custom date", what="the custom row back after Escape", timeout=10)

    click(run.find("push button", contains="Snooze: Tomorrow Morning, "))
    run.gone("push button", "Pick a custom date", timeout=10)
    message_id = program_sql(run, "SELECT id FROM messages WHERE subject = 'Mail 1'")[0][0]
    stored = wait_for("the wake-up time stored", lambda: program_sql(
        run, f"SELECT snoozedUntil FROM messages WHERE id = '{message_id}' AND snoozedUntil IS NOT NULL"),
        timeout=30, interval=1.0)
    tomorrow = (datetime.date.today() + datetime.timedelta(days=1)).isoformat()
    if not stored[0][0].startswith(tomorrow):
        raise Failure(f"Tomorrow Morning stored {stored}")
    row_gone(run, "Mail 1", timeout=10)
    run.shot("snoozed")

    # A snooze a short way ahead, at the picker's custom time: the row leaves the list at once and comes back
    # at its time on its own, unread and without its "Snoozed until" line.
    click(row(run, "Mail 2"))
    run.find("push button", "View contact details for Anna Berg", what="the sender of Mail 2 in the reading pane")
    click(reading_pane_snooze_button(run, pane_left))
    click(run.find("push button", "Pick a custom date", what="the custom row"))
    cancel = run.find("push button", "Cancel", what="the picker's Cancel")
    # Two minutes on with the seconds dropped: between one and two minutes ahead. The picker starts on
    # tomorrow: the day first, in the month's grid (a day of the month before lies above it, one of the
    # month after below it).
    wake = datetime.datetime.now().replace(second=0, microsecond=0) + datetime.timedelta(minutes=2)
    shown = datetime.date.today() + datetime.timedelta(days=1)
    if (wake.year, wake.month) < (shown.year, shown.month):
        # On a month's last day the picker opens on the next month, whose grid need not hold this
        # day at all: the picker goes back a month first.
        click(run.find("push button", "Previous Month", what="the picker's Previous Month"))
        run.find("label", wake.strftime("%B %Y"), what="the month of the wake-up in the picker")
    # The day is looked for in the picker only: early in a month its number is also a count in the sidebar.
    picker = cancel
    while picker is not None and not find(picker, "push button", "Previous Month"):
        picker = picker.parent
    if picker is None:
        raise Failure("no part of the window holds both the picker's Cancel and its Previous Month")
    days = sorted(find_all(picker, "label", str(wake.day)), key=lambda cell: harness.extents(cell)[1])
    if not days:
        raise Failure(f"no day {wake.day} in the picker's grid")
    click(days[-1] if wake.day >= 15 else days[0])

    def type_time(moment):
        """The hour and the minute typed into their boxes, and left there (no Tab, no Return)."""
        for box, value in (("Hour", moment.hour), ("Minute", moment.minute)):
            click(run.find("spin button", box, what=f"the picker's {box} box"))
            keys("ctrl+a")
            type_text(str(value))

    def picker_snooze():
        return wait_for("the picker's Snooze button", lambda: next(
            (button for button in find_all(harness.application(), "push button", "Snooze")
             if abs(harness.extents(button)[1] - harness.extents(cancel)[1]) < 10), None), timeout=10)
    # A time of that day that has passed is refused with its reason, and the popover stays for another.
    passed = wake - datetime.timedelta(minutes=12)
    if passed.date() == wake.date():
        type_time(passed)
        click(picker_snooze())
        run.find("label", contains="has passed. Pick a later time.", what="the reason the passed time is refused")
        run.shot("snooze-custom-passed")
        if program_sql(run, "SELECT id FROM messages WHERE subject = 'Mail 2' AND snoozedUntil IS NOT NULL"):
            raise Failure("a time that had passed was stored as Mail 2's wake-up")
    type_time(wake)
    run.shot("snooze-custom-time")
    click(picker_snooze())
    row_gone(run, "Mail 2", timeout=10)
    run.shot("snoozed-custom-hidden")
    back = row(run, "Mail 2", timeout=180)
    if datetime.datetime.now() < wake:
        raise Failure(f"Mail 2 came back before {wake:%H:%M}")
    if not back.name.startswith("Unread"):
        raise Failure(f"the woken row is not unread: {back.name!r}")
    run.gone("label", contains="Snoozed until", timeout=10)
    run.shot("snooze-woken")


def unread_in(run, name):
    """The unread count a sidebar row names (0 when it names none)."""
    match = re.search(r", (\d+) unread$", sidebar_row(run, name).name or "")
    return int(match.group(1)) if match else 0


def rest_token(run):
    """The running program's REST API token, from the keyring as a script on the machine reads it."""
    return subprocess.run(["secret-tool", "lookup", "service", "com.orvane.keychain", "account",
                           "com.orvane.keychain.integration.api_bearer_token"], capture_output=True, check=True,
                          env=run.session.base_environment(), timeout=30).stdout.decode().strip()


@scenario
def markReadAndStar(run):
    """The row's read button and Toggle Star reach the server as flags; a script's read mark and star over the
    REST API show in the open list and the counts at once, and reach the server."""
    with_account(run, [plain_message(n) for n in range(1, 4)],
                 prepare=lambda: write_settings(run, {"restAPIEnabled": True}))
    first = row(run, "Mail 1")
    if not first.name.startswith("Unread"):
        raise Failure(f"a new message's row is not unread: {first.name!r}")
    button = find(first, "push button", "Mark as Read")
    harness.move_to(*harness.center(button))
    # The row's buttons take clicks once the row is hovered: its tooltip says so.
    wait_for("the button's tooltip", lambda: find(harness.application(), "tool tip"), timeout=10)
    # A click that lands while the list rebuilds its rows (bodies arriving
    # refresh it) can be lost; the button is clicked again while the row
    # stays unread. Before clicking again the pointer leaves the button and
    # comes back, as a hand does: a pointer that never moves is never
    # hovered again, so a row laid out anew under it can keep showing what
    # it showed for the pointer's old place (the Archive button's tooltip,
    # over the read button, in one loaded run).
    clicks = []

    def read_after_click():
        current = row(run, "Mail 1")
        if not current.name.startswith("Unread"):
            return True
        dot = find(current, "push button", "Mark as Read")
        if clicks:
            x, y, width, _ = harness.extents(current)
            harness.move_to(x + width // 2, y + 2)
        clicks.append(True)
        click(dot)
        try:
            return wait_for("the click to take", lambda: not row(run, "Mail 1").name.startswith("Unread"), timeout=5)
        except Failure:
            return False
    wait_for("the row read", read_after_click, timeout=30)
    wait_for("\\Seen on the server", lambda: "\\Seen" in server_flags(run, "Mail 1"), timeout=60)
    run.shot("read")

    click(row(run, "Mail 1"))
    choose_menu(run, "Message", "Toggle Star")
    wait_for("the row starred", lambda: find(row(run, "Mail 1"), "label", "Starred"), timeout=30)
    wait_for("\\Flagged on the server", lambda: "\\Flagged" in server_flags(run, "Mail 1"), timeout=60)
    run.shot("starred")

    # A star from the row's menu offers its undo: Edit › Undo takes back that
    # star, not the one before it.
    def from_row_menu(item, starred):
        click(row(run, "Mail 2"), button=3)
        click(wait_for(f"the row menu's {item}", lambda: menu_item(name=item)))
        wait_for(f"the row's {item} from its menu",
                 lambda: bool(find(row(run, "Mail 2"), "label", "Starred")) == starred, timeout=30)
    # Edit › Undo is enabled only while the undo is offered (8 s, as long as
    # the toast shows its Undo button): on a loaded machine a walk of the
    # window takes seconds, so from the star on nothing is walked: the Edit
    # menu, found before, is clicked where it is, its Undo looked for among
    # the popups and clicked only while it is enabled, and no screenshot is
    # taken. An offer that ran out even so is given again: the star is taken
    # back from the row's menu and given once more.
    edit = run.find("menu bar", "Edit", what="the Edit menu")
    # While offered, Undo names what it takes back.
    offered_names = []

    def undo_while_offered():
        harness.click_at(*harness.center(edit))
        try:
            undo = wait_for("Edit › Undo", lambda: menu_item(contains="Undo"), timeout=5)
            if not undo.getState().contains(harness.pyatspi.STATE_ENABLED):
                raise Failure("Edit › Undo is disabled")
            offered_names.append(undo.name)
            harness.click_at(*harness.center(undo))
            wait_for("Edit › Undo to close its menu", lambda: not menu_item(contains="Undo"), timeout=5)
            return True
        except Failure:
            keys("Escape")
            return False
    for attempt in range(3):
        from_row_menu("Star", True)
        if undo_while_offered():
            break
        log(f"the star's undo offer ran out before Edit › Undo was clicked (attempt {attempt + 1})")
        from_row_menu("Unstar", False)
    else:
        raise Failure("Edit › Undo was never enabled while the star's undo was offered")
    if offered_names[-1] != "Undo Star":
        raise Failure(f"Edit › Undo while the star's undo was offered reads {offered_names[-1]!r}")
    wait_for("the row's star undone", lambda: not find(row(run, "Mail 2"), "label", "Starred"), timeout=30)
    if not find(row(run, "Mail 1"), "label", "Starred"):
        raise Failure("Edit › Undo took back the earlier star as well")
    run.shot("row-star-undone")

    # A script on the same machine marks Mail 3 read and stars it through the
    # running program's REST API: the open list shows both on its row and the
    # account's unread count in the sidebar drops, with no switch of folder,
    # and the server has the flags.
    token = rest_token(run)
    third = [m for m in rest_call(run, token, "GET", "/api/messages") if m.get("subject") == "Mail 3"]
    if not third:
        raise Failure("GET /api/messages does not list Mail 3")
    if not row(run, "Mail 3").name.startswith("Unread"):
        raise Failure(f"Mail 3 is not unread before the script's mark: {row(run, 'Mail 3').name!r}")
    unread = wait_for("the account's unread count", lambda: unread_in(run, "alice") or None, timeout=30)
    answered = rest_call(run, token, "PUT", f"/api/messages/{third[0]['id']}/read")
    if answered != {"success": True, "message": "Marked as read"}:
        raise Failure(f"PUT /api/messages/:id/read answered {answered}")
    wait_for("Mail 3 read in the open list", lambda: not row(run, "Mail 3").name.startswith("Unread"), timeout=30)
    wait_for("the account's count one less", lambda: unread_in(run, "alice") == unread - 1, timeout=30)
    answered = rest_call(run, token, "PUT", f"/api/messages/{third[0]['id']}/star")
    if answered != {"success": True, "message": "Starred"}:
        raise Failure(f"PUT /api/messages/:id/star answered {answered}")
    wait_for("Mail 3 starred in the open list", lambda: find(row(run, "Mail 3"), "label", "Starred"), timeout=30)
    run.shot("marked-over-rest")
    wait_for("the script's \\Seen and \\Flagged on the server",
             lambda: "\\Seen" in server_flags(run, "Mail 3") and "\\Flagged" in server_flags(run, "Mail 3"),
             timeout=60)


@scenario
def readingPaneToolbar(run):
    """The reading pane's toolbar row: every button of the default arrangement; Star reaches the server and
    turns into Unstar; More Actions lists its entries; the light/dark switch swaps the look and stores
    nothing; Add to Calendar offers the system calendar; the row's Archive takes the message to the server's
    Archive."""
    def no_calendar_application():
        # A desktop where no application opens text/calendar (this machine's
        # text editor takes it as plain text otherwise).
        config = run.session.base_environment()["XDG_CONFIG_HOME"]
        os.makedirs(config, exist_ok=True)
        with open(os.path.join(config, "mimeapps.list"), "a") as out:
            out.write("[Removed Associations]\ntext/calendar=vim.desktop;\n")
        found = subprocess.run(["gio", "mime", "text/calendar"], capture_output=True, text=True, timeout=30,
                               env=run.session.base_environment()).stdout
        if not found.startswith("No default application"):
            raise Failure(f"an application still opens text/calendar: {found!r}")
    with_account(run, [plain_message(n) for n in range(1, 4)], prepare=no_calendar_application)
    click(row(run, "Mail 2"))
    sender = run.find("push button", "View contact details for Anna Berg", what="the sender in the reading pane")
    # Away from the list: its hovered row shows buttons of the same names.
    harness.move_to(*harness.center(sender))
    for name in ("Reply", "Reply All", "Forward", "Star", "Pin", "Snooze", "Read/Unread", "Done", "Set Aside",
                 "Add to Calendar", "Comments", "Archive", "Spam", "Delete", "Save PDF", "Print",
                 "Toggle dark and light mode", "More Actions"):
        run.find("push button", name, what=f"the toolbar's {name} button")
    run.shot("toolbar")

    click(run.find("push button", "Star", what="the toolbar's Star"))
    run.find("push button", "Unstar", what="the toolbar's Unstar")
    wait_for("\\Flagged on the server", lambda: "\\Flagged" in server_flags(run, "Mail 2"), timeout=60)
    run.shot("starred")

    click(run.find("push button", "More Actions", what="the More Actions menu"))
    for entry in ("Customize Toolbar...", "Save as PDF...", "Export as EML...", "View Raw Source", "Save As...",
                  "Move to Junk", "Move to Archive", "Create Rule from Message", "Read Aloud"):
        run.find("menu item", entry, what=f"More Actions › {entry}")
    run.shot("more-actions")
    keys("Escape")
    run.gone("menu item", "Export as EML...")

    settings = os.path.join(run.session.home, "orvane", "config", "orvane", "com.orvane.app.json")
    before = open(settings).read() if os.path.exists(settings) else None
    switch = run.find("push button", "Toggle dark and light mode", what="the light/dark switch")
    # The row's own bar, right of its last control, shows the pane's panel colour.
    mx, my, mw, mh = harness.extents(run.find("push button", "More Actions"))
    bar = (mx + mw + 40, my + 2, 200, mh - 4)
    if harness.ink(run.shot("light"), bar) > 0.1:
        raise Failure("the reading pane's bar is not light to begin with")
    click(switch)
    wait_for("the pane's own panels dark", lambda: harness.ink(run.shot("dark"), bar) > 0.9, timeout=15, interval=1.0)
    click(switch)
    wait_for("the pane's panels light again", lambda: harness.ink(run.shot("light-again"), bar) < 0.1, timeout=15,
             interval=1.0)
    after = open(settings).read() if os.path.exists(settings) else None
    if before != after:
        raise Failure("the light/dark switch changed the settings file")

    # Add to Calendar: the desktop's calendar store answers, so the system
    # calendar is offered though no application here opens text/calendar.
    click(run.find("push button", "Add to Calendar", what="the toolbar's Add to Calendar"))

    def sheet_or_question():
        app = harness.application()
        return app is not None and (find(app, "push button", "Don't Allow") or find(app, "combo box", "Add to:"))
    if wait_for("the event sheet or the calendar question", sheet_or_question, timeout=60).name == "Don't Allow":
        click(run.find("push button", "Don't Allow"))
    click(run.find("combo box", "Add to:", what="the sheet's Add to: menu"))
    run.find(name="Google Calendar", what="Google Calendar under Add to:")
    run.find(name="System Calendar", what="the system calendar under Add to:")
    run.shot("add-to-calendar-apps")
    keys("Escape")
    run.gone(name="Google Calendar")
    click(run.find("push button", "Cancel", what="the sheet's Cancel"))
    run.gone("combo box", "Add to:")

    click(run.find("push button", "Archive", what="the toolbar's Archive"))
    row_gone(run, "Mail 2")
    wait_for("Mail 2 in the server's Archive", lambda: "Mail 2" in server_subjects(run, "Archive"), timeout=90)
    run.shot("archived")


def fill_compose(run, to=None, subject=None, body=None):
    window = compose_window(run)
    if to is not None:
        click(run.find("text", "To recipients", what="the To field"))
        type_text(to)
        keys("Return")
    if subject is not None:
        field = run.find("text", "Subject")
        click(field)
        keys("ctrl+a")
        type_text(subject)
    if body is not None:
        editor = run.find("text", "Message body", what="the body editor")
        click(editor)
        keys("ctrl+Home")  # above a quoted reply
        type_text(body)
    return window


@scenario
def composeAndSend(run):
    """New Message, filled in, a sentence dictated after the typed text (spoken into the run's own
    PulseAudio), and sent: it arrives at aiosmtpd as written; so do a script's message sent through
    the REST API and its reply from triage, and the script's draft shows in All Drafts."""

    def prepare():
        run.session.start_pulseaudio()
        pgp_keyring(run, "Bob <bob@example.org>")
        # The scripts below talk to the REST API, which is off until switched on.
        write_settings(run, {"restAPIEnabled": True})
    with_account(run, [plain_message(1)], prepare=prepare)
    row(run, "Mail 1")
    signature = "Alice, sent from Orvane"
    save_plain_signature(run, signature)
    # Selected, for the main window's keys once the compose window has gone.
    click(row(run, "Mail 1"))
    click(run.find("push button", "New Message"))
    compose_window(run)
    run.shot("compose-open")
    open_mail_merge(run)
    typed = "Shall we meet at noon?"
    fill_compose(run, to="bob@example.org", subject="Lunch on Friday", body=typed)
    run.shot("compose-filled")
    editor = run.find("text", "Message body", what="the body editor")
    click(run.find("push button", "Voice Compose"))
    run.find("push button", "Stop Voice Dictation", what="dictation running")
    run.session.speak_into_microphone("hello world this is a test of dictation")
    # The pause after the sentence ends the utterance, and with it the engine's session.
    wait_for("the end of the utterance", lambda: "Stopped listening" in run.program.output(), timeout=120)
    dictated = harness.text_of(editor).strip()
    if not dictated.startswith(typed + " ") or len(dictated.split()) < len(typed.split()) + 2:
        raise Failure(f"the body does not go on with the dictated words: {dictated!r}")
    run.shot("compose-dictated")
    click(run.find("push button", "Stop Voice Dictation"))
    run.find("push button", "Voice Compose", what="dictation ended")
    click(run.find("push button", "Send"))
    sent = spooled(run)[0]
    run.shot("sent")
    # The main window has the keys again once the compose window closed, with no click on it first.
    run.gone("push button", "Voice Compose")
    if find(row(run, "Mail 1"), "label", "Starred"):
        raise Failure("Mail 1 was starred before its key was pressed")
    keys("ctrl+shift+l")
    wait_for("Mail 1 starred by Toggle Star's key", lambda: find(row(run, "Mail 1"), "label", "Starred"), timeout=30)
    run.shot("starred-by-key-after-send")
    checks = {
        "From": "alice" in str(sent["From"]),
        "To": str(sent["To"]) == "bob@example.org",
        "Subject": str(sent["Subject"]) == "Lunch on Friday",
        "Message-ID": bool(sent["Message-ID"]),
        "Date": bool(sent["Date"]),
        "body": dictated in (sent.get_body(("plain",)) or sent).get_content(),
        "signature": signature in (sent.get_body(("plain",)) or sent).get_content(),
    }
    wrong = [name for name, ok in checks.items() if not ok]
    if wrong:
        raise Failure(f"the sent message is wrong in {wrong}:\n{sent}\n(dictated: {dictated!r})")
    envelope = json.load(open(os.path.join(run.session.smtp.info["messagesDir"], "1.json")))
    if envelope["recipients"] != ["bob@example.org"]:
        raise Failure(f"envelope recipients {envelope['recipients']}")
    send_through_the_agent(run)
    send_template_in_dark(run, signature)
    send_encrypted(run)


def choose_pgp(run):
    click(run.find("combo box", "Encryption: None", what="the bottom bar's encryption menu"))
    click(run.find(name="PGP / GPG", what="PGP / GPG in the encryption menu"))
    run.find("combo box", "Encryption: PGP / GPG", what="PGP / GPG chosen")


def send_encrypted(run):
    """PGP / GPG under Encryption: to bob, whose key the keyring holds, the message leaves as RFC 3156
    multipart/encrypted and decrypts to the typed text; to carol, who has no key, the compose window names
    her address and nothing leaves."""
    click(run.find("push button", "New Message"))
    typed = "The safe code is 4711."
    fill_compose(run, to="bob@example.org", subject="Sealed note", body=typed)
    choose_pgp(run)
    run.shot("compose-pgp")
    click(run.find("push button", "Send"))
    click(run.find("push button", "Send Now", what="the undo overlay's Send Now"))
    wait_for("the encrypted message at aiosmtpd", lambda: "Sealed note" in spooled_subjects(run), timeout=90)
    sent = next(m for m in spooled(run) if str(m["Subject"]) == "Sealed note")
    parts = list(sent.iter_parts()) if sent.is_multipart() else []
    checks = {
        "multipart/encrypted": sent.get_content_type() == "multipart/encrypted",
        "protocol": sent.get_param("protocol") == "application/pgp-encrypted",
        "control part": len(parts) == 2 and parts[0].get_content_type() == "application/pgp-encrypted",
        "encrypted part": len(parts) == 2 and parts[1].get_content_type() == "application/octet-stream",
        "no text in clear": typed not in sent.as_string(),
    }
    wrong = [name for name, ok in checks.items() if not ok]
    if wrong:
        raise Failure(f"the encrypted message is wrong in {wrong}:\n{sent}")
    inner = gpg(run, "--decrypt", data=parts[1].get_payload(decode=True)).decode()
    if typed not in inner:
        raise Failure(f"the message decrypts to {inner!r}")
    run.shot("pgp-sent")

    click(run.find("push button", "New Message"))
    fill_compose(run, to="carol@example.org", subject="No key for Carol", body="For Carol only.")
    choose_pgp(run)
    click(run.find("push button", "Send"))
    run.find("label", "No PGP public key for carol@example.org. Import the recipient's key or choose \"None\" "
             "under Encryption.", what="the missing key named in the compose window")
    run.find("push button", "Send", what="the compose window, still open")
    run.shot("compose-pgp-missing-key")
    if "No key for Carol" in spooled_subjects(run):
        raise Failure("the message without a recipient key was sent")


def save_template(run, name, subject, body):
    """Settings › Composing's template library: a new template typed and saved."""
    keys("ctrl+comma")
    click(run.find("push button", "Advanced", what="the Advanced segment", timeout=60))
    click(run.find("page tab", "Composing", what="the Composing tab"))
    harness.move_to(*harness.center(run.find("check box", "Spell Check")))
    # Scrolled to the end, where the library is.
    harness.xdotool("click", "--repeat", "15", "--delay", "20", "5")
    run.find(name="Message Templates", what="the template library's section")
    click(run.find("push button", "New Template", what="the library's New Template"))
    for label, text in (("Name", name), ("Subject", subject), ("Body", body)):
        click(run.find("text", label, what=f"the template's {label} field"))
        type_text(text)
    run.shot("settings-template-typed")
    click(run.find("push button", "Save", what="the template editor's Save"))
    run.find(name=name, what="the saved template in the library")
    run.shot("settings-template-saved")
    harness.close_window("Settings")
    run.gone("page tab", "Composing")


def send_template_in_dark(run, signature):
    """A template inserted from the compose window's menu in the Dark theme goes out with its placeholders
    filled, in no colour of the theme, and with the account's signature in the HTML part as in the plain one."""
    save_template(run, "Follow-up", "For {{name}}", "Hi {{name}}, from {{sender}} <{{email}}> on {{date}}.")
    click(sidebar_row(run, "All Inboxes"))
    click(row(run, "Mail 1"))
    click(run.find("push button", "Toggle dark and light mode", what="the light/dark switch"))
    run.shot("dark")
    click(run.find("push button", "New Message"))
    fill_compose(run, to="bob@example.org")
    click(run.find("push button", "Template", what="the bottom bar's template menu"))
    click(run.find("menu item", "Follow-up", what="the saved template in the menu"))
    subject_field = run.find("text", "Subject")
    wait_for("the template's subject, filled", lambda: harness.text_of(subject_field).startswith("For bob"),
             timeout=10)
    shown = harness.text_of(run.find("text", "Message body", what="the body editor"))
    if "{{" in shown or "Hi bob" not in shown:
        raise Failure(f"the inserted template reads {shown!r}")
    run.shot("compose-template-dark")
    subject = harness.text_of(subject_field)
    click(run.find("push button", "Send"))
    click(run.find("push button", "Send Now", what="the undo overlay's Send Now"))
    wait_for("the template's message at aiosmtpd", lambda: subject in spooled_subjects(run), timeout=90)
    sent = next(m for m in spooled(run) if str(m["Subject"]) == subject)
    plain = sent.get_body(("plain",)).get_content()
    html = sent.get_body(("html",)).get_content()
    checks = {
        "placeholders filled": "{{" not in subject + plain + html,
        "plain text": "Hi bob" in plain and "<alice" in plain,
        "no theme colour": "color:" not in html.replace(" ", "").lower(),
        "signature in plain": signature in plain,
        "signature in HTML": signature in html,
    }
    wrong = [name for name, ok in checks.items() if not ok]
    if wrong:
        raise Failure(f"the template's message is wrong in {wrong}:\n{sent}")


def save_plain_signature(run, text):
    """Settings › Signatures (Advanced): the account's plain-text signature typed and saved."""
    keys("ctrl+comma")
    click(run.find("push button", "Advanced", what="the Advanced segment", timeout=60))
    click(run.find("page tab", "Signatures", what="the Signatures tab"))
    click(run.find("text", "Plain text signature", what="the plain signature editor"))
    type_text(text)
    click(run.find("push button", "Save Signature", what="the Save Signature button"))
    wait_for("the stored signature", lambda: text in json.dumps(stored_settings(run)), timeout=30)
    run.shot("settings-signature-saved")
    harness.close_window("Settings")
    run.gone("page tab", "Signatures")


def open_mail_merge(run):
    """The compose window's Mail Merge button opens the wizard at its first step; Cancel closes it."""
    click(run.find("push button", "Mail Merge", what="the Mail Merge button"))
    run.find("label", "Step 1: Template", what="the wizard's first step")
    run.find("label", contains="anywhere in subject or body", what="the step's placeholder help")
    run.shot("mail-merge-open")
    click(run.find("push button", "Cancel", what="the wizard's Cancel"))
    run.gone("label", "Step 1: Template")


def tool_call(run, name, arguments):
    """One tools/call of an AI assistant: the MCP SDK's stdio client, which starts the
    shipped bridge as the Integrations tab's snippet tells an assistant to; its result."""
    session = run.session
    if not session.bridge or not session.node_modules:
        raise Failure("no --bridge or --node-modules given")
    client = os.path.join(os.path.dirname(run.session.servers_dir), "clients", "mcp_sdk_agent.cjs")
    done = subprocess.run(["node", client, "--modules", session.node_modules, "--bridge", session.bridge,
                           "--call", name, json.dumps(arguments)],
                          capture_output=True, text=True, timeout=60, env=session.base_environment())
    steps = [json.loads(line) for line in done.stdout.splitlines() if line.strip()]
    calls = [step for step in steps if step.get("step") == "tools/call"]
    unplaced = [step for step in steps if step.get("step") in ("transport error", "failed")]
    if done.returncode != 0 or unplaced or len(calls) != 1 or "error" in calls[0]:
        raise Failure(f"the AI assistant's {name} got {done.stdout!r} {done.stderr!r}")
    return {"result": calls[0]["result"]}


def send_through_the_agent(run):
    """An AI agent asks the background agent's tool server to send; the desktop program's
    outbox delivers the message to aiosmtpd."""
    if not run.session.agent:
        raise Failure("no --agent program given")
    agent = run.session.start_program(name="agent", executable=run.session.agent)
    folder = data_folder(run)
    wait_for("the tool server's discovery files", lambda: os.path.exists(os.path.join(folder, "mcp-token")),
             timeout=60)
    listed = tool_call(run, "list_accounts", {})
    address = json.loads(listed["result"]["content"][0]["text"])[0]["email"]
    reply = tool_call(run, "send_email", {"from": address, "to": ["carol@example.org"],
                                                   "subject": "Asked by the agent", "body": "Sent through the tools."})
    text = reply.get("result", {}).get("content", [{}])[0].get("text")
    if text != "Email to carol@example.org queued; sent when Orvane runs":
        raise Failure(f"send_email answered {reply}")
    wait_for("the agent's message at aiosmtpd", lambda: "Asked by the agent" in spooled_subjects(run), timeout=90)
    run.shot("sent-for-the-agent")

    # What the agent stores while the window is open shows there within a
    # second or so of its commit, without a folder switch: its draft in the
    # open All Drafts and in the sidebar's count, and the mail its sync stores
    # in All Inboxes and All Mail.
    click(sidebar_row(run, "All Drafts"))
    drafts = sidebar_count(run, "All Drafts")
    tool_call(run, "create_draft", {"from": address, "to": ["dave@example.org"], "subject": "Drafted by the agent",
                                    "body": "Stored by the agent."})
    row(run, "Drafted by the agent", timeout=10)
    wait_for("All Drafts counting the agent's draft", lambda: sidebar_count(run, "All Drafts") == drafts + 1,
             timeout=10)
    run.shot("agent-draft-in-open-drafts")
    click(sidebar_row(run, "All Inboxes"))
    row(run, "Mail 1")
    inboxes, everything = sidebar_count(run, "All Inboxes"), sidebar_count(run, "All Mail")
    run.session.deliver(plain_message(2))
    row(run, "Mail 2", timeout=90)
    wait_for("All Inboxes and All Mail counting the new mail",
             lambda: (sidebar_count(run, "All Inboxes"), sidebar_count(run, "All Mail")) == (inboxes + 1, everything + 1),
             timeout=10)
    run.shot("agent-mail-in-open-inboxes")
    agent.stop()

    # A script on the same machine sends through the running program's REST
    # API with the token the program keeps in the keyring, and the outbox
    # delivers it like the window's mail.
    token = rest_token(run)
    accounts = rest_call(run, token, "GET", "/api/accounts")
    if [a["email"] for a in accounts] != ["alice@example.org"]:
        raise Failure(f"GET /api/accounts answered {accounts}")
    queued = rest_call(run, token, "POST", "/api/messages/send", {
        "accountID": accounts[0]["id"], "to": ["carol@example.org"], "subject": "From a script",
        "body": "Sent through the local API."})
    if queued != {"success": True, "message": "Message queued for sending"}:
        raise Failure(f"POST /api/messages/send answered {queued}")
    wait_for("the script's message at aiosmtpd",
             lambda: [m for m in spooled(run) if str(m["Subject"]) == "From a script"
                      and str(m["To"]) == "carol@example.org"], timeout=90)

    # The script answers Mail 1 from triage: the short reply goes to its
    # sender alone through the same outbox.
    listed = rest_call(run, token, "GET", "/api/messages")
    first = [m for m in listed if m.get("subject") == "Mail 1"]
    if not first:
        raise Failure(f"GET /api/messages answered {listed}")
    answered = rest_call(run, token, "POST", f"/api/messages/{first[0]['id']}/triage/action",
                         {"action": "reply", "replyBody": "Noted from triage."})
    if answered != {"success": True, "message": "Reply queued via triage"}:
        raise Failure(f"POST /api/messages/:id/triage/action answered {answered}")
    wait_for("the triage reply at aiosmtpd",
             lambda: [m for m in spooled(run) if str(m["Subject"]) == "Re: Mail 1"
                      and str(m["To"]) == "anna@example.org" and not m["Cc"]], timeout=90)
    run.shot("triage-reply-sent")

    # A draft the script writes is the user's to finish: All Drafts lists it.
    drafted = rest_call(run, token, "POST", "/api/drafts", {
        "accountID": accounts[0]["id"], "to": ["dave@example.org"], "subject": "Drafted by a script",
        "body": "To be finished in the window."})
    if drafted != {"success": True, "message": "Draft created"}:
        raise Failure(f"POST /api/drafts answered {drafted}")
    click(sidebar_row(run, "All Drafts"))
    row(run, "Drafted by a script")
    run.shot("script-draft-in-drafts")


def rest_call(run, token, method, path, body=None):
    """One request to the program's REST API on the port its discovery file names; the decoded JSON reply."""
    request = urllib.request.Request(f"http://127.0.0.1:{rest_api_port(run)}{path}", method=method,
                                     headers={"Authorization": f"Bearer {token}",
                                              "Content-Type": "application/json"},
                                     data=json.dumps(body).encode() if body is not None else None)
    with urllib.request.urlopen(request, timeout=30) as reply:
        return json.loads(reply.read())


@scenario
def smartComposeSuggestion(run):
    """The first compose window asks for the address book; once allowed, its entries are suggested
    as recipients and listed in the contacts panel, where a new contact goes into the address book
    with its phone number and is suggested in the next compose window. With a Claude key stored,
    the compose window offers the model's next sentence; Tab takes it into the body, and the key went
    only into Anthropic's header."""
    key = "sk-ant-acceptance-7c2e"

    def prepare():
        run.session.start_language_model(key)
        run.session.start_personal_data()
        run.session.seed_address_book("BEGIN:VCARD\nVERSION:3.0\nUID:carla-book\nN:Book;Carla;;;\n"
                                      "FN:Carla Book\nEMAIL:carla@example.net\nEND:VCARD")
    with_account(run, [plain_message(1)], prepare=prepare)
    llm = run.session.llm
    with open(os.path.join(llm.workdir, "replies.json"), "w") as out:
        json.dump([{"text": "\"I can book the usual table. Then we talk.\""}], out)
    row(run, "Mail 1")
    click(run.find("push button", "New Message"))
    run.find("push button", "Send", what="the compose window")
    answer_contacts_question(run, allow=True)
    wait_for("the answer stored", lambda: stored_settings(run).get("privacy.personalDataAccess.contacts")
             == "authorized", timeout=30)
    click(run.find("text", "To recipients", what="the To field"))
    type_text("carl")
    run.find(name="Carla Book, carla@example.net", contains=None, what="the address book's suggestion",
             timeout=60)
    run.shot("contacts-suggestion")
    keys("Escape")
    for _ in "carl":
        keys("BackSpace")
    fill_compose(run, to="bob@example.org", subject="Lunch on Friday", body="Shall we meet at noon")
    offer = run.find("label", "I can book the usual table.", what="the suggested sentence", timeout=60)
    run.shot("suggestion")
    requests = [json.loads(line) for line in open(os.path.join(llm.workdir, "requests.jsonl"))]
    last = requests[-1]
    prompt = json.loads(last["body"])["messages"][0]["content"]
    if "Shall we meet at noon" not in prompt or "Lunch on Friday" not in prompt:
        raise Failure(f"the prompt lacks the draft or its subject:\n{prompt}")
    for request in requests:
        if request["headers"].get("x-api-key") != key:
            raise Failure(f"a request without the stored key: {request['headers']}")
        rest = dict(request, headers={k: v for k, v in request["headers"].items() if k != "x-api-key"})
        if key in json.dumps(rest):
            raise Failure("the key left its header")
    click(run.find("text", "Message body", what="the body editor"))
    keys("End")
    keys("Tab")
    wait_for("the offer taken", lambda: not harness.is_showing(offer), timeout=30)
    run.shot("accepted")

    # The writing assistant: its twelve actions, Make Shorter's answer in the preview, Insert.
    with open(os.path.join(llm.workdir, "replies.json"), "w") as out:
        json.dump([{"text": "Noon, usual table?"}], out)
    click(run.find("push button", "AI Assist", what="the toolbar's AI button"))
    run.find("label", "AI Writing Assistant", what="the assistant's title")
    for title in ("Improve Writing", "Fix Grammar & Spelling", "Continue Writing", "Direct Tone", "Translate...",
                  "Generate Subject Line"):
        run.find("push button", title, what=f"the action {title}")
    run.shot("ai-panel-actions")
    sent_before = len(open(os.path.join(llm.workdir, "requests.jsonl")).readlines())
    click(run.find("push button", "Make Shorter"))
    run.find("label", "Noon, usual table?", what="the preview", timeout=60)
    run.find("push button", "Replace All", what="Replace All")
    run.shot("ai-panel-result")
    requests = [json.loads(line) for line in open(os.path.join(llm.workdir, "requests.jsonl"))][sent_before:]
    shorter = json.loads(requests[-1]["body"])
    if not shorter["messages"][0]["content"].startswith("Make the following email text more concise.") \
            or shorter["temperature"] != 0.4:
        raise Failure(f"Make Shorter sent something else:\n{shorter}")
    click(run.find("push button", "Insert"))
    run.gone("label", "AI Writing Assistant")

    # Watch for Reply: its sheet, three days ahead on Return.
    click(run.find("push button", "Watch for Reply"))
    run.find("label", "Alert me if no reply arrives by:", what="the watch sheet")
    run.shot("watch-sheet")
    keys("Return")
    run.gone("label", "Alert me if no reply arrives by:")

    click(run.find("push button", "Send"))
    sent = spooled(run)[0]
    body = (sent.get_body(("plain",)) or sent).get_content()
    if "Shall we meet at noon I can book the usual table." not in body:
        raise Failure(f"the sent body lacks the accepted sentence:\n{body}")
    lines = [line.strip() for line in body.splitlines()]
    if "Noon, usual table?" not in lines or lines[lines.index("Noon, usual table?") - 1] != "":
        raise Failure(f"the sent body lacks the inserted answer after a blank line:\n{body!r}")
    if key in run.program.output():
        raise Failure("the key reached the program's log")

    # The contacts panel is the desktop's address book: the book's own entry is listed, and a contact
    # made in the panel reaches EDS with its phone number and is suggested in compose.
    harness.xdotool("windowraise", harness.window_id("Orvane"))
    click(sidebar_row(run, "Contacts"))
    click(run.find(name="Carla Book", contains=None, what="the address book's entry in the contacts list"))
    run.find("label", "carla@example.net", what="the entry's address in the detail")
    run.shot("contacts-book-entry")
    click(run.find("push button", "New Contact", what="the list's New Contact"))
    for field, value in (("Email *", "dora@vale.example"), ("Display Name", "Dora Vale"),
                         ("Phone", "+44 20 7946 0000")):
        click(run.find("text", field, what=f"the sheet's {field} field"))
        type_text(value)
    run.shot("contacts-new-sheet")
    click(run.find("push button", "Save", what="the sheet's Save"))
    run.gone("text", "Display Name")
    card = "ok, found = book.get_contacts_sync('(is \"email\" \"dora@vale.example\")', None)\n" \
           "print(''.join(c.to_string(getattr(EBookContacts.VCardFormat, '30')) for c in found))\n"
    book = "book = EBook.BookClient.connect_sync(registry.ref_default_address_book(), 0xFFFFFFFF, None)\n"
    wait_for("the new contact in the desktop's address book with its phone", lambda: all(
        part in run.session.eds_python(book + card) for part in ("FN:Dora Vale", ":+44 20 7946 0000")), timeout=30)
    click(run.find(name="Dora Vale", contains=None, what="the new contact in the list"))
    run.find("label", "+44 20 7946 0000", what="the new contact's phone in the detail")
    run.shot("contacts-new-detail")
    click(sidebar_row(run, "All Inboxes"))
    click(run.find("push button", "New Message"))
    compose_window(run)
    click(run.find("text", "To recipients", what="the To field"))
    type_text("dora")
    run.find(name="Dora Vale, dora@vale.example", contains=None, what="the new contact suggested", timeout=60)
    run.shot("contacts-new-suggested")


def sidebar_count(run, name):
    """The count a sidebar row shows ("All Inboxes, 3 messages"); 0 without one."""
    found = re.search(r", (\d+) messages?$", sidebar_row(run, name).name or "")
    return int(found.group(1)) if found else 0


def sidebar_row(run, name):
    """A sidebar row by its name, which may go on with a count ("Sent", "Sent, 1 unread"). A sidebar taller than
    the window may have scrolled to keep the chosen folder in view: the wheel turns it, as a user would, one way
    until the rows on screen stay the same (an end reached), then the other way. Each look at the tree can take
    seconds on a busy machine, so no fixed number of turns is spent in one direction."""
    state = {"button": "4", "last": None, "unchanged": 0}

    def look():
        listed = rows(run)
        for item in listed:
            if item.name == name or (item.name or "").startswith(name + ", "):
                return item
        shown = [item.name for item in listed]
        if shown == state["last"]:
            state["unchanged"] += 1
            if state["unchanged"] >= 2:
                state["button"] = "5" if state["button"] == "4" else "4"
                state["unchanged"] = 0
        else:
            state["unchanged"] = 0
        state["last"] = shown
        window_left = min((harness.extents(item)[0] for item in listed), default=None)
        beside = [item for item in listed if window_left is not None and harness.extents(item)[0] < window_left + 40]
        if beside:
            # The middle one: an end row may lie half under the window's edge.
            harness.move_to(*harness.center(beside[len(beside) // 2]))
            harness.xdotool("click", "--repeat", "3", "--delay", "20", state["button"])
        return None
    return wait_for(f"the sidebar's {name!r}", look, timeout=30)


def send_from_compose(run, to, subject, body, now=True):
    """New Message, filled in and sent; with `now`, Send Now in the undo overlay."""
    click(run.find("push button", "New Message"))
    fill_compose(run, to=to, subject=subject, body=body)
    click(run.find("push button", "Send"))
    if now:
        click(run.find("push button", "Send Now", what="the undo overlay's Send Now"))
    run.gone("push button", "Send Now")


def full_syncs(run):
    """How many syncs of every account the program has finished (the footer says "Up to date" while push runs,
    so its age cannot tell one sync from the next)."""
    return run.program.output().count("Full sync completed")


def spooled_subjects(run):
    directory = run.session.smtp.info["messagesDir"]
    found = []
    for path in sorted(glob.glob(os.path.join(directory, "*.eml"))):
        with open(path, "rb") as f:
            found.append(str(email.message_from_bytes(f.read(), policy=email.policy.default)["Subject"]))
    return found


@scenario
def sentCopyInSent(run):
    """A sent message shows in All Sent and the account's Sent, and the server's Sent holds it once."""
    with_account(run, [plain_message(1)])
    row(run, "Mail 1")
    send_from_compose(run, "bob@example.org", "Minutes of Monday", "The minutes are below.")
    wait_for("the message at aiosmtpd", lambda: "Minutes of Monday" in spooled_subjects(run), timeout=90)
    click(sidebar_row(run, "All Sent"))
    row(run, "Minutes of Monday")
    run.shot("all-sent")
    wait_for("the server's Sent holding the copy",
             lambda: "Minutes of Monday" in server_subjects(run, "Sent"), timeout=90)
    # The account's own Sent, after a sync that has seen the server's copy.
    click(run.find(name="Expand alice", what="the account's expander"))
    click(sidebar_row(run, "Sent"))
    row(run, "Minutes of Monday")
    before = full_syncs(run)
    click(run.find("push button", "Get All Mail"))
    wait_for("the next sync", lambda: full_syncs(run) > before, timeout=90)
    run.shot("account-sent")
    if len(message_rows(run, "Minutes of Monday")) != 1:
        raise Failure(f"after the sync the Sent list shows {len(message_rows(run, 'Minutes of Monday'))} rows")
    copies = server_subjects(run, "Sent").count("Minutes of Monday")
    if copies != 1:
        raise Failure(f"the server's Sent holds {copies} copies")


@scenario
def outboxRetryAndDelete(run):
    """Refused sends wait in the Outbox and the window says so: Retry sends one once, Delete takes the other
    away, and its notice with it. The Outbox view lets go of the inbox message the reading pane showed. A send turned away for now waits,
    saying when it tries again, and goes out once."""
    with_account(run, [plain_message(1)])
    click(row(run, "Mail 1"))
    run.find("push button", "View contact details for Anna Berg", what="the message in the reading pane")
    refused = os.path.join(run.session.smtp.workdir, "refused-recipients")
    with open(refused, "w") as f:
        f.write("carol@example.org\ndave@example.org\n")
    send_from_compose(run, "carol@example.org", "For Carol", "Retried.")
    notice = run.find(contains="Could not send \u201cFor Carol\u201d", what="the window's word of the failed send",
                      timeout=120)
    run.shot("send-failed-notice")
    click(wait_for("the notice's Dismiss", lambda: find(notice, "push button", "Dismiss"), timeout=10))
    run.gone(contains="Could not send \u201cFor Carol\u201d")
    send_from_compose(run, "dave@example.org", "For Dave", "Deleted.")
    click(sidebar_row(run, "Outbox"))
    run.find(name="No Message Selected", what="the empty reading pane beside the Outbox")
    run.gone("push button", "View contact details for Anna Berg", timeout=10)
    # The list is rebuilt as the queue changes, so an item is looked up
    # afresh on each try rather than held from before the change.
    def retry_of(subject):
        item = find(harness.application(), "list item", contains=subject)
        return item and find(item, "push button", "Retry")
    # Both must have been refused (Retry shows only on a failed message)
    # before the server takes them again: a message still in its undo
    # countdown or queue would otherwise just be sent.
    wait_for("Carol's message failed in the Outbox", lambda: retry_of("For Carol"), timeout=120)
    wait_for("Dave's message failed in the Outbox", lambda: retry_of("For Dave"), timeout=120)
    run.shot("outbox-failed")
    if spooled_subjects(run):
        raise Failure(f"a refused message reached the server: {spooled_subjects(run)}")

    os.remove(refused)
    click(wait_for("Carol's Retry", lambda: retry_of("For Carol"), timeout=60))
    wait_for("Carol's message at aiosmtpd", lambda: "For Carol" in spooled_subjects(run), timeout=90)
    run.gone("list item", contains="For Carol", timeout=60)
    run.shot("retried")

    def daves_delete():
        item = find(harness.application(), "list item", contains="For Dave")
        return item and find(item, "push button", "Delete")
    click(wait_for("Dave's Delete", daves_delete, timeout=30))
    run.gone("list item", contains="For Dave", timeout=60)
    # The word that his message waits as failed goes with it.
    run.gone(contains="Could not send \u201cFor Dave\u201d", timeout=30)
    run.shot("deleted")
    if spooled_subjects(run) != ["For Carol"]:
        raise Failure(f"aiosmtpd received {spooled_subjects(run)}, not Carol's message once")

    # A recipient the server turns away for now, as greylisting does: the
    # message waits in the Outbox saying when it tries again, and goes out
    # once when the server takes it.
    deferred = os.path.join(run.session.smtp.workdir, "deferred-recipients")
    with open(deferred, "w") as f:
        f.write("erin@example.org\n")
    # New Message sits in the message list's toolbar, which the Outbox replaces.
    click(sidebar_row(run, "All Inboxes"))
    send_from_compose(run, "erin@example.org", "For Erin", "Greylisted.")
    click(sidebar_row(run, "Outbox"))
    def waiting_erin():
        item = find(harness.application(), "list item", contains="For Erin")
        return item if item and "Will retry at " in (item.name or "") else None
    waiting = wait_for("Erin's message waiting to retry", waiting_erin, timeout=120)
    run.shot("waiting-to-retry")
    if "For Erin" in spooled_subjects(run):
        raise Failure("a deferred message reached the server")
    if "Failed" in (waiting.name or ""):
        raise Failure(f"the deferred message failed: {waiting.name}")
    os.remove(deferred)
    wait_for("Erin's message at aiosmtpd", lambda: "For Erin" in spooled_subjects(run), timeout=180)
    run.gone("list item", contains="For Erin", timeout=60)
    run.shot("deferred-sent")
    if spooled_subjects(run).count("For Erin") != 1:
        raise Failure(f"aiosmtpd received {spooled_subjects(run)}, not Erin's message once")


@scenario
def serversBackWithoutAClick(run):
    """Both servers stop and start again: a star given and a message sent while they were away reach them once
    they are back, with no click, as the account connects again by itself, within seconds of their return."""
    with_account(run, [plain_message(1), plain_message(2)])
    click(row(run, "Mail 1"))
    run.session.imap.go_down()
    run.session.smtp.go_down()
    # The account has found its server gone and waits before its next connect.
    run.wait_output("Next connect of", timeout=120)
    choose_menu(run, "Message", "Toggle Star")
    wait_for("the row starred", lambda: find(row(run, "Mail 1"), "label", "Starred"), timeout=30)
    send_from_compose(run, "bob@example.org", "Sent in an outage", "Waited for the server.")
    # The star waits for the server, its tries over, before the servers come back: what sends it then is the
    # account's own reconnect, not a try still under way.
    run.wait_output("flag:starred=true: the server could not be reached", timeout=120)
    click(sidebar_row(run, "Outbox"))
    run.find("list item", contains="Sent in an outage", what="the message waiting in the Outbox", timeout=60)
    run.shot("outage")
    if "\\Flagged" in server_flags(run, "Mail 1") or spooled_subjects(run):
        raise Failure("a change or a send reached a server that was down")

    # Away long enough for the account's waits to have grown to a minute: once back, the server is in use at
    # the account's next look (every five seconds), not at the end of that wait.
    run.wait_output("(3 failed in a row)", timeout=240)
    run.session.imap.come_back()
    run.session.smtp.come_back()
    run.wait_output("takes connections again", timeout=45)
    wait_for("\\Flagged on the server", lambda: "\\Flagged" in server_flags(run, "Mail 1"), timeout=180, interval=1.0)
    wait_for("the message at aiosmtpd", lambda: "Sent in an outage" in spooled_subjects(run), timeout=180,
             interval=1.0)
    run.gone("list item", contains="Sent in an outage", timeout=60)
    run.shot("back")
    if spooled_subjects(run).count("Sent in an outage") != 1:
        raise Failure(f"aiosmtpd received {spooled_subjects(run)}, not the message once")


@scenario
def pastedImageSent(run):
    """An image pasted into the body, or chosen with the toolbar's Inline Image, leaves as an inline part that
    the HTML shows."""
    with_account(run, [plain_message(1)])
    row(run, "Mail 1")
    image = os.path.join(run.session.root, "pasted.png")
    harness.make_png(image, 40, 30, "red")
    click(run.find("push button", "New Message"))
    fill_compose(run, to="bob@example.org", subject="A picture", body="See this: ")
    x, y, w, h = harness.extents(run.find("text", "Message body"))
    box = (x, y, w, min(h, 200))
    typed = harness.ink(run.shot("typed"), box)
    clipboard = harness.put_on_clipboard(image, "image/png")
    try:
        keys("ctrl+v")
        # The picture is drawn where it went in, not left as an empty gap:
        # its 40 x 30 red pixels darken the body.
        wait_for("the pasted image drawn",
                 lambda: harness.ink(run.shot("pasted"), box) > typed + 0.8 * 40 * 30 / (box[2] * box[3]),
                 timeout=30, interval=1.0)
        click(run.find("push button", "Send"))
        click(run.find("push button", "Send Now", what="the undo overlay's Send Now"))
        sent = spooled(run)[0]
    finally:
        clipboard.terminate()
    run.shot("sent")
    expect_inline_image(sent, image, "pasted")

    # The toolbar's Inline Image: a file chosen in its dialog (which opens
    # where the program was started) goes in where the picture shows.
    chosen = os.path.join(os.getcwd(), "acceptance-inline.jpg")
    subprocess.run(["convert", "-size", "30x20", "xc:blue", f"jpg:{chosen}"], check=True)
    try:
        click(run.find("push button", "New Message"))
        fill_compose(run, to="bob@example.org", subject="A chosen picture", body="From the toolbar: ")
        click(run.find("push button", "Inline Image", what="the toolbar's Inline Image"))
        open_in_file_dialog(run, "Insert Inline Image", "acceptance-inline.jpg", "inline-image-dialog")
        click(run.find("text", "Message body", what="the body editor"))
        keys("ctrl+End")
        type_text(" and a line after it")
        run.shot("inline-image-inserted")
        click(run.find("push button", "Send"))
        click(run.find("push button", "Send Now", what="the undo overlay's Send Now"))
        second = wait_for("the second message at aiosmtpd", lambda: next(
            (sent for sent in spooled(run) if str(sent["Subject"]) == "A chosen picture"), None), timeout=90)
        run.shot("inline-image-sent")
        expect_inline_image(second, chosen, "chosen")
    finally:
        os.remove(chosen)


def pick_in_file_dialog(run, dialog, file_name, button_name="Open"):
    """Selects the file by name in the file dialog and presses its button once the file is the dialog's current
    entry. The dialog fills its list after it shows and then selects its first row: a click on the file before that
    is undone, and is given again. The button is enabled by that first row too, which in a folder with folders is
    a folder, and pressed then it opens the folder: only the file's own row holding the focus says the button takes
    the file."""
    def entry():
        return find(dialog, None, file_name) or run.find(name=file_name, what=f"{file_name} in the dialog")

    def current(name):
        """Whether the row that shows the name (the name's label is in the row's list item) holds the focus."""
        row = name if harness.role_name(name) == "list item" else name.parent
        return row.getState().contains(harness.pyatspi.STATE_FOCUSED)
    button = wait_for(f"the dialog's {button_name}", lambda: find(dialog, "push button", button_name))
    # The rows the dialog shows before its list is filled are replaced: one
    # found then may no longer say where it is. Each click finds the row
    # again, and one that cannot be placed is tried again at the next poll.
    clicked = [None]

    def taken():
        if (clicked[0] is not None and button.getState().contains(harness.pyatspi.STATE_ENABLED)
                and current(entry())):
            return True
        # Long enough after the last click that the next is no double click.
        if clicked[0] is None or time.monotonic() - clicked[0] > 2.0:
            click(entry())
            clicked[0] = time.monotonic()
        return False
    wait_for(f"{file_name} selected, {button_name} enabled", taken, timeout=30, interval=0.5)
    click(button)


def open_in_file_dialog(run, title, file_name, shot):
    """Picks a file by name in the open dialog of that title (it opens where the program was started)."""
    dialog = run.find("dialog", title, what=f"the dialog {title!r}")
    run.shot(shot)
    pick_in_file_dialog(run, dialog, file_name)
    run.gone("dialog", title)


def expect_inline_image(sent, image, how):
    """One image part with the file's bytes, which the HTML shows by its Content-ID."""
    images = [part for part in sent.walk() if part.get_content_maintype() == "image"]
    if len(images) != 1 or images[0].get_content() != open(image, "rb").read():
        raise Failure(f"the {how} image did not go as one image part:\n{sent}")
    content_id = str(images[0]["Content-ID"]).strip("<>")
    html = sent.get_body(("html",)).get_content()
    if f"cid:{content_id}" not in html:
        raise Failure(f"the HTML does not show the {how} image {content_id}:\n{html}")


@scenario
def quitDuringUndoCountdown(run):
    """A message still in its undo countdown when the program quits is sent at the next start."""
    with_account(run, [plain_message(1)])
    row(run, "Mail 1")
    click(run.find("push button", "New Message"))
    fill_compose(run, to="bob@example.org", subject="Sent after all", body="Quit came first.")
    click(run.find("push button", "Send"))
    run.find("push button", "Send Now", what="the undo overlay")
    run.shot("counting-down")
    keys("ctrl+q")
    status = run.program.wait_exit(60)
    if status != 0:
        raise Failure(f"the program ended with status {status}")
    if spooled_subjects(run):
        raise Failure("the message left during the undo countdown")
    run.start()
    wait_for("the message at aiosmtpd after the next start",
             lambda: spooled_subjects(run) == ["Sent after all"], timeout=120)
    run.shot("sent-after-restart")


def expect_compose(run, recipient, subject):
    """The compose window open with a link's recipient and subject."""
    compose_window(run)
    run.find(contains=recipient, what="the link's recipient")
    wait_for("the link's subject", lambda: harness.text_of(run.find("text", "Subject")) == subject)


@scenario
def mailtoOpensCompose(run):
    """A mailto: link given to a second start opens the running program's compose window."""
    with_account(run, [plain_message(1)])
    row(run, "Mail 1")
    second = run.session.start_program("mailto:bob@example.org?subject=Hello%20there", name="second-start")
    if second.wait_exit(30) != 0:
        raise Failure("the second start did not hand its link over")
    expect_compose(run, "bob@example.org", "Hello there")
    run.shot("compose-from-link")


@scenario
def coldStartMailto(run):
    """A mailto: link that starts the program opens its compose window once it is up."""
    with_account(run, [plain_message(1)], arguments=["mailto:carol@example.org?subject=From%20a%20link"],
                 accept=False)
    expect_compose(run, "carol@example.org", "From a link")
    run.shot("compose-from-cold-start")


@scenario
def quitFromMenu(run):
    """File › Quit ends the program cleanly."""
    with_account(run, [plain_message(1)])
    row(run, "Mail 1")
    choose_menu(run, "File", "Quit")
    status = run.program.wait_exit(60)
    if status != 0:
        raise Failure(f"the program ended with status {status}")
    if "Orvane terminated" not in run.program.output():
        raise Failure("the program did not end through its termination")


@scenario
def closingTheLastWindowQuits(run):
    """Without a system tray (as here, and on stock GNOME) closing the window ends the program."""
    run.start()
    run.accept_terms()
    harness.close_window("Orvane")
    status = run.program.wait_exit(60)
    if status != 0:
        raise Failure(f"the program ended with status {status}")


@scenario
def reply(run):
    """Reply sends a threaded answer: Re: subject, In-Reply-To and References. Reply All to two hundred
    people keeps the body and Send in the window and answers them all."""
    with_account(run, [plain_message(1)])
    click(row(run, "Mail 1"))
    choose_menu(run, "Message", "Reply")
    compose_window(run)
    wait_for("the reply's subject", lambda: harness.text_of(run.find("text", "Subject")) == "Re: Mail 1")
    fill_compose(run, body="Thanks, noted.")
    run.shot("reply-filled")
    click(run.find("push button", "Send"))
    sent = spooled(run)[0]
    run.shot("reply-sent")
    if str(sent["Subject"]) != "Re: Mail 1" or "anna@example.org" not in str(sent["To"]):
        raise Failure(f"the reply's subject or recipient is wrong:\n{sent}")
    if not sent.get_body(("plain",)).get_content().lstrip().startswith("Thanks, noted."):
        raise Failure(f"the reply's text is not above the quote:\n{sent}")
    if str(sent["In-Reply-To"]) != "<mail-1@example.org>" or "<mail-1@example.org>" not in str(sent["References"]):
        raise Failure(f"the reply is not threaded (In-Reply-To {sent['In-Reply-To']}, "
                      f"References {sent['References']})")

    # Reply All to a message sent to two hundred people: the CC line scrolls within its rows, so the body and
    # Send stay in the window (the line grew past them, out of reach), and the answer goes to every one.
    many = b", ".join(b"\"Person %d\" <p%d@example.org>" % (i, i) for i in range(200))
    run.session.deliver(header_message_of(2, "Team of two hundred", b"To: alice@example.org, " + many + b"\r\n"))
    click(row(run, "Team of two hundred", timeout=120))
    keys("ctrl+shift+r")
    fill_compose(run, body="Thanks, all.")
    run.shot("reply-all-to-two-hundred")
    click(run.find("push button", "Send"))
    answered = wait_for("the reply to all at aiosmtpd", lambda: [
        m for m in spooled(run) if str(m["Subject"]) == "Re: Team of two hundred"] or None, timeout=120)[0]
    copied = {a.addr_spec for a in answered["Cc"].addresses} if answered["Cc"] else set()
    if {f"p{i}@example.org" for i in range(200)} - copied:
        raise Failure(f"the reply to all left out {200 - len(copied)} of the two hundred")


def triage_quick_action(run, title, key):
    """The triage panel's quick-action button (the toolbar has buttons of the same names)."""
    def look():
        app = harness.application()
        for button in (find_all(app, "push button", title) if app else []):
            try:
                if button.description == f"Keyboard shortcut: {key}":
                    return button
            except Exception:
                continue
        return None
    return wait_for(f"the triage panel's {title}", look, timeout=30)


def triage_menu_and_quick_actions(run):
    """The panel's provider menu offers only the services that answer; its Snooze opens the window's snooze
    choices."""
    click(run.find("combo box", "AI Provider", what="the panel's provider menu"))
    run.find(name="Gemini", what="Gemini in the provider menu")
    if find(harness.application(), None, "On-Device"):
        raise Failure("the provider menu offers On-Device, which cannot answer")
    run.shot("triage-providers")
    keys("Escape")
    run.gone(name="Gemini")

    click(triage_quick_action(run, "Snooze", "h"))
    run.find("push button", contains="Snooze: Next Week, ", what="the snooze choices")
    run.shot("triage-snooze-choices")
    keys("Escape")
    run.gone("push button", contains="Snooze: Next Week, ")


def add_in_label_prompt(run, label, shot=None):
    """The list's label prompt: `label` typed and added."""
    field = run.find("text", "Label name", what="the label prompt")
    click(field)
    type_text(label)
    if shot:
        run.shot(shot)
    click(run.find("push button", "Add", what="the prompt's Add"))
    run.gone("text", "Label name")


def label_from_row_menu(run, subject, label):
    """The row menu's Labels › New Label... puts `label` on the row's message."""
    click(row(run, subject), button=3)
    click(run.find("menu item", "Labels", what="the row menu's Labels"))
    click(run.find("menu item", "New Label...", what="Labels › New Label..."))
    add_in_label_prompt(run, label)


def triage_label(run):
    """The triage panel's Label opens the list's label prompt, which labels the message."""
    click(triage_quick_action(run, "Label", "l"))
    add_in_label_prompt(run, "Follow-up", shot="triage-label-prompt")
    wait_for("the label stored on Mail 1", lambda: program_sql(
        run, "SELECT id FROM messages WHERE subject = 'Mail 1' AND labels LIKE '%Follow-up%'"), timeout=30,
        interval=1.0)
    run.shot("triage-labelled")


@scenario
def replyQuickReplies(run):
    """The AI triage panel, shown from the AI menu, fills its four sections from Claude, offers only the
    providers that answer, and its Snooze opens the snooze choices; its quick reply opens a reply that starts
    with that text. The reply opens with the assistant's three proposals as chips; the one taken becomes the
    reply's whole text and is sent. The panel's Label then labels the message."""
    key = "sk-ant-acceptance-91d4"
    with_account(run, [plain_message(1)], prepare=lambda: run.session.start_language_model(key))
    llm = run.session.llm
    replies = "Thanks, I will look at it today.\n\nGreat, thank you so much!\n\nNoted."
    with open(os.path.join(llm.workdir, "replies.json"), "w") as out:
        json.dump([{"text": "Alice shares the first report of the month.\n\nKey points:\n- The report is ready"
                            "\n- Figures are final\n\nAction items:\n- Read it by Friday"},
                   {"text": '{"score": 0.82, "tier": "urgent", "reasoning": "A deadline on Friday."}'},
                   {"text": "tomorrow"},
                   {"text": replies}], out)
    click(row(run, "Mail 1"))
    choose_menu(run, "AI", "Toggle AI Triage Panel")
    run.find("label", "AI Triage", what="the triage panel")
    run.shot("triage-panel-empty")
    # One request at a time, so the stand-in's answers land in the order written above.
    click(run.find("push button", "Summarize", what="the panel's Summarize"))
    run.find("label", "Read it by Friday", what="the summary's action item", timeout=60)
    click(run.find("push button", "Score", what="the panel's Score"))
    run.find("label", "82", what="the score ring's number", timeout=60)
    click(run.find("push button", "Predict", what="the panel's Predict"))
    # The suggestion reads with the moment it stands for.
    run.find("label", contains="Tomorrow Morning, ", what="the snooze suggestion", timeout=60)
    click(run.find("push button", "Generate", what="the panel's Generate"))
    card = run.find("push button", "Friendly reply: Great, thank you so much!", what="the friendly card", timeout=60)
    run.find("label", "Urgent", what="the tier")
    run.shot("triage-panel-filled")
    triage_menu_and_quick_actions(run)
    click(run.find("push button", "Friendly reply: Great, thank you so much!", what="the friendly card"))
    compose_window(run)
    editor = run.find("text", "Message body", what="the body editor")
    wait_for("the reply starting with the card's text",
             lambda: (harness.text_of(editor) or "").lstrip().startswith("Great, thank you so much!"), timeout=60)
    run.shot("reply-from-triage-card")
    chip = run.find("push button", "Great, thank you so much!", what="the friendly proposal", timeout=60)
    run.find("push button", "Thanks, I will look at it today.", what="the professional proposal")
    run.find("push button", "Noted.", what="the concise proposal")
    run.shot("quick-replies")
    prompts = [json.loads(json.loads(line)["body"])["messages"][0]["content"]
               for line in open(os.path.join(llm.workdir, "requests.jsonl"))]
    if not any(p.startswith("Generate 3 brief reply options") and "Subject: Mail 1" in p for p in prompts):
        raise Failure(f"no quick-reply prompt for the message:\n{prompts}")
    click(chip)
    wait_for("the chips gone", lambda: not harness.is_showing(chip), timeout=30)
    run.shot("quick-reply-taken")
    click(run.find("push button", "Send"))
    sent = spooled(run)[0]
    if not sent.get_body(("plain",)).get_content().lstrip().startswith("Great, thank you so much!"):
        raise Failure(f"the sent reply does not begin with the proposal:\n{sent}")
    triage_label(run)


def export_selected_in_list_order(run, subjects):
    """File › Export Selected as MBOX... writes the selected messages in the list's order, top to bottom,
    into the file the save dialog names ("messages.mbox" where the program was started)."""
    path = os.path.join(os.getcwd(), "messages.mbox")
    if os.path.exists(path):
        os.remove(path)
    try:
        choose_menu(run, "File", "Export Selected as MBOX")
        dialog = run.find("dialog", "Export Selected as MBOX", what="the export dialog")
        run.shot("export-dialog")
        # Qt's own save dialog labels its accept button "Open".
        click(find(dialog, "push button", "Save") or find(dialog, "push button", "Open"))
        run.gone("dialog", "Export Selected as MBOX")

        def written():
            if not os.path.exists(path):
                return None
            with open(path, encoding="utf-8") as f:
                found = [line[len("Subject: "):].rstrip("\r\n") for line in f if line.startswith("Subject: ")]
            return found if len(found) == len(subjects) else None
        exported = wait_for("the exported mailbox", written, timeout=30)
        if exported != subjects:
            raise Failure(f"the mailbox holds {exported}, the list shows {subjects}")
    finally:
        if os.path.exists(path):
            os.remove(path)


def summary_counts_highlighted(run):
    """The reading pane's summary says as many emails selected as the list highlights, or shows no summary
    for fewer than two."""
    app = harness.application()
    if not app:
        return False
    highlighted = [item for item in message_rows(run) if item.getState().contains(harness.pyatspi.STATE_SELECTED)]
    summary = find(app, "label", "Emails Selected")
    if len(highlighted) < 2:
        return summary is None
    if summary is None:
        return False
    sx, sy, sw, sh = harness.extents(summary)
    # The count stands centred above its caption; the sidebar's badges have numbers too.
    return any(abs(x + w / 2 - (sx + sw / 2)) < 8 and y < sy
               for x, y, w, h in map(harness.extents, find_all(app, "label", str(len(highlighted)))))


def drag_onto_folder(run, subject, folder, shot):
    """Drags the row of `subject` onto the sidebar's `folder` in small steps, as a hand would, and drops it there."""
    sx, sy = harness.center(row(run, subject))
    tx, ty = harness.center(sidebar_row(run, folder))
    harness.move_to(sx, sy)
    harness.xdotool("mousedown", "1")
    for step in range(1, 11):
        harness.move_to(sx + (tx - sx) * step // 10, sy + (ty - sy) * step // 10)
        time.sleep(0.05)
    run.shot(shot)
    harness.xdotool("mouseup", "1")


# A server's folder whose name reads as HTML with an image.
MARKUP_FOLDER = '<img src="x">Plans'


@scenario
def archiveThreeFromSummary(run):
    """Six rows taken in another order export in the list's order; three selected show the summary, and its
    Archive archives all three.
    The account's own folder is offered by the row menu's Move to… and by the summary's Move, and takes a
    row dragged onto it in the sidebar: each move reaches that folder on the server, and a drag toward the
    sidebar is no swipe. The menu of a row that is part of the selection moves the whole selection. Ctrl+Z after such a move puts the message back in INBOX, on the server too; after a
    drag of two selected rows one Ctrl+Z brings back both. A folder whose name reads as markup is offered
    by both menus under its name as written (the style's entries crashed the program drawing its image)."""
    def projects_folder():
        run.session.doveadm("mailbox", "create", "-u", "alice", "Projects")
        run.session.doveadm("mailbox", "create", "-u", "alice", MARKUP_FOLDER)
    with_account(run, [plain_message(n) for n in range(1, 10)], prepare=projects_folder)
    # Six rows taken in another order export in the list's order.
    click(row(run, "Mail 8"))
    for subject in ("Mail 3", "Mail 6", "Mail 4", "Mail 7", "Mail 5"):
        x, y = harness.center(row(run, subject))
        harness.move_to(x, y)
        harness.xdotool("keydown", "ctrl", "click", "1", "keyup", "ctrl")
    run.find("label", "6", what="the summary's count of six")
    export_selected_in_list_order(run, [f"Mail {n}" for n in range(8, 2, -1)])
    # Ctrl+A selects every row the list shows, and the export takes them all.
    click(row(run, "Mail 8"))
    keys("ctrl+a")
    run.find("label", "Emails Selected", what="the summary of all rows")
    run.shot("all-selected")
    export_selected_in_list_order(run, [f"Mail {n}" for n in range(9, 0, -1)])
    # Shift+click selects from the row clicked last down to the one clicked.
    click(row(run, "Mail 7"))
    x, y = harness.center(row(run, "Mail 4"))
    harness.move_to(x, y)
    harness.xdotool("keydown", "shift", "click", "1", "keyup", "shift")
    run.find("label", "Emails Selected", what="the summary of the range")
    run.shot("range-selected")
    export_selected_in_list_order(run, [f"Mail {n}" for n in range(7, 3, -1)])
    click(row(run, "Mail 8"))
    for subject in ("Mail 7", "Mail 6"):
        x, y = harness.center(row(run, subject))
        harness.move_to(x, y)
        harness.xdotool("keydown", "ctrl", "click", "1", "keyup", "ctrl")
    run.shot("three-selected")
    run.find("label", "Emails Selected", what="the summary")
    run.find("label", "3", what="the summary's count")
    click(run.find("push button", "Archive", what="the summary's Archive"))
    for subject in ("Mail 8", "Mail 7", "Mail 6"):
        row_gone(run, subject)
    wait_for("the three in the server's Archive",
             lambda: {"Mail 8", "Mail 7", "Mail 6"} <= set(server_subjects(run, "Archive")), timeout=60)
    run.shot("archived-three")

    # The row menu's Move to… lists the account's own folder after the standard ones; opened on a row of
    # the selection it moves every selected row.
    click(row(run, "Mail 9"))
    x, y = harness.center(row(run, "Mail 5"))
    harness.move_to(x, y)
    harness.xdotool("keydown", "ctrl", "click", "1", "keyup", "ctrl")
    run.find("label", "Emails Selected", what="the summary of the two to move")
    click(row(run, "Mail 5"), button=3)
    click(run.find("menu item", "Move to...", what="the row menu's Move to…"))
    projects = run.find("menu item", "Projects", what="the account's folder in Move to…")
    run.find("menu item", MARKUP_FOLDER, what="the folder named as markup, as written, in Move to…")
    run.shot("move-to-menu")
    click(projects)
    for subject in ("Mail 9", "Mail 5"):
        row_gone(run, subject)
    wait_for("Mail 9 and Mail 5 in the server's Projects",
             lambda: {"Mail 9", "Mail 5"} <= set(server_subjects(run, "Projects")), timeout=90)
    run.shot("selection-moved-by-row-menu")
    if not message_rows(run, "Mail 4"):
        raise Failure("a row outside the selection went with it")

    # The summary's Move offers it too, for two selected rows.
    click(row(run, "Mail 4"))
    x, y = harness.center(row(run, "Mail 3"))
    harness.move_to(x, y)
    harness.xdotool("keydown", "ctrl", "click", "1", "keyup", "ctrl")
    run.find("label", "Emails Selected", what="the summary of two")
    click(run.find("push button", "Move", what="the summary's Move"))
    summary_projects = run.find("menu item", "Projects", what="the account's folder in the summary's Move")
    run.find("menu item", MARKUP_FOLDER, what="the folder named as markup, as written, in the summary's Move")
    run.shot("summary-move-menu")
    click(summary_projects)
    for subject in ("Mail 4", "Mail 3"):
        row_gone(run, subject)
    wait_for("Mail 4 and Mail 3 in the server's Projects",
             lambda: {"Mail 4", "Mail 3"} <= set(server_subjects(run, "Projects")), timeout=90)

    # A row dragged onto the sidebar's folder moves there; the drag is not read as the trailing swipe (Delete).
    click(run.find(name="Expand alice", what="the account's expander"))
    # The account's folders go on below the sidebar's fold: scrolled to them.
    harness.move_to(*harness.center(sidebar_row(run, "Drafts")))
    harness.xdotool("click", "--repeat", "10", "--delay", "20", "5")

    def drag_onto_projects(subject, shot):
        drag_onto_folder(run, subject, "Projects", shot)

    # Two selected rows dragged together go together, and one Ctrl+Z brings both back, on the server too.
    click(row(run, "Mail 2"))
    x, y = harness.center(row(run, "Mail 1"))
    harness.move_to(x, y)
    harness.xdotool("keydown", "ctrl", "click", "1", "keyup", "ctrl")
    run.find("label", "Emails Selected", what="the summary of the two to drag")
    drag_onto_projects("Mail 2", "dragging-two-onto-folder")
    undone_at_once(run, "Mail 1", "drag-of-two-undone", also_gone=("Mail 2",))
    row(run, "Mail 2", timeout=20)
    wait_for("Mail 2 and Mail 1 back in the server's INBOX",
             lambda: sorted(server_subjects(run, "INBOX")) == ["Mail 1", "Mail 2"]
             and not {"Mail 1", "Mail 2"} & set(server_subjects(run, "Projects")), timeout=90)
    # With the server's moves settled, the summary counts the rows the list highlights.
    wait_for("the summary's count agreeing with the highlighted rows", lambda: summary_counts_highlighted(run),
             timeout=30)
    run.shot("drag-of-two-undone-settled")

    click(row(run, "Mail 1"))
    drag_onto_projects("Mail 2", "dragging-onto-folder")
    row_gone(run, "Mail 2")
    wait_for("Mail 2 in the server's Projects", lambda: "Mail 2" in server_subjects(run, "Projects"), timeout=90)
    if "Mail 2" in server_subjects(run, "Trash"):
        raise Failure("the dragged message went to the server's Trash")
    run.shot("dropped-on-folder")
    inbox = server_subjects(run, "INBOX")
    if inbox != ["Mail 1"]:
        raise Failure(f"the server's INBOX after the moves: {inbox}")

    # A move into the account's folder is undone like an archive: Ctrl+Z while the toast offers it puts the
    # row back, and the server's INBOX holds the message again.
    click(row(run, "Mail 1"), button=3)
    click(run.find("menu item", "Move to...", what="the row menu's Move to…"))
    click(run.find("menu item", "Projects", what="the account's folder in Move to…"))
    undone_at_once(run, "Mail 1", "move-undone", offered_shot="move-undo-offered")
    wait_for("Mail 1 back in the server's INBOX",
             lambda: "Mail 1" in server_subjects(run, "INBOX") and "Mail 1" not in server_subjects(run, "Projects"),
             timeout=90)


@scenario
def scrollToTheEnd(run):
    """Scrolling down the list reaches the oldest message."""
    with_account(run, [plain_message(n) for n in range(1, 121)])
    newest = row(run, "Mail 120", timeout=120)
    x, y = harness.center(newest)
    harness.move_to(x, y)

    def oldest_showing():
        harness.xdotool("click", "--repeat", "10", "--delay", "20", "5")
        return message_rows(run, "Mail 1")
    wait_for("the oldest row after scrolling", oldest_showing, timeout=120, interval=0.2)
    run.shot("end-of-list")


def message_list_count(run):
    """The count beside the list's title (0 when none shows)."""
    app = harness.application()
    # The list's title lies right of the sidebar's row of the same name.
    titles = find_all(app, "label", "All Inboxes") if app else []
    if not titles:
        return 0
    tx, ty, tw, th = max((harness.extents(title) for title in titles), key=lambda extents: extents[0])
    for label in find_all(app, "label"):
        x, y, w, h = harness.extents(label)
        if re.fullmatch(r"\d+", label.name or "") and abs(y - ty) < th and tx + tw <= x < tx + tw + 80:
            return int(label.name)
    return 0


@scenario
def rowMenuLeavesTheRowAsItIs(run):
    """A row's menu opened and closed with Escape changes nothing of its message, and Escape closes it; the
    list's header counts the folder as the sidebar does, not the rows loaded so far. The menu opens on the row
    a script starred over the REST API after the window went through four folders and the Help menu, many
    times: the steps of a crash seen once."""
    with_account(run, [plain_message(n) for n in range(1, 231)],
                 prepare=lambda: write_settings(run, {"restAPIEnabled": True}))
    row(run, "Mail 230", timeout=120)
    wait_for("all 230 stored", lambda: sidebar_count(run, "All Inboxes") == 230, timeout=120)
    # A later start reads the stored mail a page of 200 rows at a time: the
    # header says what the sidebar says, not the rows read so far.
    run.program.stop()
    run.start()
    row(run, "Mail 230", timeout=120)
    total = wait_for("the sidebar's count of All Inboxes", lambda: sidebar_count(run, "All Inboxes") or None,
                     timeout=60)
    if total <= 200:
        raise Failure(f"the sidebar counts {total} messages, not more than a page")
    try:
        wait_for(f"the header's count {total}", lambda: message_list_count(run) == total, timeout=30)
    except Failure:
        raise Failure(f"the header counts {message_list_count(run)} where the sidebar counts {total}")
    run.shot("header-count")

    token = rest_token(run)
    listed = [m for m in rest_call(run, token, "GET", "/api/messages") if m.get("subject") == "Mail 229"]
    if not listed:
        raise Failure("GET /api/messages does not list Mail 229")
    help_menu = run.find("menu bar", "Help", what="the Help menu")
    accounts_menu = run.find("menu bar", "Accounts", what="the Accounts menu")

    def lit(frame, title):
        """The share of the title's box a highlight fills (its words alone ink little of it)."""
        return harness.ink(frame, harness.extents(title))
    for attempt in range(6):
        answered = rest_call(run, token, "PUT", f"/api/messages/{listed[0]['id']}/star")
        if answered.get("success") is not True:
            raise Failure(f"PUT /api/messages/:id/star answered {answered}")
        for key in ("ctrl+4", "ctrl+7", "ctrl+9", "ctrl+1"):
            keys(key)
        # One click opens the menu, also right after it closed under the
        # resting pointer.
        click(help_menu)
        try:
            wait_for("the Help menu", lambda: popup_menu_item(contains="Check for Updates"), timeout=10)
        except Failure:
            raise Failure(f"one click on Help did not open its menu (round {attempt + 1})")
        keys("Escape")
        wait_for("the Help menu to close", lambda: not popup_menu_item(contains="Check for Updates"), timeout=10)
        target = row(run, "Mail 229")
        if not target.name.startswith("Unread"):
            raise Failure(f"Mail 229 is not unread before its menu: {target.name!r}")
        click(target, button=3)
        wait_for("the row's menu", lambda: popup_menu_item(name="Mark as Read"), timeout=10)
        # The Help menu closed: its title is no longer lit while the user
        # works in the list.
        frame = run.shot("row-menu" if attempt == 0 else f"row-menu-{attempt + 1}")
        if lit(frame, help_menu) > lit(frame, accounts_menu) + 0.3:
            raise Failure(f"the Help title stays lit with the row's menu open (round {attempt + 1})")
        # The menu stays open a while, as the user's did before the crash.
        time.sleep(2)
        if not run.program.running():
            raise Failure(f"the program ended with the row's menu open (round {attempt + 1})")
        keys("Escape")
        wait_for("Escape to close the row's menu", lambda: not popup_menu_item(name="Mark as Read"), timeout=10)
        if not row(run, "Mail 229").name.startswith("Unread"):
            raise Failure(f"the row's menu marked Mail 229 read (round {attempt + 1})")
    run.shot("row-menu-closed")
    time.sleep(3)
    if not run.program.running():
        raise Failure("the program ended after the row's menu closed")
    if "\\Seen" in server_flags(run, "Mail 229"):
        raise Failure("the row's menu marked Mail 229 read on the server")


@scenario
def stepThroughAConversation(run):
    """Down and Up between the two messages of a conversation with both of its rows open, sixty times, each step
    as soon as the list has selected the row before: each selection builds the reply tree's rows again while
    their pages load or are measured, and the program keeps running; the pane follows, and at the end both rows
    show their text."""
    with_account(run, plain_conversation(1))
    conversation_stored(run)
    click(row(run, "Re: Plans"))
    run.find("label", "2 messages", what="the conversation's count over its reply tree")
    click(run.find("push button", "Expand All", what="the reply tree's Expand All"))
    run.find("push button", "Collapse All", what="both rows open")
    # The keys go to the list again.
    click(row(run, "Re: Plans"))

    def shown_date():
        """The date the pane's header shows: the one of the list's dates that is written twice."""
        names = [label.name for label in find_all(harness.application(), "label", contains="14 Nov 2023, ")]
        twice = {name for name in names if names.count(name) > 1}
        return twice.pop() if len(twice) == 1 else None
    newer = wait_for("the header's date of Re: Plans", shown_date, timeout=30)
    rows = {"Plans": row(run, "Plans"), "Re: Plans": row(run, "Re: Plans")}

    def selected(subject):
        return rows[subject].getState().contains(harness.pyatspi.STATE_SELECTED)
    # Each step waits for the list to select the row it went to, not for the pane: the tree's rows are built
    # again for one message while the next step comes, their pages just asked for or being measured.
    for step in range(60):
        keys("Down" if step % 2 == 0 else "Up")
        subject = "Plans" if step % 2 == 0 else "Re: Plans"
        wait_for(f"{subject} selected", lambda: selected(subject), timeout=30, interval=0.01)
        if step % 10 == 0:
            wait_for("the pane on Plans", lambda: shown_date() not in (None, newer), timeout=30)
        if not run.program.running():
            raise Failure(f"the program ended stepping through the conversation (step {step + 1})")
    wait_for("the pane on Re: Plans", lambda: shown_date() == newer, timeout=30)
    run.find("label", "2 messages", what="the conversation's count after the steps")
    headers = sorted(find_all(harness.application(), "push button", "Anna Berg"),
                     key=lambda header: harness.extents(header)[1])
    if len(headers) != 2:
        raise Failure(f"the reply tree lists {len(headers)} rows after the steps, not the conversation's two")
    for header in headers:
        body_drawn(run, header)
    run.shot("conversation-after-steps")
    if not run.program.running():
        raise Failure("the program ended after the steps")


def into_maildir(run, folders):
    """Files messages straight into alice's Maildir: `folders` maps a folder ("" for INBOX, ".Sent") to its
    messages, each (file name, bytes). Dovecot reads the new files at the next look."""
    mail_root = os.path.join(run.session.imap.workdir, "mail")
    maildir = os.path.join(mail_root, "alice", "Maildir")
    owner = os.stat(mail_root)
    for folder, messages in folders.items():
        for sub in ("cur", "new", "tmp"):
            os.makedirs(os.path.join(maildir, folder, sub), exist_ok=True)
        for name, data in messages:
            with open(os.path.join(maildir, folder, "cur", name), "wb") as f:
                f.write(data)
    for path, _, files in os.walk(os.path.join(mail_root, "alice")):
        os.chown(path, owner.st_uid, owner.st_gid)
        for name in files:
            os.chown(os.path.join(path, name), owner.st_uid, owner.st_gid)


@scenario
def listCopiesOfAConversation(run):
    """A mailing list's review that alice answers at every other turn: the list delivers each of her posts with
    its tag on the subject, so each is stored twice (the copy in Sent and the list's) under one Message-ID.
    The conversation opens with each of its rows once, the count over the tree the store's (the tree
    doubled at each of her posts before: 262,141 rows for these 49 messages)."""
    turns = 33

    def post(i, tagged):
        sender = "Alice <alice@example.org>" if i % 2 else f"Reviewer {i % 3} <reviewer{i % 3}@example.org>"
        head = (f"From: {sender}\r\nTo: dev@lists.example.org\r\n"
                f"Subject: {'[dev] ' if tagged else ''}{'Re: ' if i else ''}The patch review\r\n"
                f"Message-ID: <review-{i}@example.org>\r\nDate: {message_date(i)}\r\n")
        if i:
            head += (f"In-Reply-To: <review-{i - 1}@example.org>\r\n"
                     f"References: {' '.join(f'<review-{j}@example.org>' for j in range(i))}\r\n")
        return (f"{1700000000 + i}.P{i}.review:2,S",
                (head + f"Content-Type: text/plain; charset=utf-8\r\n\r\nTurn {i} of the review.\r\n").encode())

    with_account(run, [plain_message(1)], prepare=lambda: into_maildir(run, {
        "": [post(i, tagged=True) for i in range(turns)],
        ".Sent": [post(i, tagged=False) for i in range(1, turns, 2)]}))
    stored = turns + turns // 2
    wait_for(f"the review's {stored} messages stored in one conversation", lambda: program_sql(
        run, "SELECT COUNT(*) FROM messages WHERE subject LIKE '%The patch review' AND threadID IS NOT NULL "
        "GROUP BY threadID") == [[str(stored)]], timeout=120, interval=1.0)
    click(row(run, "[dev] Re: The patch review"))
    run.find("label", f"{stored} messages", what="the conversation's count over its reply tree", timeout=60)
    newest = run.find("push button", "View contact details for Reviewer 2", what="the newest post's sender")
    body_drawn(run, newest)
    run.shot("review-opened")
    if not run.program.running():
        raise Failure("the program ended opening the conversation")

def import_into_inbox(run, messages):
    """Many messages into alice's INBOX in one doveadm import: one save each takes minutes for thousands."""
    folder = os.path.join(run.session.imap.workdir, "import")
    os.makedirs(folder, exist_ok=True)
    path = os.path.join(folder, "inbox")
    with open(path, "wb") as f:
        for message in messages:
            f.write(b"From sender@example.org Tue Nov 14 09:00:00 2023\n" + message.replace(b"\r\n", b"\n") + b"\n")
    # doveadm runs as the mail user and keeps its lock and index files beside the mbox.
    os.chmod(path, 0o666)
    os.chmod(folder, 0o777)
    run.session.doveadm("import", "-u", "alice", "-s", f"mbox:{folder}:INBOX={path}:INDEX=MEMORY", "",
                        "mailbox", "INBOX", "ALL")
    shutil.rmtree(folder, ignore_errors=True)


@scenario
def massDeleteWhileMailArrives(run):
    """Ctrl+A and Delete in the account's inbox, again and again (each time the page of rows the list holds), while
    mail arrives and the background agent syncs beside the window: once the server has every move and a pass has
    followed, the store holds a row for each message the server keeps, in INBOX and in Trash, the sidebar and the
    list's header count what the server's INBOX holds, and only the mail that arrived was new mail."""
    total, rounds = 2000, 6
    with_account(run, prepare=lambda: import_into_inbox(
        run, [plain_message(n, extra_headers="Status: RO\r\n" if n % 3 == 0 else "") for n in range(1, total + 1)]))
    row(run, f"Mail {total}", timeout=180)
    agent = run.session.start_program(name="agent", executable=run.session.agent)
    click(run.find(name="Expand alice", what="the account's expander"))
    click(sidebar_row(run, "Inbox"))
    arrived = []
    for number in range(rounds):
        before = run.program.output().count("Deleting ")
        click(message_rows(run)[0])
        keys("ctrl+a")
        run.find("label", "Emails Selected", what="the summary of every row the list holds")
        if number == 0:
            run.shot("all-selected")
        keys("Delete")
        wait_for("the delete", lambda: run.program.output().count("Deleting ") > before, timeout=30)
        for _ in range(3):
            arrived.append(f"Arrived {len(arrived) + 1}")
            run.session.deliver(plain_message(5000 + len(arrived), subject=arrived[-1]))
        wait_for("the list's next rows", lambda: message_rows(run), timeout=60)
    deleted = sum(int(n) for n in re.findall(r"Deleting (\d+) message", run.program.output()))
    wait_for(f"the {deleted} deleted in the server's Trash", lambda: len(run.session.flags("Trash")) == deleted,
             timeout=300, interval=1.0)
    before = full_syncs(run)
    click(run.find("push button", "Get All Mail"))
    wait_for("the next sync", lambda: full_syncs(run) > before, timeout=120)
    inbox, trash = len(run.session.flags("INBOX")), len(run.session.flags("Trash"))
    stored = program_sql(run, "SELECT (SELECT COUNT(*) FROM messages WHERE folderPath = 'INBOX' AND isInbox = 1 "
                              "AND isTrashed = 0), (SELECT COUNT(*) FROM messages WHERE folderPath = 'Trash'), "
                              "(SELECT COUNT(*) FROM pending_server_changes)")[0]
    if [int(n) for n in stored] != [inbox, trash, 0]:
        raise Failure(f"the store holds {stored[0]} inbox rows, {stored[1]} in Trash and {stored[2]} changes waiting "
                      f"where the server holds {inbox} in INBOX and {trash} in Trash")
    click(sidebar_row(run, "All Inboxes"))
    wait_for(f"All Inboxes counting the server's {inbox}", lambda: sidebar_count(run, "All Inboxes") == inbox,
             timeout=30)
    wait_for(f"the header counting {inbox}", lambda: message_list_count(run) == inbox, timeout=30)
    row(run, arrived[-1])
    run.shot("store-and-server-agree")
    # Every delete reached the server once, from the window's program, and none was said to be refused (the
    # background agent sending the window's moves under way again had the second copy refused).
    if "Server move permanently failed" in run.program.output() \
            or find_all(harness.application(), "alert", contains="The server refused"):
        raise Failure("a delete was said to be refused")
    # The Trash copies of the deleted mail are no news, in either program: what the passes after the first found
    # new is what arrived. A pass counts what the server listed above the token it started from, so a pass of
    # the other program under way at the same moment may list an arrival the first has just stored: each
    # program's passes found at most what arrived, and the two together at least that.
    window = sum([int(n) for n in re.findall(r"Sync OK .*?: (\d+) new", run.program.output())][1:])
    beside = sum(int(n) for n in re.findall(r"Sync OK .*?: (\d+) new", agent.output()))
    if window > len(arrived) or beside > len(arrived) or window + beside < len(arrived):
        raise Failure(f"the passes found {window} new messages in the window and {beside} in the agent where "
                      f"{len(arrived)} arrived")


@scenario
def narrowToMinimum(run):
    """At its minimum width the window still shows the list and the reading pane whole."""
    with_account(run, [plain_message(1)])
    click(row(run, "Mail 1"))
    frame = run.find("frame", "Orvane")
    window = harness.window_id("Orvane")
    # No window manager holds the window to its minimum here: the test asks
    # for the smallest size the window itself allows.
    minimum_width, minimum_height = harness.minimum_size(window)
    if minimum_width < 900:
        raise Failure(f"the window allows {minimum_width} px, below the 900 px minimum")
    harness.xdotool("windowsize", "--sync", window, str(minimum_width), "800")
    wait_for("the window at its minimum", lambda: harness.extents(frame)[2] == minimum_width, timeout=15)
    run.shot("narrowed")
    x, y, width, height = harness.extents(frame)
    px, py, pw, ph = harness.extents(row(run, "Mail 1"))
    if px < x or px + pw > x + width:
        raise Failure("the list runs out of the window")
    # The reading pane's toolbar ends each of its rows with these.
    for name in ("Add to Calendar", "More Actions"):
        control = run.find("push button", name, what=f"the reading pane's {name} button")
        ax, ay, aw, ah = harness.extents(control)
        if ax + aw > x + width:
            raise Failure(f"the reading pane is cut at the right edge: {name} ends at {ax + aw} > {x + width}")
    # The pointer rests on the row: its hover actions stay inside it, none
    # drawn over the next row.
    harness.move_to(*harness.center(row(run, "Mail 1")))
    current = row(run, "Mail 1")
    wait_for("the row's hover actions", lambda: find(current, "push button", "Archive"), timeout=15)
    run.shot("narrowed-hovered")
    px, py, pw, ph = harness.extents(current)
    for name in ("Mark as Unread", "Archive", "Spam", "Delete", "Mute Conversation", "Star", "Pin"):
        button = find(current, "push button", name)
        if not button:
            continue
        bx, by, bw, bh = harness.extents(button)
        if bx < px or by < py or bx + bw > px + pw or by + bh > py + ph:
            raise Failure(f"the row's {name} button ({bx},{by} {bw}x{bh}) lies outside the row "
                          f"({px},{py} {pw}x{ph})")

    # Widened again, the sidebar and the list get back the widths they had
    # before the window narrowed; the reading pane does not take it all.
    sidebar_row = run.find("list item", contains="All Inboxes", what="the sidebar's inboxes")
    narrow_sidebar = harness.extents(sidebar_row)[2]
    narrow_list = harness.extents(row(run, "Mail 1"))[2]
    harness.xdotool("windowsize", "--sync", window, "1280", "800")
    wait_for("the window widened again", lambda: harness.extents(frame)[2] == 1280, timeout=15)
    wait_for("the list widened with the window",
             lambda: harness.extents(row(run, "Mail 1"))[2] >= narrow_list + 60, timeout=15)
    wide_sidebar = harness.extents(run.find("list item", contains="All Inboxes"))[2]
    if wide_sidebar < narrow_sidebar + 30:
        raise Failure(f"the sidebar kept its narrow width: {wide_sidebar} px against {narrow_sidebar} px narrowed")
    run.shot("widened-again")


@scenario
def untrustedCertificate(run):
    """A server whose certificate the program does not trust is named as such, at once."""
    run.session.start_servers()
    run.session.ca_file = run.session.smtp.info["caCert"]  # the IMAP server's authority left out
    run.start()
    run.accept_terms()
    open_sheet_from_onboarding(run)
    fill_password_account(run, run.session.password("alice"))
    click(run.find("push button", "Connect"))
    run.find("label", "Setup Failed", what="the failed setup", timeout=120)
    message = run.find(contains="not trusted", what="the untrusted-certificate message", timeout=120)
    if "127.0.0.1" not in message.name:
        raise Failure(f"the message does not name the host: {message.name!r}")
    # The fingerprint of the certificate the server presented, to compare
    # with what its administrator gives; and how to trust it on this system.
    with open(os.path.join(run.session.imap.info["workdir"], "server.pem")) as pem:
        der = ssl.PEM_cert_to_DER_cert(pem.read())
    digest = ":".join(f"{b:02X}" for b in hashlib.sha256(der).digest())
    if f"Its SHA-256 fingerprint is {digest}" not in message.name:
        raise Failure(f"the message lacks the certificate's fingerprint {digest}: {message.name!r}")
    advice = run.find(contains="To trust this server on this system", what="how to trust the certificate")
    for part in ("/usr/local/share/ca-certificates", "sudo update-ca-certificates",
                 f"openssl s_client -connect {run.session.imap.info['host']}:{run.session.imap.info['imapPort']}"):
        if part not in advice.name:
            raise Failure(f"the trust advice lacks {part!r}: {advice.name!r}")
    run.shot("untrusted")
    # Each place that tells of it stays inside the window.
    fx, fy, fw, fh = harness.extents(run.find("frame", "Orvane"))
    for label in (find_all(harness.application(), "label", contains="not trusted")
                  + find_all(harness.application(), contains="To trust this server on this system")):
        x, y, w, h = harness.extents(label)
        if x < fx or x + w > fx + fw:
            raise Failure(f"{label.name!r} is drawn past the window's edge ({x}..{x + w})")


@scenario
def implicitTlsOnAnotherPort(run):
    """A server that speaks TLS from the first byte on a port other than 993: the user picks TLS and the account connects."""
    run.session.start_servers()
    run.session.deliver(plain_message(1, subject="Over implicit TLS"))
    run.start()
    run.accept_terms()
    open_sheet_from_onboarding(run)
    fill_password_account(run, run.session.password("alice"))
    # She picks TLS while the port still reads 993, whose rule is TLS too,
    # then types the server's port, whose rule would be STARTTLS: her pick
    # stands (else the login would wait for a greeting the server never
    # sends in the clear).
    type_into(run, "IMAP Port", "993")
    run.find("combo box", "IMAP Security", what="the IMAP security picker")
    # The picker after the port field, opened and its highlighted entry
    # taken with Space (Return belongs to the sheet's Connect).
    keys("Tab")
    keys("space")
    run.find("menu item", "TLS", what="the security picker's list")
    run.shot("implicit-tls-picker")
    keys("space")
    run.gone("menu item", "STARTTLS")
    type_into(run, "IMAP Port", str(run.session.imap.info["imapsPort"]))
    run.shot("implicit-tls-form")
    click(run.find("push button", "Connect"))
    run.find("label", "Account Added", what="the added account", timeout=120)
    click(run.find("push button", "Done"))
    run.gone("label", "Account Added")
    row(run, "Over implicit TLS")
    run.shot("implicit-tls-mail")


@scenario
def bundlesFromStoredPatterns(run):
    """Senders the user filed under bundles before the start: a bundle of the user's own in the sidebar, holding their mail."""
    run.session.start_servers()
    run.session.deliver(plain_message(1))
    run.session.deliver(
        (f"From: Chess Club <news@club.example>\r\nTo: alice@example.org\r\nSubject: Tournament on Sunday\r\n"
         f"Message-ID: <club-1@club.example>\r\nDate: {message_date(2)}\r\n"
         f"Content-Type: text/plain; charset=utf-8\r\n\r\nBring your own board.\r\n").encode())
    # The patterns live in the program's settings file, as the rules engine keeps them.
    write_settings(run, {"automation.bundlePatterns": {"club.example": "Chess club"}})
    run.start()
    run.accept_terms()
    add_password_account(run)

    row(run, "Mail 1")
    row(run, "Tournament on Sunday")
    sidebar_row(run, "Receipts")
    club = sidebar_row(run, "Chess club")
    run.shot("bundles-in-sidebar")
    click(club)
    row(run, "Tournament on Sunday")
    row_gone(run, "Mail 1")
    run.shot("custom-bundle-selected")


@scenario
def newMailIsScanned(run):
    """New mail passes the security sentinel: the pressing one is reported once, the ordinary one not at all.
    The ordinary one's sender becomes a contact; the flagged one's does not."""
    pressing = (f"From: Account Desk <desk@bank-notice.example>\r\nTo: alice@example.org\r\n"
                f"Subject: =?UTF-8?Q?Your_account_will_be_suspended_=E2=80=94_verify_your_account?=\r\n"
                f"Message-ID: <warn-1@bank-notice.example>\r\nDate: {message_date(2)}\r\n"
                f"Content-Type: text/plain; charset=utf-8\r\n\r\nSign in at once.\r\n").encode()
    with_account(run, messages=(plain_message(1), pressing))
    row(run, "Mail 1")
    # The list leaves out what follows the dash, as it does a sender's tagline.
    row(run, "Your account will be suspended")
    run.wait_output("Security: 1 threat(s) in message")
    run.shot("scanned-mail")
    found = run.program.output().count("Security: ")
    if found != 1:
        raise Failure(f"the security phase reported {found} messages, not the one pressing message")
    click(sidebar_row(run, "Contacts"))
    run.find(name="Anna Berg", what="the ordinary sender in the contacts list")
    run.gone(name="Account Desk", timeout=5)
    run.shot("contacts-without-the-flagged-sender")


@scenario
def receiptPostedWhereTheUserSaid(run):
    """A receipt in new mail goes to the collection endpoint set in the settings; other mail does not."""
    capture = run.session.start_capture_server()
    endpoint = f"http://127.0.0.1:{capture.info['httpPort']}/receipts"
    write_settings(run, {"orvane.coinrill.preinsertURL": endpoint})
    receipt = (f"From: GitHub <billing@github.com>\r\nTo: alice@example.org\r\nSubject: Your receipt\r\n"
               f"Message-ID: <receipt-1@github.com>\r\nDate: {message_date(2)}\r\n"
               f"Content-Type: text/plain; charset=utf-8\r\n\r\nThanks for your payment.\r\n").encode()
    with_account(run, [plain_message(1), receipt])
    row(run, "Your receipt")

    def posted():
        if not os.path.exists(capture.info["log"]):
            return []
        lines = [json.loads(line) for line in open(capture.info["log"]) if line.strip()]
        return [line for line in lines if line.get("method") == "POST" and line.get("path") == "/receipts"]
    requests = wait_for("the receipt posted", posted, timeout=60, interval=0.5)
    run.shot("receipt-posted")
    if len(requests) != 1:
        raise Failure(f"expected one receipt, the endpoint got {len(requests)}: {requests}")
    headers = requests[0].get("headers", {})
    if headers.get("content-type") != "application/json" or headers.get("user-agent") != "Orvane/1.0":
        raise Failure(f"the receipt's headers: {headers}")


@scenario
def mailMergeFromSpreadsheet(run):
    """A recipient list as a spreadsheet program saves it (a byte-order mark, CR LF, a quoted cell of two lines, a
    recipient written with her name) goes through the mail merge wizard's four steps: both rows load, the preview
    shows them filled in, and Send All brings each message to its own recipient at aiosmtpd, the cell's two lines
    in its body."""
    with_account(run, [plain_message(1)])
    row(run, "Mail 1")
    # The dialog opens where the program was started.
    path = os.path.join(os.getcwd(), "acceptance-merge.csv")
    with open(path, "wb") as sheet:
        sheet.write("\ufeffEmail,First Name,Note\r\n"
                    "Ann Example <ann@example.org>,Ann,\"Met at the fair,\nasked for a quote\"\r\n"
                    "bob@example.org,Bob,See you\r\n".encode())
    try:
        click(run.find("push button", "New Message"))
        compose_window(run)
        click(run.find("push button", "Mail Merge", what="the Mail Merge button"))
        heading = run.find("label", "Step 1: Template", what="the wizard's first step")
        # The compose window has a Subject field too: the wizard's is the one just below its heading.
        top = harness.extents(heading)[1]
        subject = min((field for field in find_all(harness.application(), "text", "Subject")
                       if harness.extents(field)[1] > top), key=lambda field: harness.extents(field)[1])
        click(subject)
        type_text("Hello {{first_name}}")
        click(run.find("text", "Body", what="the wizard's body"))
        type_text("Notes: {{note}}")
        click(run.find("push button", "Next →"))
        run.find("label", "Step 2: Recipients")
        click(run.find("push button", "Import CSV…"))
        dialog = wait_for("the CSV file dialog", lambda: next(
            (found for found in find_all(harness.application(), "dialog") if find(found, "push button", "Open")),
            None), timeout=30)
        pick_in_file_dialog(run, dialog, "acceptance-merge.csv")
        run.find("label", "✓ 2 recipient(s) loaded.", what="both rows loaded", timeout=30)
        run.shot("merge-recipients")
        click(run.find("push button", "Next →"))
        run.find("label", "Step 3: Map Fields")
        click(run.find("push button", "Next →"))
        run.find("label", "Previewing 2 of 2 messages:")
        run.find(name="→ Ann Example <ann@example.org>", what="Ann's preview")
        run.find(name="Subject: Hello Ann", what="Ann's filled-in subject")
        run.shot("merge-preview")
        click(run.find("push button", "Send All (2)"))
        run.find("label", "✓ 2 messages enqueued.", timeout=60)
        run.shot("merge-sent")

        def merged():
            found = {str(sent["To"]): sent for sent in spooled(run) if str(sent["Subject"]).startswith("Hello ")}
            return found if len(found) == 2 else None
        sent = wait_for("both merged messages at aiosmtpd", merged, timeout=120)
        if sorted(sent) != ["ann@example.org", "bob@example.org"]:
            raise Failure(f"the merged messages went to {sorted(sent)}")
        ann = sent["ann@example.org"]
        body = ann.get_body(("plain",)).get_content().replace("\r\n", "\n")
        if str(ann["Subject"]) != "Hello Ann" or "Notes: Met at the fair,\nasked for a quote" not in body:
            raise Failure(f"Ann's message does not read as her row:\n{ann}")
    finally:
        os.remove(path)


@scenario
def importMailboxDialog(run):
    """File › Import Mailbox... opens its file dialog; the mbox chosen there lands in the account's Imported
    folder, which the sidebar lists and the list then shows: each message with its own date and sender, a
    multipart one with its attachment; and a search finds its messages."""
    with_account(run)
    # The dialog opens where the program was started.
    path = os.path.join(os.getcwd(), "acceptance-import.mbox")
    with open(path, "wb") as mbox:
        mbox.write(b"From a@example.org Mon Jan  1 10:00:00 2024\nFrom: Ann Lee <a@example.org>\n"
                   b"Date: Tue, 02 Jan 2024 09:30:00 +0000\nSubject: Imported hello\nMIME-Version: 1.0\n"
                   b"Content-Type: multipart/mixed; boundary=\"outer\"\n\n"
                   b"--outer\nContent-Type: multipart/alternative; boundary=\"inner\"\n\n"
                   b"--inner\nContent-Type: text/plain\n\nFirst imported body\n"
                   b"--inner\nContent-Type: text/html\n\n<p>First imported <b>body</b></p>\n--inner--\n"
                   b"--outer\nContent-Type: application/pdf\nContent-Disposition: attachment; filename=\"plan.pdf\"\n"
                   b"Content-Transfer-Encoding: base64\n\nJVBERi0xLjQK\n--outer--\n\n"
                   b"From b@example.org Wed Jan 10 11:00:00 2024\nFrom: b@example.org\n"
                   b"Subject: Imported second\n\nSecond imported body\n")
    try:
        choose_menu(run, "File", "Import Mailbox")
        open_in_file_dialog(run, "Import Mailbox", "acceptance-import.mbox", "import-dialog")
        # The list goes to the account's Imported folder, which the sidebar now lists.
        hello = row(run, "Imported hello", timeout=90)
        second = row(run, "Imported second")
        click(run.find(name="Expand alice", what="the account's expander"))
        # The account's folders go on below the sidebar's fold: scrolled to them.
        harness.move_to(*harness.center(sidebar_row(run, "Drafts")))
        harness.xdotool("click", "--repeat", "10", "--delay", "20", "5")
        imported = sidebar_row(run, "Imported")
        run.shot("imported-folder")
        # The sender's name alone, and each message dated by its own headers, not the import.
        for item, sender in ((hello, "Ann Lee"), (second, "b@example.org")):
            parts = (item.name or "").split(", ")
            if sender not in parts or any("<" in part for part in parts):
                raise Failure(f"the row {item.name!r} does not name its sender {sender!r} alone")
            when = item.description or ""
            if "Today" in when or "Yesterday" in when or "24" not in when:
                raise Failure(f"the row {item.name!r} is dated {when!r}, not by its own date in 2024")
        click(hello)
        click(run.find("push button", "Show attachments", what="the reading pane's attachments toggle"))
        run.find(name="Open plan.pdf", what="the multipart message's attachment", timeout=30)
        run.shot("imported-multipart")
        click(imported)
        field = run.find("text", "Search Messages")
        click(field)
        type_text("Imported hello")
        keys("Return")
        row(run, "Imported hello", timeout=90)
        run.shot("import-found")
    finally:
        os.remove(path)
    if not run.program.running():
        raise Failure("the program ended")


def scrolled_to(name, over):
    """Scrolls the view under the pointer until a control of that name is in the tree."""
    harness.move_to(*harness.center(over))

    def look():
        found = find(harness.application(), None, name)
        if not found:
            harness.xdotool("click", "--repeat", "3", "--delay", "20", "5")
        return found
    return wait_for(name, look, interval=0.2)


def ai_and_appearance_tabs(run):
    """The AI tab's advanced sections with a key saved into gnome-keyring; Appearance with Dusk chosen, and Dark
    turning the program's palette dark."""
    click(run.find("page tab", "AI", what="the AI tab"))
    master = run.find("check box", "Enable AI Features", what="the AI master switch")
    click(run.find("push button", "Show Advanced Settings", what="the AI tab's advanced link"))
    run.find(name="Claude Sonnet 4.6", what="the model picker's default")
    run.find(name="Balanced", what="the model's tier")
    # Masked fields carry no name for a screen reader: the three rows' fields, in order.
    fields = wait_for("the three masked key fields",
                      lambda: (lambda found: found if len(found) == 3 else None)(
                          find_all(harness.application(), "password text")))
    field = fields[1]
    run.shot("settings-ai-advanced")
    key = "sk-acceptance-openai-51d0"
    click(field)
    type_text(key)
    click(run.find("push button", "OpenAI (GPT-4) Save", what="the OpenAI row's Save"))
    wait_for("openai as the preferred service", lambda: stored_settings(run).get("ai.preferredService") == "openai")
    looked_up = subprocess.run(["secret-tool", "lookup", "service", "com.orvane.keychain", "account",
                                "ai.openai.api_key"], capture_output=True, text=True,
                               env=run.session.base_environment(), timeout=30)
    if looked_up.returncode != 0 or looked_up.stdout != key:
        raise Failure(f"the keyring holds {looked_up.stdout!r} (exit {looked_up.returncode})")
    run.find(name="GPT-4.1", what="the OpenAI model picked with the service")
    # One Show reveals all three keys.
    click(run.find("push button", "OpenAI (GPT-4) Show", what="the OpenAI row's Show"))
    for row in ("Claude (Anthropic)", "OpenAI (GPT-4)", "Gemini (Google)"):
        run.find("push button", f"{row} Hide", what=f"the {row} row's Hide")
    run.gone("password text")
    scrolled_to("$9.08/mo (est. ~100 emails/day)", master)
    run.shot("settings-ai-cost")
    if key in run.program.output() or key in json.dumps(stored_settings(run)):
        raise Failure("the key left the keyring")

    click(run.find("page tab", "Appearance", what="the Appearance tab"))
    run.find(name="14 pt", what="the font size")
    click(run.find("push button", "Dusk color palette", what="the Dusk palette"))
    run.find("push button", "Dusk color palette, selected", what="the chosen Dusk palette")
    wait_for("Dusk's accent in the settings file",
             lambda: stored_settings(run).get("customAccentColorHex") == "#9b8eff")
    click(run.find("push button", "Show Advanced Settings", what="the Appearance tab's advanced link"))
    run.find(name="Accent Color", what="the accent colour picker")
    run.shot("settings-appearance-dusk")
    click(run.find("push button", "Dark", what="the Dark theme segment"))

    def dark_stored():
        stored = stored_settings(run)
        return stored.get("orvane.pref.theme") == "dark" and stored.get("themeMode") == "dark"
    wait_for("dark under both theme keys", dark_stored)
    run.wait_output("Applied theme dark: window colour #2a2a2b")
    run.shot("settings-appearance-dark")


def choose_reminders_app(run, scrolled_down_to, app, stored):
    """The reminders app picked with a click in the Integrations tab's picker. The popup closes animated and the
    section the choice brings lays the form out anew, so the next click waits until the popup is gone, the
    settings file holds the choice, the picker shows it, and the sign-in's first field is there and at rest."""
    heading = scrolled_down_to("Reminders & Tasks")

    def picker():
        below = [box for box in find_all(harness.application(), "combo box", "Preferred app:")
                 if harness.extents(box)[1] > harness.extents(heading)[1]]
        return min(below, key=lambda box: harness.extents(box)[1]) if below else None
    box = wait_for("the reminders app's picker", picker)
    click(box)
    # The popup's entries are its own: the other apps show nowhere else.
    choice = run.find(name=app, what=f"{app} in the picker's popup")
    run.find(name="TickTick", what="the picker's popup")
    run.shot("settings-integrations-reminders-picker")
    click(choice)
    run.gone(name="TickTick")
    wait_for(f"{stored} as the reminders app in the settings file",
             lambda: stored_settings(run).get("reminders.preferredApp") == stored)
    wait_for(f"the picker showing {app}", lambda: picker_shows(box, app))
    field = scrolled_down_to("API Credentials")

    readings = []

    def at_rest():
        readings.append(harness.extents(field))
        return len(readings) >= 5 and len(set(readings[-5:])) == 1
    wait_for("the sign-in's fields at rest", at_rest, interval=0.2)


def picker_shows(box, value):
    """Whether a closed picker shows `value`: as its own text or that of its text part."""
    return any(harness.text_of(node) == value for node in harness.walk(box))


def todoist_sign_in(run, scrolled_down_to):
    """Todoist's credentials typed into the tab (the client ID pasted), Authenticate pressed: the stand-in
    browser's redirect to orvane://oauth/todoist reaches the program through its desktop entry's scheme handler
    and a second start handing it over, the code is exchanged, and the tab shows Todoist connected with its token
    in gnome-keyring."""
    session = run.session
    client_id, secret = "stub-todoist-client", "stub todoist+secret/&="
    click(scrolled_down_to("API Credentials"))
    # The client ID first, as the form reads: its first character brings the
    # sign-in button, which waits for the secret, and the secret's field stays.
    click(run.find("text", "Client ID", what="the Client ID field"))
    type_text(client_id)
    authenticate = run.find("push button", "Authenticate with Todoist", what="the Todoist sign-in button")
    run.find("label", "Enter the Client Secret under API Credentials to sign in.", what="the secret's hint")
    if authenticate.description != "Needs the Client Secret":
        raise Failure(f"Authenticate is offered without a client secret ({authenticate.description!r})")
    masked = wait_for("the one masked field, the client secret",
                      lambda: (lambda found: found if len(found) == 1 else None)(
                          find_all(harness.application(), "password text")))[0]
    run.shot("settings-integrations-todoist-client-id")
    click(masked)
    type_text(secret)
    wait_for("Authenticate enabled by the secret", lambda: authenticate.description == "")
    run.gone("label", "Enter the Client Secret under API Credentials to sign in.")
    run.shot("settings-integrations-todoist-credentials")
    click(authenticate)
    # The second start of the program that carries the redirect takes a while on a loaded machine.
    scrolled_down_to("Disconnect", timeout=90)
    run.shot("settings-integrations-todoist")

    redirects = redirected_through_handler(run, "orvane", "com.orvane.app.desktop")
    if redirects != ["orvane://oauth/todoist"]:
        raise Failure(f"the stand-in browser saw the redirects {redirects}")
    with open(session.oauth.info["requests"]) as f:
        requests = [json.loads(line) for line in f]
    if [(r["method"], r["path"]) for r in requests] != [("GET", "/oauth/authorize"), ("POST", "/oauth/access_token")]:
        raise Failure(f"the Todoist stand-in saw {[(r['method'], r['path']) for r in requests]}")
    query = dict(requests[0]["form"])
    state = query.pop("state", "")
    if query != {"client_id": client_id, "redirect_uri": "orvane://oauth/todoist", "response_type": "code",
                 "scope": "task:add,data:read"} or not re.fullmatch(r"[0-9A-F-]{36}", state):
        raise Failure(f"the sign-in page was asked with {requests[0]['form']}")
    exchange = requests[1]
    if "redirect_uri=orvane%3A%2F%2Foauth%2Ftodoist" not in exchange["body"].split("&") \
            or exchange["form"].get("client_secret") != secret:
        raise Failure(f"the token request sent {exchange['body']!r}")
    looked_up = subprocess.run(["secret-tool", "lookup", "service", "com.orvane.integration.todoist", "account",
                                "oauth_token"], capture_output=True, text=True, env=session.base_environment(),
                               timeout=30)
    token = json.loads(looked_up.stdout or "{}")
    # Todoist's answer names no lifetime and no refresh token: the token is
    # kept until it is revoked, not shown as expired an hour later.
    if token.get("tokenType") != "Bearer" or not token.get("accessToken") \
            or token.get("expiresAt", 0) - token.get("issuedAt", 0) < 1e10:
        raise Failure(f"the keyring holds {looked_up.stdout!r} (exit {looked_up.returncode})")
    if token["accessToken"] in run.program.output():
        raise Failure("the Todoist token reached the program's output")


def integrations_tab(run):
    """Advanced › Integrations: the tool server switched on by the first showing, the calendar question refused,
    Todoist signed in with the credentials typed in (the browser's redirect back through the installed scheme
    handler), and behind the advanced link a generated token stored for the local servers and the connection
    test answered by the program's own REST server."""
    tab = run.find("page tab", "Integrations", what="the Integrations tab")
    click(tab)

    window = tab
    while window.parent is not None and harness.role_name(window.parent) != "application":
        window = window.parent

    def scrolled_down_to(name, timeout=30.0):
        """Scrolls the tab's form (the pointer below the tab strip) until a control of that name shows whole
        inside the settings window and stays put: one at the window's lower edge, or still carried by the
        last turns of the wheel, takes a click meant for it elsewhere."""
        x, y, _, height = harness.extents(tab)
        harness.move_to(x + 40, y + height + 200)
        last = []

        def look():
            found = find(harness.application(), None, name)
            if found:
                _, top, _, tall = harness.extents(found)
                _, window_top, _, window_height = harness.extents(window)
                if top + tall <= window_top + window_height - 4:
                    box = harness.extents(found)
                    steady = last == [box]
                    last[:] = [box]
                    return found if steady else None
            last.clear()
            harness.xdotool("click", "--repeat", "3", "--delay", "20", "5")
            return None
        return wait_for(name, look, timeout=timeout, interval=0.2)
    # The calendar settings ask once; refused, the row asks for access.
    question = run.find("label", "Allow Orvane to use your calendars?", what="the calendar question", timeout=60)
    # Asked over the settings window the user works in: a question on the
    # main window behind it would be out of sight, and its modal dialog
    # would hold the program until the user found it.
    holder = question
    while holder.parent is not None and harness.role_name(holder.parent) != "application":
        holder = holder.parent
    if holder.name != "Settings":
        raise Failure(f"the calendar question sits in the window {holder.name!r}, not in Settings")
    shown = harness.window_at(*harness.center(question))
    if shown != int(harness.window_id("Settings", shown_only=True)):
        raise Failure(f"the calendar question is covered: window {shown} shows where it is")
    run.shot("settings-calendar-question")
    click(run.find("push button", "Don't Allow", what="the question's refusal"))
    run.gone("label", "Allow Orvane to use your calendars?")
    run.find("check box", "Enable MCP Server", what="the tool-server switch")
    run.find(name="Stopped", what="the tool server's status")
    wait_for("the tool server on in the settings file", lambda: stored_settings(run).get("mcpServerEnabled") is True)
    copy = run.find("push button", "Copy Claude Code config", what="the snippet's copy button")
    if copy.description != "Available while the MCP server runs":
        raise Failure(f"the snippet can be copied while no tool server runs ({copy.description!r})")
    # The background agent starts: the tab finds its tool server through the
    # discovery files it writes, and the snippet can be copied.
    agent = run.session.start_program(name="agent", executable=run.session.agent)
    run.find(name=f"Running on port {tool_server_port(run)}", what="the running tool server's status", timeout=90)
    run.find(name="MCP server running. Copy a config snippet above to connect your AI assistant.",
             what="the running server's hint")
    wait_for("the copy button enabled", lambda: copy.description == "")
    # The confirmation shows for two seconds, less than a walk of the tree
    # takes on a loaded machine: its label, in the tree while hidden, is
    # found first, and then only its state is read.
    copied = wait_for("the copy confirmation's label", lambda: find(window, "label", "Copied!", showing=False))
    click(copy)
    wait_for("the copy confirmation", lambda: harness.is_showing(copied), interval=0.05)
    run.shot("settings-integrations-tool-server-running")
    agent.stop()
    run.find(name="Stopped", what="the status once the agent stopped", timeout=30)
    wait_for("the copy button disabled again", lambda: copy.description == "Available while the MCP server runs")
    # Off, as the badge says: the program listens on no port for it.
    if os.path.exists(os.path.join(data_folder(run), "api-port")):
        raise Failure("the REST API listens while its switch is off")
    click(run.find("check box", "REST API", what="the REST API switch"))
    wait_for("the REST API on in the settings file", lambda: stored_settings(run).get("restAPIEnabled") is True)
    run.find(name=f"http://localhost:{rest_api_port(run)}", what="the API's address badge")
    run.shot("settings-integrations")
    scrolled_down_to("Calendar access required")
    run.find(name="Authenticate", what="the calendar's badge")
    # Todoist as the reminders app, chosen in the tab's picker: its sign-in shows below.
    choose_reminders_app(run, scrolled_down_to, "Todoist", "todoist")
    todoist_sign_in(run, scrolled_down_to)

    click(scrolled_down_to("Show Advanced Settings"))
    # The test's button sits below the token row: both show once it does.
    test = scrolled_down_to("Test Connection")
    click(run.find("push button", "Generate", what="the token's Generate"))

    def stored_token():
        looked_up = subprocess.run(["secret-tool", "lookup", "service", "com.orvane.keychain", "account",
                                    "com.orvane.keychain.integration.api_bearer_token"], capture_output=True,
                                   text=True, env=run.session.base_environment(), timeout=30)
        return looked_up.stdout if re.fullmatch(r"[0-9a-f]{64}", looked_up.stdout) else None
    generated = wait_for("a generated token in the keyring", stored_token)
    click(test)
    run.find(name=f"OK — API responding on port {rest_api_port(run)}", what="the health route's answer", timeout=60)
    scrolled_down_to("No webhook URLs configured.")
    run.shot("settings-integrations-advanced")
    if generated in run.program.output():
        raise Failure("the generated token reached the program's output")


@scenario
def settingsAndShortcuts(run):
    """Edit › Settings… (Ctrl+,) in Simple and Advanced, the Notifications tab's own advanced sections, two rules
    made in the Rules tab, an encrypted backup made and restored over later changes, the shortcut sheet (Ctrl+/)
    filtered by "reply" and closed with Escape, its search keys (Ctrl+F, Ctrl+Alt+F), and the backup's rules and
    theme and the window's size and place after a restart."""
    run.session.start_todoist_sign_in()
    run.start()
    run.accept_terms()
    click(run.find("push button", "Skip"))
    run.find(name="All Inboxes", what="the sidebar's inboxes")

    keys("ctrl+comma")
    simple = ["General", "Accounts", "Appearance", "Features", "Privacy", "Notifications"]
    for name in simple:
        run.find("page tab", name, what=f"the settings tab {name}", timeout=60)
    if find(harness.application(), "page tab", "Rules"):
        raise Failure("Simple mode lists the Rules tab")
    run.shot("settings-simple")

    click(run.find("push button", "Advanced", what="the Advanced segment"))
    for name in ("Composing", "Rules", "Screener", "Integrations", "Advanced"):
        run.find("page tab", name, what=f"the settings tab {name}")
    click(run.find("page tab", "Signatures", what="the Signatures tab"))
    run.find("label", "Add an account before creating signatures.", what="the tab without accounts")
    run.shot("settings-signatures-no-account")
    click(run.find("page tab", "Notifications"))
    run.find("check box", "Enable Notifications", what="the notifications switch")
    click(run.find("push button", "Show Advanced Settings", what="the tab's advanced link"))
    run.find("push button", "Hide Advanced Settings")
    run.find(name="VIP Senders", what="the VIP section")
    run.find(contains="when accounts are added", what="the per-account placeholder")
    run.shot("settings-advanced-notifications")
    # The rules first: the AI tab saves a key that would send the sentence out.
    make_rules(run)
    ai_and_appearance_tabs(run)
    integrations_tab(run)
    advanced_tab(run)
    backup_and_restore(run)
    reopened_settings_start_afresh(run)
    harness.close_window("Settings")
    run.gone("page tab", "Rules")

    keys("ctrl+slash")
    field = run.find("text", "Filter shortcuts...", what="the sheet's filter", timeout=60)
    run.find(name="Go to Inbox", what="the sheet's navigation rows")
    click(field)
    type_text("reply")
    run.find(name="Reply All", what="the Reply All row")
    run.gone(name="Go to Inbox")
    run.shot("shortcuts-reply")
    keys("Escape")
    run.gone("text", "Filter shortcuts...")
    if not run.program.running():
        raise Failure("the program ended")

    # The sheet's search keys: Ctrl+F puts what is typed next into the
    # list's search field, Ctrl+Alt+F opens the search of every mailbox.
    keys("ctrl+f")
    type_text("invoice")
    search = run.find("text", "Search Messages", what="the list's search field")
    wait_for("the typed words in the list's search field", lambda: harness.text_of(search) == "invoice", timeout=15)
    run.shot("shortcuts-ctrl-f")
    keys("ctrl+a", "BackSpace")
    wait_for("the list's search field cleared", lambda: harness.text_of(search) == "", timeout=15)
    keys("ctrl+alt+f")
    run.find("text", "Search or jump to...", what="the search of every mailbox")
    run.shot("shortcuts-ctrl-alt-f")
    keys("Escape")
    run.gone("text", "Search or jump to...")

    # The window's size and place, chosen now, are the ones it opens with
    # after the restart below.
    window = harness.window_id("Orvane", shown_only=True)
    harness.xdotool("windowsize", "--sync", window, "1120", "740")
    harness.xdotool("windowmove", "--sync", window, "40", "30")
    frame = run.find("frame", "Orvane")
    wait_for("the window resized and moved", lambda: harness.extents(frame)[2:] == (1120, 740), timeout=15)
    chosen = harness.extents(frame)

    # The rules made in the tab are the engine's, kept across a restart.
    keys("ctrl+q")
    status = run.program.wait_exit(60)
    if status != 0:
        raise Failure(f"the program ended with status {status}")
    run.start()
    wait_for("the main window", lambda: find(harness.application(), name="All Inboxes")
             or find(harness.application(), "push button", "Skip"), timeout=60)
    skip = find(harness.application(), "push button", "Skip")
    if skip:
        click(skip)
    run.find(name="All Inboxes", what="the sidebar's inboxes")
    reopened = harness.extents(run.find("frame", "Orvane"))
    run.shot("window-after-restart")
    # Nothing read the database before start-up opened it.
    if find(harness.application(), contains="Database has not been initialized"):
        raise Failure("the window tells of a read before the database was open")
    if reopened != chosen:
        raise Failure(f"the window opened at {reopened}, not at {chosen} where it was left")
    keys("ctrl+comma")
    click(run.find("page tab", "Rules", what="the Rules tab", timeout=60))
    run.find("list item", contains="Newsletters, 1 condition", what="the rule named in the editor")
    run.find("list item", contains="Subject contains invoice", what="the rule read from a sentence")
    run.shot("settings-rules-after-restart")
    # The editor under the dark theme, its add buttons among its controls.
    click(run.find("list item", contains="Newsletters, 1 condition", what="the first rule"))
    run.find("push button", "Add Condition", what="the editor's Add Condition")
    run.find("push button", "Add Action", what="the editor's Add Action")
    shot = run.shot("settings-rules-editor-dark")
    # The list's + and − read in light ink on the dark bar.
    for name in ("Add Rule", "Delete Rule"):
        light = 1 - harness.ink(shot, harness.extents(run.find("push button", name, what=f"the list's {name}")))
        if light < 0.03:
            raise Failure(f"{name} is nearly invisible on the dark bar: {light:.3f} of it is light")
    # The Danger Zone tells of no failure it did not have.
    click(run.find("page tab", "Advanced", what="the Advanced tab"))
    advanced_tab_button("Reset All Settings")
    if find(harness.application(), contains="Database has not been initialized"):
        raise Failure("the Danger Zone tells of a read before the database was open")
    run.shot("settings-danger-zone-after-restart")
    # The backup's theme outlived the restore and the restart.
    run.wait_output("Applied theme dark")
    if stored_settings(run).get("orvane.pref.theme") != "dark":
        raise Failure(f"the theme after the restart: {stored_settings(run).get('orvane.pref.theme')!r}")


def reopened_settings_start_afresh(run):
    """A rule renamed in the Rules tab and not saved, the window closed there: opened again, it shows General, and
    the Rules tab reads the rules afresh, without the rename."""
    click(run.find("page tab", "Rules", what="the Rules tab"))
    click(run.find("list item", contains="Newsletters, 1 condition", what="the Newsletters rule"))
    click(run.find("text", "Name", what="the rule's name field"))
    keys("ctrl+a")
    type_text("Renamed unsaved")
    run.find("list item", contains="Renamed unsaved, 1 condition", what="the unsaved rename in the rule's row")
    run.shot("settings-rules-unsaved-rename")
    harness.close_window("Settings")
    run.gone("page tab", "Rules")

    keys("ctrl+comma")
    run.find("combo box", "Default Account:", what="the General tab, shown again", timeout=60)
    if find(harness.application(), "push button", "Create Rule from Natural Language"):
        raise Failure("the settings window opened again on the Rules tab")
    run.shot("settings-reopened")
    click(run.find("page tab", "Rules", what="the Rules tab"))
    run.find("list item", contains="Newsletters, 1 condition", what="the stored rule, read afresh")
    if find(harness.application(), "list item", contains="Renamed unsaved"):
        raise Failure("the unsaved rename outlived the window")
    run.shot("settings-rules-reopened")


def make_rules(run):
    """Settings › Rules: a first rule named and saved in the editor, then one described in a sentence, confirmed in
    the popover and added."""
    click(run.find("page tab", "Rules", what="the Rules tab"))
    click(run.find("push button", "Create Your First Rule", what="the empty pane's button"))
    name = run.find("text", "Name", what="the rule's name field")
    click(name)
    keys("ctrl+a")
    type_text("Newsletters")
    value = run.find("text", "Value", what="the condition's value field")
    click(value)
    type_text("news@example.com")
    run.find("list item", contains="Newsletters, 1 condition, 1 action", what="the renamed rule's row")
    # The action becomes Save Attachments to… (the picker's last entry), its folder chosen in the folder dialog.
    click(run.find("combo box", "Action", what="the action's picker"))
    keys("End")
    keys("Return")
    run.find("label", "No folder selected", what="the folder row before a choice")
    # Qt's folder dialog offers no folder to select in an empty one: the folder the program was started in holds
    # one for the rule.
    os.makedirs("saved-attachments", exist_ok=True)
    click(run.find("push button", "Choose Folder…", what="the folder button"))
    dialog = run.find("dialog", "Choose a folder for saved attachments", what="the folder dialog")
    run.shot("settings-rules-folder-dialog")
    # The dialog opens where the program was started; Select takes the folder it offers.
    click(find(dialog, "push button", "Select"))
    run.gone("dialog", "Choose a folder for saved attachments")
    run.gone("label", "No folder selected")
    run.find("label", contains=os.sep + WORKING_FOLDER, what="the chosen folder's path")
    click(run.find("push button", "Save Rule", what="the editor's Save Rule"))
    run.shot("settings-rules-editor")

    click(run.find("push button", "Create Rule from Natural Language", what="the sentence button"))
    click(run.find("text", "Describe your rule", what="the description field"))
    type_text("Subject contains invoice, star and move to Finance")
    click(run.find("push button", "Parse Rule", what="the Parse Rule button"))
    run.find(name='When subject contains "invoice"', what="the understood condition", timeout=90)
    run.find(name='Move to Folder: "finance"', what="the understood move")
    run.find(name="Star", what="the understood star")
    run.shot("settings-rules-sentence")
    # Return is the confirmation's Save Rule.
    keys("Return")
    run.gone(name='When subject contains "invoice"')
    run.find("list item", contains="Subject contains invoice, star and move to Finance, 1 condition, 2 actions",
             what="the rule from the sentence")
    run.shot("settings-rules-added")


def advanced_tab(run):
    """Settings › Advanced: the database rows filled in, the analytics export switched on with an http endpoint that
    draws the HTTPS warning, and the encrypted backup's export sheet refusing a confirmation one blank longer."""
    click(run.find("page tab", "Advanced", what="the Advanced tab"))
    compact = run.find("push button", "Compact Database", what="the compaction button")
    run.find(name="Encryption Status: Encrypted (SQLCipher)", what="the measured encryption status", timeout=60)
    run.shot("settings-advanced")
    export = scrolled_to("Enable BigQuery Export", compact)
    click(export)
    wait_for("the export switched on", lambda: stored_settings(run).get("orvane.bigquery.enabled") is True)
    click(run.find("text", "Endpoint URL", what="the endpoint field"))
    type_text("http://stats.example/f")
    run.find("label", "Only HTTPS endpoints are accepted", what="the endpoint warning")
    wait_for("the endpoint stored",
             lambda: stored_settings(run).get("orvane.bigquery.endpointURL") == "http://stats.example/f")
    run.find("push button", "Export Now", what="the Export Now button")
    # The Dark theme chosen on the Appearance tab reaches the fields: the
    # endpoint's is dark, its address in light strokes.
    field_ink = harness.ink(run.shot("settings-advanced-export-rows"),
                            harness.extents(run.find("text", "Endpoint URL")))
    if not 0.6 < field_ink < 0.995:
        raise Failure(f"the endpoint field under the Dark theme is {field_ink:.3f} dark")

    click(scrolled_to("Export to Encrypted Bundle", compact))
    run.find(name="Export Encrypted Backup", what="the export sheet")
    fields = wait_for("the sheet's two passphrase fields",
                      lambda: (lambda found: found if len(found) == 2 else None)(
                          find_all(harness.application(), "password text")))
    click(fields[0])
    type_text("correct horse")
    click(fields[1])
    type_text("correct horse ")
    click(run.find("push button", "Export", what="the sheet's Export"))
    run.find("label", "Passphrases do not match.", what="the mismatch")
    run.shot("settings-advanced-export-sheet")
    click(run.find("push button", "Cancel", what="the sheet's Cancel"))
    run.gone(name="Export Encrypted Backup")


BACKUP_THIS_COMPUTER_ONLY = ("A backup opens only on this computer: its mail is encrypted with this computer's "
                             "database key, which the backup does not carry.")


def backup_passphrase_sheet(run, title, fields_expected):
    """The backup sheet of that title with "correct horse" typed into its passphrase fields."""
    run.find(name=title, what=f"the {title} sheet")
    fields = wait_for("the sheet's passphrase fields",
                      lambda: (lambda found: found if len(found) == fields_expected else None)(
                          find_all(harness.application(), "password text")))
    for field in fields:
        click(field)
        type_text("correct horse")


def backup_file_dialog(title, button):
    """The file dialog of a backup sheet (which shares its title), found by its button."""
    return wait_for(f"the {title} file dialog", lambda: next(
        (dialog for dialog in find_all(harness.application(), "dialog", title) if find(dialog, "push button", button)),
        None), timeout=30)


def advanced_tab_button(name):
    """A button of the Advanced tab, scrolled into view from wherever the tab shows."""
    shown = wait_for("the Advanced tab's controls", lambda: find(harness.application(), "push button", name) or find(
        harness.application(), "push button", "Compact Database") or find(
        harness.application(), "push button", "Export to Encrypted Bundle"))
    return shown if shown.name == name else scrolled_to(name, shown)


def backup_and_restore(run):
    """Settings › Advanced: an encrypted backup exported through the sheet, which says first that it opens only on
    this computer; then a rule deleted and the Light theme chosen; then the backup imported over them. The restart
    that ends the scenario finds the backup's rules and its Dark theme."""
    archive = os.path.join(os.getcwd(), "orv-backup.orvane-backup")
    if os.path.exists(archive):
        os.remove(archive)
    click(advanced_tab_button("Export to Encrypted Bundle"))
    run.find("label", BACKUP_THIS_COMPUTER_ONLY, what="the sheet's word that a backup opens only here")
    backup_passphrase_sheet(run, "Export Encrypted Backup", 2)
    # The refusal of the sheet's last opening is not shown again.
    run.gone("label", "Passphrases do not match.")
    run.shot("settings-backup-export-sheet")
    click(run.find("push button", "Export", what="the sheet's Export"))
    # The save dialog proposes the name in the folder the program was started in.
    dialog = backup_file_dialog("Export Encrypted Backup", "Save")
    run.shot("settings-backup-save-dialog")
    click(find(dialog, "push button", "Save"))
    run.find(contains="Encrypted backup exported to orv-backup.orvane-backup.", what="the export's outcome",
             timeout=120)
    wait_for("the archive on disk", lambda: os.path.exists(archive))
    run.shot("settings-backup-exported")

    # Changed after the backup: the first rule deleted, the Light theme.
    click(run.find("page tab", "Rules", what="the Rules tab"))
    # The sidebar's Newsletters bundle shares the name: the rule's row is the one with its conditions.
    click(run.find("list item", contains="Newsletters, 1 condition", what="the Newsletters rule"))
    click(run.find("push button", "Delete Rule", what="the Delete Rule button"))
    click(run.find("push button", "Delete", what="the confirmation's Delete"))
    run.gone("list item", contains="Newsletters, 1 condition")
    click(run.find("page tab", "Appearance", what="the Appearance tab"))
    click(run.find("push button", "Light", what="the Light theme segment"))
    wait_for("light stored", lambda: stored_settings(run).get("orvane.pref.theme") == "light")

    click(run.find("page tab", "Advanced", what="the Advanced tab"))
    click(advanced_tab_button("Import Encrypted Bundle"))
    backup_passphrase_sheet(run, "Import Encrypted Backup", 1)
    click(run.find("push button", "Import", what="the sheet's Import"))
    dialog = backup_file_dialog("Import Encrypted Backup", "Open")
    pick_in_file_dialog(run, dialog, "orv-backup.orvane-backup")
    run.find(contains="Encrypted backup restored.", what="the restore's outcome", timeout=120)
    # The running program takes the restored settings as they are, the theme at once.
    wait_for("dark back in the settings", lambda: stored_settings(run).get("orvane.pref.theme") == "dark")
    wait_for("the Dark theme applied again",
             lambda: run.program.output().count("Applied theme dark: window colour #2a2a2b") >= 2)
    run.shot("settings-backup-restored")
    os.remove(archive)


def stored_settings(run):
    """The program's settings file as it is now."""
    path = os.path.join(run.session.home, "orvane", "config", "orvane", "com.orvane.app.json")
    return json.load(open(path)) if os.path.exists(path) else {}


@scenario
def generalSettings(run):
    """Settings… opens on General; showing it stores nothing, the vacation switch starts a period, and Advanced adds
    the per-account intervals ("No accounts configured.") and the mark-as-read delay at 1.5s."""
    run.start()
    run.accept_terms()
    click(run.find("push button", "Skip"))
    run.find(name="All Inboxes", what="the sidebar's inboxes")
    before = stored_settings(run)

    keys("ctrl+comma")
    run.find("combo box", "Default Account:", what="the default-account picker", timeout=60)
    run.find("combo box", "Check for new mail:", what="the check-frequency picker")
    run.find("check box", "Show menu bar icon when window is closed", what="the menu-bar switch")
    run.shot("settings-general")
    if stored_settings(run) != before:
        raise Failure("showing the General tab wrote settings")

    click(run.find("check box", "Enable Vacation Responder", what="the vacation switch"))
    run.find(contains="Start date:", what="the vacation start date")
    wait_for("a vacation period id in the settings file",
             lambda: re.fullmatch(r"[0-9A-F-]{36}", stored_settings(run).get("orvane.vacation.periodID", "")))
    run.shot("settings-general-vacation")

    click(run.find("push button", "Advanced", what="the Advanced segment"))
    harness.move_to(*harness.center(run.find("combo box", "Check for new mail:")))

    def scrolled_to(name):
        def look():
            harness.xdotool("click", "--repeat", "3", "--delay", "20", "5")
            return find(harness.application(), None, name)
        return look
    wait_for("the empty per-account intervals", scrolled_to("No accounts configured."), interval=0.2)
    wait_for("the mark-as-read delay at 1.5s", scrolled_to("1.5s"), interval=0.2)
    run.shot("settings-general-advanced")
    harness.close_window("Settings")
    if not run.program.running():
        raise Failure("the program ended")


def vacation_switch(run):
    return run.find("check box", "Enable Vacation Responder", what="the vacation switch", timeout=60)


def replies_to(run, address):
    """The subjects of the messages aiosmtpd accepted for `address`, in arrival order."""
    directory = run.session.smtp.info["messagesDir"]
    found = []
    # An .eml appears after its envelope, so each one seen has both.
    for path in sorted(glob.glob(os.path.join(directory, "*.eml")), key=lambda p: int(os.path.basename(p)[:-4])):
        envelope = json.load(open(path[:-4] + ".json"))
        if address in envelope.get("recipients", []):
            with open(path, "rb") as f:
                found.append(str(email.message_from_bytes(f.read(), policy=email.policy.default)["Subject"]))
    return found


@scenario
def vacationReplyFromSettings(run):
    """The vacation responder switched on in General answers a sender once through the account's own server; a second
    message from that sender gets no reply while another sender's does. Switched off and on again, a new period
    starts; the sender answered minutes ago still waits out the week between replies.
    New mail from a stranger raises a desktop notification titled with the sender; one's own sent mail arriving
    raises none, and neither do the account's first sync, a message the user moved to Archive and the two
    oldest of a folder (paged in after the first pass) dragged onto another folder, whose sender gets no reply."""
    def servers_ready():
        run.session.start_notification_server()
        for folder in ("Projects", "Work"):
            run.session.doveadm("mailbox", "create", "-u", "alice", folder)
        for number, subject in ((1, "Old plans"), (2, "Old budget")):
            run.session.deliver((f"From: Dana <dana@example.net>\r\nTo: alice@example.org\r\nSubject: {subject}\r\n"
                                 f"Message-ID: <old-{number}@example.net>\r\nDate: {message_date(number)}\r\n"
                                 f"Content-Type: text/plain; charset=utf-8\r\n\r\nFrom last year.\r\n").encode(),
                                mailbox="Projects")
        # More than the first pass takes of a folder other than the inbox.
        for n in range(100, 350):
            run.session.deliver(plain_message(n), mailbox="Projects")
    with_account(run, [plain_message(n) for n in range(1, 4)], prepare=servers_ready)
    row(run, "Mail 1")
    keys("ctrl+comma")
    click(vacation_switch(run))
    run.find(contains="Start date:", what="the vacation start date")
    harness.move_to(*harness.center(run.find("check box", "Enable Vacation Responder")))

    def message_showing():
        harness.xdotool("click", "--repeat", "3", "--delay", "20", "5")
        return find(harness.application(), "text", "Auto-reply message")
    click(wait_for("the auto-reply message", message_showing, interval=0.2))
    type_text("Away until Monday.")
    first = wait_for("the reply text and a period in the settings file",
                     lambda: (stored_settings(run).get("orvane.vacation.message") == "Away until Monday."
                              and stored_settings(run).get("orvane.vacation.periodID")))
    run.shot("settings-vacation-on")
    harness.close_window("Settings")

    def sender(name, number, subject):
        return (f"From: {name.title()} <{name}@example.net>\r\nTo: alice@example.org\r\nSubject: {subject}\r\n"
                f"Message-ID: <away-{number}@example.net>\r\nDate: {message_date(number + 10)}\r\n"
                f"Content-Type: text/plain; charset=utf-8\r\n\r\nAre you around?\r\n").encode()

    def delivered_and_synced(*messages):
        for message in messages:
            run.session.deliver(message)
        keys("ctrl+alt+r")

    delivered_and_synced(sender("bob", 1, "Lunch?"))
    wait_for("the vacation reply to bob at aiosmtpd", lambda: replies_to(run, "bob@example.net") == ["Re: Lunch?"],
             timeout=120, interval=0.5)
    # A stranger's new mail raises a desktop notification titled with the sender.
    shown = wait_for("a desktop notification of bob's message",
                     lambda: [n for n in run.session.notifications() if "Lunch?" in n["body"]], timeout=120,
                     interval=0.5)
    if shown[0]["summary"] != "Bob":
        raise Failure(f"the notification of bob's message is titled {shown[0]['summary']!r}, not with its sender")
    # The account's first sync brought its mailbox as it stood: none of it was announced.
    if run.session.notifications()[0] != shown[0]:
        raise Failure(f"the first sync raised notifications: {run.session.notifications()}")
    # The reply is one's own sent mail: its copy in Sent comes in with a pass of its own and raises none, as
    # the next pass's notification shows.
    wait_for("the reply's copy in the server's Sent", lambda: "Re: Lunch?" in server_subjects(run, "Sent"),
             timeout=60, interval=0.5)
    keys("ctrl+alt+r")
    click(sidebar_row(run, "All Sent"))
    row(run, "Re: Lunch?", timeout=60)
    click(sidebar_row(run, "All Inboxes"))
    # Mail the user files elsewhere is not new mail when the server's copy there turns up.
    click(row(run, "Mail 2"))
    choose_menu(run, "Message", "Archive")
    row_gone(run, "Mail 2")
    wait_for("Mail 2 in the server's Archive", lambda: "Mail 2" in server_subjects(run, "Archive"), timeout=90)
    # Nor is old mail dragged onto another of the account's folders, two rows at once: the oldest of Projects,
    # at the end of its list.
    click(run.find(name="Expand alice", what="the account's expander"))
    click(sidebar_row(run, "Projects"))
    harness.move_to(*harness.center(row(run, "Mail 349", timeout=60)))

    frame = run.find("frame", "Orvane")

    def oldest_showing():
        harness.xdotool("click", "--repeat", "10", "--delay", "20", "5")
        plans = message_rows(run, "Old plans")
        if not (message_rows(run, "Old budget") and plans):
            return False
        # Whole above the window's bottom edge: a row made but half scrolled in has its centre off the window,
        # and the ctrl+click below would miss it.
        _, fy, _, fh = harness.extents(frame)
        _, y, _, h = harness.extents(plans[0])
        return y + h <= fy + fh
    wait_for("the folder's oldest rows after scrolling", oldest_showing, timeout=120, interval=0.2)
    click(row(run, "Old budget"))
    x, y = harness.center(row(run, "Old plans"))
    harness.move_to(x, y)
    harness.xdotool("keydown", "ctrl", "click", "1", "keyup", "ctrl")
    run.find("label", "Emails Selected", what="the summary of the two to drag")
    drag_onto_folder(run, "Old budget", "Work", "dragging-old-mail")
    for subject in ("Old budget", "Old plans"):
        row_gone(run, subject)
    wait_for("Old budget and Old plans in the server's Work",
             lambda: {"Old budget", "Old plans"} <= set(server_subjects(run, "Work")), timeout=90)
    click(sidebar_row(run, "All Inboxes"))
    before = len(run.session.notifications())
    # Carol's reply shows the pass over bob's second message is over.
    delivered_and_synced(sender("bob", 2, "Still on?"), sender("carol", 3, "Plans"))
    wait_for("the vacation reply to carol", lambda: replies_to(run, "carol@example.net") == ["Re: Plans"],
             timeout=120, interval=0.5)
    if replies_to(run, "bob@example.net") != ["Re: Lunch?"]:
        raise Failure(f"bob was answered {replies_to(run, 'bob@example.net')}, not once")
    wait_for("a desktop notification of the next pass", lambda: len(run.session.notifications()) > before,
             timeout=120, interval=0.5)
    own = [n for n in run.session.notifications() if "Re: Lunch?" in n["body"]]
    if own:
        raise Failure(f"one's own sent mail raised a notification: {own}")
    # Bob's second message and carol's are all that arrived since.
    moved = [n for n in run.session.notifications()
             if re.search(r"Mail 2\b|Old ", n["body"]) or re.match(r"([3-9]|\d\d+) new", n["body"])]
    if moved:
        raise Failure(f"the mail moved to Archive or dragged onto Work raised a notification: {moved}")
    if replies_to(run, "dana@example.net"):
        raise Failure(f"the sender of the old mail dragged was answered: {replies_to(run, 'dana@example.net')}")
    run.shot("notified-of-new-mail")

    keys("ctrl+comma")
    click(vacation_switch(run))
    wait_for("the responder off", lambda: stored_settings(run).get("orvane.vacation.enabled") is False)
    click(vacation_switch(run))
    wait_for("a new vacation period", lambda: stored_settings(run).get("orvane.vacation.enabled") is True
             and stored_settings(run).get("orvane.vacation.periodID") not in (None, first))
    harness.close_window("Settings")
    delivered_and_synced(sender("bob", 4, "Back yet?"), sender("dave", 5, "Hello"))
    wait_for("the vacation reply to dave in the new period",
             lambda: replies_to(run, "dave@example.net") == ["Re: Hello"], timeout=120, interval=0.5)
    if replies_to(run, "bob@example.net") != ["Re: Lunch?"]:
        raise Failure(f"bob was answered again within the week: {replies_to(run, 'bob@example.net')}")
    run.shot("vacation-replies-sent")
    rule_files_arriving_mail(run, delivered_and_synced, sender)
    rule_from_message(run, delivered_and_synced, sender)
    rule_answers_people(run, delivered_and_synced, sender)


def start_rule(run, button, name, sender):
    """Settings › Rules (Advanced): a rule begun with `button`, named, its condition From contains `sender`."""
    keys("ctrl+comma")
    click(run.find("push button", "Advanced", what="the Advanced segment", timeout=60))
    click(run.find("page tab", "Rules", what="the Rules tab"))
    click(run.find("push button", button, what=f"the {button} button"))
    click(run.find("text", "Name", what="the rule's name field"))
    keys("ctrl+a")
    type_text(name)
    click(run.find("text", "Value", what="the condition's value field"))
    type_text(sender)


def rule_files_arriving_mail(run, delivered_and_synced, sender):
    """A rule made in Settings › Rules (From contains erin@example.net: Archive, then Star) acts on mail that arrives
    afterwards as the user's own actions do: on the server the message leaves INBOX for Archive, flagged."""
    start_rule(run, "Create Your First Rule", "File Erin", "erin@example.net")

    def choose_action(index, steps, label):
        pickers = wait_for(f"action picker {index + 1}", lambda: (lambda found: found if len(found) > index else None)(
            find_all(harness.application(), "combo box", "Action")))
        click(pickers[index])
        keys("Home")
        for _ in range(steps):
            keys("Down")
        keys("Return")
        run.shot(f"settings-rule-action-{label.lower()}")
    choose_action(0, 4, "Archive")
    click(run.find("push button", "Add Action", what="the Add Action button"))
    choose_action(1, 2, "Star")
    run.find("list item", contains="File Erin, 1 condition, 2 actions", what="the rule's row")
    click(run.find("push button", "Save Rule", what="the editor's Save Rule"))
    run.shot("settings-rule-archive-and-star")
    harness.close_window("Settings")

    delivered_and_synced(sender("erin", 6, "Quarterly figures"))
    wait_for("the rule's archive on the server",
             lambda: "Quarterly figures" in server_subjects(run, "Archive")
             and "Quarterly figures" not in server_subjects(run, "INBOX"), timeout=120, interval=0.5)
    wait_for("the rule's star on the server's Archive copy",
             lambda: "\\Flagged" in server_flags(run, "Quarterly figures", "Archive"), timeout=120, interval=0.5)
    run.shot("rule-archived-and-starred")


def rule_from_message(run, delivered_and_synced, sender):
    """A row's menu names each snooze with its moment; its Create Rule from Message opens Settings › Rules on a new
    rule for the row's sender (From contains dave@example.net), which acts on nothing before Save: dave's next
    message stays unread on the server while the editor shows the rule; saved, it marks the one after read."""
    click(row(run, "Hello"), button=3)
    click(run.find("menu item", "Snooze", what="the row menu's Snooze"))
    tomorrow = run.find("menu item", contains="Tomorrow Morning, ", what="the row menu's Tomorrow Morning")
    if not re.fullmatch(r"Tomorrow Morning, \w{3}, \d{1,2}:\d\d [AP]M", tomorrow.name):
        raise Failure(f"the row menu's snooze reads {tomorrow.name!r}, not its name and when")
    run.shot("row-menu-snooze")
    click(run.find("menu item", "Create Rule from Message", what="the row menu's Create Rule from Message"))
    run.find("list item", contains="From dave@example.net, 1 condition, 1 action", what="the sender's new rule",
             timeout=60)
    value = run.find("text", "Value", what="the condition's value field")
    if harness.text_of(value) != "dave@example.net":
        raise Failure(f"the new rule's condition holds {harness.text_of(value)!r}, not the row's sender")
    run.shot("settings-rule-from-message")

    delivered_and_synced(sender("dave", 7, "Before the rule"))
    row(run, "Before the rule", timeout=120)
    if "\\Seen" in server_flags(run, "Before the rule"):
        raise Failure("the unsaved rule marked dave's mail read")
    click(run.find("push button", "Save Rule", what="the editor's Save Rule"))
    harness.close_window("Settings")
    delivered_and_synced(sender("dave", 8, "After the rule"))
    wait_for("the saved rule's read mark on the server", lambda: "\\Seen" in server_flags(run, "After the rule"),
             timeout=120, interval=0.5)
    if "\\Seen" in server_flags(run, "Before the rule"):
        raise Failure("saving the rule marked mail that came before it read")
    run.shot("rule-from-message-saved")


def messages_to(run, address):
    """The messages aiosmtpd accepted for `address`, parsed, in arrival order."""
    directory = run.session.smtp.info["messagesDir"]
    found = []
    for path in sorted(glob.glob(os.path.join(directory, "*.eml")), key=lambda p: int(os.path.basename(p)[:-4])):
        if address in json.load(open(path[:-4] + ".json")).get("recipients", []):
            with open(path, "rb") as f:
                found.append(email.message_from_bytes(f.read(), policy=email.policy.default))
    return found


def rule_answers_people(run, delivered_and_synced, sender):
    """A rule's Auto Reply made in Settings › Rules (From contains frank@example.net) answers frank's message once,
    marked "Auto-Submitted: auto-replied", and leaves his own responder's automatic reply unanswered: two
    responders would answer each other without end. The vacation responder, still on, leaves a sender the rule
    has just answered alone."""
    start_rule(run, "Add Rule", "Thank Frank", "frank@example.net")
    click(run.find("combo box", "Action", what="the action's picker"))
    keys("Home")
    # Auto Reply, the picker's fifteenth entry.
    for _ in range(14):
        keys("Down")
    keys("Return")
    click(run.find("text", "Reply text", what="the reply text field"))
    type_text("Thanks, got it.")
    run.find("list item", contains="Thank Frank, 1 condition, 1 action", what="the rule's row")
    click(run.find("push button", "Save Rule", what="the editor's Save Rule"))
    run.shot("settings-rule-auto-reply")
    harness.close_window("Settings")

    automatic = (b"From: Frank <frank@example.net>\r\nTo: alice@example.org\r\nSubject: Re: Away\r\n"
                 b"Auto-Submitted: auto-replied\r\nMessage-ID: <frank-away@example.net>\r\n"
                 + f"Date: {message_date(30)}\r\n".encode()
                 + b"Content-Type: text/plain; charset=utf-8\r\n\r\nI am out of the office.\r\n")
    delivered_and_synced(sender("frank", 9, "Order 1"), automatic)
    wait_for("the rule's answer to frank at aiosmtpd", lambda: messages_to(run, "frank@example.net"), timeout=120,
             interval=0.5)
    # Both messages were judged by then: an answer to the automatic one would have been queued beside the first.
    wait_for("the automatic reply left unanswered",
             lambda: "autoReply: no answer to" in run.program.output(), timeout=120, interval=0.5)
    answers = messages_to(run, "frank@example.net")
    if [str(m["Subject"]) for m in answers] != ["Re: Order 1"]:
        raise Failure(f"frank was answered {[str(m['Subject']) for m in answers]}, not once for his order")
    if str(answers[0]["Auto-Submitted"]) != "auto-replied":
        raise Failure(f"the rule's answer carries Auto-Submitted {answers[0]['Auto-Submitted']!r}")
    if "Thanks, got it." not in answers[0].get_body(("plain",)).get_content():
        raise Failure("the answer to frank is not the rule's reply text")
    run.shot("rule-auto-reply-sent")


@scenario
def featureSettings(run):
    """The Features tab without an AI key: the AI switches are badged "Requires AI key"; " Boss@Example.COM " added
    twice is listed once, lower-cased, from the program's own database."""
    run.start()
    run.accept_terms()
    click(run.find("push button", "Skip"))
    run.find(name="All Inboxes", what="the sidebar's inboxes")
    keys("ctrl+comma")
    click(run.find("page tab", "Features", what="the Features tab", timeout=60))
    run.find("check box", "Priority Sender List", what="the priority-sender switch")
    run.find(name="No priority senders yet.", what="the empty priority list")
    field = run.find("text", "Priority sender address", what="the priority-sender field")
    for _ in range(2):
        click(field)
        type_text(" Boss@Example.COM ")
        click(run.find("push button", "Add", what="the Add button"))
        run.find(name="boss@example.com", what="the added priority sender")
    if len(find_all(harness.application(), None, "boss@example.com")) != 1:
        raise Failure("the priority sender is listed more than once")
    run.shot("settings-features")

    harness.move_to(*harness.center(field))

    def badge_showing():
        harness.xdotool("click", "--repeat", "3", "--delay", "20", "5")
        return find(harness.application(), None, "Requires AI key")
    wait_for("the Requires AI key badge", badge_showing, interval=0.2)
    ai = run.find("check box", "AI Compose", what="the AI Compose switch")
    click(ai)
    # Menu Bar Agent off: both of its keys, and by then the locked click has
    # had its chance to write.
    click(run.find("check box", "Menu Bar Agent", what="the Menu Bar Agent switch"))

    def agent_off():
        stored = stored_settings(run)
        off = stored.get("orvane.feature.menu_bar_agent") is False and stored.get("general.showMenuBarAgent") is False
        return stored if off else None
    settings = wait_for("Menu Bar Agent off in the settings file", agent_off)
    if "orvane.feature.ai_compose" in settings:
        raise Failure("AI Compose was switched without a key")
    run.shot("settings-features-without-key")
    harness.close_window("Settings")


def advanced_tab_without_account(run, tab):
    """A first start past the terms and the first-run sheet, without an account: Settings in Advanced mode at
    the tab `tab`."""
    run.start()
    run.accept_terms()
    click(run.find("push button", "Skip"))
    run.find(name="All Inboxes", what="the sidebar's inboxes")
    keys("ctrl+comma")
    click(run.find("push button", "Advanced", what="the Advanced segment", timeout=60))
    click(run.find("page tab", tab, what=f"the {tab} tab"))


@scenario
def junkMailSettings(run):
    """Advanced › Junk Mail: the custom-rules choice stores "customRule"; filtering off hides its rows."""
    advanced_tab_without_account(run, "Junk Mail")
    click(run.find("radio button", "Perform custom actions (configure via Rules)", what="the custom-rules choice"))
    wait_for("customRule in the settings file",
             lambda: stored_settings(run).get("orvane.pref.junkAction") == "customRule")
    run.shot("settings-junk-mail")
    click(run.find("check box", "Enable junk mail filtering", what="the junk filtering switch"))
    run.gone("check box", "Trust junk mail headers in messages")
    run.find("check box", "Sender of message is in my Contacts", what="the greyed exemptions")
    run.shot("settings-junk-mail-off")
    harness.close_window("Settings")


@scenario
def composingSettings(run):
    """Advanced › Composing: the font picker starts on "System", the advanced link opens the advanced section, and the
    template library's section shows."""
    advanced_tab_without_account(run, "Composing")
    run.find("combo box", "Default Font", what="the font picker")
    stepper = run.find("spin button", "Default Font Size", what="the font-size stepper")
    run.find("check box", "Spell Check", what="the spell-check switch")
    # A size typed into the stepper is taken.
    click(stepper)
    keys("ctrl+a")
    type_text("18")
    keys("Return")
    wait_for("the typed size stored", lambda: stored_settings(run).get("defaultComposeFontSize") == 18)
    run.shot("settings-composing")
    harness.move_to(*harness.center(run.find("check box", "Spell Check")))
    # Scrolled to the end, where the link is.
    harness.xdotool("click", "--repeat", "15", "--delay", "20", "5")
    run.find(name="Message Templates", what="the template library's section")
    click(run.find("push button", "Show Advanced Settings", what="the tab's advanced link"))
    # The section opens above the link, and the view keeps its place.
    run.find("check box", "Markdown Mode", what="the Markdown switch")
    run.shot("settings-composing-advanced")
    harness.close_window("Settings")


def held_sender_message(number, name, address, subject):
    return (f"From: {name} <{address}>\r\nTo: alice@example.org\r\nSubject: {subject}\r\n"
            f"Message-ID: <held-{number}@example.net>\r\nDate: {message_date(number)}\r\n"
            f"Content-Type: text/plain; charset=utf-8\r\n\r\nHello.\r\n").encode()


@scenario
def privacyAndScreenerSettings(run):
    """Advanced › Privacy: Block Remote Images off stores both keys, and the advanced view lists the key of the
    user's keyring; Advanced › Screener lists the three senders the always-on screener held and approves one."""
    # A keyring of the session's own, on a short path (gpg-agent's socket lives in it).
    gnupg = tempfile.mkdtemp(prefix="orvgpg", dir="/tmp")
    keyring = dict(os.environ, GNUPGHOME=gnupg)
    try:
        subprocess.run(["gpg", "--batch", "--quiet", "--passphrase", "", "--quick-gen-key", "Alice <alice@example.org>",
                        "future-default", "default", "never"], env=keyring, check=True, capture_output=True)
        listing = subprocess.run(["gpg", "--with-colons", "--list-keys"], env=keyring, check=True,
                                 capture_output=True, text=True).stdout
        fingerprint = next(line.split(":")[9] for line in listing.splitlines() if line.startswith("fpr:"))
        run.session.extra_environment["GNUPGHOME"] = gnupg
        senders = [("Ann Shopper", "ann@shop.example", "Your order"), ("Carl", "carl@club.example", "Chess?"),
                   ("Nora News", "news@paper.example", "Morning briefing")]
        run.session.start_servers()
        for n, sender in enumerate(senders, 1):
            run.session.deliver(held_sender_message(n, *sender))
        # The screener held always on before the account's first mail comes in: Advanced › Screener.
        advanced_tab_without_account(run, "Screener")
        click(run.find("check box", "Gatekeeper Always-On", what="the always-on screener switch"))
        wait_for("the always-on screener and the Advanced mode in the settings file",
                 lambda: stored_settings(run).get("orvane.feature.gatekeeper_always_on") is True
                 and stored_settings(run).get("settings.mode") == "advanced")
        run.shot("settings-screener-always-on")
        harness.close_window("Settings")
        run.gone("page tab", "Screener")
        choose_menu(run, "Accounts", "Add Account")
        run.find("label", "Choose your email provider to get started.", what="the add-account sheet")
        connect_password_account(run)
        keys("ctrl+comma")
        click(run.find("page tab", "Privacy", what="the Privacy tab", timeout=60))
        click(run.find("check box", "Block Remote Images", what="the remote-image switch"))
        wait_for("the remote-image block off and remote images on in the settings file",
                 lambda: stored_settings(run).get("privacy.blockRemoteImages") is False
                 and stored_settings(run).get("orvane.pref.loadRemoteImages") is True)
        run.find(name="Privacy protection is active", what="the protection row")
        click(run.find("push button", "Show Advanced Settings", what="the tab's advanced link"))
        harness.move_to(*harness.center(run.find("check box", "Block Tracking Pixels")))

        def scrolled_to(role, name):
            def look():
                harness.xdotool("click", "--repeat", "3", "--delay", "20", "5")
                return find(harness.application(), role, name)
            return look
        keys_group = wait_for("the PGP keys group", scrolled_to("push button", "PGP Keys (1)"), interval=0.2)
        run.find(name="GPG is installed", what="the gpg status")
        click(keys_group)
        run.find(name=fingerprint[-16:], what="the key's fingerprint row")
        run.find("push button", "Export Public Key", what="the key's export button")
        run.shot("settings-privacy-key")

        click(run.find("page tab", "Screener", what="the Screener tab"))
        refresh = run.find("push button", "Refresh", what="the screener's Refresh")

        def listed():
            click(refresh)
            return find(harness.application(), None, "Carl, carl@club.example")
        carl = wait_for("the held senders in the screener", listed, timeout=120, interval=1.0)
        run.find(name="Ann Shopper, ann@shop.example", what="Ann's row")
        run.find(name="Nora News, news@paper.example", what="Nora's row")
        run.shot("settings-screener-pending")
        top, bottom = harness.extents(carl)[1], harness.extents(carl)[1] + harness.extents(carl)[3]
        approve = next(button for button in find_all(harness.application(), "push button", "Approve Sender")
                       if top <= harness.center(button)[1] <= bottom)
        click(approve)
        run.gone(name="Carl, carl@club.example")
        run.find(name="1 Approved", what="the approved count")
        run.find(name="2 Pending", what="the pending count")
        run.shot("settings-screener-approved")

        # Blocking Nora lists her address with the blocked domains, where its
        # remove button takes the block back; her held mail went to the
        # server's Trash as Delete sends it.
        nora = run.find(name="Nora News, news@paper.example", what="Nora's row")
        top, bottom = harness.extents(nora)[1], harness.extents(nora)[1] + harness.extents(nora)[3]
        click(next(button for button in find_all(harness.application(), "push button", "Block Sender")
                   if top <= harness.center(button)[1] <= bottom))
        run.gone(name="Nora News, news@paper.example")
        run.find(name="news@paper.example", what="the blocked address in the Blocked Domains list")
        wait_for("Nora's mail in the server's Trash", lambda: "Morning briefing" in server_subjects(run, "Trash"),
                 timeout=60, interval=1.0)
        run.shot("settings-screener-blocked")
        click(run.find("push button", "Remove news@paper.example", what="the block's remove button"))
        run.gone("push button", "Remove news@paper.example")
        run.shot("settings-screener-unblocked")
        harness.close_window("Settings")
        if not run.program.running():
            raise Failure("the program ended")
    finally:
        subprocess.run(["gpgconf", "--kill", "all"], env=keyring, capture_output=True)
        shutil.rmtree(gnupg, ignore_errors=True)


@scenario
def renameAndRemoveAccount(run):
    """Accounts… (Ctrl+Alt+,) shows alice's account; she renames it, removes it and is offered a first account."""
    with_account(run)
    run.find(contains="alice", what="alice's account in the sidebar", timeout=60)
    keys("ctrl+alt+comma")
    field = run.find("text", "Name", what="the account's name field", timeout=60)
    # The account has synced: Status tells when, not "Never".
    wait_for("Last Synced telling the sync", lambda: find_all(harness.application(), "label", "just now")
             or [item for item in find_all(harness.application(), "label", contains=" min ago")
                 if re.fullmatch(r"\d+ min ago", item.name)], timeout=30)
    run.shot("accounts-settings")
    click(field)
    keys("ctrl+a")
    type_text("Alice at Work")
    keys("Return")
    run.find("list item", contains="Alice at Work", what="the renamed account's row")
    run.shot("renamed")

    # Her password changed on the server: the account's form takes the new
    # one, stores it and signs in with it.
    run.session.set_password("alice", "alice-renewed")
    run.find("label", "alice", what="the account's login under Server Settings")
    # A password field's name is not told; it is the form's one field of its role.
    password = run.find("password text", what="the account's password field")
    click(password)
    type_text("alice-renewed")
    run.shot("new-password-typed")
    click(run.find("push button", "Update Password", what="the form's Update Password"))
    run.find(contains="Password saved. Signed in.", what="the new password's sign-in", timeout=120)
    run.shot("password-updated")

    bar_button = run.find("push button", "Remove Account", what="the list's remove button")
    click(bar_button)

    def dialog_button():
        buttons = find_all(harness.application(), "push button", "Remove Account")
        return next((b for b in buttons if harness.extents(b) != harness.extents(bar_button)), None)
    confirm = wait_for("the confirmation's Remove Account", dialog_button)
    run.find(contains="Mail stored on the server will not be deleted.", what="the confirmation's message")
    run.shot("remove-confirmation")
    click(confirm)
    run.find("push button", "Add Your First Account", what="the offer of a first account", timeout=60)
    run.gone("list item", contains="Alice at Work")
    run.shot("no-accounts")

def open_toolbar_customization(run):
    """More Actions › Customize Toolbar... in the reading pane (the toolbar row's right-click menu offers it too)."""
    click(run.find(name="More Actions", what="the reading pane's More Actions menu", timeout=60))
    click(run.find("menu item", "Customize Toolbar...", what="More Actions › Customize Toolbar..."))
    run.find("label", "PREVIEW", what="the customization panel's preview")
    run.find("label", "Available Items", what="the customization panel's available items")


def toolbar_panel(run):
    """The customization panel's window."""
    return wait_for("the customization panel's window", lambda: next(
        (w for w in harness.children(harness.application()) if w.name == "Customize Toolbar"), None))


DEFAULT_TOOLBAR = ("reply,replyAll,forward,separator,star,pin,snooze,markReadUnread,done,setAside,separator,"
                   "addToCalendar,translate,meetingNotes,addComment,separator,archive,spam,delete,separator,"
                   "savePDF,printMessage")


@scenario
def translateFromReadingPane(run):
    """With a Claude key stored, More Actions › Translate To › Spanish, then Translate, asks Claude for the shown
    message in Spanish and shows its answer; the entry then reads Show Original, which brings the message back
    without a request."""
    key = "sk-ant-acceptance-3b8e"
    with_account(run, [plain_message(1, subject="Lunch plans", body="See you at noon by the river.")],
                 prepare=lambda: run.session.start_language_model(key))
    llm = run.session.llm
    with open(os.path.join(llm.workdir, "replies.json"), "w") as out:
        json.dump([{"text": "Nos vemos al mediodía junto al río."}], out)
    click(row(run, "Lunch plans"))
    sender = run.find("push button", "View contact details for Anna Berg", what="the message in the reading pane")
    body_drawn(run, sender)

    def requests():
        path = os.path.join(llm.workdir, "requests.jsonl")
        return [json.loads(line) for line in open(path)] if os.path.exists(path) else []

    click(run.find("push button", "More Actions", what="the More Actions menu"))
    click(run.find(name="Translate To", what="the Translate To picker"))
    click(run.find(name="Spanish", what="Spanish in the picker"))
    run.gone(name="Spanish", timeout=10)
    click(run.find("push button", "More Actions", what="the More Actions menu"))
    run.shot("more-actions-translate")
    click(run.find("menu item", "Translate", what="More Actions › Translate"))
    sent = wait_for("the translation request", lambda: requests() or None, timeout=60)
    prompt = json.loads(sent[-1]["body"])["messages"][0]["content"]
    if "Spanish" not in prompt or "See you at noon by the river." not in prompt:
        raise Failure(f"the translation prompt lacks the language or the body:\n{prompt}")
    if sent[-1]["headers"].get("x-api-key") != key:
        raise Failure("the translation went without the stored key")
    run.find("push button", "Original", what="the toolbar's Original button", timeout=60)
    run.shot("translated")
    click(run.find("push button", "More Actions", what="the More Actions menu"))
    click(run.find("menu item", "Show Original", what="More Actions › Show Original"))
    run.find("push button", "Translate", what="the toolbar's Translate button again")
    run.shot("original-again")
    if len(requests()) != len(sent):
        raise Failure("Show Original asked Claude again")


@scenario
def customizeToolbar(run):
    """The reading pane's toolbar panel: a click on the Labels tile adds it, the first entry's remove button takes
    Reply out, Return stores that; opened again, Escape forgets a reset."""
    with_account(run, [plain_message(1, subject="Toolbar")])
    click(row(run, "Toolbar"))
    run.find("push button", "View contact details for Anna Berg", what="the message in the reading pane")

    open_toolbar_customization(run)
    run.shot("toolbar-customization")
    # The grid's first row shows above the footer by its top edge only: a click there.
    x, y, w, h = harness.extents(run.find("push button", "Labels", what="the Labels tile"))
    harness.click_at(x + w // 2, y + 6)
    run.gone("push button", "Labels")
    run.find("push button", "Remove Item", what="the entries' remove buttons")
    first = min(find_all(harness.application(), "push button", "Remove Item"), key=lambda b: harness.extents(b)[1])
    click(first)
    # Inside the panel: the reading pane's toolbar has a Reply button of its own.
    wait_for("Reply back among the available items", lambda: find(toolbar_panel(run), "push button", "Reply"))
    run.shot("toolbar-customization-mid-edit")
    keys("Return")
    run.gone("label", "PREVIEW")
    expected = DEFAULT_TOOLBAR.replace("reply,", "", 1) + ",labels"
    wait_for("the arrangement stored",
             lambda: stored_settings(run).get("toolbar.messageItems") == expected, timeout=10)

    open_toolbar_customization(run)
    # Reply's tile dragged to the strip's left end goes first in the strip.
    x, y, w, h = harness.extents(find(toolbar_panel(run), "push button", "Reply"))
    px, _, _, _ = harness.extents(toolbar_panel(run))
    _, sy, _, sh = harness.extents(run.find("label", "PREVIEW"))
    # 10 points into the strip (its tiles start 36 in from the panel's edge).
    to_x, to_y = px + 46, sy + sh + 40
    harness.move_to(x + w // 2, y + 6)
    harness.xdotool("mousedown", "1")
    for step in range(1, 11):
        harness.move_to(x + w // 2 + (to_x - x - w // 2) * step // 10, y + 6 + (to_y - y - 6) * step // 10)
        time.sleep(0.05)
    harness.xdotool("mouseup", "1")

    list_top = harness.extents(run.find("label", "In Toolbar"))[1]

    def strip_starts_with_reply():
        tiles = [t for t in find_all(toolbar_panel(run), None, contains="Reply") if harness.extents(t)[1] < list_top]
        named = {t.name: harness.extents(t)[0] for t in tiles}
        return "Reply" in named and "Reply All" in named and named["Reply"] < named["Reply All"]
    wait_for("Reply first in the preview strip", strip_starts_with_reply)
    run.shot("toolbar-customization-dropped")
    click(run.find("push button", "Reset to Defaults"))
    run.find("push button", "Labels", what="the Labels tile back after the reset")
    keys("Escape")
    run.gone("label", "PREVIEW")
    if stored_settings(run).get("toolbar.messageItems") != expected:
        raise Failure(f"Cancel stored {stored_settings(run).get('toolbar.messageItems')!r}")
    run.shot("toolbar-customization-closed")


@scenario
@without_keyring
def lockedKeyringSaysSoAtOnce(run):
    """No login keyring unlocked in the session (the bus starts a locked one when the program asks): the first
    window says at once why nothing can be stored and how to mend it, in words a user acts on, never the
    store's own "not initialized"."""
    run.start()
    run.accept_terms()
    run.find("label", "Every account. One command.", what="the first-run sheet's welcome", timeout=60)
    reason = run.find(contains="the secret store is locked", what="the reason in the first window", timeout=60)
    run.shot("locked-keyring-first-window")
    for part in ("Unlock the login keyring", "ORVANE_SECRET_STORE=file", "quit and start Orvane again"):
        if part not in reason.name:
            raise Failure(f"the reason lacks {part!r}: {reason.name!r}")
    if find(harness.application(), contains="has not been initialized"):
        raise Failure("the window shows the store's own \"not initialized\" text")
    # The text stays inside the window.
    fx, fy, fw, fh = harness.extents(run.find("frame", "Orvane"))
    x, y, w, h = harness.extents(reason)
    if x < fx or x + w > fx + fw or y + h > fy + fh:
        raise Failure(f"the reason is drawn past the window's edge ({x},{y} {w}x{h})")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--program", required=True)
    parser.add_argument("--servers", required=True)
    parser.add_argument("--desktop-entry", required=True)
    parser.add_argument("--artefacts", required=True)
    parser.add_argument("--agent")
    parser.add_argument("--sqlcipher", help="tools/orvane-sqlcipher, for the steps that look into the database")
    parser.add_argument("--bridge", help="orvane-mcp-bridge, which the AI assistant's steps start")
    parser.add_argument("--node-modules", help="the node_modules holding @modelcontextprotocol/sdk")
    parser.add_argument("scenario", choices=sorted(SCENARIOS))
    options = parser.parse_args()

    session = harness.Session(options, options.scenario)
    # Each scenario works in a folder of its own, where the program starts and its file dialogs open. The
    # scenarios run side by side: a file one of them writes into a shared folder makes another's open dialog read
    # its folder again and select its first row, under the click that chose a file there.
    working_folder = os.path.join(session.root, WORKING_FOLDER)
    os.makedirs(working_folder)
    os.chdir(working_folder)
    run = Run(session)
    status = 0
    try:
        session.start_desktop(keyring=getattr(SCENARIOS[options.scenario], "keyring", True))
        SCENARIOS[options.scenario](run)
        log(f"{options.scenario}: passed")
    except Skip as reason:
        log(f"{options.scenario}: skipped: {reason}")
        status = 77
    except BaseException as error:  # noqa: B902 - every failure is reported with its state
        traceback.print_exc()
        log(f"{options.scenario}: FAILED: {error}")
        try:
            session.screenshot("failure")
            run.dump("failure")
        except Exception:
            pass
        status = 1
    finally:
        for program in session.programs:
            if status != 0:
                print(f"--- output of {program.log_path} (last 80 lines) ---")
                print("\n".join(program.output().splitlines()[-80:]))
        session.stop()
    return status


if __name__ == "__main__":
    sys.exit(main())

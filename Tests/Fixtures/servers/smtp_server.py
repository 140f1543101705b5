#!/usr/bin/python3
"""A submission server for integration tests, built on aiosmtpd.

    /usr/bin/python3 smtp_server.py --workdir DIR [--refuse-recipient ADDR]... [--defer-recipient-once ADDR]...
                                   [--max-recipients N] [--ignore-stdin]

Two loopback listeners: one plain that offers STARTTLS (AUTH only after it) and
one with implicit TLS. Both require AUTH (PLAIN, LOGIN or XOAUTH2) before MAIL.
Each accepted message lands in DIR/messages as <n>.json (envelope) and then
<n>.eml (the bytes received); both appear whole, the .json first, so a test
that sees <n>.eml can read both. Addresses listed in DIR/refused-recipients
(one a line, read at each RCPT) are refused too while they are listed; those
listed in DIR/deferred-recipients get "451 4.7.1 ... Greylisted, try again
later" while they are listed, each time a line appended to DIR/deferrals. A
--defer-recipient-once address gets "421 4.7.0 Try again later" at its first
RCPT, after which the server closes that connection (RFC 5321 3.8), and is
accepted from then on. While DIR/auth-unavailable exists, every AUTH gets
"454 4.7.0 Temporary authentication failure" (RFC 4954 6). With
--max-recipients N, a transaction takes N recipients and answers each further
RCPT with "452 4.5.3 Too many recipients". SMTPUTF8 is offered, and an address
outside ASCII is refused with 553 unless MAIL FROM declared it. Prints
one JSON line when ready and runs until SIGTERM/SIGINT or EOF on stdin.
"""

import argparse
import asyncio
import base64
import json
import logging
import os
import ssl
import sys
import warnings
from dataclasses import dataclass

from aiosmtpd.smtp import SMTP, AuthResult, LoginPassword, MISSING

sys.dont_write_bytecode = True  # keep the source tree free of __pycache__
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import common  # noqa: E402

USER = "alice"
PASSWORD = "alice-password"
OAUTH_TOKEN = "alice-token"
# What a client gets for a token we do not accept, in the shape XOAUTH2
# servers use: a base64 JSON challenge, then 535 once the client answers it.
OAUTH_ERROR = json.dumps({"status": "401", "schemes": "Bearer", "scope": "mail"})


@dataclass
class Identity:
    login: str
    mechanism: str


# An address outside ASCII in a transaction whose MAIL FROM did not declare
# SMTPUTF8 (RFC 6531 3.4), refused as Postfix refuses it.
UNDECLARED_UTF8 = "553 5.6.7 Must declare SMTPUTF8 to send unicode address"

# While DIR/auth-unavailable exists every AUTH gets this, as a server whose
# credential store is out of reach (or that throttles logins) answers.
AUTH_UNAVAILABLE = "454 4.7.0 Temporary authentication failure"


def auth_unavailable(handler):
    return os.path.exists(os.path.join(handler.workdir, "auth-unavailable"))


def check_password(server, session, envelope, mechanism, auth_data):
    if auth_unavailable(server.event_handler):
        return AuthResult(success=False, handled=False, message=AUTH_UNAVAILABLE)
    if (isinstance(auth_data, LoginPassword)
            and auth_data.login == USER.encode() and auth_data.password == PASSWORD.encode()):
        return AuthResult(success=True, auth_data=Identity(USER, mechanism))
    return AuthResult(success=False, handled=False)


def parse_xoauth2(blob):
    """(user, token) from "user=U^Aauth=Bearer T^A^A", or None if malformed."""
    try:
        text = blob.decode("utf-8")
    except UnicodeDecodeError:
        return None
    fields = {}
    for part in text.split("\x01"):
        if part:
            key, sep, value = part.partition("=")
            if not sep:
                return None
            fields[key] = value
    scheme, _, token = fields.get("auth", "").partition(" ")
    if "user" not in fields or scheme.lower() != "bearer" or not token:
        return None
    return fields["user"], token


class SubmissionSMTP(SMTP):
    # aiosmtpd's own prompts end in a NUL byte; these are what servers send.
    AuthLoginUsernameChallenge = "Username:"
    AuthLoginPasswordChallenge = "Password:"

    # The connections open now, cut when the server is taken down.
    open_now = set()

    def connection_made(self, transport):
        SubmissionSMTP.open_now.add(self)
        # STARTTLS hands the protocol a second transport: count the
        # connection once.
        if not getattr(self, "_counted", False):
            self._counted = True
            self.event_handler.connection_opened()
        super().connection_made(transport)

    def connection_lost(self, error):
        SubmissionSMTP.open_now.discard(self)
        if getattr(self, "_counted", False):
            self._counted = False
            self.event_handler.connection_closed()
            if getattr(self, "_busy", False):
                self._busy = False
                self.event_handler.transaction_ended()
        super().connection_lost(error)

    async def smtp_MAIL(self, arg):
        await super().smtp_MAIL(arg)
        if self.envelope.mail_from is not None and not getattr(self, "_busy", False):
            self._busy = True
            self.event_handler.transaction_started()

    async def smtp_RSET(self, arg):
        await super().smtp_RSET(arg)
        self._end_transaction()

    def _end_transaction(self):
        if getattr(self, "_busy", False):
            self._busy = False
            self.event_handler.transaction_ended()

    async def smtp_DATA(self, arg):
        # A connection that breaks before DATA: the message never arrived.
        if self.event_handler.drops_before_data > 0:
            self.event_handler.drops_before_data -= 1
            self.transport.abort()
            return
        await super().smtp_DATA(arg)
        self._end_transaction()


class Handler:
    def __init__(self, messages_dir, refused, drops_before_data=0, after_store="reply", delay=0.0,
                 refused_file=None, deferred_once=(), max_recipients=0):
        self.messages_dir = messages_dir
        self.max_recipients = max_recipients
        self.workdir = os.path.dirname(messages_dir)
        self.refused = {a.lower() for a in refused}
        self.deferred_once = {a.lower() for a in deferred_once}
        self.refused_file = refused_file
        self.drops_before_data = drops_before_data
        self.after_store = after_store
        self.delay = delay
        self.counts = {"open": 0, "most": 0, "busy": 0, "mostBusy": 0}
        # Carry on after messages from an earlier run in the same workdir.
        self.count = max((int(name[:-4]) for name in os.listdir(messages_dir)
                          if name.endswith(".eml") and name[:-4].isdigit()), default=0)

    async def auth_XOAUTH2(self, server, args):
        if auth_unavailable(self):
            return AuthResult(success=False, handled=False, message=AUTH_UNAVAILABLE)
        if len(args) > 1:
            try:
                blob = base64.b64decode(args[1], validate=True)
            except ValueError:
                await server.push("501 5.5.2 Can't decode base64")
                return AuthResult(success=False, handled=True)
        else:
            blob = await server.challenge_auth("")
            if blob is MISSING:
                return AuthResult(success=False, handled=True)
        parsed = parse_xoauth2(blob)
        if parsed is None:
            await server.push("501 5.5.2 Malformed XOAUTH2 response")
            return AuthResult(success=False, handled=True)
        if parsed == (USER, OAUTH_TOKEN):
            return AuthResult(success=True, auth_data=Identity(USER, "XOAUTH2"))
        # The client answers the error challenge with an empty line (or "*").
        if await server.challenge_auth(OAUTH_ERROR) is MISSING:
            return AuthResult(success=False, handled=True)
        return AuthResult(success=False, handled=False)

    def listed_in(self, name, address):
        # Read at each RCPT: a test changes its mind while the server runs.
        try:
            with open(os.path.join(self.workdir, name)) as f:
                return address.lower() in {line.strip().lower() for line in f}
        except OSError:
            return False

    def refuses(self, address):
        if address.lower() in self.refused:
            return True
        # Read at each RCPT: a test changes its mind while the server runs.
        try:
            with open(self.refused_file) as f:
                return address.lower() in {line.strip().lower() for line in f}
        except (OSError, TypeError):
            return False

    async def handle_MAIL(self, server, session, envelope, address, mail_options):
        if not address.isascii() and not envelope.smtp_utf8:
            return UNDECLARED_UTF8
        envelope.mail_from = address
        envelope.mail_options.extend(mail_options)
        return "250 OK"

    async def handle_RCPT(self, server, session, envelope, address, rcpt_options):
        if not address.isascii() and not envelope.smtp_utf8:
            return UNDECLARED_UTF8
        if self.max_recipients and len(envelope.rcpt_tos) >= self.max_recipients:
            # RFC 5321 4.5.3.1.10: the recipients taken so far stay taken.
            return "452 4.5.3 Too many recipients"
        if address.lower() in self.deferred_once:
            self.deferred_once.discard(address.lower())
            # A 421 closes the channel: the reply goes out, then the close.
            asyncio.get_running_loop().call_soon(server.transport.close)
            return "421 4.7.0 Try again later"
        if self.listed_in("deferred-recipients", address):
            # Greylisting as servers word it: the same RCPT later will pass.
            with open(os.path.join(self.workdir, "deferrals"), "a") as f:
                f.write(address + "\n")
            return f"451 4.7.1 <{address}>: Recipient address rejected: Greylisted, try again later"
        if self.refuses(address):
            # Several lines, as large providers word their refusals.
            return (f"550-5.1.1 <{address}>: Recipient address rejected.\r\n"
                    "550-5.1.1 Please check the address for typos or\r\n"
                    "550 5.1.1 unnecessary spaces.")
        envelope.rcpt_tos.append(address)
        envelope.rcpt_options.extend(rcpt_options)
        return "250 2.1.5 OK"

    async def handle_DATA(self, server, session, envelope):
        self.count += 1
        n = self.count
        identity = session.auth_data
        meta = {
            "sender": envelope.mail_from,
            "recipients": envelope.rcpt_tos,
            "mailOptions": envelope.mail_options,
            "rcptOptions": envelope.rcpt_options,
            "authUser": identity.login if isinstance(identity, Identity) else None,
            "authMechanism": identity.mechanism if isinstance(identity, Identity) else None,
            "listener": "starttls" if server.tls_context else "implicit-tls",
        }
        self._write(f"{n}.json", (json.dumps(meta, indent=2) + "\n").encode())
        self._write(f"{n}.eml", envelope.original_content)
        if self.delay:
            await asyncio.sleep(self.delay)
        if self.after_store == "drop":
            # Stored, but the client never hears so.
            server.transport.abort()
            return None
        if self.after_store == "hold":
            await asyncio.Event().wait()
        return f"250 2.0.0 OK: queued as {n}"

    def connection_opened(self):
        self._change("open", 1)

    def connection_closed(self):
        self._change("open", -1)

    def transaction_started(self):
        self._change("busy", 1)

    def transaction_ended(self):
        self._change("busy", -1)

    def _change(self, what, delta):
        # what: "open" (connections) or "busy" (mail transactions under way).
        self.counts[what] += delta
        most = "most" if what == "open" else "mostBusy"
        self.counts[most] = max(self.counts[most], self.counts[what])
        self._write("connections.json", json.dumps(self.counts).encode())

    def _write(self, name, data):
        final = os.path.join(self.messages_dir, name)
        temp = os.path.join(self.messages_dir, f".{name}.tmp")
        with open(temp, "wb") as f:
            f.write(data)
        os.rename(temp, final)


def server_context(tls):
    ctx = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
    ctx.load_cert_chain(tls.cert, tls.key)
    ctx.minimum_version = ssl.TLSVersion.TLSv1_2
    return ctx


async def run(args):
    stopper = common.Stopper(watch_stdin=not args.ignore_stdin)
    workdir = os.path.abspath(args.workdir)
    messages_dir = os.path.join(workdir, "messages")
    os.makedirs(messages_dir, exist_ok=True)
    logging.basicConfig(filename=os.path.join(workdir, "smtp.log"), level=logging.INFO,
                        format="%(asctime)s %(name)s %(levelname)s %(message)s")

    tls = common.make_tls_files(workdir)
    ctx = server_context(tls)
    handler = Handler(messages_dir, args.refuse_recipient, args.drop_before_data, args.after_store,
                      args.delay_reply, os.path.join(workdir, "refused-recipients"), args.defer_recipient_once,
                      args.max_recipients)
    loop = asyncio.get_running_loop()
    common_kwargs = dict(hostname="localhost", enable_SMTPUTF8=True, auth_required=True,
                         authenticator=check_password, loop=loop)

    def starttls_protocol():
        return SubmissionSMTP(handler, tls_context=ctx, auth_require_tls=True, **common_kwargs)

    def tls_protocol():
        return SubmissionSMTP(handler, auth_require_tls=False, **common_kwargs)

    starttls_server = await loop.create_server(starttls_protocol, "127.0.0.1", args.port)
    # On this listener the whole connection is TLS, which aiosmtpd does not see
    # (it only knows about STARTTLS), so it must not ask for TLS again.
    warnings.filterwarnings("ignore", message="Requiring AUTH while not requiring TLS")
    tls_server = await loop.create_server(tls_protocol, "127.0.0.1", args.tls_port, ssl=ctx)
    port = starttls_server.sockets[0].getsockname()[1]
    tls_port = tls_server.sockets[0].getsockname()[1]

    async def down():
        # As a server that shuts down: each session hears 421, then its
        # connection goes, and nothing listens.
        for server in (starttls_server, tls_server):
            server.close()
        for session in list(SubmissionSMTP.open_now):
            if session.transport is not None and not session.transport.is_closing():
                session.transport.write(b"421 4.3.2 Service shutting down\r\n")
                session.transport.close()

    async def up():
        nonlocal starttls_server, tls_server
        starttls_server = await loop.create_server(starttls_protocol, "127.0.0.1", port)
        tls_server = await loop.create_server(tls_protocol, "127.0.0.1", tls_port, ssl=ctx)
    common.on_outage_signals(down, up)

    try:
        if not (await common.greets(port, b"220")
                and await common.greets(tls_port, b"220", tls.ca_cert)):
            if stopper.reason is not None:
                return 0
            sys.stderr.write("smtp_server.py: listeners do not answer; see smtp.log\n")
            return 1
        common.announce({
            "host": "127.0.0.1",
            "port": port,
            "tlsPort": tls_port,
            "user": USER,
            "password": PASSWORD,
            "oauthToken": OAUTH_TOKEN,
            "caCert": tls.ca_cert,
            "messagesDir": messages_dir,
        })
        await stopper.wait()
        return 0
    finally:
        stopper.close()
        for server in (starttls_server, tls_server):
            server.close()


def main():
    parser = argparse.ArgumentParser(description="Runs a submission server for tests.")
    parser.add_argument("--workdir", required=True,
                        help="directory for certificates, the log and received messages")
    parser.add_argument("--refuse-recipient", action="append", default=[], metavar="ADDR",
                        help="answer RCPT TO:<ADDR> with a three-line 550 (may be repeated)")
    parser.add_argument("--defer-recipient-once", action="append", default=[], metavar="ADDR",
                        help="answer the first RCPT TO:<ADDR> with 421 and close; accept it later (may be repeated)")
    parser.add_argument("--max-recipients", type=int, default=0, metavar="N",
                        help="take at most N recipients in one transaction; answer further RCPT TO with 452")
    parser.add_argument("--drop-before-data", type=int, default=0, metavar="N",
                        help="close the first N connections that send DATA instead of answering it")
    parser.add_argument("--after-store", choices=["reply", "hold", "drop"], default="reply",
                        help="after storing a message: answer 250, never answer, or close without answering")
    parser.add_argument("--delay-reply", type=float, default=0.0, metavar="SECONDS",
                        help="wait this long after storing a message before answering")
    parser.add_argument("--port", type=int, default=0,
                        help="listen for STARTTLS on this port (default: a free one), to come back where it was")
    parser.add_argument("--tls-port", type=int, default=0, help="the same for implicit TLS")
    common.add_stop_arguments(parser)
    return asyncio.run(run(parser.parse_args()))


if __name__ == "__main__":
    sys.exit(main())

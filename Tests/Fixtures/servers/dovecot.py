#!/usr/bin/python3
"""A private Dovecot IMAP server for integration tests.

    /usr/bin/python3 dovecot.py --workdir DIR [--without-capability NAME]... [--special-use NAME]...
        [--allow-plaintext-login] [--acl] [--direct-listener] [--port-993]
        [--oauth2-introspect URL --oauth2-ca FILE] [--ignore-stdin]

Writes its certificates, configuration, users, logs and mail under DIR, starts
Dovecot in the foreground on free loopback ports (STARTTLS and implicit TLS),
prints one JSON line describing it, and runs until SIGTERM/SIGINT or EOF on
stdin. Nothing outside DIR is touched, so any number of instances can run side
by side, with or without a system Dovecot.

Both ports are small relays in front of Dovecot that open each connection
with a PROXY protocol line naming a made-up loopback client address, because
on a plain loopback connection Dovecot misbehaves for tests in two ways:
  - it counts a connection whose two ends share an address as secure, so it
    would offer LOGIN before STARTTLS;
  - it delays logins from an address that recently failed one (up to 15 s),
    so one test's wrong-password case would slow down the next test.
The client address is derived from the client's port: distinct for every
open connection and never 127.0.0.1. No traffic goes to it.

--direct-listener adds two more ports, implicit TLS and STARTTLS, on which
clients reach Dovecot itself with no relay in between, for benchmarks that
must not measure the relay's copying (the programs pick implicit TLS by port
993 only, so an account on another port upgrades with STARTTLS). Tests keep
to the relayed ports.

--port-993 also relays the implicit-TLS port from port 993 of a loopback
address of its own (127.A.B.C, named in the certificate), because a client
that picks implicit TLS by the well-known port, as a user's account does, can
only be tried there. Binding it needs root (or CAP_NET_BIND_SERVICE); when it
cannot be bound the server runs without it and says why on stderr.

--oauth2-introspect also takes XOAUTH2 and OAUTHBEARER logins, each token
checked by a POST to URL (RFC 7662 token introspection, the server's
certificate checked against --oauth2-ca): the answer must be active and its
"username" the login's user. A user may then log in by an address whose
local part names the account ("alice@example.org" is alice).
"""

import argparse
import asyncio
import errno
import grp
import os
import pwd
import random
import shutil
import signal
import socket
import stat
import subprocess
import sys

sys.dont_write_bytecode = True  # keep the source tree free of __pycache__
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import common  # noqa: E402

USERS = [("alice", "alice-password"), ("bob", "bob-password")]
SPECIAL_USE = [("Sent", r"\Sent"), ("Drafts", r"\Drafts"), ("Trash", r"\Trash"),
               ("Junk", r"\Junk"), ("Archive", r"\Archive")]
START_TIMEOUT = 15.0
# Dovecot 2.3's own post-login list, for --without-capability.
DEFAULT_CAPABILITIES = ("IMAP4rev1 SASL-IR LOGIN-REFERRALS ID ENABLE IDLE SORT SORT=DISPLAY "
                        "THREAD=REFERENCES THREAD=REFS THREAD=ORDEREDSUBJECT MULTIAPPEND URL-PARTIAL "
                        "CATENATE UNSELECT CHILDREN NAMESPACE UIDPLUS LIST-EXTENDED I18NLEVEL=1 "
                        "CONDSTORE QRESYNC ESEARCH ESORT SEARCHRES WITHIN CONTEXT=SEARCH LIST-STATUS "
                        "BINARY MOVE SNIPPET=FUZZY PREVIEW=FUZZY PREVIEW STATUS=SIZE SAVEDATE "
                        "LITERAL+ NOTIFY SPECIAL-USE")

# Services whose default is to chroot; a container without CAP_SYS_CHROOT, or
# a non-root run, cannot do that, and nothing here needs the isolation.
CHROOTING_SERVICES = ["imap-login", "imap-urlauth-login", "anvil", "ipc",
                      "old-stats", "aggregator", "director"]
# Services that run as root unless told otherwise.
ROOT_SERVICES = ["auth-worker", "config", "doveadm", "imap", "imap-urlauth-worker",
                 "indexer-worker", "log", "lmtp", "pop3", "replicator", "submission"]


class Accounts:
    """Which Unix accounts own what.

    Dovecot will not serve mail as root, so under root the mail belongs to
    nobody, logins run as dovenull and helper processes as dovecot (both made
    by the Debian package). Anyone else runs everything as themselves.
    """

    def __init__(self):
        self.as_root = os.geteuid() == 0
        if self.as_root:
            mail = pwd.getpwnam("nobody")
            self.mail_uid, self.mail_gid = mail.pw_uid, mail.pw_gid
            self.login_user = "dovenull"
            self.internal_user = "dovecot"
            self.internal_gid = grp.getgrnam("dovecot").gr_gid
        else:
            me = pwd.getpwuid(os.geteuid())
            self.mail_uid, self.mail_gid = me.pw_uid, os.getegid()
            self.login_user = self.internal_user = me.pw_name
            self.internal_gid = self.mail_gid
        self.internal_group = grp.getgrgid(self.internal_gid).gr_name


def oauth2_conf(workdir, introspect_url, ca_file):
    """The oauth2 passdb's settings file; answers the passdb block."""
    # A copy the auth process can read: the introspection server's own
    # folder is usually private to the test.
    ca_copy = os.path.join(workdir, "oauth2-ca.pem")
    shutil.copyfile(ca_file, ca_copy)
    os.chmod(ca_copy, 0o644)
    ca_file = ca_copy
    path = os.path.join(workdir, "dovecot-oauth2.conf.ext")
    with open(path, "w") as f:
        f.write(f"introspection_mode = post\nintrospection_url = {introspect_url}\n"
                f"username_attribute = username\nactive_attribute = active\nactive_value = true\n"
                f"tls_ca_cert_file = {ca_file}\n")
    os.chmod(path, 0o644)
    return (f"passdb {{\n  driver = oauth2\n  mechanisms = xoauth2 oauthbearer\n  args = {path}\n}}\n")


def dovecot_conf(workdir, tls, accounts, imap_port, imaps_port, without=(), special_use=None,
                 plaintext_login=False, acl=False, separator=None, direct_port=None, oauth2=None,
                 mbox=False):
    # --special-use: only the named special-use mailboxes are created.
    mailboxes = "".join(
        f"  mailbox {name} {{\n    special_use = {flag}\n    auto = subscribe\n  }}\n"
        for name, flag in SPECIAL_USE if special_use is None or name in special_use)
    no_chroot = "".join(f"service {s} {{\n  chroot =\n}}\n" for s in CHROOTING_SERVICES)
    # A plain user cannot switch to anyone else, so services that would try
    # run as that user too. Root keeps Dovecot's defaults.
    service_users = "" if accounts.as_root else "".join(
        f"service {s} {{\n  user = $default_internal_user\n}}\n" for s in ROOT_SERVICES)
    # --without-capability: the post-login capability list with those names
    # left out (Dovecot still accepts the commands; a client must not use
    # what the server does not announce).
    capability = ""
    if without:
        names = [c for c in DEFAULT_CAPABILITIES.split() if c not in without]
        capability = "imap_capability = " + " ".join(names) + "\n"
    # --acl: rights from a dovecot-acl file in a mailbox's folder, read afresh
    # on every check so that a test can take a right away and give it back
    # while a client stays connected. Without such a file the owner may do
    # anything, as without the plugin.
    # --separator: the hierarchy separator the server announces (Dovecot's
    # maildir default is ".").
    separator_line = f"  separator = {separator}\n" if separator else ""
    # --direct-listener: implicit TLS and STARTTLS straight to Dovecot, no
    # PROXY line.
    direct = (f"  inet_listener imaps_direct {{\n    address = 127.0.0.1\n    port = {direct_port[0]}\n"
              f"    ssl = yes\n  }}\n"
              f"  inet_listener imap_direct {{\n    address = 127.0.0.1\n    port = {direct_port[1]}\n"
              f"  }}\n") if direct_port else ""
    # --mbox: each mailbox one mbox file under ~/mail, the inbox ~/inbox, so
    # that a test can hand Dovecot an mbox file as a mailbox of its own.
    location = "mbox:~/mail:INBOX=~/inbox" if mbox else "maildir:~/Maildir"
    if acl:
        capability += "mail_plugins = $mail_plugins acl\nplugin {\n  acl = vfile::cache_secs=0\n}\n"
    return capability + f"""# Written by dovecot.py for one test run; changes are lost on the next start.
base_dir = {workdir}/run
state_dir = {workdir}/state
instance_name = orvane-test-{os.getpid()}
log_path = {workdir}/dovecot.log
info_log_path = {workdir}/dovecot.log
debug_log_path = {workdir}/dovecot.log
auth_verbose = yes

protocols = imap
listen = 127.0.0.1
default_login_user = {accounts.login_user}
default_internal_user = {accounts.internal_user}
default_internal_group = {accounts.internal_group}
first_valid_uid = {accounts.mail_uid}
last_valid_uid = {accounts.mail_uid}
first_valid_gid = {accounts.mail_gid}
last_valid_gid = {accounts.mail_gid}

ssl = yes
ssl_cert = <{tls.cert}
ssl_key = <{tls.key}
ssl_min_protocol = TLSv1.2
disable_plaintext_auth = {'no' if plaintext_login else 'yes'}
auth_mechanisms = plain login{' xoauth2 oauthbearer' if oauth2 else ''}

passdb {{
  driver = passwd-file
  args = scheme=PLAIN username_format=%u {workdir}/users
{'  mechanisms = plain login' + chr(10) if oauth2 else ''}}}
{oauth2 or ''}userdb {{
  driver = passwd-file
  args = username_format={'%n' if oauth2 else '%u'} {workdir}/users
}}

mail_location = {location}
mail_fsync = never
namespace inbox {{
  inbox = yes
{separator_line}{mailboxes}}}

# Only the relays in dovecot.py connect to these.
haproxy_trusted_networks = 127.0.0.1
service imap-login {{
  inet_listener imap {{
    address = 127.0.0.1
    port = {imap_port}
    haproxy = yes
  }}
  inet_listener imaps {{
    address = 127.0.0.1
    port = {imaps_port}
    haproxy = yes
    ssl = yes
  }}
{direct}}}
{no_chroot}{service_users}"""


def make_reachable(path, accounts):
    """Dovecot's unprivileged processes must be able to walk down to DIR.

    A private temporary directory (mkdtemp, QTemporaryDir: mode 0700) above
    DIR gets search permission for others, nothing more; anything else that
    blocks the way is reported rather than changed.
    """
    if not accounts.as_root:
        return
    parents = []
    parent = os.path.dirname(path)
    while True:
        parents.append(parent)
        if parent == "/":
            break
        parent = os.path.dirname(parent)
    sticky = [p for p in parents if os.stat(p).st_mode & stat.S_ISVTX]
    temp_root = sticky[0] if sticky else None
    below_temp = parents[:parents.index(temp_root)] if temp_root else []
    for parent in parents:
        st = os.stat(parent)
        if st.st_mode & stat.S_IXOTH:
            continue
        if parent in below_temp and st.st_uid == os.geteuid():
            os.chmod(parent, stat.S_IMODE(st.st_mode) | stat.S_IXOTH)
            continue
        sys.exit(f"dovecot.py: {parent} is not searchable by others (mode "
                 f"{stat.filemode(st.st_mode)}), so Dovecot's dovenull/dovecot/nobody "
                 f"processes cannot reach {path}; use a workdir under /tmp")


def prepare_workdir(workdir, accounts):
    os.makedirs(workdir, exist_ok=True)
    make_reachable(workdir, accounts)
    # mkdtemp and QTemporaryDir make 0700 directories; the unprivileged
    # processes need to pass through. Keys inside stay 0600 for the root master.
    os.chmod(workdir, 0o755)
    for sub in ("run", "state"):
        shutil.rmtree(os.path.join(workdir, sub), ignore_errors=True)
    mail_root = os.path.join(workdir, "mail")
    os.makedirs(mail_root, exist_ok=True)
    os.chmod(mail_root, 0o755)
    if accounts.as_root:
        os.chown(mail_root, accounts.mail_uid, accounts.mail_gid)

    users_path = os.path.join(workdir, "users")
    with open(users_path, "w") as f:
        for name, password in USERS:
            f.write(f"{name}:{{PLAIN}}{password}:{accounts.mail_uid}:{accounts.mail_gid}"
                    f"::{mail_root}/{name}::\n")
    # Read by the auth process, which runs as the internal user.
    os.chmod(users_path, 0o640)
    if accounts.as_root:
        os.chown(users_path, 0, accounts.internal_gid)


def print_log(workdir):
    try:
        with open(os.path.join(workdir, "dovecot.log"), errors="replace") as f:
            sys.stderr.write(f.read())
    except OSError as e:
        sys.stderr.write(f"dovecot.py: no dovecot log ({e})\n")


def relayed_client_ip(client_port):
    """127.0.H.L from the client's port (>= 1024, so never 127.0.0.1)."""
    return f"127.0.{client_port >> 8}.{client_port & 0xFF}"


class Relay:
    """Forwards one public port to a Dovecot listener, opening each connection
    with a PROXY protocol v1 line (see the top of this file)."""

    def __init__(self, backend_port):
        self.backend_port = backend_port
        self.server = None
        self.address = None
        self.tasks = set()

    async def start(self, sock=None):
        if sock is not None:
            self.server = await asyncio.start_server(self._serve, sock=sock)
        else:
            self.server = await asyncio.start_server(self._serve, "127.0.0.1", 0)
        self.address = self.server.sockets[0].getsockname()[:2]
        return self.address[1]

    async def restart(self):
        """Listens again where it listened before stop()."""
        self.server = await asyncio.start_server(self._serve, *self.address)

    async def stop(self):
        if self.server is not None:
            self.server.close()
        for task in list(self.tasks):
            task.cancel()
        if self.tasks:
            await asyncio.gather(*self.tasks, return_exceptions=True)

    async def _serve(self, client_reader, client_writer):
        task = asyncio.current_task()
        self.tasks.add(task)
        backend_writer = None
        try:
            backend_reader, backend_writer = await asyncio.open_connection(
                "127.0.0.1", self.backend_port)
            client_port = client_writer.get_extra_info("peername")[1]
            local_port = client_writer.get_extra_info("sockname")[1]
            backend_writer.write(f"PROXY TCP4 {relayed_client_ip(client_port)} 127.0.0.1 "
                                 f"{client_port} {local_port}\r\n".encode())
            await asyncio.gather(self._pump(client_reader, backend_writer),
                                 self._pump(backend_reader, client_writer))
        except (OSError, asyncio.CancelledError):
            pass
        finally:
            for writer in (client_writer, backend_writer):
                if writer is not None:
                    writer.close()
            self.tasks.discard(task)

    @staticmethod
    async def _pump(reader, writer):
        try:
            while data := await reader.read(65536):
                writer.write(data)
                await writer.drain()
            if writer.can_write_eof():
                writer.write_eof()
        except OSError:
            writer.close()


async def answers(imap_port, imaps_port, ca_cert):
    """A greeting through each relay proves the whole chain: master
    listening, login process, auth, TLS, and the PROXY handshake."""
    return (await common.greets(imap_port, b"* OK")
            and await common.greets(imaps_port, b"* OK", ca_cert))


async def lost_its_ports(proc, workdir, imap_port, imaps_port, ca_cert):
    """Whether Dovecot, just started, ended because a port it was given had
    been taken meanwhile; False as soon as it answers, or once it ended for
    another reason (which the start then reports)."""
    loop = asyncio.get_running_loop()
    deadline = loop.time() + START_TIMEOUT
    while loop.time() < deadline:
        if proc.poll() is not None:
            try:
                with open(os.path.join(workdir, "dovecot.log"), errors="replace") as f:
                    return "Address already in use" in f.read()
            except OSError:
                return False
        if await answers(imap_port, imaps_port, ca_cert):
            return False
        await asyncio.sleep(0.05)
    return False


async def wait_until_ready(proc, stopper, imap_port, imaps_port, ca_cert):
    loop = asyncio.get_running_loop()
    deadline = loop.time() + START_TIMEOUT
    while loop.time() < deadline and stopper.reason is None:
        if proc.poll() is not None:
            return False
        if await answers(imap_port, imaps_port, ca_cert):
            return True
        await asyncio.sleep(0.05)
    return False


def bind_port_993():
    """A listening socket on port 993 of a loopback address not taken yet
    (never 127.0.0.1, nor the 127.0.H.L addresses the relays name), or None
    with the reason on stderr."""
    for _ in range(20):
        address = f"127.{random.randint(1, 254)}.{random.randint(0, 255)}.{random.randint(1, 254)}"
        sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        try:
            sock.bind((address, 993))
            sock.listen(64)
            sock.setblocking(False)
            return sock
        except OSError as e:
            sock.close()
            if e.errno != errno.EADDRINUSE:
                sys.stderr.write(f"dovecot.py: no port 993 ({e.strerror}); running without it\n")
                return None
    sys.stderr.write("dovecot.py: no free loopback address for port 993; running without it\n")
    return None


def stop_dovecot(proc):
    if proc.poll() is None:
        proc.send_signal(signal.SIGTERM)
        try:
            proc.wait(timeout=10)
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.wait()


async def run(args):
    stopper = common.Stopper(watch_stdin=not args.ignore_stdin)
    workdir = os.path.abspath(args.workdir)
    accounts = Accounts()
    prepare_workdir(workdir, accounts)
    well_known = bind_port_993() if args.port_993 else None
    well_known_host = well_known.getsockname()[0] if well_known else None
    tls = common.make_tls_files(workdir, [well_known_host] if well_known_host else [])
    config = os.path.join(workdir, "dovecot.conf")
    # The ports were free a moment ago; a server of a test beside this one
    # may bind one first, and then Dovecot cannot listen. Such a start is
    # made again on ports picked afresh.
    for attempt in range(5):
        ports = common.free_loopback_ports(4 if args.direct_listener else 2)
        backend_ports = ports[:2]
        direct_port = ports[2:4] if args.direct_listener else None
        with open(config, "w") as f:
            f.write(dovecot_conf(workdir, tls, accounts, *backend_ports,
                                 without=set(args.without_capability or []),
                                 special_use=set(args.special_use) if args.special_use else None,
                                 plaintext_login=args.allow_plaintext_login, acl=args.acl,
                                 separator=args.separator, direct_port=direct_port,
                                 oauth2=oauth2_conf(workdir, args.oauth2_introspect, os.path.abspath(args.oauth2_ca))
                                 if args.oauth2_introspect else None,
                                 mbox=args.mbox))
        with open(os.path.join(workdir, "dovecot.log"), "w"):
            pass

        relays = [Relay(port) for port in backend_ports]
        imap_port, imaps_port = [await relay.start() for relay in relays]
        if well_known:
            relays.append(Relay(backend_ports[1]))
            await relays[-1].start(well_known)
        proc = subprocess.Popen([shutil.which("dovecot") or "/usr/sbin/dovecot",
                                 "-F", "-c", config],
                                stdin=subprocess.DEVNULL, stdout=sys.stderr,
                                preexec_fn=common.die_with_parent)
        if attempt == 4 or not await lost_its_ports(proc, workdir, imap_port, imaps_port, tls.ca_cert):
            break
        for relay in relays:
            await relay.stop()
    stopper.watch_child(proc.pid)
    try:
        if not await wait_until_ready(proc, stopper, imap_port, imaps_port, tls.ca_cert):
            if stopper.reason in ("signal", "stdin"):
                return 0
            status = proc.poll()
            sys.stderr.write(
                f"dovecot.py: dovecot exited while starting (status {status}); its log follows\n"
                if status is not None else
                f"dovecot.py: dovecot did not answer within {START_TIMEOUT:.0f} s; its log follows\n")
            print_log(workdir)
            return 1

        if direct_port and not (await common.greets(direct_port[0], b"* OK", tls.ca_cert)
                                and await common.greets(direct_port[1], b"* OK")):
            sys.stderr.write("dovecot.py: the direct listener does not answer; its log follows\n")
            print_log(workdir)
            return 1
        announcement = {
            "host": "127.0.0.1",
            "imapPort": imap_port,
            "imapsPort": imaps_port,
            "users": [{"user": u, "password": p} for u, p in USERS],
            "caCert": tls.ca_cert,
            "workdir": workdir,
            "config": config,
            "doveadm": ["doveadm", "-c", config],
        }
        if direct_port:
            announcement["directImapsPort"] = direct_port[0]
            announcement["directImapPort"] = direct_port[1]
        if well_known_host:
            announcement["port993Host"] = well_known_host
        common.announce(announcement)

        async def down():
            for relay in relays:
                await relay.stop()

        async def up():
            for relay in relays:
                await relay.restart()
        # As clients see it, the relays are the server: stopped, every
        # connection is cut and refused; started again, the same mail
        # answers on the same ports.
        common.on_outage_signals(down, up)

        if await stopper.wait() == "child":
            sys.stderr.write(f"dovecot.py: dovecot exited on its own (status "
                             f"{proc.wait()}); its log follows\n")
            print_log(workdir)
            return 1
        return 0
    finally:
        stopper.close()
        for relay in relays:
            await relay.stop()
        stop_dovecot(proc)


def main():
    parser = argparse.ArgumentParser(description="Runs a private Dovecot for tests.")
    parser.add_argument("--workdir", required=True,
                        help="directory for certificates, config, logs and mail")
    parser.add_argument("--without-capability", action="append", metavar="NAME",
                        help="leave NAME out of the capabilities announced after login")
    parser.add_argument("--special-use", action="append", metavar="NAME",
                        help="create only the named special-use mailboxes (default: all)")
    parser.add_argument("--allow-plaintext-login", action="store_true",
                        help="accept LOGIN before STARTTLS on the imap port, for a program under test "
                             "that cannot be told to trust this server's authority")
    parser.add_argument("--acl", action="store_true",
                        help="honour dovecot-acl files in the mailbox folders (read on every check)")
    parser.add_argument("--direct-listener", action="store_true",
                        help="also listen for implicit TLS without the relay (benchmarks only), "
                             "announced as directImapsPort")
    parser.add_argument("--port-993", action="store_true",
                        help="also relay implicit TLS from port 993 of a loopback address of its own, "
                             "announced as port993Host (needs root)")
    parser.add_argument("--separator", choices=[".", "/"],
                        help="the mailbox hierarchy separator (default: Dovecot's own, \".\")")
    parser.add_argument("--mbox", action="store_true",
                        help="keep mail in mbox files (~/mail/<mailbox>, the inbox ~/inbox) instead of Maildir")
    parser.add_argument("--oauth2-introspect", metavar="URL",
                        help="also take XOAUTH2/OAUTHBEARER logins, checking each token at URL (RFC 7662)")
    parser.add_argument("--oauth2-ca", metavar="FILE",
                        help="the authority of the introspection server's certificate")
    common.add_stop_arguments(parser)
    args = parser.parse_args()
    if args.oauth2_introspect and not args.oauth2_ca:
        parser.error("--oauth2-introspect needs --oauth2-ca")
    return asyncio.run(run(args))


if __name__ == "__main__":
    sys.exit(main())

"""Pieces shared by the test servers: throwaway TLS material, the readiness
line, and the rules for when to stop.

Each server run gets its own CA so a test can trust exactly that CA and nothing
else; the server certificate names both "localhost" and 127.0.0.1 so clients
verify cleanly whichever host string they were given.
"""

import asyncio
import ctypes
import json
import os
import random
import signal
import socket
import ssl
import subprocess
import sys
from dataclasses import dataclass

VALID_DAYS = "2"


@dataclass
class TlsFiles:
    ca_cert: str
    cert: str
    key: str


def _openssl(*args, cwd):
    result = subprocess.run(["openssl", *args], cwd=cwd, capture_output=True, text=True)
    if result.returncode != 0:
        raise RuntimeError(f"openssl {args[0]} failed: {result.stderr.strip()}")


def make_tls_files(workdir, extra_ips=()):
    """Creates ca.pem, server.pem and server.key in workdir (P-256 keys); the
    server certificate also names each address of extra_ips."""
    ca_key = os.path.join(workdir, "ca.key")
    ca_cert = os.path.join(workdir, "ca.pem")
    key = os.path.join(workdir, "server.key")
    csr = os.path.join(workdir, "server.csr")
    cert = os.path.join(workdir, "server.pem")
    ext = os.path.join(workdir, "server.ext")

    ec = ["-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"]
    _openssl("req", "-x509", *ec, "-keyout", ca_key, "-out", ca_cert,
             "-days", VALID_DAYS, "-subj", "/O=Orvane Tests/CN=Orvane Test CA",
             "-addext", "basicConstraints=critical,CA:TRUE",
             "-addext", "keyUsage=critical,keyCertSign,cRLSign",
             cwd=workdir)
    _openssl("req", "-new", *ec, "-keyout", key, "-out", csr,
             "-subj", "/O=Orvane Tests/CN=localhost", cwd=workdir)
    with open(ext, "w") as f:
        f.write("basicConstraints=critical,CA:FALSE\n"
                "keyUsage=critical,digitalSignature,keyEncipherment\n"
                "extendedKeyUsage=serverAuth\n"
                "subjectAltName=DNS:localhost,IP:127.0.0.1"
                + "".join(f",IP:{ip}" for ip in extra_ips) + "\n")
    _openssl("x509", "-req", "-in", csr, "-CA", ca_cert, "-CAkey", ca_key,
             "-CAcreateserial", "-days", VALID_DAYS, "-sha256",
             "-extfile", ext, "-out", cert, cwd=workdir)
    for leftover in (csr, ext, os.path.join(workdir, "ca.srl")):
        if os.path.exists(leftover):
            os.unlink(leftover)
    os.chmod(ca_key, 0o600)
    os.chmod(key, 0o600)
    return TlsFiles(ca_cert=ca_cert, cert=cert, key=key)


def server_tls_context(tls):
    """A TLS 1.2+ server context presenting the certificate of make_tls_files."""
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.minimum_version = ssl.TLSVersion.TLSv1_2
    context.load_cert_chain(tls.cert, tls.key)
    return context


def free_loopback_ports(count):
    """Ports that were free on 127.0.0.1 a moment ago, all different.

    Only for servers that cannot bind port 0 themselves (Dovecot). They are
    picked below the kernel's ephemeral range: a port-0 listener or an
    outgoing connection of a test running beside this one takes its port from
    that range, and could otherwise take one of these in the moment between
    this check and the server's bind.
    """
    low = 32768
    try:
        with open("/proc/sys/net/ipv4/ip_local_port_range") as f:
            low = int(f.read().split()[0])
    except (OSError, ValueError, IndexError):
        pass
    chosen = []
    if low > 11000:
        pick = random.SystemRandom()
        for _ in range(1000):
            if len(chosen) == count:
                return chosen
            port = pick.randint(10000, low - 1)
            if port in chosen:
                continue
            with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as s:
                try:
                    s.bind(("127.0.0.1", port))
                except OSError:
                    continue
            chosen.append(port)
    # No room below the ephemeral range: ports the kernel hands out.
    socks = []
    try:
        for _ in range(count - len(chosen)):
            s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
            socks.append(s)
            s.bind(("127.0.0.1", 0))
        return chosen + [s.getsockname()[1] for s in socks]
    finally:
        for s in socks:
            s.close()


async def greets(port, prefix, ca_cert=None):
    """True once a connection to 127.0.0.1:port gets a greeting line starting
    with prefix. With ca_cert the connection is TLS from the start and the
    certificate must verify for "localhost" against that CA, which also proves
    the server loaded the right certificate."""
    ctx = ssl.create_default_context(cafile=ca_cert) if ca_cert else None
    try:
        reader, writer = await asyncio.wait_for(asyncio.open_connection(
            "127.0.0.1", port, ssl=ctx, server_hostname="localhost" if ctx else None), 2.0)
    except (OSError, asyncio.TimeoutError):
        return False
    try:
        line = await asyncio.wait_for(reader.readline(), 2.0)
        return line.startswith(prefix)
    except (OSError, asyncio.TimeoutError):
        return False
    finally:
        writer.close()


def die_with_parent():
    """preexec_fn: have the kernel send SIGTERM to the child when the process
    that started it goes away, even if that one was SIGKILLed."""
    libc = ctypes.CDLL(None, use_errno=True)
    PR_SET_PDEATHSIG = 1
    libc.prctl(PR_SET_PDEATHSIG, signal.SIGTERM)


def announce(info):
    """The one JSON line the harness waits for."""
    sys.stdout.write(json.dumps(info, separators=(",", ":")) + "\n")
    sys.stdout.flush()


def add_stop_arguments(parser):
    parser.add_argument(
        "--ignore-stdin", action="store_true",
        help="keep running at stdin EOF (for starting it in the background by hand; "
             "stop it with SIGTERM)")


def on_outage_signals(down, up):
    """Runs the coroutine function `down` at SIGUSR1 and `up` at SIGUSR2, one
    after the other in the order the signals came: a server taken down (its
    listeners closed, its connections cut) and brought back where it was,
    with its certificates and its mail, as a server restarted is."""
    loop = asyncio.get_running_loop()
    turn = [None]

    def queue(step):
        previous = turn[0]

        async def after():
            if previous is not None:
                await previous
            await step()
        turn[0] = loop.create_task(after())
    loop.add_signal_handler(signal.SIGUSR1, queue, down)
    loop.add_signal_handler(signal.SIGUSR2, queue, up)


class Stopper:
    """Collects the reasons to shut down: SIGTERM/SIGINT, EOF on stdin, or the
    exit of a child server process.

    Create it first thing, so a signal that arrives while the server is still
    starting is not lost (the default action would kill us and orphan the
    children). stdin EOF is how the harness's end reaches us: its side of the
    pipe closes however it exits, crashes included.
    """

    def __init__(self, watch_stdin=True):
        self._loop = asyncio.get_running_loop()
        self._done = self._loop.create_future()
        self._cleanups = []
        for sig in (signal.SIGTERM, signal.SIGINT):
            self._loop.add_signal_handler(sig, self._finish, "signal")
            self._cleanups.append(lambda sig=sig: self._loop.remove_signal_handler(sig))
        if watch_stdin:
            self._watch_stdin()

    @property
    def reason(self):
        """None while running, else "signal", "stdin" or "child"."""
        return self._done.result() if self._done.done() else None

    async def wait(self):
        try:
            return await self._done
        finally:
            self.close()

    def watch_child(self, pid):
        try:
            pidfd = os.pidfd_open(pid)
        except (AttributeError, OSError):
            return
        self._loop.add_reader(pidfd, self._finish, "child")
        self._cleanups.append(lambda: (self._loop.remove_reader(pidfd), os.close(pidfd)))

    def close(self):
        while self._cleanups:
            self._cleanups.pop()()

    def _finish(self, reason):
        if not self._done.done():
            self._done.set_result(reason)

    def _watch_stdin(self):
        fd = sys.stdin.fileno() if sys.stdin is not None else -1

        def on_stdin():
            try:
                data = os.read(fd, 65536)
            except BlockingIOError:
                return
            except OSError:
                data = b""
            if not data:
                self._finish("stdin")

        try:
            self._loop.add_reader(fd, on_stdin)
        except (OSError, ValueError):
            # /dev/null, a regular file or no stdin at all: nothing can ever
            # arrive, so it already is at EOF.
            self._finish("stdin")
            return
        self._cleanups.append(lambda: self._loop.remove_reader(fd))

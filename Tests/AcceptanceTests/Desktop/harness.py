"""The acceptance suite's machinery: one private desktop session per run.

A run has its own X server (Xvfb), the session bus it was started in
(dbus-run-session, in Tests/Support/own-namespaces.sh), gnome-keyring on that
bus, the accessibility bus, the test Dovecot and aiosmtpd, and an empty
ORVANE_HOME. The program is started as its
own process and seen only from outside: the accessibility tree (pyatspi), the
screen (a screenshot of every step), real input (xdotool), its log, and what
reached the servers.
"""

import json
import os
import shutil
import signal
import subprocess
import tempfile
import threading
import time

KEYRING_PASSWORD = b"acceptance-keyring"


class Failure(Exception):
    pass


class Skip(Exception):
    pass


def wait_for(what, condition, timeout=30.0, interval=0.1):
    """Polls `condition` until it answers something true and answers that."""
    deadline = time.monotonic() + timeout
    last_error = None
    while True:
        try:
            value = condition()
            if value:
                return value
        except Exception as error:  # a dead accessible, a file half written
            last_error = error
        if time.monotonic() > deadline:
            detail = f" (last error: {last_error!r})" if last_error else ""
            raise Failure(f"timed out after {timeout:.0f} s waiting for {what}{detail}")
        time.sleep(interval)


def log(text):
    print(f"[{time.strftime('%H:%M:%S')}] {text}", flush=True)


class Server:
    """One fixture server: its JSON line, stopped by closing its input."""

    def __init__(self, script, workdir, extra=()):
        self.workdir = workdir
        self.process = subprocess.Popen(
            ["/usr/bin/python3", script, "--workdir", workdir, *extra],
            stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        line = self.process.stdout.readline()
        if not line:
            raise Failure(f"{os.path.basename(script)} did not start (see {workdir})")
        self.info = json.loads(line)

    def go_down(self):
        """The server stops serving, as one shut down: its connections are cut and new ones refused."""
        self.process.send_signal(signal.SIGUSR1)

    def come_back(self):
        """The server serves again where it served, with its mail and certificates, as one started again."""
        self.process.send_signal(signal.SIGUSR2)

    def stop(self):
        if self.process.poll() is None:
            self.process.stdin.close()
            try:
                self.process.wait(15)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()


class Program:
    """One start of the shipped program, its output in a log file."""

    def __init__(self, session, arguments, name, executable=None):
        self.session = session
        self.log_path = os.path.join(session.artefacts, f"{name}.log")
        self.log_file = open(self.log_path, "wb")
        self.process = subprocess.Popen([executable or session.program, *arguments], env=session.environment(),
                                        stdout=self.log_file, stderr=subprocess.STDOUT,
                                        stdin=subprocess.DEVNULL)

    def output(self):
        with open(self.log_path, "rb") as f:
            return f.read().decode("utf-8", "replace")

    def running(self):
        return self.process.poll() is None

    def wait_exit(self, timeout=30.0):
        try:
            return self.process.wait(timeout)
        except subprocess.TimeoutExpired:
            raise Failure(f"the program did not end within {timeout:.0f} s")

    def stop(self):
        if self.process.poll() is None:
            self.process.send_signal(signal.SIGTERM)
            try:
                self.process.wait(30)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
        self.log_file.close()


class Session:
    # The one access token the OAuth stand-in issues when Graph's stand-in must take it.
    GRAPH_TOKEN = "issued-access-token"

    def __init__(self, options, scenario):
        self.program = options.program
        # The background agent, for the scenarios that start it beside the desktop program.
        self.agent = getattr(options, "agent", None)
        # Only the sign-in scenarios install it; other users of the session leave it out.
        self.desktop_entry = getattr(options, "desktop_entry", None)
        # tools/orvane-sqlcipher, for the steps that look into the program's database.
        self.sqlcipher = getattr(options, "sqlcipher", None)
        # The MCP bridge and the SDK's node_modules, for the steps of an AI assistant.
        self.bridge = getattr(options, "bridge", None)
        self.node_modules = getattr(options, "node_modules", None)
        self.servers_dir = options.servers
        self.artefacts = os.path.join(options.artefacts, scenario)
        shutil.rmtree(self.artefacts, ignore_errors=True)
        os.makedirs(self.artefacts)
        # Under /tmp: Dovecot's own accounts must reach its workdir.
        self.root = tempfile.mkdtemp(prefix="orvane-acceptance-", dir="/tmp")
        os.chmod(self.root, 0o711)
        self.home = os.path.join(self.root, "home")
        self.runtime = os.path.join(self.root, "runtime")
        os.makedirs(self.home)
        os.makedirs(self.runtime, mode=0o700)
        self.display = None
        self.children = []
        self.servers = []
        self.programs = []
        self.imap = None
        self.smtp = None
        self.ca_file = None
        self.oauth = None
        self.graph = None
        self.browser_log = None
        self.llm = None
        self.microphone = None
        # What the program's environment gains for a scenario.
        self.extra_environment = {}
        self.step = 0

    # --- The desktop -------------------------------------------------------

    def base_environment(self):
        env = dict(os.environ)
        env.update({
            "HOME": self.home,
            "ORVANE_HOME": os.path.join(self.home, "orvane"),
            "XDG_CONFIG_HOME": os.path.join(self.home, ".config"),
            "XDG_DATA_HOME": os.path.join(self.home, ".local/share"),
            "XDG_CACHE_HOME": os.path.join(self.home, ".cache"),
            "XDG_RUNTIME_DIR": self.runtime,
            "LANG": "C.UTF-8",
        })
        if self.display:
            env["DISPLAY"] = self.display
        return env

    def environment(self):
        env = self.base_environment()
        env.update({
            # A test run with the program's real stores: the database under
            # ORVANE_HOME, its key and the passwords in gnome-keyring.
            "ORVANE_TESTING": "0",
            "ORVANE_SECRET_STORE": "secret-service",
            "QT_QPA_PLATFORM": "xcb",
            "QT_LINUX_ACCESSIBILITY_ALWAYS_ON": "1",
            "QT_ACCESSIBILITY": "1",
            "QT_QUICK_BACKEND": "software",
            "ORVANE_DEBUG_LOGGING": "1",
        })
        if self.ca_file:
            env["ORVANE_TEST_CA_FILE"] = self.ca_file
        env.update(self.extra_environment)
        if os.geteuid() == 0:
            env["QTWEBENGINE_DISABLE_SANDBOX"] = "1"
        return env

    def spawn(self, arguments, **kwargs):
        process = subprocess.Popen(arguments, env=self.base_environment(), **kwargs)
        self.children.append(process)
        return process

    def name_owned(self, name):
        """Whether `name` has an owner on the session bus (asking starts nothing)."""
        return "boolean true" in subprocess.run(
            ["dbus-send", "--session", "--print-reply", "--dest=org.freedesktop.DBus", "/org/freedesktop/DBus",
             "org.freedesktop.DBus.NameHasOwner", f"string:{name}"],
            capture_output=True, text=True, env=self.base_environment()).stdout

    def start_desktop(self, keyring=True):
        """Xvfb, the session bus's environment, gnome-keyring with its login collection unlocked (unless
        `keyring` is false: then the bus starts a keyring of its own when the program asks, with nothing
        unlocked, as a session whose login did not unlock one) and the accessibility bus."""
        read_end, write_end = os.pipe()
        self.spawn(["Xvfb", "-displayfd", str(write_end), "-screen", "0", "1600x1000x24", "-nolisten", "tcp"],
                   pass_fds=(write_end,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(write_end)
        number = b""
        with os.fdopen(read_end, "rb") as reader:
            while not number.endswith(b"\n"):
                chunk = reader.read(1)
                if not chunk:
                    raise Failure("Xvfb did not start")
                number += chunk
        self.display = ":" + number.decode().strip()
        os.environ["DISPLAY"] = self.display
        log(f"X server {self.display}")
        # What the session bus starts on demand runs in the run's home and
        # runtime folder on its X server, as a desktop session has it; with the
        # bus's own environment (the caller's home) runs side by side would
        # share the sockets such services keep there.
        subprocess.run(["dbus-update-activation-environment",
                        *(f"{name}={self.base_environment()[name]}" for name in
                          ("HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_RUNTIME_DIR",
                           "DISPLAY", "LANG"))],
                       env=self.base_environment(), check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

        if keyring:
            self.start_keyring()

        self.spawn(["/usr/libexec/at-spi-bus-launcher", "--launch-immediately", "--a11y=1"],
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        # Likewise: asked first, the bus would start a launcher of its own.
        wait_for("the accessibility bus launcher on the bus", lambda: self.name_owned("org.a11y.Bus"), timeout=30)

        def a11y_address():
            text = subprocess.run(["dbus-send", "--session", "--print-reply", "--dest=org.a11y.Bus", "/org/a11y/bus",
                                   "org.a11y.Bus.GetAddress"], capture_output=True, text=True,
                                  env=self.base_environment()).stdout
            return text.split('"')[1] if '"unix:' in text else None
        address = wait_for("the accessibility bus's address", a11y_address, timeout=30)
        # A socket outside the run's folders is one that other runs reach too.
        path = address.partition("path=")[2].split(",")[0]
        if path and not path.startswith(self.root + os.sep):
            raise Failure(f"the accessibility bus listens outside this run's folders: {address}")
        # The address comes before the bus answers on it.
        wait_for("the accessibility bus", lambda: subprocess.run(
            ["dbus-send", f"--bus={address}", "--print-reply", "--dest=org.freedesktop.DBus", "/org/freedesktop/DBus",
             "org.freedesktop.DBus.ListNames"], capture_output=True, env=self.base_environment()).returncode == 0,
            timeout=30)
        wait_for("the accessibility registry", lambda: subprocess.run(
            ["dbus-send", f"--bus={address}", "--print-reply", "--dest=org.a11y.atspi.Registry",
             "/org/a11y/atspi/accessible/root", "org.freedesktop.DBus.Peer.Ping"], capture_output=True,
            env=self.base_environment()).returncode == 0, timeout=30)

    def start_keyring(self):
        keyring = self.spawn(["gnome-keyring-daemon", "--foreground", "--unlock", "--components=secrets"],
                             stdin=subprocess.PIPE, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        keyring.stdin.write(KEYRING_PASSWORD)
        keyring.stdin.close()
        # Asked before it owns its name, the bus would start another keyring
        # of its own (locked).
        wait_for("gnome-keyring on the bus", lambda: self.name_owned("org.freedesktop.secrets"), timeout=15)
        wait_for("gnome-keyring's login collection", lambda: "collection/login" in subprocess.run(
            ["dbus-send", "--session", "--print-reply", "--dest=org.freedesktop.secrets",
             "/org/freedesktop/secrets", "org.freedesktop.Secret.Service.ReadAlias", "string:default"],
            capture_output=True, text=True, env=self.base_environment()).stdout, timeout=15)

    # --- Servers -----------------------------------------------------------

    def start_servers(self, oauth=False, graph=False):
        """Dovecot and aiosmtpd; with `oauth` also the OAuth stand-in for Google's and Microsoft's
        sign-in, which Dovecot asks about every XOAUTH2 login, and the browser that follows its
        pages; with `graph` also the Graph stand-in, which takes the token the OAuth stand-in issues."""
        dovecot_options = []
        graph_base = None
        if oauth:
            token = ["--access-token", self.GRAPH_TOKEN] if graph else []
            self.oauth = Server(os.path.join(self.servers_dir, "oauth_stub.py"), os.path.join(self.root, "oauth"),
                                token)
            self.servers.append(self.oauth)
            base = f"https://{self.oauth.info['host']}:{self.oauth.info['port']}"
            dovecot_options = ["--oauth2-introspect", base + "/introspect", "--oauth2-ca", self.oauth.info["caCert"]]
            if graph:
                # Mail in a folder two levels below the inbox (Inbox/Projects/2024).
                seed = {"messages": [{"folder": "projects-2024", "subject": "Budget for 2024"}]}
                self.graph = Server(os.path.join(self.servers_dir, "graph_stub.py"), os.path.join(self.root, "graph"),
                                    ["--token", self.GRAPH_TOKEN,
                                     "--child-folder", "inbox/Projects:projects-2024=2024",
                                     "--seed", json.dumps(seed)])
                self.servers.append(self.graph)
                graph_base = f"https://{self.graph.info['host']}:{self.graph.info['port']}"
        self.imap = Server(os.path.join(self.servers_dir, "dovecot.py"), os.path.join(self.root, "imap"),
                           dovecot_options)
        self.servers.append(self.imap)
        self.smtp = Server(os.path.join(self.servers_dir, "smtp_server.py"), os.path.join(self.root, "smtp"))
        self.servers.append(self.smtp)
        # One file for all: the program trusts the run's authorities beside the system's.
        self.ca_file = os.path.join(self.root, "test-ca.pem")
        with open(self.ca_file, "wb") as out:
            for server in self.servers:
                with open(server.info["caCert"], "rb") as f:
                    out.write(f.read())
        if oauth:
            self.point_providers_at_stand_ins(base, graph_base or base)

    def point_providers_at_stand_ins(self, base, graph_base):
        """Google's and Microsoft's hosts at the stand-ins, Google's mail servers at Dovecot and
        aiosmtpd (implicit TLS), the stand-in's clients configured, and the stand-in browser."""
        endpoints = {key: base for key in
                     ("googleAccounts", "googleOAuth", "microsoftAuthority", "gmailAPI", "yahooLogin")}
        endpoints.update({
            "graph": graph_base,
            "gmailIMAP": f"{self.imap.info['host']}:{self.imap.info['imapsPort']}",
            "gmailSMTP": f"{self.smtp.info['host']}:{self.smtp.info['tlsPort']}",
            # Every stand-in's authority: the sign-in's and Graph's requests check theirs.
            "caFile": self.ca_file,
        })
        path = os.path.join(self.root, "endpoints.json")
        with open(path, "w") as out:
            json.dump(endpoints, out)
        clients = os.path.join(self.root, "oauth-clients.json")
        with open(clients, "w") as out:
            json.dump({"gmail": {"client_id": "stub-client.apps.example"},
                       "graph": {"client_id": "stub-microsoft-client", "tenant_id": "common"}}, out)
        os.chmod(clients, 0o600)
        self.extra_environment.update({"ORVANE_PROVIDER_ENDPOINTS": path, "ORVANE_OAUTH_CLIENTS_PATH": clients})
        self.install_stand_in_browser()

    def install_stand_in_browser(self):
        """A browser first on PATH: it asks the sign-in page as a browser would, without following
        the redirect, and hands the redirect to the system's xdg-open, so it reaches the program
        through the installed scheme handler."""
        bin_dir = os.path.join(self.root, "bin")
        os.makedirs(bin_dir)
        self.browser_log = os.path.join(self.root, "browser.log")
        browser = os.path.join(bin_dir, "xdg-open")
        with open(browser, "w") as out:
            out.write(f"""#!/bin/sh
# The stand-in browser: an https page is asked for (no redirect followed)
# and the address it redirects to goes to the system's xdg-open.
case "$1" in
https://*)
    location=$(curl --silent --cacert '{self.oauth.info["caCert"]}' --output /dev/null \\
        --write-out '%header{{location}}' "$1")
    echo "$location" | sed 's/[?].*//' >> '{self.browser_log}'
    [ -n "$location" ] || exit 1
    exec /usr/bin/xdg-open "$location";;
*)
    exec /usr/bin/xdg-open "$@";;
esac
""")
        os.chmod(browser, 0o755)
        share = self.install_desktop_entry(bin_dir)
        self.extra_environment.update({
            "PATH": bin_dir + os.pathsep + os.environ.get("PATH", "/usr/bin:/bin"),
            # xdg-open's generic road: the scheme's handler from xdg-mime.
            "XDG_DATA_DIRS": os.pathsep.join([os.path.join(self.home, ".local/share"), share, "/usr/share"]),
        })

    def write_endpoints(self, hosts):
        """The program's endpoints file: `hosts`, and the sign-in hosts at a loopback port where
        nothing listens."""
        unused = "https://127.0.0.1:9"
        endpoints = {name: unused for name in
                     ("googleAccounts", "googleOAuth", "microsoftAuthority", "graph", "gmailAPI", "yahooLogin")}
        endpoints.update(hosts)
        path = os.path.join(self.root, "endpoints.json")
        with open(path, "w") as out:
            json.dump(endpoints, out)
        self.extra_environment["ORVANE_PROVIDER_ENDPOINTS"] = path

    def start_todoist_sign_in(self):
        """The OAuth stand-in as Todoist's sign-in pages and token endpoint, the program's endpoints
        file naming it (every other host at a loopback port where nothing listens) and trusting its
        authority, and the stand-in browser; the stand-in is returned."""
        self.oauth = Server(os.path.join(self.servers_dir, "oauth_stub.py"), os.path.join(self.root, "oauth"))
        self.servers.append(self.oauth)
        self.ca_file = os.path.join(self.root, "test-ca.pem")
        shutil.copy(self.oauth.info["caCert"], self.ca_file)
        # Its REST host is not asked for: nothing listens there either.
        self.write_endpoints({"todoistWeb": f"https://{self.oauth.info['host']}:{self.oauth.info['port']}",
                              "todoistAPI": "https://127.0.0.1:9", "caFile": self.ca_file})
        self.install_stand_in_browser()
        return self.oauth

    def start_update_site(self, version):
        """The site's stable update feed on the scripted HTTPS server, announcing `version`, and
        the program's endpoints file naming that site and trusting its authority (the sign-in
        hosts at a loopback port where nothing listens)."""
        feed = ('<?xml version="1.0" encoding="utf-8"?>'
                '<rss version="2.0" xmlns:orvane="https://orvane.app/xml-namespaces/update-feed"><channel>'
                f'<title>Orvane</title><item><title>Orvane {version}</title>'
                f'<link>https://orvane.app/releases/{version}</link><orvane:version>{version}</orvane:version>'
                '</item></channel></rss>')
        routes = {"/appcast.xml": [{"status": 200, "headers": {"Content-Type": "application/rss+xml"},
                                    "body": feed}]}
        self.update_site = Server(os.path.join(self.servers_dir, "https_fake.py"), os.path.join(self.root, "site"),
                                  ["--routes", json.dumps(routes)])
        self.servers.append(self.update_site)
        self.write_endpoints({"updateFeed": f"https://127.0.0.1:{self.update_site.info['port']}",
                              "caFile": self.update_site.info["caCert"]})
        return self.update_site

    def start_language_model(self, key):
        """Anthropic's stand-in taking `key`, the key in gnome-keyring under the program's service
        as the AI settings store it, and the program's endpoints file naming the stand-in (the
        sign-in hosts at a loopback port where nothing listens) and trusting its authority."""
        self.llm = Server(os.path.join(self.servers_dir, "llm_stub.py"), os.path.join(self.root, "llm"),
                          ["--vendor", "anthropic", "--key", key])
        self.servers.append(self.llm)
        with open(self.ca_file, "ab") as out, open(self.llm.info["caCert"], "rb") as f:
            out.write(f.read())
        self.write_endpoints({"anthropicAPI": f"https://127.0.0.1:{self.llm.info['port']}", "caFile": self.ca_file})
        subprocess.run(["secret-tool", "store", "--label=Claude API key", "service", "com.orvane.keychain",
                        "account", "ai.claude.api_key"], input=key.encode(), check=True,
                       env=self.base_environment(), timeout=30)
        return self.llm

    def start_pulseaudio(self):
        """A PulseAudio server of the run's own for the program: a pipe source (16 kHz mono) as the
        default input, a null sink as the default output; no client spawns another."""
        folder = os.path.join(self.root, "pulse")
        os.makedirs(folder)
        script = os.path.join(folder, "default.pa")
        with open(script, "w") as out:
            out.write(f"load-module module-native-protocol-unix socket={folder}/native auth-anonymous=1\n"
                      f"load-module module-pipe-source source_name=mic file={folder}/mic format=s16le rate=16000"
                      " channels=1\n"
                      "load-module module-null-sink sink_name=out\nset-default-source mic\nset-default-sink out\n")
        client = os.path.join(folder, "client.conf")
        with open(client, "w") as out:
            out.write("autospawn = no\n")
        environment = {"PULSE_SERVER": f"unix:{folder}/native", "PULSE_CLIENTCONFIG": client}
        self.extra_environment.update(environment)
        self.spawn(["pulseaudio", "-n", "-F", script, "--daemonize=no", "--exit-idle-time=-1",
                    "--use-pid-file=no", "--disable-shm=yes"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        env = dict(self.base_environment(), **environment)
        wait_for("PulseAudio", lambda: "Default Source: mic" in subprocess.run(
            ["pactl", "info"], capture_output=True, text=True, env=env).stdout, timeout=30)
        self.microphone = os.path.join(folder, "mic")

    def speak_into_microphone(self, text, silence=3.0):
        """espeak-ng's speech of `text`, then `silence` seconds of silence, into the microphone at
        about the pace a microphone delivers them (from a thread of its own)."""
        folder = os.path.dirname(self.microphone)
        wav = os.path.join(folder, "spoken.wav")
        # In the run's home: espeak-ng opens a PulseAudio client even to write a file, and without a
        # runtime folder of the session's that client leaves a link in the home's config folder.
        subprocess.run(["espeak-ng", "-v", "en-us", "-w", wav, text], check=True, timeout=60,
                       env=self.base_environment())
        samples = subprocess.run(["sox", wav, "-r", "16000", "-c", "1", "-b", "16", "-e", "signed-integer",
                                  "-t", "raw", "-"], check=True, capture_output=True, timeout=60,
                                 env=self.base_environment()).stdout
        samples = bytes(16000) + samples + bytes(int(32000 * silence))

        def feed():
            with open(self.microphone, "wb", buffering=0) as pipe:
                for at in range(0, len(samples), 3200):
                    pipe.write(samples[at:at + 3200])
                    time.sleep(0.1)
        threading.Thread(target=feed, daemon=True).start()

    def install_desktop_entry(self, bin_dir):
        """The program's desktop entry installed as a package installs it, in a data folder of its
        own with its MIME cache, and `Orvane` on PATH for its Exec line; the folder is returned."""
        if not self.desktop_entry:
            raise Failure("a sign-in needs the program's desktop entry (--desktop-entry)")
        share = os.path.join(self.root, "share")
        applications = os.path.join(share, "applications")
        os.makedirs(applications)
        shutil.copy(self.desktop_entry, applications)
        os.symlink(os.path.abspath(self.program), os.path.join(bin_dir, "Orvane"))
        subprocess.run(["update-desktop-database", applications], check=True, env=self.base_environment())
        return share

    def doveadm(self, *arguments, data=None):
        result = subprocess.run([*self.imap.info["doveadm"], *arguments], input=data, capture_output=True)
        if result.returncode != 0:
            raise Failure(f"doveadm {' '.join(arguments)}: {result.stderr.decode(errors='replace')}")
        return result.stdout.decode("utf-8", "replace")

    def deliver(self, message, mailbox="INBOX", user="alice"):
        self.doveadm("save", "-u", user, "-m", mailbox, data=message)

    def flags(self, mailbox="INBOX", user="alice"):
        """uid -> flags of every message in `mailbox`."""
        text = self.doveadm("fetch", "-u", user, "uid flags", "mailbox", mailbox, "all")
        answer, uid = {}, None
        for line in text.splitlines():
            if line.startswith("uid: "):
                uid = int(line[5:])
            elif line.startswith("flags:") and uid is not None:
                answer[uid] = line[6:].split()
        return answer

    def password(self, user="alice"):
        changed = getattr(self, "changed_passwords", {})
        if user in changed:
            return changed[user]
        return dict((u["user"], u["password"]) for u in self.imap.info["users"])[user]

    def set_password(self, user, password):
        """Changes `user`'s password in Dovecot's users file, as an administrator would (written in place,
        keeping the file's owner and mode); logins after it need the new one."""
        path = os.path.join(self.imap.info["workdir"], "users")
        with open(path, "r+") as users:
            lines = users.read().split("\n")
            prefix = f"{user}:{{PLAIN}}"
            lines = [prefix + password + line[line.index(":", len(prefix)):] if line.startswith(prefix) else line
                     for line in lines]
            users.seek(0)
            users.truncate()
            users.write("\n".join(lines))
        self.changed_passwords = {**getattr(self, "changed_passwords", {}), user: password}
        # The auth process reads the file again at most once a second: the change holds once a login with
        # the new password goes through it.
        wait_for("Dovecot to take the new password", lambda: subprocess.run(
            [*self.imap.info["doveadm"], "auth", "test", user, password], capture_output=True).returncode == 0,
            timeout=30)

    # --- The desktop's calendars and task lists ------------------------------

    def start_personal_data(self):
        """Evolution Data Server for this session, in its own folders.

        The bus starts EDS's services with its own environment (the caller's
        home), so the session's folders go to the bus first; call this before
        anything asks for a store.
        """
        env = self.base_environment()
        subprocess.run(["dbus-update-activation-environment"]
                       + [f"{key}={env[key]}" for key in ("HOME", "XDG_DATA_HOME", "XDG_CONFIG_HOME",
                                                          "XDG_CACHE_HOME")]
                       + ["GSETTINGS_BACKEND=memory"], check=True, env=env)

    def eds_python(self, program):
        """Runs Python with EDS's GObject bindings (`registry`, ECal, ICalGLib, EBook, EBookContacts) on
        this session's bus."""
        prelude = ("import gi\n"
                   "gi.require_version('EDataServer', '1.2')\n"
                   "gi.require_version('ECal', '2.0')\n"
                   "gi.require_version('ICalGLib', '3.0')\n"
                   "gi.require_version('EBook', '1.2')\n"
                   "gi.require_version('EBookContacts', '1.2')\n"
                   "from gi.repository import EDataServer, ECal, ICalGLib, EBook, EBookContacts\n"
                   "registry = EDataServer.SourceRegistry.new_sync(None)\n")
        env = self.base_environment()
        env["GSETTINGS_BACKEND"] = "memory"
        done = subprocess.run(["/usr/bin/python3", "-c", prelude + program], capture_output=True, text=True,
                              env=env, timeout=120)
        if done.returncode != 0:
            raise Failure(f"EDS's Python bindings failed: {done.stderr}")
        return done.stdout

    def seed_address_book(self, vcard):
        """Adds an entry to the default address book of this session's EDS."""
        self.eds_python("book = EBook.BookClient.connect_sync(registry.ref_default_address_book(), 0xFFFFFFFF, None)\n"
                        f"book.add_contact_sync(EBookContacts.Contact.new_from_vcard({vcard!r}),"
                        " EBookContacts.BookOperationFlags.NONE, None)\n")

    # --- The program -------------------------------------------------------

    def start_program(self, *arguments, name=None, executable=None):
        name = name or f"program-{len(self.programs) + 1}"
        program = Program(self, list(arguments), name, executable)
        self.programs.append(program)
        return program

    def start_capture_server(self):
        server = Server(os.path.join(self.servers_dir, "capture_server.py"), os.path.join(self.root, "capture"))
        self.servers.append(server)
        return server

    def start_notification_server(self):
        """The session's desktop notification server: a stand-in that writes down each notification shown."""
        server = Server(os.path.join(self.servers_dir, "notification_server.py"),
                        os.path.join(self.root, "notifications"))
        self.servers.append(server)
        return server

    def notifications(self):
        """What the stand-in notification server was shown so far, in order (none before it started)."""
        path = os.path.join(self.root, "notifications", "notifications.jsonl")
        if not os.path.exists(path):
            return []
        with open(path, encoding="utf-8") as lines:
            return [json.loads(line) for line in lines if line.endswith("\n")]

    def screenshot(self, name):
        time.sleep(0.3)  # the one fixed pause: let the last change draw
        self.step += 1
        path = os.path.join(self.artefacts, f"{self.step:02d}-{name}.png")
        subprocess.run(["import", "-display", self.display, "-window", "root", path],
                       check=False, capture_output=True)
        log(f"screenshot {path}")
        return path

    def stop(self):
        for program in self.programs:
            program.stop()
        for server in self.servers:
            server.stop()
        for process in reversed(self.children):
            if process.poll() is None:
                process.terminate()
                try:
                    process.wait(10)
                except subprocess.TimeoutExpired:
                    process.kill()
                    process.wait()
        shutil.rmtree(self.root, ignore_errors=True)


# --- The accessibility tree ----------------------------------------------------

class _LazyAtspi:
    """pyatspi, imported once the run's accessibility bus is up."""

    def __getattr__(self, name):
        import pyatspi as module
        return getattr(module, name)


pyatspi = _LazyAtspi()

def role_name(accessible):
    try:
        return accessible.getRoleName()
    except Exception:
        return "?"


def application(name="Orvane"):
    desktop = pyatspi.Registry.getDesktop(0)
    for index in range(desktop.childCount):
        app = desktop.getChildAtIndex(index)
        if app is not None and app.name and app.name.lower() == name.lower():
            # Qt does not announce every change of a list's rows: what the
            # tree last said is dropped and read again.
            try:
                app.clear_cache()
            except Exception:
                pass
            return app
    return None


def children(node):
    """The node's children that still answer."""
    try:
        count = node.childCount
    except Exception:
        return []
    found = []
    for index in range(count):
        try:
            child = node.getChildAtIndex(index)
        except Exception:
            child = None
        if child is not None:
            found.append(child)
    return found


def walk(root, max_depth=40, showing_only=False):
    """Every accessible under `root`, breadth first; with `showing_only`, not
    below one that is not on screen (a hidden window's whole tree is skipped,
    which keeps a walk over the bus short)."""
    level = [root]
    depth = 0
    while level and depth <= max_depth:
        following = []
        for node in level:
            yield node
            if showing_only and depth > 0 and not is_showing(node):
                continue
            following.extend(children(node))
        level = following
        depth += 1


def is_showing(accessible):
    try:
        states = accessible.getState()
        return states.contains(pyatspi.STATE_SHOWING) and states.contains(pyatspi.STATE_VISIBLE)
    except Exception:
        return False


def matches(root, role=None, name=None, contains=None, showing=True):
    """The accessibles under `root` that match, breadth first, as the walk reaches them."""
    for node in walk(root, showing_only=showing):
        try:
            if role is not None and node.getRoleName() != role:
                continue
            node_name = node.name or ""
        except Exception:
            continue
        if name is not None and node_name != name:
            continue
        if contains is not None and contains not in node_name:
            continue
        if showing and not is_showing(node):
            continue
        yield node


def find_all(root, role=None, name=None, contains=None, showing=True):
    return list(matches(root, role, name, contains, showing))


def find(root, role=None, name=None, contains=None, showing=True):
    """The first match, the walk ending there: every step of a walk asks the
    program over the bus, and on a loaded machine a whole window's walk takes
    seconds."""
    return next(matches(root, role, name, contains, showing), None)


def extents(accessible):
    box = accessible.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
    return box.x, box.y, box.width, box.height


def center(accessible):
    x, y, w, h = extents(accessible)
    return x + w // 2, y + h // 2


def text_of(accessible):
    try:
        text = accessible.queryText()
        return text.getText(0, -1)
    except Exception:
        return accessible.name or ""


def dump(root, path):
    """The tree as indented lines, for a failing run's artefacts."""
    with open(path, "w") as out:
        def visit(node, depth):
            if depth > 40:
                return
            try:
                x, y, w, h = extents(node)
            except Exception:
                x = y = w = h = -1
            try:
                out.write(f"{'  ' * depth}{role_name(node)} {node.name!r} [{x},{y} {w}x{h}]"
                          f"{'' if is_showing(node) else ' (hidden)'}\n")
            except Exception:
                return
            for child in children(node):
                visit(child, depth + 1)
        visit(root, 0)


# --- Real input ------------------------------------------------------------------

def xdotool(*arguments):
    subprocess.run(["xdotool", *arguments], check=True)


def move_to(x, y):
    """The pointer to (x, y); --sync waits for it to move, so it is not asked to stay."""
    where = subprocess.run(["xdotool", "getmouselocation", "--shell"], capture_output=True, text=True).stdout
    here = dict(line.split("=", 1) for line in where.split() if "=" in line)
    if (here.get("X"), here.get("Y")) != (str(x), str(y)):
        xdotool("mousemove", "--sync", str(x), str(y))


def click_at(x, y, button=1, repeat=1):
    move_to(x, y)
    xdotool("click", "--repeat", str(repeat), str(button))


def click(accessible, button=1):
    """Moves to the control, lets anything the hover changes settle, and clicks where it is then."""
    x, y = center(accessible)
    move_to(x, y)
    # A hovered row grows and shows its buttons, animated: wait for the
    # control to stay put for a few readings.
    last, steady = None, 0
    deadline = time.monotonic() + 3
    while time.monotonic() < deadline and steady < 3:
        time.sleep(0.1)
        try:
            now = center(accessible)
        except Exception:
            break
        steady = steady + 1 if now == last else 0
        last = now
    click_at(*(last or (x, y)), button)


def keys(*names):
    xdotool("key", "--clearmodifiers", *names)


def type_text(text):
    xdotool("type", "--delay", "15", text)


def make_png(path, width, height, colour):
    subprocess.run(["convert", "-size", f"{width}x{height}", f"xc:{colour}", f"png:{path}"], check=True)


def put_on_clipboard(path, mime_type):
    """The file's bytes on the CLIPBOARD as `mime_type`, served until the returned process ends."""
    process = subprocess.Popen(["xclip", "-quiet", "-selection", "clipboard", "-t", mime_type, "-i", path],
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    wait_for("the clipboard's owner", lambda: mime_type in subprocess.run(
        ["xclip", "-o", "-selection", "clipboard", "-t", "TARGETS"], capture_output=True, text=True).stdout,
        timeout=10)
    return process


def window_id(name, shown_only=False):
    """The X window of the program's top-level window with that title; with
    shown_only, of the one mapped now (a dialog may leave a hidden namesake)."""
    result = subprocess.run(["xdotool", "search", *(["--onlyvisible"] if shown_only else []), "--name", f"^{name}$"],
                            capture_output=True, text=True)
    ids = result.stdout.split()
    if not ids:
        raise Failure(f"no window named {name!r}")
    return ids[0]


def window_at(x, y):
    """The X window a user sees at the screen point: the topmost mapped
    top-level window holding it (the root's children come bottom first)."""
    from Xlib import X, display
    connection = display.Display()
    try:
        seen = None
        for window in connection.screen().root.query_tree().children:
            if window.get_attributes().map_state != X.IsViewable:
                continue
            box = window.get_geometry()
            if box.x <= x < box.x + box.width and box.y <= y < box.y + box.height:
                seen = window.id
        return seen
    finally:
        connection.close()


def close_window(name):
    """What a window manager's close button does: WM_DELETE_WINDOW to the window."""
    from Xlib import X, display, protocol
    window_number = int(window_id(name))
    connection = display.Display()
    window = connection.create_resource_object("window", window_number)
    protocols = connection.intern_atom("WM_PROTOCOLS")
    delete = connection.intern_atom("WM_DELETE_WINDOW")
    event = protocol.event.ClientMessage(window=window, client_type=protocols,
                                         data=(32, [delete, X.CurrentTime, 0, 0, 0]))
    window.send_event(event, event_mask=X.NoEventMask)
    # A round trip, not a flush: closing the connection straight after a
    # flush lost the event now and then on a loaded machine, and the window
    # never heard of it.
    connection.sync()
    connection.close()


def ink(path, box):
    """The share of dark pixels in `box` (x, y, width, height) of a screenshot."""
    x, y, w, h = box
    result = subprocess.run(["convert", path, "-crop", f"{w}x{h}+{x}+{y}", "+repage", "-colorspace", "Gray",
                             "-threshold", "60%", "-format", "%[fx:1-mean]", "info:"],
                            capture_output=True, text=True, check=True)
    return float(result.stdout.strip())


def minimum_size(window):
    """The smallest size the window asks for (its WM_NORMAL_HINTS)."""
    from Xlib import display
    connection = display.Display()
    try:
        hints = connection.create_resource_object("window", int(window)).get_wm_normal_hints()
        return hints.min_width, hints.min_height
    finally:
        connection.close()

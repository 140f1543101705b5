#!/usr/bin/env python3
"""The installed system, as a user gets it from `cmake --install`.

Installs the build into a temporary prefix, then, in a mount namespace where
the build and source trees are covered by empty folders, checks that:
  - ldd finds every library of the installed programs, ours inside the prefix;
  - the installed desktop entries are valid and the systemd user unit and
    the entries start the installed programs;
  - the installed Orvane starts on an X server of its own and draws its
    window (the screenshot and the programs' logs stay in --artefacts);
  - the installed OrvaneAgent starts, and the installed orvane-mcp-bridge,
    started with only the environment an assistant gives it, lists the
    agent's tools and calls one.
The programs run as a user's session runs them: a home of their own in HOME
(not the password database's home) and no XDG folder variables, the key in
gnome-keyring on the session bus that Tests/Support/own-namespaces.sh gives.

    installed_programs.py --cmake CMAKE --build DIR --source DIR --artefacts DIR
"""

import argparse
import json
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time

KEYRING_PASSWORD = b"install-keyring"
OUR_PROGRAMS = ("Orvane", "OrvaneAgent")


class Failure(Exception):
    pass


def log(text):
    print(f"[{time.strftime('%H:%M:%S')}] {text}", flush=True)


def wait_for(what, condition, timeout, interval=0.2):
    deadline = time.monotonic() + timeout
    while True:
        value = condition()
        if value:
            return value
        if time.monotonic() > deadline:
            raise Failure(f"timed out after {timeout:.0f} s waiting for {what}")
        time.sleep(interval)


# --- Outside: install, then run the checks with the trees out of reach -------

def outside(options):
    work = tempfile.mkdtemp(prefix="orvane-install-")
    prefix = os.path.join(work, "prefix")
    artefacts = os.path.join(work, "artefacts")
    os.makedirs(artefacts)
    log(f"installing into {prefix}")
    installed = subprocess.run([options.cmake, "--install", options.build, "--prefix", prefix],
                               capture_output=True, text=True)
    if installed.returncode != 0:
        raise Failure(f"cmake --install ended with status {installed.returncode}:\n{installed.stderr}")
    script = os.path.join(work, "installed_programs.py")
    shutil.copy(__file__, script)

    # Build first: when it lies inside the source tree, covering the source
    # covers it, and its mount point would be gone.
    hide = 'mount -t tmpfs -o ro hidden "$1" && mount -t tmpfs -o ro hidden "$2" && shift 2 && exec "$@"'
    # On an X server of its own (the namespace's first display).
    inside_command = ["xvfb-run", "-a", "-s", "-screen 0 1600x1000x24 -nolisten tcp",
                      "/usr/bin/python3", script, "--inside", "--prefix", prefix, "--artefacts", artefacts,
                      "--hidden", options.build, "--hidden", options.source]
    if os.geteuid() == 0:
        command = ["unshare", "--mount", "/bin/sh", "-c", hide, "sh", options.build, options.source,
                   *inside_command]
    else:
        # Root of a user namespace for the mounts, then this user again.
        drop = ["unshare", "--user", f"--map-user={os.getuid()}", f"--map-group={os.getgid()}"]
        command = ["unshare", "--user", "--map-root-user", "--mount", "/bin/sh", "-c", hide, "sh",
                   options.build, options.source, *drop, *inside_command]
    status = subprocess.run(command).returncode
    os.makedirs(options.artefacts, exist_ok=True)
    for name in os.listdir(artefacts):
        shutil.copy(os.path.join(artefacts, name), options.artefacts)
    shutil.rmtree(work, ignore_errors=True)
    return status


# --- Inside: the installed tree alone ---------------------------------------

class Run:
    def __init__(self, options):
        self.prefix = options.prefix
        self.artefacts = options.artefacts
        self.root = tempfile.mkdtemp(prefix="orvane-installed-run-")
        self.home = os.path.join(self.root, "home")
        self.runtime = os.path.join(self.root, "runtime")
        os.makedirs(self.home)
        os.makedirs(self.runtime, mode=0o700)
        self.display = os.environ["DISPLAY"]
        self.children = []
        self.logs = {}

    def path(self, *parts):
        return os.path.join(self.prefix, *parts)

    def session_environment(self):
        """A desktop session's environment: HOME, the runtime folder, the bus, and no XDG folder variables."""
        env = {
            "HOME": self.home,
            "PATH": os.environ.get("PATH", "/usr/bin:/bin"),
            "LANG": "C.UTF-8",
            "USER": os.environ.get("USER", "user"),
            "LOGNAME": os.environ.get("LOGNAME", "user"),
            "XDG_RUNTIME_DIR": self.runtime,
            "DBUS_SESSION_BUS_ADDRESS": os.environ["DBUS_SESSION_BUS_ADDRESS"],
            "DISPLAY": self.display,
            "XAUTHORITY": os.environ.get("XAUTHORITY", ""),
        }
        if os.geteuid() == 0:
            # The web engine's sandbox refuses to run as root.
            env["QTWEBENGINE_DISABLE_SANDBOX"] = "1"
        return env

    def spawn(self, arguments, name=None, **kwargs):
        if name:
            log_file = open(os.path.join(self.artefacts, f"{name}.log"), "wb")
            self.logs[name] = log_file.name
            kwargs.update(stdout=log_file, stderr=subprocess.STDOUT)
        process = subprocess.Popen(arguments, env=kwargs.pop("env", self.session_environment()),
                                   stdin=kwargs.pop("stdin", subprocess.DEVNULL), **kwargs)
        self.children.append(process)
        return process

    def output(self, name):
        with open(self.logs[name], "rb") as f:
            return f.read().decode("utf-8", "replace")

    def wait_for_line(self, name, process, text, timeout):
        def seen():
            if process.poll() is not None:
                raise Failure(f"{name} ended with status {process.returncode} before it said {text!r}:\n"
                              + self.output(name))
            return text in self.output(name)
        wait_for(f"{name} to say {text!r}", seen, timeout)

    def stop(self, name, process, timeout=60):
        process.send_signal(signal.SIGTERM)
        try:
            status = process.wait(timeout)
        except subprocess.TimeoutExpired:
            raise Failure(f"{name} did not end within {timeout} s of SIGTERM")
        if status != 0:
            raise Failure(f"{name} ended with status {status}:\n" + self.output(name))

    def name_owned(self, name):
        return "boolean true" in subprocess.run(
            ["dbus-send", "--session", "--print-reply", "--dest=org.freedesktop.DBus", "/org/freedesktop/DBus",
             "org.freedesktop.DBus.NameHasOwner", f"string:{name}"],
            capture_output=True, text=True, env=self.session_environment()).stdout

    def close(self):
        for process in reversed(self.children):
            if process.poll() is None:
                process.kill()
                process.wait()
        shutil.rmtree(self.root, ignore_errors=True)

    # --- the checks ---------------------------------------------------------

    def libraries_resolve_inside_the_prefix(self):
        ours = set()
        for folder, _, files in os.walk(self.path()):
            ours.update(name for name in files if name.endswith(".so") and os.path.dirname(
                os.path.join(folder, name)).endswith("/orvane"))
        if not ours:
            raise Failure("the install holds no libraries in a lib/.../orvane folder")
        for program in OUR_PROGRAMS:
            executable = self.path("bin", program)
            text = subprocess.run(["ldd", executable], capture_output=True, text=True, check=True).stdout
            found = 0
            for line in text.splitlines():
                name, arrow, rest = line.strip().partition(" => ")
                if "not found" in rest:
                    raise Failure(f"ldd {executable}: {line.strip()}")
                if arrow and name in ours:
                    where = rest.split(" (")[0]
                    if not where.startswith(self.prefix + "/"):
                        raise Failure(f"ldd {executable}: {name} resolves outside the prefix: {where}")
                    found += 1
            if found == 0:
                raise Failure(f"ldd {executable} lists none of the installed libraries:\n{text}")
            log(f"ldd {program}: {found} of our libraries, all inside the prefix; nothing missing")

    def launchers_start_the_installed_programs(self):
        entries = {
            self.path("share/applications/com.orvane.app.desktop"): ("Exec=", "Orvane"),
            self.path("share/orvane/orvane-agent.desktop"): ("Exec=", "OrvaneAgent"),
            self.path("share/systemd/user/orvane-agent.service"): ("ExecStart=", "OrvaneAgent"),
        }
        for file, (key, program) in entries.items():
            with open(file, encoding="utf-8") as f:
                commands = [line[len(key):].split(" ")[0] for line in f.read().splitlines() if line.startswith(key)]
            if not commands or any(command != self.path("bin", program) for command in commands) \
                    or not os.access(commands[0], os.X_OK):
                raise Failure(f"{file} starts {commands}, not {self.path('bin', program)}")
            # systemd's own reading of the unit, where systemd is installed
            # (scripts/setup does not ask for it).
            check = ["desktop-file-validate", file] if file.endswith(".desktop") \
                else ["systemd-analyze", "--user", "verify", file]
            if not shutil.which(check[0]):
                continue
            result = subprocess.run(check, capture_output=True, text=True, env=self.session_environment())
            if result.returncode != 0 or "error" in result.stdout:
                raise Failure(f"{' '.join(check)}:\n{result.stdout}{result.stderr}")
        for file in ("share/icons/hicolor/scalable/apps/com.orvane.app.svg",
                     "share/gnome-shell/search-providers/com.orvane.app.search-provider.ini"):
            if not os.path.isfile(self.path(file)):
                raise Failure(f"{file} is not installed")

    def start_session(self):
        # What the bus starts on demand runs in this home.
        subprocess.run(["dbus-update-activation-environment",
                        *(f"{name}={value}" for name, value in self.session_environment().items()
                          if name in ("HOME", "XDG_RUNTIME_DIR", "DISPLAY", "LANG"))],
                       env=self.session_environment(), check=True, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL)
        keyring = self.spawn(["gnome-keyring-daemon", "--foreground", "--unlock", "--components=secrets"],
                             stdin=subprocess.PIPE, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        keyring.stdin.write(KEYRING_PASSWORD)
        keyring.stdin.close()
        # Asked before it owns its name, the bus would start a locked keyring of its own.
        wait_for("gnome-keyring on the bus", lambda: self.name_owned("org.freedesktop.secrets"), 30)

    def window_is_drawn(self):
        program = self.spawn([self.path("bin", "Orvane")], name="Orvane")
        self.wait_for_line("Orvane", program, " started", 180)

        def window():
            found = subprocess.run(["xdotool", "search", "--onlyvisible", "--class", "Orvane"],
                                   capture_output=True, text=True, env=self.session_environment()).stdout.split()
            return found[0] if found else None
        window_id = wait_for("Orvane's window on the screen", window, 60)
        screenshot = os.path.join(self.artefacts, "installed-orvane.png")

        def drawn():
            # An undrawn window is one colour; the first view has text, a
            # sidebar and buttons.
            subprocess.run(["import", "-display", self.display, "-window", window_id, screenshot],
                           capture_output=True, env=self.session_environment())
            colours = subprocess.run(["identify", "-format", "%k", screenshot], capture_output=True, text=True)
            return colours.returncode == 0 and colours.stdout.strip().isdigit() and int(colours.stdout) >= 16
        wait_for("Orvane's window to be drawn", drawn, 120, interval=1)
        log(f"Orvane's window is drawn: {screenshot}")
        self.stop("Orvane", program)

        # The login item its first launch wrote starts this program by its
        # path: the session's search path does not hold the prefix's bin/.
        autostart = os.path.join(self.home, ".config/autostart/com.orvane.app.desktop")
        with open(autostart, encoding="utf-8") as f:
            commands = [line[len("Exec="):].split(" ")[0] for line in f.read().splitlines()
                        if line.startswith("Exec=")]
        if not commands or any(command != self.path("bin", "Orvane") for command in commands):
            raise Failure(f"{autostart} starts {commands}, not {self.path('bin', 'Orvane')}")
        if shutil.which("desktop-file-validate"):
            result = subprocess.run(["desktop-file-validate", autostart], capture_output=True, text=True)
            if result.returncode != 0 or "error" in result.stdout:
                raise Failure(f"desktop-file-validate {autostart}:\n{result.stdout}{result.stderr}")
        log(f"the login item starts {commands[0]}")

    def bridge_reaches_the_agent(self):
        agent = self.spawn([self.path("bin", "OrvaneAgent")], name="OrvaneAgent")
        self.wait_for_line("OrvaneAgent", agent, "OrvaneAgent running", 120)
        folder = os.path.join(self.home, ".local/share/Orvane")
        wait_for("the agent's discovery files in the home's data folder",
                 lambda: os.path.isfile(os.path.join(folder, "mcp-port"))
                 and os.path.isfile(os.path.join(folder, "mcp-token")), 30)

        requests = [
            {"jsonrpc": "2.0", "id": 1, "method": "initialize",
             "params": {"protocolVersion": "2024-11-05", "capabilities": {},
                        "clientInfo": {"name": "install-test", "version": "1"}}},
            {"jsonrpc": "2.0", "method": "notifications/initialized"},
            {"jsonrpc": "2.0", "id": 2, "method": "tools/list"},
            {"jsonrpc": "2.0", "id": 3, "method": "tools/call", "params": {"name": "list_accounts", "arguments": {}}},
        ]
        # What the MCP SDK's stdio client passes on by default: no XDG
        # variables, no bus.
        environment = {name: value for name, value in self.session_environment().items()
                       if name in ("HOME", "LOGNAME", "PATH", "SHELL", "TERM", "USER")}
        bridge = subprocess.run([self.path("share/orvane/orvane-mcp-bridge")], env=environment,
                                input="".join(json.dumps(r) + "\n" for r in requests),
                                capture_output=True, text=True, timeout=120)
        if bridge.returncode != 0:
            raise Failure(f"the bridge ended with status {bridge.returncode}: {bridge.stderr}")
        replies = {reply.get("id"): reply for reply in map(json.loads, bridge.stdout.splitlines())}
        if sorted(replies) != [1, 2, 3]:
            raise Failure(f"the bridge relayed {bridge.stdout!r}")
        if "serverInfo" not in replies[1].get("result", {}):
            raise Failure(f"initialize: {replies[1]}")
        tools = [tool["name"] for tool in replies[2].get("result", {}).get("tools", [])]
        if "list_accounts" not in tools:
            raise Failure(f"tools/list: {replies[2]}")
        called = replies[3].get("result", {})
        if called.get("isError") or not called.get("content"):
            raise Failure(f"tools/call list_accounts: {replies[3]}")
        log(f"the bridge listed {len(tools)} tools and called list_accounts: {called['content'][0].get('text')!r}")
        self.stop("OrvaneAgent", agent)


def inside(options):
    for folder in options.hidden:
        if os.path.exists(folder) and os.listdir(folder):
            raise Failure(f"{folder} is still in reach")
    run = Run(options)
    try:
        run.libraries_resolve_inside_the_prefix()
        run.launchers_start_the_installed_programs()
        run.start_session()
        run.window_is_drawn()
        run.bridge_reaches_the_agent()
    finally:
        run.close()
    return 0


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--cmake")
    parser.add_argument("--build")
    parser.add_argument("--source")
    parser.add_argument("--artefacts", required=True)
    parser.add_argument("--inside", action="store_true")
    parser.add_argument("--prefix")
    parser.add_argument("--hidden", action="append", default=[])
    options = parser.parse_args()
    try:
        return inside(options) if options.inside else outside(options)
    except Failure as failure:
        log(f"FAIL: {failure}")
        return 1


if __name__ == "__main__":
    sys.exit(main())

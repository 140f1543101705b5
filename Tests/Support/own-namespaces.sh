#!/bin/sh
# own-namespaces.sh COMMAND [ARGUMENT...]
#
# Runs a test suite in namespaces of its own, so that suites which start the
# programs (which bind fixed loopback ports) run side by side, and beside an
# Orvane that a person has running on the same machine:
#  - network: a loopback of its own, brought up here, so 127.0.0.1:7890 is
#    the suite's alone; abstract Unix sockets (X servers, D-Bus) are the
#    network namespace's too;
#  - mount: a /tmp of its own (X lock files and sockets, temporary folders),
#    which goes with the suite: what must outlast it (screenshots, logs)
#    belongs in the build folder. With it every suite's first X server has
#    the same display number, and an X server compiles its keymap into
#    /var/lib/xkb/server-<display>.xkm, so that folder is its own too;
#  - PID: this script is the suite's first process, and when it ends the
#    kernel ends everything left in the namespace, whether the suite passed,
#    failed, timed out or was killed (unshare --kill-child ends this script
#    when unshare itself is killed).
# Inside, the suite has a session bus of its own (dbus-run-session), no
# display but one it starts (xvfb-run, Xvfb -displayfd) and, where the
# caller had one, a private XDG_RUNTIME_DIR: sockets under the machine's
# runtime folder (a running Orvane's single-instance socket) cross network
# namespaces.
#
# As root the namespaces need no user namespace, so the suite keeps root's
# real view of users (Dovecot switches to its own accounts). Another user
# sets up as root of a user namespace and runs the suite as itself again in a
# nested one, so what the suite sees of its own user is what it would see
# without this script.
set -e
PATH=/usr/sbin:/sbin:$PATH
here=$(cd "$(dirname "$0")" && pwd)
self="$here/$(basename "$0")"

if [ "$1" != --inside ]; then
    if [ "$(id -u)" -eq 0 ]; then
        exec unshare --net --mount --pid --fork --kill-child --mount-proc /bin/sh "$self" --inside "$@"
    fi
    exec unshare --user --map-root-user --net --mount --pid --fork --kill-child --mount-proc \
        /bin/sh "$self" --inside --as "$(id -u)" "$(id -g)" "$@"
fi
shift
drop=
if [ "$1" = --as ]; then
    drop="unshare --user --map-user=$2 --map-group=$3"
    shift 3
fi

ip link set lo up
# A clone or build folder below /tmp (CI may clone there) stays in place
# under the private /tmp: each is held open before /tmp is covered and bound
# back from that handle.
top_below_tmp() {
    case "$1" in /tmp/*) printf '/tmp/%s\n' "$(printf '%s' "${1#/tmp/}" | cut -d/ -f1)" ;; esac
}
source_top=$(top_below_tmp "$(cd "$here/../.." && pwd -P)")
work_top=$(top_below_tmp "$(pwd -P)")
[ "$work_top" = "$source_top" ] && work_top=
[ -n "$source_top" ] && exec 7< "$source_top"
[ -n "$work_top" ] && exec 8< "$work_top"
mount -t tmpfs -o mode=1777 orvane-test-tmp /tmp
if [ -n "$source_top" ]; then
    mkdir -p "$source_top" && mount --no-canonicalize --bind /proc/self/fd/7 "$source_top"
    exec 7<&-
fi
if [ -n "$work_top" ]; then
    mkdir -p "$work_top" && mount --no-canonicalize --bind /proc/self/fd/8 "$work_top"
    exec 8<&-
fi
if [ -d /var/lib/xkb ]; then
    mount -t tmpfs -o mode=0755 orvane-test-xkb /var/lib/xkb
fi
if [ -n "$XDG_RUNTIME_DIR" ]; then
    XDG_RUNTIME_DIR=/tmp/runtime
    mkdir -m 0700 "$XDG_RUNTIME_DIR"
    export XDG_RUNTIME_DIR
fi
unset DISPLAY WAYLAND_DISPLAY XAUTHORITY DBUS_SESSION_BUS_ADDRESS

# Not exec: as the namespace's first process this shell adopts what the
# suite's programs leave behind, and reaps it while it waits, as init would.
set +e
$drop dbus-run-session -- "$@"
exit $?

#!/bin/sh
# Runs a suite inside the network and mount namespaces unshare made for it:
# loopback up with 198.51.100.7 (a documentation address, so public to the
# unsubscribe check) beside 127.0.0.1, and a hosts file of its own, so that
# names resolve where the suite says without touching the machine's.
set -e
PATH=/usr/sbin:/sbin:$PATH
ip link set lo up
ip addr add 198.51.100.7/32 dev lo
hosts=$(mktemp)
# The bind keeps the file for the namespace; the name goes at once, and
# also when the set-up fails half-way.
trap 'rm -f "$hosts"' EXIT
printf '127.0.0.1 localhost\n198.51.100.7 list.example.test\n127.0.0.1 evil.example.test\n' > "$hosts"
mount --bind "$hosts" /etc/hosts
rm -f "$hosts"
trap - EXIT
exec "$@"

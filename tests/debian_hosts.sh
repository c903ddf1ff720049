#!/bin/sh
# Runs a command in a mount namespace of its own whose /etc/hosts is Debian's
# default one, where "localhost" names ::1 beside 127.0.0.1 (and ::1 comes
# first): a test that takes "localhost" for one of them fails there.
#   tests/debian_hosts.sh COMMAND [ARG]...
# As root the namespace keeps the machine's users (sshd switches to them);
# otherwise a user namespace makes the mount possible.
hosts=$(mktemp) || exit 1
chmod 644 "$hosts" # read by the users the servers switch to
printf '127.0.0.1\tlocalhost\n::1\t\tlocalhost ip6-localhost ip6-loopback\nff02::1\t\tip6-allnodes\nff02::2\t\tip6-allrouters\n' > "$hosts"
if [ "$(id -u)" = 0 ]; then flags=-m; else flags=-rm; fi
unshare $flags sh -c 'mount --bind "$0" /etc/hosts && exec "$@"' "$hosts" "$@"
status=$?
rm -f "$hosts"
exit $status

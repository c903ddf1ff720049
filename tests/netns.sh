#!/bin/sh
# Runs a command in a network namespace of its own (a user namespace makes
# that possible without root), with only loopback up: port 5494 is free there,
# broadcasts to 127.255.255.255 reach every socket bound to the port, and
# nothing leaves the machine.
#   tests/netns.sh COMMAND [ARG]...
exec unshare -rn sh -c 'ip link set lo up && exec "$@"' netns "$@"

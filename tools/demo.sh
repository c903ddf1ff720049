#!/usr/bin/env bash
# Runs the main job on an emulated device: builds Tagstage when needed,
# prepares a plain device with cedev in ./device (or $TAGSTAGE_DEVICE_ROOT),
# gives it a bootstrap file "\IPSM\FWBootstrap.ini" naming the server at
# 127.0.0.1 port 5494 (a file already there stays), starts the test server
# (tools/dsserver) there, and runs one enrolment run on a fast clock for a
# bounded time, showing the log as it grows and then what the server received.
#   tools/demo.sh [seconds]   (default 5 seconds of host time)
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-5}
build=build
if [ ! -x "$build/enrol/Tagstage" ] || [ ! -x "$build/tools/cedev/cedev" ]; then
    cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
    cmake --build "$build" -j"$(nproc)" --target Tagstage cedev
fi
export TAGSTAGE_DEVICE_ROOT=${TAGSTAGE_DEVICE_ROOT:-$PWD/device}
export TAGSTAGE_CLOCK_SCALE=${TAGSTAGE_CLOCK_SCALE:-100}
if [ ! -f "$TAGSTAGE_DEVICE_ROOT/profile.ini" ]; then
    "$build/tools/cedev/cedev" init "$TAGSTAGE_DEVICE_ROOT"
fi
bootstrap="$TAGSTAGE_DEVICE_ROOT/fs/IPSM/FWBootstrap.ini"
if [ ! -f "$bootstrap" ]; then
    mkdir -p "$(dirname "$bootstrap")"
    printf '%s\r\n' '[Connection]' 'DeploySvr1=127.0.0.1:5494' '[Comm]' 'Broadcast=0' \
        '[Device]' 'DeviceClass=Demo' '[Info]' 'SiteName=Demo site' 'Method=87' >"$bootstrap"
fi
record="$TAGSTAGE_DEVICE_ROOT/dsserver.jsonl"
rm -f "$record"
(cd tools && exec python3 -m dsserver.server --port 5494 --record "$record" \
    --script 'expect:22,pulse,expect:3,hold') >/dev/null &
server=$!
log="$TAGSTAGE_DEVICE_ROOT/fs/EnrolAgent.log"
mkdir -p "$(dirname "$log")"
touch "$log"
echo "Device: $TAGSTAGE_DEVICE_ROOT (clock x$TAGSTAGE_CLOCK_SCALE), log: $log"
tail -n 0 -f "$log" &
tailer=$!
code=0
timeout "$seconds" "$build/enrol/Tagstage" || code=$?
sleep 0.2
kill "$tailer" 2>/dev/null || true
wait "$tailer" 2>/dev/null || true
kill "$server" 2>/dev/null || true
wait "$server" 2>/dev/null || true
if [ "$code" = 124 ]; then
    echo "Run stopped after $seconds seconds."
else
    echo "Tagstage ended with exit code $code."
fi
zda="$TAGSTAGE_DEVICE_ROOT/fs/IPSM/zda.ini"
if [ -f "$zda" ]; then
    echo "Agent configuration $zda:"
    tr -d '\r' <"$zda"
fi
if [ -f "$record" ]; then
    echo "Test server on 127.0.0.1:5494 received (record $record):"
    python3 -c 'import json, sys
for line in open(sys.argv[1]):
    e = json.loads(line)
    if e["ev"] == "frame":
        items = sum(k.startswith("s.") for k in e)
        print("  message %d seq %d flags 0x%x%s" % (e["type"], e["seq"], e["flags"],
              ", snapshot of %d items" % items if e["type"] == 22 else ""))' "$record"
fi

#!/usr/bin/env bash
# Runs the main job on an emulated device and says in words what happened.
# Builds Tagstage and cedev first when they are not built, prepares a plain
# device with cedev in ./device (or $TAGSTAGE_DEVICE_ROOT), gives it the
# bootstrap file "\IPSM\FWBootstrap.ini" naming the server at 127.0.0.1
# port 5494 (a file already there stays), starts the test server
# (tools/dsserver) there, and runs one enrolment run on a fast clock, showing
# the device's log, until the first conversation has ended (at most SECONDS
# of host time). Then it names each message the server received and says
# whether the enrolment reached its goal.
#   tools/demo.sh [--time-out] [SECONDS]   (default 20 seconds at most)
#   --time-out: the server keeps the connection open in silence after the
#               pulse, and the device gives up at its receive time-out.
# Exit code 0 when the device registered, 1 when it did not or the test
# server could not start. TAGSTAGE_BUILD_DIR (default build) is the build
# folder, TAGSTAGE_DEMO_PORT (default 5494) the server's port.
set -euo pipefail
cd "$(dirname "$0")/.."
scenario=plain
seconds=20
for a in "$@"; do
    case "$a" in
    --time-out) scenario=time-out ;;
    [0-9]*) seconds=$a ;;
    *) echo "usage: tools/demo.sh [--time-out] [SECONDS]" >&2; exit 2 ;;
    esac
done
build=${TAGSTAGE_BUILD_DIR:-build}
port=${TAGSTAGE_DEMO_PORT:-5494}
if [ ! -x "$build/enrol/Tagstage" ] || [ ! -x "$build/tools/cedev/cedev" ]; then
    mkdir -p "$build"
    buildlog="$build/demo-build.log"
    echo "Building Tagstage and cedev in $build/ first: the first build takes 2 to 8 minutes."
    echo "The build's output goes to $buildlog."
    (cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo &&
        cmake --build "$build" -j"$(nproc)" --target Tagstage cedev) >"$buildlog" 2>&1 &
    builder=$!
    while kill -0 "$builder" 2>/dev/null; do
        sleep 5
        step=$(grep -o '^\[ *[0-9]*%\]' "$buildlog" | tail -n 1 || true)
        echo "  building ... ${step:-configuring}"
    done
    if ! wait "$builder"; then
        tail -n 20 "$buildlog"
        echo "The build failed; its whole output is in $buildlog." >&2
        exit 1
    fi
    echo "Built."
fi
export TAGSTAGE_DEVICE_ROOT=${TAGSTAGE_DEVICE_ROOT:-$PWD/device}
export TAGSTAGE_CLOCK_SCALE=${TAGSTAGE_CLOCK_SCALE:-100}
if [ ! -f "$TAGSTAGE_DEVICE_ROOT/profile.ini" ]; then
    "$build/tools/cedev/cedev" init "$TAGSTAGE_DEVICE_ROOT"
fi
bootstrap="$TAGSTAGE_DEVICE_ROOT/fs/IPSM/FWBootstrap.ini"
if [ ! -f "$bootstrap" ]; then
    mkdir -p "$(dirname "$bootstrap")"
    printf '%s\r\n' '[Connection]' "DeploySvr1=127.0.0.1:$port" '[Comm]' 'Broadcast=0' \
        '[Device]' 'DeviceClass=Demo' '[Info]' 'SiteName=Demo site' 'Method=87' >"$bootstrap"
else
    echo "Keeping the bootstrap file already on the device: $bootstrap"
fi
# The plain scenario ends the conversation as a server with nothing more to
# send does: it registers the device, pulses once and closes.
if [ "$scenario" = plain ]; then
    script='expect:22,pulse,expect:3,close'
    echo "Scenario: the server registers the device, pulses once and ends the conversation."
else
    script='expect:22,pulse,expect:3,hold'
    echo "Scenario (--time-out): after the pulse the server keeps the connection open in"
    echo "silence; the device waits for its receive time-out and logs it as an error."
fi
state=$(mktemp -d)
record="$TAGSTAGE_DEVICE_ROOT/dsserver.jsonl"
rm -f "$record"
(cd tools && exec python3 -m dsserver.server --port "$port" --port-file "$state/port" \
    --record "$record" --script "$script") >/dev/null 2>"$state/server.err" &
server=$!
tailer=
device=
stop() {
    for p in $device $tailer $server; do
        kill "$p" 2>/dev/null || true
        wait "$p" 2>/dev/null || true
    done
    rm -rf "$state"
}
trap stop EXIT
# The device starts only once the server listens.
while [ ! -f "$state/port" ]; do
    if ! kill -0 "$server" 2>/dev/null; then
        wait "$server" 2>/dev/null || true
        echo "The test server could not start: $(head -n 1 "$state/server.err")" >&2
        echo "Nothing was run on the device." >&2
        exit 1
    fi
    sleep 0.1
done
log="$TAGSTAGE_DEVICE_ROOT/fs/EnrolAgent.log"
mkdir -p "$(dirname "$log")"
touch "$log"
echo "Device: $TAGSTAGE_DEVICE_ROOT (clock x$TAGSTAGE_CLOCK_SCALE); its log, $log:"
tail -n 0 -f "$log" &
tailer=$!
"$build/enrol/Tagstage" &
device=$!
# The first conversation has ended when the server closed it or the device
# did; then the device is stopped before it connects again.
ended() {
    grep -q '"ev": "closed"' "$record" 2>/dev/null
}
deadline=$((SECONDS + seconds))
code=
while [ "$SECONDS" -lt "$deadline" ]; do
    if ended; then
        break
    fi
    if ! kill -0 "$device" 2>/dev/null; then
        code=0
        wait "$device" || code=$?
        device=
        break
    fi
    sleep 0.05
done
if [ -n "$device" ]; then
    kill "$device" 2>/dev/null || true
    wait "$device" 2>/dev/null || true
    device=
fi
sleep 0.3 # the last log lines reach the terminal
kill "$tailer" 2>/dev/null || true
wait "$tailer" 2>/dev/null || true
tailer=
echo
if [ -n "$code" ]; then
    echo "Tagstage ended by itself with exit code $code."
elif ended; then
    echo "The first conversation has ended; the demo stops the device here (it would connect"
    echo "again after its 10-second wait, as the enrolment loop does)."
else
    echo "The demo stops the device after $seconds seconds."
fi
echo "Agent configuration written from the bootstrap file: $TAGSTAGE_DEVICE_ROOT/fs/IPSM/zda.ini"
echo "Log lines at ERROR level that a plain device shows are explained in docs/plain-device-log.md."
echo
echo "What the test server on 127.0.0.1:$port received (record $record):"
(cd tools && python3 -m dsserver.summary "$record" "$log")

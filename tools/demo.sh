#!/usr/bin/env bash
# Runs the whole enrolment on an emulated device and says in words what
# happened. Builds Tagstage and cedev first when they are not built, prepares
# a plain device with cedev in ./device (or $TAGSTAGE_DEVICE_ROOT), gives it
# the bootstrap file "\IPSM\FWBootstrap.ini" naming the server at 127.0.0.1
# port 5494 (a file already there stays), starts the test server's enrolment
# scenario (tools/dsserver/enrolment.py) there and runs Tagstage on a fast
# clock, showing the device's log, until it ends by itself (at most SECONDS of
# host time). Then it tells the conversation as the server saw it, the
# install reports, the exit code, the files and certificates the server sent
# by name, the agent's files and key and the installed-package list, and
# starts Tagstage once more, which ends at once. The build is the plain build
# of tools/test.sh (tools/build_flags.sh), so that the tests after the demo
# compile only what it did not.
#   tools/demo.sh [--plain | --time-out] [--agent-size BYTES] [SECONDS]
#                 (default 120 seconds at most, 20 with --plain or --time-out)
#   --plain:    a server with nothing to install: it registers the device,
#               pulses once and ends the first conversation, where the demo
#               stops the device.
#   --time-out: as --plain, but the server keeps the connection open in
#               silence after the pulse; the device gives up at its receive
#               time-out.
#   --agent-size: the size of the agent package's big file (default 64 KiB).
# Exit code 0 when the device registered, 1 when it did not or the test
# server could not start. TAGSTAGE_BUILD_DIR (default build) is the build
# folder, TAGSTAGE_DEMO_PORT (default 5494) the server's port.
set -euo pipefail
cd "$(dirname "$0")/.."
scenario=enrolment
seconds=120
agent_size=65536
usage="usage: tools/demo.sh [--plain | --time-out] [--agent-size BYTES] [SECONDS]"
while [ $# -gt 0 ]; do
    case "$1" in
    --plain) scenario=plain seconds=20 ;;
    --time-out) scenario=time-out seconds=20 ;;
    --agent-size)
        [ $# -ge 2 ] || { echo "$usage" >&2; exit 2; }
        agent_size=$2
        shift
        ;;
    [0-9]*) seconds=$1 ;;
    *) echo "$usage" >&2; exit 2 ;;
    esac
    shift
done
build=${TAGSTAGE_BUILD_DIR:-build}
port=${TAGSTAGE_DEMO_PORT:-5494}
if [ ! -x "$build/enrol/Tagstage" ] || [ ! -x "$build/tools/cedev/cedev" ]; then
    mkdir -p "$build"
    buildlog="$build/demo-build.log"
    echo "Building Tagstage and cedev in $build/ first: on an idle machine about 13 minutes"
    echo "on 2 cores, 4 on 8."
    echo "It is the build tools/test.sh makes there: the tests then compile only the rest."
    echo "The build's output goes to $buildlog."
    . tools/build_flags.sh
    # A build folder made earlier keeps its own settings (tools/test.sh --long's among them).
    configure=(cmake -S . -B "$build" "${plain_configure_args[@]}")
    [ -f "$build/CMakeCache.txt" ] && configure=(cmake "$build")
    ("${configure[@]}" && cmake --build "$build" -j"$(nproc)" --target Tagstage cedev) \
        >"$buildlog" 2>&1 &
    builder=$!
    # One progress line: rewritten in place on a terminal, else one a minute.
    shown=
    last=$SECONDS
    while kill -0 "$builder" 2>/dev/null; do
        sleep 1
        step=$(grep -o '^\[ *[0-9]*%\]' "$buildlog" | tail -n 1 || true)
        line="  building ... ${step:-configuring} ($((SECONDS / 60)) min $((SECONDS % 60)) s)"
        if [ -t 1 ]; then
            printf '\r%s\033[K' "$line"
            shown=1
        elif [ $((SECONDS - last)) -ge 60 ]; then
            echo "$line"
            last=$SECONDS
        fi
    done
    [ -n "$shown" ] && echo
    if ! wait "$builder"; then
        tail -n 20 "$buildlog"
        echo "The build failed; its whole output is in $buildlog." >&2
        exit 1
    fi
    echo "Built in $((SECONDS / 60)) min $((SECONDS % 60)) s."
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
state=$(mktemp -d)
record="$TAGSTAGE_DEVICE_ROOT/dsserver.jsonl"
rm -f "$record"
if [ "$scenario" = enrolment ]; then
    echo "Scenario: the whole enrolment. The server registers and configures the device, sends"
    echo "its root certificate, switches to TLS, sends the agent's certificate, drops a download"
    echo "that the next connection resumes, then sends the package list and the packages FWBase"
    echo "and FWAgent, which the device installs through their scripts and reports."
    echo "Preparing the server's certificates and packages in $TAGSTAGE_DEVICE_ROOT/ds ..."
    rm -rf "$TAGSTAGE_DEVICE_ROOT/ds"
    (cd tools && exec python3 -m dsserver.enrolment --port "$port" --port-file "$state/port" \
        --record "$record" --work "$TAGSTAGE_DEVICE_ROOT/ds" --agent-size "$agent_size") \
        >/dev/null 2>"$state/server.err" &
else
    if [ "$scenario" = plain ]; then
        # As a server with nothing more to send: it registers the device,
        # pulses once and closes.
        script='expect:22,pulse,expect:3,close'
        echo "Scenario (--plain): the server registers the device, pulses once and ends the"
        echo "conversation."
    else
        script='expect:22,pulse,expect:3,hold'
        echo "Scenario (--time-out): after the pulse the server keeps the connection open in"
        echo "silence; the device waits for its receive time-out and logs it as an error."
    fi
    (cd tools && exec python3 -m dsserver.server --port "$port" --port-file "$state/port" \
        --record "$record" --script "$script") >/dev/null 2>"$state/server.err" &
fi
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
started=$(date +%s.%N)
"$build/enrol/Tagstage" &
device=$!
peak=0
# The plain and time-out scenarios have ended when the server or the device
# closed the first conversation; the enrolment when Tagstage ended by itself.
ended() {
    [ "$scenario" != enrolment ] && grep -q '"ev": "closed"' "$record" 2>/dev/null
}
deadline=$((SECONDS + seconds))
code=
while [ "$SECONDS" -lt "$deadline" ]; do
    if ! kill -0 "$device" 2>/dev/null; then
        code=0
        wait "$device" || code=$?
        device=
        break
    fi
    if ended; then
        break
    fi
    # The high-water mark of the resident set only grows: its last reading
    # is the run's peak but for the run's last moments.
    hwm=$(awk '/^VmHWM:/ { print $2 }' "/proc/$device/status" 2>/dev/null || true)
    [ -n "$hwm" ] && [ "$hwm" -gt "$peak" ] && peak=$hwm
    sleep 0.05
done
took=$(awk -v a="$started" -v b="$(date +%s.%N)" 'BEGIN { printf "%.1f", b - a }')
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
    echo "Tagstage ended by itself with exit code $code after ${took:-?} s of host time" \
        "(peak resident memory $peak KiB)."
elif ended; then
    echo "The first conversation has ended; the demo stops the device here (it would connect"
    echo "again after its 10-second wait, as the enrolment loop does)."
else
    echo "The demo stops the device after $seconds seconds."
fi
echo "Agent configuration written from the bootstrap file: $TAGSTAGE_DEVICE_ROOT/fs/IPSM/zda.ini"
echo "The log lines at ERROR level that a plain device and a whole enrolment show are explained"
echo "in docs/plain-device-log.md."
echo
echo "What the test server on 127.0.0.1:$port received (record $record):"
summary=0
(cd tools && python3 -m dsserver.summary "$record" "$TAGSTAGE_DEVICE_ROOT/fs/EnrolAgent.log") ||
    summary=$?
if [ "$scenario" = enrolment ]; then
    fs="$TAGSTAGE_DEVICE_ROOT/fs"
    echo
    echo "What the server sent, by name (the certificates as the device keeps them):"
    python3 tools/demo_names.py "$record" "$TAGSTAGE_DEVICE_ROOT" || true
    echo
    echo "The agent's files on the device:"
    for f in 'Windows/Startup/Linkstarter.exe' 'Program Files/Fleetwarden/agent.ini' \
        'Program Files/Fleetwarden/agent.bin' 'Program Files/Fleetwarden/base.ini' \
        'IPSM/Demo/handbook.txt'; do
        if [ -f "$fs/$f" ]; then
            echo "  \\${f//\//\\} ($(stat -c %s "$fs/$f") bytes)"
        else
            echo "  \\${f//\//\\} is missing"
        fi
    done
    echo "The agent's registry key:"
    "$build/tools/cedev/cedev" reg dump "$TAGSTAGE_DEVICE_ROOT" \
        'HKLM\SOFTWARE\Apps\Bexa Fleetwarden Device Agent' 2>&1 | sed 's/^/  /' || true
    echo "The installed-package list ([ExecList] of zda.ini):"
    (cd tools && python3 -m dsserver.ini_section "$fs/IPSM/zda.ini" ExecList) | sed 's/^/  /' ||
        true
    if [ "$code" = 0 ]; then
        echo
        echo "Tagstage started once more on the same device:"
        again=0
        timeout 60 "$build/enrol/Tagstage" 2>/dev/null || again=$?
        box=$("$build/tools/cedev/cedev" journal "$TAGSTAGE_DEVICE_ROOT" |
            grep -o 'Agent was already installed\.' | tail -n 1 || true)
        echo "  it ended at once with exit code $again, saying \"${box:-nothing}\""
    fi
fi
exit "$summary"

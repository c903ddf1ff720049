#!/usr/bin/env bash
# Runs the main job on an emulated device: builds Tagstage when needed,
# prepares a plain device with cedev in ./device (or $TAGSTAGE_DEVICE_ROOT)
# and runs one enrolment run on a fast clock for a bounded time, showing the
# log as it grows.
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
if [ "$code" = 124 ]; then
    echo "Run stopped after $seconds seconds."
else
    echo "Tagstage ended with exit code $code."
fi

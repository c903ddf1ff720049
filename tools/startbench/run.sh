#!/bin/bash
# Start speed: Tagstage -m x on a device whose "\IPSM\FWBootstrap.ini" has
# SECTIONS one-key sections (default 40000), its first start (a fresh device)
# and its second (the same device again), beside the anchor: the same keys
# read by Python's own small INI parser and inserted into a plain SQLite
# table in one transaction (anchor.py). Each is run ROUNDS times (default 5)
# in turn; the medians of CPU (user + system) and wall time are printed with
# the ratios first/anchor and second/first. Needs /usr/bin/time and bc.
#
#   tools/startbench/run.sh BUILD_DIR [SECTIONS] [ROUNDS]
set -eu
build=$(cd "$1" && pwd)
sections=${2:-40000}
rounds=${3:-5}
here=$(cd "$(dirname "$0")" && pwd)
python=/usr/bin/python3
[ -x "$python" ] || python=python3
dir=$(mktemp -d /tmp/startbench-XXXXXX)
trap '[ -n "${KEEP:-}" ] || rm -rf "$dir"' EXIT

"$python" - "$dir/FWBootstrap.ini" "$sections" <<'PY'
import sys
lines = ["[Connection]", "DeploySvr1=127.0.0.1:5494", "[Comm]", "Broadcast=0",
         "[Device]", "DeviceClass=Bench", "[Info]", "SiteName=Bench site", "Method=87"]
for i in range(int(sys.argv[2])):
    lines += ["[Section%d]" % i, "Value=text of %d" % i]
open(sys.argv[1], "w", newline="").write("\r\n".join(lines) + "\r\n")
PY

# One timed run: appends "cpu wall" to the named list.
timed() { # list command...
    local list=$1
    shift
    /usr/bin/time -o "$dir/time" -f "%U %S %e" "$@" > /dev/null 2>> "$dir/stderr"
    read -r user sys wall < "$dir/time"
    echo "$(echo "$user + $sys" | bc) $wall" >> "$dir/$list"
}

for round in $(seq "$rounds"); do
    rm -f "$dir/anchor.db"
    timed anchor "$python" "$here/anchor.py" "$dir/FWBootstrap.ini" "$dir/anchor.db"
    rm -rf "$dir/device"
    mkdir -p "$dir/device/fs/IPSM"
    cp "$dir/FWBootstrap.ini" "$dir/device/fs/IPSM/"
    export TAGSTAGE_DEVICE_ROOT="$dir/device"
    timed first "$build/enrol/Tagstage" -m x
    timed second "$build/enrol/Tagstage" -m x
    unset TAGSTAGE_DEVICE_ROOT
done
test -s "$dir/device/fs/IPSM/zda.ini"

median() { # list column
    cut -d' ' -f"$2" "$dir/$1" | sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'
}
ratio() { echo "scale=3; $1 / $2" | bc; }

echo "start with $sections sections, medians of $rounds rounds (seconds): cpu wall"
for list in anchor first second; do
    echo "$list $(median $list 1) $(median $list 2)"
done
echo "first/anchor cpu $(ratio "$(median first 1)" "$(median anchor 1)")" \
    "wall $(ratio "$(median first 2)" "$(median anchor 2)")"
echo "second/first cpu $(ratio "$(median second 1)" "$(median first 1)")" \
    "wall $(ratio "$(median second 2)" "$(median first 2)")"
echo "load: $(uptime)"

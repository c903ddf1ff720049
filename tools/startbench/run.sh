#!/bin/bash
# Start speed: Tagstage -m x on a device whose "\IPSM\FWBootstrap.ini" has
# SECTIONS one-key sections (default 40000), its first start (a fresh device)
# and its second (the same device again), beside the anchor: the same keys
# read by Python's own small INI parser and inserted into a plain SQLite
# table in one transaction (anchor.py). With OLD_BUILD_DIR, that build's
# first and second start run in the same rounds too. Each is run ROUNDS times
# (default 5) in turn; the medians of CPU (user + system, to the microsecond)
# and wall time are printed with the ratios first/anchor and second/first.
# Needs bc.
#
#   tools/startbench/run.sh BUILD_DIR [SECTIONS] [ROUNDS] [OLD_BUILD_DIR]
set -eu
build=$(cd "$1" && pwd)
sections=${2:-40000}
rounds=${3:-5}
old=
[ -z "${4:-}" ] || old=$(cd "$4" && pwd)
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
    "$python" "$here/timed.py" "$@" >> "$dir/$list"
}

# A first and a second start of build on a fresh device, into lists
# prefix"first" and prefix"second".
starts() { # build prefix
    rm -rf "$dir/device"
    mkdir -p "$dir/device/fs/IPSM"
    cp "$dir/FWBootstrap.ini" "$dir/device/fs/IPSM/"
    export TAGSTAGE_DEVICE_ROOT="$dir/device"
    timed "${2}first" "$1/enrol/Tagstage" -m x
    timed "${2}second" "$1/enrol/Tagstage" -m x
    unset TAGSTAGE_DEVICE_ROOT
    test -s "$dir/device/fs/IPSM/zda.ini"
}

for round in $(seq "$rounds"); do
    rm -f "$dir/anchor.db"
    timed anchor "$python" "$here/anchor.py" "$dir/FWBootstrap.ini" "$dir/anchor.db"
    [ -z "$old" ] || starts "$old" old-
    starts "$build" ""
done

median() { # list column
    cut -d' ' -f"$2" "$dir/$1" | sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'
}
ratio() { echo "scale=3; $1 / $2" | bc; }

echo "start with $sections sections, medians of $rounds rounds (seconds): cpu wall"
lists="anchor first second"
[ -z "$old" ] || lists="anchor old-first old-second first second"
for list in $lists; do
    echo "$list $(median $list 1) $(median $list 2)"
done
for prefix in ${old:+old-} ""; do
    echo "${prefix}first/anchor cpu $(ratio "$(median ${prefix}first 1)" "$(median anchor 1)")" \
        "wall $(ratio "$(median ${prefix}first 2)" "$(median anchor 2)")"
    echo "${prefix}second/${prefix}first cpu" \
        "$(ratio "$(median ${prefix}second 1)" "$(median ${prefix}first 1)")" \
        "wall $(ratio "$(median ${prefix}second 2)" "$(median ${prefix}first 2)")"
done
echo "load: $(uptime)"

#!/bin/bash
# Whether two builds start alike: each runs Tagstage -m x twice on fresh
# devices whose "\IPSM\FWBootstrap.ini" has SECTIONS sections (default 2000
# and 40000) with comments, invalid lines, padded keys and values, cp1252
# text, sections of several levels and repeated sections and keys. After
# each start zda.ini, the registry dump without "ZdaTime" and the log
# without its times and thread ids must be the same bytes (cmp).
#
#   tools/startbench/compare.sh OLD_BUILD NEW_BUILD [SECTIONS...]
set -eu
old=$(cd "$1" && pwd)
new=$(cd "$2" && pwd)
shift 2
[ $# -gt 0 ] || set -- 2000 40000
dir=$(mktemp -d /tmp/startcompare-XXXXXX)
trap '[ -n "${KEEP:-}" ] || rm -rf "$dir"' EXIT

make_ini() { # file sections
    python3 - "$1" "$2" <<'PY'
import sys
n = int(sys.argv[2])
lines = ["; bootstrap of the comparison", "[Connection]", "DeploySvr1=127.0.0.1:5494",
         "[Comm]", "Broadcast=0", "[Device]", "DeviceClass=Caf\xe9 \u20ac devices",
         "[Info]", "SiteName=Site \xe6\xf8\xe5", "Method=87"]
for i in range(n):
    kind = i % 10
    if kind == 0:
        lines += ["[Deep\\Level%d\\Leaf]" % i, "Value=%d" % i]
    elif kind == 1:
        lines += ["[Section%d]" % (i - 1), "Value=again %d" % i, "Other=%d" % i]
    elif kind == 2:
        lines += ["[Padded%d]" % i, "  Key  =  padded value  ", "Number= 0%d" % i]
    elif kind == 3:
        lines += ["# comment %d" % i, "[Odd%d]" % i, "no equals sign", "=no key", "Empty=",
                  "Value=x"]
    elif kind == 4:
        lines += ["[Text%d]" % i, "Value=na\xefve \xa3%d \u0153" % i, "VALUE=repeated key"]
    else:
        lines += ["[Section%d]" % i, "Value=text of %d" % i, "Count=%d" % i]
open(sys.argv[1], "wb").write(("\r\n".join(lines) + "\r\n").encode("cp1252"))
PY
}

# One start of build on device; its files go to out.
start() { # build device out
    TAGSTAGE_DEVICE_ROOT="$2" "$1/enrol/Tagstage" -m x > /dev/null 2>&1 || true
    cp "$2/fs/IPSM/zda.ini" "$3.zda"
    "$1/tools/cedev/cedev" reg dump "$2" | grep -v '^"ZdaTime"=' > "$3.reg"
    sed 's/^[^)]*): //' "$2/fs/EnrolAgent.log" > "$3.log"
}

status=0
for sections in "$@"; do
    make_ini "$dir/FWBootstrap.ini" "$sections"
    for build in old new; do
        rm -rf "$dir/$build"
        mkdir -p "$dir/$build/fs/IPSM"
        cp "$dir/FWBootstrap.ini" "$dir/$build/fs/IPSM/"
    done
    for round in first second; do
        start "$old" "$dir/old" "$dir/old.$round"
        start "$new" "$dir/new" "$dir/new.$round"
        for file in zda reg log; do
            if cmp -s "$dir/old.$round.$file" "$dir/new.$round.$file"; then
                echo "$sections sections, $round start, $file: same"
            else
                echo "$sections sections, $round start, $file: DIFFERENT"
                status=1
            fi
        done
    done
done
exit $status

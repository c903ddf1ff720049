#!/bin/bash
# Import speed of a .reg file of COUNT values (default 100,000) into one key:
# cedev's "reg import" of its registry text and the script host's "regload"
# of the same values as a "Windows Registry Editor Version 5.00" file,
# beside Python's sqlite3 parsing the same text and inserting the same rows
# into a plain table in one transaction (write-ahead log, full
# synchronisation), and cedev's "reg dump" of the key beside the sqlite3
# shell reading the same rows, in one run. Prints each one's CPU seconds
# (user + system) and the ratio to its anchor. Needs a build tree with cedev
# and scriptrun, the sqlite3 shell and /usr/bin/time.
#
#   tools/regbench/run.sh BUILD_DIR [COUNT]
set -eu
build=$(cd "$1" && pwd)
count=${2:-100000}
py=/usr/bin/python3
dir=$(mktemp -d /tmp/regbench-XXXXXX)
trap '[ -n "${KEEP:-}" ] || rm -rf "$dir"' EXIT

"$py" - "$dir" "$count" <<'PY'
import sys
d, n = sys.argv[1], int(sys.argv[2])
with open(d + "/values.txt", "w", newline="\n") as f:
    f.write("[HKEY_LOCAL_MACHINE\\Software\\Bench]\n")
    for i in range(n):
        f.write('"Value%d"="text of value %d"\n' % (i, i))
with open(d + "/values.reg", "wb") as f:
    lines = ["Windows Registry Editor Version 5.00", "", "[HKEY_LOCAL_MACHINE\\Software\\Bench]"]
    lines += ['"Value%d"="text of value %d"' % (i, i) for i in range(n)]
    f.write(("\r\n".join(lines) + "\r\n").encode("cp1252"))
PY

# CPU seconds of one command (its output goes to FILE).
cpu() { # name out command...
    local name=$1 out=$2
    shift 2
    /usr/bin/time -f "%U %S" -o "$dir/$name.time" "$@" > "$out"
    awk '{ printf "%.3f", $1 + $2 }' "$dir/$name.time"
}
values_in() { # device
    "$build/tools/cedev/cedev" reg dump "$1" 'HKLM\Software\Bench' | grep -c '^"Value'
}

"$build/tools/cedev/cedev" init "$dir/cedev" > /dev/null
"$build/tools/cedev/cedev" init "$dir/regx" > /dev/null
cp "$dir/values.reg" "$dir/regx/fs/values.reg"
printf 'regload \\values.reg\r\n' > "$dir/regx/fs/load.cmd"

anchor=$(cpu anchor /dev/null "$py" -c '
import re, sqlite3, sys
db = sqlite3.connect(sys.argv[1], isolation_level=None)
db.execute("PRAGMA journal_mode=WAL")
db.execute("PRAGMA synchronous=FULL")
db.execute("CREATE TABLE plain(key INTEGER, name BLOB, type INTEGER, data BLOB)")
line = re.compile(r"^\"(.*)\"=\"(.*)\"$")
rows = []
with open(sys.argv[2], encoding="utf-8") as f:
    for l in f:
        m = line.match(l.rstrip("\r\n"))
        if m:
            rows.append((5, m.group(1).encode("utf-16-le"), 1,
                         (m.group(2) + "\0").encode("utf-16-le")))
db.execute("BEGIN")
db.executemany("INSERT INTO plain VALUES (?, ?, ?, ?)", rows)
db.execute("COMMIT")
' "$dir/plain.db" "$dir/values.txt")
cedev=$(cpu cedev /dev/null "$build/tools/cedev/cedev" reg import "$dir/cedev" "$dir/values.txt")
regx=$(cpu regx "$dir/regx.out" "$build/tools/scriptrun/scriptrun" "$dir/regx" --file '\load.cmd')
[ "$(values_in "$dir/cedev")" = "$count" ] || { echo "cedev imported too few values" >&2; exit 1; }
[ "$(values_in "$dir/regx")" = "$count" ] || { echo "regload imported too few values" >&2; exit 1; }

scan=$(cpu scan /dev/null sqlite3 "$dir/cedev/registry.db" \
    "SELECT name, type, hex(data) FROM vals ORDER BY key, id")
dump=$(cpu dump /dev/null "$build/tools/cedev/cedev" reg dump "$dir/cedev" 'HKLM\Software\Bench')

ratio() { echo "$1 $2" | awk '{ printf "%.2f", ($2 > 0 ? $1 / $2 : 0) }'; }
echo "values: $count"
echo "anchor, python3 sqlite3 insert in one transaction: $anchor s"
echo "cedev reg import: $cedev s (ratio $(ratio "$cedev" "$anchor"))"
echo "scriptrun regload: $regx s (ratio $(ratio "$regx" "$anchor"))"
echo "anchor, sqlite3 shell scan: $scan s"
echo "cedev reg dump: $dump s (ratio $(ratio "$dump" "$scan"))"

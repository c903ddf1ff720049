#!/bin/bash
# Forwarding speed against one sshd that offers only aes256-ctr and
# hmac-sha1, so that sshdrv and OpenSSH's ssh use the same pair. Each round
# runs sshdrv, then ssh, back to back: SIZE MiB (default 256) down and up
# through a local forward and down through a remote forward, then a round
# trip of X11 MiB (default 16) through X11 forwarding and the same through a
# local forward to an echo service. Prints each transfer's median over
# ROUNDS rounds (default 3): wall MiB/s and the client's CPU seconds, the
# ratios sshdrv/ssh, the client's peak memory, and sshdrv's peak memory for a
# 16 MiB run beside it. Every transfer's SHA-256 is checked. Needs root (it
# makes a test user), a build tree with sshdrv, hostkey-line and cedev, and
# bc, xauth and /usr/bin/time. With BASE set to another build tree, its sshdrv
# runs in each round too, after the first, and a second table compares it
# with ssh: a change measured before and after in the same run.
#
#   [BASE=OTHER_BUILD_DIR] tools/fwdbench/run.sh BUILD_DIR [SIZE_MIB [ROUNDS [X11_MIB]]]
set -eu
build=$(cd "$1" && pwd)
base=${BASE:+$(cd "$BASE" && pwd)}
size_mib=${2:-256}
rounds=${3:-3}
x11_mib=${4:-16}
size=$((size_mib * 1024 * 1024))
src=$(cd "$(dirname "$0")/../.." && pwd)
dir=$(mktemp -d /tmp/fwdbench-XXXXXX)
cp "$src/tools/sshdrv/tests/forward_peers.py" "$src/tools/fwdbench/x11_echo.py" "$dir/"
peers="$dir/forward_peers.py"
user=tgbench$$
pids=()
cleanup() {
    for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
    userdel "$user" 2>/dev/null || true
    [ -n "${KEEP:-}" ] || rm -rf "$dir"
}
trap cleanup EXIT

free_port() {
    /usr/bin/python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'
}
wait_for() { # file text
    for _ in $(seq 3000); do
        grep -q "$2" "$1" 2>/dev/null && return 0
        sleep 0.01
    done
    echo "timed out waiting for '$2' in $1" >&2
    cat "$1" >&2
    exit 1
}
wait_port() { # port output-file
    for _ in $(seq 3000); do
        [ -n "$(ss -ltnH "sport = :$1")" ] && return 0
        sleep 0.01
    done
    echo "nothing listens on $1" >&2
    cat "$2" >&2
    exit 1
}

useradd -M -d "$dir/home" -s /bin/sh "$user"
mkdir -p "$dir/home"
chown "$user" "$dir/home"
echo "$user:Bench-pass-1" | chpasswd
ssh-keygen -q -t rsa -N '' -f "$dir/hostkey"
ssh-keygen -q -t ed25519 -N '' -f "$dir/userkey"
cp "$dir/userkey.pub" "$dir/authorized_keys"
chmod 755 "$dir"
mkdir -p /run/sshd
sport=$(free_port)
cat > "$dir/sshd_config" <<CONF
Port $sport
ListenAddress 127.0.0.1
HostKey $dir/hostkey
HostKeyAlgorithms +ssh-rsa
PidFile none
StrictModes no
UsePAM no
PasswordAuthentication yes
KbdInteractiveAuthentication no
AuthorizedKeysFile $dir/authorized_keys
AllowTcpForwarding yes
X11Forwarding yes
X11UseLocalhost yes
Ciphers aes256-ctr
MACs hmac-sha1
CONF
/usr/sbin/sshd -D -e -f "$dir/sshd_config" 2> "$dir/sshd.log" &
pids+=($!)
wait_for "$dir/sshd.log" "Server listening"

start_peer() { # name args...
    local name=$1
    shift
    /usr/bin/python3 "$peers" "$@" &
    pids+=($!)
}
start_peer source source "$dir/source.port" "$size"
start_peer small source "$dir/small.port" $((16 * 1048576))
start_peer sink sink "$dir/sink.port" "$dir/sunk"
start_peer echo echo "$dir/echo.port"
/usr/bin/python3 "$dir/x11_echo.py" display "$dir/display.number" &
pids+=($!)
for f in source small sink echo; do wait_for "$dir/$f.port" .; done
wait_for "$dir/display.number" .
srcport=$(cat "$dir/source.port")
smallport=$(cat "$dir/small.port")
sinkport=$(cat "$dir/sink.port")
echoport=$(cat "$dir/echo.port")
display=$(cat "$dir/display.number")
want=$(/usr/bin/python3 "$peers" digest "$size")
want_small=$(/usr/bin/python3 "$peers" digest $((16 * 1048576)))
x11_size=$((x11_mib * 1048576))
want_x11=$(/usr/bin/python3 "$peers" digest "$x11_size")

"$build/tools/cedev/cedev" init "$dir/device" > /dev/null
"$build/tools/sshdrv/hostkey-line" 127.0.0.1 "$sport" < "$dir/hostkey.pub" > "$dir/device/fs/hostkeys"

now() { date +%s.%N; }
ticks() { awk '{print $14 + $15}' "/proc/$1/stat"; }
# CPU seconds and wall seconds of one transfer, appended to $dir/NAME.row.
row=()
timed() { # client-pid command...
    local cpid=$1
    shift
    local c0 t0 t1 c1
    c0=$(ticks "$cpid")
    t0=$(now)
    "$@"
    t1=$(now)
    c1=$(ticks "$cpid")
    row+=("$(echo "$t1 - $t0" | bc -l)" "$(echo "($c1 - $c0) / $(getconf CLK_TCK)" | bc -l)")
}
check() { # got want what
    [ "$1" = "$2" ] || { echo "$3 differs: $1" >&2; exit 1; }
}

# One client with the forwards, then its transfers of BYTES from SOURCE_PORT;
# prints "down_s down_cpu up_s up_cpu rdown_s rdown_cpu fwd_rt_s fwd_rt_cpu
# peak_KiB".
measure() { # name bytes source-port want command... destination
    local name=$1 bytes=$2 source=$3 expect=$4
    shift 4
    local dest=${*: -1}
    set -- "${@:1:$#-1}"
    local l1 l2 l3 r1
    l1=$(free_port)
    l2=$(free_port)
    l3=$(free_port)
    r1=$(free_port)
    : > "$dir/sunk"
    /usr/bin/time -f "%M %U %S" -o "$dir/$name.time" "$@" \
        -L "$l1:127.0.0.1:$source" -L "$l2:127.0.0.1:$sinkport" -L "$l3:127.0.0.1:$echoport" \
        -R "$r1:127.0.0.1:$source" "$dest" < /dev/null > "$dir/$name.out" 2>&1 &
    local pid=$!
    for p in $l1 $l2 $l3 $r1; do wait_port "$p" "$dir/$name.out"; done
    local cpid
    cpid=$(pgrep -P "$pid" | head -1)
    row=()
    timed "$cpid" /usr/bin/python3 "$peers" fetch "$l1" "$bytes" 262144 > "$dir/got"
    check "$(cat "$dir/got")" "$expect" "$name: local forward download"
    sunk() { /usr/bin/python3 "$peers" put "$l2" "$bytes" && wait_for "$dir/sunk" " $bytes"; }
    timed "$cpid" sunk
    check "$(cat "$dir/sunk")" "$expect" "$name: local forward upload"
    timed "$cpid" /usr/bin/python3 "$peers" fetch "$r1" "$bytes" 262144 > "$dir/got"
    check "$(cat "$dir/got")" "$expect" "$name: remote forward download"
    timed "$cpid" /usr/bin/python3 "$peers" roundtrip "$l3" "$x11_size" > "$dir/got"
    check "$(cat "$dir/got")" "$want_x11" "$name: local forward round trip"
    # The client is time(1)'s child; time(1) reports once it has ended.
    kill -TERM "$cpid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
    local mem usr sys
    read -r mem usr sys < <(grep -E '^[0-9]+ ' "$dir/$name.time")
    echo "${row[*]} $mem"
}

# An X11 round trip: the client on the server through an X11-forwarded
# session; prints "seconds cpu_s".
x11_round() { # name command... destination
    local name=$1
    shift
    local dest=${*: -1}
    set -- "${@:1:$#-1}"
    local t0 t1
    t0=$(now)
    /usr/bin/time -f "%U %S" -o "$dir/$name.x11time" "$@" "$dest" \
        "/usr/bin/python3 $dir/x11_echo.py client $x11_size" < /dev/null > "$dir/$name.x11out" 2> "$dir/$name.x11err" ||
        { echo "$name: X11 session failed" >&2; cat "$dir/$name.x11err" >&2; exit 1; }
    t1=$(now)
    check "$(grep -E '^[0-9a-f]{64} ' "$dir/$name.x11out")" "$want_x11" "$name: X11 round trip"
    local usr sys
    read -r usr sys < <(grep -E '^[0-9.]+ ' "$dir/$name.x11time")
    echo "$(echo "$t1 - $t0" | bc -l) $(echo "$usr + $sys" | bc -l)"
}

drvargs=(-hostkeys '\hostkeys' -pw Bench-pass-1 -l "$user" -P "$sport")
drv=(env TAGSTAGE_DEVICE_ROOT="$dir/device" "$build/tools/sshdrv/sshdrv" "${drvargs[@]}")
basedrv=(env TAGSTAGE_DEVICE_ROOT="$dir/device" "$base/tools/sshdrv/sshdrv" "${drvargs[@]}")
ssh_=(env HOME="$dir" ssh -F none -i "$dir/userkey" -o StrictHostKeyChecking=no
    -o UserKnownHostsFile=/dev/null -o BatchMode=yes -o Ciphers=aes256-ctr -o MACs=hmac-sha1
    -o Compression=no -p "$sport")
for r in $(seq "$rounds"); do
    measure sshdrv "$size" "$srcport" "$want" "${drv[@]}" -session -N -v -log "$dir/sshdrv.log" 127.0.0.1 \
        >> "$dir/sshdrv.rows"
    [ -z "$base" ] || measure base "$size" "$srcport" "$want" "${basedrv[@]}" -session -N 127.0.0.1 \
        >> "$dir/base.rows"
    measure ssh "$size" "$srcport" "$want" "${ssh_[@]}" -N "$user@127.0.0.1" >> "$dir/ssh.rows"
    x11_round sshdrv "${drv[@]}" -session -T -X -x11-display "127.0.0.1:$display" 127.0.0.1 >> "$dir/sshdrv.x11"
    [ -z "$base" ] || x11_round base "${basedrv[@]}" -session -T -X -x11-display "127.0.0.1:$display" \
        127.0.0.1 >> "$dir/base.x11"
    DISPLAY=127.0.0.1:$display x11_round ssh "${ssh_[@]}" -T -Y "$user@127.0.0.1" >> "$dir/ssh.x11"
done
small=$(measure sshdrv-16 $((16 * 1048576)) "$smallport" "$want_small" "${drv[@]}" -session -N 127.0.0.1)
grep -q 'AES-256 SDCTR' "$dir/sshdrv.log" && grep -q 'HMAC-SHA1' "$dir/sshdrv.log" ||
    { echo "sshdrv did not use aes256-ctr and hmac-sha1" >&2; exit 1; }

median() { # file column
    awk -v c="$2" '{print $c}' "$1" | sort -g | awk '{v[NR]=$1} END {print v[int((NR + 1) / 2)]}'
}
rate() { echo "$1 / $2" | bc -l; }
echo "cipher aes256-ctr, MAC hmac-sha1, $size_mib MiB each transfer, X11 round trip $x11_mib MiB, median of $rounds rounds"
printf '%-28s %12s %12s %10s %10s %8s %8s\n' transfer "sshdrv MiB/s" "ssh MiB/s" "wall ratio" "sshdrv cpu" "ssh cpu" "cpu ratio"
line() { # label file column-of-seconds mib
    local os oc ts tc
    os=$(median "$2.rows" "$3")
    oc=$(median "$2.rows" $(($3 + 1)))
    ts=$(median "$4.rows" "$3")
    tc=$(median "$4.rows" $(($3 + 1)))
    printf '%-28s %12.1f %12.1f %10.2f %10.2f %8.2f %8.2f\n' "$1" "$(rate "$5" "$os")" "$(rate "$5" "$ts")" \
        "$(echo "$os / $ts" | bc -l)" "$oc" "$tc" "$(echo "$oc / $tc" | bc -l)"
}
cd "$dir"
table() { # rows-name
    line "local forward download" "$1" 1 ssh "$size_mib"
    line "local forward upload" "$1" 3 ssh "$size_mib"
    line "remote forward download" "$1" 5 ssh "$size_mib"
    line "local forward round trip" "$1" 7 ssh "$x11_mib"
    cp "$1.x11" "$1-x.rows"
    line "X11 round trip (session)" "$1-x" 1 ssh-x "$x11_mib"
}
cp ssh.x11 ssh-x.rows
table sshdrv
if [ -n "$base" ]; then
    echo "BASE ($base) in the same rounds:"
    table base
    printf 'peak KiB: BASE sshdrv %s\n' "$(median base.rows 9)"
fi
printf 'peak KiB: sshdrv %s (16 MiB run: %s), ssh %s\n' "$(median sshdrv.rows 9)" \
    "$(echo "$small" | awk '{print $9}')" "$(median ssh.rows 9)"

#!/bin/bash
# Forwarding speed: moves SIZE MiB (default 256) each way through a local
# forward to loopback services via one sshd, first with sshdrv, then with
# OpenSSH's ssh -L using the cipher and MAC sshdrv negotiated, in one run.
# Prints each client's throughput both ways, their ratio, and the client's
# peak memory and CPU time. Needs root (it makes a test user) and a build
# tree with sshdrv, hostkey-line and cedev, and bc and /usr/bin/time.
#
#   tools/fwdbench/run.sh BUILD_DIR [SIZE_MIB]
set -eu
build=$(cd "$1" && pwd)
size_mib=${2:-256}
size=$((size_mib * 1024 * 1024))
src=$(cd "$(dirname "$0")/../.." && pwd)
peers="$src/tools/sshdrv/tests/forward_peers.py"
dir=$(mktemp -d /tmp/fwdbench-XXXXXX)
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

useradd -M -d "$dir" -s /bin/sh "$user"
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
Ciphers +aes256-cbc,aes128-cbc,3des-cbc
MACs +hmac-sha1
CONF
/usr/sbin/sshd -D -e -f "$dir/sshd_config" 2> "$dir/sshd.log" &
pids+=($!)
wait_for "$dir/sshd.log" "Server listening"

/usr/bin/python3 "$peers" source "$dir/source.port" "$size" &
pids+=($!)
/usr/bin/python3 "$peers" sink "$dir/sink.port" "$dir/sunk" &
pids+=($!)
wait_for "$dir/source.port" .
wait_for "$dir/sink.port" .
srcport=$(cat "$dir/source.port")
sinkport=$(cat "$dir/sink.port")
want=$(/usr/bin/python3 "$peers" digest "$size")

"$build/tools/cedev/cedev" init "$dir/device" > /dev/null
"$build/tools/sshdrv/hostkey-line" 127.0.0.1 "$sport" < "$dir/hostkey.pub" > "$dir/device/fs/hostkeys"

# One client: its command after the forward options; prints
# "down_MiB/s up_MiB/s peak_KiB user_s sys_s".
measure() { # name command... destination
    local name=$1
    shift
    local dest=${*: -1}
    set -- "${@:1:$#-1}"
    local l1 l2
    l1=$(free_port)
    l2=$(free_port)
    : > "$dir/sunk"
    /usr/bin/time -f "%M %U %S" -o "$dir/$name.time" "$@" \
        -L "$l1:127.0.0.1:$srcport" -L "$l2:127.0.0.1:$sinkport" "$dest" < /dev/null \
        > "$dir/$name.out" 2>&1 &
    local pid=$!
    wait_port "$l1" "$dir/$name.out"
    wait_port "$l2" "$dir/$name.out"
    local t0 t1 t2 got
    t0=$(date +%s.%N)
    got=$(/usr/bin/python3 "$peers" fetch "$l1" "$size" 262144)
    t1=$(date +%s.%N)
    /usr/bin/python3 "$peers" put "$l2" "$size"
    wait_for "$dir/sunk" " $size"
    t2=$(date +%s.%N)
    [ "$got" = "$want" ] || { echo "$name: download differs: $got" >&2; exit 1; }
    [ "$(cat "$dir/sunk")" = "$want" ] || { echo "$name: upload differs" >&2; exit 1; }
    # The client is time(1)'s child; time(1) reports once it has ended.
    for p in $(pgrep -P "$pid"); do kill -TERM "$p" 2>/dev/null || true; done
    wait "$pid" 2>/dev/null || true
    local mem usr sys
    read -r mem usr sys < <(grep -E '^[0-9]+ ' "$dir/$name.time")
    echo "$(echo "$size_mib / ($t1 - $t0)" | bc -l) $(echo "$size_mib / ($t2 - $t1)" | bc -l) $mem $usr $sys"
}

ours=$(measure sshdrv env TAGSTAGE_DEVICE_ROOT="$dir/device" "$build/tools/sshdrv/sshdrv" -hostkeys '\hostkeys' -session -N -v \
    -log "$dir/sshdrv.log" -pw Bench-pass-1 -l "$user" -P "$sport" 127.0.0.1)
# The cipher and MAC the driver negotiated, named as OpenSSH names them.
cipher=$(grep -oE 'Initialised [^ ]+( [^ ]+)? client->server encryption' "$dir/sshdrv.log" | head -1)
mac=$(grep -oE 'Initialised [^ ]+ client->server MAC algorithm' "$dir/sshdrv.log" | head -1)
case "$cipher" in
*"AES-256 SDCTR"*) oc=aes256-ctr ;; *"AES-192 SDCTR"*) oc=aes192-ctr ;;
*"AES-128 SDCTR"*) oc=aes128-ctr ;; *"AES-256 CBC"*) oc=aes256-cbc ;;
*"AES-128 CBC"*) oc=aes128-cbc ;; *"triple-DES CBC"*) oc=3des-cbc ;; *) oc=aes256-ctr ;;
esac
case "$mac" in
*"HMAC-SHA-256"*) om=hmac-sha2-256 ;; *) om=hmac-sha1 ;;
esac
theirs=$(HOME=$dir measure openssh ssh -N -F none -i "$dir/userkey" \
    -o StrictHostKeyChecking=no -o UserKnownHostsFile=/dev/null -o BatchMode=yes \
    -o Ciphers=$oc -o MACs=$om -o Compression=no -p "$sport" "$user@127.0.0.1")

read -r od ou om_kib ous oss <<< "$ours"
read -r td tu tm_kib tus tss <<< "$theirs"
echo "cipher $oc, MAC $om, $size_mib MiB each way"
printf '%-8s %10s %10s %10s %8s %8s\n' client "down MiB/s" "up MiB/s" "peak KiB" "user s" "sys s"
printf '%-8s %10.1f %10.1f %10s %8s %8s\n' sshdrv "$od" "$ou" "$om_kib" "$ous" "$oss"
printf '%-8s %10.1f %10.1f %10s %8s %8s\n' ssh "$td" "$tu" "$tm_kib" "$tus" "$tss"
printf 'ratio sshdrv/ssh: down %.2f, up %.2f\n' "$(echo "$od / $td" | bc -l)" "$(echo "$ou / $tu" | bc -l)"

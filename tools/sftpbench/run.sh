#!/bin/bash
# SFTP transfer speed: gets and puts one SIZE MiB file (default 256) with
# sftpdrv and with OpenSSH's sftp against the same sshd, which offers only
# aes256-ctr and hmac-sha1 (so both clients use that pair). Each of ROUNDS
# rounds (default 3) runs the four transfers back to back; prints each one's
# median throughput and CPU time (user and system), the ratios sftpdrv/sftp,
# the client's peak memory and the CPU time of the server's side of the
# session (sshd and sftp-server, counted through a cpuacct control group of
# their own where the system offers one). With BASE set to another build tree, its sftpdrv runs in each
# round too and its lines follow: a change measured before and after in the
# same run. Every copy's SHA-256 is checked. Needs root
# (it makes a test user), a build tree with sftpdrv, hostkey-line and cedev,
# and bc and /usr/bin/time.
#
#   [BASE=OTHER_BUILD_DIR] tools/sftpbench/run.sh BUILD_DIR [SIZE_MIB [ROUNDS]]
set -eu
build=$(cd "$1" && pwd)
base=${BASE:+$(cd "$BASE" && pwd)}
size_mib=${2:-256}
rounds=${3:-3}
dir=$(mktemp -d /tmp/sftpbench-XXXXXX)
user=tgsbench$$
pids=()
cg=
cleanup() {
    for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
    userdel "$user" 2>/dev/null || true
    if [ -n "$cg" ]; then
        for _ in $(seq 100); do rmdir "$cg" 2>/dev/null && break; sleep 0.05; done
    fi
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

useradd -M -d "$dir/home" -s /bin/sh "$user"
echo "$user:Bench-pass-1" | chpasswd
mkdir -p "$dir/home" /run/sshd
ssh-keygen -q -t rsa -N '' -f "$dir/hostkey"
ssh-keygen -q -t ed25519 -N '' -f "$dir/userkey"
cp "$dir/userkey.pub" "$dir/authorized_keys"
chmod 755 "$dir"
head -c $((size_mib * 1048576)) /dev/urandom > "$dir/home/source"
chown -R "$user" "$dir/home"
"$build/tools/cedev/cedev" init "$dir/device" > /dev/null
cp "$dir/home/source" "$dir/device/fs/upsource"
want=$(sha256sum < "$dir/home/source")

# One run: prints "seconds peak_KiB user_s sys_s".
timed() { # name command...
    local name=$1
    shift
    /usr/bin/time -f "%e %M %U %S" -o "$dir/$name.time" "$@" > "$dir/$name.out" 2>&1 ||
        { echo "$name failed:" >&2; cat "$dir/$name.out" >&2; exit 1; }
    tail -1 "$dir/$name.time"
}
check() { # file name
    [ "$(sha256sum < "$1")" = "$want" ] || { echo "$2: the copy differs" >&2; exit 1; }
}
rate() { echo "$size_mib / $1" | bc -l; }

cipher=aes256-ctr mac=hmac-sha1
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
Ciphers $cipher
MACs $mac
Subsystem sftp /usr/lib/openssh/sftp-server
CONF
/usr/sbin/sshd -D -e -f "$dir/sshd_config" 2> "$dir/sshd.log" &
sshd_pid=$!
pids+=($sshd_pid)
# sshd and every process it starts count their CPU time in a group of their
# own: the session processes do not all pass theirs to sshd when they end.
if mkdir "/sys/fs/cgroup/cpuacct/sftpbench-$$" 2>/dev/null; then
    cg=/sys/fs/cgroup/cpuacct/sftpbench-$$
    echo "$sshd_pid" > "$cg/cgroup.procs"
fi
wait_for "$dir/sshd.log" "Server listening"
"$build/tools/sshdrv/hostkey-line" 127.0.0.1 "$sport" < "$dir/hostkey.pub" > "$dir/device/fs/hostkeys"

drvargs=(-hostkeys '\hostkeys' -pw Bench-pass-1 -l "$user" -P "$sport" -b "$dir/batch" 127.0.0.1)
drv=(env TAGSTAGE_DEVICE_ROOT="$dir/device" "$build/tools/sftpdrv/sftpdrv" "${drvargs[@]}")
basedrv=(env TAGSTAGE_DEVICE_ROOT="$dir/device" "$base/tools/sftpdrv/sftpdrv" "${drvargs[@]}")
ossh=(env HOME="$dir" sftp -q -F none -i "$dir/userkey" -o StrictHostKeyChecking=no
    -o UserKnownHostsFile=/dev/null -o Ciphers="$cipher" -o MACs="$mac" -o Compression=no
    -P "$sport" -b "$dir/obatch" "$user@127.0.0.1")
# The CPU nanoseconds of sshd and its processes (0 without the group);
# waits until every session has ended.
server_ns() {
    for _ in $(seq 1000); do
        [ -z "$(pgrep -P "$sshd_pid")" ] && break
        sleep 0.01
    done
    if [ -n "$cg" ]; then cat "$cg/cpuacct.usage"; else echo 0; fi
}
# Each run's line in NAME.rows: seconds, peak KiB, CPU seconds, the server's
# CPU seconds.
run() { # name command...
    local name=$1
    shift
    local c0 c1
    c0=$(server_ns)
    read -r s m u y <<< "$(timed "$name" "$@")"
    c1=$(server_ns)
    echo "$s $m $(echo "$u + $y" | bc -l) $(echo "($c1 - $c0) / 1000000000" | bc -l)" \
        >> "$dir/$name.rows"
}
for r in $(seq "$rounds"); do
    rm -f "$dir/device/fs/source"
    echo "get source" > "$dir/batch"
    run drv-get "${drv[@]}"
    check "$dir/device/fs/source" "sftpdrv get"
    if [ -n "$base" ]; then
        rm -f "$dir/device/fs/source"
        run base-get "${basedrv[@]}"
        check "$dir/device/fs/source" "BASE sftpdrv get"
    fi
    rm -f "$dir/osource"
    echo "get source $dir/osource" > "$dir/obatch"
    run sftp-get "${ossh[@]}"
    check "$dir/osource" "sftp get"
    rm -f "$dir/home/upsource"
    echo "put upsource" > "$dir/batch"
    run drv-put "${drv[@]}"
    check "$dir/home/upsource" "sftpdrv put"
    if [ -n "$base" ]; then
        rm -f "$dir/home/upsource"
        run base-put "${basedrv[@]}"
        check "$dir/home/upsource" "BASE sftpdrv put"
    fi
    rm -f "$dir/home/oupsource"
    echo "put $dir/device/fs/upsource oupsource" > "$dir/obatch"
    run sftp-put "${ossh[@]}"
    check "$dir/home/oupsource" "sftp put"
done

median() { # name column
    awk -v c="$2" '{print $c}' "$dir/$1.rows" | sort -g | awk '{v[NR]=$1} END {print v[int((NR + 1) / 2)]}'
}
echo "cipher $cipher, MAC $mac, $size_mib MiB each way, median of $rounds rounds"
printf '%-12s %10s %10s %8s %12s\n' run "MiB/s" "peak KiB" "CPU s" "server CPU s"
names=(drv-get sftp-get drv-put sftp-put)
[ -z "$base" ] || names+=(base-get base-put)
for n in "${names[@]}"; do
    printf '%-12s %10.1f %10s %8.2f %12.2f\n' "$n" "$(rate "$(median $n 1)")" "$(median $n 2)" \
        "$(median $n 3)" "$(median $n 4)"
done
ratio() { echo "$(median "$1" "$3") / $(median "$2" "$3")" | bc -l; }
printf 'ratio sftpdrv/sftp: get wall %.2f CPU %.2f, put wall %.2f CPU %.2f\n' \
    "$(ratio drv-get sftp-get 1)" "$(ratio drv-get sftp-get 3)" "$(ratio drv-put sftp-put 1)" \
    "$(ratio drv-put sftp-put 3)"
[ -z "$cg" ] || printf 'server CPU for sftpdrv/sftp: get %.2f, put %.2f\n' "$(ratio drv-get sftp-get 4)" \
    "$(ratio drv-put sftp-put 4)"
[ -z "$base" ] || printf 'BASE (%s)/sftp: get wall %.2f CPU %.2f, put wall %.2f CPU %.2f\n' "$base" \
    "$(ratio base-get sftp-get 1)" "$(ratio base-get sftp-get 3)" "$(ratio base-put sftp-put 1)" \
    "$(ratio base-put sftp-put 3)"

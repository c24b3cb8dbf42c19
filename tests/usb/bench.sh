#!/bin/bash
# The benchmark of the real-USB stage (bench/run_all.sh, section f), run
# inside the virtual machine by cases.sh: kytflash and the plain C host
# (bench/pty_host) upgrade kyt-devsim over the same real ttyACM port, in
# turn, and the device's own count of requests per second is compared.
# Writes its table to standard output and one line per chunk size,
# "usb-ratio CHUNK RATIO KYT_CHUNKS_PER_S PTY_CHUNKS_PER_S", for run_all.sh.
set -u
here="$(dirname "$(realpath "$0")")"
. "$here/lib.sh"
CASE_DIR=/tmp/bench
mkdir -p "$CASE_DIR"
pty_host="$KYT_BUILD/bench/pty_host"
runs="${KYT_BENCH_RUNS:-3}"

plug 1 || exit 1
port="$(host_tty 1)"
median() { sort -g | awk '{ v[NR] = $1 } END { if (NR % 2) print v[(NR + 1) / 2]; else print (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

# One upgrade by HOST at CHUNK-byte requests; appends its chunks per second
# to $CASE_DIR/<host>.<chunk>. The emulated machine is slow: 512 requests
# at 64 bytes (32 KiB), 256 at 4096 (1 MiB).
transfer() {
  local host="$1" chunk="$2" rc=0 json hex bin
  hex="$KYT_USB_BENCH_HEX"
  [ "$chunk" = 64 ] && hex="$KYT_USB_BENCH_SMALL"
  bin="$(image_of "$hex")" || { echo "cannot convert $hex"; exit 1; }
  start_devsim 1 --chunk "$chunk" --json --quiet --idle-timeout 30 --expect "$bin"
  case $host in
    kytflash) "$kytflash" upgrade "$hex" --port "$port" --timeout 20 >"$CASE_DIR/host.out" 2>&1 || rc=$? ;;
    pty_host) "$pty_host" "$port" "$bin" >"$CASE_DIR/host.out" 2>&1 || rc=$? ;;
  esac
  wait_pid "$devsim_pid" 30 || rc=1
  json="$(cat "$CASE_DIR/devsim1.out")"
  if [ "$rc" != 0 ] || [ "$ended_status" != 0 ] || [[ "$json" != *'"result":"ok"'* ]]; then
    echo "$host at chunk $chunk failed:"
    cat "$CASE_DIR/host.out" "$CASE_DIR/devsim1.err"
    exit 1
  fi
  field() { sed -n "s/.*\"$1\":\([0-9.]*\).*/\1/p" <<<"$json" | head -n 1; }
  awk -v r="$(field requests)" -v s="$(field seconds)" 'BEGIN { printf "%.1f\n", r / s }' >>"$CASE_DIR/$host.$chunk"
}

echo "   over $port (cdc_acm, dummy_hcd), $runs rounds"
printf '   %-5s %12s %12s %8s\n' chunk "kytflash" "pty_host" "ratio"
for chunk in 64 4096; do
  hosts=(kytflash pty_host)
  for ((i = 0; i < runs; i++)); do
    transfer "${hosts[i % 2]}" "$chunk"
    transfer "${hosts[(i + 1) % 2]}" "$chunk"
  done
  k="$CASE_DIR/kytflash.$chunk" p="$CASE_DIR/pty_host.$chunk"
  r=$(paste -d' ' "$k" "$p" | awk '{ printf "%.4f\n", $1 / $2 }' | median)
  r=$(awk -v r="$r" 'BEGIN { printf "%.3f\n", r }')
  printf '   %-5s %12s %12s %8s   (rounds: %s / %s)\n' "$chunk" "$(median <"$k")" "$(median <"$p")" "$r" \
    "$(paste -sd' ' "$k")" "$(paste -sd' ' "$p")"
  echo "usb-ratio $chunk $r $(median <"$k") $(median <"$p")"
done

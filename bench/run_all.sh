#!/usr/bin/env bash
# Runs every performance comparison and prints a table of ratios with their
# targets. Each comparison runs the programs side by side, alternating, in
# the same run, and takes the median of several runs, because the machine's
# speed changes from minute to minute.
#
#   bench/run_all.sh            (after scripts/install-deps.sh)
#
# Environment: KYT_BENCH_BUILD_DIR (default build-bench), KYT_BENCH_RUNS
# (runs per comparison, default 5), KYT_BENCH_KEEP=1 keeps the work folder,
# KYT_BENCH_ONLY=ce runs only the sections named (default abcdefg),
# KYT_BENCH_DEVICES (the numbers of devices at once in section e, default "8 16"),
# KYT_WIN_BUILD_DIR (the Windows edition for section g, default build-win),
# KYT_BENCH_KYTFLASH (another kytflash to measure in place of the one built,
# e.g. a build from before a change, beside the same kyt-devsim and pty_host).
set -euo pipefail

root="$(cd "$(dirname "$0")/.." && pwd)"
build="${KYT_BENCH_BUILD_DIR:-$root/build-bench}"
runs="${KYT_BENCH_RUNS:-5}"
export LC_ALL=C
want() { [[ "${KYT_BENCH_ONLY:-abcdefg}" == *"$1"* ]]; }

for tool in objcopy srec_cat /usr/bin/time cmake ninja awk; do
  if ! command -v "$tool" >/dev/null 2>&1; then
    echo "run_all.sh: $tool is missing; run scripts/install-deps.sh first" >&2
    exit 1
  fi
done

echo "== building (Release, benchmarks) in $build"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKYT_BUILD_BENCH=ON \
  -DKYT_BUILD_TESTS=OFF >/dev/null
cmake --build "$build" -j "${KYT_JOBS:-2}" --target kytflash kyt-devsim gen_hex micro_bench \
  pty_host cpu_time >/dev/null
# The window is measured when it builds; the rest does not depend on it.
window_built=0
if want d && cmake --build "$build" -j "${KYT_JOBS:-2}" --target window_bench >"$build/window_bench.log" 2>&1; then
  window_built=1
fi

kytflash="${KYT_BENCH_KYTFLASH:-$build/src/cli/kytflash}"
devsim="$build/src/devsim/kyt-devsim"
gen_hex="$build/bench/gen_hex"
micro="$build/bench/micro_bench"
pty_host="$build/bench/pty_host"
cpu_time="$build/bench/cpu_time"  # user and system time to the microsecond
window_bench="$build/bench/window_bench"

work="$(mktemp -d "${TMPDIR:-/tmp}/kyt-bench.XXXXXX")"
devsim_pid=""
cleanup() {
  if [ -n "$devsim_pid" ]; then kill "$devsim_pid" 2>/dev/null || true; fi
  if [ "${KYT_BENCH_KEEP:-0}" = 1 ]; then echo "work folder kept: $work"; else rm -rf "$work"; fi
}
trap cleanup EXIT

# Results: one line per measure: name, value, comparison (le, ge, lt), target, unit.
results="$work/results"
: >"$results"
result() { echo "$1|$2|$3|$4|$5" >>"$results"; }

median() { sort -g | awk '{ v[NR] = $1 } END { if (NR == 0) print "nan"; else if (NR % 2) print v[(NR + 1) / 2]; else print (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
col_median() { awk -v c="$2" '{ print $c }' "$1" | median; }  # file column
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (b == 0 || a == "nan" || b == "nan") print "nan"; else printf "%.3f\n", a / b }'; }
now() { echo "${EPOCHREALTIME/,/.}"; }
elapsed() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.4f\n", b - a }'; }

echo "== generating the firmware files"
hex="$work/fw.hex"
"$gen_hex" "$hex"
echo "   $(wc -c <"$hex") bytes of HEX text: a 3.5 MiB image at 0x08000000, 16 bytes per record"
# Images for the transfers, large enough for a thousand chunks and more at
# each chunk size: 1, 2 and 4 MiB once the 128 KiB boot area is cut (the
# 4 MiB one in 255-byte records, so that its text stays within the 10 MiB
# that a firmware file may have).
for mib in 1 2 4; do
  per_record=16
  if [ "$mib" = 4 ]; then per_record=255; fi
  "$gen_hex" "$work/fw${mib}m.hex" --size $((mib * 1048576 + 131072)) --per-record "$per_record"
  "$kytflash" convert "$work/fw${mib}m.hex" "$work/fw${mib}m.bin" >/dev/null
done
transfer_mib() { case $1 in 64) echo 1 ;; 256) echo 2 ;; *) echo 4 ;; esac; }

# ----- (a) converting a file: kytflash convert, objcopy, srec_cat ------------
if want a; then
echo "== (a) converting $hex: $runs runs each, alternating"
# Wall time from the shell's microsecond clock around the process itself;
# peak memory from /usr/bin/time's %M in a run of its own, so that the
# wrapper's start-up is not counted in the time.
measure() {  # name, then the command
  local name="$1" t0 t1 mem
  shift
  t0=$(now)
  "$@" >/dev/null 2>"$work/cmd.err" || {
    echo "run_all.sh: $name failed:" >&2
    cat "$work/cmd.err" >&2
    exit 1
  }
  t1=$(now)
  /usr/bin/time -o "$work/time.out" -f "%M" "$@" >/dev/null 2>&1
  mem=$(tail -n 1 "$work/time.out")
  echo "$(elapsed "$t0" "$t1") $mem" >>"$work/a.$name"
}
cat "$hex" >/dev/null  # in the page cache for everyone
for ((i = 0; i < runs; i++)); do
  order=(kyt objcopy srec)
  if ((i % 3 == 1)); then order=(objcopy srec kyt); fi
  if ((i % 3 == 2)); then order=(srec kyt objcopy); fi
  for who in "${order[@]}"; do
    case $who in
      kyt) measure kyt "$kytflash" convert "$hex" "$work/kyt.bin" ;;
      objcopy) measure objcopy objcopy -I ihex -O binary "$hex" "$work/objcopy.bin" ;;
      srec) measure srec srec_cat "$hex" -Intel -o "$work/srec.bin" -Binary ;;
    esac
  done
done
# The same image: objcopy's output less the 128 KiB boot area.
if ! cmp -s "$work/kyt.bin" <(tail -c +131073 "$work/objcopy.bin"); then
  echo "run_all.sh: kytflash convert and objcopy disagree about the image" >&2
  exit 1
fi
t_kyt=$(col_median "$work/a.kyt" 1) m_kyt=$(col_median "$work/a.kyt" 2)
t_objcopy=$(col_median "$work/a.objcopy" 1) m_objcopy=$(col_median "$work/a.objcopy" 2)
t_srec=$(col_median "$work/a.srec" 1) m_srec=$(col_median "$work/a.srec" 2)
printf '   median wall s: kytflash %s, objcopy %s, srec_cat %s\n' "$t_kyt" "$t_objcopy" "$t_srec"
printf '   median peak KiB: kytflash %s, objcopy %s, srec_cat %s\n' "$m_kyt" "$m_objcopy" "$m_srec"
result "convert wall time / objcopy's" "$(ratio "$t_kyt" "$t_objcopy")" le 0.5 "x"
result "convert wall time / srec_cat's" "$(ratio "$t_kyt" "$t_srec")" lt 1 "x"
result "convert peak memory / objcopy's" "$(ratio "$m_kyt" "$m_objcopy")" le 2 "x"

fi

# ----- (b) LoadFirmware in process -----------------------------------------------
if want b; then
echo "== (b) LoadFirmware in process (Google Benchmark, $runs repetitions, CPU time)"
KYT_BENCH_HEX="$hex" "$micro" --benchmark_filter='BM_LoadFirmware(Text|File)$' \
  --benchmark_repetitions="$runs" --benchmark_report_aggregates_only=true \
  --benchmark_format=csv 2>/dev/null >"$work/b.csv"
load_mbps() {  # median bytes per second of the benchmark named $1 (its one run's with 1), in MB/s
  awk -F, -v name="$1" -f "$root/bench/gbench_rate.awk" "$work/b.csv"
}
mb_text=$(load_mbps BM_LoadFirmwareText)
mb_file=$(load_mbps BM_LoadFirmwareFile)
echo "   LoadFirmwareText $mb_text MB/s, LoadFirmware from the file $mb_file MB/s of HEX text"
result "LoadFirmwareText, MB/s of HEX text" "$mb_text" ge 500 "MB/s"
result "LoadFirmware (file), MB/s of HEX text" "$mb_file" ge 500 "MB/s"

fi

# ----- (c) answering the device: kytflash upgrade vs the plain pty host ---------
# One upgrade; appends "chunks_per_s p50_ms p99_ms host_cpu_us_per_chunk" to
# $work/c.<host>.<chunk>.
transfer() {  # host chunk
  local host="$1" chunk="$2" link="$work/tty" json rc=0 cpu
  local fw="$work/fw$(transfer_mib "$chunk")m"
  rm -f "$link"
  "$devsim" --chunk "$chunk" --link "$link" --json --quiet --idle-timeout 30 \
    --expect "$fw.bin" >"$work/devsim.json" 2>"$work/devsim.err" &
  devsim_pid=$!
  for _ in $(seq 500); do [ -e "$link" ] && break; sleep 0.01; done
  case $host in
    kytflash) set -- "$kytflash" upgrade "$fw.hex" --port "$link" ;;
    pty_host) set -- "$pty_host" "$link" "$fw.bin" ;;
    pty_poll) set -- "$pty_host" --poll "$link" "$fw.bin" ;;
  esac
  "$cpu_time" "$work/host.time" "$@" >"$work/host.out" 2>&1 || rc=$?
  wait "$devsim_pid" || rc=$?
  devsim_pid=""
  json=$(cat "$work/devsim.json")
  if [ "$rc" != 0 ] || [[ "$json" != *'"result":"ok"'* ]]; then
    echo "run_all.sh: $host at chunk $chunk failed:" >&2
    cat "$work/host.out" "$work/devsim.err" >&2
    exit 1
  fi
  cpu=$(tail -n 1 "$work/host.time")
  field() { sed -n "s/.*\"$1\":\([0-9.]*\).*/\1/p" <<<"$json"; }
  awk -v r="$(field requests)" -v s="$(field seconds)" -v p50="$(field answer_p50_ms)" \
    -v p99="$(field answer_p99_ms)" -v cpu="$cpu" \
    'BEGIN { split(cpu, c, " "); printf "%.1f %s %s %.2f\n", r / s, p50, p99, (c[1] + c[2]) * 1e6 / r }' \
    >>"$work/c.$host.$chunk"
}
if want c; then
echo "== (c) upgrades against kyt-devsim (images of 1, 2, 4, 4 MiB): $runs rounds per chunk size"
echo "   each round runs kytflash, pty_host and pty_host --poll back to back, in turn order"
printf '   %-5s %10s %10s %10s %8s %14s %12s %12s\n' chunk "kytflash" "pty_host" "--poll" \
  "ratio" "CPU us/chunk" "kyt p50/p99" "pty p50/p99"
printf '   %-5s %10s %10s %10s %8s %14s %12s %12s\n' "" "chunk/s" "chunk/s" "chunk/s" "" \
  "kyt/pty" "ms" "ms"
for chunk in 64 256 1024 4096; do
  hosts=(kytflash pty_host pty_poll)
  for ((i = 0; i < runs; i++)); do
    for ((j = 0; j < 3; j++)); do transfer "${hosts[(i + j) % 3]}" "$chunk"; done
  done
  k="$work/c.kytflash.$chunk" p="$work/c.pty_host.$chunk" q="$work/c.pty_poll.$chunk"
  # Each round's two runs saw the same machine; the median of the rounds'
  # ratios is steadier than the ratio of the medians.
  r=$(paste -d' ' "$k" "$p" | awk '{ printf "%.4f\n", $1 / $5 }' | median)
  r=$(awk -v r="$r" 'BEGIN { printf "%.3f\n", r }')
  printf '   %-5s %10s %10s %10s %8s %14s %12s %12s\n' "$chunk" "$(col_median "$k" 1)" \
    "$(col_median "$p" 1)" "$(col_median "$q" 1)" "$r" \
    "$(col_median "$k" 4)/$(col_median "$p" 4)" \
    "$(col_median "$k" 2)/$(col_median "$k" 3)" "$(col_median "$p" 2)/$(col_median "$p" 3)"
  result "upgrade chunks/s / pty_host's, chunk $chunk" "$r" ge 0.95 "x"
  # CPU per chunk the same way: each round's ratio, then their median.
  r=$(paste -d' ' "$k" "$p" | awk '{ printf "%.4f\n", $4 / $8 }' | median)
  result "upgrade CPU per chunk / pty_host's, chunk $chunk" "$(awk -v r="$r" 'BEGIN { printf "%.3f\n", r }')" \
    le 1.1 "x"
done

fi

# ----- (d) the window ----------------------------------------------------------------
if ! want d; then
  :
elif [ "$window_built" = 1 ]; then
  echo "== (d) the window (offscreen)"
  export QT_QPA_PLATFORM=offscreen
  # Start-up: 128 names for one 10 MB file; the last one in name order is loaded.
  mkdir -p "$work/window/kyt-firmware"
  for i in $(seq -w 0 127); do ln -f "$hex" "$work/window/kyt-firmware/fw$i.hex"; done
  for ((i = 0; i < runs; i++)); do
    (cd "$work/window" && "$window_bench" startup "$(now)") 2>/dev/null >>"$work/d.startup"
  done
  if ! awk '$4 != 128 || $6 == 0 { bad = 1 } END { exit bad }' "$work/d.startup"; then
    echo "run_all.sh: the window did not list 128 files and load the last one" >&2
    exit 1
  fi
  t_start=$(col_median "$work/d.startup" 2)
  echo "   start-up with 128 firmware files, the last (10 MB) loaded: $t_start s"

  # Under load: an upgrade from the window, a log row for every request.
  window_load() {  # mib chunk -> appends the harness's line to $work/d.load.<chunk>
    local dir="$work/win$1m"
    mkdir -p "$dir/kyt-firmware"
    ln -f "$work/fw$1m.hex" "$dir/kyt-firmware/fw.hex"
    if ! (cd "$dir" && "$window_bench" load "$devsim" "$2" "$work/fw$1m.bin") \
      >>"$work/d.load.$2" 2>"$work/window.err"; then
      echo "run_all.sh: the window's upgrade at chunk $2 failed:" >&2
      cat "$work/window.err" >&2
      exit 1
    fi
  }
  # Against the CLI at 256-byte chunks, alternating, 2 MiB.
  wruns=$(( runs < 3 ? runs : 3 ))
  : >"$work/d.cli.256"
  for ((i = 0; i < wruns; i++)); do
    if ((i % 2 == 0)); then
      window_load 2 256; transfer kytflash 256; tail -n 1 "$work/c.kytflash.256" >>"$work/d.cli.256"
    else
      transfer kytflash 256; tail -n 1 "$work/c.kytflash.256" >>"$work/d.cli.256"; window_load 2 256
    fi
  done
  w_rate=$(col_median "$work/d.load.256" 2)
  c_rate=$(col_median "$work/d.cli.256" 1)
  echo "   upgrade at 256-byte chunks: window $w_rate chunk/s, kytflash $c_rate chunk/s"
  # 4 MiB at 64-byte chunks: 65,536 requests and log rows.
  window_load 4 64
  stall=$(col_median "$work/d.load.64" 4)
  per_row=$(col_median "$work/d.load.64" 8)
  per_row_rss=$(col_median "$work/d.load.64" 10)
  echo "   4 MiB at 64-byte chunks: $(col_median "$work/d.load.64" 2) chunk/s," \
    "$(col_median "$work/d.load.64" 6) rows, longest event-loop stall $stall ms," \
    "$per_row heap bytes per row ($per_row_rss resident)"
  result "window chunks/s / kytflash's, chunk 256" "$(ratio "$w_rate" "$c_rate")" ge 0.5 "x"
  result "window event-loop stall, 4 MiB at 64 B, ms" "$stall" le 100 "ms"
  result "window memory per log row, bytes" "$per_row" le 300 "B"
  result "window start-up, 128 files, s" "$t_start" lt 0.5 "s"
else
  echo "== (d) the window: not measured, it did not build (see $build/window_bench.log)"
fi

# ----- (e) many devices at once: one kytflash against a plain host per device --------
if want e; then
# KYT_BENCH_DEVICES: the numbers of devices at once (default "8 16").
for ndev in ${KYT_BENCH_DEVICES:-8 16}; do
echo "== (e) $ndev devices at once: one kytflash for all against $ndev pty_host processes," \
  "$runs rounds per chunk size"
# One batch of ndev upgrades at once. Appends "total_chunks_per_s cpu_us_per_chunk" to
# $work/e.<host>.<chunk>: the devices' own rates (requests over the time from
# start frame to completion) added up, and the host's CPU time (user + system)
# over every answered request.
batch() {  # host chunk
  local host="$1" chunk="$2" fw="$work/fw$(transfer_mib "$chunk")m" i p rc=0
  local devs=() hosts=() ports=()
  rm -f "$work"/e.time* "$work"/e.dev*.json
  for ((i = 0; i < ndev; i++)); do
    rm -f "$work/tty$i"
    "$devsim" --chunk "$chunk" --link "$work/tty$i" --json --quiet --idle-timeout 60 \
      --expect "$fw.bin" >"$work/e.dev$i.json" 2>"$work/e.dev$i.err" &
    devs+=($!)
  done
  for ((i = 0; i < ndev; i++)); do
    for _ in $(seq 500); do [ -e "$work/tty$i" ] && break; sleep 0.01; done
    ports+=(--port "$work/tty$i")
  done
  if [ "$host" = kytflash ]; then
    "$cpu_time" "$work/e.time0" "$kytflash" upgrade "$fw.hex" "${ports[@]}" \
      >"$work/e.host0.out" 2>&1 || rc=$?
  else
    for ((i = 0; i < ndev; i++)); do
      "$cpu_time" "$work/e.time$i" "$pty_host" "$work/tty$i" "$fw.bin" \
        >"$work/e.host$i.out" 2>&1 &
      hosts+=($!)
    done
    for p in "${hosts[@]}"; do wait "$p" || rc=$?; done
  fi
  for p in "${devs[@]}"; do wait "$p" || rc=$?; done
  if [ "$rc" != 0 ] || [ "$(cat "$work"/e.dev*.json | grep -c '"result":"ok"')" != "$ndev" ]; then
    echo "run_all.sh: $ndev devices with $host at chunk $chunk failed:" >&2
    cat "$work"/e.host*.out "$work"/e.dev*.err >&2
    exit 1
  fi
  cat "$work"/e.dev*.json | sed -n 's/.*"seconds":\([0-9.]*\).*"requests":\([0-9]*\).*/\1 \2/p' \
    >"$work/e.rates"
  awk -v cpu="$(cat "$work"/e.time* | awk '{ t += $1 + $2 } END { print t }')" \
    '{ rate += $2 / $1; req += $2 } END { printf "%.1f %.2f\n", rate, cpu * 1e6 / req }' \
    "$work/e.rates" >>"$work/e.$host.$chunk"
}
printf '   %-5s %14s %14s %8s %16s %16s\n' chunk "kytflash" "pty_host" ratio "kyt CPU us/req" \
  "pty CPU us/req"
printf '   %-5s %14s %14s %8s %16s %16s\n' "" "total chunk/s" "total chunk/s" "" \
  "1 / $ndev devices" "1 / $ndev devices"
for chunk in 64 1024; do
  for ((i = 0; i < runs; i++)); do
    if ((i % 2 == 0)); then order=(kytflash pty_host); else order=(pty_host kytflash); fi
    for who in "${order[@]}"; do
      batch "$who" "$chunk"
      transfer "$who" "$chunk"
    done
  done
  k="$work/e.kytflash.$chunk" p="$work/e.pty_host.$chunk"
  r=$(paste -d' ' "$k" "$p" | awk '{ printf "%.4f\n", $1 / $3 }' | median)
  r=$(awk -v r="$r" 'BEGIN { printf "%.3f\n", r }')
  printf '   %-5s %14s %14s %8s %16s %16s\n' "$chunk" "$(col_median "$k" 1)" "$(col_median "$p" 1)" \
    "$r" "$(col_median "$work/c.kytflash.$chunk" 4) / $(col_median "$k" 2)" \
    "$(col_median "$work/c.pty_host.$chunk" 4) / $(col_median "$p" 2)"
  result "$ndev devices: total chunks/s / pty_host's, chunk $chunk" "$r" ge 0.9 "x"
done
rm -f "$work"/e.kytflash.* "$work"/e.pty_host.*
done
fi

# ----- (f) a real USB serial port: kytflash vs the plain host over cdc_acm --------------
# In the real-USB stage's virtual machine (scripts/test-usb.sh): the kernel's
# cdc_acm driver on the host side, a USB gadget with kyt-devsim on the other,
# one port, the two hosts in turn. The machine is emulated (no KVM), so the
# rates are the emulator's; the ratio is what compares.
if want f; then
echo "== (f) upgrades over a real ttyACM port (USB gadget, cdc_acm) in a virtual machine"
# The 1 MiB image for 4096-byte requests, its first 32 KiB for 64-byte ones
# (the machine cuts it), and at most 3 rounds: the emulated machine is slow.
KYT_BUILD_DIR="$build" KYT_USB_BENCH=1 KYT_USB_BENCH_HEX="$work/fw1m.hex" \
  KYT_BENCH_RUNS="$((runs < 3 ? runs : 3))" KYT_USB_TIMEOUT=560 \
  "$root/scripts/test-usb.sh" >"$work/f.out" 2>&1 || true
if grep -q '^test-usb.sh: skipped' "$work/f.out"; then
  grep '^test-usb.sh: skipped' "$work/f.out"
else
  grep '^   ' "$work/f.out" || cat "$work/f.out"
  while read -r _ chunk r _; do
    result "real ttyACM: chunks/s / pty_host's, chunk $chunk" "$r" ge 0.8 "x"
  done < <(grep '^usb-ratio ' "$work/f.out")
  grep -q '^usb-ratio ' "$work/f.out" || result "real ttyACM: the machine ran the benchmark" nan ge 1 ""
fi
fi

# ----- (g) the Windows edition under wine: the window against kytflash.exe ---------------
# Each answers a 1 MiB upgrade at 512-byte requests from the emulated device,
# alternating; the device measures the answer times. The Windows edition is
# the one scripts/build-windows.sh made; without it the part is skipped.
if want g; then
win_build="${KYT_WIN_BUILD_DIR:-$root/build-win}"
if [ ! -f "$win_build/src/win/kyt-duvazevude.exe" ] || ! command -v wine >/dev/null || ! command -v xvfb-run >/dev/null; then
  echo "== (g) the Windows edition under wine: not measured (no $win_build, wine or xvfb-run)"
else
  echo "== (g) the Windows edition under wine: the window and kytflash.exe at 512-byte requests"
  gruns=$(( runs < 3 ? runs : 3 ))
  : >"$work/answers"
  if xvfb-run -a -s '-screen 0 1280x800x24' "$root/bench/wine_answers.sh" "$win_build" "$devsim" \
    "$work/fw1m.hex" "$work/fw1m.bin" 512 "$gruns" "$work" >"$work/g.out" 2>&1; then
    for who in window kytflash; do
      grep "^$who " "$work/answers" >"$work/g-$who.txt" || true
      echo "   $who: answer p50 $(col_median "$work/g-$who.txt" 2) ms, p99 $(col_median "$work/g-$who.txt" 3) ms," \
        "$(col_median "$work/g-$who.txt" 4) KiB/s (medians of $gruns upgrades)"
    done
    w_ans=$(col_median "$work/g-window.txt" 2)
    k_ans=$(col_median "$work/g-kytflash.txt" 2)
    # Speed is the inverse of the answer time: kytflash.exe's time over the window's.
    result "wine: window speed / kytflash.exe's, p50 answer" "$(ratio "$k_ans" "$w_ans")" ge 0.5 "x"
  else
    cat "$work/g.out" >&2
    result "wine: the window and kytflash.exe upgraded" nan ge 1 ""
  fi
fi
fi

# ----- the table -----------------------------------------------------------------------
echo
echo "== results (medians of $runs runs; $(nproc) CPUs, $(awk -F': ' '/model name/ { print $2; exit }' /proc/cpuinfo))"
awk -F'|' '
  BEGIN { printf "%-48s %10s  %-9s %s\n", "measure", "value", "target", "result"; fails = 0 }
  {
    sym = ($3 == "le") ? "<=" : ($3 == "ge") ? ">=" : "<"
    ok = ($2 != "nan") && (($3 == "le" && $2 <= $4) || ($3 == "ge" && $2 >= $4) || ($3 == "lt" && $2 < $4))
    if (!ok) fails++
    printf "%-48s %10s  %-9s %s\n", $1, $2, sym " " $4, ok ? "PASS" : "FAIL"
  }
  END { exit fails ? 1 : 0 }' "$results" && status=0 || status=$?
exit "$status"

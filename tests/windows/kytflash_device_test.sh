#!/usr/bin/env bash
# kytflash.exe's serial commands under wine against the emulated device (the
# Linux kyt-devsim), its terminal a COM port of the prefix registered in the
# serial map as a USB serial device: found without --port, upgrades byte for
# byte at small and large chunks and through the device's faults, the
# unplugged (5), silent (4) and deaf (4) device, two devices at once (one of them
# COM12, past COM9), the record, the station, and Ctrl-C.
#   kytflash_device_test.sh KYTFLASH.exe LINUX_BUILD
set -uo pipefail
exe="$1" linux="$2"
here="$(cd "$(dirname "$0")" && pwd)"
. "$here/device_support.sh"
work="$(mktemp -d)"
cleanup() {
  jobs -p | xargs -r kill 2>/dev/null
  unregister_device USBSER000
  unregister_device USBSER001
  unregister_device USBSER002
  unregister_usb 'VID_2E8A&PID_000A'
  unregister_usb 'VID_2E8A&PID_000A&MI_00'
  unregister_usb 'VID_16C0&PID_05E1'
  rm -rf "$work"
}
trap cleanup EXIT
failures=0 checks=0

fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}

# The smallest sample image (96 KiB): wine's serial port is slow to start.
cp "$linux/kyt-firmware/kyt-app-V1.0.0.hex" "$work/app.hex"
"$linux/src/cli/kytflash" convert "$work/app.hex" "$work/expect.bin" >/dev/null
sha="$(sha256sum "$work/expect.bin" | cut -d' ' -f1)"
mkdir "$work/a" "$work/b"

# kytflash.exe ARGS... in $work; its output in $work/out and $work/err.
flash() {
  (cd "$work" && wine "$exe" "$@" >out 2>err)
}

# expect_status WHAT STATUS: the last flash ended with STATUS.
expect_status() {
  checks=$((checks + 1))
  [ "$2" = "$3" ] || { fail "$1: status $2, expected $3"; cat "$work/err"; }
}

# device_ok DIR WHAT: the device in DIR received the image whole.
device_ok() {
  checks=$((checks + 1))
  grep -q 'upgrade ok' "$1/devsim.err" || { fail "$2: the device did not receive the image whole"; cat "$1/devsim.err"; }
}

# The device without --port, as a user finds it.
start_device "$linux" COM7 "$work/a" --chunk 64 --expect "$work/expect.bin" --idle-timeout 60
flash ports
expect_status "ports" $? 0
checks=$((checks + 1))
grep -qx '\* USBSER000(COM7)' <(tr -d '\r' <"$work/out") || { fail "ports does not mark COM7"; cat "$work/out"; }
flash connect --json
expect_status "connect" $? 0
checks=$((checks + 1))
grep -q '"event":"versions","port":"COM7","boot":"V1.0.0","app":"V1.2.3"' "$work/out" ||
  { fail "connect did not report the versions"; cat "$work/out"; }
flash upgrade app.hex --record 记录.jsonl
expect_status "upgrade at 64-byte chunks" $? 0
stop_device
device_ok "$work/a" "upgrade at 64-byte chunks"
checks=$((checks + 1))
record="$(tr -d '\r' <"$work/记录.jsonl")"
[ "$(wc -l <"$work/记录.jsonl")" = 1 ] &&
  [[ "$record" == '{"time":"'*'","port":"COM7","result":"ok","status":0,'*'"file":"app.hex","sha256":"'"$sha"'","fileSha256":"'*'","crc32":"'*'","imageBoot":"V1.0.0","imageApp":"V1.0.0","deviceBoot":"V1.0.0","deviceApp":"V1.2.3","usb":null,"station":"'*'","attempt":1}' ]] ||
  fail "the record is not the one line expected: $record"

# USB identity from the enumeration keys a driver registers: COM7 an
# interface of a composite KYT device (its serial number the parent's
# instance), COM8 another maker's board listed before it. --match chooses
# COM7 by its identity and the record names the unit; the board is never
# opened (no device behind it would answer).
register_usb 'VID_2E8A&PID_000A&MI_00\6&1a2b3c&0&0000' COM7 'KYT Ltd' 'KYT Loader' 'Port_#0004.Hub_#0001' \
  'VID_2E8A&PID_000A\KYT-W-0001' '6&1a2b3c&0' || fail "cannot register COM7's USB identity"
register_usb 'VID_16C0&PID_05E1\OTHER-0004' COM8 'Other Works' 'Other board' 'Port_#0002.Hub_#0001' ||
  fail "cannot register COM8's USB identity"
unregister_device USBSER000
wine reg add 'HKLM\HARDWARE\DEVICEMAP\SERIALCOMM' /v '\Device\USBSER002' /t REG_SZ /d COM8 /f >/dev/null 2>&1
start_device "$linux" COM7 "$work/a" --chunk 1024 --expect "$work/expect.bin" --idle-timeout 60
flash ports --json
expect_status "ports --json" $? 0
checks=$((checks + 1))
ports="$(tr -d '\r' <"$work/out")"
[[ "$ports" == '['*'{"port":"COM8","name":"USBSER002","device":'*',"usb":{"vid":"16c0","pid":"05e1","serial":"OTHER-0004","manufacturer":"Other Works","product":"Other board","interface":null,"location":"Port_#0002.Hub_#0001"}}'*']' &&
  "$ports" == '['*'{"port":"COM7","name":"USBSER000","device":'*',"usb":{"vid":"2e8a","pid":"000a","serial":"KYT-W-0001","manufacturer":"KYT Ltd","product":"KYT Loader","interface":0,"location":"Port_#0004.Hub_#0001"}}'*']' ]] ||
  fail "ports --json does not give both identities: $ports"
flash ports --match serial=KYT-W-0001
expect_status "ports --match" $? 0
checks=$((checks + 1))
tr -d '\r' <"$work/out" | grep -q '^\* USBSER000(COM7)  *2e8a:000a  *KYT-W-0001  *KYT Loader (KYT Ltd)  *Port_#0004.Hub_#0001$' ||
  { fail "ports --match does not mark COM7"; cat "$work/out"; }
flash upgrade app.hex --match vid=2E8A --match pid=a --record match.jsonl
expect_status "upgrade --match" $? 0
stop_device
device_ok "$work/a" "upgrade --match"
checks=$((checks + 1))
grep -q '"port":"COM7","result":"ok".*"usb":{"vid":"2e8a","pid":"000a","serial":"KYT-W-0001","manufacturer":"KYT Ltd","product":"KYT Loader","interface":0,"location":"Port_#0004.Hub_#0001"},"station":"[^"]' \
  "$work/match.jsonl" || { fail "the record does not name the unit"; cat "$work/match.jsonl"; }
flash connect --match serial=NONE-1
expect_status "connect --match with no port matched" $? 3
unregister_device USBSER002
unregister_usb 'VID_2E8A&PID_000A'
unregister_usb 'VID_2E8A&PID_000A&MI_00'
unregister_usb 'VID_16C0&PID_05E1'

# Large chunks, and every fault of the device at once, through --port.
start_device "$linux" COM7 "$work/a" --chunk 4096 --noise 0.1 --corrupt 0.1 --repeat 0.1 --drop 0.1 \
  --stray-fe 0.1 --seed 7 --retry-ms 100 --expect "$work/expect.bin" --idle-timeout 60
flash upgrade app.hex --port com7
expect_status "upgrade at 4096-byte chunks with faults" $? 0
stop_device
device_ok "$work/a" "upgrade at 4096-byte chunks with faults"

# Unplugged during the transfer; silent from the start.
start_device "$linux" COM7 "$work/a" --chunk 1024 --unplug-after 50000 --idle-timeout 60
flash upgrade app.hex
expect_status "an unplugged device" $? 5
checks=$((checks + 1))
grep -q 'the device on COM7 was unplugged' "$work/err" || { fail "the unplug is not reported"; cat "$work/err"; }
stop_device
start_device "$linux" COM7 "$work/a" --silent --idle-timeout 60
flash upgrade app.hex --timeout 1
expect_status "a silent device" $? 4
stop_device
# A device that stops reading while it keeps asking: once the line is full
# the answers are refused, the line stays open, and the run ends on
# --timeout without progress (4), as on Linux; never hung, never "unplugged".
start_device "$linux" COM7 "$work/a" --chunk 4096 --retry-ms 10 --deaf-after 1 --idle-timeout 60
started=$(date +%s)
flash upgrade app.hex --timeout 3
expect_status "a device that stops reading" $? 4
took=$(( $(date +%s) - started ))
checks=$((checks + 1))
[ "$took" -lt 20 ] || fail "the device that stops reading was given up after $took s"
stop_device

# Two devices at once, one of them past COM9; then one of them unplugged,
# which stops the other not.
start_named_device USBSER000 "$linux" COM7 "$work/a" --chunk 1024 --expect "$work/expect.bin" --idle-timeout 60
first=$device_pid
start_named_device USBSER001 "$linux" COM12 "$work/b" --chunk 256 --expect "$work/expect.bin" --idle-timeout 60
flash upgrade app.hex --all
expect_status "two devices with --all" $? 0
checks=$((checks + 1))
grep -q '2 devices: 2 ok, 0 skipped, 0 failed' "$work/err" || { fail "no summary of the two"; cat "$work/err"; }
stop_device
device_pid=$first stop_device
device_ok "$work/a" "--all, COM7"
device_ok "$work/b" "--all, COM12"
start_named_device USBSER000 "$linux" COM7 "$work/a" --chunk 1024 --unplug-after 30000 --idle-timeout 60
first=$device_pid
start_named_device USBSER001 "$linux" COM12 "$work/b" --chunk 1024 --expect "$work/expect.bin" --idle-timeout 60
flash upgrade app.hex --port COM7 --port COM12
expect_status "one of two unplugged" $? 5
stop_device
device_pid=$first stop_device
device_ok "$work/b" "the device beside the unplugged one"
unregister_device USBSER001

# The station: a device that appears is upgraded once and not again while it
# stays; Ctrl-C ends the station with its totals.
unregister_device USBSER000
(cd "$work" && exec wine "$exe" upgrade app.hex --watch --record station.jsonl >out 2>err) &
station=$!
sleep 2
start_device "$linux" COM7 "$work/a" --chunk 1024 --count 0 --expect "$work/expect.bin" --idle-timeout 60
for _ in $(seq 100); do grep -q 'upgrade ok' "$work/a/devsim.err" && break; sleep 0.1; done
sleep 1.5
kill -INT "$station"
wait "$station"
expect_status "the station" $? 0
stop_device
device_ok "$work/a" "the station"
checks=$((checks + 1))
[ "$(grep -c '"result":"ok"' "$work/station.jsonl")" = 1 ] || { fail "the station did not upgrade once"; cat "$work/station.jsonl"; }
checks=$((checks + 1))
grep -q 'station: 1 upgraded, 0 failed, 0 skipped' "$work/err" || { fail "no station totals"; cat "$work/err"; }

# Ctrl-C during an upgrade: the run ends with 130 and says so, in --json too.
start_device "$linux" COM7 "$work/a" --erase-ms 20000 --idle-timeout 60
(cd "$work" && exec wine "$exe" upgrade app.hex --json >out 2>err) &
flashing=$!
for _ in $(seq 100); do grep -q '"event":"versions-compared"' "$work/out" && break; sleep 0.1; done
kill -INT "$flashing"
wait "$flashing"
expect_status "Ctrl-C during the upgrade" $? 130
checks=$((checks + 1))
tr -d '\r' <"$work/out" | tail -n 1 | grep -q '"event":"result","port":"COM7","status":130,"message":"interrupted by Ctrl-C during the upgrade' ||
  { fail "no result event for Ctrl-C"; cat "$work/out"; }
stop_device

# No emulated device on Windows.
flash --demo ports
expect_status "--demo" $? 1

echo "$((checks - failures)) passed, $failures failed"
[ "$failures" = 0 ]

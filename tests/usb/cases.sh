#!/bin/bash
# The cases of the real-USB stage, run inside the virtual machine (started by
# tests/usb/init as root, in the host's read-only root with fresh /proc, /sys,
# /dev, /run and /tmp). Starts udev, makes the gadgets, runs each case in a
# process group of its own with a time limit, and writes one line per case
# to $RESULTS/cases ("PASS name detail" or "FAIL name reason"), each case's
# output to $RESULTS/<name>.log, and $RESULTS/done at the end.
#
#   cases.sh --init        every case (or those named in $KYT_USB_ONLY), as the
#                          machine's first process: powers it off at the end
#   cases.sh --one NAME    one case (what the loop below runs)
set -u
here="$(dirname "$(realpath "$0")")"
. "$here/lib.sh"

# ----- the ordinary user ------------------------------------------------------------

# Makes the user of the user cases, in dialout, when the host's /etc/passwd
# (the machine's, read-only) has none: in copies of /etc/passwd and
# /etc/group of the machine's own, put in their place.
make_test_user() {
  local id=4240
  cp /etc/passwd /run/kyt-passwd && cp /etc/group /run/kyt-group || return 1
  if ! getent passwd "$test_user" >/dev/null; then
    while getent passwd "$id" >/dev/null || getent group "$id" >/dev/null; do id=$((id + 1)); done
    echo "$test_user:x:$id:$id:KYT tests:/tmp:/usr/sbin/nologin" >>/run/kyt-passwd
    getent group "$test_user" >/dev/null || echo "$test_user:x:$id:" >>/run/kyt-group
  fi
  if ! id -nG "$test_user" 2>/dev/null | tr ' ' '\n' | grep -qx dialout; then
    # dialout:x:20:a,b -> dialout:x:20:a,b,kyttest
    sed -i "/^dialout:/{s/:\$/:$test_user/;t;s/\$/,$test_user/}" /run/kyt-group
  fi
  mount --bind /run/kyt-passwd /etc/passwd && mount --bind /run/kyt-group /etc/group || return 1
  id "$test_user"
}
# Fails the case unless the user is there, in dialout, and can run the build.
check_test_user() {
  id -nG "$test_user" 2>/dev/null | tr ' ' '\n' | grep -qx dialout || fail "no user $test_user in group dialout"
  "${as_user[@]}" test -x "$kytflash" -a -r "$fw_small" ||
    fail "$test_user cannot run $kytflash or read $fw_small (a folder on the way that only root may enter?)"
}

# ----- the cases ------------------------------------------------------------------

# kytflash ports finds the gadget's port through udev; kytflash connect
# reads the device's versions; without --port, an upgrade finds the port and
# the device receives the image byte for byte, at 64- and 4096-byte
# requests. Run by the command prefix given (none for root); $port is the
# port, $times the upgrades' times.
ports_and_upgrade() {
  local out status bin chunk fw start
  times=""
  out="$("$@" "$kytflash" ports 2>&1)"
  status=$?
  echo "$out"
  [ "$status" = 3 ] || fail "kytflash ports before the plug-in: status $status, expected 3"
  plug 1 || fail "gadget 1 did not come up"
  port="$(host_tty 1)"
  ls -l "$port"
  udevadm info "$port" | grep -E 'ID_VENDOR_ID|ID_MODEL_ID|ID_SERIAL' || fail "udev knows no USB identity of $port"
  out="$("$@" "$kytflash" ports 2>&1)"
  status=$?
  echo "$out"
  [ "$status" = 0 ] || fail "kytflash ports with the gadget plugged in: status $status"
  grep -q "^\* ttyACM[0-9]*($port)  1209:4b01  KYT-USB-0001  KYT device 1 (KYT)  " <<<"$out" ||
    fail "kytflash ports does not mark $port with its USB identity"
  for chunk in 64 4096; do
    fw="$fw_small"
    [ "$chunk" = 4096 ] && fw="$fw_large"
    bin="$(image_of "$fw")" || fail "cannot convert $fw"
    start_devsim 1 --chunk "$chunk" --expect "$bin"
    if [ "$chunk" = 64 ]; then
      # The versions first, on a port of its own open: the upgrade opens it again.
      "$@" "$kytflash" connect --port "$port" --timeout 20 >"$CASE_DIR/connect.out" 2>&1
      status=$?
      show "$CASE_DIR/connect.out"
      [ "$status" = 0 ] || fail "kytflash connect: status $status"
      grep -q "APP版本：V1.2.3" "$CASE_DIR/connect.out" || fail "kytflash connect printed no application version"
    fi
    start=$(now)
    "$@" "$kytflash" upgrade "$fw" --timeout 20 >"$CASE_DIR/flash.$chunk.out" 2>"$CASE_DIR/flash.$chunk.err"
    status=$?
    times="$times ${chunk}B: $(since "$start") s"
    show "$CASE_DIR/flash.$chunk.out"
    show "$CASE_DIR/flash.$chunk.err"
    wait_pid "$devsim_pid" 10 || { show "$CASE_DIR/devsim1.err"; fail "kyt-devsim still runs after the upgrade at $chunk-byte requests"; }
    show "$CASE_DIR/devsim1.err"
    [ "$status" = 0 ] || fail "upgrade at $chunk-byte requests: status $status"
    grep -q "找到KYT串口设备" "$CASE_DIR/flash.$chunk.out" || fail "no discovery line at $chunk-byte requests"
    [ "$ended_status" = 0 ] || fail "the device did not receive the image whole at $chunk-byte requests (kyt-devsim status $ended_status)"
  done
}
case_ports_and_upgrade() {
  local port times
  ports_and_upgrade
  note "$port listed, connected and flashed byte for byte;$times"
}
# The same as the ordinary user in dialout, on the node as udev left it
# (root:dialout 0660, Debian's rule for ttyACM ports).
case_user_ports_and_upgrade() {
  local port times mode
  check_test_user
  ports_and_upgrade "${as_user[@]}"
  mode="$(stat -c '%U:%G %a' "$port")"
  [ "$mode" = "root:dialout 660" ] || fail "$port is $mode, not root:dialout 660"
  note "as $test_user ($(id -nG "$test_user" | tr ' ' ,)) on $port ($mode): listed, connected and flashed byte for byte;$times"
}

# A real unplug in the middle of a transfer ends the run with status 5
# within 2 s; plugged back, the device is flashed by a new run.
case_unplug_mid_transfer() {
  local port bin start took
  plug 1 || fail "gadget 1 did not come up"
  port="$(host_tty 1)"
  bin="$(image_of "$fw_mid")"
  start_devsim 1 --chunk 64 --expect "$bin"
  start_flash cut upgrade "$fw_mid" --port "$port" --timeout 20
  wait_for 60 grep -q '^progress:' "$CASE_DIR/flash.cut.err" || fail "the transfer did not get under way"
  # The unplug; then, every 0.02 s, whether kytflash still runs and whether
  # the kernel has taken the node away yet.
  local gone="" ended="" t
  start=$(now)
  echo "" >"$gadgets/kyt1/UDC"
  while [ -z "$ended" ] || [ -z "$gone" ]; do
    t="$(since "$start")"
    [ -z "$gone" ] && host_node_gone 1 && gone="$t"
    [ -z "$ended" ] && ! kill -0 "$flash_pid" 2>/dev/null && ended="$t"
    at_most "$t" 10 || break
    sleep 0.02
  done
  [ -n "$ended" ] || fail "kytflash still runs 10 s after the unplug"
  wait "$flash_pid"
  local status=$?
  show "$CASE_DIR/flash.cut.err"
  echo "kytflash ended $ended s after the unbind; the kernel removed the node after ${gone:-more than 10} s"
  [ "$status" = 5 ] || fail "status $status after the unplug, expected 5"
  # Within 2 s; or, when the emulated machine is slower than that to remove
  # the node at all, within 1 s of that.
  at_most "$ended" 2 || at_most "$ended" "$(awk -v g="${gone:-10}" 'BEGIN { print g + 1 }')" ||
    fail "kytflash ended $ended s after the unplug (the node went after $gone s)"
  took="$ended"
  kill "$devsim_pid" 2>/dev/null
  wait "$devsim_pid" 2>/dev/null

  plug 1 || fail "gadget 1 did not come back"
  start_devsim 1 --chunk 4096 --expect "$bin"
  "$kytflash" upgrade "$fw_mid" --port "$(host_tty 1)" --timeout 20 >"$CASE_DIR/flash.again.out" 2>&1
  status=$?
  show "$CASE_DIR/flash.again.out"
  wait_pid "$devsim_pid" 10 || fail "kyt-devsim still runs after the new run"
  [ "$status" = 0 ] || fail "the new run after plugging back: status $status"
  [ "$ended_status" = 0 ] || fail "the device plugged back did not receive the image whole"
  note "status 5 in $took s after the unbind (node gone after $gone s); plugged back and flashed again"
}

# Two kytflash on one port: the second is refused as busy (status 3).
case_busy_port() {
  local port status
  plug 1 || fail "gadget 1 did not come up"
  port="$(host_tty 1)"
  start_devsim 1 --erase-ms 4000 --chunk 4096
  start_flash first upgrade "$fw_small" --port "$port" --timeout 20
  wait_for 20 grep -q "打开KYT串口设备成功" "$CASE_DIR/flash.first.out" || fail "the first kytflash did not open the port"
  "$kytflash" upgrade "$fw_small" --port "$port" --timeout 5 >"$CASE_DIR/flash.second.out" 2>"$CASE_DIR/flash.second.err"
  status=$?
  show "$CASE_DIR/flash.second.err"
  [ "$status" = 3 ] || fail "the second kytflash: status $status, expected 3"
  grep -q "Device or resource busy\|another program is using the port" "$CASE_DIR/flash.second.err" ||
    fail "the second kytflash does not say the port is busy"
  wait_pid "$flash_pid" 30 || fail "the first kytflash did not end"
  [ "$ended_status" = 0 ] || fail "the first kytflash: status $ended_status"
  note "second kytflash on $port: status 3, busy; the first one flashed"
}

# A user outside the dialout group is told so (status 3).
case_permission_denied() {
  local port status fw=/tmp/perm.hex
  plug 1 || fail "gadget 1 did not come up"
  port="$(host_tty 1)"
  ls -l "$port"
  cp "$fw_small" "$fw" && chmod 644 "$fw"
  setpriv --reuid=nobody --regid=nogroup --clear-groups "$kytflash" upgrade "$fw" --port "$port" \
    >"$CASE_DIR/flash.out" 2>"$CASE_DIR/flash.err"
  status=$?
  show "$CASE_DIR/flash.err"
  [ "$status" = 3 ] || fail "as a user outside dialout: status $status, expected 3"
  grep -q "Permission denied.*'dialout' group" "$CASE_DIR/flash.err" || fail "no dialout advice"
  note "user nobody on $port ($(stat -c '%U:%G %a' "$port")): status 3 with the dialout advice"
}

# --all with three devices, one unplugged mid-way: the others are flashed,
# the summary says which was unplugged, and the status is that failure's.
case_all_three_one_unplugged() {
  local bin status p1 p2 p3 n
  bin="$(image_of "$fw_large")"
  for n in 1 2 3; do plug "$n" || fail "gadget $n did not come up"; done
  p1="$(host_tty 1)" p2="$(host_tty 2)" p3="$(host_tty 3)"
  start_devsim 1 --chunk 1024 --expect "$bin"
  start_devsim 2 --chunk 64 --expect "$bin"
  start_devsim 3 --chunk 1024 --expect "$bin"
  start_flash all upgrade "$fw_large" --all --timeout 20
  wait_for 60 grep -q "^progress: $p2: " "$CASE_DIR/flash.all.err" ||
    { show "$CASE_DIR/flash.all.err"; fail "the transfer to $p2 did not get under way"; }
  unplug 2 || fail "the unplug of gadget 2 did not take"
  wait_pid "$flash_pid" 60 || fail "kytflash --all did not end"
  status=$ended_status
  show "$CASE_DIR/flash.all.err"
  for n in 1 3; do
    eval "wait_pid \$devsim_pid_$n 10" || fail "kyt-devsim $n still runs"
    [ "$ended_status" = 0 ] || fail "device $n did not receive the image whole"
  done
  grep -q "^$p1 *ok " "$CASE_DIR/flash.all.err" || fail "$p1 is not ok in the summary"
  grep -q "^$p3 *ok " "$CASE_DIR/flash.all.err" || fail "$p3 is not ok in the summary"
  grep -q "^$p2 *unplugged " "$CASE_DIR/flash.all.err" || fail "$p2 is not unplugged in the summary"
  grep -q "3 devices: 2 ok, 0 skipped, 1 failed" "$CASE_DIR/flash.all.err" || fail "the count is not 2 ok, 1 failed"
  [ "$status" = 5 ] || fail "status $status, expected 5 (the one failure's status)"
  note "$p1 ok, $p3 ok, $p2 unplugged; status 5"
}

# A device that stops reading while it stays plugged in (its firmware hangs
# mid-transfer) leaves frames in the driver's output buffer: kytflash gives
# up within --timeout plus 1 s and ends at once, as a user in dialout (who
# may not change the port's closing_wait) and as root (who may); a station
# goes on flashing the other devices meanwhile.

# One kytflash --timeout 3 against the deaf device on a fresh plug-in, run by
# the command prefix given ("" for root). Sets $giveup (from the transfer's
# last new piece to the failure line) and $closing (from there to the end).
deaf_single() {
  local who="$1" port t_last t_fail t_exit status
  shift
  plug 1 || fail "gadget 1 did not come up"
  port="$(host_tty 1)"
  start_devsim 1 --chunk 4096 --retry-ms 100 --deaf-after 65536 --idle-timeout 0
  # Each line with the time it came.
  "$@" "$kytflash" upgrade /tmp/deaf.hex --port "$port" --timeout 3 --json > >(stamp >"$CASE_DIR/$who.out") 2>&1
  status=$?
  t_exit=$(now)
  sleep 0.2
  cat "$CASE_DIR/$who.out"
  [ "$status" = 4 ] || fail "the deaf device, $who: status $status, expected 4"
  # The transfer stopped moving when the bytes sent last grew.
  t_last="$(awk '/"event":"progress"/ { b = $0; sub(/.*"bytes":/, "", b); sub(/,.*/, "", b);
    if (b != prev) t = $1; prev = b } END { print t }' "$CASE_DIR/$who.out")"
  t_fail="$(awk '/^[0-9.]* kytflash: / { print $1; exit }' "$CASE_DIR/$who.out")"
  [ -n "$t_last" ] && [ -n "$t_fail" ] || fail "$who: no progress or no failure line"
  giveup="$(awk -v a="$t_last" -v b="$t_fail" 'BEGIN { printf "%.2f", b - a }')"
  closing="$(awk -v a="$t_fail" -v b="$t_exit" 'BEGIN { printf "%.2f", b - a }')"
  echo "$who: gave up $giveup s after the last progress; ended $closing s after saying so"
  at_most "$(awk -v a="$t_last" -v b="$t_exit" 'BEGIN { print b - a }')" 4 ||
    fail "$who: kytflash --timeout 3 ended $giveup + $closing s after the transfer stopped (the close waits for the deaf device)"
  # Unplugged first: kyt-devsim's own close would wait for the host to take
  # what it still sends.
  unplug 1
  kill "$devsim_pid" 2>/dev/null
  wait "$devsim_pid" 2>/dev/null
}

case_deaf_device() {
  local giveup closing user_giveup user_closing
  cp "$fw_large" /tmp/deaf.hex && cp "$fw_small" /tmp/deaf-small.hex && chmod 644 /tmp/deaf*.hex
  deaf_single user "${as_user[@]}"
  user_giveup=$giveup user_closing=$closing
  deaf_single root

  # The station, as a user in dialout: the deaf device on one port, a good
  # one plugged in when the station has given the deaf one up.
  local rec=/tmp/deaf.jsonl t_plug2 waited t_int stopped port p2
  start_devsim 1 --chunk 4096 --retry-ms 100 --deaf-after 65536 --idle-timeout 0
  "${as_user[@]}" "$kytflash" upgrade /tmp/deaf-small.hex --watch --record "$rec" --timeout 3 \
    > >(stamp >"$CASE_DIR/station.out") 2>&1 &
  local station_pid=$!
  plug 1 || fail "gadget 1 did not come up"
  port="$(host_tty 1)"
  wait_for 40 grep -q "kytflash: $port: " "$CASE_DIR/station.out" || fail "the station did not give the deaf device up"
  start_devsim 2 --chunk 1024 --expect "$(image_of "$fw_small")"
  t_plug2=$(now)
  plug 2 || fail "gadget 2 did not come up"
  p2="$(host_tty 2)"
  wait_for 60 grep -q "\"port\":\"$p2\",\"result\":\"ok\"" "$rec" || fail "the station did not flash $p2"
  waited="$(since "$t_plug2")"
  t_int=$(now)
  kill -INT "$station_pid"
  wait_pid "$station_pid" 20 || { cat "$CASE_DIR/station.out"; fail "the station did not stop within 20 s of SIGINT"; }
  stopped="$(since "$t_int")"
  cat "$CASE_DIR/station.out" "$rec"
  at_most "$waited" 15 || fail "the second device waited $waited s for the station (plugged in while the deaf one was closed)"
  at_most "$stopped" 2 || fail "the station took $stopped s to stop after SIGINT"
  note "--timeout 3: gave up ${user_giveup} s after the last progress and ended ${user_closing} s later as a user in dialout, ${giveup} and ${closing} s as root; station: next device flashed ${waited} s after its plug-in, stopped ${stopped} s after SIGINT"
}

# A station with --watch --record: each plug-in is flashed once, a device
# plugged in again is flashed again, a second device too; SIGINT ends it
# with its totals.
case_watch_record() {
  local rec=/tmp/watch.jsonl bin p1 p2 station_pid status lines
  bin="$(image_of "$fw_small")"
  start_flash station upgrade "$fw_small" --watch --record "$rec" --timeout 20
  station_pid=$flash_pid
  start_devsim 1 --chunk 1024 --count 0 --expect "$bin"
  plug 1 || fail "gadget 1 did not come up"
  p1="$(host_tty 1)"
  wait_for 60 test -s "$rec" || fail "the station did not flash $p1"
  # Still plugged in, the device is not flashed again (it would answer).
  sleep 3
  lines=$(wc -l <"$rec")
  [ "$lines" = 1 ] || fail "$lines record lines after one plug-in"
  unplug 1 || fail "the unplug did not take"
  kill "$devsim_pid" 2>/dev/null
  wait "$devsim_pid" 2>/dev/null
  start_devsim 1 --chunk 1024 --expect "$bin"
  plug 1 || fail "gadget 1 did not come back"
  [ "$(host_tty 1)" = "$p1" ] || fail "plugged in again, the device has another node: $(host_tty 1)"
  wait_for 60 eval '[ "$(wc -l <"$rec")" -ge 2 ]' || fail "the station did not flash $p1 plugged in again"
  start_devsim 2 --chunk 1024 --expect "$bin"
  plug 2 || fail "gadget 2 did not come up"
  p2="$(host_tty 2)"
  wait_for 60 eval '[ "$(wc -l <"$rec")" -ge 3 ]' || fail "the station did not flash $p2"
  kill -INT "$station_pid"
  wait_pid "$station_pid" 30 || fail "the station did not stop after SIGINT"
  status=$ended_status
  show "$CASE_DIR/flash.station.err"
  show "$rec"
  [ "$status" = 0 ] || fail "the station's status: $status"
  grep -q "station: 3 upgraded, 0 failed, 0 skipped in" "$CASE_DIR/flash.station.err" || fail "no totals of 3 upgraded"
  [ "$(grep -c "\"port\":\"$p1\",\"result\":\"ok\"" "$rec")" = 2 ] || fail "$p1 has not two ok lines"
  [ "$(grep -c "\"port\":\"$p2\",\"result\":\"ok\"" "$rec")" = 1 ] || fail "$p2 has not one ok line"
  [ "$(wc -l <"$rec")" = 3 ] || fail "not three record lines"
  note "$p1 flashed once per plug-in (twice), $p2 once; 3 record lines; SIGINT: totals, status 0"
}

# Another maker's board plugged in first, then two KYT devices: ports --json
# gives each its USB identity; --match by vendor and product, and by serial
# number, serves only the devices chosen, and the board (and the KYT device
# not chosen) reads no byte; the record names each unit and the station.
case_identity_and_match() {
  local bin rec=/tmp/match.jsonl out status po p1 p2 n json
  bin="$(image_of "$fw_small")"
  plug "$other_gadget" || fail "the other maker's gadget did not come up"
  for n in 1 2; do plug "$n" || fail "gadget $n did not come up"; done
  po="$(host_tty "$other_gadget")" p1="$(host_tty 1)" p2="$(host_tty 2)"
  json="$("$kytflash" ports --json 2>"$CASE_DIR/ports.err")"
  status=$?
  echo "$json"
  [ "$status" = 0 ] || fail "kytflash ports --json: status $status"
  [ "$(grep -c . <<<"$json")" = 1 ] || fail "ports --json is not one line"
  for n in 1 2 "$other_gadget"; do
    local vid pid want
    vid="$(gadget_vid "$n")" pid="$(gadget_pid "$n")"
    want="\"port\":\"$(host_tty "$n")\",\"name\":\"$(basename "$(host_tty "$n")")\",\"device\":[a-z]*,\"usb\":{\"vid\":\"${vid#0x}\",\"pid\":\"${pid#0x}\",\"serial\":\"$(gadget_serial "$n")\",\"manufacturer\":\"$(gadget_manufacturer "$n")\",\"product\":\"$(gadget_product "$n")\",\"interface\":0,\"location\":\"[0-9][-0-9.]*\"}"
    grep -q "$want" <<<"$json" || fail "ports --json does not give gadget $n's identity"
  done
  # Without --match the rule is the first ttyACM port: the board, plugged first.
  grep -q "{\"port\":\"$po\",[^}]*\"device\":true" <<<"$json" || fail "without --match, $po is not the device port"
  out="$("$kytflash" ports --match vid=1209 --match pid=4b02 2>&1)"
  echo "$out"
  grep -q "^\* [^ ]*($p2) " <<<"$out" || fail "ports --match vid=1209 --match pid=4b02 does not mark $p2"
  [ "$(grep -c '^\*' <<<"$out")" = 1 ] || fail "ports marks more than one port"

  # --all by vendor and product ids: the two KYT devices, not the board.
  start_reader "$other_gadget" || fail "cannot read the board's side"
  start_devsim 1 --chunk 1024 --expect "$bin"
  start_devsim 2 --chunk 1024 --expect "$bin"
  "$kytflash" upgrade "$fw_small" --all --match vid=1209 --match pid=4b01 --match pid=4b02 --record "$rec" \
    --timeout 20 >"$CASE_DIR/flash.vidpid.out" 2>"$CASE_DIR/flash.vidpid.err"
  status=$?
  show "$CASE_DIR/flash.vidpid.err"
  [ "$status" = 0 ] || fail "upgrade --all --match vid/pid: status $status"
  for n in 1 2; do
    eval "wait_pid \$devsim_pid_$n 10" || fail "kyt-devsim $n still runs"
    [ "$ended_status" = 0 ] || fail "device $n did not receive the image whole"
  done
  grep -q "2 devices: 2 ok" "$CASE_DIR/flash.vidpid.err" || fail "not 2 devices ok"

  # By serial number, the default port: device 2 alone; device 1 and the
  # board are sent nothing.
  start_reader 1 || fail "cannot read device 1's side"
  start_devsim 2 --chunk 1024 --expect "$bin"
  "$kytflash" upgrade "$fw_small" --match serial=KYT-USB-0002 --record "$rec" --json --timeout 20 \
    >"$CASE_DIR/flash.serial.out" 2>"$CASE_DIR/flash.serial.err"
  status=$?
  show "$CASE_DIR/flash.serial.err"
  [ "$status" = 0 ] || fail "upgrade --match serial=KYT-USB-0002: status $status"
  wait_pid "$devsim_pid_2" 10 && [ "$ended_status" = 0 ] || fail "device 2 did not receive the image whole"
  grep -q "{\"event\":\"device\",\"port\":\"$p2\",\"usb\":{\"vid\":\"1209\",\"pid\":\"4b02\",\"serial\":\"KYT-USB-0002\"" \
    "$CASE_DIR/flash.serial.out" || fail "--json has no device event with $p2's identity"
  sleep 1
  kill "$reader_pid" 2>/dev/null
  for n in 1 "$other_gadget"; do
    [ ! -s "$CASE_DIR/read$n.bytes" ] || fail "gadget $n was sent $(wc -c <"$CASE_DIR/read$n.bytes") bytes"
  done
  show "$rec"
  [ "$(wc -l <"$rec")" = 3 ] || fail "not three record lines"
  [ "$(grep -c "\"port\":\"$p2\",\"result\":\"ok\".*\"usb\":{\"vid\":\"1209\",\"pid\":\"4b02\",\"serial\":\"KYT-USB-0002\",\"manufacturer\":\"KYT\",\"product\":\"KYT device 2\",\"interface\":0,\"location\":\"[0-9]" "$rec")" = 2 ] ||
    fail "the record does not hold device 2's identity twice"
  grep -q "\"port\":\"$p1\",\"result\":\"ok\".*\"serial\":\"KYT-USB-0001\".*\"station\":\"$(cat /proc/sys/kernel/hostname)\",\"attempt\":1}" "$rec" ||
    fail "the record does not hold device 1's identity and the station"
  grep -q "$po" "$rec" && fail "the record names the board's port"
  note "ports --json gave the three identities; --match vid/pid flashed $p1 and $p2, --match serial $p2; $po and the unchosen device read 0 bytes; the record names each unit"
}

# --wait for a device not yet there, found by its serial number when it comes;
# a device that stalls once, flashed on the retry, each try a record line; a
# station choosing by vendor and product ids flashes the KYT plug-in alone,
# and another maker's board plugged in beside it reads no byte.
case_wait_retry_station_match() {
  local bin rec=/tmp/retry.jsonl srec=/tmp/station.jsonl p1 po status start took station_pid
  bin="$(image_of "$fw_small")"

  # --wait: the run starts with no KYT port at all; the gadget comes 2 s later.
  start_devsim 1 --chunk 1024 --expect "$bin"
  start=$(now)
  start_flash wait upgrade "$fw_small" --wait 10 --match serial=KYT-USB-0001 --timeout 20
  sleep 2
  kill -0 "$flash_pid" 2>/dev/null || { show "$CASE_DIR/flash.wait.err"; fail "kytflash --wait ended before the device came"; }
  plug 1 || fail "gadget 1 did not come up"
  p1="$(host_tty 1)"
  wait_pid "$flash_pid" 30 || fail "kytflash --wait still runs 30 s after the plug-in"
  status=$ended_status
  took="$(since "$start")"
  show "$CASE_DIR/flash.wait.err"
  [ "$status" = 0 ] || fail "upgrade --wait 10 --match serial=KYT-USB-0001: status $status"
  grep -q "waiting up to 10 s" "$CASE_DIR/flash.wait.err" || fail "kytflash did not say that it waits"
  wait_pid "$devsim_pid" 10 || fail "kyt-devsim 1 still runs after the --wait upgrade"
  show "$CASE_DIR/devsim1.err"
  [ "$ended_status" = 0 ] || fail "the device did not receive the image whole after --wait (kyt-devsim status $ended_status)"

  # --retries 1: silent once after 3 answered requests, then served whole.
  start_devsim 1 --chunk 1024 --stall-once 3 --expect "$bin"
  "$kytflash" upgrade "$fw_small" --port "$p1" --retries 1 --timeout 5 --record "$rec" \
    >"$CASE_DIR/flash.retry.out" 2>"$CASE_DIR/flash.retry.err"
  status=$?
  show "$CASE_DIR/flash.retry.err"
  show "$rec"
  [ "$status" = 0 ] || fail "upgrade --retries 1 of a device that stalls once: status $status"
  grep -q "$p1: trying again (attempt 2 of 2)" "$CASE_DIR/flash.retry.err" || fail "no line announcing the second attempt"
  wait_pid "$devsim_pid" 10 || fail "kyt-devsim 1 still runs after the retry"
  show "$CASE_DIR/devsim1.err"
  [ "$ended_status" = 0 ] || fail "the device did not receive the image whole on the retry (kyt-devsim status $ended_status)"
  [ "$(wc -l <"$rec")" = 2 ] || fail "not two record lines for the two attempts"
  grep -q "\"port\":\"$p1\",\"result\":\"silent\",\"status\":4,.*\"attempt\":1}" "$rec" || fail "the first record line is not attempt 1 with status 4"
  grep -q "\"port\":\"$p1\",\"result\":\"ok\",\"status\":0,.*\"attempt\":2}" "$rec" || fail "the second record line is not attempt 2, ok"
  unplug 1 || fail "the unplug of gadget 1 did not take"

  # A station choosing vid 1209 and pid 4b01: the board plugged in first, then
  # the KYT device; only the KYT one is flashed, the board reads nothing.
  start_reader "$other_gadget" || fail "cannot read the board's side"
  start_devsim 1 --chunk 1024 --expect "$bin"
  start_flash station upgrade "$fw_small" --watch --match vid=1209 --match pid=4b01 --record "$srec" --timeout 20
  station_pid=$flash_pid
  sleep 1
  plug "$other_gadget" || fail "the other maker's gadget did not come up"
  po="$(host_tty "$other_gadget")"
  sleep 2
  plug 1 || fail "gadget 1 did not come back"
  p1="$(host_tty 1)"
  wait_for 60 test -s "$srec" || { show "$CASE_DIR/flash.station.err"; fail "the station did not flash $p1"; }
  wait_pid "$devsim_pid" 10 && [ "$ended_status" = 0 ] || fail "the station's device did not receive the image whole"
  # Time for the station to take up the board, were it to.
  sleep 3
  kill -INT "$station_pid"
  wait_pid "$station_pid" 30 || fail "the station did not stop after SIGINT"
  status=$ended_status
  kill "$reader_pid" 2>/dev/null
  show "$CASE_DIR/flash.station.err"
  show "$srec"
  [ "$status" = 0 ] || fail "the station's status: $status"
  [ "$(wc -l <"$srec")" = 1 ] || fail "$(wc -l <"$srec") station record lines, expected 1"
  grep -q "\"port\":\"$p1\",\"result\":\"ok\"" "$srec" || fail "the station's record line is not $p1 ok"
  grep -q "$po" "$srec" && fail "the station's record names the board's port $po"
  [ ! -s "$CASE_DIR/read$other_gadget.bytes" ] || fail "the board was sent $(wc -c <"$CASE_DIR/read$other_gadget.bytes") bytes"
  note "--wait 10 --match serial: flashed when the gadget came 2 s in ($took s in all); stalled once: attempt 2 ok, status 0, 2 record lines; station --match vid/pid: $p1 flashed, $po read 0 bytes"
}

# A port held by ModemManager (a stand-in of that name holding it as
# ModemManager does, exclusively with TIOCEXCL), for a user in dialout (root
# would pass TIOCEXCL): kytflash names the holder and points to the udev
# rule that keeps ModemManager away. A stand-in of the user's own is named
# with its pid; one running as root, as ModemManager does, the user cannot
# see holding the port, but can see running.
case_modemmanager_busy() {
  local port status who
  plug 1 || fail "gadget 1 did not come up"
  port="$(host_tty 1)"
  cp /usr/bin/perl /tmp/ModemManager
  cp "$fw_small" /tmp/mm.hex && chmod 644 /tmp/mm.hex
  for who in user root; do
    local -a run=()
    [ "$who" = user ] && run=("${as_user[@]}")
    "${run[@]}" /tmp/ModemManager -e 'open(my $f, "+<", $ARGV[0]) or die "$!"; ioctl($f, 0x540C, 0) or die "TIOCEXCL: $!";
      print "held\n"; STDOUT->flush(); sleep 60' "$port" >"$CASE_DIR/mm.$who.out" 2>&1 &
    local mm=$!
    wait_for 10 grep -q held "$CASE_DIR/mm.$who.out" || fail "the stand-in could not hold $port: $(cat "$CASE_DIR/mm.$who.out")"
    "${as_user[@]}" "$kytflash" upgrade /tmp/mm.hex --port "$port" --timeout 5 \
      >"$CASE_DIR/flash.$who.out" 2>"$CASE_DIR/flash.$who.err"
    status=$?
    kill "$mm"
    wait "$mm" 2>/dev/null
    show "$CASE_DIR/flash.$who.err"
    [ "$status" = 3 ] || fail "stand-in as $who: status $status, expected 3"
    if [ "$who" = user ]; then
      grep -q "held by ModemManager (pid $mm)" "$CASE_DIR/flash.$who.err" || fail "the message does not name ModemManager and its pid"
    else
      grep -q "held by another program, perhaps ModemManager" "$CASE_DIR/flash.$who.err" ||
        fail "the message does not say that ModemManager may hold the port"
    fi
    grep -q "ID_MM_DEVICE_IGNORE (70-kyt-upgrader.rules)" "$CASE_DIR/flash.$who.err" ||
      fail "stand-in as $who: the message does not point to the udev rule"
  done
  note "held by a process named ModemManager: status 3; named with its pid when the user's own, \"perhaps ModemManager\" when root's; the udev rule's advice"
}

# The package's udev rule, filled in as its own text tells a user (ids from
# the device, the rules enabled, a group of the station's own), takes effect
# on the real node, and a user in that group can flash.
case_udev_rule() {
  local template="$KYT_ROOT/packaging/udev/70-kyt-upgrader.rules" rule=/etc/udev/rules.d/70-kyt-upgrader.rules
  local vid pid port info status bin
  [ -f "$template" ] || fail "no template $template"
  grep -q '^#SUBSYSTEM=="tty".*GROUP=' "$template" || fail "the template has no group line"
  # The station's own group, as the template suggests (groupadd kyt).
  cp /etc/group /tmp/group && echo "kyt:x:4242:" >>/tmp/group && mount --bind /tmp/group /etc/group ||
    fail "cannot add the group"
  vid="$(gadget_vid 1)" pid="$(gadget_pid 1)"
  sed -e 's/^#SUBSYSTEM=="tty"/SUBSYSTEM=="tty"/' -e "s/VVVV/${vid#0x}/g" -e "s/PPPP/${pid#0x}/g" \
    -e '/^SUBSYSTEM==/s/GROUP="[^"]*"/GROUP="kyt"/' "$template" >"$rule"
  grep -v '^#' "$rule" | grep .
  udevadm control --reload || fail "udevadm control --reload failed"
  plug 1 || fail "gadget 1 did not come up"
  port="$(host_tty 1)"
  info="$(udevadm info "$port")"
  echo "$info"
  ls -l "$port"
  grep -q '^E: ID_MM_DEVICE_IGNORE=1$' <<<"$info" || fail "udevadm info: no ID_MM_DEVICE_IGNORE=1 on $port"
  grep -q '^G: uaccess$\|^E: TAGS=.*:uaccess:' <<<"$info" || fail "udevadm info: no uaccess tag on $port"
  [ "$(stat -c %G "$port")" = kyt ] || fail "$port belongs to group $(stat -c %G "$port"), not kyt"
  bin="$(image_of "$fw_small")"
  cp "$fw_small" /tmp/rule.hex && chmod 644 /tmp/rule.hex
  start_devsim 1 --chunk 1024 --expect "$bin"
  setpriv --reuid=nobody --regid=nogroup --groups=4242 "$kytflash" upgrade /tmp/rule.hex --port "$port" \
    >"$CASE_DIR/flash.out" 2>"$CASE_DIR/flash.err"
  status=$?
  show "$CASE_DIR/flash.err"
  wait_pid "$devsim_pid" 10 || fail "kyt-devsim still runs"
  [ "$status" = 0 ] || fail "user nobody in group kyt: status $status"
  [ "$ended_status" = 0 ] || fail "the device did not receive the image whole"
  rm -f "$rule"
  udevadm control --reload
  note "the rule gives $port ID_MM_DEVICE_IGNORE=1, the uaccess tag and group kyt; a user in kyt flashed it"
}

# The window (offscreen), with the system's port list and udev's events.
case_window() {
  KYT_USB_HELPER="bash $here/cases.sh --helper" KYT_USB_FIRMWARE="$fw_mid" QT_QPA_PLATFORM=offscreen \
    KYT_SCREENSHOT_DIR="$RESULTS" "$window" 2>&1 | tee "$CASE_DIR/window.out"
  [ "${PIPESTATUS[0]}" = 0 ] || fail "the window check failed"
  note "port listed and logged on plug-in, gone on unplug; upgrade ended in 升级成功; unplug mid-transfer: $(sed -n 's/.* log: //p' "$CASE_DIR/window.out" | head -n 1), connected again"
}

# The window as the ordinary user in dialout. Its helper's plug and unplug
# need root: the user's check asks for them through two FIFOs (--ask) and
# this case, as root, runs them (serve_helper).
case_user_window() {
  local ask="$CASE_DIR/ask" server status
  check_test_user
  rm -f "$ask.request" "$ask.answer"
  mkfifo -m 600 "$ask.request" "$ask.answer" && chown "$test_user" "$ask.request" "$ask.answer" ||
    fail "cannot make the helper's FIFOs"
  serve_helper "$ask" >"$CASE_DIR/helper.log" 2>&1 &
  server=$!
  "${as_user[@]}" env KYT_USB_HELPER="bash $here/cases.sh --ask $ask" KYT_USB_FIRMWARE="$fw_mid" \
    QT_QPA_PLATFORM=offscreen "$window" 2>&1 | tee "$CASE_DIR/window.out"
  status=${PIPESTATUS[0]}
  kill "$server" 2>/dev/null
  show "$CASE_DIR/helper.log"
  [ "$status" = 0 ] || fail "the window check as $test_user failed"
  note "as $test_user: port listed and logged on plug-in, gone on unplug; upgrade ended in 升级成功; unplug mid-transfer: $(sed -n 's/.* log: //p' "$CASE_DIR/window.out" | head -n 1), connected again"
}
# Runs the helper for each request that comes through the FIFOs $1.request
# and answers its status through $1.answer.
serve_helper() {
  local request status
  while IFS= read -r request <"$1.request"; do
    echo "helper: $request"
    # shellcheck disable=SC2086 # the request's words are the helper's arguments
    (helper $request)
    status=$?
    echo "helper: $request: status $status"
    echo "$status" >"$1.answer"
  done
}
# The user's side: asks for "plug CHUNK" or "unplug" through the FIFOs $1.*;
# the helper's status.
ask() {
  local status
  echo "${*:2}" >"$1.request" || return 1
  read -r status <"$1.answer" || return 1
  return "$status"
}

# The window check's helper: "plug CHUNK" plugs gadget 1 in with kyt-devsim
# on its side; "unplug" unplugs it.
helper() {
  CASE_DIR=/tmp/case.window
  mkdir -p "$CASE_DIR"
  case $1 in
    plug)
      start_devsim 1 --chunk "$2" --idle-timeout 0
      echo "$devsim_pid" >"$CASE_DIR/devsim.pid"
      plug 1
      ;;
    unplug)
      unplug 1
      kill "$(cat "$CASE_DIR/devsim.pid")" 2>/dev/null
      true
      ;;
  esac
}

# ----- the run ------------------------------------------------------------------------

if [ "${1:-}" = --helper ]; then
  shift
  helper "$@"
  exit $?
fi
if [ "${1:-}" = --ask ]; then
  shift
  ask "$@"
  exit $?
fi
if [ "${1:-}" = --one ]; then
  CASE_DIR="/tmp/case.$2"
  CASE_DETAIL="$RESULTS/$2.detail"
  mkdir -p "$CASE_DIR"
  cd "$CASE_DIR" || exit 1
  "case_$2"
  exit $?
fi

[ "${1:-}" = --init ] || { echo "usage: cases.sh --init | --one NAME | --helper ..."; exit 1; }
# However the cases end, the machine is powered off.
trap 'sync; /bin/busybox poweroff -f' EXIT
exec 2>&1
boot_seconds="$(cut -d' ' -f1 /proc/uptime)"
: >"$RESULTS/cases"
record() { echo "$*" >>"$RESULTS/cases"; }

# udev, as a system starts it, so that libudev's enumeration and monitor see
# the devices with their USB identity.
/lib/systemd/systemd-udevd --daemon
udevadm trigger --type=subsystems --action=add
udevadm trigger --type=devices --action=add
udevadm settle --timeout=60 || echo "udevadm settle: not settled after 60 s"
# The udev rules that the udev rule case fills in, writable (as a user's
# /etc/udev/rules.d is).
mount -t tmpfs -o mode=755 tmpfs /etc/udev/rules.d
# What udev or systemd would make in /dev.
ln -sf /proc/self/fd /dev/fd
ln -sf /proc/self/fd/0 /dev/stdin
ln -sf /proc/self/fd/1 /dev/stdout
ln -sf /proc/self/fd/2 /dev/stderr
for n in 1 2 3 4; do gadget_make "$n" || echo "cannot make gadget $n"; done
make_test_user || echo "cannot make the user $test_user"
echo "kyt: booted in $boot_seconds s; udev started in $(awk -v b="$boot_seconds" '{ printf "%.1f", $1 - b }' /proc/uptime) s"

if [ -n "$KYT_USB_BENCH" ]; then
  timeout -k 3 "${KYT_USB_BENCH_LIMIT:-500}" bash "$here/bench.sh" >"$RESULTS/bench" 2>&1
  echo "bench ended with status $?" >>"$RESULTS/bench"
  touch "$RESULTS/done"
  exit 0
fi

all_cases=(ports_and_upgrade user_ports_and_upgrade unplug_mid_transfer busy_port permission_denied
  all_three_one_unplugged identity_and_match wait_retry_station_match watch_record deaf_device modemmanager_busy udev_rule window user_window)
limit=120
for name in "${all_cases[@]}"; do
  if [ -n "$KYT_USB_ONLY" ] && [[ " $KYT_USB_ONLY " != *" $name "* ]]; then continue; fi
  rm -f "$RESULTS/$name.detail"
  start=$(now)
  # timeout runs the case in a process group of its own: whatever the case
  # left running is ended with it.
  timeout -k 3 "$limit" bash "$0" --one "$name" >"$RESULTS/$name.log" 2>&1 &
  group=$!
  wait "$group"
  status=$?
  kill -KILL -- "-$group" 2>/dev/null
  took="$(since "$start")"
  unplug_all
  detail="$(cat "$RESULTS/$name.detail" 2>/dev/null)"
  if [ "$status" = 0 ]; then
    record "PASS $name ($took s) $detail"
  elif [ "$status" = 124 ] || [ "$status" = 137 ]; then
    record "FAIL $name did not end within $limit s $detail"
  else
    record "FAIL $name ($took s) ${detail:-status $status}"
  fi
  echo "kyt: $(tail -n 1 "$RESULTS/cases")"
done
touch "$RESULTS/done"

# Helpers of the cases that run in the virtual machine (sourced by cases.sh):
# USB gadgets made through configfs, each on its own dummy UDC, plugged in and
# unplugged one at a time; bounded waits; the programs under test.

kytflash="$KYT_BUILD/src/cli/kytflash"
devsim="$KYT_BUILD/src/devsim/kyt-devsim"
window="$KYT_BUILD/tests/usb/usb_window_check"
fw_small="$KYT_BUILD/usb/fw/kyt-app-16k.hex"           # 16 KiB image (made by test-usb.sh)
fw_mid="$KYT_BUILD/kyt-firmware/kyt-app-V1.0.0.hex"     # 96 KiB image
fw_large="$KYT_BUILD/kyt-firmware/kyt-app-V1.2.3.hex"   # 256 KiB image
gadgets=/sys/kernel/config/usb_gadget

# Each device: its gadget's USB ids and strings. Gadgets 1-3 are KYT
# devices; gadget 4 is another maker's (a board or modem of its own ids) that
# must never be sent a byte unless asked for.
other_gadget=4
gadget_vid() { if [ "$1" = "$other_gadget" ]; then printf '0x16c0'; else printf '0x1209'; fi; }
gadget_pid() { if [ "$1" = "$other_gadget" ]; then printf '0x05e1'; else printf '0x%04x' $((0x4b00 + $1)); fi; }
gadget_serial() { if [ "$1" = "$other_gadget" ]; then printf 'OTHER-%04d' "$1"; else printf 'KYT-USB-%04d' "$1"; fi; }
gadget_manufacturer() { if [ "$1" = "$other_gadget" ]; then printf 'Other Works'; else printf 'KYT'; fi; }
gadget_product() { if [ "$1" = "$other_gadget" ]; then printf 'Other board %s' "$1"; else printf 'KYT device %s' "$1"; fi; }

# The ordinary user of the cases: an account in group dialout, as most users
# of the program are (made by cases.sh when the host has none).
test_user=kyttest
# Runs a command as that user, with the groups /etc/group gives it.
as_user=(setpriv --reuid="$test_user" --regid="$test_user" --init-groups)

# Stops the case: FAIL with the reason given.
fail() {
  echo "FAIL: $*"
  echo "$*" >"$CASE_DETAIL"
  exit 1
}
# Says what the case measured; the last one said is the case's detail line.
note() {
  echo "note: $*"
  echo "$*" >"$CASE_DETAIL"
}

# Seconds since the epoch, with fractions.
now() { echo "${EPOCHREALTIME/,/.}"; }
since() { awk -v a="$1" -v b="$(now)" 'BEGIN { printf "%.2f\n", b - a }'; }
# True when the number $1 <= $2.
at_most() { awk -v a="$1" -v b="$2" 'BEGIN { exit !(a <= b) }'; }

# Waits up to $1 seconds for the command to succeed, trying every 0.05 s.
wait_for() {
  local limit="$1" start
  shift
  start=$(now)
  until "$@"; do
    at_most "$(since "$start")" "$limit" || return 1
    sleep 0.05
  done
}

# Makes gadget N (1-4): a USB device with one ACM serial function, its own
# ids and strings, not yet plugged in.
gadget_make() {
  local n="$1" g="$gadgets/kyt$1"
  mkdir -p "$g" || return 1
  gadget_vid "$n" >"$g/idVendor"
  gadget_pid "$n" >"$g/idProduct"
  echo 0x0200 >"$g/bcdUSB"
  mkdir -p "$g/strings/0x409" "$g/configs/c.1/strings/0x409" "$g/functions/acm.kyt$n"
  gadget_manufacturer "$n" >"$g/strings/0x409/manufacturer"
  gadget_product "$n" >"$g/strings/0x409/product"
  gadget_serial "$n" >"$g/strings/0x409/serialnumber"
  echo "ACM" >"$g/configs/c.1/strings/0x409/configuration"
  ln -s "$g/functions/acm.kyt$n" "$g/configs/c.1/"
}
# The device side of gadget N: /dev/ttyGS<port>.
gadget_tty() { echo "/dev/ttyGS$(cat "$gadgets/kyt$1/functions/acm.kyt$1/port_num")"; }
# The host side of gadget N, when it is plugged in: /dev/ttyACM<n>, found by
# its USB serial string.
host_tty() {
  local t want
  want="$(gadget_serial "$1")"
  for t in /sys/class/tty/ttyACM*; do
    [ -e "$t/device" ] || continue
    if [ "$(cat "$t/device/../serial" 2>/dev/null)" = "$want" ]; then
      echo "/dev/${t##*/}"
      return 0
    fi
  done
  return 1
}
host_node_there() { local p; p="$(host_tty "$1")" && [ -c "$p" ]; }
host_node_gone() { ! host_tty "$1" >/dev/null; }

# Plugs gadget N in (binds it to dummy_udc.N-1) and waits until its ttyACM
# node is there and udev has handled it.
plug() {
  echo "dummy_udc.$(($1 - 1))" >"$gadgets/kyt$1/UDC" || return 1
  wait_for 20 host_node_there "$1" || { echo "gadget $1: no ttyACM node after 20 s"; return 1; }
  udevadm settle --timeout=20
}
# Unplugs gadget N (unbinds it): a real unplug for the host. Waits until the
# node is gone.
unplug() {
  echo "" >"$gadgets/kyt$1/UDC" 2>/dev/null
  wait_for 20 host_node_gone "$1" || { echo "gadget $1: ttyACM node still there after 20 s"; return 1; }
}
unplug_all() {
  local g
  for g in "$gadgets"/kyt*; do
    if [ -n "$(cat "$g/UDC" 2>/dev/null)" ]; then echo "" >"$g/UDC" 2>/dev/null; fi
  done
  udevadm settle --timeout=20
}

# Starts kyt-devsim on gadget N's device side, in the background, with the
# options given, and waits until it has the port open (it prints the port's
# path then) and a second more: as a device's firmware, it listens before the
# host speaks. (Bytes that the host sends within a moment of the gadget's
# side being opened while it is plugged in can be lost on the way: seen for
# half of the connects sent at once, for none after 1 s, none when the side
# was opened before the plug-in. A real device has no such side to open.)
# Its pid in $devsim_pid, its output in $CASE_DIR/devsim<N>.*.
start_devsim() {
  local n="$1"
  shift
  "$devsim" --tty "$(gadget_tty "$n")" "$@" >"$CASE_DIR/devsim$n.out" 2>"$CASE_DIR/devsim$n.err" &
  devsim_pid=$!
  eval "devsim_pid_$n=$devsim_pid"
  wait_for 20 test -s "$CASE_DIR/devsim$n.out" || { show "$CASE_DIR/devsim$n.err"; fail "kyt-devsim $n did not start"; }
  sleep 1
}
# Reads gadget N's device side raw into $CASE_DIR/read<N>.bytes, in the
# background, as a device that takes every byte the host sends: whatever
# reaches it is there. Its pid in $reader_pid.
start_reader() {
  local tty
  tty="$(gadget_tty "$1")"
  stty -F "$tty" raw -echo || return 1
  cat "$tty" >"$CASE_DIR/read$1.bytes" &
  reader_pid=$!
  sleep 1
}
# Waits up to $2 seconds for process $1 to end; its status in $ended_status.
wait_pid() {
  local pid="$1" limit="$2"
  wait_for "$limit" eval "! kill -0 $pid 2>/dev/null" || return 1
  wait "$pid"
  ended_status=$?
  return 0
}
# Runs kytflash in the background; its pid in $flash_pid, output in
# $CASE_DIR/flash.<tag>.{out,err}.
start_flash() {
  local tag="$1"
  shift
  "$kytflash" "$@" >"$CASE_DIR/flash.$tag.out" 2>"$CASE_DIR/flash.$tag.err" &
  flash_pid=$!
}
show() { echo "--- $1"; cat "$1" 2>/dev/null; }

# The image kytflash sends for FILE.hex, for kyt-devsim --expect.
image_of() {
  local bin="/tmp/$(basename "$1" .hex).bin"
  [ -f "$bin" ] || "$kytflash" convert "$1" "$bin" >/dev/null || return 1
  echo "$bin"
}
# Copies standard input to standard output, each line after the time it came.
stamp() {
  local line
  while IFS= read -r line; do printf '%s %s\n' "$(now)" "$line"; done
}

#!/usr/bin/env bash
# The Win32 COM port and the COM stream under wine against the emulated
# device, and against a second one whose process is stopped (COM8): a line
# that takes nothing.
#   serial_port_test.sh TEST.exe LINUX_BUILD
set -euo pipefail
test_exe="$1" linux="$2"
here="$(cd "$(dirname "$0")" && pwd)"
. "$here/device_support.sh"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
mkdir "$work/stuck"
# A second device, stopped once it runs: a line that takes nothing.
start_named_device USBSER001 "$linux" COM8 "$work/stuck" --idle-timeout 60
stuck_pid=$device_pid
kill -STOP "$stuck_pid"
start_device "$linux" COM7 "$work" --idle-timeout 60
export KYT_DEVICE_COM=COM7 KYT_STUCK_COM=COM8
status=0
wine "$test_exe" || status=$?
stop_device || true
unregister_device USBSER001
kill -CONT "$stuck_pid" 2>/dev/null || true
kill "$stuck_pid" 2>/dev/null || true
wait "$stuck_pid" 2>/dev/null || true
exit "$status"

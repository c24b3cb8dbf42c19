#!/usr/bin/env bash
# The Win32 COM port under wine against the emulated device.
#   serial_port_test.sh TEST.exe LINUX_BUILD
set -euo pipefail
test_exe="$1" linux="$2"
here="$(cd "$(dirname "$0")" && pwd)"
. "$here/device_support.sh"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
start_device "$linux" COM7 "$work" --idle-timeout 60
export KYT_DEVICE_COM=COM7
status=0
wine "$test_exe" || status=$?
stop_device || true
exit "$status"

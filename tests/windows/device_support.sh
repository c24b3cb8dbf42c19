# Sourced by the Windows-edition tests: an emulated KYT device (the Linux
# kyt-devsim) as a COM port of the wine prefix, found through the prefix's
# serial map as a USB serial device would be.
#
#   start_device LINUX_BUILD COM WORK [kyt-devsim options...]
#     starts kyt-devsim in WORK, maps COM<n> of the prefix to its terminal and
#     registers it as \Device\USBSER000 = COM<n>; sets $device_pid.
#   start_named_device NAME LINUX_BUILD COM WORK [kyt-devsim options...]
#     the same, registered as \Device\NAME (USBSER001 for a second device).
#   unregister_device NAME: takes \Device\NAME out of the serial map, as
#     unplugging takes the port away.
#   stop_device: ends it and returns its exit status.
#   register_usb INSTANCE COM MFG DESC LOCATION [PARENT_INSTANCE PREFIX]
#     enters the USB device instance INSTANCE (VID_xxxx&PID_xxxx[&MI_xx]\<id>)
#     under HKLM\SYSTEM\CurrentControlSet\Enum\USB with COM as its port, as a
#     driver's install does; for an interface of a composite device, its
#     parent instance too, whose ParentIdPrefix PREFIX begins the interface's.
#   unregister_usb IDS: takes Enum\USB\IDS (VID_xxxx&PID_xxxx[&MI_xx]) away.

start_device() {
  start_named_device USBSER000 "$@"
}

start_named_device() {
  local name="$1" linux="$2" com="$3" work="$4"
  shift 4
  rm -f "$work/device"
  "$linux/src/devsim/kyt-devsim" --link "$work/device" "$@" >"$work/devsim.out" 2>"$work/devsim.err" &
  device_pid=$!
  for _ in $(seq 100); do [ -L "$work/device" ] && break; sleep 0.1; done
  [ -L "$work/device" ] || { echo "kyt-devsim did not start"; cat "$work/devsim.err"; return 1; }
  local lower
  lower="$(echo "$com" | tr 'A-Z' 'a-z')"
  ln -sfn "$(readlink "$work/device")" "$WINEPREFIX/dosdevices/$lower"
  # A failed registration once ended a test without a word: try again a few
  # times, and say why when it keeps failing.
  local try
  for try in 1 2 3 4 5; do
    wine reg add 'HKLM\HARDWARE\DEVICEMAP\SERIALCOMM' /v "\\Device\\$name" /t REG_SZ /d "$com" /f \
      >"$work/reg.out" 2>&1 && return 0
    sleep 0.5
  done
  echo "cannot register $com as \\Device\\$name in the serial map:"
  cat "$work/reg.out"
  return 1
}

unregister_device() {
  wine reg delete 'HKLM\HARDWARE\DEVICEMAP\SERIALCOMM' /v "\\Device\\$1" /f >/dev/null 2>&1 || true
}

stop_device() {
  local status=0
  kill "$device_pid" 2>/dev/null || true
  wait "$device_pid" || status=$?
  return "$status"
}

usb_enum='HKLM\SYSTEM\CurrentControlSet\Enum\USB'

register_usb() {
  local key="$usb_enum\\$1"
  wine reg add "$key" /v Mfg /t REG_SZ /d "@oem3.inf,%mfg%;$3" /f >/dev/null 2>&1 &&
    wine reg add "$key" /v DeviceDesc /t REG_SZ /d "@oem3.inf,%desc%;$4" /f >/dev/null 2>&1 &&
    wine reg add "$key" /v LocationInformation /t REG_SZ /d "$5" /f >/dev/null 2>&1 &&
    wine reg add "$key\\Device Parameters" /v PortName /t REG_SZ /d "$2" /f >/dev/null 2>&1 || {
    echo "cannot register the USB instance $1"
    return 1
  }
  [ $# -ge 7 ] || return 0
  wine reg add "$usb_enum\\$6" /v ParentIdPrefix /t REG_SZ /d "$7" /f >/dev/null 2>&1 ||
    { echo "cannot register the USB instance $6"; return 1; }
}

unregister_usb() {
  wine reg delete "$usb_enum\\$1" /f >/dev/null 2>&1 || true
}

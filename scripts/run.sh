#!/usr/bin/env bash
# The run command: installs what is missing, builds, and upgrades the sample
# firmware on a KYT device. With no device attached it uses the emulated one
# (kyt-devsim): in the window when a display is there, else with kytflash.
# Pass --device to use a real device instead (kytflash finds its port).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${KYT_BUILD_DIR:-$root/build}"
"$root/scripts/install-deps.sh"
"$root/scripts/build.sh"

# The programs look for ./kyt-firmware; the build made a sample one there.
cd "$build"
firmware="kyt-firmware/kyt-app-V1.2.3.hex"
if [ "${1:-}" = "--device" ]; then
  exec "$build/src/cli/kytflash" upgrade "$firmware"
fi
if [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
  echo "Starting the window with the emulated device: press 连接 (Connect), then 开始升级 (Start upgrade)."
  exec "$build/src/app/kyt-duvazevude" --demo
fi
exec "$build/src/cli/kytflash" --demo upgrade "$firmware"

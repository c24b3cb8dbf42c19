#!/usr/bin/env bash
# The run command: installs what is missing, builds, and upgrades the sample
# firmware on a KYT device: the one plugged in when kytflash finds its port,
# else the emulated one (kyt-devsim); in the window when a display is there,
# else with kytflash. --device or --demo chooses.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${KYT_BUILD_DIR:-$root/build}"
"$root/scripts/install-deps.sh"
"$root/scripts/build.sh"

# The programs look for ./kyt-firmware; the build made a sample one there.
cd "$build"
firmware="kyt-firmware/kyt-app-V1.2.3.hex"
# A real device when one is plugged in (or --device), else the emulated one
# (or --demo).
target="${1:-}"
if [ -z "$target" ]; then
  if "$build/src/cli/kytflash" ports >/dev/null 2>&1; then target=--device; else target=--demo; fi
fi
demo=()
if [ "$target" = "--demo" ]; then demo=(--demo); fi
if [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
  if [ "$target" = "--demo" ]; then
    echo "Starting the window with the emulated device: press 连接 (Connect), then 开始升级 (Start upgrade)."
  else
    echo "Starting the window with the device that is plugged in: press 连接 (Connect), then 开始升级 (Start upgrade)."
  fi
  exec "$build/src/app/kyt-duvazevude" "${demo[@]}"
fi
exec "$build/src/cli/kytflash" "${demo[@]}" upgrade "$firmware"

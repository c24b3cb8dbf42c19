#!/usr/bin/env bash
# The real USB serial stack: boots Debian's own kernel in a virtual machine
# (QEMU), where a software USB controller (dummy_hcd) carries USB gadgets with
# an ACM serial function, so that the kernel's cdc_acm driver makes real
# /dev/ttyACM<n> ports and udev announces them. The build's programs run
# there against them: the port list, hot-plug, a busy port, permissions, the
# udev rule, a real unplug mid-transfer, a station, the window (offscreen).
#
#   scripts/test-usb.sh            (after scripts/build.sh; installs what it needs)
#
# The kernel package is fetched with apt-get download once and kept in
# build/usb-kernel/. Without it (no network to the Debian mirror), the stage
# says so in one line and is skipped. The last line is the count:
# "test-usb.sh: N passed, N failed"; the status is non-zero when a case
# failed or the machine did not finish.
#
# Environment: KYT_BUILD_DIR (default build), KYT_USB_ONLY="case ..." runs
# only the cases named, KYT_USB_TIMEOUT (seconds the machine may run, 285),
# KYT_USB_BENCH=1 runs the benchmark instead of the cases (bench/run_all.sh).
set -uo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="$(realpath -m "${KYT_BUILD_DIR:-$root/build}")"
me="test-usb.sh"

"$root/scripts/install-deps.sh" || exit 1
if [ ! -x "$build/src/cli/kytflash" ] || [ ! -x "$build/src/devsim/kyt-devsim" ]; then
  echo "$me: no build in $build; run scripts/build.sh first" >&2
  exit 1
fi

sudo=""
if [ "$(id -u)" -ne 0 ]; then sudo="sudo"; fi

# ----- the kernel: Debian's package, fetched once --------------------------------
cache="${KYT_USB_CACHE:-$build/usb-kernel}"
mkdir -p "$cache"
deb="$(ls "$cache"/linux-image-*-amd64_*.deb 2>/dev/null | sort -V | tail -n 1)"
if [ -z "$deb" ]; then
  kernel_package() {
    apt-cache depends linux-image-amd64 2>/dev/null |
      sed -n 's/^ *Depends: \(linux-image-[0-9][^ ]*-amd64\)$/\1/p' | head -n 1
  }
  name="$(kernel_package)"
  if [ -z "$name" ]; then
    $sudo timeout 300 apt-get update -qq >/dev/null 2>&1
    name="$(kernel_package)"
  fi
  why="apt knows no linux-image-amd64"
  if [ -n "$name" ]; then
    why="apt-get download $name failed"
    (cd "$cache" && timeout 300 apt-get download -q "$name" >"$cache/download.log" 2>&1) &&
      deb="$(ls "$cache"/linux-image-*-amd64_*.deb 2>/dev/null | sort -V | tail -n 1)"
    if [ -z "$deb" ] && grep -q . "$cache/download.log"; then
      why="$why: $(grep -m 1 -E '^(E|Err):' "$cache/download.log" || tail -n 1 "$cache/download.log")"
    fi
  fi
  if [ -z "$deb" ]; then
    echo "$me: skipped: the kernel package cannot be fetched ($why)"
    exit 0
  fi
fi

version="$(basename "$deb" | sed 's/^linux-image-\([^_]*\)_.*/\1/')"
# The modules the machine loads; the kernel and these, with every module
# they depend on, are what is kept of the package (in load order).
modules="virtio_pci 9pnet_virtio 9p configfs dummy_hcd libcomposite usb_f_acm cdc_acm"
tree="$cache/$version"
if [ "$(cat "$tree/.complete" 2>/dev/null)" != "$modules" ]; then
  rm -rf "$tree"
  mkdir -p "$tree/x" "$tree/modules"
  dpkg-deb --fsys-tarfile "$deb" | tar -x -C "$tree/x" --wildcards './boot/vmlinuz-*' './lib/modules/*' ||
    { echo "$me: cannot unpack $deb" >&2; exit 1; }
  moddir="$tree/x/lib/modules/$version"
  # The module's file, found by its name ('-' and '_' alike).
  module_file() { find "$moddir/kernel" -name "$1.ko" -o -name "${1//_/-}.ko" -o -name "${1//-/_}.ko" | head -n 1; }
  # Each module after the modules it depends on (from its .modinfo: the
  # package has no modules.dep, which depmod makes when it is installed).
  declare -A placed=()
  order=()
  place() {
    local name="${1//-/_}" file dep
    [ -n "${placed[$name]:-}" ] && return 0
    placed[$name]=1
    file="$(module_file "$1")"
    [ -n "$file" ] || { echo "$me: no module $1 in $deb" >&2; return 1; }
    for dep in $(tr '\0' '\n' <"$file" | sed -n 's/^depends=//p' | tr ',' ' '); do
      place "$dep" || return 1
    done
    cp "$file" "$tree/modules/$name.ko"
    order+=("$name")
  }
  for m in $modules; do
    place "$m" || exit 1
  done
  printf '%s\n' "${order[@]}" >"$tree/modules/order"
  mv "$tree/x/boot/vmlinuz-$version" "$tree/vmlinuz"
  rm -rf "$tree/x"
  echo "$modules" >"$tree/.complete"
fi
kernel="$tree/vmlinuz"

# ----- the initramfs: busybox, the modules, our init -------------------------------
work="$build/usb"
rm -rf "$work/initramfs" "$work/results"
mkdir -p "$work/initramfs"/{bin,proc,sys,dev,newroot} "$work/results"
chmod 777 "$work/results"
busybox=/bin/busybox
if ! readelf -l "$busybox" 2>/dev/null | grep -q 'Elf file type' ||
  readelf -l "$busybox" | grep -q 'program interpreter'; then
  echo "$me: $busybox is not the static busybox (busybox-static)" >&2
  exit 1
fi
cp "$busybox" "$work/initramfs/bin/busybox"
cp -r "$tree/modules" "$work/initramfs/modules"

# Writes the firmware file $1 cut after $3 bytes of image (past the 128 KiB
# boot area) to $2: a smaller file of the same image.
cut_hex() {
  awk -v keep=$((131072 + $3)) '
    function hex(s, i, v) {
      v = 0
      for (i = 1; i <= length(s); i++) v = v * 16 + index("0123456789ABCDEF", toupper(substr(s, i, 1))) - 1
      return v
    }
    { type = substr($0, 8, 2) }
    type == "00" { if (bytes >= keep) next; bytes += hex(substr($0, 2, 2)) }
    type == "04" && bytes >= keep { next }
    { print }' "$1" >"$2"
}
# A small firmware file for the upgrades at 64-byte requests: the sample's
# first 16 KiB after the boot area (its version block included).
mkdir -p "$work/fw"
if [ -f "$build/kyt-firmware/kyt-app-V1.0.0.hex" ]; then
  cut_hex "$build/kyt-firmware/kyt-app-V1.0.0.hex" "$work/fw/kyt-app-16k.hex" 16384
fi
# The benchmark's firmware files, where the machine sees them (its /tmp is
# its own): the one given for the large requests, its first 32 KiB for the
# 64-byte ones.
bench_hex=""
bench_small=""
if [ -n "${KYT_USB_BENCH:-}" ]; then
  if [ ! -f "${KYT_USB_BENCH_HEX:-}" ] || [ ! -x "$build/bench/pty_host" ]; then
    echo "$me: KYT_USB_BENCH needs KYT_USB_BENCH_HEX (a firmware file) and a build with bench/pty_host" >&2
    exit 1
  fi
  mkdir -p "$work/bench"
  bench_hex="$work/bench/fw.hex"
  bench_small="$work/bench/fw-32k.hex"
  cp "$KYT_USB_BENCH_HEX" "$bench_hex"
  cut_hex "$bench_hex" "$bench_small" 32768
fi
# What the machine runs, and where it writes.
cat >"$work/initramfs/config" <<EOF
KYT_ROOT='$root'
KYT_BUILD='$build'
KYT_USB_ONLY='${KYT_USB_ONLY:-}'
KYT_USB_BENCH='${KYT_USB_BENCH:-}'
KYT_BENCH_RUNS='${KYT_BENCH_RUNS:-}'
KYT_USB_BENCH_HEX='$bench_hex'
KYT_USB_BENCH_SMALL='$bench_small'
EOF
cp "$root/tests/usb/init" "$work/initramfs/init"
chmod 755 "$work/initramfs/init"
(cd "$work/initramfs" && find . | "$busybox" cpio -o -H newc 2>/dev/null | gzip -1) >"$work/initramfs.gz"

# ----- the machine ---------------------------------------------------------------
accel="tcg,thread=multi"
if [ -w /dev/kvm ] && [ "${KYT_USB_KVM:-probe}" != no ]; then
  # A KVM boot has been seen to hang: use it only when a probe boot works.
  echo "$me: probing KVM" >&2
  if timeout 20 qemu-system-x86_64 -accel kvm -m 256 -nographic -no-reboot -kernel "$kernel" \
    -initrd "$work/initramfs.gz" -append "console=ttyS0 panic=-1 quiet no_timer_check kyt.probe=1" 2>/dev/null |
    grep -q 'kyt: probe ok'; then
    accel=kvm
  fi
fi

limit="${KYT_USB_TIMEOUT:-285}"
console="$work/console.log"
start=$(date +%s)
echo "$me: booting Debian's kernel $version ($accel) with the build's programs"
timeout -k 5 "$limit" qemu-system-x86_64 -accel "$accel" -smp 2 -m 2048 -nographic -no-reboot -net none \
  -kernel "$kernel" -initrd "$work/initramfs.gz" \
  -append "console=ttyS0 panic=-1 quiet loglevel=4 no_timer_check" \
  -fsdev local,id=hostroot,path=/,security_model=none,readonly=on,multidevs=remap \
  -device virtio-9p-pci,fsdev=hostroot,mount_tag=hostroot \
  -fsdev local,id=results,path="$work/results",security_model=none \
  -device virtio-9p-pci,fsdev=results,mount_tag=results \
  </dev/null >"$console" 2>&1
qemu_status=$?
seconds=$(($(date +%s) - start))

# ----- the results -----------------------------------------------------------------
passed=0
failed=0
if [ -f "$work/results/cases" ]; then
  while IFS=' ' read -r verdict name detail; do
    case $verdict in
      PASS) passed=$((passed + 1)); printf '  ok    %s  %s\n' "$name" "$detail" ;;
      FAIL)
        failed=$((failed + 1))
        printf '  FAIL  %s  %s\n' "$name" "$detail"
        if [ -f "$work/results/$name.log" ]; then sed 's/^/        /' "$work/results/$name.log" | tail -n 40; fi
        ;;
    esac
  done <"$work/results/cases"
fi
if [ -f "$work/results/bench" ]; then cat "$work/results/bench"; fi
if [ ! -f "$work/results/done" ]; then
  failed=$((failed + 1))
  if [ "$qemu_status" = 124 ] || [ "$qemu_status" = 137 ]; then
    echo "  FAIL  machine  did not finish within $limit s (killed); its console:"
  else
    echo "  FAIL  machine  ended (status $qemu_status) before the cases were done; its console:"
  fi
  tail -n 40 "$console" | sed 's/^/        /'
fi
echo "$me: the machine ran ${seconds} s; console in $console, case logs in $work/results"
echo "$me: $passed passed, $failed failed"
[ "$failed" -eq 0 ]

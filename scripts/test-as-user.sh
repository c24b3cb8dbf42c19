#!/usr/bin/env bash
# The tests once more as an ordinary user: the test command runs as root,
# and root opens ports, devices and files that a user cannot. Above all
# those a user meets (kytflash's and kyt-devsim's end to end, the window's);
# the others take seconds and run too.
#
#   scripts/test-as-user.sh        (as root, after scripts/build.sh and the tests)
#
# The user is $KYT_TEST_USER (default kyttest, made once: a system user in
# group dialout, as a user who may use serial ports is on Debian). The
# same build's tests run by the same absolute paths, whatever folder the
# clone is in: in a mount namespace of its own, each folder on the way to
# the source tree that the user cannot enter is covered by an open one that
# holds only the tree, and the build tree is an overlay that the user owns,
# so that what the tests write lands in memory and the build is unchanged.
# HOME, TMPDIR and XDG_RUNTIME_DIR are the user's own, fresh each run.
#
# ctest's summary is the count ("... tests failed out of N"); when the
# stage cannot be set up its last line is "test-as-user.sh: 0 passed, 1 failed".
# Run as an ordinary user it does nothing: the tests already ran as one.
#
# Environment: KYT_BUILD_DIR (default build), KYT_TEST_USER (kyttest),
# KYT_USER_LABELS (ctest's label regex, such as ^(e2e|gui|cli|qt)$; default
# every test).
set -uo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="$(realpath -m "${KYT_BUILD_DIR:-$root/build}")"
me="test-as-user.sh"
user="${KYT_TEST_USER:-kyttest}"
labels="${KYT_USER_LABELS:-}"

# Says why the stage could not run, counted as one failure.
not_set_up() {
  echo "$me: $*" >&2
  echo "$me: 0 passed, 1 failed"
  exit 1
}

# Makes the user if it is not there (and puts it in dialout if it is not in it).
ensure_user() {
  getent group dialout >/dev/null || groupadd --system dialout || return 1
  if ! getent passwd "$user" >/dev/null; then
    useradd --system --user-group --groups dialout --no-create-home \
      --home-dir /nonexistent --shell /usr/sbin/nologin "$user" || return 1
  elif ! id -nG "$user" | tr ' ' '\n' | grep -qx dialout; then
    usermod -a -G dialout "$user" || return 1
  fi
}

# Runs a command as the user, with its groups.
as_user() { setpriv --reuid="$user" --regid="$user" --init-groups -- "$@"; }

# The topmost folder on the way from / to $1 (itself included) that the
# user cannot enter; nothing when it can enter every one.
closed_ancestor() {
  local path="" part
  local -a parts
  IFS=/ read -ra parts <<<"${1#/}"
  for part in "${parts[@]}"; do
    path="$path/$part"
    if ! as_user test -x "$path"; then
      echo "$path"
      return 0
    fi
  done
}

# Inside the mount namespace (as root): the user's view of the trees. $1 is
# the scratch folder, made a tmpfs of this namespace.
make_view() {
  local scratch="$1" trees=("$root") tree covered=() a c i n
  case "$build/" in "$root"/*) ;; *) trees+=("$build") ;; esac
  mount -t tmpfs -o mode=0755 kyt-as-user "$scratch" || return 1
  # Each tree kept where it stays reachable while the folders above it are covered.
  n=0
  for tree in "${trees[@]}"; do
    mkdir -p "$scratch/keep/$n" && mount --bind "$tree" "$scratch/keep/$n" || return 1
    n=$((n + 1))
  done
  for tree in "${trees[@]}"; do
    a="$(closed_ancestor "$tree")"
    [ -n "$a" ] || continue
    [ "$a" != "$tree" ] ||
      { echo "$me: the user $user cannot enter $tree itself; make it readable (umask 022)" >&2; return 1; }
    case "$scratch/" in "$a"/*) echo "$me: the scratch folder $scratch lies in $a" >&2; return 1 ;; esac
    for c in "${covered[@]}"; do
      case "$a/" in "$c"/*) a="" ;; esac
    done
    [ -n "$a" ] || continue
    mount -t tmpfs -o mode=0755 kyt-as-user-view "$a" || return 1
    covered+=("$a")
  done
  i=0
  for tree in "${trees[@]}"; do
    mkdir -p "$tree" && mount --bind "$scratch/keep/$i" "$tree" || return 1
    i=$((i + 1))
  done
  # The build tree as the user's own: an overlay whose changes stay in the
  # scratch tmpfs. With metacopy a change of owner copies no file's data.
  mkdir -p "$scratch/upper" "$scratch/work" || return 1
  if ! mount -t overlay kyt-as-user-build \
    -o "lowerdir=$build,upperdir=$scratch/upper,workdir=$scratch/work,metacopy=on" "$build" 2>/dev/null; then
    mount -t overlay kyt-as-user-build \
      -o "lowerdir=$build,upperdir=$scratch/upper,workdir=$scratch/work" "$build" || return 1
    # Without metacopy a file's new owner would copy its data: the folders
    # are the user's, the files stay root's (readable, replaceable).
    find "$build" -type d -exec chown "$user:" {} + || return 1
  else
    # -h: a link's own owner changes, never that of what it points to.
    chown -R -h "$user:" "$build" || return 1
  fi
  mkdir -p "$scratch/home" "$scratch/tmp" "$scratch/run" &&
    chown "$user:" "$scratch/home" "$scratch/tmp" "$scratch/run" &&
    chmod 0700 "$scratch/run" || return 1
  as_user test -r "$root/CMakeLists.txt" -a -w "$build" ||
    { echo "$me: the user $user cannot read $root or write $build even so" >&2; return 1; }
}

# The tests as the user, in the view; ctest's status.
run_tests() {
  local scratch="$1"
  echo "$me: ${labels:+the tests labelled $labels}${labels:-every test} as $(as_user id)"
  as_user env -i PATH=/usr/local/bin:/usr/bin:/bin HOME="$scratch/home" TMPDIR="$scratch/tmp" \
    XDG_RUNTIME_DIR="$scratch/run" USER="$user" LOGNAME="$user" LANG="${LANG:-C.UTF-8}" \
    ${LC_ALL:+LC_ALL="$LC_ALL"} CI="${CI:-}" \
    bash -c 'cd "$1" && exec ctest --output-on-failure -j 2 --timeout 300 ${2:+-L "$2"}' - "$build" "$labels" </dev/null
}

if [ "${1:-}" = "--in-namespace" ]; then
  # Status 100 is not ctest's: the view could not be made.
  make_view "$2" || exit 100
  run_tests "$2"
  exit
fi

if [ "$(id -u)" -ne 0 ]; then
  echo "$me: skipped: the tests already ran as $(id -un), an ordinary user"
  exit 0
fi
[ -f "$build/CTestTestfile.cmake" ] || not_set_up "no build in $build; run scripts/build.sh first"
ensure_user || not_set_up "cannot make the user $user"
# In /tmp, which every user can enter (the namespace's mounts leave it empty).
scratch="$(mktemp -d /tmp/kyt-as-user.XXXXXX)" || not_set_up "no scratch folder"
trap 'rmdir "$scratch" 2>/dev/null' EXIT
unshare --mount --propagation private -- "$BASH" "$(realpath "$0")" --in-namespace "$scratch"
status=$?
[ "$status" -ne 100 ] || not_set_up "the user's view of $root could not be made"
exit "$status"

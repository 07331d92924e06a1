# Shared set-up for scripts/run and scripts/test. Sourced, not run.

# The Debian packages each command needs.
VUMBLE_BUILD_PACKAGES="cmake g++ make ninja-build pkg-config libblkid-dev"
VUMBLE_RUN_PACKAGES="qt6-base-dev qt6-qpa-plugins qt6-wayland libgl-dev libxcb1-dev"
# The desktop host's tests also need the validators of its installed files
# (caja-actions reads the file managers' actions, Nemo its own), lintian and
# what CPack uses for the Debian package, GIO for the file managers' view
# the views' tests follow, and the desktops they run the can on.
VUMBLE_TEST_PACKAGES="libgtest-dev libglib2.0-dev clang libclang-rt-14-dev xvfb xdotool x11-utils xauth attr samba smbclient
  desktop-file-utils appstream lintian dpkg-dev file man-db fonts-noto-cjk
  openbox xfwm4 pcmanfm wmctrl sway xwayland e2fsprogs btrfs-progs mount exfatprogs exfat-fuse ntfs-3g
  caja-actions nemo"
# The benchmarks (bench/e2e/run): the Qt host's probe under Xvfb, the calls
# counted with strace, the ext4 image on a loop device; and the desktop's
# own trash commands they are compared with, where they can be had.
VUMBLE_BENCH_PACKAGES="xvfb libx11-dev strace e2fsprogs mount"
VUMBLE_BENCH_COMPARED_PACKAGES="trash-cli libglib2.0-bin"

vumble_root() { cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd; }

# Installs the packages that are not installed yet, as root or with sudo.
vumble_need() {
  local missing=() pkg
  for pkg in "$@"; do
    dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'install ok installed' ||
      missing+=("$pkg")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  echo "Installing: ${missing[*]}" >&2
  local sudo=""
  if [ "$(id -u)" -ne 0 ]; then
    if command -v sudo >/dev/null 2>&1; then sudo="sudo"; else
      echo "These Debian packages are missing and I am not root: ${missing[*]}" >&2
      return 1
    fi
  fi
  $sudo env DEBIAN_FRONTEND=noninteractive apt-get update -qq || return 1
  $sudo env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${missing[@]}" >/dev/null || return 1
}

vumble_jobs() { echo "${VUMBLE_JOBS:-$(nproc 2>/dev/null || echo 2)}"; }

# ctest with its arguments, each result on a line that fits 80 columns: the
# count, the result and its time, then the test's name (shortened in the
# middle where it is long) instead of ctest's names padded with dots to the
# longest. Everything else ctest prints (a failure's output, the summary)
# stays as it is; the "Start" lines go.
vumble_ctest() {
  ctest "$@" | awk '
    /^ +Start +[0-9]+: / { next }
    /^ *[0-9]+\/[0-9]+ +Test +#[0-9]+: / {
      colon = index($0, ": ")
      head = substr($0, 1, colon - 1)
      sub(/ +Test +#[0-9]+$/, "", head)
      rest = substr($0, colon + 2)
      if (!match(rest, / \.\.\.+ *|\.\.\.+\*/)) { print; fflush(); next }
      name = substr(rest, 1, RSTART - 1)
      result = substr(rest, RSTART + RLENGTH)
      if (substr(rest, RSTART + RLENGTH - 1, 1) == "*") result = "*" result
      gsub(/  +/, " ", result)
      line = head " " result "  "
      room = 80 - length(line)
      if (room < 20) room = 20
      if (length(name) > room) {
        keep = int((room - 3) / 2)
        name = substr(name, 1, keep) "..." substr(name, length(name) - (room - 3 - keep) + 1)
      }
      print line name
      fflush()
      next
    }
    { print; fflush() }'
  return "${PIPESTATUS[0]}"
}

# vumble_build DIR [--target TARGET] [cmake options...]: configure (once) and
# build out of tree, everything or only TARGET and what it needs. Warnings
# are errors where VUMBLE_WERROR=ON is set (scripts/test sets it).
vumble_build() {
  local dir="$1"; shift
  local target=()
  if [ "${1:-}" = "--target" ]; then target=(--target "$2"); shift 2; fi
  cmake -S "$VUMBLE_ROOT" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DVUMBLE_WERROR="${VUMBLE_WERROR:-OFF}" "$@" >/dev/null || return 1
  cmake --build "$dir" --parallel "$(vumble_jobs)" "${target[@]}" || return 1
}

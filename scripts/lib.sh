# Shared set-up for scripts/run and scripts/test. Sourced, not run.

# The Debian packages each command needs.
VUMBLE_BUILD_PACKAGES="cmake g++ make ninja-build pkg-config"
VUMBLE_RUN_PACKAGES="qt6-base-dev qt6-qpa-plugins qt6-wayland libgl-dev libxcb1-dev"
# The desktop host's tests also need the validators of its installed files
# (caja-actions reads the file managers' actions, Nemo its own), lintian and
# what CPack uses for the Debian package, and the desktops they run the can
# on.
VUMBLE_TEST_PACKAGES="libgtest-dev clang libclang-rt-14-dev xvfb xdotool x11-utils xauth attr samba smbclient
  desktop-file-utils appstream lintian dpkg-dev file man-db
  openbox pcmanfm wmctrl sway xwayland e2fsprogs mount exfatprogs exfat-fuse
  caja-actions nemo"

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

vumble_jobs() { nproc 2>/dev/null || echo 2; }

# vumble_build DIR [cmake options...]: configure (once) and build out of tree.
# Warnings are errors where VUMBLE_WERROR=ON is set (scripts/test sets it).
vumble_build() {
  local dir="$1"; shift
  cmake -S "$VUMBLE_ROOT" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DVUMBLE_WERROR="${VUMBLE_WERROR:-OFF}" "$@" >/dev/null || return 1
  cmake --build "$dir" --parallel "$(vumble_jobs)" || return 1
}

#!/usr/bin/env bash
# The one list of Debian packages the project needs to build, test, benchmark and fuzz.
# Sourced by run.sh, test.sh, bench.sh and fuzz.sh: ensure_deps installs what is missing
# when running as root, and otherwise prints the apt-get line and fails.
TYX_DEBIAN_PACKAGES=(
  build-essential cmake ninja-build ccache pkg-config
  qt6-base-dev qt6-base-dev-tools qt6-declarative-dev qt6-declarative-dev-tools qt6-svg-dev
  qml6-module-qtqml qml6-module-qtqml-workerscript qml6-module-qtquick qml6-module-qtquick-window
  qml6-module-qtquick-controls qml6-module-qtquick-templates qml6-module-qtquick-layouts
  libsqlite3-dev libssl-dev zlib1g-dev libgtest-dev libgmock-dev libbenchmark-dev
  clang libclang-rt-14-dev
  fonts-wqy-microhei fonts-symbola locales-all poppler-utils qt6-translations-l10n
  xvfb xauth libgl1-mesa-dri x11-utils qml6-module-qttest qml6-module-qtqml-models qt6-image-formats-plugins
  python3 python3-xraydb python3-xraylib
)

tyx_missing_packages() {
  local missing=() p
  for p in "${TYX_DEBIAN_PACKAGES[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
  done
  [ ${#missing[@]} -eq 0 ] || printf '%s\n' "${missing[@]}"
}

ensure_deps() {
  local missing
  mapfile -t missing < <(tyx_missing_packages)
  [ ${#missing[@]} -eq 0 ] && return 0
  if [ "$(id -u)" -eq 0 ]; then
    echo "installing: ${missing[*]}"
    export DEBIAN_FRONTEND=noninteractive
    # Another installer (unattended upgrades, a second terminal) may hold the package manager's
    # lock: wait for it as a user would, up to ten minutes, instead of failing at once.
    local wait=(-o DPkg::Lock::Timeout=600)
    apt-get "${wait[@]}" update -qq && apt-get "${wait[@]}" install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
  else
    echo "missing packages; run as root:" >&2
    echo "  apt-get install ${missing[*]}" >&2
    return 1
  fi
}

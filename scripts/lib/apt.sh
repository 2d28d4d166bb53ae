# The Debian package steps scripts/setup and scripts/setup-windows share.
# Sourced, not run; the caller has set -euo pipefail.
#
#   apt_prepare NAME            NAME prefixes the messages; sets sudo (empty as
#                               root) or fails when neither root nor sudo
#   apt_missing PACKAGE...      sets missing to those not installed
#   apt_install_missing [1]     refreshes the package lists and installs what is
#                               missing; the lists only when something is to be
#                               installed, or when 1 asks for them anyway, so a
#                               machine that has everything starts at once

apt_prepare() {
  apt_name=$1
  if [ "$(id -u)" -eq 0 ]; then
    sudo=()
  elif command -v sudo >/dev/null 2>&1; then
    sudo=(sudo)
  else
    echo "$apt_name: run as root or install sudo" >&2
    exit 1
  fi
}

apt_missing() {
  missing=()
  local p
  for p in "$@"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
  done
}

apt_install_missing() {
  local refresh=${1:-0}
  if [ ${#missing[@]} -gt 0 ]; then
    echo "$apt_name: installing ${missing[*]}"
  fi
  if [ ${#missing[@]} -gt 0 ] || [ "$refresh" -eq 1 ]; then
    "${sudo[@]}" apt-get update -qq
  fi
  if [ ${#missing[@]} -gt 0 ]; then
    "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${missing[@]}" >/dev/null
  fi
}

# Shared by scripts/demo and scripts/test: installs the Debian packages the
# build needs when they are missing, then configures and builds.
# Source it; do not run it.

KIVO_ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
KIVO_PACKAGES_FILE="$KIVO_ROOT/scripts/packages.txt"

kivo_log() { printf '[kivo] %s\n' "$*" >&2; }

kivo_missing_packages() {
  local pkg
  while read -r pkg _; do
    [ -z "$pkg" ] && continue
    case "$pkg" in \#*) continue ;; esac
    if ! dpkg-query -W -f='${Status}\n' "$pkg" 2>/dev/null | grep -c '^install ok installed$' >/dev/null; then
      printf '%s\n' "$pkg"
    fi
  done <"$KIVO_PACKAGES_FILE"
}

kivo_install_packages() {
  if ! command -v dpkg-query >/dev/null 2>&1; then
    kivo_log "dpkg-query not found: this set-up expects a Debian system; continuing without installing"
    return 0
  fi
  local missing
  missing="$(kivo_missing_packages | tr '\n' ' ')"
  if [ -z "${missing// /}" ]; then
    return 0
  fi
  local sudo=""
  if [ "$(id -u)" -ne 0 ]; then
    if command -v sudo >/dev/null 2>&1; then
      sudo="sudo"
    else
      kivo_log "missing Debian packages: $missing"
      kivo_log "run as root (or install sudo) so that they can be installed with apt-get"
      exit 1
    fi
  fi
  kivo_log "installing missing Debian packages: $missing"
  $sudo env DEBIAN_FRONTEND=noninteractive apt-get update -q
  # shellcheck disable=SC2086
  $sudo env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends $missing
}

# KIVO_JOBS, when set, is the number of build jobs (on a shared machine).
kivo_jobs() {
  local n
  if [ -n "${KIVO_JOBS:-}" ]; then
    echo "$KIVO_JOBS"
    return
  fi
  n="$(nproc 2>/dev/null || echo 2)"
  [ "$n" -gt 8 ] && n=8
  echo "$n"
}

# kivo_build DIR [cmake options...]: configure (once) and build into DIR.
kivo_build() {
  local dir="$1"
  shift
  local generator=()
  if command -v ninja >/dev/null 2>&1 && [ ! -f "$dir/CMakeCache.txt" ]; then
    generator=(-G Ninja)
  fi
  kivo_log "configuring $dir"
  cmake -S "$KIVO_ROOT" -B "$dir" "${generator[@]}" -DKIVO_WERROR=ON "$@" >/dev/null
  kivo_log "building $dir"
  cmake --build "$dir" --parallel "$(kivo_jobs)"
}

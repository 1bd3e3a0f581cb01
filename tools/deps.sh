#!/usr/bin/env bash
# Installs what the build, the tests and the demo need; a no-op when all is there.
set -euo pipefail
cd "$(dirname "$0")/.."

native=(cmake ninja-build g++ pkg-config python3 curl iproute2 iputils-ping procps openssl nodejs npm librsvg2-bin
        libboost-dev nlohmann-json3-dev libssl-dev zlib1g-dev libgtest-dev
        g++-aarch64-linux-gnu g++-mipsel-linux-gnu qemu-user-static
        nginx-light wrk chromium v2ray clang-16 libclang-rt-16-dev clang-tidy-16 ccache)
arm64=(libssl-dev:arm64 zlib1g-dev:arm64 libgtest-dev:arm64)

missing=()
for pkg in "${native[@]}" "${arm64[@]}"; do
  # nodejs/npm may come from elsewhere on a developer machine; the commands are what count.
  case "$pkg" in nodejs) command -v node >/dev/null && continue ;; npm) command -v npm >/dev/null && continue ;; esac
  dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'install ok installed' || missing+=("$pkg")
done

if ((${#missing[@]})); then
  echo "deps: installing ${missing[*]}"
  sudo=""; [ "$(id -u)" = 0 ] || sudo=sudo
  dpkg --print-foreign-architectures | grep -qx arm64 || $sudo dpkg --add-architecture arm64
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
  # v2ray is only here to check generated documents (unit tests); its package starts a
  # service with a sample configuration that accepts anyone on port 10086.
  if [[ " ${missing[*]} " == *" v2ray "* ]]; then
    if [ -d /run/systemd/system ]; then
      $sudo systemctl disable --now v2ray >/dev/null 2>&1 || true
    else
      $sudo update-rc.d v2ray disable >/dev/null 2>&1 || true
      $sudo /etc/init.d/v2ray stop >/dev/null 2>&1 || true
    fi
  fi
fi

# mipsel: Debian's security archive carries no mipsel builds for bookworm, so its mipsel
# libraries cannot be installed beside the build machine's (multiarch needs the same libc6
# version on both); the static libraries the router build links are unpacked from their
# packages into a sysroot of their own (cmake/mipsel.cmake). The cross compiler brings glibc.
mipsel_sysroot=${ZV_MIPSEL_SYSROOT:-/var/cache/zvweb/mipsel-sysroot}
mipsel_debs=(libssl-dev:mipsel zlib1g-dev:mipsel libgtest-dev:mipsel)
mipsel_versions() { apt-cache policy "${mipsel_debs[@]}" 2>/dev/null | awk '/^[^ ]/ {p=$1} /Candidate:/ {print p, $2}'; }
if [ ! -f "$mipsel_sysroot/.packages" ] || [ "$(mipsel_versions)" != "$(cat "$mipsel_sysroot/.packages")" ]; then
  echo "deps: unpacking ${mipsel_debs[*]} into $mipsel_sysroot"
  sudo=""; [ "$(id -u)" = 0 ] || sudo=sudo
  if ! dpkg --print-foreign-architectures | grep -qx mipsel; then
    $sudo dpkg --add-architecture mipsel
    $sudo apt-get update -qq
  fi
  [[ "$(mipsel_versions)" != *"(none)"* ]] || $sudo apt-get update -qq
  debs=$(mktemp -d)
  [ -n "$sudo" ] || ! id _apt >/dev/null 2>&1 || chown _apt "$debs"  # apt downloads as its own user
  (cd "$debs" && $sudo apt-get download -qq "${mipsel_debs[@]}")
  $sudo rm -rf "$mipsel_sysroot"
  $sudo mkdir -p "$mipsel_sysroot"
  for deb in "$debs"/*.deb; do $sudo dpkg-deb -x "$deb" "$mipsel_sysroot"; done
  mipsel_versions | $sudo tee "$mipsel_sysroot/.packages" >/dev/null
  $sudo rm -rf "$debs"
fi

# npm packages (fonts, icons, browser tooling), pinned by package-lock.json.
if [ -f package-lock.json ] && { [ ! -f node_modules/.package-lock.json ] || [ package-lock.json -nt node_modules/.package-lock.json ]; }; then
  echo "deps: npm ci"
  npm ci --no-audit --no-fund --loglevel=error
fi

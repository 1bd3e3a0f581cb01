#!/usr/bin/env bash
# Builds one Entware package of the panel with ar, tar and gzip:
#   packaging/build-ipk.sh BINARY ARCH VERSION OUTDIR     (ARCH: aarch64-3.10 or mipsel-3.4)
# Writes OUTDIR/zvweb_VERSION_ARCH.ipk, an ar archive of debian-binary, control.tar.gz and
# data.tar.gz as opkg reads it. Files are owned by root and dated by the last commit, so the
# same inputs give the same bytes.
set -euo pipefail
if [ $# -ne 4 ]; then
    echo "usage: $0 BINARY ARCH VERSION OUTDIR" >&2
    exit 2
fi
binary=$1 arch=$2 version=$3 outdir=$4
here=$(cd "$(dirname "$0")" && pwd)
case "$arch" in aarch64-3.10|mipsel-3.4) ;; *) echo "$0: unknown architecture $arch" >&2; exit 2 ;; esac
[ -f "$binary" ] || { echo "$0: $binary not found" >&2; exit 2; }
# Routers have little flash and RAM to spare: a binary over 6 MiB is not packaged.
limit=$((6 * 1024 * 1024))
size=$(stat -c %s "$binary")
if [ "$size" -gt "$limit" ]; then
    echo "$0: $binary is $size bytes, over the $limit-byte limit" >&2
    exit 1
fi
epoch=$(git -C "$here" log -1 --format=%ct 2>/dev/null || date +%s)

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
data=$work/data control=$work/control
install -d -m 0755 "$data/opt/sbin" "$data/opt/etc/init.d" "$data/opt/etc/Zelvora" "$control"
install -m 0755 "$binary" "$data/opt/sbin/zvweb"
install -m 0755 "$here/S80zvweb" "$data/opt/etc/init.d/S80zvweb"
install -m 0644 "$here/zvweb.conf" "$data/opt/etc/Zelvora/zvweb.conf"

cat > "$control/control" <<CONTROL
Package: zvweb
Version: $version
Depends: curl
Section: net
Architecture: $arch
Maintainer: zvweb maintainers
Installed-Size: $(du -sb "$data" | cut -f1)
Description: Web control panel for the zvcore routing daemon and the Xray proxy core
 Edits the daemon's domain and address lists, settings and geo files, and installs and
 drives Xray, from a browser on port 2000 of the router's LAN address.
CONTROL
install -m 0644 "$here/control/conffiles" "$control/conffiles"
install -m 0755 "$here/control/preinst" "$here/control/postinst" "$here/control/prerm" "$control/"
echo "2.0" > "$work/debian-binary"

pack() {  # DIR ARCHIVE: a gzip tar of DIR's contents, entries named ./...
    tar --format=gnu --sort=name --numeric-owner --owner=0 --group=0 --mtime="@$epoch" \
        -C "$1" -cf - . | gzip -9n > "$2"
}
pack "$control" "$work/control.tar.gz"
pack "$data" "$work/data.tar.gz"
mkdir -p "$outdir"
outdir=$(cd "$outdir" && pwd)
out=$outdir/zvweb_${version}_${arch}.ipk
rm -f "$out"
(cd "$work" && ar rcD "$out.tmp" debian-binary control.tar.gz data.tar.gz)
mv "$out.tmp" "$out"
echo "package: $out ($(stat -c %s "$out") bytes)"

#!/usr/bin/env bash
# Fetches what one system-test guest boots: a Debian kernel and Debian's static busybox of the
# guest's architecture, verified like every package we take from the archive
# (scripts/lib/debian-packages.sh), and caches them in OUTDIR (vmlinuz, busybox and a stamp that
# names the packages). A finished OUTDIR is reused; a second run returns at once.
#
#   tests/system/fetch.sh KERNEL OUTDIR       KERNEL: arm64, arm64-16k or amd64
set -euo pipefail

say() { printf 'system-test fetch: %s\n' "$*"; }
die() { printf 'system-test fetch: error: %s\n' "$*" >&2; exit 1; }

(($# == 2)) || die "usage: tests/system/fetch.sh KERNEL OUTDIR"
kernel=$1
out=$(realpath -m "$2")
top=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)

# KERNEL -> the release and architecture of its kernel, the package that names the current one, and
# the release of busybox. Debian 12 has no 16 KiB arm64 kernel; Debian 13 has.
case $kernel in
  arm64) suite=bookworm arch=arm64 meta=linux-image-arm64 ;;
  arm64-16k) suite=trixie arch=arm64 meta=linux-image-arm64-16k ;;
  amd64) suite=bookworm arch=amd64 meta=linux-image-amd64 ;;
  *) die "no kernel named '$kernel' (arm64, arm64-16k, amd64)" ;;
esac
readonly busybox_suite=bookworm
readonly RECIPE=1
readonly STAMP_HEAD="recipe $RECIPE: $kernel $suite $arch $meta busybox-static $busybox_suite"

is_complete() { [[ -f $out/stamp && $(head -n1 "$out/stamp") == "$STAMP_HEAD" ]]; }
is_complete && exit 0

for tool in apt-get apt-cache apt-config dpkg-deb flock; do
  command -v "$tool" >/dev/null || die "$tool not found"
done
mkdir -p "$(dirname "$out")"
exec 9>"$out.lock"
flock 9
is_complete && exit 0

started=$SECONDS
scratch=$(mktemp -d "$out.tmp.XXXXXX")
cleanup() { rm -rf "$scratch" "${old:-}"; }
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM HUP
# apt downloads as its unprivileged _apt user, which must be able to reach its target directories.
chmod 755 "$scratch"
. "$top/scripts/lib/debian-packages.sh"

manifest=()
take() { # PACKAGE: sets deb to its file and notes it in the manifest
  deb=$(deb_file "$1")
  manifest+=("$(deb_manifest_line "$1" "$deb")")
}

result=$scratch/result
mkdir -p "$result" "$scratch/unpacked"

# The kernel: the metapackage names the release's current image package, whose /boot holds it.
deb_init "$scratch/apt-kernel" "$arch"
deb_fetch "$suite" "$meta"
image=$(deb_depends "$meta" | grep -m1 '^linux-image-' || true)
[[ -n $image ]] || die "$meta of $suite depends on no linux-image package"
deb_download "$image" || { sed 's/^/  /' "$deb_work/log/download.log" >&2; die "download of $image failed"; }
take "$image"
dpkg-deb --fsys-tarfile "$deb" | tar -x -C "$scratch/unpacked" --wildcards './boot/vmlinuz-*'
vmlinuz=$(compgen -G "$scratch/unpacked/boot/vmlinuz-*" | head -n1 || true)
[[ -n $vmlinuz ]] || die "$image holds no /boot/vmlinuz"
mv "$vmlinuz" "$result/vmlinuz"
kernel_suites=$deb_suites

deb_init "$scratch/apt-busybox" "$arch"
deb_fetch "$busybox_suite" busybox-static
take busybox-static
dpkg-deb --fsys-tarfile "$deb" | tar -x -C "$scratch/unpacked" ./bin/busybox
mv "$scratch/unpacked/bin/busybox" "$result/busybox"

{
  printf '%s\n' "$STAMP_HEAD"
  printf 'suites %s, %s\n' "$kernel_suites" "$deb_suites"
  printf 'package %s\n' "${manifest[@]}"
} >"$result/stamp"
deb_put_in_place "$result" "$out"
say "fetched the $kernel guest into $out in $((SECONDS - started)) s:"
printf '  %s\n' "${manifest[@]}"

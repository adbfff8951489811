#!/usr/bin/env bash
# Fetches what one system-test guest boots: a Debian kernel and Debian's static busybox of the
# guest's architecture, verified like every package we take from the archive
# (scripts/lib/debian-packages.sh), and caches them in OUTDIR (vmlinuz, the kernel image whatever
# its form; busybox; a stamp that names the packages). A finished OUTDIR is reused; a second run
# returns at once.
#
#   tests/system/fetch.sh KERNEL OUTDIR
#
# KERNEL: arm64, arm64-16k, amd64, i386, ppc64el, s390x or riscv64.
set -euo pipefail

say() { printf 'system-test fetch: %s\n' "$*"; }
die() { printf 'system-test fetch: error: %s\n' "$*" >&2; exit 1; }

(($# == 2)) || die "usage: tests/system/fetch.sh KERNEL OUTDIR"
kernel=$1
out=$(realpath -m "$2")
top=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)

# KERNEL -> the release and architecture of its kernel, the package that names the current one, and
# the release of busybox. Debian 12 has no 16 KiB arm64 kernel and no riscv64 at all; Debian 13
# has both. Debian 12's ppc64el kernel is built for 64 KiB pages.
busybox_suite=bookworm
case $kernel in
  arm64) suite=bookworm arch=arm64 meta=linux-image-arm64 ;;
  arm64-16k) suite=trixie arch=arm64 meta=linux-image-arm64-16k ;;
  amd64) suite=bookworm arch=amd64 meta=linux-image-amd64 ;;
  i386) suite=bookworm arch=i386 meta=linux-image-686-pae ;;
  ppc64el) suite=bookworm arch=ppc64el meta=linux-image-powerpc64le ;;
  s390x) suite=bookworm arch=s390x meta=linux-image-s390x ;;
  riscv64) suite=trixie arch=riscv64 meta=linux-image-riscv64 busybox_suite=trixie ;;
  *) die "no kernel named '$kernel' (arm64, arm64-16k, amd64, i386, ppc64el, s390x, riscv64)" ;;
esac
readonly busybox_suite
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

# The kernel: the metapackage names the release's current image package, whose /boot holds it,
# compressed (vmlinuz) or, on ppc64el, as the plain ELF file (vmlinux).
deb_init "$scratch/apt-kernel" "$arch"
deb_fetch "$suite" "$meta"
image=$(deb_depends "$meta" | grep -m1 '^linux-image-' || true)
[[ -n $image ]] || die "$meta of $suite depends on no linux-image package"
deb_download "$image" || { sed 's/^/  /' "$deb_work/log/download.log" >&2; die "download of $image failed"; }
take "$image"
dpkg-deb --fsys-tarfile "$deb" | tar -x -C "$scratch/unpacked" --wildcards './boot/vmlinu[xz]-*'
vmlinuz=$(compgen -G "$scratch/unpacked/boot/vmlinu[xz]-*" | head -n1 || true)
[[ -n $vmlinuz ]] || die "$image holds no /boot/vmlinuz or /boot/vmlinux"
mv "$vmlinuz" "$result/vmlinuz"
kernel_suites=$deb_suites

deb_init "$scratch/apt-busybox" "$arch"
deb_fetch "$busybox_suite" busybox-static
take busybox-static
# Debian 13 moved it from /bin to /usr/bin.
busybox=$(dpkg-deb --fsys-tarfile "$deb" | tar -t | grep -m1 -x -E '\./(usr/)?bin/busybox' || true)
[[ -n $busybox ]] || die "busybox-static holds no /bin/busybox or /usr/bin/busybox"
dpkg-deb --fsys-tarfile "$deb" | tar -x -C "$scratch/unpacked" "$busybox"
mv "$scratch/unpacked/$busybox" "$result/busybox"

{
  printf '%s\n' "$STAMP_HEAD"
  printf 'suites %s, %s\n' "$kernel_suites" "$deb_suites"
  printf 'package %s\n' "${manifest[@]}"
} >"$result/stamp"
deb_put_in_place "$result" "$out"
say "fetched the $kernel guest into $out in $((SECONDS - started)) s:"
printf '  %s\n' "${manifest[@]}"

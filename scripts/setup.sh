#!/usr/bin/env bash
# Installs, as root, the Debian packages that building and testing need, only those missing.
set -euo pipefail

# The cross compilers of the targets; the x64 template is built by the host's g++.
packages=(cmake g++ g++-arm-linux-gnueabihf binutils-arm-linux-gnueabihf g++-aarch64-linux-gnu
  binutils-aarch64-linux-gnu g++-i686-linux-gnu binutils-i686-linux-gnu g++-powerpc64le-linux-gnu
  binutils-powerpc64le-linux-gnu g++-s390x-linux-gnu binutils-s390x-linux-gnu g++-riscv64-linux-gnu
  binutils-riscv64-linux-gnu qemu-user python3-pytest googletest valgrind clang libclang-rt-14-dev groff-base
  lintian libcap2-bin)
# tarvin-bind takes its SHA-256 and checks signatures with OpenSSL's libcrypto, and signs with
# OpenSSH's ssh-keygen, which the signing tests run in both directions (with ssh-agent).
packages+=(libssl-dev openssh-client)
# The system tests boot Debian's kernels under qemu-system (the ARM one serves arm64 guests, the
# x86 one i386 guests too, misc has s390x and riscv64); riscv64's kernel starts below OpenSBI.
packages+=(qemu-system-arm qemu-system-x86 qemu-system-ppc qemu-system-misc opensbi)
# The CMake package's tests build a publisher's project with Ninja as well as make.
packages+=(ninja-build)
packages+=("$@")

missing=()
for package in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$package")
  fi
done
# Debian 13's signing keys came with a later debian-archive-keyring of Debian 12; the system tests
# fetch that release's 16 KiB arm64 kernel.
if [ ! -e /usr/share/keyrings/debian-archive-trixie-stable.gpg ]; then
  missing+=(debian-archive-keyring)
fi
if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi
if [ "$(id -u)" -ne 0 ]; then
  echo "setup: missing packages ${missing[*]}; run this script as root to install them" >&2
  exit 1
fi
echo "setup: installing ${missing[*]}"
apt-get update -qq
DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}"

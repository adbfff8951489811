#!/usr/bin/env bash
# Boots each template with Debian's own kernels under qemu-system and runs the system-test cases in
# the guests: secure-execution mode of set-user-ID, set-group-ID and capability-carrying copies,
# 16 and 64 KiB pages, a big-endian kernel, 32-bit programs on a 64-bit kernel (tests/system/run.py
# has the kernels and the cases).
#
#   scripts/system-test.sh [--build-dir DIR] [--keep] [--timeout SECONDS] [KERNEL...]
#
# KERNEL is arm64 (4 KiB pages), amd64, i386 (686-pae), ppc64el (64 KiB pages) or s390x, all
# Debian 12's, or arm64-16k (16 KiB pages) or riscv64, Debian 13's; the default is all of them,
# booted in parallel. DIR holds the trees (DIR/<preset>), build/ of the checkout by default. The
# kernels and busybox are fetched from Debian's archive, signatures checked, and cached in
# build/system. The last line is "N passed, M failed"; the exit status is 0 when every case passed,
# 1 when one failed, and 77 when a guest could not start (qemu-system missing or unable to run
# here), which with CI=true or TARVIN_REQUIRE_ALL=1 is a failure too.
set -euo pipefail
top=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
# The interpreter that has Debian's pytest, whose scenario harness reads the fake resolver's record.
python=/usr/bin/python3
[[ -x $python ]] || python=python3
exec "$python" "$top/tests/system/run.py" "$@"

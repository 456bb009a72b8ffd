#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Cross-builds the Windows .exe and its tests with MinGW-w64 and runs the
# tests under Wine, then the zip's scripts and the cmd recipes of
# README.txt and README.md (tools/test-windows-scripts.sh). Needs g++-mingw-w64-x86-64-posix, wine64 and wine.
set -euo pipefail
cd "$(dirname "$0")/.."

# Without a UTF-8 locale Wine mangles non-ASCII arguments.
export LANG=C.UTF-8 WINEDEBUG=-all
# One persistent server for the whole run, or every test pays for starting
# one; with its output detached, or it holds the caller's pipes open.
mkdir -p "${WINEPREFIX:-$HOME/.wine}"
wineserver -p </dev/null >/dev/null 2>&1
# A small disk for the failed-write test, where mounting one is allowed.
small_disk=$(mktemp -d)
if [ "$(id -u)" = 0 ] && mount -t tmpfs -o size=1m tmpfs "$small_disk" 2>/dev/null; then
  export OMBRIX_TEST_SMALL_DISK="Z:${small_disk//\//\\}"
fi
# A folder that refuses new files (immutable) with a bitmap and a writable
# old output in it, for the test of writing in place, where chattr works.
no_new_files=$(mktemp -d)
cp samples/sample.bmp "$no_new_files/pic.bmp"
printf 'old output' >"$no_new_files/pic.qoi"
if [ "$(id -u)" = 0 ] && chattr +i "$no_new_files" 2>/dev/null; then
  export OMBRIX_TEST_FOLDER_WITHOUT_NEW_FILES="Z:${no_new_files//\//\\}"
fi
cleanup() {
  wineserver -k </dev/null >/dev/null 2>&1 || true
  if [ -n "${OMBRIX_TEST_SMALL_DISK:-}" ]; then umount "$small_disk"; fi
  rmdir "$small_disk"
  chattr -i "$no_new_files" 2>/dev/null || true
  rm -r "$no_new_files"
}
trap cleanup EXIT
wine wineboot -i </dev/null >/dev/null 2>&1

cmake --workflow --preset windows
# The zip's scripts and the cmd recipes of README.txt and README.md, under Wine's cmd and reg.
bash tools/test-windows-scripts.sh

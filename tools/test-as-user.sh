#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Runs the permission tests as a user whom permissions stop: root passes
# over them, and so does Wine run by root, which ignores a read-only
# attribute. Needs root (to make the user) and the debug and Windows builds
# (cmake --workflow --preset test; bash tools/test-windows.sh).
set -euo pipefail
cd "$(dirname "$0")/.."
user=ombrix-test
id "$user" >/dev/null 2>&1 || useradd --create-home "$user"
home=$(getent passwd "$user" | cut -d: -f6)
as_user() { runuser -u "$user" -- env -i HOME="$home" PATH="$PATH" LANG=C.UTF-8 WINEDEBUG=-all "$@"; }
filter='Program.Permissions*:FolderProgram.Permissions*'

# Prints the run's lines and fails unless the permission tests ran and
# passed, none skipped: ombrix's, and (on Linux) ombrix-folder's.
expect_passes() {
  local count=$1 output
  shift
  output=$("$@" 2>&1) || { echo "$output"; return 1; }
  echo "$output"
  grep -q "^\[  PASSED  \] $count test" <<<"$output" && ! grep -q '^\[  SKIPPED \]' <<<"$output" ||
    { echo "the permission tests did not all run and pass" >&2; return 1; }
}

echo "== Linux, as $user"
expect_passes 2 as_user build/debug/tests/ombrix_tests --gtest_filter="$filter"

echo "== Windows under Wine, as $user"
as_user wineboot -i </dev/null >/dev/null 2>&1
(cd build/windows/tests && expect_passes 1 as_user wine ombrix_tests.exe --gtest_filter="$filter" </dev/null)
as_user wineserver -k </dev/null >/dev/null 2>&1 || true

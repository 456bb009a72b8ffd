# SPDX-License-Identifier: MIT
# What the shell tests share: the tally of their checks, and the one
# writer of their bitmaps (tests/make_bmp.cpp, over the C++ tests' own
# builder). Sourced with `root` (the source tree) set.

# Kept when sourced again (through tools/recipes.sh, say).
: "${passed:=0}" "${failed:=0}"
pass() { passed=$((passed + 1)); echo "ok: $*"; }
fail() { failed=$((failed + 1)); echo "FAILED: $*"; }
# Prints the tally under NAME; fails when a check failed.
tally() {  # NAME
  echo "$1: $passed passed, $failed failed"
  [ "$failed" = 0 ]
}

# The bitmap writer: built with the tests, or here from its one source
# when the build at hand has none (a release build), and again when the
# source is newer.
make_bmp_tool() {
  local tool=${OMBRIX_MAKE_BMP:-$root/build/tools/make_bmp}
  if [ -z "${OMBRIX_MAKE_BMP:-}" ] &&
     { [ ! -x "$tool" ] || [ "$root/tests/make_bmp.cpp" -nt "$tool" ] || [ "$root/tests/bmp_builder.h" -nt "$tool" ]; }; then
    mkdir -p "$(dirname "$tool")"
    # Built beside its name and moved there, so that scripts run side by
    # side never start a half-written one.
    c++ -std=c++20 -O2 -I"$root" "$root/tests/make_bmp.cpp" -o "$tool.$$" && mv -f "$tool.$$" "$tool"
  fi
  printf '%s' "$tool"
}

# Writes small bitmaps (see tests/make_bmp.cpp):
#   write_bmp WIDTH HEIGHT X_STEP Y_STEP FIRST PATH...
write_bmp() {
  "$(make_bmp_tool)" "$@"
}

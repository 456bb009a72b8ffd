#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# What the folder recipe for cmd in docs/many-files.md costs: the batch file, read out of
# docs/many-files.md, converting a tree of small bitmaps (256 x 256) one run after
# another under Wine's cmd, against the same runs on Linux one after
# another (xargs -n 1) and as many at once as there are cores (xargs -P),
# the order turned round each round, ROUNDS rounds (default 5), medians.
# Wine starts a process far more slowly than Windows does, so the Wine row
# is an upper bound for the recipe on a PC, not a measurement of one.
# Prints a Markdown section for RESULTS.md. Needs what
# tools/test-windows-scripts.sh needs.
#   bash bench/cmd_recipe.sh [ROUNDS] [FILES]
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
rounds=${1:-5}
files=${2:-100}
. bench/timing.sh
. tools/recipes.sh
version=$(sed -n 's/^project(ombrix VERSION \([0-9.]*\)$/\1/p' CMakeLists.txt)
cmake --workflow --preset release >/dev/null
cmake --workflow --preset windows-package >/dev/null
program=$root/build/release/ombrix

export LANG=C.UTF-8 WINEDEBUG=-all
mkdir -p "${WINEPREFIX:-$HOME/.wine}"
# One persistent server, so that no round pays for starting one.
wineserver -p </dev/null >/dev/null 2>&1 || true
wine wineboot -i </dev/null >/dev/null 2>&1
work=$(mktemp -d /tmp/ombrix-cmd-bench.XXXXXX)
trap 'rm -rf "$work"; wineserver -k </dev/null >/dev/null 2>&1 || true' EXIT
(cd "$work" && unzip -q "$root/build/windows-package/ombrix-${version}-win64.zip")
exe_dir=$work/ombrix-${version}-win64
exe_dir_windows="Z:${exe_dir//\//\\}"

make_small_tree "$work/tree" "$files"
recipe cmd | sed 's/$/\r/' >"$work/tree/convert-pictures.cmd"

wine_recipe() { (cd "$work/tree" && WINEPATH=$exe_dir_windows wine cmd /c convert-pictures.cmd </dev/null); }
linux_one_by_one() { (cd "$work/tree" && find pictures -iname '*.bmp' -print0 | xargs -0 -n 1 "$program"); }
linux_parallel() { (cd "$work/tree" && find pictures -iname '*.bmp' -print0 | xargs -0 -P "$(nproc)" -n 1 "$program"); }
wine_recipe >/dev/null  # warm: the first Wine start in a prefix loads far more
for round in $(seq "$rounds"); do
  if ((round % 2)); then
    echo "wine $(ms wine_recipe)"; echo "one $(ms linux_one_by_one)"; echo "par $(ms linux_parallel)"
  else
    echo "par $(ms linux_parallel)"; echo "one $(ms linux_one_by_one)"; echo "wine $(ms wine_recipe)"
  fi
done >"$work/times"
row() {  # KEY LABEL
  local fastest median
  read -r fastest median < <(awk -v k="$1" '$1 == k { print $2 }' "$work/times" | stats)
  awk -v l="$2" -v f="$fastest" -v m="$median" -v n="$files" \
    'BEGIN { printf "| %s | %d | %.0f | %.0f | %.1f |\n", l, n, f, m, m / n }'
}

echo "## A folder with the cmd recipe (\`bash bench/cmd_recipe.sh $rounds $files\`)"
echo
echo "$(date -u +%Y-%m-%d), $(nproc) cores, $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ *//'); $(wine --version)."
echo "$files bitmaps of 256 x 256 (192 KB), the documented batch file under Wine's cmd against the"
echo "same runs on Linux; $rounds rounds, the order turned round each round."
echo
echo "| how | files | fastest ms | median ms | median ms a file |"
echo "|---|---|---|---|---|"
row wine "the documented cmd recipe under Wine (one run after another)"
row one "Linux, xargs -n 1 (one after another)"
row par "Linux, xargs -P $(nproc) -n 1"

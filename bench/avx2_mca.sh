#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# What llvm-mca's models of two vendors' cores make of the AVX2 loop's work
# for one group of eight pixels that are not all repeats: instructions,
# cycles, and the pressure on the busiest ports. The loop's source (this
# tree's, or the one given) is compiled as the build compiles it, with
# markers around the group's settling, which is all inlined there. Where
# the source has a build of the loop for each vendor's cores, each build is
# modelled on its own.
#   bash bench/avx2_mca.sh [path/to/encode_avx2.cpp]   (KEEP=1 keeps the listings)
# Models: znver3 (AMD Zen 3), alderlake (Intel's client cores; LLVM 14
# gives it the Skylake port layout). GCC and LLVM 14's llvm-mca.
set -euo pipefail
cd "$(dirname "$0")/.."
source=${1:-qoi/encode_avx2.cpp}
root=$(cd "$(dirname "$source")/.." && pwd)
work=$(mktemp -d)
[ -n "${KEEP:-}" ] || trap 'rm -rf "$work"' EXIT

# Markers around the statement that settles a group, in a copy of the source.
python3 - "$source" "$work/marked.cpp" <<'PY'
import re, sys
lines = open(sys.argv[1]).read().split("\n")
start = next(i for i, line in enumerate(lines)
             if re.match(r"\s+settle_group(<(kCores, )?true>)?\((source, )?pixel", line))
end = next(i for i in range(start, len(lines)) if lines[i].rstrip().endswith(";"))
lines.insert(end + 1, 'asm volatile("# LLVM-MCA-END");')
lines.insert(start, 'asm volatile("# LLVM-MCA-BEGIN group");')
open(sys.argv[2], "w").write("\n".join(lines))
PY
g++ -O3 -DNDEBUG -std=c++20 -Wno-psabi -I"$root" -S -o "$work/loop.s" "$work/marked.cpp"

# Each build of the loop, a listing of its own: the AMD (or only) build,
# then Intel's where there is one.
builds=()
for build in avx2 avx2_intel avx2_zen3; do
  symbol=$(grep -o "^_Z[A-Za-z0-9_]*encode_opaque_${build}E[A-Za-z0-9_]*:" "$work/loop.s" | head -n 1) || true
  [ -n "$symbol" ] || continue
  awk -v f="$symbol" '$0 == f { p = 1 } p { print } p && /\.cfi_endproc/ { exit }' "$work/loop.s" >"$work/$build.s"
  builds+=("$build")
done

for build in "${builds[@]}"; do
for cpu in znver3 alderlake; do
  llvm-mca -mcpu="$cpu" -iterations=200 "$work/$build.s" >"$work/$build-$cpu.txt" 2>/dev/null
  awk -v cpu="$cpu ($build build)" '
    /^Instructions:/ { instructions = $2 / 200 }
    /^Total Cycles:/ { cycles = $3 / 200 }
    /^Total uOps:/ { uops = $3 / 200 }
    /^Block RThroughput:/ { bound = $3 }
    /^\[[0-9.]+\] +- / { label[$1] = $3 }
    /^Resource pressure per iteration:/ { want_names = 1; next }
    want_names { for (i = 1; i <= NF; ++i) name[i] = $i; count = NF; want_names = 0; want_values = 1; next }
    want_values { for (i = 1; i <= NF; ++i) pressure[i] = $i + 0; want_values = 0 }
    END {
      printf "%s: %.0f instructions, %.0f uops; %.1f cycles a group of 8 run in a loop, %.1f by the ports alone; busiest:",
        cpu, instructions, uops, cycles, bound
      for (k = 1; k <= 4; ++k) {
        best = 0
        for (i = 1; i <= count; ++i) if (!(i in used) && (best == 0 || pressure[i] > pressure[best])) best = i
        used[best] = 1
        printf " %s %.1f", label[name[best]], pressure[best]
      }
      print ""
    }' "$work/$build-$cpu.txt"
done
done

#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# What llvm-mca's models of two vendors' cores make of the AVX2 loop's work
# for one group of eight pixels that are not all repeats: instructions,
# cycles, and the pressure on the busiest ports. The loop's source (this
# tree's, or the one given) is compiled as the build compiles it, with
# markers around the group's settling, which is all inlined there.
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
             if re.match(r"\s+settle_group(<true>)?\(pixel", line))
end = next(i for i in range(start, len(lines)) if lines[i].rstrip().endswith(";"))
lines.insert(end + 1, 'asm volatile("# LLVM-MCA-END");')
lines.insert(start, 'asm volatile("# LLVM-MCA-BEGIN group");')
open(sys.argv[2], "w").write("\n".join(lines))
PY
g++ -O3 -DNDEBUG -std=c++20 -Wno-psabi -I"$root" -S -o "$work/loop.s" "$work/marked.cpp"

for cpu in znver3 alderlake; do
  llvm-mca -mcpu="$cpu" -iterations=200 "$work/loop.s" >"$work/$cpu.txt" 2>/dev/null
  awk -v cpu="$cpu" '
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
    }' "$work/$cpu.txt"
done

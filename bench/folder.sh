#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# ombrix-folder against the README's xargs line, side by side on the same
# trees, the order swapped every round, both pinned to the same cores:
#   - 2,000 bitmaps of 64 x 64 in 20 folders, all converted;
#   - 64 photographs of 1920 x 1080, all converted;
#   - an up-to-date tree of 20,000 bitmaps, against find -printf '%T@\n'
#     (the bound: 2.5 x), with the processes ombrix-folder started counted;
#   - the peak memory of a batch of 10,000 and of 100,000 bitmaps in 100
#     and 1,000 folders.
# Prints each side's median seconds and the median ratio of the pairs.
#   bash bench/folder.sh [ROUNDS] [CORES] [PARTS]
# (defaults: 11, 0-7, "small photos fresh memory")
# Needs the release build (cmake --workflow --preset release), taskset,
# strace and GNU time.
set -euo pipefail
cd "$(dirname "$0")/.."
rounds=${1:-11}
cores=${2:-0-7}
parts=${3:-small photos fresh memory}
wanted() { [[ " $parts " == *" $1 "* ]]; }
bin=$PWD/build/release
[ -x "$bin/ombrix-folder" ] || { echo "no $bin/ombrix-folder: cmake --workflow --preset release" >&2; exit 1; }
work=$(mktemp -d /tmp/ombrix-folder-bench.XXXXXX)
trap 'rm -rf "$work"' EXIT
pin() { taskset -c "$cores" "$@"; }

# bitmaps DIR FOLDERS PER-FOLDER WIDTH HEIGHT: a tree of distinct pictures.
bitmaps() {
  python3 - "$@" <<'PY'
import os, random, struct, sys
top, folders, per, w, h = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4]), int(sys.argv[5])
pad = (4 - w * 3 % 4) % 4
random.seed(1)
base = bytes(random.randrange(256) for _ in range(w * 3 + pad)) * h
for f in range(folders):
    os.makedirs(os.path.join(top, "f%03d" % f), exist_ok=True)
    for b in range(per):
        n = f * per + b
        # A photograph-like mix: smooth runs and noise, different in each file.
        rows = bytearray(base)
        rows[n % len(rows)] = n % 256
        head = b"BM" + struct.pack("<IHHI", 54 + len(rows), 0, 0, 54)
        info = struct.pack("<IiiHHIIiiII", 40, w, h, 1, 24, 0, len(rows), 0, 0, 0, 0)
        with open(os.path.join(top, "f%03d" % f, "p%05d.bmp" % n), "wb") as out:
            out.write(head + info + rows)
PY
}

seconds() {  # COMMAND... -> wall seconds
  local start end
  start=$(date +%s.%N)
  "$@" >/dev/null 2>&1 || true
  end=$(date +%s.%N)
  echo "$end - $start" | bc -l
}

folder_run() { pin "$bin/ombrix-folder" "$1"; }
xargs_run() { pin sh -c 'find "$1" -iname "*.bmp" -print0 | xargs -0 -P "$(nproc)" -n 1 "$2"' sh "$1" "$bin/ombrix"; }
find_run() { pin find "$1" -iname '*.bmp' -printf '%T@\n'; }
clear_outputs() { find "$1" -name '*.qoi' -delete; }

# compare NAME TREE A B [KEEP]: alternating rounds; outputs removed before
# each run unless KEEP.
compare() {
  local name=$1 tree=$2 a=$3 b=$4 keep=${5:-}
  for round in $(seq "$rounds"); do
    local ta tb
    if ((round % 2)); then
      [ -n "$keep" ] || clear_outputs "$tree"; ta=$(seconds "$a" "$tree")
      [ -n "$keep" ] || clear_outputs "$tree"; tb=$(seconds "$b" "$tree")
    else
      [ -n "$keep" ] || clear_outputs "$tree"; tb=$(seconds "$b" "$tree")
      [ -n "$keep" ] || clear_outputs "$tree"; ta=$(seconds "$a" "$tree")
    fi
    echo "$ta $tb"
  done | python3 -c '
import statistics, sys
name, a_name, b_name = sys.argv[1:4]
pairs = [tuple(map(float, l.split())) for l in sys.stdin if l.strip()]
r = sorted(a / b for a, b in pairs)
n = len(r)
print("%s: %s median %.3f s, %s median %.3f s; %s / %s median %.2f (quartiles %.2f-%.2f), %d rounds" % (
    name, a_name, statistics.median(p[0] for p in pairs), b_name, statistics.median(p[1] for p in pairs),
    a_name, b_name, statistics.median(r), r[n // 4], r[3 * n // 4], n))' "$name" "$a" "$b"
}

echo "$(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ *//') (family $(grep -m1 'cpu family' /proc/cpuinfo | cut -d: -f2 | tr -d ' '), model $(grep -m1 '^model' /proc/cpuinfo | cut -d: -f2 | tr -d ' ')), $(nproc) cores; pinned to cores $cores ($(taskset -c "$cores" nproc) of them)"

if wanted small; then
  bitmaps "$work/small" 20 100 64 64
  compare "2,000 bitmaps of 64 x 64 in 20 folders" "$work/small" folder_run xargs_run
  rm -rf "$work/small"
fi

if wanted photos; then
  bitmaps "$work/photos" 1 64 1920 1080
  compare "64 photographs of 1920 x 1080" "$work/photos" folder_run xargs_run
  rm -rf "$work/photos"
fi

wanted fresh && {
bitmaps "$work/fresh" 20 1000 1 1
pin "$bin/ombrix-folder" "$work/fresh" >/dev/null
compare "an up-to-date tree of 20,000 bitmaps" "$work/fresh" folder_run find_run keep
started=$(strace -f -e trace=execve,clone,clone3,fork,vfork -o "$work/trace" "$bin/ombrix-folder" "$work/fresh" >/dev/null 2>&1; grep -c 'execve(' "$work/trace")
echo "  processes started on the up-to-date tree: $((started - 1)) (execve calls after ombrix-folder's own)"
rm -rf "$work/fresh"
}

wanted memory && for size in 10 100; do
  bitmaps "$work/mem" $((size * 10)) 100 1 1
  # GNU time's %M: the largest peak of the process and the runs it waited for.
  peak=$( { /usr/bin/time -f '%M' taskset -c "$cores" "$bin/ombrix-folder" "$work/mem" >/dev/null; } 2>&1 | tail -1)
  fresh_peak=$( { /usr/bin/time -f '%M' taskset -c "$cores" "$bin/ombrix-folder" "$work/mem" >/dev/null; } 2>&1 | tail -1)
  echo "peak memory, $((size * 1000)) bitmaps in $((size * 10)) folders: converting ${peak} kB, up to date ${fresh_peak} kB"
  rm -rf "$work/mem"
done

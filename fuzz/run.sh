#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Builds the fuzz targets, writes the seed corpora and runs each target for
# SECONDS seconds (default 60). Exits non-zero on any finding.
#   bash fuzz/run.sh 3600      # an hour each
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}

cmake --workflow --preset fuzz >/dev/null
out=build/fuzz
mkdir -p "$out/corpus" "$out/findings"
"$out/fuzz/make_seeds" "$out/corpus/convert" "$out/corpus/encode"

for target in convert encode; do
  echo "fuzz_$target: ${seconds}s"
  "$out/fuzz/fuzz_$target" -max_total_time="$seconds" -rss_limit_mb=2048 -print_final_stats=1 \
    -artifact_prefix="$out/findings/$target-" "$out/corpus/$target" 2>"$out/fuzz_$target.log" || {
    tail -n 40 "$out/fuzz_$target.log"
    echo "fuzz_$target found a problem; the input is in $out/findings/"
    exit 1
  }
  grep -E '^(Done|stat::number_of_executed_units)' "$out/fuzz_$target.log" || true
done

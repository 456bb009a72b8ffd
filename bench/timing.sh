# SPDX-License-Identifier: MIT
# Helpers that the benchmark scripts source.

stats() {  # prints "fastest median" of the numbers on standard input
  sort -n | awk '{ a[NR] = $1 } END { printf "%.1f %.1f\n", a[1], a[int((NR + 1) / 2)] }'
}

elapsed() {  # runs the command, prints its microseconds
  local start end
  start=$(date +%s%N)
  "$@" >/dev/null 2>&1
  end=$(date +%s%N)
  echo "$(((end - start) / 1000))"
}

ms() {  # runs the command, prints its milliseconds
  elapsed "$@" | awk '{ print $1 / 1000 }'
}

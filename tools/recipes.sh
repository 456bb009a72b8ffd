# SPDX-License-Identifier: MIT
# What the scripts that test and time the documented recipes share: reading
# a recipe out of docs/many-files.md and making a tree of small bitmaps (with the
# bitmap writer of tools/testing.sh). Sourced with `root` (the source tree) set.

# The code block that follows "<!-- recipe: NAME -->" in docs/many-files.md,
# or in the document that `recipe_document` names.
recipe() {
  awk -v name="$1" '
    $0 == "<!-- recipe: " name " -->" { found = 1; next }
    found && /^```/ { if (inside) exit; inside = 1; next }
    inside { print }' "${recipe_document:-$root/docs/many-files.md}"
}

. "$root/tools/testing.sh"

# COUNT small bitmaps with plain names under DIR/pictures, for timing.
make_small_tree() {  # DIR COUNT
  local paths=() n
  for ((n = 0; n < $2; ++n)); do paths+=("$(printf '%s/pictures/tile-%04d.bmp' "$1" "$n")"); done
  [ ${#paths[@]} -eq 0 ] && { mkdir -p "$1/pictures"; return; }
  write_bmp 256 256 7 3 0 "${paths[@]}"
}

# SPDX-License-Identifier: MIT
# What the scripts that test and time README.md's recipes share: reading a
# recipe out of README.md and making a tree of small bitmaps. Sourced with
# `root` (the source tree) set.

# The code block that follows "<!-- recipe: NAME -->" in README.md.
recipe() {
  awk -v name="$1" '
    $0 == "<!-- recipe: " name " -->" { found = 1; next }
    found && /^```/ { if (inside) exit; inside = 1; next }
    inside { print }' "$root/README.md"
}

# COUNT small bitmaps with plain names under DIR/pictures, for timing.
make_small_tree() {  # DIR COUNT
  python3 - "$1" "$2" <<'PY'
import os, struct, sys
top, count = sys.argv[1], int(sys.argv[2])
os.makedirs(os.path.join(top, "pictures"), exist_ok=True)
w, h = 256, 256
for n in range(count):
    rows = b"".join(bytes((x * 7 + y * 3 + n) % 256 for x in range(w * 3)) for y in range(h))
    head = b"BM" + struct.pack("<IHHI", 54 + len(rows), 0, 0, 54)
    info = struct.pack("<IiiHHIIiiII", 40, w, h, 1, 24, 0, len(rows), 0, 0, 0, 0)
    with open(os.path.join(top, "pictures", "tile-%04d.bmp" % n), "wb") as f:
        f.write(head + info + rows)
PY
}

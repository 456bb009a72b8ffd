#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Builds every release package of the current commit twice, in two fresh
# clones in folders of different lengths, seconds apart, under other time
# zones, umasks and locales, and compares the bytes: the .deb, the source
# tarball, the Windows zip and their SHA256SUMS. Then builds the .deb and
# the tarball once more from the unpacked tarball, where there is no git to
# take the commit's date from, and compares those too. On a difference
# diffoscope shows where, and the script fails. Also checks what two equal
# builds could both get wrong: modes, owners and the checksums.
# Needs the MinGW-w64 cross compiler, strip-nondeterminism, diffoscope
# (diffoscope-minimal), unzip (zipinfo), and git to clone the commit
# (outside a git checkout the tree is copied instead).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
# The .deb names whoever builds it as its Maintainer: the one who runs this,
# or else this build's own name on the reserved .invalid domain, as in
# tools/test-packages.sh.
export DEBFULLNAME=${DEBFULLNAME-Ombrix package test} DEBEMAIL=${DEBEMAIL-package-test@ombrix.invalid}
version=$(sed -n 's/^project(ombrix VERSION \([0-9.]*\)$/\1/p' CMakeLists.txt)
artifacts=(
  "package/ombrix_${version}_amd64.deb"
  "package/ombrix-${version}.tar.gz"
  package/SHA256SUMS
  "windows-package/ombrix-${version}-win64.zip"
  windows-package/SHA256SUMS
)
commit=$(git rev-parse HEAD 2>/dev/null) || commit=""
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "test-reproducible: $*" >&2; exit 1; }
step() { echo; echo "== $*"; }

# A clone of this commit (what is not committed is not tested; outside git,
# a copy of the tree), made and built with the given umask, time zone and
# locale, without a SOURCE_DATE_EPOCH of the caller's: the default date is
# part of the test. The subshell's status is tested, which turns set -e off
# inside it: each step that can fail says so itself.
build_clone() {
  local folder=$1 mask=$2 zone=$3 locale=$4
  (
    umask "$mask"
    export TZ=$zone LC_ALL=$locale LANG=$locale
    unset SOURCE_DATE_EPOCH
    if [ -n "$commit" ]; then
      # The plain path, not a file:// URL, in which git would decode a %
      # of the folder's name.
      git init --quiet "$folder" &&
        cd "$folder" &&
        git fetch --quiet --depth=1 "$root" HEAD &&
        git checkout --quiet --detach FETCH_HEAD || exit
      [ "$(git rev-parse HEAD)" = "$commit" ] || { echo "HEAD moved while the test ran" >&2; exit 1; }
    else
      mkdir "$folder" &&
        tar -C "$root" --exclude=./build -cf - . | tar -C "$folder" -xf - &&
        cd "$folder" || exit
    fi
    cmake --workflow --preset package >"$folder.log" 2>&1 &&
      cmake --workflow --preset windows-package >>"$folder.log" 2>&1
  ) || { tail -n 30 "$folder.log" >&2 || true; fail "the build in $folder failed"; }
}

differences=0
compare() {  # compare FIRST SECOND: byte for byte, and diffoscope on a difference
  if ! cmp -s "$1" "$2"; then
    echo "DIFFERENT: $1 and $2"
    diffoscope --no-progress --text-color=never "$1" "$2" || true
    differences=$((differences + 1))
  else
    echo "same bytes: ${1#"$work"/}"
  fi
}

step "build 1: short folder, umask 022, UTC, C.UTF-8"
first=$work/a
build_clone "$first" 022 UTC C.UTF-8
# The second build starts seconds later: every time stamp that is taken from
# the clock, to the zip's two seconds, moves.
sleep 2
step "build 2: longer folder, umask 002, UTC+14, POSIX locale"
second=$work/a-folder-with-a-much-longer-name/and-one-more-level
mkdir -p "$(dirname "$second")"
build_clone "$second" 002 Pacific/Kiritimati POSIX

step "compare"
for artifact in "${artifacts[@]}"; do
  compare "$first/build/$artifact" "$second/build/$artifact"
done

# Under umask 077 too, which takes bits off the folders' 0755 where 002
# adds one.
step "build 3: from the unpacked source tarball, without git, umask 077"
third=$work/from-tarball
mkdir "$third"
tar -xzf "$first/build/package/ombrix-${version}.tar.gz" -C "$third"
(
  umask 077
  unset SOURCE_DATE_EPOCH
  cd "$third/ombrix-${version}" || exit
  GIT_CEILING_DIRECTORIES=$third cmake --workflow --preset package >"$third.log" 2>&1
) || { tail -n 30 "$third.log" >&2 || true; fail "the build from the source tarball failed"; }
for artifact in "package/ombrix_${version}_amd64.deb" "package/ombrix-${version}.tar.gz"; do
  compare "$first/build/$artifact" "$third/ombrix-${version}/build/$artifact"
done

step "modes 0755 and 0644, owner root (the zip names no owner), in every archive"
modes_and_owners() {
  case $1 in
    *.deb) dpkg-deb --fsys-tarfile "$1" | tar -tvf - | awk '{ print $1, $2 }' ;;
    *.tar.gz) tar -tvzf "$1" | awk '{ print $1, $2 }' ;;
    *.zip) zipinfo -s "$1" | awk '/^-/ { print $1, "root/root" }' ;;
  esac | sort -u
}
# An archive that cannot be listed, or lists nothing, fails rather than
# passing for one with nothing wrong in it.
for artifact in "${artifacts[@]}"; do
  case $artifact in *SHA256SUMS) continue ;; esac
  listing=$(modes_and_owners "$first/build/$artifact") && [ -n "$listing" ] ||
    fail "cannot list the entries of $(basename "$artifact")"
  unexpected=$(grep -vxE '(drwxr-xr-x|-rwxr-xr-x|-rw-r--r--) root/root' <<<"$listing" || true)
  [ -z "$unexpected" ] || fail "$(basename "$artifact") holds other modes or owners: $unexpected"
done
# The zip's Unix extra fields hold ids: zero in each entry.
zip_details=$(zipinfo -v "$first/build/windows-package/ombrix-${version}-win64.zip") ||
  fail "zipinfo cannot read the zip"
other_ids=$(grep -A1 'Unix UID/GID' <<<"$zip_details" |
  grep -vE 'Unix UID/GID|^--$|01 0[0-9] 00 00 00 00 0[0-9] 00 00 00 00' || true)
[ -z "$other_ids" ] || fail "the zip names an owner other than root: $other_ids"
if [ -n "$commit" ]; then
  [ "$(cat "$third/ombrix-${version}/SOURCE_DATE_EPOCH")" = "$(git log -1 --format=%ct "$commit")" ] ||
    fail "the source tarball does not record the commit's date"
fi

step "SHA256SUMS lists each package and sha256sum -c accepts it"
for folder in package windows-package; do
  (cd "$first/build/$folder" && sha256sum --strict -c SHA256SUMS) || fail "sha256sum -c fails in $folder"
done
[ "$(wc -l <"$first/build/package/SHA256SUMS")" = 2 ] || fail "package/SHA256SUMS does not list two packages"

[ "$differences" = 0 ] || fail "$differences artifacts differ between builds"
echo
echo "test-reproducible: every package is the same bytes in every build"

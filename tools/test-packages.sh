#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Builds the release packages and tests them the way people will meet them:
# the Debian package installed with apt and run from PATH, then removed
# without a trace; the Windows zip unpacked and run under Wine; the man
# page, the licence headers and the .exe's resources checked.
# Needs root (it installs the .deb) and: dpkg-dev file lintian man-db
# groff-base unzip python3 wine, and the MinGW-w64 cross compiler.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
version=$(sed -n 's/^project(ombrix VERSION \([0-9.]*\)$/\1/p' CMakeLists.txt)
deb=$root/build/package/ombrix_${version}_amd64.deb
tarball=$root/build/package/ombrix-${version}.tar.gz
zip=$root/build/windows-package/ombrix-${version}-win64.zip
fail() { echo "test-packages: $*" >&2; exit 1; }
step() { echo; echo "== $*"; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

step "every source file names its licence on its first line (after #!)"
missing=()
while IFS= read -r file; do
  case $file in
    *.cpp|*.h|*.cmake|*CMakeLists.txt|*.sh|*.py|*.rc.in|*.1.in|*.manifest.in|*.cmd|.ci/run) ;;
    *) continue ;;
  esac
  head -n 3 "$file" | grep -q 'SPDX-License-Identifier: MIT' || missing+=("$file")
done < <(git ls-files)
[ ${#missing[@]} -eq 0 ] || fail "no SPDX line in: ${missing[*]}"

step "the .deb is not made without a Maintainer"
# Whoever builds the package is its Maintainer, with a working address
# (packaging/packaging.cmake); the build has none of its own to fall back on.
env -u DEBEMAIL -u DEBFULLNAME cmake -S . -B "$work/no-maintainer" -DOMBRIX_TESTS=OFF >/dev/null
if (cd "$work/no-maintainer" && env -u DEBEMAIL -u DEBFULLNAME cpack -G DEB >"$work/no-maintainer.txt" 2>&1); then
  fail "a .deb was made without a Maintainer"
fi
grep -q 'needs a Maintainer' "$work/no-maintainer.txt" || fail "cpack did not say why: $(cat "$work/no-maintainer.txt")"

step "build the packages"
# The packages built here are this test's, named as its own unless the one
# who runs it gives DEBFULLNAME and DEBEMAIL (or sets OMBRIX_PACKAGE_MAINTAINER
# in build/package): an address on the reserved .invalid domain (RFC 2606),
# which says plainly that it reaches no one, in a package for no one else.
export DEBFULLNAME=${DEBFULLNAME-Ombrix package test} DEBEMAIL=${DEBEMAIL-package-test@ombrix.invalid}
cmake --workflow --preset package >/dev/null
cmake --workflow --preset windows-package >/dev/null
ls -l "$deb" "$tarball" "$zip"

step "man page: groff reports nothing"
groff_warnings=$(groff -man -ww -z build/package/packaging/ombrix.1 build/package/packaging/ombrix-folder.1 \
  build/package/packaging/ombrix-missing.1 2>&1)
[ -z "$groff_warnings" ] || fail "groff: $groff_warnings"

step "lintian"
# Left on purpose: the changelog is the project's own (CHANGELOG.md, what a
# user notices), not the Debian-format log that lintian expects of a
# package whose version has no Debian revision.
lintian --fail-on error,warning --suppress-tags syntax-error-in-debian-changelog "$deb"

# The date is the builder's SOURCE_DATE_EPOCH where one is set.
step "the source tarball holds exactly the tracked files, and the commit's date"
if git rev-parse --git-dir >/dev/null 2>&1; then
  diff <(tar -tzf "$tarball" | grep -v '/$' | sed "s|^ombrix-${version}/||" | grep -vx SOURCE_DATE_EPOCH | sort) \
       <(git ls-files | sort) || fail "the tarball and git ls-files differ"
  [ "$(tar -xzOf "$tarball" "ombrix-${version}/SOURCE_DATE_EPOCH")" = "${SOURCE_DATE_EPOCH:-$(git log -1 --format=%ct)}" ] ||
    fail "the tarball's SOURCE_DATE_EPOCH is neither the one set nor the commit's date"
fi

step "the .deb's fields: a Maintainer given by its builder, no address that does not exist"
maintainer=$(dpkg-deb -f "$deb" Maintainer)
cached=$(sed -n 's/^OMBRIX_PACKAGE_MAINTAINER:STRING=//p' build/package/CMakeCache.txt)
case $DEBEMAIL in *'<'*) asked=$DEBEMAIL ;; *) asked="$DEBFULLNAME <$DEBEMAIL>" ;; esac
[ "$maintainer" = "${cached:-$asked}" ] ||
  fail "the Maintainer is \"$maintainer\", not the builder's \"${cached:-$asked}\" (a value left in build/package/CMakeCache.txt?)"
homepage=$(sed -n 's/^set(OMBRIX_HOMEPAGE "\(.*\)")$/\1/p' cmake/contact.cmake)
[ "$(dpkg-deb -f "$deb" Homepage)" = "$homepage" ] || fail "the Homepage field is not cmake/contact.cmake's \"$homepage\""

step "install the .deb and run ombrix from PATH"
DEBIAN_FRONTEND=noninteractive apt-get install -y "$deb" >/dev/null
[ "$(command -v ombrix)" = /usr/bin/ombrix ] || fail "ombrix is not /usr/bin/ombrix on PATH"
man -w ombrix | grep -qx /usr/share/man/man1/ombrix.1.gz || fail "man -w ombrix finds no page"
[ "$(command -v ombrix-missing)" = /usr/bin/ombrix-missing ] || fail "ombrix-missing is not on PATH"
man -w ombrix-missing | grep -qx /usr/share/man/man1/ombrix-missing.1.gz || fail "man -w ombrix-missing finds no page"
[ "$(command -v ombrix-folder)" = /usr/bin/ombrix-folder ] || fail "ombrix-folder is not on PATH"
man -w ombrix-folder | grep -qx /usr/share/man/man1/ombrix-folder.1.gz || fail "man -w ombrix-folder finds no page"
# The page's example is the README's ssh recipe, as the tests run it (read
# in a subshell, so that the tests' own pass and fail stay out of here).
diff <(MANWIDTH=200 man ombrix-missing 2>/dev/null | sed -n '/^EXAMPLES/,/^SEE ALSO/p' |
         sed -n '/^ *export PARALLEL_RSYNC_OPTS/,/^ *ombrix-missing pictures$/p' |
         awk 'NR == 1 { match($0, /^ */); indent = RLENGTH } { print substr($0, indent + 1) }') \
     <(. tools/recipes.sh && recipe ssh) ||
  fail "man ombrix-missing's example is not the README's ssh recipe"
# Every document that the banner and the man pages point to is in the
# package that ships them.
docdir=/usr/share/doc/ombrix
dpkg -L ombrix >"$work/installed-files"
shipped() { grep -qxF "$1" "$work/installed-files" && [ -f "$1" ]; }
banner=$(ombrix | head -n 1)
case $banner in
  *"see the README"*) shipped "$docdir/README.md" || fail "the banner says \"see the README\"; the .deb has no $docdir/README.md" ;;
  *README*) fail "the banner points to a README the test does not know: $banner" ;;
esac
for page in ombrix ombrix-folder ombrix-missing; do
  source_text=$(zcat "/usr/share/man/man1/$page.1.gz" | sed 's/\\-/-/g')
  pointed=$(grep -o '/usr/[^ ]*' <<<"$source_text" | grep -v '^/usr/bin/' | sort -u)
  [ -n "$pointed" ] || fail "man $page points to no document"
  for document in $pointed; do
    shipped "$document" || fail "man $page points to $document, which the .deb does not ship"
  done
  if grep -qE 'source tree|[^/]README\.md' <<<"$source_text"; then
    fail "man $page points to the source tree's documents"
  fi
done
for document in README.md SECURITY.md docs/many-files.md docs/outputs.md; do
  cmp "$docdir/$document" "$document" || fail "$docdir/$document is not the tree's $document"
done

mkdir "$work/installed" "$work/built"
cp samples/sample.bmp "$work/installed/"
cp samples/sample.bmp "$work/built/"
(cd "$work/installed" && ombrix sample.bmp >console.txt)
(cd "$work/built" && "$root/build/package/ombrix" sample.bmp >console.txt)
until_elapsed() { sed 's/Finished in .*$/Finished in/' "$1"; }
diff <(until_elapsed "$work/installed/console.txt") <(until_elapsed "$work/built/console.txt") ||
  fail "the installed program prints other lines"
cmp "$work/installed/sample.qoi" "$work/built/sample.qoi" || fail "the installed program writes other bytes"
[ "$(ls "$work/installed")" = "$(printf 'console.txt\nsample.bmp\nsample.qoi')" ] ||
  fail "the installed program touched other files: $(ls "$work/installed")"
# The installed ombrix-folder finds the installed ombrix beside it, with
# nothing on PATH.
mkdir -p "$work/folder/pictures"
cp samples/sample.bmp "$work/folder/pictures/"
(cd "$work/folder" && env PATH=/nowhere /usr/bin/ombrix-folder pictures >summary.txt) ||
  fail "the installed ombrix-folder: $(cat "$work/folder/summary.txt")"
cmp "$work/folder/pictures/sample.qoi" "$work/built/sample.qoi" || fail "the installed ombrix-folder wrote other bytes"

step "remove the package: nothing of it is left"
dpkg -L ombrix | sort >"$work/owned"
DEBIAN_FRONTEND=noninteractive apt-get remove --purge -y ombrix >/dev/null
if dpkg -s ombrix >/dev/null 2>&1; then fail "dpkg still knows ombrix"; fi
while IFS= read -r path; do
  case $path in /.|/usr|/usr/bin|/usr/share|/usr/share/doc|/usr/share/man|/usr/share/man/man1) continue ;; esac
  # A folder another package owns too (lintian's overrides folder, where
  # lintian is installed) stays with that package.
  [ -d "$path" ] && dpkg -S "$path" >/dev/null 2>&1 && continue
  [ ! -e "$path" ] || fail "left after removal: $path"
done <"$work/owned"

step "the Windows zip: unpack, check, run under Wine"
mkdir "$work/zip"
(cd "$work/zip" && unzip -q "$zip")
exe_dir=$work/zip/ombrix-${version}-win64
[ "$(LC_ALL=C ls "$exe_dir")" = "$(printf '%s\n' LICENSE.txt README.txt explorer-menu-add.cmd \
  explorer-menu-remove.cmd ombrix-folder.exe ombrix-missing.exe ombrix.exe)" ] || fail "unexpected zip contents: $(ls "$exe_dir")"
for text in README.txt LICENSE.txt explorer-menu-add.cmd explorer-menu-remove.cmd; do
  [ "$(grep -c -v $'\r$' "$exe_dir/$text")" = 0 ] || fail "$text has lines that do not end in CR LF"
done
# LICENSE.txt is Ombrix's licence, then the notices of the runtime parts
# linked into the .exe files (winpthreads, the MinGW-w64 runtime and its
# number formatting, GCC's runtime libraries).
[ "$(head -n 1 "$exe_dir/LICENSE.txt")" = "$(head -n 1 LICENSE)"$'\r' ] ||
  fail "LICENSE.txt does not start with Ombrix's licence"
for words in 'winpthreads' 'mingw-w64 project' 'Lockless Inc.' 'Lucent Technologies' \
    'GCC Runtime Library Exception'; do
  grep -qF "$words" "$exe_dir/LICENSE.txt" || fail "LICENSE.txt has no notice naming $words"
done
# README.txt is the one for Windows users: the folder recipe and the menu,
# this version, and no build steps.
for words in 'ombrix-folder' 'Convert bitmaps to QOI' 'for /r pictures' 'Convert to QOI' 'Show more options' 'ombrix-missing' \
    "ombrix-${version}-win64" LICENSE.txt; do
  grep -qF "$words" "$exe_dir/README.txt" || fail "README.txt does not mention $words"
done
if grep -qiE 'cmake|preset' "$exe_dir/README.txt"; then fail "README.txt has build steps"; fi
# Every file README.txt names is in the zip, but for those that its own
# recipes have the user write; it points to no .md document, which the zip
# does not hold.
for name in $(grep -oE '[A-Za-z0-9_.-]+\.(txt|exe|cmd|md)\b' "$exe_dir/README.txt" | sort -u); do
  case $name in log.txt|convert-pictures.cmd) continue ;; esac
  [ -f "$exe_dir/$name" ] || fail "README.txt points to $name, which the zip does not hold"
done
for exe in ombrix.exe ombrix-folder.exe ombrix-missing.exe; do
  python3 tools/check_exe_resources.py "$exe_dir/$exe" "$version"
done
export LANG=C.UTF-8 WINEDEBUG=-all
mkdir -p "${WINEPREFIX:-$HOME/.wine}"
wine wineboot -i </dev/null >/dev/null 2>&1
cp samples/sample.bmp "$exe_dir/"
(cd "$exe_dir" && wine ./ombrix.exe sample.bmp </dev/null >console.txt)
cmp "$exe_dir/sample.qoi" "$work/built/sample.qoi" || fail "the Windows .exe writes other bytes than Linux"
diff <(until_elapsed "$exe_dir/console.txt") <(until_elapsed "$work/built/console.txt") ||
  fail "the Windows .exe prints other lines than Linux"
case $(head -n 1 "$exe_dir/console.txt") in
  *"see the README"*) [ -f "$exe_dir/README.txt" ] || fail "the banner says \"see the README\"; the zip has none" ;;
esac

echo
echo "test-packages: all checks passed"

#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The Windows zip's scripts and the cmd recipes of its README.txt and
# docs/many-files.md under Wine's cmd and reg, as a user meets them: the zip unpacked into a folder whose name
# holds characters cmd treats specially; the folder recipe, read out of the
# zip's README.txt (and the same in docs/many-files.md), started from another folder
# over a tree of awkward names and its outputs compared byte for byte with
# the Linux build's; Explorer's menu added, its command read back from the
# registry and run as Explorer starts it, added again after a move, removed
# with the registry as it was before, and refused from the temporary
# folder; ombrix-missing.exe both ways, over a link that loops, with its
# list read by cmd's "for /f"; both .exe's resources and manifests.
# Called by tools/test-windows.sh; needs what that needs, unzip, and
# a Linux build of ombrix (OMBRIX_PROGRAM, or build/release/ombrix or
# build/release-test/ombrix; built with the release preset if neither is).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
version=$(sed -n 's/^project(ombrix VERSION \([0-9.]*\)$/\1/p' CMakeLists.txt)
program=${OMBRIX_PROGRAM:-$root/build/release/ombrix}
if [ ! -x "$program" ] && [ -z "${OMBRIX_PROGRAM:-}" ] && [ -x build/release-test/ombrix ]; then
  program=$root/build/release-test/ombrix
fi
[ -x "$program" ] || cmake --workflow --preset release >/dev/null
cmake --workflow --preset windows-package >/dev/null
zip=$root/build/windows-package/ombrix-${version}-win64.zip

export LANG=C.UTF-8 WINEDEBUG=-all
mkdir -p "${WINEPREFIX:-$HOME/.wine}"
wine wineboot -i </dev/null >/dev/null 2>&1
work=$(mktemp -d /tmp/ombrix-windows-scripts.XXXXXX)
trap 'rm -rf "$work"' EXIT

windows_path() { local path=${1//\//\\}; printf 'Z:%s' "$path"; }  # PATH (absolute)
. tools/recipes.sh
# A recipe with the CR LF line ends of a file saved on Windows.
windows_recipe() { recipe "$1" | sed 's/$/\r/'; }
# Every .qoi under DIR/pictures with its digest, by path.
outputs() { (cd "$1" && find pictures -name '*.qoi' -print0 | sort -z | xargs -0 -r sha256sum); }
# Runs COMMAND in DIR with stdin closed, its status in $status.
run_in() {  # DIR COMMAND...
  local dir=$1
  shift
  set +e
  (cd "$dir" && "$@") </dev/null
  status=$?
  set -e
}

# Bitmaps whose names cmd would take as commands, variables or escapes if
# they reached its parser, with non-ASCII letters, dots and upper-case
# extensions, in folders so named and many levels deep; each a different
# small picture. No names that start with a dot: Wine shows those as
# hidden files, which "for" passes over by design.
make_tree() {  # DIR
  local names=("plain.bmp" "with space.bmp" "amp&er.bmp" "pct %d.bmp" "pct%PATH%.bmp"
               "bang!.bmp" "two!bangs!.bmp" "caret^.bmp" "paren (1).bmp" "semi;colon,eq=.bmp"
               "Müller ü.bmp" "photo.large.bmp" "UP.BMP" "Mixed.Bmp" "dir.with.dot/cat.bmp"
               "a&b (x) !y! %z%/deep/er/and/deeper/still/f.bmp" "ü & ^/x^y&z.bmp") n
  for n in "${!names[@]}"; do
    write_bmp $((5 + n % 7)) $((3 + n % 5)) 40 1 $((n * 9)) "$1/pictures/${names[n]}"
  done
  printf 'not a bitmap\n' >"$1/pictures/notes.txt"
}

# The reference: every bitmap converted by the Linux build.
make_tree "$work/linux"
(cd "$work/linux" && find pictures -iname '*.bmp' -exec "$program" {} \; >/dev/null)
bitmap_count=$(cd "$work/linux" && find pictures -iname '*.bmp' | wc -l)
[ "$(outputs "$work/linux" | wc -l)" = "$bitmap_count" ] || { echo "the reference run failed" >&2; exit 1; }

# The zip unpacked where a user might: a folder named with "&", "!", "^",
# parentheses, a blank and a non-ASCII letter ("%" is refused by the menu
# script on Windows; Wine's cmd expands it inside %~dp0, which Windows
# does not, so it is not tried here).
unpacked="$work/Tools & more! ^(1) ü"
mkdir -p "$unpacked"
(cd "$unpacked" && unzip -q "$zip")
exe_dir=$unpacked/ombrix-${version}-win64
exe_dir_windows=$(windows_path "$exe_dir")

for exe in ombrix.exe ombrix-folder.exe ombrix-missing.exe; do
  python3 tools/check_exe_resources.py "$exe_dir/$exe" "$version" >/dev/null &&
    pass "$exe: version resource and manifest (asInvoker, Windows 10 and 11, long paths)" ||
    fail "$exe: its resources, as said above"
done

# A command line run as Explorer or another program starts one, with no
# cmd in between to expand "%" or split at "&".
cat >"$work/start.c" <<'C'
#include <windows.h>
#include <stdio.h>
#include <string.h>
// start.exe FILE: runs the command line held in FILE (UTF-8, or UTF-16LE
// after a byte order mark, which can hold any NTFS name) and returns its
// exit status, as Explorer starts a verb's command.
int wmain(int argc, wchar_t** argv) {
  if (argc != 2) return 125;
  FILE* file = _wfopen(argv[1], L"rb");
  if (!file) return 126;
  static char utf8[32768];
  static wchar_t line[32768];
  size_t size = fread(utf8, 1, sizeof utf8 - 1, file);
  fclose(file);
  utf8[size] = 0;
  if (size >= 2 && (unsigned char)utf8[0] == 0xFF && (unsigned char)utf8[1] == 0xFE) {
    memcpy(line, utf8 + 2, size - 2);
    line[(size - 2) / 2] = 0;
  } else if (!MultiByteToWideChar(CP_UTF8, 0, utf8, -1, line, 32768)) {
    return 126;
  }
  STARTUPINFOW startup = {sizeof startup};
  PROCESS_INFORMATION process;
  if (!CreateProcessW(NULL, line, NULL, NULL, TRUE, 0, NULL, NULL, &startup, &process)) return 127;
  WaitForSingleObject(process.hProcess, INFINITE);
  DWORD status = 0;
  GetExitCodeProcess(process.hProcess, &status);
  return (int)status;
}
C
x86_64-w64-mingw32-gcc-posix -municode -O -o "$work/start.exe" "$work/start.c"
# Runs the command line in FILE (as start.exe takes it) in DIR.
start_in() { run_in "$1" wine "$work/start.exe" "$(windows_path "$2")"; }  # DIR FILE

# ---------------------------------------------------- the folder recipe ----
# The batch file of README.txt as the zip holds it: the indented lines from
# "@echo off" to the next line that is not indented, CR LF kept.
readme_recipe() {
  awk '/^    @echo off\r$/ { inside = 1 } inside && !/^    / { exit } inside { print substr($0, 5) }' \
    "$exe_dir/README.txt"
}
make_tree "$work/cmd"
readme_recipe >"$work/cmd/convert-pictures.cmd"
grep -q 'for /r ' "$work/cmd/convert-pictures.cmd" || fail "no folder recipe in README.txt"
[ "$(tr -d '\r' <"$work/cmd/convert-pictures.cmd")" = "$(recipe cmd)" ] &&
  pass "docs/many-files.md's cmd recipe is README.txt's" || fail "docs/many-files.md's cmd recipe differs from README.txt's"
# Started from another folder, as an elevated console (System32) or a
# double-click on a network share (C:\Windows) starts it.
run_in "$work" env WINEPATH="$exe_dir_windows" wine cmd /c "$(windows_path "$work/cmd/convert-pictures.cmd")" \
  >"$work/cmd/log.txt"
if diff <(outputs "$work/linux") <(outputs "$work/cmd") >/dev/null; then
  pass "cmd recipe, started elsewhere: all $bitmap_count outputs, byte for byte the Linux build's"
else
  fail "cmd recipe (status $status): outputs differ from Linux:"
  diff <(outputs "$work/linux") <(outputs "$work/cmd") | head -20 || true
fi
# Each run's lines apart in the log: as many banners as bitmaps, each at
# the start of a line, and no "Finished in" followed by more text.
banners=$(grep -c '^Ombrix v' "$work/cmd/log.txt" || true)
if [ "$banners" = "$bitmap_count" ] && ! grep -q 'Finished in [^[:cntrl:]]*Ombrix' "$work/cmd/log.txt"; then
  pass "cmd recipe: its log keeps each of the $bitmap_count runs' lines apart"
else
  fail "cmd recipe: $banners banners at line starts for $bitmap_count runs:"; head -20 "$work/cmd/log.txt"
fi

# The one-line form, typed at cmd's prompt. Only the outputs are compared,
# and not that of pct%PATH%.bmp: at the prompt Wine 8's cmd runs the
# "& echo." once after the loop rather than after each run, and expands
# %PATH% inside the loop variable's value, where Windows puts the value in
# after expanding variables.
make_tree "$work/prompt"
{ windows_recipe cmd-prompt; printf 'exit\r\n'; } >"$work/prompt/typed.txt"
grep -q '%f' "$work/prompt/typed.txt" || fail "no one-line cmd recipe in docs/many-files.md"
grep -qF "    $(recipe cmd-prompt)"$'\r' "$exe_dir/README.txt" || fail "README.txt lacks docs/many-files.md's one-line recipe"
(cd "$work/prompt" && WINEPATH=$exe_dir_windows wine cmd <typed.txt >log.txt 2>&1)
if diff <(outputs "$work/linux" | grep -vF '%PATH%') <(outputs "$work/prompt") >/dev/null; then
  pass "cmd recipe typed at the prompt: the outputs, byte for byte the Linux build's"
else
  fail "cmd recipe typed at the prompt: outputs differ from Linux:"
  diff <(outputs "$work/linux" | grep -vF '%PATH%') <(outputs "$work/prompt") | head -20 || true
fi

# ------------------------------------------------- the missing-check ----
missing_exe=$exe_dir/ombrix-missing.exe
# A link that loops back to the tree (a junction on Windows, a symbolic
# link here, which Wine shows as a reparse point): not walked, as find
# does not walk it, or every bitmap would be listed over and over.
ln -s .. "$work/cmd/pictures/dir.with.dot/loop"
run_in "$work/cmd" wine "$missing_exe" pictures >"$work/cmd/listed.txt"
if [ "$status" = 0 ] && [ ! -s "$work/cmd/listed.txt" ]; then
  pass "ombrix-missing.exe: nothing listed, status 0, once the recipe has run (a loop link beside)"
else
  fail "ombrix-missing.exe on a converted tree: status $status, listed:"; cat "$work/cmd/listed.txt"
fi
# A missing output, an upper-case .BMP's, and a bitmap changed half a
# second after its output within the same second (to the minute, as cmd's
# %~t shows times, the two would look alike); an output newer than its
# bitmap and one as new are not listed.
rm "$work/cmd/pictures/amp&er.qoi" "$work/cmd/pictures/UP.qoi"
touch -d '2026-03-01 12:00:00.2' "$work/cmd/pictures/bang!.qoi" "$work/cmd/pictures/caret^.bmp" \
  "$work/cmd/pictures/caret^.qoi" "$work/cmd/pictures/Müller ü.bmp"
touch -d '2026-03-01 12:00:00.7' "$work/cmd/pictures/bang!.bmp" "$work/cmd/pictures/Müller ü.qoi"
run_in "$work/cmd" wine "$missing_exe" pictures >"$work/cmd/listed.txt"
want=$(printf '%s\n' 'pictures\UP.BMP' 'pictures\amp&er.bmp' 'pictures\bang!.bmp' | LC_ALL=C sort)
listed=$(tr -d '\r' <"$work/cmd/listed.txt" | LC_ALL=C sort)
if [ "$status" = 1 ] && [ "$listed" = "$want" ]; then
  pass "ombrix-missing.exe: lists the missing and the older outputs (to the sub-second), status 1"
else
  fail "ombrix-missing.exe: status $status, listed:"$'\n'"$listed"
fi
# The same list as the Linux build's, on the same tree.
linux_listed=$(cd "$work/cmd" && { "${program%/*}/ombrix-missing" pictures || true; } | LC_ALL=C sort)
[ "$linux_listed" = "$(tr '\\' / <<<"$listed" | LC_ALL=C sort)" ] &&
  pass "ombrix-missing.exe and the Linux build list the same bitmaps" ||
  fail "ombrix-missing.exe and the Linux build differ:"$'\n'"$linux_listed"
# The folder typed as "pictures\", which Windows' rules hand over as
# `pictures"`: read as the folder.
printf '"%s" "pictures\\"' "$(windows_path "$missing_exe")" >"$work/command.txt"
start_in "$work/cmd" "$work/command.txt" >"$work/cmd/listed.txt"
[ "$status" = 1 ] && [ "$(tr -d '\r' <"$work/cmd/listed.txt" | LC_ALL=C sort)" = "$want" ] &&
  pass 'ombrix-missing.exe "pictures\": the folder, the same list' ||
  fail "ombrix-missing.exe \"pictures\\\": status $status, listed: $(cat "$work/cmd/listed.txt")"
run_in "$work/cmd" wine "$missing_exe" nowhere >/dev/null 2>&1
[ "$status" = 2 ] && pass "ombrix-missing.exe: a folder that is not there, status 2" ||
  fail "ombrix-missing.exe: status $status for a folder that is not there"
# A list that cannot be written (a full disk) is not whole: status 2 and
# a message, not the 1 of a list that a script may take as complete.
run_in "$work/cmd" wine "$missing_exe" pictures >/dev/full 2>"$work/err.txt"
[ "$status" = 2 ] && [ "$(grep -c 'could not be written' "$work/err.txt")" = 1 ] &&
  pass "ombrix-missing.exe: a list it cannot write (a full disk) is said once, status 2" ||
  fail "ombrix-missing.exe to a full disk: status $status, $(cat "$work/err.txt")"
# A look-up that fails for another reason than "not found" (an output
# that is a link to itself) is trouble, not a missing output.
ln -s UP.qoi "$work/cmd/pictures/UP.qoi"
run_in "$work/cmd" wine "$missing_exe" pictures >/dev/null 2>"$work/err.txt"
[ "$status" = 2 ] && grep -q 'UP.qoi: ' "$work/err.txt" &&
  pass "ombrix-missing.exe: an output it cannot look up is an error, status 2" ||
  fail "ombrix-missing.exe: an output it cannot look up: status $status, $(cat "$work/err.txt")"
rm "$work/cmd/pictures/UP.qoi"
# Names that NTFS holds but that the ordinary Win32 path rules read as
# others: a folder "dot." (taken for "dot", its dot trimmed) and a file
# "con.bmp" (taken for the console). Each is looked up as it is named.
mkdir -p "$work/names/dot" "$work/names/dot."
for name in dot/inner.bmp dot./hidden.bmp con.bmp; do printf 'BM' >"$work/names/$name"; done
touch -d '+1 hour' "$work/names/dot/inner.qoi"  # "dot" is converted, "dot." not
run_in "$work" wine "$missing_exe" names >"$work/listed.txt" 2>"$work/err.txt"
[ "$status" = 1 ] && [ ! -s "$work/err.txt" ] &&
  [ "$(tr -d '\r' <"$work/listed.txt")" = "$(printf '%s\n' 'names\con.bmp' 'names\dot.\hidden.bmp')" ] &&
  pass 'ombrix-missing.exe: a folder "dot." and a file "con.bmp" are looked up by their own names' ||
  fail "ombrix-missing.exe on \"dot.\" and \"con.bmp\": status $status, listed $(cat "$work/listed.txt"), said $(cat "$work/err.txt")"

# Its list read by cmd's "for /f" and used as names, as README.txt shows:
# names with non-ASCII letters (Müller ü.bmp, ü & ^\x^y&z.bmp) must name
# their files. Every listed bitmap converted, nothing is left to list.
rm "$work/cmd/pictures/Müller ü.qoi" "$work/cmd/pictures/ü & ^/x^y&z.qoi"
printf '@echo off\r\nsetlocal DisableDelayedExpansion\r\n%s\r\n' \
  "for /f \"delims=\" %%a in ('ombrix-missing pictures') do if exist \"%%a\" ombrix \"%%a\"" \
  >"$work/cmd/convert-missing.cmd"
run_in "$work/cmd" env WINEPATH="$exe_dir_windows" wine cmd /c convert-missing.cmd >/dev/null
run_in "$work/cmd" wine "$missing_exe" pictures >"$work/cmd/listed.txt"
if [ "$status" = 0 ] && [ ! -s "$work/cmd/listed.txt" ] &&
   cmp -s "$work/cmd/pictures/Müller ü.qoi" "$work/linux/pictures/Müller ü.qoi" &&
   cmp -s "$work/cmd/pictures/ü & ^/x^y&z.qoi" "$work/linux/pictures/ü & ^/x^y&z.qoi"; then
  pass "ombrix-missing.exe's list through for /f and if exist: every name found, ü too, and converted"
else
  fail "ombrix-missing.exe's list through for /f: status $status after, listed: $(cat "$work/cmd/listed.txt")"
fi
# A name that the code page cannot write (Ω, not in Windows-1252, which
# Wine gives a program without a console) is not listed but said.
cp "$work/cmd/pictures/plain.bmp" "$work/cmd/pictures/Ωmega.bmp"
run_in "$work/cmd" wine "$missing_exe" pictures >"$work/cmd/listed.txt" 2>"$work/err.txt"
[ "$status" = 2 ] && [ ! -s "$work/cmd/listed.txt" ] && grep -q '?mega.bmp: .*chcp 65001' "$work/err.txt" &&
  pass "ombrix-missing.exe: a name the code page lacks is said, not listed wrong, status 2" ||
  fail "ombrix-missing.exe on Ωmega.bmp: status $status, listed $(cat "$work/cmd/listed.txt"), said $(cat "$work/err.txt")"
rm "$work/cmd/pictures/Ωmega.bmp"

# A name holding a lone UTF-16 surrogate, which NTFS allows (Wine's file
# system cannot hold one, so it is given as an argument): each program
# ends in its own words.
lone_command() {  # EXE NAME-BEFORE-SURROGATE
  python3 -c 'import sys; open(sys.argv[1], "wb").write(("\ufeff\"%s\" \"%s\ud800.bmp\"" % (sys.argv[2], sys.argv[3])).encode("utf-16-le", "surrogatepass"))' \
    "$work/command.txt" "$1" "$2"
}
lone_command "$(windows_path "$missing_exe")" 'pictures\lone'
start_in "$work/cmd" "$work/command.txt" >/dev/null 2>"$work/err.txt"
[ "$status" = 2 ] && grep -q 'not valid Unicode' "$work/err.txt" &&
  pass "ombrix-missing.exe: a lone surrogate in a name is said, status 2" ||
  fail "ombrix-missing.exe on a lone surrogate: status $status, $(cat "$work/err.txt")"
lone_command "$exe_dir_windows\\ombrix.exe" 'pictures\lone'
start_in "$work/cmd" "$work/command.txt" >"$work/out.txt" 2>"$work/err.txt"
[ "$status" = 0 ] && grep -q '^There was a problem opening the file!' "$work/out.txt" && [ ! -s "$work/err.txt" ] &&
  pass "ombrix.exe: a lone surrogate in a name ends in its own words" ||
  fail "ombrix.exe on a lone surrogate: status $status, $(cat "$work/out.txt" "$work/err.txt")"

# ------------------------------------------------------ ombrix-folder ----
folder_exe=$exe_dir/ombrix-folder.exe
make_tree "$work/folder"
# Clashes: one output for two names of a folder, by a second dot and by
# case alone (which NTFS folds, and Wine's file system here does not).
for name in clash.bmp clash.v2.bmp Case.bmp case.BMP; do cp "$work/folder/pictures/plain.bmp" "$work/folder/pictures/$name"; done
run_in "$work/folder" wine "$folder_exe" --log convert.log pictures >"$work/folder/summary.txt" 2>"$work/err.txt"
summary=$(tr -d '\r' <"$work/folder/summary.txt")
if [ "$status" = 1 ] && diff <(outputs "$work/linux") <(outputs "$work/folder") >/dev/null &&
   [ "$(head -1 <<<"$summary")" = "$bitmap_count converted, 0 up to date, 4 not converted." ] &&
   [ "$(grep -c 'would be saved as' <<<"$summary")" = 4 ] && grep -q '^pictures\\Case.bmp: not converted, as pictures\\case.BMP would' <<<"$summary" &&
   [ "$(grep -c '^Ombrix v' "$work/folder/convert.log")" = "$bitmap_count" ] && [ ! -s "$work/err.txt" ]; then
  pass "ombrix-folder.exe: all $bitmap_count outputs, byte for byte the Linux build's; the clashes named, by case too; a log of every run; status 1"
else
  fail "ombrix-folder.exe: status $status, said:"$'\n'"$summary"$'\n'"$(cat "$work/err.txt")"
  diff <(outputs "$work/linux") <(outputs "$work/folder") | head -20 || true
fi
run_in "$work/folder" wine "$folder_exe" pictures >"$work/folder/summary.txt"
[ "$status" = 1 ] && grep -q "^0 converted, $bitmap_count up to date, 4 not converted" "$work/folder/summary.txt" &&
  pass "ombrix-folder.exe again: every output up to date, the clashes still named" ||
  fail "ombrix-folder.exe again: status $status, $(cat "$work/folder/summary.txt")"
run_in "$work/folder" wine "$folder_exe" --list pictures >"$work/folder/list.txt"
list_status=$status
run_in "$work/folder" wine "$missing_exe" pictures >"$work/folder/missing.txt"
[ "$list_status" = 1 ] && [ "$status" = 1 ] && [ "$(tr -d '\r' <"$work/folder/list.txt" | LC_ALL=C sort)" = "$(printf '%s\n' 'pictures\Case.bmp' 'pictures\case.BMP' 'pictures\clash.bmp' 'pictures\clash.v2.bmp')" ] &&
  cmp -s "$work/folder/list.txt" "$work/folder/missing.txt" &&
  pass "ombrix-folder.exe --list: the clashes, as ombrix-missing.exe lists them, status 1" ||
  fail "ombrix-folder.exe --list: status $list_status, listed $(cat "$work/folder/list.txt"); ombrix-missing.exe $status, $(cat "$work/folder/missing.txt")"
# A path longer than the old 260-character limit.
long=$work/long
for level in $(seq 1 16); do long=$long/folder-level-number-$level; done
mkdir -p "$long"
cp "$work/linux/pictures/plain.bmp" "$long/deep.bmp"
run_in "$work" wine "$folder_exe" long >"$work/out.txt"
[ "$status" = 0 ] && cmp -s "$long/deep.qoi" "$work/linux/pictures/plain.qoi" &&
  pass "ombrix-folder.exe: a bitmap at a path of ${#long} characters, converted" ||
  fail "ombrix-folder.exe on a long path: status $status, $(cat "$work/out.txt")"
# A name a program cannot be given: named in the summary, status 2.
python3 -c 'import sys; open(sys.argv[1], "wb").write(("\ufeff\"%s\" \"%s\ud800.bmp\" pictures" % (sys.argv[2], sys.argv[3])).encode("utf-16-le", "surrogatepass"))' \
  "$work/command.txt" "$(windows_path "$folder_exe")" 'pictures\lone'
start_in "$work/folder" "$work/command.txt" >"$work/out.txt" 2>"$work/err.txt"
[ "$status" = 2 ] && grep -q 'lone.*: could not be read: the name is not valid Unicode' "$work/out.txt" &&
  grep -q "^0 converted, $bitmap_count up to date" "$work/out.txt" &&
  pass "ombrix-folder.exe: a lone surrogate in a name is named in the summary, the rest walked, status 2" ||
  fail "ombrix-folder.exe on a lone surrogate: status $status, $(cat "$work/out.txt" "$work/err.txt")"
run_in "$work/folder" wine "$folder_exe" -j 0 pictures >/dev/null 2>"$work/err.txt"
[ "$status" = 2 ] && grep -q 'usage: ombrix-folder' "$work/err.txt" &&
  pass "ombrix-folder.exe: bad arguments, status 2" || fail "ombrix-folder.exe -j 0: status $status"

# ---------------------------------------------------- Explorer's menu ----
key='HKCU\Software\Classes\SystemFileAssociations\.bmp\shell\Ombrix.ConvertToQoi'
# What HKCU\Software holds that names ombrix, as reg export writes it.
traces() {
  run_in . wine reg export 'HKCU\Software' "$(windows_path "$work/export.reg")" /y >/dev/null 2>&1
  iconv -f UTF-16 -t UTF-8 "$work/export.reg" | tr -d '\r' | grep -i ombrix || true
}
# The command registered for the verb, from reg query (the line of its
# default value, REG_SZ: no environment variables expanded in it).
registered_command() {
  run_in . wine reg query "$key\\command" /ve 2>/dev/null |
    tr -d '\r' | sed -n 's/^ *(Default) *REG_SZ *//p'
}
# All of HKCU\Software\Classes, as reg export writes it.
classes() {
  run_in . wine reg export 'HKCU\Software\Classes' "$(windows_path "$work/classes.reg")" /y >/dev/null 2>&1
  iconv -f UTF-16 -t UTF-8 "$work/classes.reg" | tr -d '\r'
}
[ -z "$(traces)" ] || fail "the registry names ombrix before the menu was added"
# Windows loads a user's class registrations at HKCU\Software\Classes at
# logon, so the key is always there (Microsoft, "HKEY_CLASSES_ROOT Key");
# a new Wine prefix has none until something is registered.
run_in . wine reg query 'HKCU\Software\Classes' >/dev/null 2>&1
[ "$status" = 0 ] || run_in . wine reg add 'HKCU\Software\Classes' /f >/dev/null 2>&1
classes >"$work/classes-before.reg"
run_in "$exe_dir" wine cmd /c explorer-menu-add.cmd >"$work/add.txt" 2>&1
command=$(registered_command)
# reg query prints in the console's code page; reg export in UTF-16 has
# the value exactly, with \ and " escaped.
exported=$(traces | sed -n 's/^@="\(.*ombrix\.exe.*\)"$/\1/p' | sed 's/\\\(.\)/\1/g')
want="\"$exe_dir_windows\\ombrix.exe\" \"%1\""
if [ "$status" = 0 ] && [ "$exported" = "$want" ] && [[ $command == *'ombrix.exe" "%1"' ]] &&
   [ "$(run_in . wine reg query "$key" /ve | tr -d '\r' | sed -n 's/^ *(Default) *REG_SZ *//p')" = "Convert to QOI" ]; then
  pass "menu added from a folder named with & ! ^ ( ) ü: \"Convert to QOI\", running $exported"
else
  fail "menu: status $status, registered '$command', exported '$exported', want '$want'"; cat "$work/add.txt"
fi

# The folder's verbs: ombrix-folder.exe on the folder, %1 in its own menu
# and %V in its background's.
folder_command() {  # KEY
  traces | awk -v key="[$1\\command]" 'index($0, key) == 1 { found = 1; next } found && /^@=/ { print; exit }' |
    sed 's/^@="\(.*\)"$/\1/; s/\\\(.\)/\1/g'
}
classes_key='HKEY_CURRENT_USER\Software\Classes'
folder_verb=$(folder_command "$classes_key\Directory\shell\Ombrix.ConvertFolderToQoi")
background_verb=$(folder_command "$classes_key\Directory\Background\shell\Ombrix.ConvertFolderToQoi")
[ "$folder_verb" = "\"$exe_dir_windows\\ombrix-folder.exe\" \"%1\"" ] &&
  [ "$background_verb" = "\"$exe_dir_windows\\ombrix-folder.exe\" \"%V\"" ] &&
  [ "$(run_in . wine reg query 'HKCU\Software\Classes\Directory\Background\shell\Ombrix.ConvertFolderToQoi' /ve | tr -d '\r' | sed -n 's/^ *(Default) *REG_SZ *//p')" = "Convert bitmaps to QOI" ] &&
  pass "menu added: \"Convert bitmaps to QOI\" for folders (%1) and folder backgrounds (%V), running ombrix-folder.exe" ||
  fail "menu's folder verbs: '$folder_verb' and '$background_verb'"
for verb in folder background; do
  make_tree "$work/verb-$verb"
  if [ "$verb" = folder ]; then line=$folder_verb; else line=${background_verb//'%V'/'%1'}; fi
  printf '%s' "${line//'%1'/"$(windows_path "$work/verb-$verb/pictures")"}" >"$work/command.txt"
  run_in . wine "$work/start.exe" "$(windows_path "$work/command.txt")" >"$work/verb.txt"
  [ "$status" = 0 ] && diff <(outputs "$work/linux") <(outputs "$work/verb-$verb") >/dev/null &&
    grep -q "^$bitmap_count converted, 0 up to date, 0 not converted" "$work/verb.txt" &&
    pass "the $verb verb's command converts the whole tree as the Linux build does" ||
    fail "the $verb verb's command: status $status, $(cat "$work/verb.txt")"
done

# The command run as Explorer runs it: %1 replaced by the file's path, the
# line given to CreateProcess as it is (no cmd in between to expand "%" or
# split at "&").
make_tree "$work/menu"
right_clicked='a&b (x) !y! %z%/deep/er/and/deeper/still/f.bmp'
right_clicked_windows=$(windows_path "$work/menu/pictures/$right_clicked")
# (Quoted, or bash 5.2 reads the "&" in the path as the matched text.)
printf '%s' "${exported//'%1'/"$right_clicked_windows"}" >"$work/command.txt"
run_in . wine "$work/start.exe" "$(windows_path "$work/command.txt")" >"$work/menu.txt"
if [ "$status" = 0 ] && grep -q '^Saving as  ' "$work/menu.txt" &&
   cmp -s "$work/menu/pictures/${right_clicked%.bmp}.qoi" "$work/linux/pictures/${right_clicked%.bmp}.qoi"; then
  pass "the menu's command converts '$right_clicked' as the Linux build does"
else
  fail "the menu's command on '$right_clicked': status $status"; cat "$work/menu.txt"
fi

# Moved, and added again from the new place: the verb follows.
moved="$work/moved (2) & ü!"
mkdir -p "$moved"
mv "$exe_dir" "$moved/"
want_moved="\"$(windows_path "$moved/ombrix-${version}-win64")\\ombrix.exe\" \"%1\""
moved_command() { traces | sed -n 's/^@="\(.*ombrix\.exe.*\)"$/\1/p' | sed 's/\\\(.\)/\1/g'; }
run_in "$moved/ombrix-${version}-win64" wine cmd /c explorer-menu-add.cmd >"$work/add-moved.txt" 2>&1
exported=$(moved_command)
if [ "$exported" != "$want_moved" ]; then
  # Wine now and then fails to start one of the script's reg processes
  # (as the unit tests' runs, which ctest repeats once): shown, and once more.
  echo "note: the add after the move left '$exported' (status $status), run once more; it said:"
  cat "$work/add-moved.txt"
  run_in "$moved/ombrix-${version}-win64" wine cmd /c explorer-menu-add.cmd >"$work/add-moved.txt" 2>&1
  exported=$(moved_command)
fi
[ "$exported" = "$want_moved" ] &&
  pass "added again after a move, the menu runs the moved ombrix.exe" ||
  fail "after a move the menu runs '$exported'"

# Removed: HKCU\Software\Classes as it was before the first add, the
# empty keys that add made (SystemFileAssociations, .bmp, shell) gone too;
# and removing again is harmless.
run_in "$moved/ombrix-${version}-win64" wine cmd /c explorer-menu-remove.cmd >/dev/null 2>&1
left=$(traces)
if [ "$status" = 0 ] && [ -z "$left" ] && diff "$work/classes-before.reg" <(classes) >/dev/null; then
  pass "menu removed: HKCU\Software\Classes exported as before the add, nothing naming ombrix left"
else
  fail "after removal the registry differs from before the add: $left"
  diff "$work/classes-before.reg" <(classes) | head -20 || true
fi
# Keys that are not empty stay: another program's verb for .bmp files,
# added after the menu was.
other='HKCU\Software\Classes\SystemFileAssociations\.bmp\shell\other.verb'
menu_dir=$moved/ombrix-${version}-win64
run_in "$menu_dir" wine cmd /c explorer-menu-add.cmd >/dev/null 2>&1
run_in . wine reg add "$other" /ve /d "Other" /f >/dev/null 2>&1
run_in "$menu_dir" wine cmd /c explorer-menu-remove.cmd >/dev/null 2>&1
run_in . wine reg query "$other" /ve >/dev/null 2>&1
[ "$status" = 0 ] && [ -z "$(traces)" ] &&
  pass "menu removed after another program added a verb: that verb and the keys above it stay" ||
  fail "menu removed after another program added a verb: status $status, $(traces)"
# Keys that were there before the menu was added stay, even empty: here
# the verb's keys, which that program left behind.
run_in "$menu_dir" wine cmd /c explorer-menu-add.cmd >/dev/null 2>&1
run_in . wine reg delete "$other" /f >/dev/null 2>&1
run_in "$menu_dir" wine cmd /c explorer-menu-remove.cmd >/dev/null 2>&1
run_in . wine reg query "${other%\\*}" >/dev/null 2>&1
[ "$status" = 0 ] && [ -z "$(traces)" ] &&
  pass "menu removed: the empty keys that were there before it was added stay" ||
  fail "menu removed: the empty keys that were there before are gone (status $status) or $(traces)"
run_in . wine reg delete 'HKCU\Software\Classes\SystemFileAssociations' /f >/dev/null 2>&1
run_in "$moved/ombrix-${version}-win64" wine cmd /c explorer-menu-remove.cmd >"$work/again.txt" 2>&1
grep -q 'nothing to remove' "$work/again.txt" && pass "removing again says there is nothing to remove" ||
  fail "removing again: $(cat "$work/again.txt")"
# A value that another program put in a key that the menu made, holding
# a lone '"' and a '&': the key is not empty, and stays with the value.
bmp_key='HKCU\Software\Classes\SystemFileAssociations\.bmp'
run_in "$menu_dir" wine cmd /c explorer-menu-add.cmd >/dev/null 2>&1
run_in . wine reg add "$bmp_key" /v Other /d 'say "hi & bye' /f >/dev/null 2>&1
run_in "$menu_dir" wine cmd /c explorer-menu-remove.cmd >"$work/removed.txt" 2>&1
kept=$(run_in . wine reg query "$bmp_key" /v Other 2>/dev/null | tr -d '\r' | sed -n 's/^ *Other *REG_SZ *//p')
[ "$kept" = 'say "hi & bye' ] && grep -q 'is gone' "$work/removed.txt" && [ -z "$(traces)" ] &&
  pass "menu removed beside another program's value with a quote in it: that value and its key stay" ||
  fail "menu removed beside a value with a quote in it: kept '$kept', said $(cat "$work/removed.txt"), $(traces)"
run_in . wine reg delete 'HKCU\Software\Classes\SystemFileAssociations' /f >/dev/null 2>&1

# Run from the temporary folder, where Explorer puts the files of a zip it
# opens without unpacking: refused, nothing added.
temp_dir=$(winepath -u "$(wine cmd /c 'echo %TEMP%' </dev/null 2>/dev/null | tr -d '\r')" 2>/dev/null)
if [ -d "$temp_dir" ]; then
  previewed="$temp_dir/Temp1_ombrix-${version}-win64.zip"
  rm -rf "$previewed" && mkdir -p "$previewed"
  cp -r "$moved/ombrix-${version}-win64" "$previewed/"
  run_in "$previewed/ombrix-${version}-win64" wine cmd /c explorer-menu-add.cmd >"$work/add.txt" 2>&1
  rm -rf "$previewed"
  grep -q 'temporary folder' "$work/add.txt" && [ -z "$(traces)" ] &&
    pass "menu add from the temporary folder: refused, nothing added" ||
    fail "menu add from the temporary folder: $(cat "$work/add.txt"), registry: $(traces)"
else
  fail "no temporary folder found under Wine ('$temp_dir')"
fi

tally "Windows scripts"

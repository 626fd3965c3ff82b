#!/usr/bin/env bash
# Installs a build into a temporary prefix and into a Debian package, runs each installed
# program on a copy of the installed sample collection (whose index must be the one the
# program builds) and, as an unprivileged user, on the shared sample itself, checks that a
# second package is the same bytes and what a static program's package says of the libraries
# it holds, lints the manual page and, where lintian is installed, the package.
# Usage: install_test.sh BUILD_DIR
set -euo pipefail
# A time limit of its own, far above the few seconds a run takes.
if [ -z "${INSTALL_TEST_LIMITED:-}" ]; then
  INSTALL_TEST_LIMITED=1 exec timeout 300 "$0" "$@"
fi
build=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
trap 'exit 1' TERM
# An unprivileged user must reach the installed files.
chmod 755 "$work"

fail() { echo "FAIL: $*" >&2; exit 1; }

# Runs a command as nobody when run as root, otherwise as the caller.
unprivileged() {
  if [ "$(id -u)" -eq 0 ]; then
    setpriv --reuid=nobody --regid=nogroup --clear-groups -- "$@"
  else
    "$@"
  fi
}

# Names, sizes, modes and contents of the files in a directory.
snapshot() {
  (cd "$1" && ls -la --time-style=full-iso . && md5sum -- *)
}

# Whether a program holds its symbols. grep reads all of readelf's output (no -q): readelf
# killed by a closed pipe would fail the pipeline.
has_symbols() {
  readelf -S --wide "$1" | grep -E '\.(symtab|debug_info) ' >/dev/null
}

check_installed() {
  local prefix=$1 run sample before
  [ -x "$prefix/games/aphorizmator" ] || fail "no program in $prefix/games"
  [ -f "$prefix/share/man/man6/aphorizmator.6.gz" ] || fail "no manual page in $prefix"
  sample=$prefix/share/games/aphorizmator
  [ -f "$sample/QUOTES.BBS" ] || fail "no sample collection in $prefix"
  [ -f "$sample/QUOTES.IDX" ] || fail "no index of the sample collection in $prefix"
  [ -f "$prefix/share/doc/aphorizmator/copyright" ] || fail "no copyright file in $prefix"
  zcat "$prefix/share/doc/aphorizmator/changelog.gz" | head -n 1 | grep -q '^aphorizmator (' ||
    fail "no changelog in $prefix"

  run=$(mktemp -d "$work/run.XXXXXX")
  cp "$sample/QUOTES.BBS" "$run/"
  # A session of its own: no terminal, so the console goes to standard error.
  (cd "$run" && setsid -w "$prefix/games/aphorizmator" >out 2>err) || fail "exit status $?"
  [ -s "$run/out" ] || fail "no quote from $prefix/games/aphorizmator"
  grep -qF -- "$(head -n 1 "$run/out" | tr -d '\r')" "$run/QUOTES.BBS" || fail "not a quote: $(cat "$run/out")"
  grep -q '^Quote# = [0-9]* / 47$' "$run/err" || fail "no status lines: $(cat "$run/err")"
  [ -f "$run/QUOTES.IDX" ] || fail "no index built"
  cmp -s "$run/QUOTES.BBS" "$sample/QUOTES.BBS" || fail "collection changed"
  cmp -s "$run/QUOTES.IDX" "$sample/QUOTES.IDX" || fail "the shipped index differs from a built one"

  # The shared sample, as any user finds it: a quote at once, no message, nothing written.
  before=$(snapshot "$sample")
  (cd "$sample" && unprivileged setsid -w "$prefix/games/aphorizmator" >"$run/shared.out" \
    2>"$run/shared.err") || fail "exit status $? in $sample"
  grep -qF -- "$(head -n 1 "$run/shared.out" | tr -d '\r')" "$sample/QUOTES.BBS" ||
    fail "no quote from the shared sample: $(cat "$run/shared.out")"
  grep -q '^Quote# = [0-9]* / 47$' "$run/shared.err" ||
    fail "no status lines from the shared sample: $(cat "$run/shared.err")"
  ! grep -qE 'not found|Creating index|Cannot write' "$run/shared.err" ||
    fail "the shared sample gave a message: $(cat "$run/shared.err")"
  [ "$(snapshot "$sample")" = "$before" ] || fail "the shared sample was changed"
}

cmake --install "$build" --prefix "$work/prefix" >/dev/null
check_installed "$work/prefix"
has_symbols "$work/prefix/games/aphorizmator" || fail "cmake --install stripped the program"
cmake --install "$build" --prefix "$work/stripped" --strip >/dev/null
! has_symbols "$work/stripped/games/aphorizmator" || fail "cmake --install --strip left symbols"
[ ! -e "$work/prefix/share/lintian" ] || fail "cmake --install installed the package's lintian override"
echo "installed to a prefix: ok"

(cd "$build" && cpack -G DEB -B "$work/package" >/dev/null)
deb=$(ls "$work"/package/*.deb)
for field in Package Version Architecture Maintainer Section Description; do
  [ -n "$(dpkg-deb -f "$deb" "$field")" ] || fail "package field $field is empty"
done
[ "$(dpkg-deb -f "$deb" Package)" = aphorizmator ] || fail "package name"
[ "$(dpkg-deb -f "$deb" Architecture)" = "$(dpkg --print-architecture)" ] || fail "architecture"
dpkg-deb -x "$deb" "$work/root"
check_installed "$work/root/usr"
! has_symbols "$work/root/usr/games/aphorizmator" || fail "the packaged program is not stripped"
echo "installed from $(basename "$deb"): ok"

# The same sources give the same package, also a second later.
sleep 1.1
(cd "$build" && cpack -G DEB -B "$work/again" >/dev/null)
cmp "$deb" "$work/again/$(basename "$deb")" || fail "a second package of the same build differs"
echo "a second package is the same: ok"

# A static program holds the C and C++ libraries: the package names their sources at the
# versions configure found (what the program holds, even after an upgrade since), and only
# the package has the override for what lintian makes of it.
built_using=$(dpkg-deb -f "$deb" Built-Using)
recorded=$(sed -n 's/^APHORIZMATOR_BUILT_USING:INTERNAL=//p' "$build/CMakeCache.txt")
if readelf -l "$work/root/usr/games/aphorizmator" | grep 'Requesting program interpreter' >/dev/null; then
  [ -z "$built_using" ] || fail "Built-Using in the package of a dynamic program: $built_using"
  [ ! -e "$work/root/usr/share/lintian/overrides/aphorizmator" ] || fail "a needless override"
else
  compiler=$(sed -n 's/^CMAKE_CXX_COMPILER:[A-Z]*=//p' "$build/CMakeCache.txt")
  gcc=$("$compiler" -dumpversion)
  [ "$built_using" = "$recorded" ] ||
    fail "Built-Using is \"$built_using\", configure found \"$recorded\""
  grep -qE "^gcc-$gcc \(= [^)]+\), glibc \(= [^)]+\)\$" <<<"$built_using" ||
    fail "Built-Using does not name gcc-$gcc and glibc at a version: $built_using"
  [ -f "$work/root/usr/share/lintian/overrides/aphorizmator" ] || fail "no lintian override"
fi
echo "Built-Using and the override: ok"

manual=$work/root/usr/share/man/man6/aphorizmator.6.gz
warnings=$(zcat "$manual" | groff -man -Tutf8 -wall -z 2>&1)
[ -z "$warnings" ] || fail "manual page warnings: $warnings"
man -l "$manual" 2>&1 >/dev/null | grep . && fail "man -l warns"
echo "manual page: ok"

if command -v lintian >/dev/null 2>&1; then
  report=$(lintian "$deb" 2>&1) || true
  ! grep -qE '^[EW]: ' <<<"$report" || fail "lintian: $report"
  echo "lintian: ok"
else
  echo "lintian: not installed, skipped"
fi

#!/usr/bin/env bash
# Installs a build into a temporary prefix and into a Debian package, runs each installed
# program on the installed sample collection, and lints the manual page.
# Usage: install_test.sh BUILD_DIR
set -euo pipefail
build=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

fail() { echo "FAIL: $*" >&2; exit 1; }

check_installed() {
  local prefix=$1 run
  [ -x "$prefix/bin/aphorizmator" ] || fail "no program in $prefix/bin"
  [ -f "$prefix/share/man/man1/aphorizmator.1.gz" ] || fail "no manual page in $prefix"
  [ -f "$prefix/share/aphorizmator/QUOTES.BBS" ] || fail "no sample collection in $prefix"
  run=$(mktemp -d "$work/run.XXXXXX")
  cp "$prefix/share/aphorizmator/QUOTES.BBS" "$run/"
  # A session of its own: no terminal, so the console goes to standard error.
  (cd "$run" && setsid -w "$prefix/bin/aphorizmator" >out 2>err) || fail "exit status $?"
  [ -s "$run/out" ] || fail "no quote from $prefix/bin/aphorizmator"
  grep -qF -- "$(head -n 1 "$run/out" | tr -d '\r')" "$run/QUOTES.BBS" || fail "not a quote: $(cat "$run/out")"
  grep -q '^Quote# = [0-9]* / 47$' "$run/err" || fail "no status lines: $(cat "$run/err")"
  [ -f "$run/QUOTES.IDX" ] || fail "no index built"
  cmp -s "$run/QUOTES.BBS" "$prefix/share/aphorizmator/QUOTES.BBS" || fail "collection changed"
}

cmake --install "$build" --prefix "$work/prefix" >/dev/null
check_installed "$work/prefix"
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
echo "installed from $(basename "$deb"): ok"

warnings=$(zcat "$work/root/usr/share/man/man1/aphorizmator.1.gz" | groff -man -Tutf8 -wall -z 2>&1)
[ -z "$warnings" ] || fail "manual page warnings: $warnings"
man -l "$work/root/usr/share/man/man1/aphorizmator.1.gz" 2>&1 >/dev/null | grep . && fail "man -l warns"
echo "manual page: ok"

#!/bin/sh
# with-test-root.sh <ca.pem> <command...>
# Runs a Wine command with the test root added to the trust bundle that Wine takes its roots
# from (Wine 8 reads them from the build machine and ignores roots added inside a prefix): a
# private mount namespace binds a copy of the bundle, plus the root, over the system one.
# Wine keeps the roots it has read in its server, so the command gets a prefix of its own and
# cannot share them with tests that must not trust the root. Exits 77 (a skip for CTest) when
# no mount namespace can be had here.
set -eu
ca=$1
shift
system=/etc/ssl/certs/ca-certificates.crt
if [ ! -f "$system" ]; then
  echo "skipped: no $system to extend"
  exit 77
fi
if [ "$(id -u)" = 0 ]; then ns="unshare -m"; else ns="unshare -r -m"; fi
if ! $ns true 2>/dev/null; then
  echo "skipped: no private mount namespace here ($ns)"
  exit 77
fi
tmp=$(mktemp -d "${TMPDIR:-/tmp}/oblenta-test-root.XXXXXX")
export WINEPREFIX="$tmp/wineprefix"
trap 'wineserver -k 2>/dev/null || true; rm -rf "$tmp"' EXIT
cat "$system" "$ca" > "$tmp/bundle.crt"
status=0
OBLENTA_TEST_ROOT_TRUSTED=1 $ns sh -c 'mount --bind "$1" "$2" && shift 2 && "$@"' sh \
  "$tmp/bundle.crt" "$system" "$@" || status=$?
exit $status

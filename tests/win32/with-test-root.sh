#!/bin/sh
# with-test-root.sh <ca.pem> <command...>
# Runs the command with the test root added to the trust bundle that Wine reads its roots from
# (Wine 8 takes them from the build machine and ignores roots added inside the prefix): a
# private mount namespace binds a copy of the bundle, plus the root, over the system one.
# Exits 77 (a skip for CTest) when no mount namespace can be had here.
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
bundle=$(mktemp)
trap 'rm -f "$bundle"' EXIT
cat "$system" "$ca" > "$bundle"
status=0
OBLENTA_TEST_ROOT_TRUSTED=1 $ns sh -c 'mount --bind "$1" "$2" && shift 2 && "$@"' sh \
  "$bundle" "$system" "$@" || status=$?
exit $status

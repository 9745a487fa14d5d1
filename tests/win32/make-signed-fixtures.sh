#!/bin/sh
# Makes the signed installer fixtures from a tiny program:
#   make-signed-fixtures.sh <program.exe> <out-dir> <publisher CN> <CRL URL>
# The signing material of make-test-pki.sh, and:
#   signed.exe    signed by the publisher      stranger.exe  signed by the stranger
#   unsigned.exe  the program as built         tampered.exe  signed.exe with one byte changed
#   revoked.exe   signed with a publisher certificate that the CRL revokes
#   untrusted.exe signed with the publisher's name by a root that nobody trusts
set -eu
program=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
out=$2
publisher=$3
crl_url=$4

sh "$(dirname "$0")/make-test-pki.sh" "$out" "$publisher" "$crl_url"
cd "$out"

cp "$program" unsigned.exe
osslsigncode sign -certs publisher.pem -key publisher.key -h sha256 -n "Oblenta" \
  -in unsigned.exe -out signed.exe >/dev/null
for signer in stranger revoked untrusted; do
  osslsigncode sign -certs $signer.pem -key $signer.key -h sha256 -n "Oblenta" \
    -in unsigned.exe -out $signer.exe >/dev/null
done

# One byte of the signed content changes; the signature stays as it was.
offset=$(grep -obUa "OBLENTA-SIGNED-CONTENT-MARKER" signed.exe | head -n 1 | cut -d: -f1)
[ -n "$offset" ] || { echo "marker not found in signed.exe" >&2; exit 1; }
cp signed.exe tampered.exe
printf 'X' | dd of=tampered.exe bs=1 seek="$offset" conv=notrunc 2>/dev/null

# The chain itself must be sound, or the Windows-side tests would prove nothing.
osslsigncode verify -CAfile ca.pem -in signed.exe >/dev/null
if osslsigncode verify -CAfile ca.pem -in tampered.exe >/dev/null 2>&1; then
  echo "tampered.exe still verifies" >&2
  exit 1
fi

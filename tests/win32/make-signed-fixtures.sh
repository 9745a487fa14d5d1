#!/bin/sh
# Makes the signed installer fixtures from a tiny program:
#   make-signed-fixtures.sh <program.exe> <out-dir> <publisher CN> <CRL URL>
# A test root CA, a code-signing certificate for the publisher and one for a stranger, an empty
# CRL at the given address (so the revocation check can succeed offline), and:
#   signed.exe    signed by the publisher      stranger.exe  signed by the stranger
#   unsigned.exe  the program as built         tampered.exe  signed.exe with one byte changed
#   revoked.exe   signed with a publisher certificate that the CRL revokes
#   untrusted.exe signed with the publisher's name by a root that nobody trusts
set -eu
program=$1
out=$2
publisher=$3
crl_url=$4

mkdir -p "$out"
cd "$out"
: > index.txt
echo 01 > crlnumber
cat > ca.cnf <<CNF
[ca]
default_ca = test_ca
[test_ca]
database = index.txt
crlnumber = crlnumber
default_md = sha256
default_crl_days = 3650
[v3_ca]
basicConstraints = critical, CA:TRUE
keyUsage = critical, keyCertSign, cRLSign
subjectKeyIdentifier = hash
[signer]
basicConstraints = critical, CA:FALSE
keyUsage = critical, digitalSignature
extendedKeyUsage = codeSigning
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid
crlDistributionPoints = URI:$crl_url
CNF

openssl req -x509 -newkey rsa:2048 -nodes -days 3650 -subj "/CN=Oblenta Test Root CA" \
  -keyout ca.key -out ca.pem -config ca.cnf -extensions v3_ca 2>/dev/null
openssl x509 -in ca.pem -outform DER -out ca.der
openssl req -x509 -newkey rsa:2048 -nodes -days 3650 -subj "/CN=Oblenta Untrusted Root CA" \
  -keyout other-ca.key -out other-ca.pem -config ca.cnf -extensions v3_ca 2>/dev/null

make_signer() {  # name CN [issuer]
  issuer=${3:-ca}
  openssl req -newkey rsa:2048 -nodes -subj "/CN=$2" -keyout "$1.key" -out "$1.csr" 2>/dev/null
  openssl x509 -req -in "$1.csr" -CA "$issuer.pem" -CAkey "$issuer.key" -CAcreateserial \
    -days 3650 -extfile ca.cnf -extensions signer -out "$1.pem" 2>/dev/null
}
make_signer publisher "$publisher"
openssl x509 -in publisher.pem -outform DER -out publisher.der
make_signer stranger "Otra Empresa S.A."
make_signer revoked "$publisher"
make_signer untrusted "$publisher" other-ca

openssl ca -revoke revoked.pem -config ca.cnf -keyfile ca.key -cert ca.pem 2>/dev/null
openssl ca -gencrl -config ca.cnf -keyfile ca.key -cert ca.pem -out ca.crl.pem 2>/dev/null
openssl crl -in ca.crl.pem -outform DER -out ca.crl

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

#!/bin/sh
# Makes the tests' signing material:  make-test-pki.sh <out-dir> <publisher CN> <CRL URL>
# A test root CA (ca.pem, ca.der), code-signing certificates and keys for the publisher
# (publisher.pem/.key), a stranger (stranger.*), a revoked publisher certificate (revoked.*),
# one with the publisher's name under a root that nobody trusts (untrusted.*), and the CRL at
# the given address (ca.crl, DER) that revokes only revoked.pem, so revocation checks succeed
# offline.
set -eu
out=$1
publisher=$2
crl_url=$3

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

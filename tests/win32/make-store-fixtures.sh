#!/bin/sh
# Makes the certificates that the store reader's test puts into Wine's personal store:
#   make-store-fixtures.sh <out-dir>
# Each <name>.der comes with <name>.sha1, its thumbprint as the store gives it (upper-case
# hexadecimal). Names hold non-ASCII letters, a comma (written quoted) and an attribute without
# a short name (organizationIdentifier, 2.5.4.97); the dates and serial numbers are fixed.
set -eu
out=$1
mkdir -p "$out"
cd "$out"
: > index.txt
cat > ca.cnf <<'CNF'
[ca]
default_ca = test_ca
[test_ca]
database = index.txt
serial = serial
new_certs_dir = .
policy = anything
unique_subject = no
email_in_dn = no
[anything]
commonName = supplied
[v3_ca]
basicConstraints = critical, CA:TRUE
keyUsage = critical, keyCertSign
[two_usages]
extendedKeyUsage = clientAuth, emailProtection
[three_usages]
extendedKeyUsage = clientAuth, emailProtection, codeSigning
[unnamed_usage]
extendedKeyUsage = 1.2.3.4.5.6, clientAuth
[no_usage]
basicConstraints = CA:FALSE
CNF

openssl req -x509 -newkey rsa:2048 -nodes -days 3650 -utf8 \
  -subj "/C=ES/O=ENTIDAD EMISORA DE PRUEBA/OU=CERTIFICADOS DE PRUEBA/CN=AC PRUEBAS OBLENTA" \
  -keyout ca.key -out ca.pem -config ca.cnf -extensions v3_ca 2>/dev/null

# make <name> <serial> <start> <end> <extensions> <digest> <key options> <subject> [self]
# (self: signed with its own key, so issued by itself)
make() {
  # $7 is a list of options on purpose.
  # shellcheck disable=SC2086
  openssl req $7 -nodes -utf8 -subj "$8" -keyout "$1.key" -out "$1.csr" \
    -config ca.cnf 2>/dev/null
  echo "$2" > serial
  if [ "${9:-}" = self ]; then signer="-selfsign -keyfile $1.key"; else signer="-keyfile ca.key"; fi
  # shellcheck disable=SC2086
  openssl ca -batch -utf8 -preserveDN -notext -config ca.cnf $signer -cert ca.pem \
    -startdate "$3" -enddate "$4" -extensions "$5" -md "$6" -in "$1.csr" -out "$1.pem" \
    2>/dev/null
  openssl x509 -in "$1.pem" -outform DER -out "$1.der"
  openssl x509 -in "$1.pem" -noout -fingerprint -sha1 | sed 's/.*=//; s/://g' > "$1.sha1"
}

make personal 00F1E2D3C4B5A697 20250101080000Z 20550601101530Z two_usages sha256 "-newkey rsa:2048" \
  "/C=ES/SN=MUÑOZ PEÑA/GN=JOSÉ/serialNumber=IDCES-22222222J/CN=MUÑOZ PEÑA JOSÉ - 22222222J"
make representation 2233445566778899AABB 20240315000000Z 20270315235959Z three_usages sha256 \
  "-newkey rsa:2048" \
  "/C=ES/O=CONSTRUCCIONES DEMO, S.L./organizationIdentifier=VATES-B11111111/serialNumber=IDCES-00000001R/GN=LUCIA/SN=FERNANDEZ/CN=00000001R LUCIA FERNANDEZ (R: B11111111)"
make expired 05 20200101000000Z 20210101000000Z no_usage sha1 "-newkey rsa:2048" \
  "/C=ES/CN=PRUEBA SIN USOS - 44444444A"
make elliptic 7F 20230701120000Z 20330701120000Z unnamed_usage sha256 \
  "-newkey ec -pkeyopt ec_paramgen_curve:prime256v1" \
  "/C=ES/CN=ÁLVAREZ IBÁÑEZ MARÍA ÁNGELES - 33333333P" self

# Names whose values Windows writes bare or quoted: inner blanks (one and two), accents, a
# comma, inner quotes, a leading and a trailing blank, an inner tab, and the other characters
# that make a value quoted. (Wine's own conversion leaves the trailing blank bare and quotes
# the tab.)
ec="-newkey ec -pkeyopt ec_paramgen_curve:prime256v1"
make name_blanks 11 20250101000000Z 20350101000000Z no_usage sha256 "$ec" \
  "/C=ES/O=TALLERES  SOTO  Y  VEGA/CN=PEDRO SOTO VEGA - 55555555K"
make name_comma 12 20250101000000Z 20350101000000Z no_usage sha256 "$ec" \
  "/C=ES/O=PANADERÍA NÚÑEZ, S.L./CN=ÍÑIGO NÚÑEZ ÁLVAREZ"
make name_quote 13 20250101000000Z 20350101000000Z no_usage sha256 "$ec" \
  '/C=ES/O=BAR "EL RINCÓN"/CN=PEDRO "SOTO VEGA"'
make name_leading 14 20250101000000Z 20350101000000Z no_usage sha256 "$ec" \
  "/C=ES/OU= UNIDAD CENTRAL/CN=ANA  MARÍA"
make name_marks 15 20250101000000Z 20350101000000Z no_usage sha256 "$ec" \
  "/C=ES/ST=NORTE#1;SUR/L=A=B/CN=<X> \\+ Y"
make name_ends 16 20250101000000Z 20350101000000Z no_usage sha256 "$ec" \
  "/C=ES/O=TALLER SOTO /CN=ANA$(printf '\t')MARÍA"

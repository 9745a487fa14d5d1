#!/usr/bin/env python3
"""Makes real certificates for a generated store (list_bench --write-store), one per record with
its subject, issuer, validity and serial number, for the Windows program's own store reader.

    bench/make_certs.py STORE.json OUT.bin

OUT.bin holds each certificate's DER encoding after its length (4 bytes, little-endian), in the
store's order; bench/win32/fill_store.c adds them to the current user's personal store.
Needs Python's cryptography package (Debian: python3-cryptography)."""
import datetime
import json
import struct
import sys

from cryptography import x509
from cryptography.hazmat.primitives import hashes
from cryptography.hazmat.primitives.asymmetric import ec
from cryptography.hazmat.primitives.serialization import Encoding
from cryptography.x509.oid import ExtendedKeyUsageOID, NameOID, ObjectIdentifier

TYPES = {"CN": NameOID.COMMON_NAME, "SN": NameOID.SURNAME, "G": NameOID.GIVEN_NAME,
         "SERIALNUMBER": NameOID.SERIAL_NUMBER, "O": NameOID.ORGANIZATION_NAME,
         "OU": NameOID.ORGANIZATIONAL_UNIT_NAME, "C": NameOID.COUNTRY_NAME}


def rdns(text):
    """The attributes of an X.500 name as the store prints it (most specific first, values with
    a comma in double quotes)."""
    parts, cur, quoted = [], "", False
    for ch in text:
        if ch == '"':
            quoted = not quoted
        elif ch == "," and not quoted:
            parts.append(cur.strip())
            cur = ""
            continue
        cur += ch
    parts.append(cur.strip())
    out = []
    for p in parts:
        key, _, value = p.partition("=")
        if len(value) >= 2 and value[0] == '"' and value[-1] == '"':
            value = value[1:-1]
        oid = TYPES.get(key) or ObjectIdentifier(key.removeprefix("OID."))
        out.append(x509.NameAttribute(oid, value))
    return x509.Name(list(reversed(out)))  # encoded with the least specific attribute first


def when(text):
    return datetime.datetime.fromisoformat(text[:19] + text[27:]).astimezone(datetime.timezone.utc)


def main():
    store, out = sys.argv[1], sys.argv[2]
    records = json.load(open(store, encoding="utf-8"))
    key = ec.generate_private_key(ec.SECP256R1())
    eku = x509.ExtendedKeyUsage([ExtendedKeyUsageOID.CLIENT_AUTH,
                                 ExtendedKeyUsageOID.EMAIL_PROTECTION])
    with open(out, "wb") as f:
        for r in records:
            cert = (x509.CertificateBuilder()
                    .subject_name(rdns(r["Subject"])).issuer_name(rdns(r["Issuer"]))
                    .public_key(key.public_key()).serial_number(int(r["SerialNumber"], 16))
                    .not_valid_before(when(r["NotBefore"])).not_valid_after(when(r["NotAfter"]))
                    .add_extension(eku, critical=False)
                    .sign(key, hashes.SHA256()))
            der = cert.public_bytes(Encoding.DER)
            f.write(struct.pack("<I", len(der)) + der)


if __name__ == "__main__":
    main()

/* Adds certificates to the current user's personal store, for the benchmarks under Wine.
 *   fill_store CERTS.bin    each certificate's DER encoding after its length (4 bytes,
 *                           little-endian), as bench/make_certs.py writes them
 *   fill_store --clear      removes every certificate from that store
 *   fill_store --count      prints how many it holds
 * Prints how many were added; exits non-zero on the first that the store refuses, and when
 * the store is not empty after --clear. */
#include <windows.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <wincrypt.h>

static int count(HCERTSTORE store) {
  int n = 0;
  PCCERT_CONTEXT c = NULL;
  while ((c = CertEnumCertificatesInStore(store, c)) != NULL) ++n;
  return n;
}

int main(int argc, char** argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: fill_store CERTS.bin | fill_store --clear | fill_store --count\n");
    return 2;
  }
  HCERTSTORE store =
      CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0, CERT_SYSTEM_STORE_CURRENT_USER, L"My");
  if (store == NULL) {
    fprintf(stderr, "CertOpenStore: %lu\n", GetLastError());
    return 1;
  }
  if (strcmp(argv[1], "--count") == 0) {
    printf("%d\n", count(store));
    CertCloseStore(store, 0);
    return 0;
  }
  if (strcmp(argv[1], "--clear") == 0) {
    /* Wine deletes nothing through the system store's collection: delete from its registry
     * store itself. Deleting frees the context it is given, so each round starts afresh. */
    CertCloseStore(store, 0);
    store = CertOpenStore(CERT_STORE_PROV_SYSTEM_REGISTRY_W, 0, 0,
                          CERT_SYSTEM_STORE_CURRENT_USER, L"My");
    if (store == NULL) {
      fprintf(stderr, "CertOpenStore (registry): %lu\n", GetLastError());
      return 1;
    }
    PCCERT_CONTEXT c;
    while ((c = CertEnumCertificatesInStore(store, NULL)) != NULL) {
      if (!CertDeleteCertificateFromStore(c)) {
        fprintf(stderr, "CertDeleteCertificateFromStore: %lu\n", GetLastError());
        return 1;
      }
    }
    CertCloseStore(store, 0);
    store = CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0, CERT_SYSTEM_STORE_CURRENT_USER, L"My");
    const int left = store == NULL ? -1 : count(store);
    if (left != 0) {
      fprintf(stderr, "the store still holds %d certificates\n", left);
      return 1;
    }
    CertCloseStore(store, 0);
    return 0;
  }
  FILE* f = fopen(argv[1], "rb");
  if (f == NULL) {
    perror(argv[1]);
    return 2;
  }
  unsigned char len[4];
  int added = 0;
  while (fread(len, 1, 4, f) == 4) {
    const DWORD n = len[0] | len[1] << 8 | len[2] << 16 | (DWORD)len[3] << 24;
    BYTE* der = malloc(n);
    if (der == NULL || fread(der, 1, n, f) != n) {
      fprintf(stderr, "truncated file\n");
      return 1;
    }
    if (!CertAddEncodedCertificateToStore(store, X509_ASN_ENCODING, der, n,
                                          CERT_STORE_ADD_REPLACE_EXISTING, NULL)) {
      fprintf(stderr, "certificate %d refused: %lu\n", added, GetLastError());
      return 1;
    }
    free(der);
    ++added;
  }
  CertCloseStore(store, 0);
  printf("%d\n", added);
  return 0;
}

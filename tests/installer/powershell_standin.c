/* Stands in for Windows PowerShell in a Wine prefix (Wine's own is a stub): whatever it is
   asked, it prints the file certs.json beside it, as the store query's ConvertTo-Json would. */
#include <windows.h>

int main(void) {
  wchar_t path[MAX_PATH];
  DWORD n = GetModuleFileNameW(NULL, path, MAX_PATH);
  while (n > 0 && path[n - 1] != L'\\') --n;
  if (n + 11 > MAX_PATH) return 1;
  lstrcpyW(path + n, L"certs.json");
  HANDLE in = CreateFileW(path, GENERIC_READ, FILE_SHARE_READ, NULL, OPEN_EXISTING, 0, NULL);
  if (in == INVALID_HANDLE_VALUE) return 1;
  HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
  char buf[65536];
  DWORD got = 0, put = 0;
  while (ReadFile(in, buf, sizeof buf, &got, NULL) && got > 0) {
    if (!WriteFile(out, buf, got, &put, NULL)) return 1;
  }
  CloseHandle(in);
  return 0;
}

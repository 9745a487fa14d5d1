/* Stands in for Windows PowerShell in the benchmarks under Wine: waits as long as a PowerShell
 * start (the milliseconds in delay-ms.txt beside it), then prints store.json from its folder,
 * as the store query would. */
#include <windows.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static FILE* beside(const wchar_t* name, const wchar_t* mode) {
  wchar_t path[MAX_PATH];
  const DWORD n = GetModuleFileNameW(NULL, path, MAX_PATH);
  if (n == 0 || n >= MAX_PATH) return NULL;
  wchar_t* slash = wcsrchr(path, L'\\');
  if (slash == NULL || (size_t)(slash + 1 - path) + wcslen(name) >= MAX_PATH) return NULL;
  wcscpy(slash + 1, name);
  return _wfopen(path, mode);
}

int main(void) {
  FILE* d = beside(L"delay-ms.txt", L"r");
  long ms = 0;
  if (d != NULL) {
    if (fscanf(d, "%ld", &ms) != 1) ms = 0;
    fclose(d);
  }
  if (ms > 0) Sleep((DWORD)ms);
  FILE* f = beside(L"store.json", L"rb");
  if (f == NULL) return 2;
  const HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
  char buf[65536];
  size_t got;
  while ((got = fread(buf, 1, sizeof buf, f)) > 0) {
    DWORD wrote = 0;
    for (size_t done = 0; done < got; done += wrote) {
      if (!WriteFile(out, buf + done, (DWORD)(got - done), &wrote, NULL) || wrote == 0) return 1;
    }
  }
  fclose(f);
  return 0;
}

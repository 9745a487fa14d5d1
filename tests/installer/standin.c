/* Stands in for oblenta.exe, oblenta-token.exe and oblenta-repair.exe in a staged folder when the
   real program is not built: "--wait" holds the program's running mutex for ten minutes. */
#include <string.h>
#include <windows.h>

int main(int argc, char **argv) {
  if (argc > 1 && strcmp(argv[1], "--wait") == 0) {
    CreateMutexW(NULL, FALSE, L"Oblenta.Running");
    Sleep(600000);
  }
  return 0;
}

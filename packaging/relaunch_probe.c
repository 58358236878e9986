/* Stands in for veltrano.exe in the installer test: each start appends a line
   to "ran.txt" beside the program, so the test can count how often the
   installer started it. */
#define WIN32_LEAN_AND_MEAN
#include <stdio.h>
#include <wchar.h>
#include <windows.h>

int main(void) {
  wchar_t path[MAX_PATH + 8];
  DWORD n = GetModuleFileNameW(NULL, path, MAX_PATH);
  if (n == 0 || n >= MAX_PATH) return 1;
  wchar_t *slash = wcsrchr(path, L'\\');
  if (slash == NULL) return 1;
  wcscpy(slash + 1, L"ran.txt");
  FILE *f = _wfopen(path, L"a");
  if (f == NULL) return 1;
  fputs("ran\n", f);
  return fclose(f) == 0 ? 0 : 1;
}

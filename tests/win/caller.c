/*
 * A business application's call of Quendal.dll, for the end-to-end tests under wine: the DLL is
 * loaded with LoadLibrary and card_trans found with GetProcAddress, as such applications do.
 *
 *   caller.exe DLL REQUEST-FILE RESULT-FILE             one call
 *   caller.exe DLL --serve                              one call per line read from stdin
 *   caller.exe DLL --key KEY REQUEST-FILE RESULT-FILE   one keyed call (card_trans_key)
 *
 * The request is read as raw bytes from REQUEST-FILE (GBK text survives no command line). The
 * result buffer has guard bytes before and after its 555 bytes. RESULT-FILE receives one line
 * "rc=<return value> guards=<ok|damaged> winsock=<released|held>", then the 555 result bytes as
 * they stand. Exit status: 0 when the call was made, 2 when it could not be.
 *
 * With --serve, each line of stdin is "REQUEST-FILE<TAB>RESULT-FILE<TAB>STATUS-LOG<TAB>JOURNAL" and
 * each call
 * answers one line on stdout, "done" or "error"; the process ends at the end of stdin. Where
 * 32-bit code runs only through an emulator a wine process takes a minute to start and a call
 * takes milliseconds, so one process serves a whole table of calls. STATUS-LOG and JOURNAL become
 * the call's QUENDAL_STATUS_LOG and QUENDAL_JOURNAL (through the C runtime, where the library
 * reads them).
 *
 * winsock tells whether the library gave back every Winsock start-up it took: the caller itself
 * never starts Winsock, so a cleanup after the call must find it not initialised.
 *
 * With --key, RESULT-FILE receives the 555 result bytes alone and the exit status is the call's
 * return value (2 when the call could not be made), as a till that retries a payment sees them.
 * The journal comes from QUENDAL_JOURNAL as set for the process. For the kill test
 * (keyed_kill_check.sh), QUENDAL_HOLD_AFTER=RECORD makes the caller stand still for good right
 * after the library has written the journal record of that kind (begin, sent, final, ...), so that
 * the script that watches the journal kills it at exactly that step and at no later one: the
 * DLL's own import of WriteFile is pointed at a wrapper that holds after such a record.
 */
/* winsock2.h must come before windows.h. */
/* clang-format off */
#include <winsock2.h>
#include <windows.h>
/* clang-format on */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

typedef int(__stdcall* card_trans_fn)(const char*, char*);
typedef int(__stdcall* card_trans_key_fn)(const char*, const char*, char*);
typedef BOOL(WINAPI* write_file_fn)(HANDLE, LPCVOID, DWORD, LPDWORD, LPOVERLAPPED);

enum { kResult = 555, kGuard = 64, kGuardByte = 0xA5, kRequestMax = 1 << 16, kLineMax = 4096 };

static unsigned char buffer[kGuard + kResult + kGuard];
static char request[kRequestMax + 1];

static int call_once(card_trans_fn card_trans, const char* request_file, const char* result_file) {
  FILE* in = fopen(request_file, "rb");
  if (in == NULL) return 2;
  size_t n = fread(request, 1, kRequestMax, in);
  fclose(in);
  request[n] = '\0';

  memset(buffer, kGuardByte, sizeof buffer);
  memset(buffer + kGuard, 0, kResult);
  int rc = card_trans(request, (char*)buffer + kGuard);

  int guards_ok = 1;
  for (int i = 0; i < kGuard; ++i) {
    if (buffer[i] != kGuardByte || buffer[kGuard + kResult + i] != kGuardByte) guards_ok = 0;
  }
  int winsock_released = WSACleanup() == SOCKET_ERROR && WSAGetLastError() == WSANOTINITIALISED;
  FILE* out = fopen(result_file, "wb");
  if (out == NULL) return 2;
  fprintf(out, "rc=%d guards=%s winsock=%s\n", rc, guards_ok ? "ok" : "damaged",
          winsock_released ? "released" : "held");
  fwrite(buffer + kGuard, 1, kResult, out);
  fclose(out);
  return 0;
}

static int serve(card_trans_fn card_trans) {
  static char line[kLineMax];
  static char setting[kLineMax + 32];
  while (fgets(line, sizeof line, stdin) != NULL) {
    line[strcspn(line, "\r\n")] = '\0';
    char* request_file = line;
    char* result_file = strchr(request_file, '\t');
    char* status_log = result_file != NULL ? strchr(result_file + 1, '\t') : NULL;
    char* journal = status_log != NULL ? strchr(status_log + 1, '\t') : NULL;
    int made = 2;
    if (journal != NULL) {
      *result_file++ = '\0';
      *status_log++ = '\0';
      *journal++ = '\0';
      snprintf(setting, sizeof setting, "QUENDAL_STATUS_LOG=%s", status_log);
      _putenv(setting);
      snprintf(setting, sizeof setting, "QUENDAL_JOURNAL=%s", journal);
      _putenv(setting);
      made = call_once(card_trans, request_file, result_file);
    }
    printf("%s\n", made == 0 ? "done" : "error");
    fflush(stdout);
  }
  return 0;
}

/* The start of the journal record to hold after, e.g. {"record":"sent" (the record's first key). */
static char hold_after[96];
static write_file_fn real_write_file;

static BOOL WINAPI write_then_hold(HANDLE file, LPCVOID bytes, DWORD n, LPDWORD written,
                                   LPOVERLAPPED overlapped) {
  BOOL ok = real_write_file(file, bytes, n, written, overlapped);
  size_t want = strlen(hold_after);
  if (ok && n >= want && memcmp(bytes, hold_after, want) == 0) {
    for (;;) Sleep(INFINITE);
  }
  return ok;
}

/* Points the DLL's import slot of kernel32's WriteFile at write_then_hold. */
static int hold_after_record(HMODULE dll, const char* record) {
  snprintf(hold_after, sizeof hold_after, "{\"record\":\"%s\"", record);
  BYTE* base = (BYTE*)dll;
  IMAGE_NT_HEADERS* nt = (IMAGE_NT_HEADERS*)(base + ((IMAGE_DOS_HEADER*)base)->e_lfanew);
  IMAGE_DATA_DIRECTORY imports = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
  if (imports.VirtualAddress == 0) return 0;
  for (IMAGE_IMPORT_DESCRIPTOR* from = (IMAGE_IMPORT_DESCRIPTOR*)(base + imports.VirtualAddress);
       from->Name != 0; ++from) {
    if (_stricmp((const char*)(base + from->Name), "kernel32.dll") != 0) continue;
    DWORD names_at = from->OriginalFirstThunk != 0 ? from->OriginalFirstThunk : from->FirstThunk;
    IMAGE_THUNK_DATA* name = (IMAGE_THUNK_DATA*)(base + names_at);
    IMAGE_THUNK_DATA* slot = (IMAGE_THUNK_DATA*)(base + from->FirstThunk);
    for (; name->u1.AddressOfData != 0; ++name, ++slot) {
      if (IMAGE_SNAP_BY_ORDINAL(name->u1.Ordinal)) continue;
      IMAGE_IMPORT_BY_NAME* by_name = (IMAGE_IMPORT_BY_NAME*)(base + name->u1.AddressOfData);
      if (strcmp((const char*)by_name->Name, "WriteFile") != 0) continue;
      DWORD was = 0;
      if (!VirtualProtect(&slot->u1.Function, sizeof slot->u1.Function, PAGE_READWRITE, &was)) {
        return 0;
      }
      real_write_file = (write_file_fn)(void*)slot->u1.Function;
      slot->u1.Function = (ULONG_PTR)(void*)write_then_hold;
      VirtualProtect(&slot->u1.Function, sizeof slot->u1.Function, was, &was);
      return 1;
    }
  }
  return 0;
}

static int call_keyed(HMODULE dll, const char* key, const char* request_file,
                      const char* result_file) {
  card_trans_key_fn card_trans_key =
      (card_trans_key_fn)(void*)GetProcAddress(dll, "card_trans_key");
  if (card_trans_key == NULL) {
    fprintf(stderr, "no card_trans_key in the DLL\n");
    return 2;
  }
  const char* record = getenv("QUENDAL_HOLD_AFTER");
  if (record != NULL && record[0] != '\0' && !hold_after_record(dll, record)) {
    fprintf(stderr, "cannot hold after %s: no WriteFile import to wrap\n", record);
    return 2;
  }
  FILE* in = fopen(request_file, "rb");
  if (in == NULL) return 2;
  size_t n = fread(request, 1, kRequestMax, in);
  fclose(in);
  request[n] = '\0';
  char result[kResult];
  memset(result, ' ', sizeof result);
  int rc = card_trans_key(key, request, result);
  FILE* out = fopen(result_file, "wb");
  if (out == NULL || fwrite(result, 1, sizeof result, out) != sizeof result) return 2;
  if (fclose(out) != 0) return 2;
  return rc;
}

int main(int argc, char** argv) {
  int serving = argc == 3 && strcmp(argv[2], "--serve") == 0;
  int keyed = argc == 6 && strcmp(argv[2], "--key") == 0;
  if (argc != 4 && !serving && !keyed) {
    fprintf(stderr,
            "usage: caller DLL REQUEST-FILE RESULT-FILE | caller DLL --serve |\n"
            "       caller DLL --key KEY REQUEST-FILE RESULT-FILE\n");
    return 2;
  }
  HMODULE dll = LoadLibraryA(argv[1]);
  if (dll == NULL) {
    fprintf(stderr, "cannot load %s: error %lu\n", argv[1], (unsigned long)GetLastError());
    return 2;
  }
  if (keyed) {
    int rc = call_keyed(dll, argv[3], argv[4], argv[5]);
    FreeLibrary(dll);
    return rc;
  }
  card_trans_fn card_trans = (card_trans_fn)(void*)GetProcAddress(dll, "card_trans");
  if (card_trans == NULL) {
    fprintf(stderr, "no card_trans in %s\n", argv[1]);
    return 2;
  }
  int status = serving ? serve(card_trans) : call_once(card_trans, argv[2], argv[3]);
  FreeLibrary(dll);
  return status;
}

// The floor for the launcher's own cost: only the calls that any starter of
// the interpreter must make. It splits its command line, puts python.exe
// beside element 0 as written (no canonical path), starts it as the launcher
// does, waits and relays the status. Built like the launcher, without the C
// runtime.
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#include <shellapi.h>

namespace {

wchar_t commandLine[32768];
wchar_t directory[32768];

void append(wchar_t*& to, const wchar_t* text) {
  while (*text != L'\0') *to++ = *text++;
}

}  // namespace

extern "C" [[noreturn]] void floorStart() {
  int count = 0;
  wchar_t** arguments = CommandLineToArgvW(GetCommandLineW(), &count);
  if (arguments == nullptr) ExitProcess(1);

  wchar_t* end = directory;
  wchar_t* lastSeparator = directory;
  for (const wchar_t* unit = arguments[0]; *unit != L'\0'; ++unit) {
    if (*unit == L'\\' || *unit == L'/') lastSeparator = end;
    *end++ = *unit;
  }
  *lastSeparator = L'\0';
  LocalFree(arguments);

  wchar_t* to = commandLine;
  append(to, L"\"");
  append(to, directory);
  append(to, L"\\python.exe\" -m Apps.Velmarode.main");
  *to = L'\0';

  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  startup.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
  startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
  PROCESS_INFORMATION process{};
  if (!CreateProcessW(nullptr, commandLine, nullptr, nullptr, TRUE, CREATE_NO_WINDOW, nullptr, directory, &startup,
                      &process)) {
    ExitProcess(1);
  }
  WaitForSingleObject(process.hProcess, INFINITE);
  DWORD status = 1;
  GetExitCodeProcess(process.hProcess, &status);
  CloseHandle(process.hProcess);
  CloseHandle(process.hThread);
  ExitProcess(status);
}

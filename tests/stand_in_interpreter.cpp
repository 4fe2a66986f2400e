// Stands in for python.exe beside the launcher under test. It records what it
// was given and ends with the status it is told, both through environment
// variables that the launcher hands on:
//   LAUNCHER_TEST_REPORT  file to write the record to (UTF-16 lines key=value)
//   LAUNCHER_TEST_EXIT    exit status, decimal or 0x-hexadecimal (default 0)
//   LAUNCHER_TEST_SPAWN   a console program to start in turn and wait for; it
//                         reports to the report path with ".child" added
//   LAUNCHER_TEST_STARTED a file it creates as soon as it runs
//   LAUNCHER_TEST_HOLD    a file whose appearance it waits for before ending
#include <windows.h>

#include <cwchar>
#include <string>

namespace {

std::wstring environmentValue(const wchar_t* name) {
  wchar_t buffer[32768];
  const DWORD length = GetEnvironmentVariableW(name, buffer, 32768);
  return length == 0 || length >= 32768 ? std::wstring() : std::wstring(buffer, length);
}

std::wstring currentDirectory() {
  wchar_t buffer[32768];
  const DWORD length = GetCurrentDirectoryW(32768, buffer);
  return std::wstring(buffer, length);
}

std::wstring handleState(DWORD which) {
  HANDLE handle = GetStdHandle(which);
  if (handle == nullptr) return L"null";
  if (handle == INVALID_HANDLE_VALUE) return L"invalid";
  switch (GetFileType(handle)) {
    case FILE_TYPE_PIPE:
      return L"pipe";
    case FILE_TYPE_DISK:
      return L"disk";
    case FILE_TYPE_CHAR:
      return L"char";
    default:
      return L"unknown";
  }
}

void writeAll(HANDLE handle, const std::string& text) {
  DWORD written = 0;
  WriteFile(handle, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
}

std::string readStandardInput() {
  HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
  if (input == nullptr || input == INVALID_HANDLE_VALUE || GetFileType(input) != FILE_TYPE_PIPE) return {};
  std::string text;
  char buffer[256];
  DWORD got = 0;
  while (ReadFile(input, buffer, sizeof buffer, &got, nullptr) && got != 0) text.append(buffer, got);
  return text;
}

// Starts a console program in turn as an application would, with default
// flags so that it shares this process's console, and returns its status.
std::wstring spawnAndWait(const std::wstring& program, const std::wstring& reportPath) {
  SetEnvironmentVariableW(L"LAUNCHER_TEST_SPAWN", nullptr);
  SetEnvironmentVariableW(L"LAUNCHER_TEST_REPORT", (reportPath + L".child").c_str());
  std::wstring commandLine = L"\"" + program + L"\"";
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  if (!CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process)) {
    return L"failed " + std::to_wstring(GetLastError());
  }
  WaitForSingleObject(process.hProcess, INFINITE);
  DWORD code = 0;
  GetExitCodeProcess(process.hProcess, &code);
  CloseHandle(process.hProcess);
  CloseHandle(process.hThread);
  return std::to_wstring(code);
}

}  // namespace

int wmain() {
  const std::wstring reportPath = environmentValue(L"LAUNCHER_TEST_REPORT");
  const std::wstring exitText = environmentValue(L"LAUNCHER_TEST_EXIT");
  const std::wstring spawn = environmentValue(L"LAUNCHER_TEST_SPAWN");
  const std::wstring hold = environmentValue(L"LAUNCHER_TEST_HOLD");
  const std::wstring started = environmentValue(L"LAUNCHER_TEST_STARTED");
  if (!started.empty()) CloseHandle(CreateFileW(started.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr));

  std::wstring report;
  report += L"commandLine=" + std::wstring(GetCommandLineW()) + L"\n";
  report += L"currentDirectory=" + currentDirectory() + L"\n";
  report += L"consoleWindow=" + std::wstring(GetConsoleWindow() != nullptr ? L"yes" : L"no") + L"\n";
  report += L"probe=" + environmentValue(L"LAUNCHER_TEST_PROBE") + L"\n";
  report += L"stdin=" + handleState(STD_INPUT_HANDLE) + L"\n";
  report += L"stdout=" + handleState(STD_OUTPUT_HANDLE) + L"\n";
  report += L"stderr=" + handleState(STD_ERROR_HANDLE) + L"\n";
  const std::string input = readStandardInput();
  report += L"input=" + std::wstring(input.begin(), input.end()) + L"\n";
  if (!spawn.empty()) report += L"spawned=" + spawnAndWait(spawn, reportPath) + L"\n";

  writeAll(GetStdHandle(STD_OUTPUT_HANDLE), "stand-in output\n");
  writeAll(GetStdHandle(STD_ERROR_HANDLE), "stand-in error\n");

  if (!hold.empty()) {
    while (GetFileAttributesW(hold.c_str()) == INVALID_FILE_ATTRIBUTES) Sleep(20);
  }

  if (!reportPath.empty()) {
    HANDLE file = CreateFileW(reportPath.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    if (file != INVALID_HANDLE_VALUE) {
      DWORD written = 0;
      WriteFile(file, report.data(), static_cast<DWORD>(report.size() * sizeof(wchar_t)), &written, nullptr);
      CloseHandle(file);
    }
  }
  const DWORD status = exitText.empty() ? 0 : static_cast<DWORD>(std::wcstoul(exitText.c_str(), nullptr, 0));
  ExitProcess(status);
}

#include "launch_harness.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <vector>

namespace harness {

Programs& programs() {
  static Programs paths;
  return paths;
}

std::wstring windowsPath(const std::string& path) {
  std::wstring wide(path.begin(), path.end());
  if (!wide.empty() && wide[0] == L'/') wide = L"Z:" + wide;
  for (wchar_t& unit : wide) {
    if (unit == L'/') unit = L'\\';
  }
  return wide;
}

const std::wstring& scratchRoot() {
  static const std::wstring root = [] {
    wchar_t module[MAX_PATH];
    const DWORD length = GetModuleFileNameW(nullptr, module, MAX_PATH);
    std::wstring folder(module, length);
    folder.resize(folder.find_last_of(L'\\'));
    folder += L"\\scratch";
    CreateDirectoryW(folder.c_str(), nullptr);
    return folder;
  }();
  return root;
}

namespace {

void removeTree(const std::wstring& folder) {
  WIN32_FIND_DATAW entry;
  HANDLE search = FindFirstFileW((folder + L"\\*").c_str(), &entry);
  if (search != INVALID_HANDLE_VALUE) {
    do {
      const std::wstring name = entry.cFileName;
      if (name == L"." || name == L"..") continue;
      const std::wstring path = folder + L"\\" + name;
      if ((entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 &&
          (entry.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) {
        removeTree(path);
      } else if ((entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        RemoveDirectoryW(path.c_str());
      } else {
        SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL);
        DeleteFileW(path.c_str());
      }
    } while (FindNextFileW(search, &entry));
    FindClose(search);
  }
  RemoveDirectoryW(folder.c_str());
}

HANDLE inheritable(HANDLE handle) {
  SetHandleInformation(handle, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
  return handle;
}

std::string readAll(HANDLE pipe) {
  std::string text;
  char buffer[4096];
  DWORD got = 0;
  while (ReadFile(pipe, buffer, sizeof buffer, &got, nullptr) && got != 0) text.append(buffer, got);
  return text;
}

}  // namespace

std::wstring freshFolder(const std::wstring& name) {
  const std::wstring folder = scratchRoot() + L"\\" + name;
  // A program of the case before may hold its image a moment after it has
  // ended (Wine 10 releases it late), so that the folder cannot go at once:
  // try again for a few seconds.
  for (int attempt = 0; attempt < 50; ++attempt) {
    removeTree(folder);
    if (CreateDirectoryW(folder.c_str(), nullptr)) return folder;
    Sleep(100);
  }
  ADD_FAILURE() << "cannot make a folder, error " << GetLastError();
  return folder;
}

void copyFile(const std::wstring& from, const std::wstring& to) {
  ASSERT_TRUE(CopyFileW(from.c_str(), to.c_str(), FALSE)) << "copy failed, error " << GetLastError();
}

void writeFile(const std::wstring& path, const std::string& content) {
  HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  ASSERT_NE(file, INVALID_HANDLE_VALUE) << "cannot write a file, error " << GetLastError();
  DWORD written = 0;
  WriteFile(file, content.data(), static_cast<DWORD>(content.size()), &written, nullptr);
  CloseHandle(file);
}

bool fileExists(const std::wstring& path) { return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

bool waitForFile(const std::wstring& path, DWORD milliseconds) {
  const ULONGLONG deadline = GetTickCount64() + milliseconds;
  while (!fileExists(path)) {
    if (GetTickCount64() > deadline) return false;
    Sleep(20);
  }
  return true;
}

namespace {

PROCESS_INFORMATION createProcess(const Launch& launch, STARTUPINFOW& startup, DWORD& error) {
  std::wstring commandLine = launch.commandLine;
  PROCESS_INFORMATION process{};
  if (!CreateProcessW(launch.applicationName.empty() ? nullptr : launch.applicationName.c_str(), commandLine.data(),
                      nullptr, nullptr, TRUE, 0, nullptr,
                      launch.currentDirectory.empty() ? nullptr : launch.currentDirectory.c_str(), &startup,
                      &process)) {
    error = GetLastError();
  }
  return process;
}

}  // namespace

HANDLE start(const Launch& launch) {
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  DWORD error = 0;
  const PROCESS_INFORMATION process = createProcess(launch, startup, error);
  EXPECT_NE(process.hProcess, nullptr) << "cannot start the program, error " << error;
  if (process.hThread != nullptr) CloseHandle(process.hThread);
  return process.hProcess;
}

namespace {

Outcome runOnce(const Launch& launch) {
  Outcome outcome;
  HANDLE inputRead = nullptr, inputWrite = nullptr, outputRead = nullptr, outputWrite = nullptr, errorRead = nullptr,
         errorWrite = nullptr;
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  if (launch.standardHandles) {
    CreatePipe(&inputRead, &inputWrite, nullptr, 0);
    CreatePipe(&outputRead, &outputWrite, nullptr, 0);
    CreatePipe(&errorRead, &errorWrite, nullptr, 0);
    startup.hStdInput = inheritable(inputRead);
    startup.hStdOutput = inheritable(outputWrite);
    startup.hStdError = inheritable(errorWrite);
    if (launch.brokenStandardError) {
      CloseHandle(errorRead);
      errorRead = nullptr;
    }
  }
  DWORD createError = 0;
  const PROCESS_INFORMATION process = createProcess(launch, startup, createError);
  const bool created = process.hProcess != nullptr;
  if (launch.standardHandles) {
    CloseHandle(inputRead);
    CloseHandle(outputWrite);
    CloseHandle(errorWrite);
  }
  if (!created) {
    ADD_FAILURE() << "cannot start the program, error " << createError;
    outcome.status = 0xDEADBEEF;
    return outcome;
  }
  if (launch.standardHandles) {
    DWORD written = 0;
    WriteFile(inputWrite, launch.input.data(), static_cast<DWORD>(launch.input.size()), &written, nullptr);
    CloseHandle(inputWrite);
    outcome.output = readAll(outputRead);
    if (errorRead != nullptr) outcome.error = readAll(errorRead);
    CloseHandle(outputRead);
    if (errorRead != nullptr) CloseHandle(errorRead);
  }
  WaitForSingleObject(process.hProcess, INFINITE);
  GetExitCodeProcess(process.hProcess, &outcome.status);
  CloseHandle(process.hProcess);
  CloseHandle(process.hThread);
  return outcome;
}

}  // namespace

Outcome run(const Launch& launch) {
  // On a busy machine a new Wine process now and then dies in Wine's loader
  // before any of its code runs; its parent's CreateProcess then fails with
  // ERROR_INTERNAL_ERROR. The stand-in never started, so the run is made
  // again, and said so.
  static const std::string neverStarted = "Failed to create process. Error: 1359";  // ERROR_INTERNAL_ERROR
  Outcome outcome = runOnce(launch);
  for (int attempt = 1; attempt < 3 && outcome.error.find(neverStarted) != std::string::npos; ++attempt) {
    std::fprintf(stderr, "harness: Wine did not start the stand-in (%s); starting the launcher again\n",
                 neverStarted.c_str());
    outcome = runOnce(launch);
  }
  return outcome;
}

Outcome run(const std::wstring& commandLine, const std::wstring& currentDirectory) {
  Launch launch;
  launch.commandLine = commandLine;
  launch.currentDirectory = currentDirectory;
  return run(launch);
}

void setVariable(const wchar_t* name, const std::wstring& value) {
  SetEnvironmentVariableW(name, value.empty() ? nullptr : value.c_str());
}

std::map<std::wstring, std::wstring> readReport(const std::wstring& path) {
  std::map<std::wstring, std::wstring> report;
  HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) return report;
  std::vector<wchar_t> units(GetFileSize(file, nullptr) / sizeof(wchar_t));
  DWORD got = 0;
  ReadFile(file, units.data(), static_cast<DWORD>(units.size() * sizeof(wchar_t)), &got, nullptr);
  CloseHandle(file);
  const std::wstring text(units.data(), got / sizeof(wchar_t));
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find(L'\n', start);
    if (end == std::wstring::npos) end = text.size();
    const std::wstring line = text.substr(start, end - start);
    const std::size_t equals = line.find(L'=');
    if (equals != std::wstring::npos) report[line.substr(0, equals)] = line.substr(equals + 1);
    start = end + 1;
  }
  return report;
}

std::wstring inQuotes(const std::wstring& text) { return L"\"" + text + L"\""; }

void LauncherTest::prepare(const std::wstring& name, bool withInterpreter) {
  folder = freshFolder(name);
  copyFile(programs().launcher, launcherPath());
  if (withInterpreter) copyFile(programs().interpreter, folder + L"\\python.exe");
  reportTo(folder);
}

void LauncherTest::reportTo(const std::wstring& in) {
  reportPath = in + L"\\report.txt";
  DeleteFileW(reportPath.c_str());
  setVariable(L"LAUNCHER_TEST_REPORT", reportPath);
}

void LauncherTest::TearDown() {
  for (const wchar_t* name : {L"LAUNCHER_TEST_REPORT", L"LAUNCHER_TEST_EXIT", L"LAUNCHER_TEST_PROBE",
                              L"LAUNCHER_TEST_SPAWN", L"LAUNCHER_TEST_STARTED", L"LAUNCHER_TEST_HOLD"}) {
    setVariable(name, L"");
  }
}

}  // namespace harness

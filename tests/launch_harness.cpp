#include "launch_harness.h"

#include <gtest/gtest.h>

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

namespace {

std::wstring scratchRoot() {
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
  removeTree(folder);
  EXPECT_TRUE(CreateDirectoryW(folder.c_str(), nullptr)) << "cannot make a folder, error " << GetLastError();
  return folder;
}

void copyFile(const std::wstring& from, const std::wstring& to) {
  ASSERT_TRUE(CopyFileW(from.c_str(), to.c_str(), FALSE)) << "copy failed, error " << GetLastError();
}

void installLauncher(const std::wstring& folder, bool withInterpreter) {
  copyFile(programs().launcher, folder + L"\\launcher.exe");
  if (withInterpreter) copyFile(programs().interpreter, folder + L"\\python.exe");
}

Outcome run(const Launch& launch) {
  Outcome outcome;
  HANDLE inputRead = nullptr, inputWrite = nullptr, outputRead = nullptr, outputWrite = nullptr,
         errorRead = nullptr, errorWrite = nullptr;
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
  }
  std::wstring commandLine = launch.commandLine;
  PROCESS_INFORMATION process{};
  const BOOL created =
      CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, TRUE, 0, nullptr,
                     launch.currentDirectory.empty() ? nullptr : launch.currentDirectory.c_str(), &startup, &process);
  const DWORD createError = GetLastError();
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
    outcome.error = readAll(errorRead);
    CloseHandle(outputRead);
    CloseHandle(errorRead);
  }
  WaitForSingleObject(process.hProcess, INFINITE);
  GetExitCodeProcess(process.hProcess, &outcome.status);
  CloseHandle(process.hProcess);
  CloseHandle(process.hThread);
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

std::wstring quoted(const std::wstring& text) { return L"\"" + text + L"\""; }

}  // namespace harness

#include "windows_platform.h"

#include "windows_api.h"

namespace launcher {
namespace {

// UTF-16 units handed to and taken from the API as they are.
const wchar_t* wide(const char16_t* text) { return reinterpret_cast<const wchar_t*>(text); }
wchar_t* wide(char16_t* text) { return reinterpret_cast<wchar_t*>(text); }

// Asks for the normalised final name in the given volume form, with as large
// a buffer as the call asks for.
bool queryFinalName(HANDLE file, DWORD volumeForm, std::u16string& text, std::uint32_t& error) {
  text.resize(MAX_PATH);  // most names fit at once
  for (;;) {
    const DWORD length = GetFinalPathNameByHandleW(file, wide(text.data()), static_cast<DWORD>(text.size()),
                                                   FILE_NAME_NORMALIZED | volumeForm);
    if (length == 0) {
      error = GetLastError();
      return false;
    }
    // Too small a buffer: the length asked for counts the terminating NUL;
    // success: the length of the name without it.
    const bool fits = length < text.size();
    text.resize(length);
    if (fits) return true;
  }
}

}  // namespace

const char16_t* WindowsPlatform::commandLine() { return reinterpret_cast<const char16_t*>(GetCommandLineW()); }

char16_t** WindowsPlatform::splitCommandLine(const char16_t* line) {
  int count = 0;  // not used: only element 0 is read
  return reinterpret_cast<char16_t**>(CommandLineToArgvW(wide(line), &count));
}

void WindowsPlatform::freeArguments(char16_t** arguments) { LocalFree(arguments); }

bool WindowsPlatform::finalName(const char16_t* path, FinalName& name, std::uint32_t& error) {
  // Reading attributes is enough to learn the name, and full sharing lets it
  // open while others hold the file. Backup semantics opens folders too.
  HANDLE file = CreateFileW(wide(path), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                            nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    error = GetLastError();
    return false;
  }
  name.form = VolumeForm::Dos;
  bool named = queryFinalName(file, VOLUME_NAME_DOS, name.text, error);
  // A volume with no drive letter and no server form has only its NT name.
  if (!named && error == ERROR_PATH_NOT_FOUND) {
    name.form = VolumeForm::Nt;
    named = queryFinalName(file, VOLUME_NAME_NT, name.text, error);
  }
  CloseHandle(file);
  return named;
}

Handle WindowsPlatform::standardHandle(StandardStream stream) {
  const DWORD which = stream == StandardStream::Input    ? STD_INPUT_HANDLE
                      : stream == StandardStream::Output ? STD_OUTPUT_HANDLE
                                                         : STD_ERROR_HANDLE;
  return GetStdHandle(which);  // passed on unchecked: null and invalid values too
}

bool WindowsPlatform::createProcess(const ProcessStart& start, ChildProcess& child, std::uint32_t& error) {
  STARTUPINFOW startup{};  // every field zero but these
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;  // and not the show mode
  startup.hStdInput = start.standardInput;
  startup.hStdOutput = start.standardOutput;
  startup.hStdError = start.standardError;
  PROCESS_INFORMATION process{};

  const BOOL created = CreateProcessW(nullptr,                       // lpApplicationName: the quoted first token
                                      wide(start.commandLine),       // lpCommandLine: writable during the call
                                      nullptr,                       // lpProcessAttributes
                                      nullptr,                       // lpThreadAttributes
                                      TRUE,                          // bInheritHandles: the standard handles
                                      CREATE_NO_WINDOW,              // dwCreationFlags: a console without a window
                                      nullptr,                       // lpEnvironment: the launcher's own
                                      wide(start.workingDirectory),  // lpCurrentDirectory: even when empty
                                      &startup,                      // lpStartupInfo
                                      &process);                     // lpProcessInformation
  if (!created) {
    error = GetLastError();
    return false;
  }
  child.process = process.hProcess;
  child.thread = process.hThread;
  return true;
}

void WindowsPlatform::waitForExit(Handle process) { WaitForSingleObject(process, INFINITE); }

bool WindowsPlatform::exitCode(Handle process, std::uint32_t& code, std::uint32_t& error) {
  DWORD status = 0;
  if (!GetExitCodeProcess(process, &status)) {
    error = GetLastError();
    return false;
  }
  code = status;
  return true;
}

void WindowsPlatform::closeHandle(Handle handle) { CloseHandle(handle); }

void WindowsPlatform::writeStandardError(const char* text, std::size_t size) {
  // One unbuffered write: nothing to flush. Without a connected stream the
  // line is lost and nothing else changes.
  DWORD written = 0;
  WriteFile(GetStdHandle(STD_ERROR_HANDLE), text, static_cast<DWORD>(size), &written, nullptr);
}

}  // namespace launcher

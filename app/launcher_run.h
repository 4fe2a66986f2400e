// The launcher's one run, from the command line to the exit status, written
// against a platform so that the sequence can be driven on any host. The
// Windows binding (windows_platform.h) maps each operation onto one API call.
//
// A platform provides:
//   const char16_t* commandLine();                          GetCommandLineW
//   char16_t** splitCommandLine(const char16_t* line);      CommandLineToArgvW
//   void freeArguments(char16_t** arguments);               LocalFree
//   bool finalName(const char16_t* path, FinalName& name, std::uint32_t& error);
//                       the file system's final name of an existing file
//   Handle standardHandle(StandardStream stream);           GetStdHandle
//   bool createProcess(const ProcessStart& start, ChildProcess& child,
//                      std::uint32_t& error);               CreateProcessW
//   void waitForExit(Handle process);                       WaitForSingleObject
//   bool exitCode(Handle process, std::uint32_t& code, std::uint32_t& error);
//                                                           GetExitCodeProcess
//   void closeHandle(Handle handle);                        CloseHandle
//   void writeStandardError(const char* text, std::size_t size);
// Each failing call's error is its last-error value, read right after it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "failure_line.h"
#include "final_name.h"
#include "launch_plan.h"

namespace launcher {

using Handle = void*;

enum class StandardStream { Input, Output, Error };

// What process creation is given beyond its fixed flags: no application
// name, inherited handles, no console window, the launcher's environment.
struct ProcessStart {
  char16_t* commandLine;             // writable and NUL-terminated for the whole call
  const char16_t* workingDirectory;  // NUL-terminated, also when empty
  Handle standardInput;
  Handle standardOutput;
  Handle standardError;
};

// The handles that a successful creation hands to the launcher to close.
struct ChildProcess {
  Handle process;
  Handle thread;
};

inline constexpr std::uint32_t LauncherFailureStatus = 1;

struct Location {
  bool located;
  std::uint32_t error;  // when not located
  std::u16string programPath;
};

// The canonical path of the file that element 0 names; empty for an empty
// element 0.
template <class Platform>
Location locateLauncher(Platform& platform, const char16_t* elementZero) {
  Location location{true, 0, {}};
  if (*elementZero == u'\0') return location;
  FinalName name;
  if (!platform.finalName(elementZero, name, location.error)) {
    location.located = false;
    return location;
  }
  location.programPath = programPathFromFinalName(name.text, name.form);
  return location;
}

// One line on standard error; lost without effect when the stream is not
// connected.
template <class Platform>
void reportFailure(Platform& platform, std::string_view message, std::uint32_t code) {
  const FailureLine line = formatFailureLine(message, code);
  platform.writeStandardError(line.text, line.size);
}

// Starts the interpreter by the plan, waits for it and returns its exit code,
// or 1 with a failure line.
template <class Platform>
std::uint32_t runInterpreter(Platform& platform, LaunchPlan plan) {
  ProcessStart start;
  start.commandLine = plan.commandLine.data();
  start.workingDirectory = plan.workingDirectory.c_str();
  start.standardInput = platform.standardHandle(StandardStream::Input);
  start.standardOutput = platform.standardHandle(StandardStream::Output);
  start.standardError = platform.standardHandle(StandardStream::Error);

  ChildProcess child{nullptr, nullptr};
  std::uint32_t error = 0;
  if (!platform.createProcess(start, child, error)) {
    reportFailure(platform, CreateProcessFailedMessage, error);
    return LauncherFailureStatus;  // no handle was opened
  }

  // The wait's result is not examined: the exit code is read all the same.
  platform.waitForExit(child.process);
  std::uint32_t exitCode = 0;
  const bool exitCodeRead = platform.exitCode(child.process, exitCode, error);
  if (!exitCodeRead) reportFailure(platform, ExitCodeFailedMessage, error);

  platform.closeHandle(child.process);
  platform.closeHandle(child.thread);
  return exitCodeRead ? exitCode : LauncherFailureStatus;
}

// The whole run behind the entry point.
template <class Platform>
std::uint32_t runLauncher(Platform& platform) {
  char16_t** arguments = platform.splitCommandLine(platform.commandLine());
  if (arguments == nullptr) return LauncherFailureStatus;  // nothing to report with
  Location location = locateLauncher(platform, arguments[0]);
  platform.freeArguments(arguments);  // element 0 has served
  if (!location.located) {
    reportFailure(platform, LocateFailedMessage, location.error);
    return LauncherFailureStatus;
  }
  return runInterpreter(platform, planLaunch(location.programPath));
}

}  // namespace launcher

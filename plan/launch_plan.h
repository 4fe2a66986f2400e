// The launch plan: from the launcher's own canonical path to what process
// creation needs. Pure text under Windows path rules; it touches no file
// system or process, so it builds and runs on any host.
#pragma once

#include <string>
#include <string_view>

namespace launcher {

// The interpreter that is shipped beside the launcher.
inline constexpr std::u16string_view InterpreterFileName = u"python.exe";

// Appended directly after the closing quote of the interpreter path.
inline constexpr std::u16string_view ModuleArguments = u" -m Apps.Velmarode.main";

struct LaunchPlan {
  std::u16string interpreterPath;   // the launcher's directory joined with InterpreterFileName
  std::u16string commandLine;       // "<interpreterPath>" followed by ModuleArguments
  std::u16string workingDirectory;  // the launcher's directory
};

// The directory part of a path; the root (drive, device prefix, server name
// and the separators after it) is never removed.
std::u16string parentDirectory(std::u16string_view path);

// Joins a directory and a plain relative file name with one backslash where
// one is needed.
std::u16string appendFileName(std::u16string_view directory, std::u16string_view fileName);

LaunchPlan planLaunch(std::u16string_view programPath);

}  // namespace launcher

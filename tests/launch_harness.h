// Helpers for starting the built launcher under Wine in prepared folders and
// reading what the stand-in interpreter recorded.
#pragma once

#include <gtest/gtest.h>
#include <windows.h>

#include <map>
#include <string>

namespace harness {

// The programs under test, as given on the test program's command line.
struct Programs {
  std::wstring launcher;
  std::wstring interpreter;
};
Programs& programs();

// A path given by the build: a Unix path becomes the Wine drive Z: path.
std::wstring windowsPath(const std::string& path);

// The folder beside the test program where tests make their folders; the
// links fixture prepares "links" and "drive root" in it.
const std::wstring& scratchRoot();

// A new empty folder for one test, below the scratch folder.
std::wstring freshFolder(const std::wstring& name);

void copyFile(const std::wstring& from, const std::wstring& to);
void writeFile(const std::wstring& path, const std::string& content);
bool fileExists(const std::wstring& path);
bool waitForFile(const std::wstring& path, DWORD milliseconds);

struct Launch {
  std::wstring applicationName;  // empty: taken from the command line
  std::wstring commandLine;
  std::wstring currentDirectory;
  bool standardHandles = true;  // pipes for input, output and error; null handles otherwise
  bool brokenStandardError = false;  // the error pipe's reader closed before the start
  std::string input;
};

struct Outcome {
  DWORD status = 0;
  std::string output;
  std::string error;
};

// Starts a program, waits for it and collects its status and piped output.
Outcome run(const Launch& launch);
Outcome run(const std::wstring& commandLine, const std::wstring& currentDirectory);

// Starts a program with null standard handles and returns its process handle.
HANDLE start(const Launch& launch);

// Sets, or with an empty value removes, a variable that started programs inherit.
void setVariable(const wchar_t* name, const std::wstring& value);

// A record of the stand-in, key to value; empty if it wrote none.
std::map<std::wstring, std::wstring> readReport(const std::wstring& path);

std::wstring inQuotes(const std::wstring& text);

inline const std::wstring ModuleArguments = L" -m Apps.Velmarode.main";

// A folder of its own with a copy of the launcher and, unless told otherwise,
// the stand-in as python.exe, reporting to a file in that folder.
class LauncherTest : public testing::Test {
 protected:
  void prepare(const std::wstring& name, bool withInterpreter = true);
  void reportTo(const std::wstring& folder);
  void TearDown() override;

  std::wstring launcherPath() const { return folder + L"\\launcher.exe"; }
  // The launcher started by its full path from its own folder.
  Launch launchInItsFolder() const {
    Launch launch;
    launch.commandLine = inQuotes(launcherPath());
    launch.currentDirectory = folder;
    return launch;
  }
  // What the interpreter must be given when it is beside the launcher in `in`.
  static std::wstring interpreterCommandLine(const std::wstring& in) {
    return inQuotes(in + L"\\python.exe") + ModuleArguments;
  }
  std::map<std::wstring, std::wstring> report() const { return readReport(reportPath); }

  std::wstring folder;
  std::wstring reportPath;
};

}  // namespace harness

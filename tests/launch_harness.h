// Helpers for starting the built launcher under Wine in prepared folders and
// reading what the stand-in interpreter recorded.
#pragma once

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

// A new empty folder for one test, below the test program's scratch folder;
// the name may hold any units, spaces and characters beyond ASCII included.
std::wstring freshFolder(const std::wstring& name);

void copyFile(const std::wstring& from, const std::wstring& to);

// A launcher copy and, unless withoutInterpreter, the stand-in as python.exe.
void installLauncher(const std::wstring& folder, bool withInterpreter = true);

struct Launch {
  std::wstring commandLine;
  std::wstring currentDirectory;
  bool standardHandles = true;  // pipes for input, output and error; none at all otherwise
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

// Sets, or with an empty value removes, a variable that started programs inherit.
void setVariable(const wchar_t* name, const std::wstring& value);

// The stand-in's record of its start, key to value; empty if it wrote none.
std::map<std::wstring, std::wstring> readReport(const std::wstring& path);

std::wstring quoted(const std::wstring& text);

}  // namespace harness

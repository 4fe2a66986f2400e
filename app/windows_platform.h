// The launcher's platform on Windows: each operation is one API call, or for
// the final name the few calls that the file system needs.
#pragma once

#include <cstddef>
#include <cstdint>

#include "launcher_run.h"

namespace launcher {

class WindowsPlatform {
 public:
  const char16_t* commandLine();
  char16_t** splitCommandLine(const char16_t* line);
  void freeArguments(char16_t** arguments);
  bool finalName(const char16_t* path, FinalName& name, std::uint32_t& error);
  Handle standardHandle(StandardStream stream);
  bool createProcess(const ProcessStart& start, ChildProcess& child, std::uint32_t& error);
  void waitForExit(Handle process);
  bool exitCode(Handle process, std::uint32_t& code, std::uint32_t& error);
  void closeHandle(Handle handle);
  void writeStandardError(const char* text, std::size_t size);
};

}  // namespace launcher

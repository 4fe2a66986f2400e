// The launcher's only output of its own: "<message><code>" and CR LF.
#pragma once

#include <cstddef>
#include <cstdint>

namespace launcher {

enum class FailureMessage { LocateLauncher, CreateProcess, ExitCode };

struct FailureLine {
  char text[48];
  std::size_t size;
};

constexpr const char* failureMessageText(FailureMessage message) {
  switch (message) {
    case FailureMessage::LocateLauncher: return "Failed to locate launcher. Error: ";
    case FailureMessage::CreateProcess: return "Failed to create process. Error: ";
    case FailureMessage::ExitCode: return "Failed to get exit code. Error: ";
  }
  return "";
}

// The message unchanged, the code in unsigned decimal (no sign, leading
// zeros, grouping or width), then a carriage return and a line feed.
constexpr FailureLine formatFailureLine(FailureMessage message, std::uint32_t code) {
  FailureLine line{};
  for (const char* unit = failureMessageText(message); *unit != '\0'; ++unit) {
    line.text[line.size++] = *unit;
  }
  char digits[10];
  std::size_t count = 0;
  do {
    digits[count++] = static_cast<char>('0' + code % 10);
    code /= 10;
  } while (code != 0);
  while (count > 0) line.text[line.size++] = digits[--count];
  line.text[line.size++] = '\r';
  line.text[line.size++] = '\n';
  return line;
}

}  // namespace launcher

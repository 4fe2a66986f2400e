// The launcher's only output of its own: "<message><code>" and CR LF.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace launcher {

inline constexpr std::string_view LocateFailedMessage = "Failed to locate launcher. Error: ";
inline constexpr std::string_view CreateProcessFailedMessage = "Failed to create process. Error: ";
inline constexpr std::string_view ExitCodeFailedMessage = "Failed to get exit code. Error: ";

struct FailureLine {
  static constexpr std::size_t CodeAndEnd = 10 + 2;  // the most digits of a 32-bit code, CR LF
  char text[64];
  std::size_t size;
};

// The message unchanged (cut to fit, which no message of the launcher's
// needs), the code in unsigned decimal (no sign, leading zeros, grouping or
// width), then a carriage return and a line feed.
constexpr FailureLine formatFailureLine(std::string_view message, std::uint32_t code) {
  FailureLine line{};
  const std::size_t room = sizeof line.text - FailureLine::CodeAndEnd;
  for (const char unit : message.substr(0, room)) line.text[line.size++] = unit;
  char digits[10] = {};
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

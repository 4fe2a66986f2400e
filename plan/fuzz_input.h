// What the libFuzzer targets share: arbitrary bytes read as UTF-16 units, and
// an invariant check that stops the run where it fails.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

namespace launcher {

inline std::u16string utf16FromBytes(const std::uint8_t* data, std::size_t size) {
  std::u16string text;
  for (std::size_t i = 0; i + 1 < size; i += 2) text.push_back(static_cast<char16_t>(data[i] | data[i + 1] << 8));
  return text;
}

inline void require(bool invariant) {
  if (!invariant) std::abort();
}

}  // namespace launcher

#include "path_root.h"

namespace launcher {
namespace {

constexpr bool isAsciiLetter(char16_t unit) { return (unit >= u'A' && unit <= u'Z') || (unit >= u'a' && unit <= u'z'); }

}  // namespace

std::size_t rootNameLength(std::u16string_view path) {
  const std::size_t size = path.size();
  if (size < 2) return 0;
  if (isAsciiLetter(path[0]) && path[1] == u':') return 2;
  if (!isSeparator(path[0])) return 0;

  // "\\?\", "\\.\" and "\??\" are device prefixes only when exactly one
  // separator follows them.
  if (size >= 4 && isSeparator(path[3]) && (size == 4 || !isSeparator(path[4]))) {
    const bool doubleSeparator = isSeparator(path[1]) && (path[2] == u'?' || path[2] == u'.');
    const bool ntObjectPrefix = path[1] == u'?' && path[2] == u'?';
    if (doubleSeparator || ntObjectPrefix) return 3;
  }

  // "\\server": the name runs to the next separator or the end.
  if (size >= 3 && isSeparator(path[1]) && !isSeparator(path[2])) {
    std::size_t end = 3;
    while (end < size && !isSeparator(path[end])) ++end;
    return end;
  }
  return 0;
}

std::size_t relativePartStart(std::u16string_view path) {
  std::size_t start = rootNameLength(path);
  while (start < path.size() && isSeparator(path[start])) ++start;
  return start;
}

}  // namespace launcher

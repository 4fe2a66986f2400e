// Where the root of a Windows path ends. The root is never taken apart when
// a path is cut back to its directory.
#pragma once

#include <cstddef>
#include <string_view>

namespace launcher {

// Both separators count when a path is read; only a backslash is written.
constexpr bool isSeparator(char16_t unit) { return unit == u'\\' || unit == u'/'; }

// Length of the root name: a drive designator ("C:"), a device prefix
// ("\\?", "\\.", "\??") or a server name ("\\server"); 0 when there is none.
std::size_t rootNameLength(std::u16string_view path);

// Where the relative part begins: after the root name and every separator
// that directly follows it.
std::size_t relativePartStart(std::u16string_view path);

}  // namespace launcher

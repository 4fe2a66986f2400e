#include "final_name.h"

#include "path_root.h"

namespace launcher {
namespace {

constexpr std::u16string_view Win32FilePrefix = u"\\\\?\\";
constexpr std::u16string_view UncPrefix = u"\\\\?\\UNC\\";
constexpr std::u16string_view GlobalRootPrefix = u"\\\\?\\GLOBALROOT";

// "X:" after the prefix, then the end or a separator.
bool isDrivePath(std::u16string_view rest) {
  return rootNameLength(rest) == 2 && (rest.size() == 2 || isSeparator(rest[2]));
}

}  // namespace

std::u16string programPathFromFinalName(std::u16string_view finalName, VolumeForm form) {
  if (form == VolumeForm::Nt) {
    std::u16string path;
    path.reserve(GlobalRootPrefix.size() + finalName.size());
    path.append(GlobalRootPrefix);
    path.append(finalName);
    return path;
  }
  if (finalName.starts_with(UncPrefix)) {
    // Keep two backslashes in front of the server name.
    std::u16string path = u"\\\\";
    path.append(finalName.substr(UncPrefix.size()));
    return path;
  }
  if (finalName.starts_with(Win32FilePrefix) && isDrivePath(finalName.substr(Win32FilePrefix.size()))) {
    return std::u16string(finalName.substr(Win32FilePrefix.size()));
  }
  return std::u16string(finalName);
}

}  // namespace launcher

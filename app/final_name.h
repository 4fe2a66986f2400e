// Turns the file system's final name of the launcher into its program path.
// Pure text, so that the forms Wine never produces are tested on any host.
#pragma once

#include <string>
#include <string_view>

namespace launcher {

// The volume form that the final name was asked for in.
enum class VolumeForm {
  Dos,  // "\\?\C:\..." or "\\?\UNC\server\share\..."
  Nt,   // "\Device\HarddiskVolume4\...": for volumes with no drive letter
};

struct FinalName {
  std::u16string text;
  VolumeForm form = VolumeForm::Dos;
};

// "\\?\X:\..." gives "X:\...", "\\?\UNC\server\..." gives "\\server\...",
// an NT device name gets "\\?\GLOBALROOT" in front; any other DOS name stays
// as it is.
std::u16string programPathFromFinalName(std::u16string_view finalName, VolumeForm form);

}  // namespace launcher

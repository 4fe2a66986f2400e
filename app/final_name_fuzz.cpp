// libFuzzer target: any final name, in either volume form, gives a program
// path made only of its own units with the prefix rules applied.
#include <cstddef>
#include <cstdint>
#include <string>

#include "final_name.h"
#include "fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace launcher;
  if (size == 0) return 0;
  const VolumeForm form = (data[0] & 1) != 0 ? VolumeForm::Nt : VolumeForm::Dos;
  const std::u16string finalName = utf16FromBytes(data + 1, size - 1);

  const std::u16string path = programPathFromFinalName(finalName, form);
  const std::u16string_view name = finalName;
  if (form == VolumeForm::Nt) {
    require(path == u"\\\\?\\GLOBALROOT" + finalName);
  } else if (name.starts_with(u"\\\\?\\UNC\\")) {
    require(path == u"\\\\" + finalName.substr(8));
  } else {
    // Either unchanged or the "\\?\" in front of a drive letter removed.
    require(path == finalName ||
            (name.starts_with(u"\\\\?\\") && path == finalName.substr(4) && path.size() >= 2 && path[1] == u':'));
  }
  return 0;
}

// libFuzzer target: the launch plan of arbitrary UTF-16 input keeps its
// invariants and reads nothing out of bounds.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "launch_plan.h"
#include "path_root.h"

namespace {

void require(bool condition) {
  if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace launcher;
  std::u16string programPath;
  for (std::size_t i = 0; i + 1 < size; i += 2) {
    programPath.push_back(static_cast<char16_t>(data[i] | data[i + 1] << 8));
  }

  const std::u16string directory = parentDirectory(programPath);
  const std::size_t root = relativePartStart(programPath);
  require(std::u16string_view(programPath).starts_with(directory));
  require(directory.size() >= root);  // the root is never cut into
  if (directory.size() > root) require(!isSeparator(directory.back()));

  const LaunchPlan plan = planLaunch(programPath);
  require(plan.workingDirectory == directory);
  const std::u16string_view interpreter = plan.interpreterPath;
  require(interpreter.starts_with(directory) && interpreter.ends_with(InterpreterFileName));
  const std::u16string_view join =
      interpreter.substr(directory.size(), interpreter.size() - directory.size() - InterpreterFileName.size());
  require(join.empty() || join == u"\\");
  require(plan.commandLine == u"\"" + plan.interpreterPath + u"\"" + std::u16string(ModuleArguments));
  return 0;
}

// libFuzzer target: the launch plan of arbitrary UTF-16 input keeps its
// invariants and reads nothing out of bounds.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz_input.h"
#include "launch_plan.h"
#include "path_root.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace launcher;
  const std::u16string programPath = utf16FromBytes(data, size);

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

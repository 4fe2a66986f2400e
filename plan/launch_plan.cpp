#include "launch_plan.h"

#include "path_root.h"

namespace launcher {
namespace {

bool isDriveDesignator(std::u16string_view text) { return text.size() == 2 && rootNameLength(text) == 2; }

}  // namespace

std::u16string parentDirectory(std::u16string_view path) {
  const std::size_t floor = relativePartStart(path);
  std::size_t end = path.size();
  while (end > floor && !isSeparator(path[end - 1])) --end;  // the last element
  while (end > floor && isSeparator(path[end - 1])) --end;   // the separators before it
  return std::u16string(path.substr(0, end));
}

std::u16string appendFileName(std::u16string_view directory, std::u16string_view fileName) {
  // "C:" stays drive-relative, and an empty directory gives the bare name.
  const bool needsSeparator = !directory.empty() && !isDriveDesignator(directory) && !isSeparator(directory.back());
  std::u16string joined;
  joined.reserve(directory.size() + 1 + fileName.size());
  joined.append(directory);
  if (needsSeparator) joined.push_back(u'\\');
  joined.append(fileName);
  return joined;
}

LaunchPlan planLaunch(std::u16string_view programPath) {
  LaunchPlan plan;
  plan.workingDirectory = parentDirectory(programPath);
  plan.interpreterPath = appendFileName(plan.workingDirectory, InterpreterFileName);

  // A Windows path cannot hold a double quote, so the path goes between the
  // quotes as it stands.
  plan.commandLine.reserve(plan.interpreterPath.size() + 2 + ModuleArguments.size());
  plan.commandLine.push_back(u'"');
  plan.commandLine.append(plan.interpreterPath);
  plan.commandLine.push_back(u'"');
  plan.commandLine.append(ModuleArguments);
  return plan;
}

}  // namespace launcher

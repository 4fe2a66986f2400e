// The built launcher, started under Wine beside the stand-in interpreter.
#include <gtest/gtest.h>

#include <string>

#include "launch_harness.h"

using harness::quoted;

namespace {

const std::wstring ModuleArguments = L" -m Apps.Velmarode.main";

// A prepared folder with the launcher, the stand-in and the report path set.
class LauncherTest : public testing::Test {
 protected:
  void prepare(const std::wstring& name, bool withInterpreter = true) {
    folder = harness::freshFolder(name);
    harness::installLauncher(folder, withInterpreter);
    reportPath = folder + L"\\report.txt";
    harness::setVariable(L"LAUNCHER_TEST_REPORT", reportPath);
  }
  void TearDown() override {
    for (const wchar_t* name : {L"LAUNCHER_TEST_REPORT", L"LAUNCHER_TEST_EXIT", L"LAUNCHER_TEST_PROBE"}) {
      harness::setVariable(name, L"");
    }
  }
  std::wstring launcherPath() const { return folder + L"\\launcher.exe"; }
  std::wstring interpreterCommandLine() const { return quoted(folder + L"\\python.exe") + ModuleArguments; }

  std::wstring folder;
  std::wstring reportPath;
};

TEST_F(LauncherTest, StartsInterpreterBesideItselfInItsFolderFromAnotherDirectory) {
  prepare(L"folder with spaces");
  const std::wstring elsewhere = harness::freshFolder(L"elsewhere");
  const harness::Outcome outcome = harness::run(quoted(launcherPath()), elsewhere);
  auto report = harness::readReport(reportPath);
  EXPECT_EQ(outcome.status, 0u);
  EXPECT_EQ(report[L"commandLine"], interpreterCommandLine());
  EXPECT_EQ(report[L"currentDirectory"], folder);
  EXPECT_EQ(outcome.error, "stand-in error\n");
}

TEST_F(LauncherTest, ArgumentsGivenToTheLauncherDoNotArrive) {
  prepare(L"arguments");
  const harness::Outcome outcome =
      harness::run(quoted(launcherPath()) + L" --verbose \"two words\" -m other.module", folder);
  EXPECT_EQ(outcome.status, 0u);
  EXPECT_EQ(harness::readReport(reportPath)[L"commandLine"], interpreterCommandLine());
}

TEST_F(LauncherTest, InterpreterHasNoConsoleWindow) {
  prepare(L"no window");
  harness::run(quoted(launcherPath()), folder);
  EXPECT_EQ(harness::readReport(reportPath)[L"consoleWindow"], L"no");
}

TEST_F(LauncherTest, EnvironmentAndPipedStandardHandlesReachTheInterpreter) {
  prepare(L"handles");
  harness::setVariable(L"LAUNCHER_TEST_PROBE", L"probe value \u00e9\u65e5");
  harness::Launch launch;
  launch.commandLine = quoted(launcherPath());
  launch.currentDirectory = folder;
  launch.input = "line for the interpreter";
  const harness::Outcome outcome = harness::run(launch);
  auto report = harness::readReport(reportPath);
  EXPECT_EQ(report[L"probe"], L"probe value \u00e9\u65e5");
  EXPECT_EQ(report[L"stdin"], L"pipe");
  EXPECT_EQ(report[L"stdout"], L"pipe");
  EXPECT_EQ(report[L"stderr"], L"pipe");
  EXPECT_EQ(report[L"input"], L"line for the interpreter");
  EXPECT_EQ(outcome.output, "stand-in output\n");
  EXPECT_EQ(outcome.error, "stand-in error\n");
}

TEST_F(LauncherTest, MissingInterpreterGivesTheCreationLineAndStatusOne) {
  prepare(L"no interpreter", false);
  const harness::Outcome outcome = harness::run(quoted(launcherPath()), folder);
  EXPECT_EQ(outcome.status, 1u);
  EXPECT_EQ(outcome.error, "Failed to create process. Error: 2\r\n");
  EXPECT_EQ(outcome.output, "");
}

class ExitStatusTest : public LauncherTest, public testing::WithParamInterface<DWORD> {};

TEST_P(ExitStatusTest, InterpretersStatusComesBackBitForBit) {
  prepare(L"status " + std::to_wstring(GetParam()));
  harness::setVariable(L"LAUNCHER_TEST_EXIT", std::to_wstring(GetParam()));
  const harness::Outcome outcome = harness::run(quoted(launcherPath()), folder);
  EXPECT_EQ(outcome.status, GetParam());
  EXPECT_EQ(outcome.error, "stand-in error\n");  // nothing of the launcher's own
}

INSTANTIATE_TEST_SUITE_P(Statuses, ExitStatusTest, testing::Values(0u, 1u, 3u, 0xC000013Au));

}  // namespace

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  if (argc != 3) {
    fprintf(stderr, "usage: launcher_test LAUNCHER STAND_IN_INTERPRETER\n");
    return 2;
  }
  harness::programs() = {harness::windowsPath(argv[1]), harness::windowsPath(argv[2])};
  return RUN_ALL_TESTS();
}

// The run under Wine: what the interpreter is given, the statuses that come
// back, the failure lines, and the launcher's own lack of console and hold.
#include <gtest/gtest.h>

#include <string>

#include "launch_harness.h"

namespace harness {
namespace {

TEST_F(LauncherTest, ArgumentsGivenToTheLauncherDoNotArrive) {
  prepare(L"arguments");
  const Outcome outcome = run(inQuotes(launcherPath()) + L" --verbose \"two words\" -m other.module", folder);
  EXPECT_EQ(outcome.status, 0u) << outcome.error;
  EXPECT_EQ(report()[L"commandLine"], interpreterCommandLine(folder));
}

TEST_F(LauncherTest, EnvironmentAndPipedStandardHandlesReachTheInterpreter) {
  prepare(L"handles");
  setVariable(L"LAUNCHER_TEST_PROBE", L"probe value \u00e9\u65e5");
  Launch launch = launchInItsFolder();
  launch.input = "line for the interpreter";
  const Outcome outcome = run(launch);
  auto record = report();
  EXPECT_EQ(record[L"probe"], L"probe value \u00e9\u65e5");
  EXPECT_EQ(record[L"stdin"], L"pipe");
  EXPECT_EQ(record[L"stdout"], L"pipe");
  EXPECT_EQ(record[L"stderr"], L"pipe");
  EXPECT_EQ(record[L"input"], L"line for the interpreter");
  EXPECT_EQ(outcome.output, "stand-in output\n");
  EXPECT_EQ(outcome.error, "stand-in error\n");  // and nothing of the launcher's own
}

TEST_F(LauncherTest, InterpreterAndTheConsoleProgramItStartsHaveNoWindow) {
  prepare(L"no window");
  copyFile(programs().interpreter, folder + L"\\child.exe");
  setVariable(L"LAUNCHER_TEST_SPAWN", folder + L"\\child.exe");
  const Outcome outcome = run(inQuotes(launcherPath()), folder);
  EXPECT_EQ(outcome.status, 0u) << outcome.error;
  auto record = report();
  EXPECT_EQ(record[L"consoleWindow"], L"no");
  EXPECT_EQ(record[L"spawned"], L"0");
  EXPECT_EQ(readReport(reportPath + L".child")[L"consoleWindow"], L"no");
}

TEST_F(LauncherTest, WithoutStandardHandlesItRunsAndTheStatusComesBack) {
  prepare(L"no handles");
  setVariable(L"LAUNCHER_TEST_EXIT", L"5");
  Launch launch = launchInItsFolder();
  launch.standardHandles = false;
  EXPECT_EQ(run(launch).status, 5u);
  auto record = report();
  EXPECT_EQ(record[L"commandLine"], interpreterCommandLine(folder));
  // The launcher hands its null handles on. Windows leaves them null; Wine 8
  // and 10 alike fill them in with the handles of the console the interpreter
  // gets (character devices). Either is accepted: what matters is that
  // nothing of the starter's reaches the interpreter and the status returns.
  for (const wchar_t* stream : {L"stdin", L"stdout", L"stderr"}) {
    EXPECT_TRUE(record[stream] == L"null" || record[stream] == L"char") << record[stream];
  }
}

TEST_F(LauncherTest, WithoutStandardHandlesAMissingInterpreterStillEndsWithOne) {
  prepare(L"no handles no interpreter", false);
  Launch launch = launchInItsFolder();
  launch.standardHandles = false;
  EXPECT_EQ(run(launch).status, 1u);  // the line is lost without any other effect
}

TEST_F(LauncherTest, ABrokenStandardErrorLosesTheLineAndChangesNothingElse) {
  prepare(L"broken standard error", false);
  Launch launch = launchInItsFolder();
  launch.brokenStandardError = true;
  EXPECT_EQ(run(launch).status, 1u);
}

TEST_F(LauncherTest, EndedFromOutsideWhileWaitingTheInterpreterRunsOn) {
  prepare(L"ended from outside");
  const std::wstring started = folder + L"\\started";
  const std::wstring hold = folder + L"\\hold";
  setVariable(L"LAUNCHER_TEST_STARTED", started);
  setVariable(L"LAUNCHER_TEST_HOLD", hold);
  Launch launch = launchInItsFolder();
  HANDLE launcher = start(launch);
  ASSERT_NE(launcher, nullptr);
  ASSERT_TRUE(waitForFile(started, 20000)) << "the interpreter did not start";

  ASSERT_TRUE(TerminateProcess(launcher, 99));
  WaitForSingleObject(launcher, INFINITE);
  DWORD status = 0;
  GetExitCodeProcess(launcher, &status);
  CloseHandle(launcher);
  EXPECT_EQ(status, 99u);
  EXPECT_FALSE(fileExists(reportPath));  // still held

  writeFile(hold, "");
  EXPECT_TRUE(waitForFile(reportPath, 20000)) << "the interpreter did not run on to its end";
}

struct CreationFailure {
  const char* name;
  const char* interpreterContent;  // null: no python.exe at all
  const char* line;
};

void PrintTo(const CreationFailure& c, std::ostream* os) { *os << c.name; }

class CreationFailureTest : public LauncherTest, public testing::WithParamInterface<CreationFailure> {};

TEST_P(CreationFailureTest, WritesTheLineWithThePlatformsCodeAndEndsWithOne) {
  prepare(L"creation failure", false);
  if (GetParam().interpreterContent != nullptr) writeFile(folder + L"\\python.exe", GetParam().interpreterContent);
  const Outcome outcome = run(inQuotes(launcherPath()), folder);
  EXPECT_EQ(outcome.status, 1u);
  EXPECT_EQ(outcome.error, GetParam().line);
  EXPECT_EQ(outcome.output, "");
}

const CreationFailure CreationFailures[] = {
    {"interpreter_missing", nullptr, "Failed to create process. Error: 2\r\n"},
    {"interpreter_not_a_program", "print('this is not a program')\n", "Failed to create process. Error: 193\r\n"},
};
INSTANTIATE_TEST_SUITE_P(Interpreters, CreationFailureTest, testing::ValuesIn(CreationFailures),
                         [](const auto& info) { return std::string(info.param.name); });

class ExitStatusTest : public LauncherTest, public testing::WithParamInterface<DWORD> {};

TEST_P(ExitStatusTest, InterpretersStatusComesBackBitForBit) {
  prepare(L"status");
  setVariable(L"LAUNCHER_TEST_EXIT", std::to_wstring(GetParam()));
  const Outcome outcome = run(inQuotes(launcherPath()), folder);
  EXPECT_EQ(outcome.status, GetParam());
  EXPECT_EQ(outcome.error, "stand-in error\n");  // nothing of the launcher's own
}

// 259 is STILL_ACTIVE; 0xC000013A the status of a console interrupt.
INSTANTIATE_TEST_SUITE_P(Statuses, ExitStatusTest,
                         testing::Values(0u, 1u, 3u, 259u, 0x80000000u, 0xC000013Au, 0xFFFFFFFFu));

}  // namespace
}  // namespace harness

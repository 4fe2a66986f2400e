// Self-location under Wine: element 0 of the launcher's command line, made
// canonical through the file system, decides where the interpreter is looked
// for and which folder it runs in.
#include <gtest/gtest.h>

#include <cwctype>
#include <string>

#include "launch_harness.h"

namespace harness {
namespace {

TEST_F(LauncherTest, StartedFromAnotherDirectoryItRunsInItsOwnFolder) {
  prepare(L"folder with spaces");
  const std::wstring elsewhere = freshFolder(L"elsewhere");
  const Outcome outcome = run(inQuotes(launcherPath()), elsewhere);
  EXPECT_EQ(outcome.status, 0u) << outcome.error;
  EXPECT_EQ(report()[L"commandLine"], interpreterCommandLine(folder));
  EXPECT_EQ(report()[L"currentDirectory"], folder);
}

TEST_F(LauncherTest, FolderNamesBeyondAsciiAreKeptExactly) {
  prepare(L"\u00dcn\u00efc\u00f6d\u00e9 \u65e5\u672c\u8a9e \U0001F40D\U00010348");
  const Outcome outcome = run(inQuotes(launcherPath()), folder);
  EXPECT_EQ(outcome.status, 0u) << outcome.error;
  EXPECT_EQ(report()[L"commandLine"], interpreterCommandLine(folder));
  EXPECT_EQ(report()[L"currentDirectory"], folder);
}

TEST_F(LauncherTest, LetterCaseAndSlashesGiveWayToTheFileSystemsName) {
  prepare(L"Mixed Case Folder");
  std::wstring typed = launcherPath();
  for (wchar_t& unit : typed) unit = unit == L'\\' ? L'/' : static_cast<wchar_t>(std::towupper(unit));
  const Outcome outcome = run(inQuotes(typed), folder);
  EXPECT_EQ(outcome.status, 0u) << outcome.error;
  EXPECT_EQ(report()[L"commandLine"], interpreterCommandLine(folder));
}

TEST_F(LauncherTest, ElementZeroNamingAnotherFileLooksBesideThatFile) {
  prepare(L"real launcher", false);
  const std::wstring other = freshFolder(L"other file");
  writeFile(other + L"\\readme.txt", "not the launcher\n");
  copyFile(programs().interpreter, other + L"\\python.exe");
  Launch launch;
  launch.applicationName = launcherPath();
  launch.commandLine = inQuotes(other + L"\\readme.txt") + L" argument";
  launch.currentDirectory = folder;
  const Outcome outcome = run(launch);
  EXPECT_EQ(outcome.status, 0u) << outcome.error;
  EXPECT_EQ(report()[L"commandLine"], interpreterCommandLine(other));
  EXPECT_EQ(report()[L"currentDirectory"], other);
}

TEST_F(LauncherTest, StartedThroughASymbolicLinkItLooksBesideTheLinksTarget) {
  // Prepared by the links fixture: the link's folder has no interpreter.
  const std::wstring links = scratchRoot() + L"\\links";
  reportTo(links);
  const Outcome outcome = run(inQuotes(links + L"\\elsewhere\\launcher.exe"), links);
  EXPECT_EQ(outcome.status, 0u) << outcome.error;
  EXPECT_EQ(report()[L"commandLine"], interpreterCommandLine(links + L"\\target"));
  EXPECT_EQ(report()[L"currentDirectory"], links + L"\\target");
}

TEST_F(LauncherTest, AtADriveRootTheRootKeepsItsBackslash) {
  // The links fixture maps drive L: to a folder holding the launcher.
  reportTo(scratchRoot() + L"\\drive root");
  const Outcome outcome = run(L"\"L:\\launcher.exe\"", scratchRoot());
  EXPECT_EQ(outcome.status, 0u) << outcome.error;
  EXPECT_EQ(report()[L"commandLine"], L"\"L:\\python.exe\"" + ModuleArguments);
  EXPECT_EQ(report()[L"currentDirectory"], L"L:\\");
}

TEST_F(LauncherTest, AFolderPathLongerThan260UnitsFailsCleanlyUnderWine) {
  // Wine starts no program from a path past 260 units, the launcher included,
  // so element 0 names another file in such a folder. Wine's final-name call
  // then fails with ERROR_MORE_DATA (234) however large the buffer, in Wine 8
  // and 10 alike, where Windows names the file: the launcher ends with the
  // locate line and status 1, and starts nothing from a shortened path. The
  // test accepts only that, which is what a launcher must do when the name
  // cannot be had; on Windows the file would be named and the run go on.
  prepare(L"long start");
  std::wstring longFolder = freshFolder(L"long");
  while (longFolder.size() <= 300) {
    longFolder += L"\\a folder name of forty units, give or take";
    ASSERT_TRUE(CreateDirectoryW((L"\\\\?\\" + longFolder).c_str(), nullptr)) << GetLastError();
  }
  writeFile(longFolder + L"\\readme.txt", "");
  copyFile(programs().interpreter, longFolder + L"\\python.exe");
  Launch launch;
  launch.applicationName = launcherPath();
  launch.commandLine = inQuotes(longFolder + L"\\readme.txt");
  launch.currentDirectory = folder;
  const Outcome outcome = run(launch);
  EXPECT_EQ(outcome.status, 1u);
  EXPECT_EQ(outcome.error, "Failed to locate launcher. Error: 234\r\n");
  EXPECT_FALSE(fileExists(reportPath));
}

// Element 0 as a relative name: resolved against the current directory.
struct RelativeStart {
  const char* name;
  const wchar_t* elementZero;
  bool startedInItsFolder;  // or in a sibling folder
  bool runs;                // or the locate failure line and status 1
};

void PrintTo(const RelativeStart& c, std::ostream* os) { *os << c.name; }

class RelativeElementZero : public LauncherTest, public testing::WithParamInterface<RelativeStart> {};

TEST_P(RelativeElementZero, ResolvesFromTheCurrentDirectoryOrFails) {
  const RelativeStart& c = GetParam();
  prepare(L"relative");
  const std::wstring sibling = freshFolder(L"relative sibling");
  Launch launch;
  launch.applicationName = launcherPath();  // the program to run, whatever element 0 says
  launch.commandLine = c.elementZero;
  launch.currentDirectory = c.startedInItsFolder ? folder : sibling;
  const Outcome outcome = run(launch);
  if (c.runs) {
    EXPECT_EQ(outcome.status, 0u) << outcome.error;
    EXPECT_EQ(outcome.error, "stand-in error\n");
    EXPECT_EQ(report()[L"commandLine"], interpreterCommandLine(folder));
    EXPECT_EQ(report()[L"currentDirectory"], folder);
  } else {
    EXPECT_EQ(outcome.status, 1u);
    EXPECT_EQ(outcome.error, "Failed to locate launcher. Error: 2\r\n");
    EXPECT_FALSE(fileExists(reportPath)) << "no interpreter may start";
  }
}

const RelativeStart RelativeStarts[] = {
    {"file_name_in_its_folder", L"launcher.exe", true, true},
    {"dot_relative", L".\\launcher.exe --ignored", true, true},
    {"from_a_sibling", L"..\\relative\\launcher.exe", false, true},
    {"name_without_extension", L"launcher", true, false},
    {"file_name_elsewhere", L"launcher.exe", false, false},
};
INSTANTIATE_TEST_SUITE_P(Starts, RelativeElementZero, testing::ValuesIn(RelativeStarts),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace harness
